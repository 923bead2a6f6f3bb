#include "accesspoint/SecretMask.h"

#include "config/Settings.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace {

constexpr std::size_t kMaxSecretBytes = 64 * 1024;

// The bytes one escape or character of a text stands for.
struct TUnit {
    std::size_t length = 1; // bytes of the text it takes
    std::uint8_t count = 0;
    char bytes[4] = {};
};

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of `digits` hex digits at `at`; -1 when they are not all there.
long HexNumber(std::string_view text, std::size_t at, std::size_t digits)
{
    if (at + digits > text.size())
        return -1;
    long value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int digit = HexValue(text[at + i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

void PutByte(TUnit& unit, char c)
{
    unit.bytes[unit.count++] = c;
}

void PutCodePoint(TUnit& unit, char32_t cp)
{
    if (cp < 0x80) {
        PutByte(unit, static_cast<char>(cp));
    } else if (cp < 0x800) {
        PutByte(unit, static_cast<char>(0xC0 | (cp >> 6)));
        PutByte(unit, static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        PutByte(unit, static_cast<char>(0xE0 | (cp >> 12)));
        PutByte(unit, static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        PutByte(unit, static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        PutByte(unit, static_cast<char>(0xF0 | (cp >> 18)));
        PutByte(unit, static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        PutByte(unit, static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        PutByte(unit, static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Named HTML entities a server may write a password's letters with: XML's five, Latin-1 and the
// Slovak letters beyond it.
struct TEntity {
    const char* name;
    char32_t cp;
};
const TEntity kEntities[] = {
    {"AElig", 198},   {"Aacute", 193}, {"Acirc", 194},  {"Agrave", 192}, {"Aring", 197},  {"Atilde", 195},
    {"Auml", 196},    {"Ccaron", 268}, {"Ccedil", 199}, {"Dcaron", 270}, {"ETH", 208},    {"Eacute", 201},
    {"Ecaron", 282},  {"Ecirc", 202},  {"Egrave", 200}, {"Euml", 203},   {"Iacute", 205}, {"Icirc", 206},
    {"Igrave", 204},  {"Iuml", 207},   {"Lacute", 313}, {"Lcaron", 317}, {"Ncaron", 327}, {"Ntilde", 209},
    {"Oacute", 211},  {"Ocirc", 212},  {"Ograve", 210}, {"Oslash", 216}, {"Otilde", 213}, {"Ouml", 214},
    {"Racute", 340},  {"Rcaron", 344}, {"Scaron", 352}, {"THORN", 222},  {"Tcaron", 356}, {"Uacute", 218},
    {"Ucirc", 219},   {"Ugrave", 217}, {"Uuml", 220},   {"Yacute", 221}, {"Zcaron", 381}, {"aacute", 225},
    {"acirc", 226},   {"acute", 180},  {"aelig", 230},  {"agrave", 224}, {"amp", 38},     {"apos", 39},
    {"aring", 229},   {"atilde", 227}, {"auml", 228},   {"brvbar", 166}, {"ccaron", 269}, {"ccedil", 231},
    {"cedil", 184},   {"cent", 162},   {"copy", 169},   {"curren", 164}, {"dcaron", 271}, {"deg", 176},
    {"divide", 247},  {"eacute", 233}, {"ecaron", 283}, {"ecirc", 234},  {"egrave", 232}, {"eth", 240},
    {"euml", 235},    {"frac12", 189}, {"frac14", 188}, {"frac34", 190}, {"gt", 62},      {"iacute", 237},
    {"icirc", 238},   {"iexcl", 161},  {"igrave", 236}, {"iquest", 191}, {"iuml", 239},   {"lacute", 314},
    {"laquo", 171},   {"lcaron", 318}, {"lt", 60},      {"macr", 175},   {"micro", 181},  {"middot", 183},
    {"nbsp", 160},    {"ncaron", 328}, {"not", 172},    {"ntilde", 241}, {"oacute", 243}, {"ocirc", 244},
    {"ograve", 242},  {"ordf", 170},   {"ordm", 186},   {"oslash", 248}, {"otilde", 245}, {"ouml", 246},
    {"para", 182},    {"plusmn", 177}, {"pound", 163},  {"quot", 34},    {"racute", 341}, {"raquo", 187},
    {"rcaron", 345},  {"reg", 174},    {"scaron", 353}, {"sect", 167},   {"shy", 173},    {"sup1", 185},
    {"sup2", 178},    {"sup3", 179},   {"szlig", 223},  {"tcaron", 357}, {"thorn", 254},  {"times", 215},
    {"uacute", 250},  {"ucirc", 251},  {"ugrave", 249}, {"uml", 168},    {"uuml", 252},   {"yacute", 253},
    {"yen", 165},     {"yuml", 255},   {"zcaron", 382},
};

// "&name;", "&#NN;" or "&#xHH;" at `at` (which holds "&"); false when it is none.
bool DecodeEntity(std::string_view text, std::size_t at, TUnit& unit)
{
    // Looked for nearby only: a text full of "&" is still read in one pass.
    const std::size_t end = text.substr(0, at + 12).find(';', at + 1);
    if (end == std::string_view::npos || end == at + 1)
        return false;
    const std::string_view body = text.substr(at + 1, end - at - 1);
    char32_t cp = 0;
    if (body[0] == '#') {
        const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
        const std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty())
            return false;
        for (const char c : digits) {
            const int digit = hex ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
            if (digit < 0)
                return false;
            cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(digit);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
    } else {
        const auto* found = std::lower_bound(std::begin(kEntities), std::end(kEntities), body,
                                             [](const TEntity& e, std::string_view name) { return e.name < name; });
        if (found == std::end(kEntities) || found->name != body)
            return false;
        cp = found->cp;
    }
    PutCodePoint(unit, cp);
    unit.length = end - at + 1;
    return true;
}

// A backslash escape at `at` (which holds "\"), as JSON, PHP and the program's logs write them;
// false when it is none.
bool DecodeBackslash(std::string_view text, std::size_t at, TUnit& unit)
{
    if (at + 1 >= text.size())
        return false;
    const char kind = text[at + 1];
    unit.length = 2;
    switch (kind) {
    case '/': case '\\': case '"': case '\'': PutByte(unit, kind); return true;
    case 'n': PutByte(unit, '\n'); return true;
    case 'r': PutByte(unit, '\r'); return true;
    case 't': PutByte(unit, '\t'); return true;
    case 'f': PutByte(unit, '\f'); return true;
    case 'b': PutByte(unit, '\b'); return true;
    case 'x': {
        const long value = HexNumber(text, at + 2, 2);
        if (value < 0)
            return false;
        PutByte(unit, static_cast<char>(value));
        unit.length = 4;
        return true;
    }
    case 'u': {
        const long value = HexNumber(text, at + 2, 4);
        if (value < 0)
            return false;
        unit.length = 6;
        char32_t cp = static_cast<char32_t>(value);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const long low = at + 11 < text.size() && text[at + 6] == '\\' && text[at + 7] == 'u'
                                 ? HexNumber(text, at + 8, 4)
                                 : -1;
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            unit.length = 12;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        PutCodePoint(unit, cp);
        return true;
    }
    default: return false;
    }
}

// What the text at `at` stands for: an escape of JSON or of the logs, a percent-encoded byte,
// an HTML character reference, or else the byte itself.
TUnit DecodeUnit(std::string_view text, std::size_t at)
{
    TUnit unit;
    const char c = text[at];
    if (c == '%') {
        const long value = HexNumber(text, at + 1, 2);
        if (value >= 0) {
            PutByte(unit, static_cast<char>(value));
            unit.length = 3;
            return unit;
        }
    } else if (c == '\\' && DecodeBackslash(text, at, unit)) {
        return unit;
    } else if (c == '&' && DecodeEntity(text, at, unit)) {
        return unit;
    }
    unit = TUnit{};
    PutByte(unit, c);
    return unit;
}

// The secret as it stands between the quotes of a JSON string the program writes.
std::string JsonEscaped(std::string_view secret)
{
    std::string out;
    for (const char c : secret) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out += kHex[(c >> 4) & 0xF];
                out += kHex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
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

} // namespace

TSecretMask::TSecretMask(const std::vector<std::string>& secrets)
{
    std::vector<std::string> patterns;
    for (const std::string& whole : secrets) {
        if (whole.empty())
            continue;
        const std::string_view secret = std::string_view(whole).substr(0, kMaxSecretBytes);
        patterns.push_back(WithoutSkipped(secret));
        // A secret that looks escaped itself ("%41", "&amp;") is found in its decoded form too.
        patterns.push_back(WithoutSkipped(Decoded(secret)));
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
    // The trie, then its edges laid out per node, then the failure links breadth first.
    std::vector<std::vector<std::pair<std::uint8_t, std::int32_t>>> children(1);
    nodes_.assign(1, Node{});
    for (const std::string& pattern : patterns) {
        std::int32_t state = 0;
        for (const char c : pattern) {
            const auto byte = static_cast<std::uint8_t>(c);
            auto& list = children[state];
            const auto found = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == byte; });
            if (found != list.end()) {
                state = found->second;
                continue;
            }
            const auto created = static_cast<std::int32_t>(nodes_.size());
            list.emplace_back(byte, created);
            nodes_.emplace_back();
            children.emplace_back();
            state = created;
        }
        if (pattern.size() >= kShortSecretLength)
            nodes_[state].longest = static_cast<std::uint32_t>(pattern.size());
        else
            nodes_[state].shortLengths |= static_cast<std::uint8_t>(1u << pattern.size());
        maxLength_ = std::max(maxLength_, pattern.size());
    }
    edges_.clear();
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        std::sort(children[i].begin(), children[i].end());
        nodes_[i].firstEdge = static_cast<std::uint32_t>(edges_.size());
        nodes_[i].edgeCount = static_cast<std::uint32_t>(children[i].size());
        for (const auto& [byte, target] : children[i])
            edges_.push_back({byte, target});
    }
    std::fill(std::begin(root_), std::end(root_), 0);
    std::deque<std::int32_t> queue;
    for (const auto& [byte, target] : children[0]) {
        root_[byte] = target;
        queue.push_back(target);
    }
    while (!queue.empty()) {
        const std::int32_t state = queue.front();
        queue.pop_front();
        for (const auto& [byte, target] : children[state]) {
            Node& node = nodes_[target];
            node.fail = Step(nodes_[state].fail, byte);
            const Node& fail = nodes_[node.fail];
            node.longest = std::max(node.longest, fail.longest);
            node.shortLengths |= fail.shortLengths;
            queue.push_back(target);
        }
    }
}

std::int32_t TSecretMask::Step(std::int32_t state, std::uint8_t byte) const
{
    while (state != 0) {
        const Node& node = nodes_[state];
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
    if (Empty())
        return std::string(text);

    // Where each of the latest compared bytes began in the text, and the byte before it.
    struct Seen {
        std::size_t start = 0;
        char before = ' ';
    };
    std::size_t ringSize = 1;
    while (ringSize < maxLength_ + 2)
        ringSize <<= 1;
    const std::size_t ringMask = ringSize - 1;
    std::vector<Seen> ring(ringSize);

    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::deque<std::pair<std::size_t, std::size_t>> open; // masked stretches not written yet
    auto addStretch = [&](std::size_t start, std::size_t end) {
        while (!open.empty() && open.back().second >= start) {
            start = std::min(start, open.back().first);
            end = std::max(end, open.back().second);
            open.pop_back();
        }
        open.emplace_back(start, end);
    };
    // Writes the stretches that no later match can reach back into.
    auto writeBefore = [&](std::size_t limit) {
        while (!open.empty() && open.front().second < limit) {
            out.append(text.substr(copied, open.front().first - copied));
            out += kSecretMask;
            copied = open.front().second;
            open.pop_front();
        }
    };

    // A short pattern waits for the byte after it to tell whether it stands as a whole word.
    std::uint8_t pendingLengths = 0;
    std::size_t pendingLast = 0, pendingEnd = 0;
    auto settlePending = [&](char next) {
        if (pendingLengths == 0)
            return;
        if (!IsWordByte(next)) {
            for (std::size_t length = kShortSecretLength - 1; length > 0; --length) {
                if ((pendingLengths & (1u << length)) == 0 || pendingLast + 1 < length)
                    continue;
                const Seen& first = ring[(pendingLast + 1 - length) & ringMask];
                if (!IsWordByte(first.before)) {
                    addStretch(first.start, pendingEnd);
                    break;
                }
            }
        }
        pendingLengths = 0;
    };

    std::int32_t state = 0;
    std::size_t compared = 0; // bytes fed to the automaton
    char previous = ' ';
    auto feed = [&](char c, std::size_t start, std::size_t end) {
        settlePending(c);
        if (IsSkipped(c)) {
            previous = c;
            return;
        }
        ring[compared & ringMask] = {start, previous};
        state = Step(state, static_cast<std::uint8_t>(c));
        const Node& node = nodes_[state];
        if (node.longest != 0) {
            addStretch(ring[(compared + 1 - node.longest) & ringMask].start, end);
        } else if (node.shortLengths != 0) {
            pendingLengths = node.shortLengths;
            pendingLast = compared;
            pendingEnd = end;
        }
        previous = c;
        ++compared;
    };
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '%' || c == '\\' || c == '&') {
            const TUnit unit = DecodeUnit(text, at);
            for (std::uint8_t i = 0; i < unit.count; ++i)
                feed(unit.bytes[i], at, at + unit.length);
            at += unit.length;
        } else if (state == 0 && pendingLengths == 0 && root_[static_cast<std::uint8_t>(c)] == 0 && !IsSkipped(c)) {
            // Nothing under way and nothing starts here: no match can begin or end at this byte,
            // so where it stands is never asked for.
            previous = c;
            ++compared;
            ++at;
        } else {
            feed(c, at, at + 1);
            ++at;
        }
        if (open.size() > 16 && compared > maxLength_)
            writeBefore(ring[(compared - maxLength_) & ringMask].start);
    }
    settlePending(' ');
    writeBefore(text.size() + 1);
    out.append(text.substr(copied));
    return out;
}

std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets)
{
    return TSecretMask(secrets).Mask(text);
}

namespace {

// The secrets of this run and their compiled mask, rebuilt when the secrets change.
struct TRunSecrets {
    std::mutex mutex;
    std::deque<std::string> tokens;
    std::vector<std::string> compiledFor;
    std::shared_ptr<const TSecretMask> mask = std::make_shared<const TSecretMask>();
};

TRunSecrets& RunSecrets()
{
    static TRunSecrets secrets;
    return secrets;
}

} // namespace

void RememberToken(const std::string& token)
{
    if (token.empty())
        return;
    TRunSecrets& run = RunSecrets();
    std::lock_guard lock(run.mutex);
    if (std::find(run.tokens.begin(), run.tokens.end(), token) != run.tokens.end())
        return;
    run.tokens.push_back(token);
    if (run.tokens.size() > kRememberedTokens)
        run.tokens.pop_front();
}

std::string MaskOutsideText(std::string_view text)
{
    std::vector<std::string> secrets;
    if (!CurrentSender.ApiPassword.empty()) {
        secrets.push_back(CurrentSender.ApiPassword);
        secrets.push_back(CurrentSender.ApiUserId + ":" + CurrentSender.ApiPassword);
    }
    TRunSecrets& run = RunSecrets();
    std::shared_ptr<const TSecretMask> mask;
    {
        std::lock_guard lock(run.mutex);
        secrets.insert(secrets.end(), run.tokens.begin(), run.tokens.end());
        if (secrets == run.compiledFor)
            mask = run.mask;
    }
    if (!mask) {
        // Compiled and used outside the lock: other threads go on masking meanwhile.
        mask = std::make_shared<const TSecretMask>(secrets);
        std::lock_guard lock(run.mutex);
        run.mask = mask;
        run.compiledFor = std::move(secrets);
    }
    return mask->Mask(text);
}
