/*
 * Reads whole regular files into memory and records device, inode and nanosecond modification and
 * change times, so a file later saved under the same name can be told apart. Both public readers
 * pass to ReadSnapshotAt, which opens relative to a folder descriptor or AT_FDCWD, checks type and
 * size with fstat on the open descriptor, reads to the end and refuses a read shorter than the
 * size seen at open. Two test seams, a read cut and an open failure, sit in function-local
 * statics, are consulted on each read and stay set until replaced.
 */
#include "platform/FileSnapshot.h"
#include "platform/ShareAnswers.h"

#include "platform/FileDescriptor.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The errno value is passed in, not read here, so the message names the error of the call that
// failed.
[[noreturn]] void Fail(FileReadError::TKind kind, const std::filesystem::path& path, int error)
{
    throw FileReadError(kind, "Súbor nie je možné čítať: " + path.string() + ": " + std::strerror(error));
}

TReadCut& ReadCut()
{
    static TReadCut cut;
    return cut;
}

TReadFailure& ReadFailure()
{
    static TReadFailure failure;
    return failure;
}

} // namespace

std::chrono::system_clock::time_point TFileSnapshot::Modified() const
{
    // duration_cast truncates toward zero where the system clock counts in units coarser than
    // nanoseconds.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ModifiedNs)));
}

std::int64_t NanosecondsOf(const timespec& time)
{
    // Example: tv_sec 2 and tv_nsec 5 give 2000000005.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.tv_sec) * 1000000000u +
                                     static_cast<std::uint64_t>(time.tv_nsec));
}

namespace {

// ReadFileSnapshot of `name` in the folder `folderFd` (AT_FDCWD: `name` as it stands); `path`
// names it in messages and for the read-cut seam.
TFileSnapshot ReadSnapshotAt(int folderFd, const std::filesystem::path& name, const std::filesystem::path& path,
                             std::uintmax_t maxBytes, TLinks links)
{
    using TKind = FileReadError::TKind;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; reading a regular file ignores it.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == TLinks::Refuse ? O_NOFOLLOW : 0);
    // With a value for this path, openat is never called: the descriptor stays -1 and that number
    // is handled exactly as openat's own error would be.
    const std::optional<int> injected = ReadFailure() ? ReadFailure()(path) : std::nullopt;
    FileDescriptor fd(injected ? -1 : ::openat(folderFd, name.c_str(), flags));
    // errno is taken here, before any later call can overwrite it.
    const int openError = injected ? *injected : errno;
    NoteAnswer();
    if (fd.get() < 0) {
        const int error = openError;
        // ENOTDIR, a part of the path that is no folder, counts as missing too.
        if (error == ENOENT || error == ENOTDIR)
            Fail(TKind::Missing, path, error);
        // With O_NOFOLLOW, ELOOP means the last part is a symbolic link, so it is reported as not
        // a regular file.
        if (error == ELOOP)
            throw FileReadError(TKind::NotRegular, "Súbor " + path.string() + " nie je obyčajný súbor.");
        Fail(TKind::Failed, path, error);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        Fail(TKind::Failed, path, errno);
    // FIFOs, devices and folders open without blocking and are refused here, by the type of what
    // was actually opened.
    if (!S_ISREG(info.st_mode))
        throw FileReadError(TKind::NotRegular, "Súbor " + path.string() + " nie je obyčajný súbor.");
    const auto tooLarge = [&] {
        throw FileReadError(TKind::TooLarge, "Súbor " + path.string() + " je väčší ako " +
                                                 FormatInt(static_cast<long long>(maxBytes)) + " bajtov.");
    };
    // Checked before reserve, so an oversized file allocates nothing.
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        tooLarge();
    TFileSnapshot snapshot;
    snapshot.Device = info.st_dev;
    snapshot.Inode = info.st_ino;
    snapshot.ModifiedNs = NanosecondsOf(info.st_mtim);
    snapshot.ChangedNs = NanosecondsOf(info.st_ctim);
    snapshot.Bytes.reserve(static_cast<std::size_t>(info.st_size));
    const std::optional<std::uintmax_t> cut = InjectedReadCut(path);
    // Read to the end, not to the size seen: the file may still grow.
    char buffer[65536];
    for (;;) {
        std::size_t wanted = sizeof buffer;
        // Example: a cut of 100 reads 100 bytes, then asks for 0, which ends the loop like the end
        // of the file; a file that had more bytes then fails the size check after the loop.
        if (cut) // never read past it
            wanted = static_cast<std::size_t>(std::min<std::uintmax_t>(wanted, *cut - snapshot.Bytes.size()));
        const ssize_t n = wanted == 0 ? 0 : ::read(fd.get(), buffer, wanted);
        // A read interrupted by a signal is retried, not taken as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(TKind::Failed, path, errno);
        NoteAnswer();
        if (n == 0)
            break;
        // The file may grow past maxBytes while it is read, so the limit is checked on each chunk,
        // not only against st_size.
        if (snapshot.Bytes.size() + static_cast<std::size_t>(n) > maxBytes)
            tooLarge();
        snapshot.Bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // Its end came before the size it had: a view cut short (a share that reconnects) or a file
    // cut by another writer meanwhile. Either way these bytes are not the file; one that grew is.
    if (snapshot.Bytes.size() < static_cast<std::uintmax_t>(info.st_size))
        FailCutRead(path, snapshot.Bytes.size(), static_cast<std::uintmax_t>(info.st_size));
    return snapshot;
}

} // namespace

TFileSnapshot ReadFileSnapshot(const std::filesystem::path& path, std::uintmax_t maxBytes, TLinks links)
{
    return ReadSnapshotAt(AT_FDCWD, path, path, maxBytes, links);
}

TFileSnapshot ReadFileSnapshotAt(int folderFd, const std::string& name, const std::filesystem::path& shown,
                                 std::uintmax_t maxBytes)
{
    return ReadSnapshotAt(folderFd, name, shown, maxBytes, TLinks::Refuse);
}

void FailCutRead(const std::filesystem::path& path, std::uintmax_t got, std::uintmax_t size)
{
    throw FileReadError(FileReadError::TKind::Failed,
                        "Súbor nie je možné čítať: " + path.string() + ": čítanie skončilo po " +
                            FormatInt(static_cast<long long>(got)) + " z " + FormatInt(static_cast<long long>(size)) +
                            " bajtov (disk alebo zdieľaný priečinok ho teraz nedal celý).");
}

void SetReadCut(TReadCut cut)
{
    ReadCut() = std::move(cut);
}

std::optional<std::uintmax_t> InjectedReadCut(const std::filesystem::path& path)
{
    return ReadCut() ? ReadCut()(path) : std::nullopt;
}

void SetReadFailure(TReadFailure failure)
{
    ReadFailure() = std::move(failure);
}

} // namespace platform
