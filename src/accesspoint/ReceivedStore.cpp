/*
 * Keeps received documents on disk under hidden names in one folder, one set of names per id. An
 * empty file notes that a document was asked for, and the same name later holds the document
 * itself. A separate record file notes an IMPORT copy that was placed but not yet confirmed. The
 * path helpers build these names, IdOf and RecordIdOf parse them back, and Ids lists every id
 * found. Because the folder is shared, ForeignReason and HasArrived look at entries with lstat,
 * never following a link. KeepRecord writes a record with a MAC over all its fields, and
 * ReadRecord parses it strictly and checks that MAC before marking it Own.
 */
#include "accesspoint/ReceivedStore.h"

#include "config/AccessPointSettings.h"
#include "accesspoint/BatchFiles.h"
#include "accesspoint/ClaimKey.h"
#include "config/WorkFolders.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"
#include "xml/UblReader.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kPrefix = ".received-";
const std::string kReadySuffix = ".ready";
const std::string kRecordSuffix = ".filed";
const std::string kSetAsidePrefix = ".set-aside-";
const std::string kSetAsideSuffix = ".set-aside";
// The first line of a record: records under the older title have five lines and no mac line, while
// those under the current title have six.
const std::string kOlderRecordTitle = "viverada received-filed 1";
const std::string kRecordTitle = "viverada received-filed 2";
// A record is a few short lines; anything larger under its name is not one.
constexpr std::uintmax_t kRecordLimit = 4096;

// Reports an entry that could not be looked at as FileReadError of kind Failed, which callers read
// as "cannot tell now" rather than as missing or foreign.
[[noreturn]] void LookFailed(const std::filesystem::path& path, int error)
{
    throw platform::FileReadError(platform::FileReadError::TKind::Failed,
                                  "Súbor nie je možné čítať: " + path.string() + ": " + std::strerror(error));
}

// A copy's name in a record: a document's file name of that id, in the folder itself.
bool IsCopyName(const std::string& name, std::int32_t id)
{
    // For id 17 the tail is " (17)".
    const std::string tail = " (" + platform::FormatInt(id) + ")";
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
        name.starts_with('.') || !EndsWithNoCase(name, ".xml"))
        return false;
    // Drops the four bytes of the extension, so "Invoice (17).xml" gives the stem "Invoice (17)",
    // which ends with the tail.
    const std::string stem = name.substr(0, name.size() - 4);
    if (stem.ends_with(tail))
        return true;
    // A numbered variant: "<stem> (<id>)-<n>".
    const auto dash = stem.rfind('-');
    // For "Invoice (17)-2.xml" the number is "2" and the part before the dash ends with the tail,
    // so it is accepted. "Invoice (17)-.xml" has an empty number and is rejected.
    const std::string number = dash == std::string::npos ? std::string() : stem.substr(dash + 1);
    return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos && stem.substr(0, dash).ends_with(tail);
}

// Every field of a record of the id, each ended by a NUL: what its MAC covers, so that no part of
// it can be changed, nor the record put under another id's name.
std::string Authenticated(std::int32_t id, const TFiledRecord& record)
{
    // The NUL after each field keeps fields from running into one another, and the id is covered,
    // so a record copied under another id's name fails to verify.
    return kRecordTitle + '\0' + platform::FormatInt(id) + '\0' + record.ImportName + '\0' + record.ReceiveName + '\0' +
           platform::FormatInt(static_cast<long long>(record.Size)) + '\0' + record.Sha256 + '\0';
}

} // namespace

std::filesystem::path TReceivedStore::Arrived(std::int32_t id) const
{
    return folder_ / (kPrefix + platform::FormatInt(id));
}

std::filesystem::path TReceivedStore::Ready(std::int32_t id) const
{
    return folder_ / (kPrefix + platform::FormatInt(id) + kReadySuffix);
}

std::filesystem::path TReceivedStore::Record(std::int32_t id) const
{
    return folder_ / (kPrefix + platform::FormatInt(id) + kRecordSuffix);
}

std::optional<std::int32_t> TReceivedStore::RecordIdOf(const std::string& name)
{
    // The size check demands at least one character between prefix and suffix.
    if (!name.starts_with(kPrefix) || !name.ends_with(kRecordSuffix) || name.size() <= kPrefix.size() + kRecordSuffix.size())
        return std::nullopt;
    const std::string id = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kRecordSuffix.size());
    const auto value = platform::TryStrToInt(id);
    // Parsing and formatting again rejects any id text FormatInt would not write, such as "007".
    return value && platform::FormatInt(*value) == id ? value : std::nullopt;
}

std::optional<std::int32_t> TReceivedStore::IdOf(const std::string& name)
{
    if (!name.starts_with(kPrefix))
        return std::nullopt;
    std::string id = name.substr(kPrefix.size());
    // The suffix is cut only when something stays before it. ".received-5.filed" is not cut here
    // and fails the number check, so Ids then tries RecordIdOf on it.
    if (id.size() > kReadySuffix.size() && id.ends_with(kReadySuffix))
        id.resize(id.size() - kReadySuffix.size());
    // Only names this store writes: the id exactly as FormatInt gives it.
    const auto value = platform::TryStrToInt(id);
    return value && platform::FormatInt(*value) == id ? value : std::nullopt;
}

bool TReceivedStore::IsSetAsideName(const std::string& name)
{
    return name.starts_with(kSetAsidePrefix);
}

std::vector<std::int32_t> TReceivedStore::Ids() const
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder_, error);
    if (error)
        throw platform::Exception("Priečinok " + folder_.string() + " nie je možné čítať: " + error.message());
    // A set keeps each id once and in ascending order, even when ".received-5" and
    // ".received-5.filed" both exist.
    std::set<std::int32_t> ids;
    // Incrementing with an error code makes a failure partway through the listing throw instead of
    // ending the loop quietly.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            throw platform::Exception("Priečinok " + folder_.string() + " nie je možné čítať: " + error.message());
        const std::string name = it->path().filename().string();
        if (const auto id = IdOf(name))
            ids.insert(*id);
        else if (const auto recorded = RecordIdOf(name))
            ids.insert(*recorded);
    }
    return {ids.begin(), ids.end()};
}

std::uintmax_t TReceivedStore::StoreLimit()
{
    return std::max<std::uintmax_t>(MaxDocumentBytes, ApiMaxResponseBytes);
}

uid_t TReceivedStore::OwnOwner() const
{
    // On a share mounted with one fixed owner every file carries that owner, the program's own
    // too: the batch's lock, which this program created here, tells which owner its files get.
    const std::filesystem::path path = folder_ / GetLockFilePath().filename();
    // If the lock is missing, or is not a regular file, the effective uid is used instead; any
    // other lstat failure throws.
    struct stat lock {};
    if (::lstat(path.c_str(), &lock) == 0) {
        if (S_ISREG(lock.st_mode))
            return lock.st_uid;
    } else if (errno != ENOENT) {
        LookFailed(path, errno);
    }
    return ::geteuid();
}

std::string TReceivedStore::ForeignReason(const std::filesystem::path& path) const
{
    struct stat info {};
    // A nonzero error from InjectedLookFault is handled as if lstat had failed with it.
    if (const int error = InjectedLookFault(path))
        LookFailed(path, error);
    if (::lstat(path.c_str(), &info) != 0) {
        // No entry means nothing foreign stands there, so the reason is empty.
        if (errno == ENOENT)
            return {};
        LookFailed(path, errno);
    }
    if (S_ISLNK(info.st_mode))
        return "je to odkaz";
    if (S_ISDIR(info.st_mode))
        return "je to priečinok";
    if (!S_ISREG(info.st_mode))
        return "nie je to obyčajný súbor";
    if (info.st_uid != OwnOwner())
        return "patrí inému používateľovi";
    // The store's files get their name by a rename and keep it alone; a second name means
    // someone linked a file from elsewhere.
    if (info.st_nlink != 1)
        return "má aj iné meno (pevný odkaz)";
    if (static_cast<std::uintmax_t>(info.st_size) > StoreLimit())
        return "je väčší ako " + platform::FormatInt(static_cast<long long>(StoreLimit())) + " bajtov";
    return {};
}

std::filesystem::path TReceivedStore::SetAside(const std::filesystem::path& path) const
{
    std::string name = path.filename().string();
    // The set-aside prefix starts with a dot itself, so ".received-5" becomes
    // ".set-aside-received-5", and "a.xml" becomes ".set-aside-a.xml.set-aside".
    if (name.starts_with('.'))
        name.erase(0, 1);
    // An importer that takes every "*.xml" of IMPORT, hidden ones too, must not take it.
    if (EndsWithNoCase(name, ".xml"))
        name += kSetAsideSuffix;
    const std::filesystem::path where = MoveFileKeepingOthers(path, path.parent_path() / (kSetAsidePrefix + name));
    // Syncing the folder makes the rename durable before the new path is returned.
    SyncFolder(folder_);
    return where;
}

bool TReceivedStore::HasArrived(std::int32_t id) const
{
    const std::filesystem::path path = Arrived(id);
    if (const int error = InjectedLookFault(path))
        LookFailed(path, error);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return false;
        LookFailed(path, errno);
    }
    // An empty file is only Expect's note, so it does not count as arrived.
    return S_ISREG(info.st_mode) && info.st_size > 0;
}

bool TReceivedStore::HasEntry(std::int32_t id) const
{
    std::error_code error;
    // symlink_status makes a link count as an entry even if it leads nowhere. A status that cannot
    // be read counts as no entry.
    return std::filesystem::exists(std::filesystem::symlink_status(Arrived(id), error)) ||
           std::filesystem::exists(std::filesystem::symlink_status(Ready(id), error));
}

void TReceivedStore::Expect(std::int32_t id) const
{
    // The folder is synced only when CreateEmptyFile returns true.
    if (CreateEmptyFile(Arrived(id)))
        SyncFolder(folder_);
}

void TReceivedStore::Forget(std::int32_t id) const
{
    // If the look fails, HasArrived throws and the note stays. A non-empty file is a document and
    // is kept.
    if (!HasArrived(id))
        RemoveFile(Arrived(id));
}

TFileSnapshot TReceivedStore::Keep(std::int32_t id, std::string_view text) const
{
    WriteFileReplacing(Arrived(id), text);
    struct stat info {};
    // Device, inode and modification time are taken after the rename, so they identify the file
    // just written.
    if (::lstat(Arrived(id).c_str(), &info) != 0)
        throw platform::Exception("Súbor " + Arrived(id).string() + " nie je možné čítať: " + std::strerror(errno));
    TFileSnapshot written;
    written.Device = info.st_dev;
    written.Inode = info.st_ino;
    written.ModifiedNs = platform::NanosecondsOf(info.st_mtim);
    return written;
}

void TReceivedStore::KeepRecord(std::int32_t id, const TFiledRecord& record) const
{
    TClaimKeys keys;
    // Makes a key when none exists yet; the MAC is computed under the first key.
    ReadOrMakeClaimKey(keys);
    // Every line, the last included, ends with a newline, which ReadRecord requires; a record
    // missing the final newline is read as cut short.
    WriteFileReplacing(Record(id), kRecordTitle + "\nimport " + record.ImportName + "\nreceive " + record.ReceiveName +
                                       "\nsize " + platform::FormatInt(static_cast<long long>(record.Size)) +
                                       "\nsha256 " + record.Sha256 + "\nmac " +
                                       ClaimMacOf(Authenticated(id, record), keys.Keys().front()) + "\n");
    SyncFolder(folder_);
}

std::optional<TFiledRecord> TReceivedStore::ReadRecord(std::int32_t id) const
{
    TFileSnapshot read;
    try {
        // kRecordLimit bounds the read, since a real record is only a few short lines.
        read = ReadFileSnapshot(Record(id), kRecordLimit);
    } catch (const platform::FileReadError& failure) {
        using TKind = platform::FileReadError::TKind;
        // Missing means no record. A non-regular or oversized entry is reported as not a record.
        // Any other failure is rethrown as FileReadError, meaning it cannot be read now.
        if (failure.Kind() == TKind::Missing)
            return std::nullopt;
        if (failure.Kind() == TKind::NotRegular || failure.Kind() == TKind::TooLarge)
            throw platform::Exception(failure.what());
        throw; // not read now
    }
    const auto notOurs = [&] {
        throw platform::Exception("Súbor " + Record(id).string() + " nie je záznam, ktorý zapísala táto inštalácia programu.");
    };
    std::vector<std::string> lines;
    std::string_view rest = read.Bytes;
    // Each line must end with a newline, so trailing bytes without one reject the whole file.
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos)
            notOurs(); // cut short
        lines.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    const auto value = [&](std::size_t line, const std::string& key) {
        if (line >= lines.size() || !lines[line].starts_with(key + " "))
            notOurs();
        return lines[line].substr(key.size() + 1);
    };
    // A five-line file under the older title is accepted without a MAC; anything else must be six
    // lines under the current title.
    const bool older = lines.size() == 5 && lines[0] == kOlderRecordTitle;
    if (!older && (lines.size() != 6 || lines[0] != kRecordTitle))
        notOurs();
    TFiledRecord record;
    record.ImportName = value(1, "import");
    record.ReceiveName = value(2, "receive");
    const std::string sizeText = value(3, "size");
    std::uint64_t size = 0;
    const auto parsed = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
    // The size must be plain decimal with no sign, no overflow and nothing after it. "0012" parses
    // to 12, but FormatInt gives "12", so it is rejected.
    if (sizeText.empty() || parsed.ec != std::errc() || parsed.ptr != sizeText.data() + sizeText.size() ||
        platform::FormatInt(static_cast<long long>(size)) != sizeText)
        notOurs();
    record.Sha256 = value(4, "sha256");
    // Both names must belong to this id, the size must fit StoreLimit, and the hash must be 64
    // lowercase hex digits.
    if (!IsCopyName(record.ImportName, id) || !IsCopyName(record.ReceiveName, id) || size > StoreLimit() || record.Sha256.size() != 64 ||
        record.Sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
        notOurs();
    record.Size = size;
    // A record under the older title is returned with Own false, since it carries no MAC to check.
    if (older)
        return record;
    // Anyone who may write IMPORT may write a record: only this installation's key makes one.
    TClaimKeys keys;
    // All keys of this installation are read, and the MAC passes if any of them verifies it.
    ReadClaimKeys(keys);
    if (!ClaimMacVerifies(Authenticated(id, record), value(5, "mac"), keys))
        notOurs();
    record.Own = true;
    return record;
}
