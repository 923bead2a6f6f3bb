#include "accesspoint/BatchFiles.h"

#include "platform/ShareAnswers.h"

#include "accesspoint/LeftClaims.h"
#include "config/WorkFolders.h"
#include "platform/Exception.h"
#include "platform/FileDescriptor.h"
#include "platform/NumberText.h"
#include "xml/UblReader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Numbered variants tried before giving up on a name.
constexpr int kMaxVariants = 1000;

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error)
{
    throw platform::Exception(what + " " + path.string() + ": " + std::strerror(error));
}

// The step the test seam may fail: throws as the failing system call would.
void Step(const std::string& what, const std::filesystem::path& target)
{
    if (const int error = InjectedFileFault(target))
        Fail(what, target, error);
}

// A temporary file in `folder` holding the bytes, synced to disk. The name starts with a dot and
// does not end in ".xml", so nobody takes it for a document.
std::filesystem::path WriteTemporary(const std::filesystem::path& folder, std::string_view bytes)
{
    std::string pattern = (folder / ".viverada-XXXXXX").string();
    platform::FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0)
        Fail("Dočasný súbor nie je možné vytvoriť v", folder, errno);
    const std::filesystem::path temporary = pattern;
    auto failed = [&](const char* what) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail(what, temporary, error);
    };
    // Readable like any file the user writes; mkostemp makes it private.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd.get(), 0666 & ~mask) != 0)
        failed("Práva súboru nie je možné nastaviť:");
    if (const int error = WriteFully(fd.get(), bytes)) {
        errno = error;
        failed("Súbor nie je možné zapísať:");
    }
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
        failed("Súbor nie je možné zapísať:");
    return temporary;
}

std::string ReadMovedFile(const std::filesystem::path& source)
{
    Step("Súbor nie je možné čítať:", source);
    return ReadFileSnapshot(source, MovedFileLimit()).Bytes;
}

// Removes the claim `to` after a failure; true when it is gone, so that its note may go too.
bool Unclaim(const std::filesystem::path& to)
{
    return ::unlink(to.c_str()) == 0 || errno == ENOENT;
}

// For a file system with neither no-replace renames nor hard links (a FUSE share): the name is
// claimed by exclusive creation, then `from` (in the same file system) is renamed over the claim,
// so that the name never holds part of a file; where a rename may not replace even that, the
// bytes are written into the claim and synced, the folder synced, and `from` removed. A note
// beside the claim lets the next batch take back a claim a crash left (RemoveLeftClaims). True
// when done (`from` gone), false when the name is taken. Throws on any other failure, `from` then
// as it was and the claim removed.
bool PlaceByClaim(const std::filesystem::path& from, const std::filesystem::path& to)
{
    const std::string what = "Súbor " + from.string() + " nie je možné presunúť do";
    TClaimNote note(from, to);
    int error = InjectedCallFault("open", to);
    int fd = -1;
    if (error == 0) {
        fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        error = fd < 0 ? errno : 0;
    }
    if (error == EEXIST) {
        note.Done();
        return false;
    }
    if (error != 0) {
        note.Done();
        Fail(what, to, error);
    }
    platform::FileDescriptor claim(fd);
    error = InjectedCallFault("source", from);
    if (error == 0)
        error = InjectedCallFault("rename", to);
    if (error == 0)
        error = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (error == 0) {
        note.Done();
        return true;
    }
    try {
        if (const int written = WriteFully(claim.get(), ReadMovedFile(from)))
            Fail("Súbor nie je možné zapísať:", to, written);
        if (::fsync(claim.get()) != 0 || ::close(claim.release()) != 0)
            Fail("Súbor nie je možné zapísať:", to, errno);
        // The copy must be on the disk before the original goes, or a power cut between the two
        // leaves the file in neither place.
        SyncFolder(to.parent_path());
        Step("Súbor je skopírovaný, ale nie je možné ho odstrániť:", from);
    } catch (...) {
        if (Unclaim(to)) // the original stays the one copy
            note.Done();
        throw;
    }
    error = InjectedCallFault("unlink", from);
    if (error == 0)
        error = ::unlink(from.c_str()) == 0 ? 0 : errno;
    if (error != 0) {
        if (Unclaim(to))
            note.Done();
        Fail("Súbor je skopírovaný, ale nie je možné ho odstrániť:", from, error);
    }
    note.Done();
    return true;
}

// Gives `source` the name `target` unless that name is taken: true when moved, false when taken.
// Throws on any other failure. Across file systems the file is copied and then removed.
bool MoveNoReplace(const std::filesystem::path& source, const std::filesystem::path& target)
{
    Step("Súbor " + source.string() + " nie je možné presunúť do", target);
    bool linked = false;
    bool neither = false;
    int error = PlaceNoReplace(source, target, linked, neither);
    if (neither)
        return PlaceByClaim(source, target);
    if (error == EEXIST)
        return false;
    if (linked) {
        // Until the source is gone the document is in both places and would go out again.
        error = InjectedCallFault("unlink", source);
        if (error == 0)
            error = ::unlink(source.c_str()) == 0 ? 0 : errno;
        if (error == 0)
            return true;
        ::unlink(target.c_str()); // the original stays the one copy
        Fail("Súbor je presunutý, ale nie je možné ho odstrániť:", source, error);
    }
    if (error == 0)
        return true;
    if (error != EXDEV)
        Fail("Súbor " + source.string() + " nie je možné presunúť do", target, error);

    const std::filesystem::path temporary = WriteTemporary(target.parent_path(), ReadMovedFile(source));
    error = PlaceNoReplace(temporary, target, linked, neither);
    if (neither) {
        try {
            error = PlaceByClaim(temporary, target) ? 0 : EEXIST;
        } catch (...) {
            ::unlink(temporary.c_str());
            throw;
        }
    }
    if (error != 0 || linked)
        ::unlink(temporary.c_str());
    if (error == EEXIST)
        return false;
    if (error != 0)
        Fail("Súbor " + source.string() + " nie je možné presunúť do", target, error);
    // The copy's name must be on the disk before the original goes, or a power cut between the
    // two leaves the file in neither place.
    try {
        SyncFolder(target.parent_path());
        Step("Súbor je skopírovaný, ale nie je možné ho odstrániť:", source);
    } catch (...) {
        ::unlink(target.c_str()); // the original stays the one copy
        throw;
    }
    if (::unlink(source.c_str()) != 0) {
        const int unlinkError = errno;
        ::unlink(target.c_str()); // the original stays the one copy
        Fail("Súbor je skopírovaný, ale nie je možné ho odstrániť:", source, unlinkError);
    }
    return true;
}

std::int64_t ModifiedNs(const struct stat& info)
{
    return platform::NanosecondsOf(info.st_mtim);
}

} // namespace

bool SameBytes(const std::filesystem::path& file, std::string_view bytes)
{
    try {
        // The read of the batch's file steps, which a test's look fault reaches too.
        return ReadFileSnapshot(file, bytes.size()).Bytes == bytes;
    } catch (const platform::FileReadError&) {
        return false;
    }
}

std::filesystem::path RenameToFreeName(const std::filesystem::path& source, const std::filesystem::path& target)
{
    for (int n = 1; n <= kMaxVariants; ++n) {
        const std::filesystem::path name = n == 1 ? target : NumberedVariant(target, n);
        struct stat info {};
        if (::lstat(name.c_str(), &info) == 0)
            continue;
        if (errno != ENOENT)
            Fail("Súbor " + source.string() + " nie je možné premenovať na", name, errno);
        Step("Súbor " + source.string() + " nie je možné premenovať na", name);
        int error = InjectedCallFault("source", source);
        if (error == 0)
            error = InjectedCallFault("rename", name);
        if (error == 0)
            error = ::rename(source.c_str(), name.c_str()) == 0 ? 0 : errno;
        if (error != 0)
            Fail("Súbor " + source.string() + " nie je možné premenovať na", name, error);
        return name;
    }
    throw platform::Exception("Pre súbor " + source.string() + " nie je voľné meno " + target.string());
}

std::vector<std::filesystem::path> ListDocumentFiles(const std::filesystem::path& folder, std::string_view extension)
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        throw platform::Exception("Priečinok " + folder.string() + " nie je možné čítať: " + error.message());
    std::vector<std::filesystem::path> files;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            throw platform::Exception("Priečinok " + folder.string() + " nie je možné čítať: " + error.message());
        platform::NoteAnswer();
        std::error_code typeError;
        // A link is never taken, whatever it points at.
        if (ListedType(*it, typeError) != std::filesystem::file_type::regular)
            continue;
        if (EndsWithNoCase(it->path().filename().string(), extension))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::filesystem::file_type ListedType(const std::filesystem::directory_entry& entry, std::error_code& error)
{
    using std::filesystem::file_type;
    // Each of these takes the kind the listing gave, where it gave one, and looks otherwise; the
    // link first, since the others follow it.
    if (entry.is_symlink(error) || error)
        return error ? file_type::none : file_type::symlink;
    if (entry.is_regular_file(error))
        return file_type::regular;
    if (entry.is_directory(error))
        return file_type::directory;
    if (entry.is_fifo(error))
        return file_type::fifo;
    if (entry.is_socket(error))
        return file_type::socket;
    if (entry.is_block_file(error))
        return file_type::block;
    if (entry.is_character_file(error))
        return file_type::character;
    return error ? file_type::none : file_type::unknown;
}

std::filesystem::path NumberedVariant(const std::filesystem::path& path, int n)
{
    std::filesystem::path variant = path;
    variant.replace_filename(path.stem().string() + "-" + platform::FormatInt(n) + path.extension().string());
    return variant;
}

std::filesystem::path MoveFileKeepingOthers(const std::filesystem::path& source, const std::filesystem::path& target)
{
    for (int n = 1; n <= kMaxVariants; ++n) {
        const std::filesystem::path name = n == 1 ? target : NumberedVariant(target, n);
        if (MoveNoReplace(source, name))
            return name;
    }
    throw platform::Exception("Pre súbor " + source.string() + " nie je voľné meno " + target.string());
}

void MoveFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target)
{
    Step("Súbor " + source.string() + " nie je možné presunúť do", target);
    int error = InjectedCallFault("source", source);
    if (error == 0)
        error = ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (error == 0)
        return;
    if (error != EXDEV)
        Fail("Súbor " + source.string() + " nie je možné presunúť do", target, error);
    // A copy cut short by a read error must not replace the original.
    WriteFileReplacing(target, ReadMovedFile(source));
    SyncFolder(target.parent_path()); // as in MoveNoReplace: never in neither place
    Step("Súbor je skopírovaný, ale nie je možné ho odstrániť:", source);
    if (::unlink(source.c_str()) != 0)
        Fail("Súbor je skopírovaný, ale nie je možné ho odstrániť:", source, errno);
}

void WriteFileReplacing(const std::filesystem::path& target, std::string_view bytes)
{
    Step("Súbor nie je možné zapísať:", target);
    const std::filesystem::path temporary = WriteTemporary(target.parent_path(), bytes);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("Súbor nie je možné zapísať:", target, error);
    }
}

namespace {

// Whether a taken name holds `bytes`: false only for other bytes, no regular file or a larger
// one. A read that fails now (a share reconnecting), or a name taken a moment ago and told
// missing, says nothing of what it holds: it throws as it failed (FileReadError).
bool HoldsBytes(const std::filesystem::path& file, std::string_view bytes)
{
    try {
        return ReadFileSnapshot(file, bytes.size()).Bytes == bytes;
    } catch (const platform::FileReadError& failure) {
        using TKind = platform::FileReadError::TKind;
        if (failure.Kind() == TKind::NotRegular || failure.Kind() == TKind::TooLarge)
            return false;
        throw;
    }
}

// `unreadStops`: a taken name that cannot be read now fails the write (FileReadError)
// rather than sending the bytes on to the next variant.
std::filesystem::path WriteBesideOthers(const std::filesystem::path& target, std::string_view bytes, bool unreadStops)
{
    Step("Súbor nie je možné zapísať:", target);
    const std::filesystem::path temporary = WriteTemporary(target.parent_path(), bytes);
    for (int n = 1; n <= kMaxVariants; ++n) {
        const std::filesystem::path name = n == 1 ? target : NumberedVariant(target, n);
        bool holds = false;
        try {
            if (MoveNoReplace(temporary, name))
                return name;
            holds = unreadStops ? HoldsBytes(name, bytes) : SameBytes(name, bytes);
        } catch (...) {
            ::unlink(temporary.c_str());
            throw;
        }
        if (holds) {
            ::unlink(temporary.c_str());
            return name;
        }
    }
    ::unlink(temporary.c_str());
    throw platform::Exception("Pre súbor nie je voľné meno " + target.string());
}

} // namespace

bool WriteNewFile(const std::filesystem::path& target, std::string_view bytes)
{
    Step("Súbor nie je možné zapísať:", target);
    const std::filesystem::path temporary = WriteTemporary(target.parent_path(), bytes);
    try {
        if (MoveNoReplace(temporary, target))
            return true;
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    ::unlink(temporary.c_str());
    return false;
}

std::filesystem::path WriteFileKeepingOthers(const std::filesystem::path& target, std::string_view bytes)
{
    return WriteBesideOthers(target, bytes, false);
}

std::filesystem::path WriteFileUnlessPresent(const std::filesystem::path& target, std::string_view bytes)
{
    return WriteBesideOthers(target, bytes, true);
}

std::filesystem::path MoveFileUnlessPresent(const std::filesystem::path& source, const std::filesystem::path& target,
                                            std::string_view bytes)
{
    for (int n = 1; n <= kMaxVariants; ++n) {
        const std::filesystem::path name = n == 1 ? target : NumberedVariant(target, n);
        if (MoveNoReplace(source, name))
            return name;
        if (HoldsBytes(name, bytes)) {
            RemoveFile(source);
            return name;
        }
    }
    throw platform::Exception("Pre súbor " + source.string() + " nie je voľné meno " + target.string());
}

void RemoveFile(const std::filesystem::path& path)
{
    Step("Súbor nie je možné odstrániť:", path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        Fail("Súbor nie je možné odstrániť:", path, errno);
}

bool CreateEmptyFile(const std::filesystem::path& path)
{
    Step("Súbor nie je možné zapísať:", path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        Fail("Súbor nie je možné zapísať:", path, errno);
    }
    ::close(fd);
    return true;
}

TFolderSyncs::~TFolderSyncs()
{
    try {
        Flush();
    } catch (const std::exception&) {
        // The batch ends anyway; the file system commits on its own a few seconds later. What
        // waited for the syncs is not done: a power cut may yet undo the moves.
    }
}

void TFolderSyncs::AfterSynced(std::function<void()> step)
{
    steps_.push_back(std::move(step));
    if (pending_.empty())
        RunSteps();
}

void TFolderSyncs::RunSteps()
{
    for (std::function<void()>& step : std::exchange(steps_, {})) {
        try {
            step();
        } catch (...) {
            // Not done: what it would have dropped stays, which keeps the safe side.
        }
    }
}

void TFolderSyncs::Add(const std::filesystem::path& folder, TRole role)
{
    const auto now = std::chrono::steady_clock::now();
    if (pending_.empty())
        since_ = now;
    auto noted = std::find_if(pending_.begin(), pending_.end(), [&](const auto& entry) { return entry.first == folder; });
    if (noted == pending_.end())
        pending_.emplace_back(folder, role);
    else if (role == TRole::Source)
        noted->second = TRole::Source;
    if (now - since_ >= interval_)
        Flush();
}

void TFolderSyncs::FlushIfDue()
{
    if (!pending_.empty() && std::chrono::steady_clock::now() - since_ >= interval_)
        Flush();
}

void TFolderSyncs::Flush()
{
    // Every file that left a folder must be on the disk where it went before its leaving is:
    // targets first, then sources, so that a power cut leaves it in one place at least.
    for (const TRole phase : {TRole::Target, TRole::Source}) {
        for (auto entry = pending_.begin(); entry != pending_.end();) {
            if (entry->second != phase) {
                ++entry;
                continue;
            }
            SyncFolder(entry->first);
            entry = pending_.erase(entry);
        }
    }
    RunSteps();
}

namespace {

// Every temporary name of this program: those of WriteTemporary above and the batch lock, and
// ".viverada-" + the target's name + ".tmp" (platform::TemporaryPathFor). Other hidden names are
// other people's.
bool IsTemporaryName(std::string_view name)
{
    return IsWriteTemporaryName(name) || (name.starts_with(".viverada-") && name.size() > 14 && name.ends_with(".tmp"));
}

} // namespace

void RemoveLeftTemporaryFiles(const std::filesystem::path& folder, std::filesystem::file_time_type before,
                              const std::vector<std::filesystem::path>& keep)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code fileError;
        if (!IsTemporaryName(it->path().filename().string()) ||
            !std::filesystem::is_regular_file(it->symlink_status(fileError)) ||
            std::find(keep.begin(), keep.end(), it->path()) != keep.end())
            continue;
        const auto written = std::filesystem::last_write_time(it->path(), fileError);
        if (!fileError && written < before)
            ::unlink(it->path().c_str());
    }
}

std::string SetAsideFileName(const std::string& name, const std::string& suffix)
{
    // Room for "-1000", the longest numbered variant.
    constexpr std::size_t kLongest = 255 - 5;
    if (name.size() + suffix.size() <= kLongest)
        return name + suffix;
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    std::string stem = name.substr(0, name.size() - extension.size());
    const std::size_t room = kLongest - std::min(kLongest, extension.size() + suffix.size() + 1);
    stem.resize(std::min(stem.size(), room));
    // Not in the middle of a UTF-8 character.
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80)
        stem.pop_back();
    if (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0x80) != 0)
        stem.pop_back();
    return stem + "~" + extension + suffix;
}

bool IsUnchanged(const std::filesystem::path& path, const TFileSnapshot& snapshot)
{
    struct stat info {};
    if (InjectedLookFault(path) != 0 || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return info.st_dev == snapshot.Device && info.st_ino == snapshot.Inode &&
           static_cast<std::uint64_t>(info.st_size) == snapshot.Bytes.size() && ModifiedNs(info) == snapshot.ModifiedNs;
}

std::optional<TFolderIdentity> FolderIdentityOf(const std::filesystem::path& folder)
{
    struct stat info {};
    if (InjectedLookFault(folder) != 0 || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return TFolderIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool SeenGoneFrom(const std::filesystem::path& file, const TFolderIdentity& folder)
{
    const std::string name = file.filename().string();
    // One look at the name alone says nothing: ENOENT also comes from a share unmounted under it.
    const auto missing = [&](int dirFd, const char* path) {
        if (const int error = InjectedLookFault(file))
            return error == ENOENT;
        struct stat info {};
        return ::fstatat(dirFd, path, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    };
    if (name.empty() || !missing(AT_FDCWD, file.c_str()))
        return false;
    const std::filesystem::path parent = file.parent_path();
    if (InjectedLookFault(parent) != 0)
        return false;
    const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || TFolderIdentity{static_cast<std::uint64_t>(info.st_dev),
                                                   static_cast<std::uint64_t>(info.st_ino)} != folder) {
        ::close(fd);
        return false;
    }
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return false;
    }
    bool listed = false;
    bool read = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            read = errno == 0;
            break;
        }
        if (name == entry->d_name) {
            listed = true;
            break;
        }
    }
    // Asked again within the folder just listed, not by its path, which may lead elsewhere now.
    const bool gone = read && !listed && missing(::dirfd(listing), name.c_str());
    ::closedir(listing);
    return gone;
}

std::optional<std::filesystem::path> MoveFileIfUnchanged(const std::filesystem::path& source,
                                                         const std::filesystem::path& target,
                                                         const TFileSnapshot& snapshot, bool replace)
{
    if (!IsUnchanged(source, snapshot))
        return std::nullopt;
    std::filesystem::path where = target;
    if (replace)
        MoveFileReplacing(source, target);
    else
        where = MoveFileKeepingOthers(source, target);
    // Saved over in the moment between the test and the move: that version is not the one read.
    if (SameBytes(where, snapshot.Bytes))
        return where;
    MoveFileKeepingOthers(where, source);
    return std::nullopt;
}

bool RemoveFileIfUnchanged(const std::filesystem::path& path, const TFileSnapshot& snapshot)
{
    if (!IsUnchanged(path, snapshot) || !SameBytes(path, snapshot.Bytes))
        return false;
    Step("Súbor nie je možné odstrániť:", path);
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT)
            return false;
        Fail("Súbor nie je možné odstrániť:", path, errno);
    }
    return true;
}

TUnreadableStep JudgeUnreadable(TUnreadableWatch& watch, const TFileSnapshot& read,
                                std::chrono::system_clock::time_point now, std::chrono::system_clock::duration tellAfter)
{
    const bool same = watch.Looks > 0 && watch.Device == read.Device && watch.Inode == read.Inode &&
                      watch.Size == read.Bytes.size() && watch.ModifiedNs == read.ModifiedNs;
    if (watch.Looks == 0)
        watch.WaitingSince = now;
    // A clock set back starts the minute anew rather than shortening it.
    if (!same || now < watch.UnchangedSince) {
        watch.Device = read.Device;
        watch.Inode = read.Inode;
        watch.Size = read.Bytes.size();
        watch.ModifiedNs = read.ModifiedNs;
        watch.UnchangedSince = now;
        watch.Looks = 1;
    } else {
        ++watch.Looks;
    }
    if (watch.Looks >= 2 && now - watch.UnchangedSince >= kStillWrittenWithin)
        return TUnreadableStep::SetAside;
    if (!watch.Told && now - watch.WaitingSince >= tellAfter) {
        watch.Told = true;
        return TUnreadableStep::TellWaiting;
    }
    return TUnreadableStep::Wait;
}
