#include "accesspoint/BatchLock.h"

#include "platform/Exception.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TBatchLock::TBatchLock(std::filesystem::path path) : path_(std::move(path))
{
    // O_EXCL: of two batches that test at the same moment, only one creates the file.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) {
        if (errno == EEXIST)
            return;
        throw platform::Exception("Súbor zámku " + path_.string() + " nie je možné vytvoriť: " +
                                  std::strerror(errno));
    }
    int result = 0;
    do
        result = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Somebody opened and locked our fresh file already; it is theirs now, so it stays.
        ::close(fd_);
        fd_ = -1;
        return;
    }
    state_ = TState::Held;
}

TBatchLock::~TBatchLock()
{
    if (fd_ < 0)
        return;
    // Remove only the file this lock created: it may have been deleted meanwhile and a new
    // lock of another batch put in its place.
    struct stat own {};
    struct stat present {};
    if (::fstat(fd_, &own) == 0 && ::lstat(path_.c_str(), &present) == 0 && own.st_dev == present.st_dev &&
        own.st_ino == present.st_ino)
        ::unlink(path_.c_str());
    ::close(fd_); // releases the flock
}

bool TBatchLock::Exists(const std::filesystem::path& path)
{
    std::error_code error;
    // A dangling link counts too: creating the file through it would fail.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}
