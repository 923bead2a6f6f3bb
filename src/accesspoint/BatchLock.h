#pragma once

#include "accesspoint/BatchFiles.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TBatchNotices;
struct stat;

// The lock file that marks a running exchange batch (IMPORT/processing.lck). Its presence tells
// this and other programs that a batch runs; the flock on it (under its own name) tells start-up
// that it is not stale where flocks show to all, and the mark written into it (process id, boot
// id and machine id) tells a lock of ours from another program's, and one of this machine from
// one of another machine sharing the folder. While held, the lock is written again on a timer,
// also while the batch waits on a call, so that a lock left unwritten for long is known dead.
class TBatchLock {
public:
    enum class TState {
        Held, // this batch created the file and holds it
        Busy, // the file exists: another batch (or another program) is at work
    };

    // Creates the file atomically (it must not exist), locked exclusively and holding OwnerMark
    // from the moment it shows (on a file system without hard links: from just after), its mark
    // noted beside the executable first (NotesPath). Busy when the file exists already; throws
    // platform::Exception when it cannot be created (a missing folder).
    explicit TBatchLock(std::filesystem::path path);
    // Removes the file when it is still the one this lock created, then closes it, and drops its
    // note; one it could not remove (the share did not answer) this process's next HoldsOff
    // removes, and the note stays until then. Never throws.
    ~TBatchLock();
    TBatchLock(const TBatchLock&) = delete;
    TBatchLock& operator=(const TBatchLock&) = delete;

    // Writes the same mark again, so that the lock's time tells when its batch was last seen at
    // work: a PC made from the same disk image takes a lock of another boot for a killed batch's
    // only when it was written before that PC booted or left unwritten for long. The timer does
    // the same every RewriteSeconds. Failures are ignored. Never throws.
    void Refresh() noexcept;
    static constexpr int RewriteSeconds = 30;
    // Test seam: the timer's period; zero, the default, is RewriteSeconds.
    static void SetRewritePeriod(std::chrono::milliseconds period);

    // True while the lock's name shows this lock's mark, or cannot be looked at now (a share that
    // does not answer; the batch's next step waits on it too); false once it shows another file or
    // none: another PC made from the same image took this batch, stalled for long, for a killed
    // one. A batch asks before each document. Never throws.
    bool StillStands() const noexcept;
    // What the lock's name shows now, for a batch that asks before each document.
    enum class TStanding {
        Stands,      // this lock's mark
        Unanswered,  // nothing can be told now (a share's error): the batch's next step waits on it too
        Taken,       // another file, or none where its very folder lists none: another copy took it
        Unreachable, // none, but its folder cannot be seen without it (a share gone or mounted anew)
    };
    // `failure`, when given, receives the look's error for Unanswered and Unreachable. Never throws.
    TStanding Standing(std::string* failure = nullptr) const noexcept;

    TState State() const { return state_; }
    bool Held() const { return state_ == TState::Held; }

    // True when anything is at the lock file's path, a dangling link included.
    static bool Exists(const std::filesystem::path& path);

    // The lock test of both batches: true when the lock file exists, so the batch must not start
    // (a name a share still shows from what it kept, but that opening finds gone, does not);
    // only a lock this process left behind and that still holds its mark, or one this installation
    // noted in another boot (IsNotedOwnOfAnotherBoot) that the folder's clock puts before this boot
    // began with NotedUnwrittenSeconds to spare, is removed first. Such a noted lock written later
    // (a disk copied while its batch ran carries the note) is removed once it has shown the same
    // mark and times to this process's looks for NotedUnwrittenSeconds and the folder's clock puts
    // its last writing that far back: its batch's timer writes it every RewriteSeconds.
    // A lock that a batch of another boot of this machine (or of a PC made from the same image)
    // rewrites on a timer is removed once it is known dead (LeftUnwrittenLong): it has shown the
    // same mark and times to this process's looks for SeenUnwrittenMinutes and the folder's clock
    // puts its last writing UnwrittenMinutes back.
    // Once one lock file has kept batches off for LongHoldOffMinutes, a notice naming it is added
    // to `notices`, once for that file.
    // Whenever it holds off, a notice (Waits) says why and when batches go on.
    static bool HoldsOff(const std::filesystem::path& path, TBatchNotices& notices);
    // Adds that notice for the lock at `path`, which a batch found in its way; looks only.
    static void TellWait(const std::filesystem::path& path, TBatchNotices& notices);
    static constexpr int LongHoldOffMinutes = 60;
    static constexpr int SeenUnwrittenMinutes = 2;
    static constexpr int UnwrittenMinutes = 5;
    // Two writings of the timer missed, with time to spare for the clocks and a share's delays.
    static constexpr int NotedUnwrittenSeconds = 2 * RewriteSeconds;

    // The text a lock of this program holds: "viverada <pid> <boot id> <machine id> rewritten\n",
    // an id the system tells none of written "-". Earlier versions wrote "viverada <pid> <boot id>
    // <machine id>\n" (without " <machine id>" when the system told none, the earliest none ever)
    // and never rewrote it on a timer: `rewritten` false writes that. Read back by other copies of
    // the program, which take a mark they do not know for another program's and keep it; do not change.
    static std::string OwnerMark(long pid, const std::string& bootId, const std::string& machineId = MachineId(),
                                 bool rewritten = true);
    // The machine's boot id (changes at every boot); "" when the system does not tell it.
    static std::string BootId();
    // The machine's id (/etc/machine-id); "" when the system does not tell it. PCs installed from
    // one disk image share it unless it was made anew.
    static std::string MachineId();
    // The earliest moment, by this machine's clock as it reads now, at which this boot can have
    // begun; std::nullopt when the system does not tell it.
    static std::optional<std::chrono::system_clock::time_point> BootBegan();

    // Who this process takes itself for: what BootId, MachineId and BootBegan answer.
    struct TThisMachine {
        std::string BootId;
        std::string MachineId;
        std::optional<std::chrono::system_clock::time_point> BootBegan;
    };
    // Test seam: plays another machine or boot (the second of two PCs made from one disk image);
    // std::nullopt, the default, is the system's own.
    static void SetThisMachine(std::optional<TThisMachine> machine);

    // True only for a regular file that holds OwnerMark whose batch is known to be gone: one this
    // installation noted, of another boot (IsNotedOwnOfAnotherBoot), written before this boot
    // began with NotedUnwrittenSeconds to spare (its batch, running on where this disk was copied
    // from, would have written it since); of this boot of this machine, with no flock held on it
    // on a local file system (every live batch holds one) or, on a share, by a process that is
    // gone (never told from a container's pid namespace); of another boot or no boot told, with no
    // flock held, only when it was written
    // before this boot began (WrittenBeforeBoot, by the folder's own clock read now): a PC made
    // from the same disk image writes the same machine id, and a mark without machine id may be
    // any machine's. A mark of another machine is never stale. Never throws.
    static bool IsOwnDeadLock(const std::filesystem::path& path);

    // Removes the lock file at `path` only while it is the file read as `text`, last modified at
    // `modifiedNs`: it is set aside under a name of its own first and removed only when that is
    // still it, so that a lock another batch put in its place meanwhile is given back under its
    // name. True when removed. Never throws.
    static bool RemoveIfStillSame(const std::filesystem::path& path, const std::string& text, std::int64_t modifiedNs);

    // The file beside the executable (batchLocks.txt) in which this installation notes the mark
    // of each lock it places, and the lock's path, before the lock is placed, until the lock is
    // removed or turns out not placed: a lock of another boot that holds a mark noted there is this
    // installation's own, whatever a PC made from the same disk image writes (it keeps notes of its
    // own), yet its batch may still run where the disk was copied while it ran. One line a lock:
    // the mark without its line end, a tab, the path, a tab, the machine (MachineName). Earlier
    // versions' lines end after the path. Notes that did not read whole are never written over: a
    // batch then goes unnoted. Read by the program; do not rename.
    static std::filesystem::path NotesPath();
    // This machine as a note names it: "<machine id> <host name>", "-" for either the system does
    // not tell.
    static std::string MachineName();
    // True when `text`, read from the lock at `path`, is a mark of another boot of this machine
    // (its machine id, where it tells one, this machine's) that this installation noted for that
    // path (NotesPath) with this machine's name or, in an earlier version's note, none, and no
    // flock shows held on the lock: a lock of this installation's, whose batch ran in another boot
    // here or on the PC this disk was copied from. Never throws.
    static bool IsNotedOwnOfAnotherBoot(const std::filesystem::path& path, const std::string& text);

    // The clock that stamps the files of a folder (a share's server's), read by making a file
    // there: its stamp, taken between `Before` and `After` by this machine's clock.
    struct TFolderClock {
        std::int64_t StampNs = 0;
        std::chrono::system_clock::time_point Before;
        std::chrono::system_clock::time_point After;
    };
    // True when a file stamped `writtenNs` by the folder's clock was surely written before
    // `bootBegan` by this machine's: even taking the folder's clock as far behind as `folder`
    // allows, with ClockMarginMinutes to spare for either clock being set since, for the stamps'
    // coarseness, and for a running batch's turn at one document between two Refresh calls (two
    // calls to the access point of at most two minutes each). False for a stamp before 2000 (a
    // share that tells no time).
    // `margin`, when given, replaces ClockMarginMinutes (a lock its batch writes on a timer).
    static bool WrittenBeforeBoot(std::int64_t writtenNs, const TFolderClock& folder,
                                  std::chrono::system_clock::time_point bootBegan,
                                  std::chrono::seconds margin = std::chrono::minutes(ClockMarginMinutes));
    static constexpr int ClockMarginMinutes = 5;
    // True when a file stamped `writtenNs` by the folder's clock has been left unwritten for more
    // than `limit` by that clock read now (`folderNowNs`): longer than a live batch leaves its lock
    // between two writings of the timer. False for a stamp before 2000.
    static bool LeftUnwrittenLong(std::int64_t writtenNs, std::int64_t folderNowNs,
                                  std::chrono::seconds limit = std::chrono::minutes(UnwrittenMinutes));
    // Test seam: the folder's clock reads `ahead` later than the stamps of the files made there
    // (time passing at the folder without waiting for it).
    static void SetFolderClockAhead(std::chrono::nanoseconds ahead);

private:
    // Opens and flocks the lock under its name, where the name shows a file of its own (sshfs);
    // false when the name shows another batch's lock or nothing.
    bool LockName(const std::string& mark);
    // Marks the lock held by this batch and starts the timer that writes `mark` again.
    void Began(const std::string& mark);
    // Ends the timer's writing; waits for it only a moment. Never throws.
    void StopRewriting() noexcept;
    // True when `present`, what the name shows now, is this lock's file.
    bool ShowsThisLock(const struct stat& present) const;

    std::filesystem::path path_;
    int fd_ = -1;
    int nameFd_ = -1; // the file under the lock's name, where it is not the file of fd_
    std::string mark_; // what fd_'s file holds
    std::optional<TFolderIdentity> folder_; // the folder the lock was made in
    TState state_ = TState::Busy;
    struct TRewriter;
    std::shared_ptr<TRewriter> rewriter_; // the timer's thread's, which may outlive a hung lock
};
