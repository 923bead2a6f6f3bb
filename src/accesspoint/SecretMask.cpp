#include "accesspoint/SecretMask.h"

#include "accesspoint/EscapeDecoding.h"
#include "config/Settings.h"
#include "platform/Json.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

using escapes::DecodeUnit;
using escapes::IsEscapeStart;
using escapes::TItem;
using escapes::TUnit;

namespace {

constexpr std::size_t kMaxSecretBytes = 64 * 1024;

// The secret as it stands between the quotes of a JSON string the program writes.
std::string JsonEscaped(std::string_view secret)
{
    std::string out;
    for (const char c : secret)
        platform::AppendJsonEscapedByte(out, c);
    return out;
}

// Left out of both texts and secrets before they are compared: blanks and line breaks inserted
// anywhere, and "+", which stands for a blank in form-encoded text.
bool IsSkipped(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '+';
}

bool IsWordByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

std::string WithoutSkipped(std::string_view text)
{
    std::string out;
    for (const char c : text)
        if (!IsSkipped(c))
            out += c;
    return out;
}

// The bytes the text stands for, escapes decoded.
std::string Decoded(std::string_view text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const TUnit unit = DecodeUnit(text, at);
        out.append(unit.bytes, unit.count);
        at += unit.length;
    }
    return out;
}

// Base64 without padding in the given alphabet (62nd and 63rd characters).
std::string Base64(std::string_view bytes, char c62, char c63)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    auto letter = [&](unsigned value) { return value < 62 ? kLetters[value] : (value == 62 ? c62 : c63); };
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : bytes) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += letter((bits >> count) & 0x3F);
        }
    }
    if (count > 0)
        out += letter((bits << (6 - count)) & 0x3F);
    return out;
}

// The characters of a Base64 text that depend on the secret alone, when `offset` bytes of
// something else come before it and anything may follow.
std::string Base64Core(std::string_view secret, std::size_t offset, char c62, char c63)
{
    const std::string encoded = Base64(std::string(offset, '\0') + std::string(secret), c62, c63);
    const std::size_t first = (8 * offset + 5) / 6;
    const std::size_t end = 8 * (offset + secret.size()) / 6;
    return end > first ? encoded.substr(first, end - first) : std::string();
}

// The Latin-1 bytes of a UTF-8 text, as a server may write it in a status line; "" when the text
// holds nothing beyond ASCII, a character Latin-1 has not, or is no UTF-8.
std::string Latin1(std::string_view text)
{
    std::string out;
    bool beyondAscii = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += text[i];
            continue;
        }
        if ((byte != 0xC2 && byte != 0xC3) || i + 1 == text.size() ||
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80)
            return {};
        out += static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        beyondAscii = true;
    }
    return beyondAscii ? out : std::string();
}

// Bytes read past a cut, so that an escape the cut goes through is still decoded.
constexpr std::size_t kCutLookahead = 64;

} // namespace

// One reading of a text by several masks at once: every byte it stands for goes through each
// mask's automaton, and the stretches of the text that hold a secret are collected, in order.
class TMaskScan {
public:
    using Stretch = std::pair<std::size_t, std::size_t>;

    TMaskScan(const std::vector<const TSecretMask*>& masks, std::vector<Stretch>& stretches) : stretches_(stretches)
    {
        std::size_t longest = 0;
        for (const TSecretMask* mask : masks) {
            runs_.push_back({mask});
            longest = std::max(longest, mask->maxLength_);
            for (std::size_t word = 0; word < 4; ++word)
                starts_[word] |= mask->starts_[word];
        }
        std::size_t ringSize = 1;
        while (ringSize < longest + 2)
            ringSize <<= 1;
        ringMask_ = ringSize - 1;
        ring_.resize(ringSize);
    }

    // One byte the text stands for, written in the text at [start, end).
    [[gnu::always_inline]] void Feed(char c, std::size_t start, std::size_t end)
    {
        const auto byte = static_cast<std::uint8_t>(c);
        if (idle_ && ((starts_[byte >> 6] >> (byte & 63)) & 1) == 0) {
            // Nothing under way and nothing starts here: no match can begin or end at this byte,
            // so where it stands is never asked for.
            if (!IsSkipped(c))
                ++compared_;
            previous_ = c;
            return;
        }
        Compare(c, start, end);
    }

    // Text at [start, end) that stands for nothing: soft line breaks. Right after a masked stretch
    // it is masked with it, as a secret's last "=" may have been read as one.
    void Nothing(std::size_t start, std::size_t end)
    {
        if (!stretches_.empty() && stretches_.back().second == start)
            stretches_.back().second = end;
    }

    // The end of what was read, at `end` in the text. With `cut` the text goes on: a secret whose
    // start was read is masked up to there.
    void Finish(bool cut, std::size_t end)
    {
        for (Run& run : runs_)
            Settle(run, ' ');
        if (!cut)
            return;
        for (const Run& run : runs_) {
            const std::uint32_t depth = run.mask->nodes_[static_cast<std::size_t>(run.state)].depth;
            if (depth != 0)
                Add(ring_[(compared_ - depth) & ringMask_].start, end);
        }
    }

private:
    struct Run {
        const TSecretMask* mask = nullptr;
        std::int32_t state = 0;
        std::uint8_t pendingLengths = 0; // a short pattern waits for the byte after it
        std::size_t pendingLast = 0;
        std::size_t pendingEnd = 0;
    };
    // Where each of the latest compared bytes began in the text, and the byte before it.
    struct Seen {
        std::size_t start = 0;
        char before = ' ';
    };

    // The byte through every automaton.
    [[gnu::noinline]] void Compare(char c, std::size_t start, std::size_t end)
    {
        const auto byte = static_cast<std::uint8_t>(c);
        for (Run& run : runs_)
            Settle(run, c);
        if (IsSkipped(c)) {
            previous_ = c;
            idle_ = std::all_of(runs_.begin(), runs_.end(), [](const Run& run) { return run.state == 0; });
            return;
        }
        ring_[compared_ & ringMask_] = {start, previous_};
        bool idle = true;
        for (Run& run : runs_) {
            run.state = run.mask->Step(run.state, byte);
            const TSecretMask::Node& node = run.mask->nodes_[static_cast<std::size_t>(run.state)];
            if (node.longest != 0) {
                Add(ring_[(compared_ + 1 - node.longest) & ringMask_].start, end);
            } else if (node.shortLengths != 0) {
                run.pendingLengths = node.shortLengths;
                run.pendingLast = compared_;
                run.pendingEnd = end;
            }
            idle = idle && run.state == 0 && run.pendingLengths == 0;
        }
        idle_ = idle;
        previous_ = c;
        ++compared_;
    }

    // A short pattern masks only where it stands as a whole word.
    void Settle(Run& run, char next)
    {
        if (run.pendingLengths == 0)
            return;
        if (!IsWordByte(next)) {
            for (std::size_t length = kShortSecretLength - 1; length > 0; --length) {
                if ((run.pendingLengths & (1u << length)) == 0 || run.pendingLast + 1 < length)
                    continue;
                const Seen& first = ring_[(run.pendingLast + 1 - length) & ringMask_];
                if (!IsWordByte(first.before)) {
                    Add(first.start, run.pendingEnd);
                    break;
                }
            }
        }
        run.pendingLengths = 0;
    }

    // Stretches that touch or overlap become one. A stretch never ends before the last one
    // began: each ends where the byte just read (or the one before a pending short one) ends.
    void Add(std::size_t start, std::size_t end)
    {
        while (!stretches_.empty() && stretches_.back().second >= start) {
            start = std::min(start, stretches_.back().first);
            end = std::max(end, stretches_.back().second);
            stretches_.pop_back();
        }
        stretches_.emplace_back(start, end);
    }

    std::vector<Run> runs_;
    std::vector<Seen> ring_;
    std::size_t ringMask_ = 0;
    std::uint64_t starts_[4] = {}; // bit per byte some pattern of some mask starts with
    bool idle_ = true;      // every automaton at its root, nothing pending
    std::size_t compared_ = 0;
    char previous_ = ' ';
    std::vector<Stretch>& stretches_;
};

namespace {

using TStretches = std::vector<TMaskScan::Stretch>;

// The text read with its escapes decoded as they stand. True when it holds something encoded
// twice, or quoted-printable: then it is read once more, decoded twice.
bool ReadOnce(std::string_view text, TMaskScan& scan)
{
    bool twice = false;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '%' || c == '\\' || c == '&') {
            const TUnit unit = DecodeUnit(text, at);
            for (std::uint8_t i = 0; i < unit.count; ++i)
                scan.Feed(unit.bytes[i], at, at + unit.length);
            if (!twice && unit.count == 1 && IsEscapeStart(unit.bytes[0]))
                twice = escapes::BeginsEscapeOnceDecoded(text, unit.bytes[0], at + unit.length);
            at += unit.length;
        } else {
            if (c == '=' && !twice)
                twice = escapes::BeginsEscapeOnceDecoded(text, c, at + 1);
            scan.Feed(c, at, at + 1);
            ++at;
        }
    }
    return twice;
}

// The bytes of the line breaks, raw or escaped with a backslash, that `text` ends with.
std::size_t LineBreaksAtEnd(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0) {
        if (text[end - 1] == '\r' || text[end - 1] == '\n')
            --end;
        else if (end > 1 && text[end - 2] == '\\' && (text[end - 1] == 'r' || text[end - 1] == 'n'))
            end -= 2;
        else
            break;
    }
    return text.size() - end;
}

void ReadTwice(std::string_view text, TMaskScan& scan)
{
    escapes::TTwiceDecoded decoded(text);
    std::size_t read = 0; // where the bytes fed so far end in the text
    // Soft line breaks stand for nothing; the line break they end with stays unmasked.
    auto nothing = [&](std::size_t end) {
        scan.Nothing(read, end - LineBreaksAtEnd(text.substr(read, end - read)));
    };
    for (TItem item; decoded.Next(item);) {
        if (item.start > read)
            nothing(item.start);
        scan.Feed(item.byte, item.start, item.end);
        read = item.end;
    }
    if (read < text.size())
        nothing(text.size());
}

// Two ordered lists of stretches as one: those that touch or overlap become one.
TStretches Merged(const TStretches& a, const TStretches& b)
{
    TStretches all;
    all.reserve(a.size() + b.size());
    std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(all));
    TStretches out;
    for (const auto& [start, end] : all) {
        if (!out.empty() && out.back().second >= start)
            out.back().second = std::max(out.back().second, end);
        else
            out.emplace_back(start, end);
    }
    return out;
}

} // namespace

TSecretMask::TSecretMask(const std::vector<std::string>& secrets)
{
    std::vector<std::string> patterns;
    for (const std::string& whole : secrets) {
        if (whole.empty())
            continue;
        const std::string_view secret = std::string_view(whole).substr(0, kMaxSecretBytes);
        // A secret that looks escaped itself ("%41", "&amp;") is found in its decoded form too, and
        // a status line may be written in Latin-1.
        for (std::string form :
             {WithoutSkipped(secret), WithoutSkipped(Decoded(secret)), WithoutSkipped(Latin1(secret))}) {
            // A Base64 "=" at the end, with a line break after it, reads as a soft line break once
            // the text is decoded a second time, and each of the two decodings may take one.
            std::string_view shorter = form;
            for (int dropped = 0; dropped < 2 && shorter.ends_with('='); ++dropped) {
                shorter.remove_suffix(1);
                patterns.emplace_back(shorter);
            }
            patterns.push_back(std::move(form));
        }
        // Base64 of the secret, and of a text that holds it: a login body, written as JSON.
        for (const std::string& written : {std::string(secret), JsonEscaped(secret)}) {
            for (const auto& [c62, c63] : {std::pair{'+', '/'}, std::pair{'-', '_'}}) {
                std::string whole64 = Base64(written, c62, c63);
                if (c62 == '+')
                    whole64.append((4 - whole64.size() % 4) % 4, '=');
                patterns.push_back(WithoutSkipped(whole64));
                for (std::size_t offset = 0; offset < 3; ++offset)
                    if (std::string core = WithoutSkipped(Base64Core(written, offset, c62, c63));
                        core.size() >= kShortSecretLength)
                        patterns.push_back(std::move(core));
            }
        }
    }
    std::sort(patterns.begin(), patterns.end());
    patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());
    patterns.erase(std::remove(patterns.begin(), patterns.end(), std::string()), patterns.end());
    Build(patterns);
}

void TSecretMask::Build(const std::vector<std::string>& patterns)
{
    // The patterns come sorted and unique: each shares the path of its common start with the one
    // before it, and every node's children are made in the order of their bytes. Then the edges
    // are laid out per node, then the failure links are found breadth first.
    std::vector<std::pair<std::int32_t, std::uint8_t>> made(1); // each node's parent and byte
    nodes_.assign(1, Node{});
    std::vector<std::int32_t> path{0};
    std::string_view previous;
    for (const std::string& pattern : patterns) {
        std::size_t shared = 0;
        while (shared < previous.size() && shared < pattern.size() && previous[shared] == pattern[shared])
            ++shared;
        path.resize(shared + 1);
        for (std::size_t i = shared; i < pattern.size(); ++i) {
            Node node;
            node.depth = static_cast<std::uint32_t>(i + 1);
            made.emplace_back(path.back(), static_cast<std::uint8_t>(pattern[i]));
            path.push_back(static_cast<std::int32_t>(nodes_.size()));
            nodes_.push_back(node);
        }
        Node& end = nodes_[static_cast<std::size_t>(path.back())];
        if (pattern.size() >= kShortSecretLength)
            end.longest = static_cast<std::uint32_t>(pattern.size());
        else
            end.shortLengths |= static_cast<std::uint8_t>(1u << pattern.size());
        maxLength_ = std::max(maxLength_, pattern.size());
        previous = pattern;
    }
    for (std::size_t n = 1; n < made.size(); ++n)
        ++nodes_[static_cast<std::size_t>(made[n].first)].edgeCount;
    std::uint32_t first = 0;
    for (Node& node : nodes_) {
        node.firstEdge = first;
        first += node.edgeCount;
    }
    edges_.assign(first, Edge{});
    std::vector<std::uint32_t> filled(nodes_.size(), 0);
    for (std::size_t n = 1; n < made.size(); ++n) {
        const auto parent = static_cast<std::size_t>(made[n].first);
        edges_[nodes_[parent].firstEdge + filled[parent]++] = {made[n].second, static_cast<std::int32_t>(n)};
    }

    std::fill(std::begin(root_), std::end(root_), 0);
    std::fill(std::begin(starts_), std::end(starts_), 0);
    std::deque<std::int32_t> queue;
    for (std::uint32_t e = 0; e < nodes_[0].edgeCount; ++e) {
        root_[edges_[e].byte] = edges_[e].target;
        starts_[edges_[e].byte >> 6] |= std::uint64_t{1} << (edges_[e].byte & 63);
        queue.push_back(edges_[e].target);
    }
    while (!queue.empty()) {
        const Node& parent = nodes_[static_cast<std::size_t>(queue.front())];
        queue.pop_front();
        for (std::uint32_t e = parent.firstEdge; e < parent.firstEdge + parent.edgeCount; ++e) {
            const Edge edge = edges_[e];
            Node& node = nodes_[static_cast<std::size_t>(edge.target)];
            node.fail = Step(parent.fail, edge.byte);
            const Node& fail = nodes_[static_cast<std::size_t>(node.fail)];
            node.longest = std::max(node.longest, fail.longest);
            node.shortLengths |= fail.shortLengths;
            queue.push_back(edge.target);
        }
    }
}

std::int32_t TSecretMask::Step(std::int32_t state, std::uint8_t byte) const
{
    while (state != 0) {
        const Node& node = nodes_[static_cast<std::size_t>(state)];
        const Edge* first = edges_.data() + node.firstEdge;
        for (const Edge* edge = first; edge != first + node.edgeCount; ++edge)
            if (edge->byte == byte)
                return edge->target;
        state = node.fail;
    }
    return root_[byte];
}

std::string TSecretMask::Mask(std::string_view text) const
{
    return MaskWith(text, {this});
}

std::string TSecretMask::MaskWith(std::string_view text, const std::vector<const TSecretMask*>& masks,
                                  std::size_t limit)
{
    const std::string_view kept = text.substr(0, limit);
    std::vector<const TSecretMask*> used;
    for (const TSecretMask* mask : masks)
        if (mask && !mask->Empty())
            used.push_back(mask);
    if (used.empty() || kept.empty())
        return std::string(kept);

    // A little past a cut is read too: an escape or secret the cut goes through is still found.
    const std::string_view read = kept.size() < text.size() ? text.substr(0, limit + kCutLookahead) : text;
    const bool cut = read.size() < text.size();
    TStretches stretches;
    TMaskScan once(used, stretches);
    const bool twice = ReadOnce(read, once);
    once.Finish(cut, read.size());
    if (twice) {
        TStretches more;
        TMaskScan again(used, more);
        ReadTwice(read, again);
        again.Finish(cut, read.size());
        stretches = Merged(stretches, more);
    }

    std::string out;
    out.reserve(kept.size());
    std::size_t copied = 0;
    for (const auto& [start, end] : stretches) {
        if (start >= kept.size())
            break;
        out.append(kept.substr(copied, start - copied));
        out += kSecretMask;
        copied = std::min(end, kept.size());
    }
    out.append(kept.substr(copied));
    return out;
}

std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets)
{
    return TSecretMask(secrets).Mask(text);
}

namespace {

// Texts of this size and more are masked by one mask compiled for all the run's secrets. A mask
// per secret costs a new token only itself, but each byte then costs a step in each; for a large
// text, compiling them as one (a fraction of a millisecond, once per new token) costs less.
constexpr std::size_t kOneMaskFromBytes = 256 * 1024;

// The masks of this run: the password's, compiled again only when the password changes, one for
// each remembered token, compiled once when the login gave it, and one of them all for large texts.
struct TRunSecrets {
    std::mutex mutex;
    std::string user;     // what passwordMask was compiled for
    std::string password;
    std::shared_ptr<const TSecretMask> passwordMask;
    std::deque<std::pair<std::string, std::shared_ptr<const TSecretMask>>> tokens;
    std::uint64_t changes = 0; // a token came or the password changed
    std::shared_ptr<const TSecretMask> allMask;
    std::uint64_t allMaskChanges = 0; // `changes` when allMask was compiled
};

TRunSecrets& RunSecrets()
{
    static TRunSecrets secrets;
    return secrets;
}

bool Remembered(const TRunSecrets& run, const std::string& token)
{
    return std::any_of(run.tokens.begin(), run.tokens.end(), [&](const auto& entry) { return entry.first == token; });
}

// The masks for a text of `textBytes` bytes. Masks are compiled outside the lock: other threads go
// on masking meanwhile.
std::vector<std::shared_ptr<const TSecretMask>> RunMasks(std::size_t textBytes)
{
    const std::string user = CurrentSender.ApiUserId;
    const std::string password = CurrentSender.ApiPassword;
    // Made only where a mask is compiled: most texts are masked with masks compiled before.
    const auto passwordForms = [&] {
        return password.empty() ? std::vector<std::string>{} : std::vector<std::string>{password, user + ":" + password};
    };
    TRunSecrets& run = RunSecrets();
    std::unique_lock lock(run.mutex);
    if (!run.passwordMask || run.password != password || run.user != user) {
        lock.unlock();
        auto mask = std::make_shared<const TSecretMask>(passwordForms());
        lock.lock();
        run.user = user;
        run.password = password;
        run.passwordMask = std::move(mask);
        ++run.changes;
    }
    if (textBytes >= kOneMaskFromBytes) {
        if (run.allMask && run.allMaskChanges == run.changes)
            return {run.allMask};
        std::vector<std::string> secrets = passwordForms();
        for (const auto& entry : run.tokens)
            secrets.push_back(entry.first);
        const std::uint64_t changes = run.changes;
        lock.unlock();
        auto mask = std::make_shared<const TSecretMask>(secrets);
        lock.lock();
        if (run.changes == changes) {
            run.allMask = mask;
            run.allMaskChanges = changes;
        }
        return {std::move(mask)};
    }
    std::vector<std::shared_ptr<const TSecretMask>> masks;
    masks.reserve(run.tokens.size() + 1);
    masks.push_back(run.passwordMask);
    for (const auto& entry : run.tokens)
        masks.push_back(entry.second);
    return masks;
}

} // namespace

void RememberToken(const std::string& token)
{
    if (token.empty())
        return;
    TRunSecrets& run = RunSecrets();
    {
        std::lock_guard lock(run.mutex);
        if (Remembered(run, token))
            return;
    }
    auto mask = std::make_shared<const TSecretMask>(std::vector<std::string>{token});
    std::lock_guard lock(run.mutex);
    if (Remembered(run, token))
        return;
    run.tokens.emplace_back(token, std::move(mask));
    if (run.tokens.size() > kRememberedTokens)
        run.tokens.pop_front();
    ++run.changes;
}

std::string MaskOutsideText(std::string_view text)
{
    return MaskOutsideTextStart(text, text.size());
}

std::string MaskOutsideTextStart(std::string_view text, std::size_t bytes)
{
    if (text.empty() || bytes == 0)
        return {};
    const std::vector<std::shared_ptr<const TSecretMask>> masks = RunMasks(std::min(text.size(), bytes));
    std::vector<const TSecretMask*> used;
    used.reserve(masks.size());
    for (const auto& mask : masks)
        used.push_back(mask.get());
    return TSecretMask::MaskWith(text, used, bytes);
}
