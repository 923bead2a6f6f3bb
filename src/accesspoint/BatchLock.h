#pragma once

#include <filesystem>
#include <string>
#include <vector>

class TBatchNotices;

// The lock file that marks a running exchange batch (IMPORT/processing.lck). Its presence tells
// this and other programs that a batch runs; the flock on it tells start-up that it is not stale,
// and the mark written into it (process id, boot id and machine id) tells a lock of ours from
// another program's, and one of this machine from one of another machine sharing the folder.
class TBatchLock {
public:
    enum class TState {
        Held, // this batch created the file and holds it
        Busy, // the file exists: another batch (or another program) is at work
    };

    // Creates the file atomically (it must not exist), locked exclusively and holding OwnerMark
    // from the moment it shows (on a file system without hard links: from just after). Busy when
    // the file exists already; throws platform::Exception when it cannot be created (a missing folder).
    explicit TBatchLock(std::filesystem::path path);
    // Removes the file when it is still the one this lock created, then closes it. Never throws.
    ~TBatchLock();
    TBatchLock(const TBatchLock&) = delete;
    TBatchLock& operator=(const TBatchLock&) = delete;

    TState State() const { return state_; }
    bool Held() const { return state_ == TState::Held; }

    // True when anything is at the lock file's path, a dangling link included.
    static bool Exists(const std::filesystem::path& path);

    // The lock test of both batches: true when the lock file exists, so the batch must not start.
    // Once one lock file has kept batches off for LongHoldOffMinutes, a notice naming it is added
    // to `notices`, once for that file.
    static bool HoldsOff(const std::filesystem::path& path, TBatchNotices& notices);
    static constexpr int LongHoldOffMinutes = 60;

    // The text a lock of this program holds: "viverada <pid> <boot id> <machine id>\n" (without
    // " <machine id>" when the system tells none; earlier versions wrote no machine id). Read back
    // by other copies of the program; do not change.
    static std::string OwnerMark(long pid, const std::string& bootId, const std::string& machineId = MachineId());
    // The machine's boot id (changes at every boot); "" when the system does not tell it.
    static std::string BootId();
    // The machine's id (/etc/machine-id); "" when the system does not tell it.
    static std::string MachineId();
    // True only for a regular file that holds OwnerMark written on this machine and that no
    // process holds an flock on (every live batch does); a mark without machine id also when it
    // was written in an earlier boot. A mark of another machine is never stale. Never throws.
    static bool IsOwnDeadLock(const std::filesystem::path& path);

private:
    std::filesystem::path path_;
    int fd_ = -1;
    TState state_ = TState::Busy;
};
