#pragma once

#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// Another process holding an flock on a file: forks a child that opens (creating it when
// missing) and locks the file, and keeps it until this object ends. Bounded: the child gives
// up after 30 seconds even when nobody tells it to.
class ChildLockHolder {
public:
    explicit ChildLockHolder(const std::filesystem::path& path)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            throw std::runtime_error("pipe failed");
        child_ = ::fork();
        if (child_ < 0)
            throw std::runtime_error("fork failed");
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
            const char status = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'L' : 'F';
            (void)!::write(ready[1], &status, 1);
            pollfd wait{release[0], POLLIN, 0};
            ::poll(&wait, 1, 30000);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        releaseFd_ = release[1];
        pollfd wait{ready[0], POLLIN, 0};
        char status = 'F';
        if (::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &status, 1) == 1)
            locked_ = status == 'L';
        ::close(ready[0]);
    }
    ~ChildLockHolder()
    {
        ::close(releaseFd_);
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
    ChildLockHolder(const ChildLockHolder&) = delete;
    ChildLockHolder& operator=(const ChildLockHolder&) = delete;

    // True once the child holds the lock.
    bool Locked() const { return locked_; }

private:
    pid_t child_ = -1;
    int releaseFd_ = -1;
    bool locked_ = false;
};
