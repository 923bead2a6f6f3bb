#include "platform/FileSnapshot.h"
#include "platform/ShareAnswers.h"

#include "platform/FileDescriptor.h"
#include "platform/NumberText.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

[[noreturn]] void Fail(FileReadError::TKind kind, const std::filesystem::path& path, int error)
{
    throw FileReadError(kind, "Súbor nie je možné čítať: " + path.string() + ": " + std::strerror(error));
}

} // namespace

std::chrono::system_clock::time_point TFileSnapshot::Modified() const
{
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ModifiedNs)));
}

std::int64_t NanosecondsOf(const timespec& time)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.tv_sec) * 1000000000u +
                                     static_cast<std::uint64_t>(time.tv_nsec));
}

TFileSnapshot ReadFileSnapshot(const std::filesystem::path& path, std::uintmax_t maxBytes, TLinks links)
{
    using TKind = FileReadError::TKind;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; reading a regular file ignores it.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == TLinks::Refuse ? O_NOFOLLOW : 0);
    FileDescriptor fd(::open(path.c_str(), flags));
    const int openError = errno;
    NoteAnswer();
    if (fd.get() < 0) {
        const int error = openError;
        if (error == ENOENT || error == ENOTDIR)
            Fail(TKind::Missing, path, error);
        if (error == ELOOP)
            throw FileReadError(TKind::NotRegular, "Súbor " + path.string() + " nie je obyčajný súbor.");
        Fail(TKind::Failed, path, error);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        Fail(TKind::Failed, path, errno);
    if (!S_ISREG(info.st_mode))
        throw FileReadError(TKind::NotRegular, "Súbor " + path.string() + " nie je obyčajný súbor.");
    const auto tooLarge = [&] {
        throw FileReadError(TKind::TooLarge, "Súbor " + path.string() + " je väčší ako " +
                                                 FormatInt(static_cast<long long>(maxBytes)) + " bajtov.");
    };
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        tooLarge();
    TFileSnapshot snapshot;
    snapshot.Device = info.st_dev;
    snapshot.Inode = info.st_ino;
    snapshot.ModifiedNs = NanosecondsOf(info.st_mtim);
    snapshot.ChangedNs = NanosecondsOf(info.st_ctim);
    snapshot.Bytes.reserve(static_cast<std::size_t>(info.st_size));
    // Read to the end, not to the size seen: the file may still grow.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(TKind::Failed, path, errno);
        NoteAnswer();
        if (n == 0)
            break;
        if (snapshot.Bytes.size() + static_cast<std::size_t>(n) > maxBytes)
            tooLarge();
        snapshot.Bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return snapshot;
}

} // namespace platform
