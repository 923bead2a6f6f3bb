#include "accesspoint/HeldDocuments.h"

#include "accesspoint/BatchFiles.h"
#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "platform/DateTime.h"
#include "platform/Digest.h"
#include "platform/Exception.h"
#include "platform/ExecutablePath.h"
#include "platform/Json.h"
#include "platform/NumberText.h"
#include "platform/TextEncoding.h"
#include "xml/UblReader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <chrono>
#include <limits>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written to the file; do not rename.
constexpr const char* kAccepted = "accepted";
constexpr const char* kMaybeTaken = "maybeTaken";
constexpr const char* kRejected = "rejected";

// The file is ours alone and small: a larger one is not it.
constexpr std::uintmax_t kMaxHoldsBytes = MaxHeldDocumentsBytes;

// Written to the journal; do not rename.
constexpr std::string_view kEntryKey = "entry";
constexpr std::string_view kHoldEntry = "hold";
constexpr std::string_view kDropEntry = "drop";

// A journal longer than this is folded into the file at once rather than at the batch's end: a
// batch of thousands of documents must not leave one that takes long to read, nor come near the
// bound on what is read.
constexpr std::uintmax_t kFoldJournalBytes = 1024 * 1024;

[[noreturn]] void NotHolds(const std::filesystem::path& file)
{
    throw platform::Exception("Súbor " + file.string() + " nie je zoznamom zadržaných Trelvon tohto programu.");
}

[[noreturn]] void HoldsFull(const std::filesystem::path& file)
{
    throw platform::Exception("Zoznam zadržaných Trelvon " + file.string() + " je plný: väčší než " +
                              platform::FormatInt(static_cast<long long>(kMaxHoldsBytes)) +
                              " bajtov by ho program už neprečítal.");
}

std::function<void(const std::filesystem::path&)>& DigestProbe()
{
    static std::function<void(const std::filesystem::path&)> probe;
    return probe;
}

// The digest of a held file's bytes, told to the test seam.
std::string HeldDigest(const std::filesystem::path& file, std::string_view bytes)
{
    if (DigestProbe())
        DigestProbe()(file);
    return platform::Sha256Hex(bytes);
}

THoldStamp StampOf(const platform::TFileSnapshot& read)
{
    return {read.Bytes.size(), read.Inode, read.ModifiedNs};
}

// Whether a look into the folder can find a file missing: it is there and can be listed. A share
// gone or hanging, a folder of no permission, tell nothing of the files in it.
bool CanLookInto(const std::filesystem::path& folder)
{
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return false;
    ::closedir(listing);
    return true;
}

// What stands under the name now, without reading it: nothing known when it cannot be looked at
// (it then stays held); `gone` when no regular file stands there.
std::optional<THoldStamp> StampNow(const std::filesystem::path& file, bool& gone)
{
    gone = false;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        gone = errno == ENOENT || errno == ENOTDIR;
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        gone = true;
        return std::nullopt;
    }
    return THoldStamp{static_cast<std::uint64_t>(info.st_size), static_cast<std::uint64_t>(info.st_ino),
                      platform::NanosecondsOf(info.st_mtim)};
}

// A hold ends when its bytes were not found at every batch's look since the first that missed
// them, that look at least this long ago, and those looks spanning hours of the program's use
// (kNotFoundAcrossLooksEndsHoldSeconds). A sync or backup tool that deletes a file and writes it
// again, or cuts it short and writes it anew, leaves its bytes away for seconds. Longer than a
// working day, even a long one: a clerk who took a document out in the morning and puts it back
// in the evening finds it listed as held, not posted. Shorter than a day: on a PC run 08-17 and
// off at night, a file first missed at the day's last look ends by the next day's afternoon,
// though that day's looks may stop a little earlier.
constexpr std::int64_t kNotFoundEndsHoldSeconds = 20 * 60 * 60;

// Looks further apart than this count nothing of the time between them: a PC off for the night or
// a weekend, a laptop asleep, a clock set wrong. Two lone looks that both met a sync tool's gap
// (the last before a weekend, the first after it) thus never add up; where the exchange runs less
// often than this, holds of missing files do not end, which keeps them on the safe side.
constexpr std::int64_t kLooksSpanTheDaySeconds = 6 * 60 * 60;

// How much time between such looks must have missed them: two thirds of an office day, so that on
// a PC run 08-17 a file first missed at the day's last look ends early in the next afternoon, one
// missed from mid-morning at the next day's first look, one gone over a weekend on Monday; on a PC
// run mornings only, by the third morning. Exchanges run every few minutes to half an hour, and a
// sync tool's gap lasting moments is never met by looks spanning hours.
constexpr std::int64_t kNotFoundAcrossLooksEndsHoldSeconds = 6 * 60 * 60;

// What a mark's times may be: noted after this program was written, and within what its clock
// tells (nanoseconds since 1970 reach 2262). Any other was not noted by it, and would end a hold
// at once or never (a difference past what a number holds).
constexpr std::int64_t kEarliestMarkSeconds = 946684800; // 2000-01-01
constexpr std::int64_t kLatestMarkSeconds = std::numeric_limits<std::int64_t>::max() / 1000000000;

// How stale the noted last miss may get before a look writes it again: not every few seconds.
// Noted late, it makes a gap look longer, never shorter.
constexpr std::int64_t kLastMissNotedSeconds = 60 * 60;

std::int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(platform::NowTimePoint().time_since_epoch()).count();
}

// A look at `now` did not find the hold's bytes under its name (missing, or other bytes): true
// when the hold ends by it, else marks since when, when last and for how long across looks;
// `changed` then.
bool EndsNotFound(THeldDocument& hold, std::int64_t now, bool& changed)
{
    // A mark of an older copy knows no last miss: its looks count as one, which ends no hold sooner.
    const std::int64_t last = hold.LastNotFoundAt.value_or(hold.NotFoundSince.value_or(now));
    // A clock set back would keep the mark young for as long: the count starts again now. One set
    // forward spans no looked-at time by its jump.
    if (!hold.NotFoundSince || *hold.NotFoundSince > now || last > now) {
        hold.NotFoundSince = now;
        hold.LastNotFoundAt = now;
        hold.NotFoundAcrossLooks = 0;
        changed = true;
        return false;
    }
    const std::int64_t sinceLast = now - last;
    // A mark of an older copy knows no time across looks: it counts from its last miss.
    const std::int64_t across = hold.NotFoundAcrossLooks.value_or(0) + (sinceLast <= kLooksSpanTheDaySeconds ? sinceLast : 0);
    if (!hold.LastNotFoundAt || !hold.NotFoundAcrossLooks || sinceLast >= kLastMissNotedSeconds) {
        hold.LastNotFoundAt = now;
        hold.NotFoundAcrossLooks = across;
        changed = true;
    }
    return now - *hold.NotFoundSince >= kNotFoundEndsHoldSeconds && across >= kNotFoundAcrossLooksEndsHoldSeconds;
}

// Drops a mark whose times this program cannot have noted (kEarliestMarkSeconds): it starts
// again at the next look that misses the bytes, which only makes the hold last longer.
void DropUnsoundMark(THeldDocument& hold)
{
    const auto sound = [](const std::optional<std::int64_t>& time) {
        return !time || (*time >= kEarliestMarkSeconds && *time <= kLatestMarkSeconds);
    };
    const std::int64_t since = hold.NotFoundSince.value_or(0);
    const std::int64_t last = hold.LastNotFoundAt.value_or(since);
    if (!hold.NotFoundSince || !sound(hold.NotFoundSince) || !sound(hold.LastNotFoundAt) || last < since ||
        (hold.NotFoundAcrossLooks && (*hold.NotFoundAcrossLooks < 0 || *hold.NotFoundAcrossLooks > last - since))) {
        hold.NotFoundSince.reset();
        hold.LastNotFoundAt.reset();
        hold.NotFoundAcrossLooks.reset();
    }
}

// What a batch's look at the file at `now` makes of its hold: true when the hold ends
// (EndsNotFound), when the file is missing or of another size. The file found as its held bytes
// were last found clears the mark. Of the held size else, while marked, it is read: the send
// check may not come to it (the batch stopped before it, the file away again at its turn), and a
// mark left standing over a look that found the held bytes back would end the hold at the next
// look that misses them. Not read while unmarked: most holds stand for files nobody touches.
bool EndsByLook(THeldDocument& hold, const std::filesystem::path& inbox, std::int64_t now, bool& changed)
{
    bool gone = false;
    const auto stamp = StampNow(inbox / hold.Name, gone);
    if (gone || (stamp && hold.Stamp && stamp->Size != hold.Stamp->Size))
        return EndsNotFound(hold, now, changed);
    if (!stamp || !hold.NotFoundSince)
        return false;
    if (stamp != hold.Stamp) {
        try {
            const platform::TFileSnapshot read = ReadFileSnapshot(inbox / hold.Name, MaxDocumentBytes);
            if (HeldDigest(inbox / hold.Name, read.Bytes) != hold.Digest)
                return EndsNotFound(hold, now, changed);
            hold.Stamp = StampOf(read);
        } catch (const platform::FileReadError&) {
            return false; // unreadable or gone meanwhile: the next look tells
        }
    }
    hold.NotFoundSince.reset();
    hold.LastNotFoundAt.reset();
    hold.NotFoundAcrossLooks.reset();
    changed = true;
    return false;
}

// A hold of this INBOX; one written before holds named their INBOX stands for any.
bool OfInbox(const THeldDocument& hold, const std::string& inboxKey)
{
    return hold.Inbox == inboxKey || hold.Inbox.empty();
}

// Under what the last check of a held file's bytes is remembered.
std::string CheckKey(const std::string& inboxKey, const std::string& name, const std::string& digest)
{
    return inboxKey + '\0' + name + '\0' + digest;
}

template <typename TNumber> std::optional<TNumber> NumberMember(const platform::JsonValue& member)
{
    const std::string text = member.AsString();
    TNumber value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A text member, or its Base64 twin for one that is no UTF-8.
std::string TextMember(const platform::JsonValue& plain, const platform::JsonValue& base64)
{
    if (const std::string encoded = base64.AsString(); !encoded.empty())
        return platform::Base64Decode(encoded).value_or(std::string());
    return plain.AsString();
}

// The members a hold is read from, as HoldText writes them; do not rename.
enum THoldKey {
    kName, kNameBase64, kSha256, kOutcome, kFiledAs, kInbox, kInboxBase64, kErrorCopy, kSize, kInode, kModifiedNs,
    kMissingSince, kMissingAtLastLook, kMissingAcrossLooks, kArchiveName, kArchiveNameBase64, kAnswer, kAnswerBase64,
    kHoldKeys
};
constexpr std::string_view kHoldKeyNames[kHoldKeys] = {
    "name", "nameBase64", "sha256", "outcome", "filedAs", "inbox", "inboxBase64", "errorCopy", "size", "inode",
    "modifiedNs", "missingSince", "missingAtLastLook", "missingAcrossLooks", "archiveName", "archiveNameBase64",
    "answer", "answerBase64"};

// The hold's members by key, each as its first pair: one walk over them, not one per key, as the
// file may keep tens of thousands of holds.
std::array<platform::JsonValue, kHoldKeys> HoldMembers(const platform::JsonValue& item)
{
    std::array<platform::JsonValue, kHoldKeys> members;
    for (auto& [name, value] : item.Members())
        for (int key = 0; key < kHoldKeys; ++key)
            if (name == kHoldKeyNames[key]) {
                if (members[key].GetKind() == platform::JsonValue::Kind::Absent)
                    members[key] = std::move(value);
                break;
            }
    return members;
}

void AddTextMember(std::vector<std::pair<std::string, std::string>>& members, const std::string& name,
                   const std::string& text)
{
    const bool plain = platform::IsValidUtf8(text);
    members.emplace_back(plain ? name : name + "Base64", plain ? text : platform::Base64Encode(text));
}

// One hold's members as the file keeps them.
std::vector<std::pair<std::string, std::string>> HoldPairs(const THeldDocument& hold)
{
    std::vector<std::pair<std::string, std::string>> members;
    AddTextMember(members, "name", hold.Name);
    members.emplace_back("sha256", hold.Digest);
    members.emplace_back("outcome", hold.Reason == THoldReason::Accepted     ? kAccepted
                                    : hold.Reason == THoldReason::MaybeTaken ? kMaybeTaken
                                    : hold.Reason == THoldReason::Rejected   ? kRejected
                                                                             : hold.Outcome.c_str());
    members.emplace_back("filedAs", platform::ReplaceMalformedUtf8(hold.FiledAs));
    if (!hold.Inbox.empty())
        AddTextMember(members, "inbox", hold.Inbox);
    if (!hold.ErrorCopy.empty())
        members.emplace_back("errorCopy", platform::ReplaceMalformedUtf8(hold.ErrorCopy));
    if (hold.Stamp) {
        members.emplace_back("size", std::to_string(hold.Stamp->Size));
        members.emplace_back("inode", std::to_string(hold.Stamp->Inode));
        members.emplace_back("modifiedNs", std::to_string(hold.Stamp->ModifiedNs));
    }
    // A copy that knows no such key reads past it, and one that writes the holds back drops
    // it: the mark then starts again, which only makes the hold last longer. Read by the
    // program; do not rename.
    if (hold.NotFoundSince)
        members.emplace_back("missingSince", std::to_string(*hold.NotFoundSince));
    // Added later: a copy without it reads "missingSince" alone, as it always did, and one
    // that writes the holds back drops it (the day then starts again). Do not rename.
    if (hold.NotFoundSince && hold.LastNotFoundAt)
        members.emplace_back("missingAtLastLook", std::to_string(*hold.LastNotFoundAt));
    // Added later still: a copy without it reads the two above as it always did, and one that
    // writes the holds back drops it (the time across looks then counts from the last miss).
    // Do not rename.
    if (hold.NotFoundSince && hold.NotFoundAcrossLooks)
        members.emplace_back("missingAcrossLooks", std::to_string(*hold.NotFoundAcrossLooks));
    // Added later still: a copy without them leaves the document to the user, as it always did.
    // Do not rename.
    if (!hold.ArchiveName.empty())
        AddTextMember(members, "archiveName", hold.ArchiveName);
    if (!hold.Answer.empty())
        AddTextMember(members, "answer", hold.Answer);
    return members;
}

// One hold as the file keeps it.
std::string HoldText(const THeldDocument& hold)
{
    return platform::JsonStringObject(HoldPairs(hold));
}

// A hold as the file keeps it, read from its members; nothing for one whose name is no plain
// file name. Throws platform::Exception naming `file` for what is no hold.
std::optional<THeldDocument> HoldOf(const std::array<platform::JsonValue, kHoldKeys>& item,
                                    const std::filesystem::path& file)
{
    THeldDocument hold;
    hold.Name = TextMember(item[kName], item[kNameBase64]);
    hold.Digest = item[kSha256].AsString();
    hold.Outcome = item[kOutcome].AsString();
    if (hold.Name.empty() || hold.Digest.size() != 64 || hold.Outcome.empty())
        NotHolds(file);
    // Whoever wrote it, a hold opens nothing outside its INBOX.
    if (!IsPlainFileName(hold.Name))
        return std::nullopt;
    // A reason a newer copy wrote still holds the document; it is written back as it was.
    hold.Reason = hold.Outcome == kAccepted     ? THoldReason::Accepted
                  : hold.Outcome == kMaybeTaken ? THoldReason::MaybeTaken
                  : hold.Outcome == kRejected   ? THoldReason::Rejected
                                                : THoldReason::Other;
    hold.FiledAs = item[kFiledAs].AsString();
    hold.Inbox = TextMember(item[kInbox], item[kInboxBase64]);
    hold.ErrorCopy = item[kErrorCopy].AsString();
    const auto size = NumberMember<std::uint64_t>(item[kSize]);
    const auto inode = NumberMember<std::uint64_t>(item[kInode]);
    const auto modified = NumberMember<std::int64_t>(item[kModifiedNs]);
    if (size && inode && modified)
        hold.Stamp = THoldStamp{*size, *inode, *modified};
    hold.NotFoundSince = NumberMember<std::int64_t>(item[kMissingSince]);
    hold.LastNotFoundAt = NumberMember<std::int64_t>(item[kMissingAtLastLook]);
    hold.NotFoundAcrossLooks = NumberMember<std::int64_t>(item[kMissingAcrossLooks]);
    hold.ArchiveName = TextMember(item[kArchiveName], item[kArchiveNameBase64]);
    // Whoever wrote it, a hold files nothing outside SENT.
    if (!IsPlainFileName(hold.ArchiveName))
        hold.ArchiveName.clear();
    hold.Answer = TextMember(item[kAnswer], item[kAnswerBase64]).substr(0, MaxHeldAnswerBytes);
    DropUnsoundMark(hold);
    return hold;
}

// The same document held again: a new hold of it replaces this one. By another path it is held once.
bool SameHeld(const THeldDocument& held, const THeldDocument& hold)
{
    return held.Name == hold.Name && (OfInbox(held, hold.Inbox) || held.Digest == hold.Digest);
}

// What the journal keeps of a hold, or of the end of the holds of a name and bytes.
std::string HoldEntry(const THeldDocument& hold)
{
    auto members = HoldPairs(hold);
    members.insert(members.begin(), {std::string(kEntryKey), std::string(kHoldEntry)});
    return platform::JsonStringObject(members);
}

std::string DropEntry(const std::string& name, const std::string& digest)
{
    std::vector<std::pair<std::string, std::string>> members{{std::string(kEntryKey), std::string(kDropEntry)}};
    AddTextMember(members, "name", name);
    members.emplace_back("sha256", digest);
    return platform::JsonStringObject(members);
}

// What the journal asks of the holds, in its order.
struct TJournalEntry {
    bool Drop = false;
    THeldDocument Hold; // a drop's name and digest alone
};

// The entries of a journal's text. An entry cut short by a crash or a full disk is no JSON object
// and is skipped: what it would have said was never done. Throws platform::Exception naming
// `journal` for a whole entry that is none of ours.
std::vector<TJournalEntry> JournalEntries(std::string_view text, const std::filesystem::path& journal)
{
    std::vector<TJournalEntry> entries;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty())
            continue;
        const auto json = platform::JsonValue::Parse(line);
        if (!json || !json->IsObject())
            continue;
        const auto item = HoldMembers(*json);
        const std::string kind = json->Member(kEntryKey).AsString();
        TJournalEntry entry;
        if (kind == kHoldEntry) {
            const auto hold = HoldOf(item, journal);
            if (!hold)
                continue;
            entry.Hold = *hold;
        } else if (kind == kDropEntry) {
            entry.Drop = true;
            entry.Hold.Name = TextMember(item[kName], item[kNameBase64]);
            entry.Hold.Digest = item[kSha256].AsString();
            if (entry.Hold.Name.empty() || entry.Hold.Digest.size() != 64)
                NotHolds(journal);
        } else {
            NotHolds(journal);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The holds after the journal's entries, each as the batch did it: a hold replaces the same
// document's, a drop ends those of its name and bytes. Done again over holds that took them
// already, they leave the same holds.
void ApplyJournal(std::vector<THeldDocument>& holds, std::vector<TJournalEntry> entries)
{
    if (entries.empty())
        return;
    std::vector<bool> ended(holds.size(), false);
    std::unordered_map<std::string, std::vector<std::size_t>> named;
    for (std::size_t i = 0; i < holds.size(); ++i)
        named[holds[i].Name].push_back(i);
    for (TJournalEntry& entry : entries) {
        auto& ofName = named[entry.Hold.Name];
        for (const std::size_t i : ofName)
            if (!ended[i] && (entry.Drop ? holds[i].Digest == entry.Hold.Digest : SameHeld(holds[i], entry.Hold)))
                ended[i] = true;
        if (entry.Drop)
            continue;
        ofName.push_back(holds.size());
        holds.push_back(std::move(entry.Hold));
        ended.push_back(false);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < holds.size(); ++i)
        if (!ended[i]) {
            if (kept != i)
                holds[kept] = std::move(holds[i]);
            ++kept;
        }
    holds.resize(kept);
}

// The file's bytes; "" when it does not exist.
std::string HoldsFileText(const std::filesystem::path& file)
{
    try {
        return platform::ReadFileSnapshot(file, kMaxHoldsBytes).Bytes;
    } catch (const platform::FileReadError& failure) {
        if (failure.Kind() == platform::FileReadError::TKind::Missing)
            return {};
        throw;
    }
}

// The holds the file and its journal keep; `journalBytes` the journal's length. The journal is
// read first: one folded into the file meanwhile is then read with the file that took it.
std::vector<THeldDocument> ReadHolds(const std::filesystem::path& file, std::uintmax_t& journalBytes)
{
    const std::filesystem::path journal = HeldDocumentsJournalPath(file);
    const std::string journalText = HoldsFileText(journal);
    journalBytes = journalText.size();
    const std::string text = HoldsFileText(file);
    std::vector<THeldDocument> holds;
    std::error_code error;
    if (!text.empty() || std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
        const auto json = platform::JsonValue::Parse(text);
        if (!json || !json->IsArray())
            NotHolds(file);
        holds.reserve(json->Size());
        for (std::size_t i = 0; i < json->Size(); ++i)
            if (auto hold = HoldOf(HoldMembers(json->Item(i)), file))
                holds.push_back(std::move(*hold));
    }
    ApplyJournal(holds, JournalEntries(journalText, journal));
    return holds;
}

[[noreturn]] void JournalFailed(const std::filesystem::path& journal, int error)
{
    throw platform::Exception("Zoznam zadržaných Trelvon " + journal.string() + " nie je možné zapísať: " +
                              std::strerror(error));
}

// Appends an entry to the journal; synced to the disk when `synced`, with its folder when this
// made it. An entry not synced reaches the disk with the next that is. Throws platform::Exception.
void AppendToJournal(const std::filesystem::path& journal, const std::string& entry, bool synced)
{
    if (const int error = InjectedFileFault(journal))
        JournalFailed(journal, error);
    bool made = false;
    int fd = ::open(journal.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        made = fd >= 0;
    }
    if (fd < 0)
        JournalFailed(journal, errno);
    // Each entry begins a line of its own: one cut short before it ends there, and is skipped.
    int error = WriteFully(fd, "\n" + entry);
    if (error == 0 && synced && ::fdatasync(fd) != 0)
        error = errno;
    ::close(fd);
    if (error != 0)
        JournalFailed(journal, error);
    if (made && synced)
        SyncFolder(journal.parent_path());
}

// Empties the journal once the file took its entries: removes it. Unsynced: back after a power
// cut, its entries, read again over the file that took them, change nothing. Throws
// platform::Exception.
void EmptyJournal(const std::filesystem::path& journal)
{
    if (::unlink(journal.c_str()) != 0 && errno != ENOENT)
        JournalFailed(journal, errno);
}

// The hold's text at its longest: every look may mark it, and a share mounted again stamp it anew.
std::size_t LongestHoldTextSize(THeldDocument hold)
{
    hold.Stamp = THoldStamp{std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
                            std::numeric_limits<std::int64_t>::min()};
    hold.NotFoundSince = hold.LastNotFoundAt = hold.NotFoundAcrossLooks = std::numeric_limits<std::int64_t>::min();
    return HoldText(hold).size();
}

// The size of the file of holds of these texts.
std::uintmax_t HoldsFileSize(std::uintmax_t textBytes, std::size_t holds)
{
    return holds == 0 ? 0 : textBytes + 2 * holds + 3; // "[\n", each followed by ",\n" or "\n", "]\n"
}

// Replaces the file by the holds of these texts (removes it when there are none), its folder
// synced. Throws platform::Exception, writing nothing, when the file would be larger than the
// program reads.
void WriteHoldTexts(const std::filesystem::path& file, const std::vector<std::string>& texts)
{
    // A hold lost at a power cut would let the next start post its document again: the folder
    // is synced too.
    if (texts.empty()) {
        std::error_code error;
        if (!std::filesystem::remove(file, error) && error)
            throw platform::Exception("Súbor " + file.string() + " nie je možné odstrániť: " + error.message());
        SyncFolder(file.parent_path());
        EmptyJournal(HeldDocumentsJournalPath(file));
        return;
    }
    std::uintmax_t bytes = 0;
    for (const std::string& text : texts)
        bytes += text.size();
    if (HoldsFileSize(bytes, texts.size()) > kMaxHoldsBytes)
        HoldsFull(file);
    std::string text = "[\n";
    text.reserve(HoldsFileSize(bytes, texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        text += texts[i];
        text += i + 1 == texts.size() ? "\n" : ",\n";
    }
    text += "]\n";
    platform::WriteFileAtomically(file, text);
    SyncFolder(file.parent_path());
    // Only once the file is on the disk: emptied before, a power cut would lose what it keeps.
    EmptyJournal(HeldDocumentsJournalPath(file));
}

} // namespace

std::filesystem::path HeldDocumentsPath()
{
    return platform::ExecutableDir() / "heldDocuments.json";
}

std::filesystem::path HeldDocumentsJournalPath(const std::filesystem::path& file)
{
    return file.parent_path() / (file.stem().string() + ".journal");
}

std::string InboxKey(const std::filesystem::path& inbox)
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(inbox, error);
    if (error)
        path = inbox;
    std::filesystem::path resolved;
    if (InjectedLookFault(inbox) == 0)
        resolved = std::filesystem::weakly_canonical(path, error);
    else
        error = std::make_error_code(std::errc::io_error);
    path = error ? path.lexically_normal() : resolved.lexically_normal();
    std::string key = path.string();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

bool IsPlainFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void SetHeldDigestProbe(std::function<void(const std::filesystem::path& file)> probe)
{
    DigestProbe() = std::move(probe);
}

std::vector<THeldDocument> ReadHeldDocuments(const std::filesystem::path& file)
{
    std::uintmax_t journalBytes = 0;
    return ReadHolds(file, journalBytes);
}

void WriteHeldDocuments(const std::filesystem::path& file, const std::vector<THeldDocument>& holds)
{
    std::vector<std::string> texts;
    texts.reserve(holds.size());
    for (const THeldDocument& hold : holds)
        texts.push_back(HoldText(hold));
    WriteHoldTexts(file, texts);
}

THeldDocuments::~THeldDocuments()
{
    stopping_ = true;
    const std::lock_guard lock(checkMutex_);
    if (checking_.valid())
        checking_.wait();
}

void THeldDocuments::TakeDisk(std::vector<THeldDocument> holds)
{
    disk_ = std::move(holds);
    named_.clear();
    for (std::size_t i = 0; i < disk_.size(); ++i)
        named_[disk_[i].Name].push_back(i);
    reserved_.reset();
}

void THeldDocuments::Load()
{
    if (loaded_)
        return;
    std::uintmax_t journalBytes = 0;
    TakeDisk(ReadHolds(HeldDocumentsPath(), journalBytes));
    written_ = disk_;
    noted_ = false;
    added_.clear();
    // What the journal kept is not in the file yet.
    changed_ = journalBytes != 0;
    journalBytes_ = journalBytes;
}

namespace {

// Under what a hold is told apart from others of its name while the journal is not folded.
std::string HoldKey(const THeldDocument& hold)
{
    return hold.Name + '\0' + hold.Inbox + '\0' + hold.Digest;
}

} // namespace

void THeldDocuments::EraseDisk(std::size_t i)
{
    if (added_.erase(HoldKey(disk_[i])) == 0)
        changed_ = true; // a hold the file keeps
    const auto ofName = named_.find(disk_[i].Name);
    std::erase(ofName->second, i);
    if (ofName->second.empty())
        named_.erase(ofName);
    const std::size_t last = disk_.size() - 1;
    if (i != last) {
        auto& moved = named_[disk_[last].Name];
        std::replace(moved.begin(), moved.end(), last, i);
        disk_[i] = std::move(disk_[last]);
    }
    disk_.pop_back();
}

void THeldDocuments::AddDisk(THeldDocument hold)
{
    added_.insert(HoldKey(hold));
    named_[hold.Name].push_back(disk_.size());
    disk_.push_back(std::move(hold));
}

void THeldDocuments::Journal(const std::string& entry, bool synced)
{
    AppendToJournal(HeldDocumentsJournalPath(HeldDocumentsPath()), entry, synced);
    journalBytes_ += entry.size() + 1;
}

void THeldDocuments::FoldIfLong()
{
    if (journalBytes_ <= kFoldJournalBytes)
        return;
    try {
        WriteLooked(disk_);
    } catch (const platform::Exception&) {
        // The journal keeps what it says: the next batch tries again.
    }
}

void THeldDocuments::WriteLooked(std::vector<THeldDocument>& holds)
{
    std::vector<std::string> texts;
    texts.reserve(holds.size());
    std::uintmax_t bytes = 0;
    for (const THeldDocument& hold : holds) {
        texts.push_back(HoldText(hold));
        bytes += texts.back().size();
    }
    const auto over = [&] { return HoldsFileSize(bytes, holds.size()) > kMaxHoldsBytes; };
    const auto retext = [&](std::size_t i, std::string text) {
        bytes = bytes - texts[i].size() + text.size();
        texts[i] = std::move(text);
    };
    // A file written by another copy, or with no room kept. The marks of holds whose bytes are
    // not found go first, as they alone end holds and so make room. A hold marked keeps no stamp
    // (a look then reads the file instead) and no advice or filing of a file not there (back, it
    // stays held and waits for the user, as a hold of an older copy does); a hold found then
    // keeps no stamp either; then what the looks noted of holds found is undone, latest hold
    // first; marks last.
    if (over()) {
        for (const bool marked : {true, false})
            for (std::size_t i = 0; i < holds.size() && over(); ++i) {
                THeldDocument& hold = holds[i];
                if (hold.NotFoundSince.has_value() != marked)
                    continue;
                hold.Stamp.reset();
                if (marked) {
                    hold.FiledAs.clear();
                    hold.ErrorCopy.clear();
                    hold.ArchiveName.clear();
                    hold.Answer.clear();
                }
                retext(i, HoldText(hold));
            }
    }
    if (over()) {
        std::map<std::tuple<std::string, std::string, std::string>, const THeldDocument*> before;
        for (const THeldDocument& hold : written_)
            before.emplace(std::make_tuple(hold.Name, hold.Inbox, hold.Digest), &hold);
        for (const bool marked : {false, true})
            for (std::size_t i = holds.size(); i-- > 0 && over();) {
                if (holds[i].NotFoundSince.has_value() != marked)
                    continue;
                const auto found = before.find(std::make_tuple(holds[i].Name, holds[i].Inbox, holds[i].Digest));
                if (found == before.end())
                    continue;
                std::string text = HoldText(*found->second);
                if (text.size() >= texts[i].size())
                    continue;
                retext(i, std::move(text));
                holds[i] = *found->second;
            }
    }
    WriteHoldTexts(HeldDocumentsPath(), texts);
    written_ = holds;
    added_.clear();
    changed_ = false;
    journalBytes_ = 0;
}

void THeldDocuments::Flush()
{
    const std::lock_guard batch(batchMutex_);
    try {
        // The journal folded into the file: once a batch, not once a document.
        if (loaded_ && (noted_ || changed_ || !added_.empty()))
            WriteLooked(disk_);
        else if (loaded_ && journalBytes_ != 0)
            EmptyJournal(HeldDocumentsJournalPath(HeldDocumentsPath())); // what it held, it dropped
    } catch (const platform::Exception&) {
        // The holds on the disk stand as they were, the journal with them; the next batch's looks
        // note the same again.
    }
    noted_ = false;
    loaded_ = false;
}

bool THeldDocuments::Hold(const std::filesystem::path& inboxFile, const platform::TFileSnapshot& read,
                          THoldReason reason, const std::filesystem::path& filedAs, std::string& failure,
                          const std::filesystem::path& errorCopy, const std::string& archiveName,
                          const std::string& answer)
{
    const std::lock_guard batch(batchMutex_);
    // Its INBOX as the batch resolved it before the post: after the access point's answer, nothing
    // touches the work folders before the answer is on record.
    THeldDocument hold{inboxFile.filename().string(), HeldDigest(inboxFile, read.Bytes), reason, filedAs.string(),
                       KeyOf(inboxFile.parent_path()), StampOf(read), {}, errorCopy.string()};
    hold.ArchiveName = archiveName;
    hold.Answer = answer.substr(0, MaxHeldAnswerBytes);
    // The same document by another path is held once.
    const auto same = [&](const THeldDocument& held) { return SameHeld(held, hold); };
    failure.clear();
    {
        const std::lock_guard lock(mutex_);
        std::erase_if(memoryOnly_, same);
    }
    try {
        // Read back, such a name would be no hold at all.
        if (!IsPlainFileName(hold.Name))
            throw platform::Exception("Názov súboru nie je možné zapísať do zoznamu zadržaných Trelvon.");
        Load();
        std::vector<std::size_t> replaced;
        if (const auto found = named_.find(hold.Name); found != named_.end())
            for (const std::size_t i : found->second)
                if (same(disk_[i]))
                    replaced.push_back(i);
        // Room is kept for every hold's marks and stamps, so that no later look is kept from
        // noting them: the holds of documents gone end only by marks on the disk.
        std::uintmax_t longest = Reserved() + LongestHoldTextSize(hold);
        for (const std::size_t i : replaced)
            longest -= LongestHoldTextSize(disk_[i]);
        if (HoldsFileSize(longest, disk_.size() - replaced.size() + 1) > kMaxHoldsBytes)
            HoldsFull(HeldDocumentsPath());
        // One small synced write: the file of every hold is written once for the batch.
        Journal(HoldEntry(hold), true);
        std::sort(replaced.rbegin(), replaced.rend());
        for (const std::size_t i : replaced)
            EraseDisk(i);
        AddDisk(hold);
        reserved_ = longest;
        FoldIfLong();
        return true;
    } catch (const platform::Exception& error) {
        failure = error.what();
    }
    // Held on the disk already (written before its filing began), it stays held there, only
    // with less advice.
    const auto found = named_.find(hold.Name);
    if (found != named_.end())
        for (const std::size_t i : found->second)
            if (disk_[i].Digest == hold.Digest && disk_[i].Inbox == hold.Inbox)
                return true;
    const std::lock_guard lock(mutex_);
    memoryOnly_.push_back(std::move(hold));
    return false;
}

bool THeldDocuments::Release(const std::filesystem::path& inboxFile, const platform::TFileSnapshot& read)
{
    return Release(inboxFile, HeldDigest(inboxFile, read.Bytes));
}

bool THeldDocuments::Release(const std::filesystem::path& inboxFile, const std::string& digest)
{
    const std::string name = inboxFile.filename().string();
    const auto same = [&](const THeldDocument& held) { return held.Name == name && held.Digest == digest; };
    const std::lock_guard batch(batchMutex_);
    {
        const std::lock_guard lock(mutex_);
        std::erase_if(memoryOnly_, same);
    }
    try {
        Load();
        std::vector<std::size_t> ended;
        if (const auto found = named_.find(name); found != named_.end())
            for (const std::size_t i : found->second)
                if (same(disk_[i]))
                    ended.push_back(i);
        if (ended.empty())
            return true;
        // Only drops holds: written whatever room is left. Not synced: lost to a power cut, the
        // hold stands for a file filed already, harmless until a look ends it, and the next
        // synced entry takes it to the disk.
        Journal(DropEntry(name, digest), false);
        std::sort(ended.rbegin(), ended.rend());
        for (const std::size_t i : ended) {
            if (reserved_)
                *reserved_ -= LongestHoldTextSize(disk_[i]);
            EraseDisk(i);
        }
        FoldIfLong();
        return true;
    } catch (const platform::Exception&) {
        return false;
    }
}

const std::string& THeldDocuments::KeyOf(const std::filesystem::path& inbox)
{
    // Resolved once a batch: its files are of one INBOX.
    if (inboxKeyOf_ != inbox || inboxKey_.empty()) {
        inboxKeyOf_ = inbox;
        inboxKey_ = InboxKey(inbox);
    }
    return inboxKey_;
}

std::uintmax_t THeldDocuments::Reserved()
{
    if (!reserved_) {
        std::uintmax_t longest = 0;
        for (const THeldDocument& held : disk_)
            longest += LongestHoldTextSize(held);
        reserved_ = longest;
    }
    return *reserved_;
}

bool THeldDocuments::HasRoomFor(const std::filesystem::path& inboxFile, const std::string& archiveName,
                                std::string& failure)
{
    failure.clear();
    const std::lock_guard batch(batchMutex_);
    const std::filesystem::path file = HeldDocumentsPath();
    try {
        Load();
    } catch (const platform::Exception& error) {
        failure = error.what();
        return false;
    }
    THeldDocument hold{inboxFile.filename().string(), std::string(64, '0'), THoldReason::MaybeTaken, {},
                       KeyOf(inboxFile.parent_path())};
    // At its longest: filed later where a copy was made, with an answer that needs every escape.
    hold.FiledAs.assign(PATH_MAX, 'x');
    hold.ErrorCopy.assign(PATH_MAX, 'x');
    hold.ArchiveName = archiveName;
    hold.Answer.assign(MaxHeldAnswerBytes, '\x01');
    // A hold of its name in this INBOX would be replaced; it is counted all the same.
    if (HoldsFileSize(Reserved() + LongestHoldTextSize(hold), disk_.size() + 1) <= kMaxHoldsBytes)
        return true;
    failure = "Zoznam zadržaných Trelvon " + file.string() + " je plný: ďalšiu zadržanú Trelvonu by si program už "
              "nezapamätal.";
    return false;
}

std::vector<THeldDocument> THeldDocuments::Named(const std::string& name) const
{
    std::vector<THeldDocument> holds;
    if (const auto found = named_.find(name); found != named_.end())
        for (const std::size_t i : found->second)
            holds.push_back(disk_[i]);
    const std::lock_guard lock(mutex_);
    for (const THeldDocument& hold : memoryOnly_)
        if (hold.Name == name)
            holds.push_back(hold);
    return holds;
}

bool THeldDocuments::IsHeld(const std::filesystem::path& inboxFile, const platform::TFileSnapshot& read)
{
    const std::string name = inboxFile.filename().string();
    // A hold of any INBOX: the share may be reached by another path than when it was held, and the
    // same bytes under the same name anywhere are a document the access point has.
    const auto named = [&](const THeldDocument& hold) { return hold.Name == name; };
    const std::lock_guard batch(batchMutex_);
    const std::string& inbox = KeyOf(inboxFile.parent_path());
    std::unique_lock lock(mutex_);
    // Most files are held by nobody: no digest for them. The holds of the name alone are looked
    // at: a batch over many held files would else walk every hold for each.
    const auto indexed = named_.find(name);
    const std::vector<std::size_t> onDisk = indexed == named_.end() ? std::vector<std::size_t>() : indexed->second;
    if (onDisk.empty() && std::none_of(memoryOnly_.begin(), memoryOnly_.end(), named))
        return false;
    lock.unlock(); // the window lists holds meanwhile
    const std::string digest = HeldDigest(inboxFile, read.Bytes);
    const THoldStamp stamp = StampOf(read);
    const std::int64_t now = NowSeconds();
    const auto matches = [&](const THeldDocument& hold) { return named(hold) && hold.Digest == digest; };
    // What this look makes of the holds of the name; true when one ended or changed. Other bytes
    // under the name (this INBOX's hold; one of unknown INBOX stays) end a hold only when its own
    // were not found at every look for a day: a file cut short and written anew holds them again.
    // A hold whose bytes are found is noted when touched, of another or unknown INBOX or not found
    // before, so that the next look need not read it again, this INBOX's looks may find it missing,
    // and its day starts again when next not found.
    const auto look = [&](std::vector<THeldDocument>& holds) {
        bool changed = false;
        for (auto hold = holds.begin(); hold != holds.end();) {
            if (matches(*hold) && (hold->Inbox != inbox || hold->Stamp != stamp || hold->NotFoundSince)) {
                hold->Inbox = inbox;
                hold->Stamp = stamp;
                hold->NotFoundSince.reset();
                hold->LastNotFoundAt.reset();
                changed = true;
            } else if (hold->Name == name && hold->Inbox == inbox && hold->Digest != digest &&
                       EndsNotFound(*hold, now, changed)) {
                hold = holds.erase(hold);
                changed = true;
                continue;
            }
            ++hold;
        }
        return changed;
    };
    lock.lock();
    const bool held = std::any_of(onDisk.begin(), onDisk.end(), [&](std::size_t i) { return matches(disk_[i]); }) ||
                      std::any_of(memoryOnly_.begin(), memoryOnly_.end(), matches);
    look(memoryOnly_);
    if (held)
        checked_[CheckKey(inbox, name, digest)] = {stamp, true};
    lock.unlock();
    // Written once for the batch (Flush): a share mounted again may have every
    // held file to note anew. Lost to a crash, a stamp is noted again, and a mark started is
    // started again later, which only makes the hold last longer; a mark cleared is cleared again
    // by the next batch's look while the file is there.
    std::vector<THeldDocument> ofName;
    for (const std::size_t i : onDisk)
        ofName.push_back(disk_[i]);
    if (look(ofName)) {
        noted_ = true;
        reserved_.reset();
        if (ofName.size() == onDisk.size()) {
            for (std::size_t k = 0; k < onDisk.size(); ++k)
                disk_[onDisk[k]] = std::move(ofName[k]);
        } else {
            // A hold ended: the holds of the name are put back and indexed again.
            std::vector<THeldDocument> holds;
            holds.reserve(disk_.size());
            for (std::size_t i = 0; i < disk_.size(); ++i)
                if (std::find(onDisk.begin(), onDisk.end(), i) == onDisk.end())
                    holds.push_back(std::move(disk_[i]));
            for (THeldDocument& hold : ofName)
                holds.push_back(std::move(hold));
            TakeDisk(std::move(holds));
        }
    }
    return held;
}

void THeldDocuments::Prune(const std::filesystem::path& inbox)
{
    const std::string key = InboxKey(inbox);
    const std::int64_t now = NowSeconds();
    const bool canLook = CanLookInto(inbox);
    // Looks at the file of each hold of this INBOX; true when a hold ended or its mark changed.
    const auto look = [&](std::vector<THeldDocument>& holds) {
        bool changed = false;
        if (!canLook)
            return changed;
        for (auto hold = holds.begin(); hold != holds.end();) {
            if (hold->Inbox == key && EndsByLook(*hold, inbox, now, changed)) {
                hold = holds.erase(hold);
                changed = true;
            } else {
                ++hold;
            }
        }
        return changed;
    };
    const std::lock_guard batch(batchMutex_);
    inboxKeyOf_.clear(); // the INBOX may have been mounted again elsewhere
    inboxKey_.clear();
    // Looked at on a copy: a look may read a file, and the window's listing waits on mutex_. Only
    // the batch, which holds batchMutex_, changes the holds in memory meanwhile.
    std::vector<THeldDocument> memory;
    {
        const std::lock_guard lock(mutex_);
        memory = memoryOnly_;
    }
    look(memory);
    {
        const std::lock_guard lock(mutex_);
        memoryOnly_ = std::move(memory);
    }
    std::uintmax_t journalBytes = 0;
    std::vector<THeldDocument> holds = ReadHolds(HeldDocumentsPath(), journalBytes);
    written_ = holds;
    loaded_ = true;
    noted_ = false;
    added_.clear();
    changed_ = journalBytes != 0; // what the journal kept is not in the file yet
    journalBytes_ = journalBytes;
    // Written at once, not with the batch's other notes: a mark cleared by a look that found the
    // file must not be lost to a crash, or the next misses would count across that look.
    if (look(holds)) {
        try {
            WriteLooked(holds);
        } catch (const platform::Exception&) {
            // A hold left on the disk stands only for a file holding its very bytes: harmless
            // until the next batch drops it. A mark left unwritten starts again at the next look,
            // which only makes the hold last longer.
        }
    }
    TakeDisk(std::move(holds));
}

std::vector<THeldDocument> THeldDocuments::Current(const std::filesystem::path& inbox) const
{
    const std::string key = InboxKey(inbox);
    std::vector<THeldDocument> holds = ReadHeldDocuments(HeldDocumentsPath());
    {
        const std::lock_guard lock(mutex_);
        for (const THeldDocument& held : memoryOnly_)
            if (std::none_of(holds.begin(), holds.end(),
                             [&](const THeldDocument& hold) { return hold.Name == held.Name && hold.Inbox == held.Inbox; }))
                holds.push_back(held);
    }
    // This INBOX's holds first: a name is listed once, by its own hold while that stands; one of
    // another INBOX (the share by another path) stands for the file as IsHeld would hold it.
    std::stable_partition(holds.begin(), holds.end(), [&](const THeldDocument& hold) { return OfInbox(hold, key); });
    std::vector<THeldDocument> current;
    std::set<std::string> listed;
    std::vector<TCheck> checks;
    for (THeldDocument& hold : holds) {
        if (listed.count(hold.Name) != 0)
            continue;
        bool gone = false;
        const auto now = StampNow(inbox / hold.Name, gone);
        if (gone || (now && hold.Stamp && now->Size != hold.Stamp->Size))
            continue;
        // Held documents may be many and large: a file is read only when it changed since its
        // bytes were last checked, and then not here, as the window calls this.
        if (now && hold.Stamp != now) {
            const std::string checkKey = CheckKey(key, hold.Name, hold.Digest);
            const std::lock_guard lock(mutex_);
            const auto found = checked_.find(checkKey);
            if (found == checked_.end() || found->second.Stamp != *now)
                checks.push_back({inbox / hold.Name, checkKey, hold.Digest});
            else if (!found->second.Same)
                continue;
        }
        listed.insert(hold.Name);
        current.push_back(std::move(hold));
    }
    if (!checks.empty())
        StartChecks(std::move(checks));
    return current;
}

bool THeldDocuments::Checking() const
{
    const std::lock_guard lock(checkMutex_);
    return checking_.valid() && checking_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void THeldDocuments::StartChecks(std::vector<TCheck> checks) const
{
    // One check at a time; a file changed meanwhile is taken by a later look.
    const std::lock_guard lock(checkMutex_);
    if (checking_.valid() && checking_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    const std::uintmax_t maxBytes = MaxDocumentBytes;
    try {
        checking_ = std::async(std::launch::async, [this, checks = std::move(checks), maxBytes] {
            for (const TCheck& check : checks) {
                if (stopping_)
                    return;
                TChecked checked;
                try {
                    const platform::TFileSnapshot read = ReadFileSnapshot(check.File, maxBytes);
                    checked = {StampOf(read), HeldDigest(check.File, read.Bytes) == check.Digest};
                } catch (const platform::FileReadError& failure) {
                    using TKind = platform::FileReadError::TKind;
                    if (failure.Kind() == TKind::Missing || failure.Kind() == TKind::NotRegular)
                        continue; // a look sees it gone
                    // Unreadable, it stays held until it changes again.
                    bool gone = false;
                    const auto now = StampNow(check.File, gone);
                    if (!now)
                        continue;
                    checked = {*now, true};
                }
                {
                    const std::lock_guard lock(mutex_);
                    checked_[check.Key] = checked;
                }
                if (!checked.Same)
                    ++checksEnded_; // counted as held meanwhile, the file is held no more

            }
        });
    } catch (const std::system_error&) {
        // No thread now: the documents count as held until a later look.
    }
}
