#include "accesspoint/LeftClaims.h"

#include "accesspoint/AwaitingDecision.h"
#include "accesspoint/BatchLock.h"
#include "accesspoint/ClaimKey.h"
#include "accesspoint/FileSteps.h"
#include "accesspoint/ReceivedStore.h"
#include "config/WorkFolders.h"
#include "platform/Exception.h"
#include "platform/FileSnapshot.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class TFolder { Inbox, Sent, Error, Receive, Import };

long long Nanoseconds(const timespec& time)
{
    return platform::NanosecondsOf(time);
}

// A version of a file: its size, modification and change time. A file saved again under the name
// changes them, also one copied with its times kept (no tool sets the change time), and they stay
// the same when a share is mounted anew (unlike the inode numbers some shares make up).
struct TVersion {
    std::uint64_t Size = 0;
    long long ModifiedNs = 0;
    long long ChangedNs = 0;
    bool operator==(const TVersion&) const = default;
};

TVersion VersionOf(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_size), Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim)};
}

// "<size> <modified> <changed>", in decimal.
std::string VersionText(const TVersion& version)
{
    return std::to_string(version.Size) + " " + std::to_string(version.ModifiedNs) + " " + std::to_string(version.ChangedNs);
}

std::optional<TVersion> ParseVersion(const std::string& text)
{
    TVersion version;
    const char* const end = text.data() + text.size();
    std::from_chars_result read = std::from_chars(text.data(), end, version.Size);
    for (long long* field : {&version.ModifiedNs, &version.ChangedNs}) {
        if (read.ec != std::errc() || read.ptr == end || *read.ptr != ' ')
            return std::nullopt;
        read = std::from_chars(read.ptr + 1, end, *field);
    }
    if (read.ec != std::errc() || read.ptr != end)
        return std::nullopt;
    return version;
}

// The first field of a note, naming its format. Notes of earlier versions have none and are never
// judged. Stored; do not change.
constexpr std::string_view kNoteFormat = "viverada-claim-note-2";

using TRoles = std::array<std::pair<TFolder, const std::filesystem::path*>, 5>;

TRoles Roles(const TClaimFolders& folders)
{
    return {{{TFolder::Inbox, &folders.Inbox},
             {TFolder::Sent, &folders.Sent},
             {TFolder::Error, &folders.Error},
             {TFolder::Receive, &folders.Receive},
             {TFolder::Import, &folders.Import}}};
}

bool IsPlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The work folder that holds `file` under a plain name, `file` written just as this program
// joins the folder and the name: never a path that leads elsewhere through "..", a link or a
// folder below.
std::optional<TFolder> WorkFolderOf(const std::filesystem::path& file, const TClaimFolders& folders)
{
    const std::string name = file.filename().string();
    if (!IsPlainName(name))
        return std::nullopt;
    for (const auto& [role, folder] : Roles(folders))
        if (!folder->empty() && file == *folder / name)
            return role;
    return std::nullopt;
}

// True for the names this program claims in `folder`: documents, the answers beside them in
// ERROR, and what it sets aside in INBOX and IMPORT.
bool IsClaimedName(TFolder folder, const std::string& name)
{
    if (!IsPlainName(name))
        return false;
    const bool xml = EndsWithNoCase(name, ".xml");
    switch (folder) {
    case TFolder::Inbox: return xml || IsSetAsideName(name);
    case TFolder::Error: return xml || EndsWithNoCase(name, ".json");
    case TFolder::Import: return xml || TReceivedStore::IsSetAsideName(name);
    case TFolder::Sent:
    case TFolder::Receive: return xml;
    }
    return false;
}

// True when this program moves the file `sourceName` of `from` to `name` in `folder`.
bool IsMovedFrom(TFolder folder, const std::string& name, TFolder from, const std::string& sourceName)
{
    // Writes, and moves between file systems, go through a temporary file of the target's folder.
    if (from == folder && IsWriteTemporaryName(sourceName))
        return true;
    const bool xml = EndsWithNoCase(name, ".xml");
    const bool xmlSource = EndsWithNoCase(sourceName, ".xml");
    switch (folder) {
    case TFolder::Sent:
    case TFolder::Error: return from == TFolder::Inbox && xmlSource && xml;
    case TFolder::Inbox:
        // Set aside; or put back, when a version saved over it while it was moved came along.
        if (from == TFolder::Inbox)
            return xmlSource ? IsSetAsideName(name) : IsSetAsideName(sourceName) && xml;
        return (from == TFolder::Sent || from == TFolder::Error) && xml;
    case TFolder::Import: return from == TFolder::Import && TReceivedStore::IdOf(sourceName).has_value();
    case TFolder::Receive: return false;
    }
    return false;
}

// What a note says.
struct TNote {
    std::string Name;
    std::filesystem::path Source;
    TVersion Version; // of the source when the note was written
    std::string Mac;  // in hex
};

// Everything a note in `folder` states, the folder included, each ended by a NUL: what its MAC
// covers, so that no part of it, nor the folder it stands in, can be changed or mixed with another.
std::string Authenticated(const std::filesystem::path& folder, const TNote& note)
{
    return std::string(kNoteFormat) + '\0' + folder.string() + '\0' + note.Name + '\0' + note.Source.string() + '\0' +
           VersionText(note.Version) + '\0';
}

// True when a key of `keys` wrote the note, as it stands in `folder`.
bool Verifies(const TNote& note, const std::filesystem::path& folder, const TClaimKeys& keys)
{
    return ClaimMacVerifies(Authenticated(folder, note), note.Mac, keys);
}

// The format, the claimed name, the source, its version and the MAC, each ended by its NUL;
// nothing for anything else: a note cut short, one of an earlier version, someone else's.
std::optional<TNote> ParseNote(const std::string& text)
{
    std::string fields[5];
    std::size_t start = 0;
    for (std::string& field : fields) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string::npos)
            return std::nullopt;
        field = text.substr(start, end - start);
        start = end + 1;
    }
    const std::optional<TVersion> version = ParseVersion(fields[3]);
    if (start != text.size() || fields[0] != kNoteFormat || !version)
        return std::nullopt;
    return TNote{fields[1], fields[2], *version, fields[4]};
}

enum class TVerdict {
    LeaveNote, // not a note of this program's moves: nothing it names is looked at
    Done,      // taken back, or nothing to take back: the note goes
    Later,     // cannot be judged now, or by this installation: the note and the source stay
};

// Judges a note that a move into `folder` may have left, and takes its claim back where the move
// was cut short. Looks at nothing the note names unless the move could have been this program's
// and a key of this installation's `keys` (none when it has no usable key) wrote the note.
TVerdict Judge(const TNote& note, TFolder role, const std::filesystem::path& folder, const TClaimFolders& folders,
               const TClaimKeys& keys)
{
    const std::optional<TFolder> from = WorkFolderOf(note.Source, folders);
    if (!IsClaimedName(role, note.Name) || !from ||
        !IsMovedFrom(role, note.Name, *from, note.Source.filename().string()))
        return TVerdict::LeaveNote;
    // Anyone who can write the share can write a note, and fill a temporary file with a filed
    // document's bytes: only a note written under this installation's key is acted on. Another
    // installation's waits for that one, its source kept from the clean-up of old temporaries.
    if (!Verifies(note, folder, keys))
        return TVerdict::Later;
    const std::filesystem::path claimed = folder / note.Name;
    struct stat target {};
    if (::lstat(claimed.c_str(), &target) != 0)
        return errno == ENOENT ? TVerdict::Done : TVerdict::Later;
    // A claim is a regular file of one name; what else stands there is someone else's.
    if (!S_ISREG(target.st_mode) || target.st_nlink != 1)
        return TVerdict::Done;
    const auto takeBack = [&] { return ::unlink(claimed.c_str()) == 0 || errno == ENOENT ? TVerdict::Done : TVerdict::Later; };
    if (target.st_size == 0)
        return takeBack(); // claimed, nothing put in yet
    // Larger than any file this program moves: no copy of ours, and not read.
    if (static_cast<std::uintmax_t>(target.st_size) > MovedFileLimit())
        return TVerdict::Done;
    struct stat source {};
    if (::lstat(note.Source.c_str(), &source) != 0)
        return errno == ENOENT ? TVerdict::Done : TVerdict::Later; // gone: the move was done
    // Another file under the source's name, or the source changed since and the copy is whole:
    // the move was done, and the name holds the same bytes again maybe, but not the ones moved. A
    // copy shorter than the source was is cut short, whoever touched the source since.
    const bool cutShort = static_cast<std::uint64_t>(target.st_size) < note.Version.Size;
    if (!S_ISREG(source.st_mode) || source.st_nlink != 1 || (VersionOf(source) != note.Version && !cutShort) ||
        (source.st_dev == target.st_dev && source.st_ino == target.st_ino))
        return TVerdict::Done;
    try {
        const TFileSnapshot original = ReadFileSnapshot(note.Source, MovedFileLimit());
        const TFileSnapshot copy = ReadFileSnapshot(claimed, MovedFileLimit());
        if (original.Inode != source.st_ino || copy.Inode != target.st_ino)
            return TVerdict::Later; // replaced while looked at
        // A copy cut short, or whole while its source was not removed yet: the source stays the one copy.
        if (original.Bytes.size() >= copy.Bytes.size() && original.Bytes.compare(0, copy.Bytes.size(), copy.Bytes) == 0)
            return takeBack();
        return TVerdict::Done; // another document under the name
    } catch (const platform::Exception&) {
        return TVerdict::Later;
    }
}

} // namespace

TClaimFolders LeftClaimFolders()
{
    return {GetInboxPath(), GetSentPath(), GetErrorPath(), GetReceivePath(), GetImportPath()};
}

std::string ClaimNoteText(const std::filesystem::path& folder, const std::string& targetName, const std::filesystem::path& from)
{
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0)
        throw platform::Exception("Súbor " + from.string() + " nie je možné čítať: " + std::strerror(errno));
    TClaimKeys keys;
    ReadOrMakeClaimKey(keys);
    TNote note{targetName, from, VersionOf(info), {}};
    const std::string text = Authenticated(folder, note);
    return std::string(kNoteFormat) + '\0' + note.Name + '\0' + note.Source.string() + '\0' + VersionText(note.Version) +
           '\0' + ClaimMacOf(text, keys.Keys().front()) + '\0';
}

TClaimNote::TClaimNote(const std::filesystem::path& from, const std::filesystem::path& to)
{
    const std::string text = ClaimNoteText(to.parent_path(), to.filename().string(), from);
    std::string pattern = (to.parent_path() / (std::string(kClaimNotePrefix) + "XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throw platform::Exception("Dočasný súbor nie je možné vytvoriť v " + to.parent_path().string() + ": " +
                                  std::strerror(errno));
    path_ = pattern;
    if (const int error = WriteSyncedAndClose(fd, text); error != 0) {
        ::unlink(path_.c_str());
        throw platform::Exception("Súbor nie je možné zapísať: " + path_.string() + ": " + std::strerror(error));
    }
    try {
        SyncFolder(to.parent_path());
    } catch (...) {
        ::unlink(path_.c_str());
        throw;
    }
}

TClaimNote::~TClaimNote()
{
    if (done_)
        ::unlink(path_.c_str());
}

std::vector<std::filesystem::path> RemoveLeftClaims(const TClaimFolders& folders, const TBatchLock& lock)
{
    std::vector<std::filesystem::path> later;
    // Without the lock the claim may be one a batch is placing right now.
    if (!lock.Held())
        return later;
    // Without a usable key no note is this installation's: each waits.
    TClaimKeys keys;
    ReadClaimKeys(keys);
    for (const auto& [role, folder] : Roles(folders)) {
        if (folder->empty())
            continue;
        std::error_code error;
        for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
            const std::filesystem::path file = it->path();
            std::error_code fileError;
            if (!file.filename().string().starts_with(kClaimNotePrefix) ||
                !std::filesystem::is_regular_file(it->symlink_status(fileError)))
                continue;
            std::string text;
            try {
                text = ReadFileSnapshot(file, 64 * 1024).Bytes;
            } catch (const platform::Exception&) {
                continue;
            }
            const std::optional<TNote> note = ParseNote(text);
            const TVerdict verdict = note ? Judge(*note, role, *folder, folders, keys) : TVerdict::LeaveNote;
            if (verdict == TVerdict::Later)
                later.push_back(note->Source);
            // Another installation may reach the share by another path: the temporary its claim is
            // filled from stays for it to judge, whatever path its note spells. Only kept, never opened.
            if (verdict == TVerdict::LeaveNote && note && IsWriteTemporaryName(note->Source.filename().string()))
                later.push_back(*folder / note->Source.filename());
            if (verdict == TVerdict::Done)
                ::unlink(file.c_str());
        }
    }
    return later;
}
