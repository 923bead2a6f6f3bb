#pragma once

#include <filesystem>
#include <string>

namespace platform {

// An exclusive advisory lock (flock) on a file, held from construction to destruction, so that
// a second running copy of the program learns that the first one is there. The file itself
// stays (deleting it would let two copies lock two different files); it holds the holder's PID.
class InstanceLock {
public:
    enum class TState {
        Held,          // this object holds the lock
        HeldElsewhere, // another open file holds it: another copy is running
        Failed,        // the file could not be opened or locked; Error() says why
    };

    // Tries once, without waiting; creates the file 0600 when missing. Never throws.
    explicit InstanceLock(std::filesystem::path path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    TState State() const { return state_; }
    bool Held() const { return state_ == TState::Held; }
    const std::string& Error() const { return error_; }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    TState state_ = TState::Failed;
    std::string error_;
};

// True when some open file (of this or another process) holds an flock on `path`; false when
// none does or the file does not exist. Throws Exception when the file cannot be opened to look.
bool IsFileLockedElsewhere(const std::filesystem::path& path);

} // namespace platform
