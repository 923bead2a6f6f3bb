#include "platform/AtomicFile.h"

#include "platform/Exception.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& target, int error)
{
    throw Exception("Súbor '" + target.string() + "' sa nepodarilo zapísať: " + std::strerror(error) + ".");
}

// Closes the descriptor and removes the temporary file unless the write got through.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~TemporaryFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int& fd() { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    void Keep() { kept_ = true; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

} // namespace

std::filesystem::path TemporaryPathFor(const std::filesystem::path& target)
{
    return target.parent_path() / (".viverada-" + target.filename().string() + ".tmp");
}

namespace {

// The bytes in the temporary file, on disk and closed: ready to take the target's name.
void WriteTemporary(TemporaryFile& temporary, const std::filesystem::path& target, std::string_view bytes)
{
    // Created afresh, never opened through what already holds the name: in a folder that other
    // programs write to, a link planted there must not lead the bytes into another file.
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (temporary.fd() < 0)
        temporary.fd() = ::open(temporary.path().c_str(), flags, 0644);
    if (temporary.fd() < 0 && errno == EEXIST) {
        // A temporary left by an interrupted write, or a planted link: removing a name never
        // follows a link.
        ::unlink(temporary.path().c_str());
        temporary.fd() = ::open(temporary.path().c_str(), flags, 0644);
    }
    if (temporary.fd() < 0)
        Fail(target, errno);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(temporary.fd(), data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Fail(target, errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // Durable before it becomes visible: a crash never leaves an empty document in its place.
    if (::fsync(temporary.fd()) != 0)
        Fail(target, errno);
    const int fd = temporary.fd();
    temporary.fd() = -1;
    if (::close(fd) != 0)
        Fail(target, errno);
}

[[noreturn]] void FailExisting(const std::filesystem::path& target)
{
    throw Exception("Súbor '" + target.string() + "' už existuje; nebol prepísaný.");
}

} // namespace

void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes)
{
    TemporaryFile temporary(TemporaryPathFor(target));
    WriteTemporary(temporary, target, bytes);
    if (::rename(temporary.path().c_str(), target.c_str()) != 0)
        Fail(target, errno);
    temporary.Keep();
}

void WriteNewFileAtomically(const std::filesystem::path& target, std::string_view bytes)
{
    // A name of this write's own: another writer of the same file (a second PC) uses the folder
    // too, and a temporary name is never taken from the one who made it.
    std::string unique = (target.parent_path() / (".viverada-" + target.filename().string() + ".XXXXXX.tmp")).string();
    const int fd = ::mkostemps(unique.data(), 4, O_CLOEXEC);
    if (fd < 0)
        Fail(target, errno);
    TemporaryFile temporary(unique);
    temporary.fd() = fd;
    // Readable like any file the user writes; mkostemps makes it private.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0644 & ~mask) != 0)
        Fail(target, errno);
    WriteTemporary(temporary, target, bytes);
    // The name is taken only when it is free, in one step: no check-then-rename window.
    if (::renameat2(AT_FDCWD, temporary.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        temporary.Keep();
        return;
    }
    if (errno == EEXIST)
        FailExisting(target);
    if (errno != EINVAL && errno != ENOSYS)
        Fail(target, errno);
    // A file system without that rename: a hard link takes the name only when it is free.
    if (::link(temporary.path().c_str(), target.c_str()) == 0)
        return; // the temporary name goes with the guard
    if (errno == EEXIST)
        FailExisting(target);
    Fail(target, errno);
}

} // namespace platform
