#pragma once

#include <filesystem>

// The lock file that marks a running exchange batch (IMPORT/processing.lck). Its presence tells
// this and other programs that a batch runs; the flock on it tells start-up that it is not stale.
class TBatchLock {
public:
    enum class TState {
        Held, // this batch created the file and holds it
        Busy, // the file exists: another batch (or another program) is at work
    };

    // Creates the file atomically (it must not exist) and locks it exclusively. Busy when the file
    // exists already; throws platform::Exception when it cannot be created (a missing folder).
    explicit TBatchLock(std::filesystem::path path);
    // Removes the file when it is still the one this lock created, then closes it. Never throws.
    ~TBatchLock();
    TBatchLock(const TBatchLock&) = delete;
    TBatchLock& operator=(const TBatchLock&) = delete;

    TState State() const { return state_; }
    bool Held() const { return state_ == TState::Held; }

    // True when anything is at the lock file's path, a dangling link included.
    static bool Exists(const std::filesystem::path& path);

private:
    std::filesystem::path path_;
    int fd_ = -1;
    TState state_ = TState::Busy;
};
