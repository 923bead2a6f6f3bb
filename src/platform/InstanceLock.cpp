#include "platform/InstanceLock.h"

#include "platform/Exception.h"
#include "platform/NumberText.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

InstanceLock::InstanceLock(std::filesystem::path path) : path_(std::move(path))
{
    // Close-on-exec: a program we start must not keep the lock after we end.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error_ = "Súbor zámku " + path_.string() + " nie je možné otvoriť: " + std::strerror(errno);
        return;
    }
    int result = 0;
    do
        result = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK) {
            state_ = TState::HeldElsewhere;
        } else {
            error_ = "Súbor zámku " + path_.string() + " nie je možné zamknúť: " + std::strerror(error);
        }
        return;
    }
    state_ = TState::Held;
    const std::string pid = FormatInt(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, pid.data(), pid.size(), 0) < 0) {
        // The PID is only for people looking at the file; the lock holds without it.
    }
}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_); // releases the flock
}

bool IsFileLockedElsewhere(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        throw Exception("Zámok " + path.string() + " nie je možné preveriť: " + std::strerror(errno));
    }
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    const int error = result == 0 ? 0 : errno;
    ::close(fd); // also releases our own test lock
    if (result == 0)
        return false;
    if (error == EWOULDBLOCK)
        return true;
    throw Exception("Zámok " + path.string() + " nie je možné preveriť: " + std::strerror(error));
}

} // namespace platform
