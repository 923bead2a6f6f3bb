#include "accesspoint/BatchFiles.h"
#include "accesspoint/BatchLock.h"
#include "accesspoint/TDMI.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/ExecutablePath.h"
#include "platform/InstanceLock.h"

#include "ChildLockHolder.h"
#include "OwnInodeLinks.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(BatchLock, HeldFromCreationToTheEndOfTheBatch)
{
    ScratchFolder scratch("viverada-lock");
    const auto path = scratch / "processing.lck";
    {
        TBatchLock lock(path);
        ASSERT_TRUE(lock.Held());
        EXPECT_TRUE(TBatchLock::Exists(path));
        // Start-up tells a live batch's lock from a stale one by the flock.
        EXPECT_TRUE(platform::IsFileLockedElsewhere(path));
        TBatchLock second(path);
        EXPECT_EQ(second.State(), TBatchLock::TState::Busy);
    }
    EXPECT_FALSE(TBatchLock::Exists(path));
}

TEST(BatchLock, LockOfAnotherProgramIsLeftAlone)
{
    ScratchFolder scratch("viverada-lock");
    const auto path = scratch / "processing.lck";
    {
        ChildLockHolder other(path);
        ASSERT_TRUE(other.Locked());
        {
            TBatchLock lock(path);
            EXPECT_FALSE(lock.Held());
        }
        EXPECT_TRUE(TBatchLock::Exists(path));
    }
    // A file nobody holds (left by a killed batch) still stops batches; start-up removes it.
    TBatchLock lock(path);
    EXPECT_FALSE(lock.Held());
    EXPECT_TRUE(TBatchLock::Exists(path));
}

TEST(BatchLock, NeverRemovesALockItDidNotCreate)
{
    ScratchFolder scratch("viverada-lock");
    const auto path = scratch / "processing.lck";
    {
        TBatchLock lock(path);
        ASSERT_TRUE(lock.Held());
        // Somebody removes ours and another batch creates its own meanwhile.
        std::filesystem::remove(path);
        scratch.Write("processing.lck", "theirs");
    }
    EXPECT_EQ(ReadBytes(path), "theirs");
}

TEST(BatchLock, DanglingLinkCountsAsALock)
{
    ScratchFolder scratch("viverada-lock");
    const auto path = scratch / "processing.lck";
    std::filesystem::create_symlink(scratch / "nowhere", path);
    EXPECT_TRUE(TBatchLock::Exists(path));
    TBatchLock lock(path);
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(std::filesystem::exists(scratch / "nowhere"));
}

TEST(BatchLock, MissingFolderIsAFailure)
{
    ScratchFolder scratch("viverada-lock");
    EXPECT_THROW(TBatchLock(scratch / "IMPORT" / "processing.lck"), platform::Exception);
}

namespace {

// The id of a process that has ended (its parent reaped it).
long GonePid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<long>(child);
}

} // namespace

TEST(BatchLock, MarksTheFileAsOursWhileHeld)
{
    ScratchFolder scratch("viverada-lock");
    const auto path = scratch / "processing.lck";
    TBatchLock lock(path);
    ASSERT_TRUE(lock.Held());
    ASSERT_FALSE(TBatchLock::BootId().empty()) << "the system tells no boot id";
    const std::string machine = TBatchLock::MachineId();
    EXPECT_EQ(ReadBytes(path), "viverada " + std::to_string(::getpid()) + " " + TBatchLock::BootId() + " " +
                                   (machine.empty() ? "-" : machine) + " rewritten\n");
    // The batch holds its flock: never stale while it runs, even to start-up in this process.
    EXPECT_FALSE(TBatchLock::IsOwnDeadLock(path));
}

// A batch killed at any moment must leave a lock start-up recognises as ours: the file never
// shows under its name without its mark.
TEST(BatchLock, NeverShowsWithoutItsMark)
{
    ScratchFolder scratch("viverada-lock");
    const auto path = scratch / "processing.lck";
    const std::string mark = TBatchLock::OwnerMark(::getpid(), TBatchLock::BootId());
    std::atomic<bool> done{false};
    std::atomic<int> unmarked{0};
    std::thread watcher([&] {
        while (!done) {
            std::ifstream in(path, std::ios::binary);
            if (!in)
                continue;
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text != mark && std::filesystem::exists(path))
                ++unmarked;
        }
    });
    for (int i = 0; i < 3000; ++i) {
        TBatchLock lock(path);
        ASSERT_TRUE(lock.Held());
    }
    done = true;
    watcher.join();
    EXPECT_EQ(unmarked, 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 0) << "a temporary file was left";
}

TEST(BatchLock, OnlyOurOwnDeadLockIsStale)
{
    const std::string boot = TBatchLock::BootId();
    const std::string machine = TBatchLock::MachineId();
    ASSERT_FALSE(machine.empty()) << "the system tells no machine id";
    const std::string otherBoot = "0b1d2c3e-0000-4000-8000-000000000000";
    const std::string otherMachine = "0123456789abcdef0123456789abcdef";
    const long running = static_cast<long>(::getppid());
    const std::string mark = TBatchLock::OwnerMark(GonePid(), boot);
    struct Case {
        const char* what;
        std::string content;
        bool stale;
        bool flockHeld = false; // a live batch holds it
    };
    const Case cases[] = {
        {"ours, of a process that ended", mark, true},
        // A copy on a clone of this machine (the same machine id) that shares the folder.
        {"ours, from another boot, its flock held", TBatchLock::OwnerMark(running, otherBoot), false, true},
        // The process id now belongs to an unrelated process: no flock, so no batch of ours.
        {"ours, its process id taken by another process", TBatchLock::OwnerMark(running, boot), true},
        {"ours, of a batch that still runs", TBatchLock::OwnerMark(running, boot), false, true},
        {"of another machine sharing the folder", TBatchLock::OwnerMark(GonePid(), otherBoot, otherMachine), false},
        {"of another machine, in our boot id", TBatchLock::OwnerMark(GonePid(), boot, otherMachine), false},
        {"without machine id, of a process that ended", TBatchLock::OwnerMark(GonePid(), boot, ""), true},
        {"without machine id, its process id taken", TBatchLock::OwnerMark(running, boot, ""), true},
        {"without machine id, of a batch that still runs", TBatchLock::OwnerMark(running, boot, ""), false, true},
        {"empty, as another program makes it", "", false},
        {"another program's text", "locked by the accounting import\n", false},
        {"our mark with more after it", mark + "x", false},
        {"our mark without its line end", mark.substr(0, mark.size() - 1), false},
        {"our word without a process id", "viverada " + boot + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch("viverada-lock");
        scratch.Write("processing.lck", c.content);
        std::optional<ChildLockHolder> batch;
        if (c.flockHeld) {
            batch.emplace(scratch / "processing.lck");
            ASSERT_TRUE(batch->Locked());
        }
        EXPECT_EQ(TBatchLock::IsOwnDeadLock(scratch / "processing.lck"), c.stale);
    }
}

namespace {

// Clears the fault seam when a test ends, however it ends.
struct FaultReset {
    ~FaultReset() { SetCallFault({}); }
};

// How the file system answers the calls that give the lock its name (0: as the disk does).
struct Case {
    const char* what;
    int renameError;
    int linkError;
};

// Makes renameat2() on `path` answer `renameError` and link() answer `linkError` (0: as the disk does).
void RefuseCalls(const std::filesystem::path& path, int renameError, int linkError)
{
    SetCallFault([=](std::string_view call, const std::filesystem::path& target) {
        if (target != path)
            return 0;
        return call == "renameat2" ? renameError : call == "link" ? linkError : 0;
    });
}

// One file system of each kind: a lock renamed into place, linked, or created exclusively.
const Case kEachWayALockIsPlaced[] = {
    {"renamed into place", 0, 0},
    {"linked", EINVAL, 0},
    {"created exclusively", EINVAL, EPERM},
};

} // namespace

TEST(BatchLock, WorksWhereTheFileSystemRefusesHardLinksOrNoReplaceRenames)
{
    const Case cases[] = {
        {"renamed into place", 0, 0},
        {"no RENAME_NOREPLACE (EINVAL), linked", EINVAL, 0},
        {"no renameat2 (ENOSYS), linked", ENOSYS, 0},
        {"no RENAME_NOREPLACE (EOPNOTSUPP), linked", EOPNOTSUPP, 0},
        // FAT, exFAT and many shares answer link() so.
        {"neither, link EPERM", EINVAL, EPERM},
        {"neither, link EOPNOTSUPP", EINVAL, EOPNOTSUPP},
        {"neither, link ENOSYS", ENOSYS, ENOSYS},
    };
    FaultReset reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch("viverada-lock");
        const auto path = scratch / "processing.lck";
        RefuseCalls(path, c.renameError, c.linkError);
        {
            TBatchLock lock(path);
            ASSERT_TRUE(lock.Held());
            EXPECT_EQ(ReadBytes(path), TBatchLock::OwnerMark(::getpid(), TBatchLock::BootId(), TBatchLock::MachineId()));
            EXPECT_TRUE(platform::IsFileLockedElsewhere(path));
            EXPECT_FALSE(TBatchLock::IsOwnDeadLock(path));
            TBatchLock second(path);
            EXPECT_EQ(second.State(), TBatchLock::TState::Busy);
            EXPECT_EQ(FileNames(scratch.Path()), std::vector<std::string>{"processing.lck"}) << "a temporary file was left";
        }
        EXPECT_FALSE(TBatchLock::Exists(path));
        // Another error than a refusal is a failure as before.
        if (c.renameError == 0)
            RefuseCalls(path, EIO, 0);
        else
            RefuseCalls(path, c.renameError, c.linkError == 0 ? EIO : c.linkError);
        if (c.linkError != 0)
            continue; // the exclusive creation has nothing more to refuse
        EXPECT_THROW(TBatchLock{path}, platform::Exception);
        EXPECT_FALSE(TBatchLock::Exists(path));
        EXPECT_TRUE(FileNames(scratch.Path()).empty()) << "a temporary file was left";
    }
}

// A lock whose mark did not reach the disk would read as another program's after a power cut
// and hold every exchange off until removed by hand: no mark, no lock.
TEST(BatchLock, MarkThatCannotBeWrittenLeavesNoLock)
{
    FaultReset reset;
    for (const Case& c : kEachWayALockIsPlaced) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch("viverada-lock");
        const auto path = scratch / "processing.lck";
        SetCallFault([&](std::string_view call, const std::filesystem::path& target) {
            if (target != path)
                return 0;
            return call == "write" ? ENOSPC : call == "renameat2" ? c.renameError : call == "link" ? c.linkError : 0;
        });
        EXPECT_THROW(TBatchLock{path}, platform::Exception);
        EXPECT_FALSE(TBatchLock::Exists(path)) << "a lock without its mark was left";
        EXPECT_TRUE(FileNames(scratch.Path()).empty()) << "a temporary file was left";
    }
}

TEST(BatchLock, NothingButARegularFileIsEverStale)
{
    ScratchFolder scratch("viverada-lock");
    const std::string mark = TBatchLock::OwnerMark(GonePid(), TBatchLock::BootId());
    scratch.Write("marked", mark);
    std::filesystem::create_symlink(scratch / "marked", scratch / "link.lck");
    EXPECT_FALSE(TBatchLock::IsOwnDeadLock(scratch / "link.lck"));
    std::filesystem::create_directory(scratch / "folder.lck");
    EXPECT_FALSE(TBatchLock::IsOwnDeadLock(scratch / "folder.lck"));
    ASSERT_EQ(::mkfifo((scratch / "fifo.lck").c_str(), 0600), 0);
    EXPECT_FALSE(TBatchLock::IsOwnDeadLock(scratch / "fifo.lck")); // and returns at once
    EXPECT_FALSE(TBatchLock::IsOwnDeadLock(scratch / "none.lck"));
}

namespace {

// What a batch held off told beyond its wait, which every look that holds off tells.
std::vector<TBatchNotice> ToldBeyondTheWait(const TBatchNotices& notices)
{
    std::vector<TBatchNotice> told;
    for (const TBatchNotice& notice : notices)
        if (notice.Waits == 0)
            told.push_back(notice);
    return told;
}

} // namespace

TEST(BatchLock, LongHoldOffIsToldOnceForEachLockFile)
{
    ScratchFolder scratch("viverada-lock");
    const auto path = scratch / "processing.lck";
    platform::TDateTime now = platform::EncodeDate(2026, 3, 5) + 9.0 / 24;
    platform::SetClock([&now] { return platform::ToTimePoint(now); });
    const auto minutes = [&now](int count) { now += count / (24.0 * 60); };
    TBatchNotices notices;

    EXPECT_FALSE(TBatchLock::HoldsOff(path, notices));
    scratch.Write("processing.lck", "");
    EXPECT_TRUE(TBatchLock::HoldsOff(path, notices));
    // Every look that holds off says why and when batches go on.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Waits, 1);
    EXPECT_NE(notices[0].Text.find(path.string()), std::string::npos) << notices[0].Text;
    minutes(TBatchLock::LongHoldOffMinutes - 1);
    EXPECT_TRUE(TBatchLock::HoldsOff(path, notices));
    EXPECT_TRUE(ToldBeyondTheWait(notices).empty());
    minutes(1);
    EXPECT_TRUE(TBatchLock::HoldsOff(path, notices));
    const std::vector<TBatchNotice> told = ToldBeyondTheWait(notices);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Title, "Výmena s poštárom je pozastavená.");
    EXPECT_NE(told[0].Text.find(path.string()), std::string::npos) << told[0].Text;
    EXPECT_NE(told[0].Text.find("05.03.2026 09:00:00"), std::string::npos) << told[0].Text;
    minutes(600);
    EXPECT_TRUE(TBatchLock::HoldsOff(path, notices));
    EXPECT_EQ(ToldBeyondTheWait(notices).size(), 1u);
    EXPECT_EQ(notices.back().Waits, 1);

    // Gone and made anew: a new hold-off, told again when it too lasts.
    std::filesystem::remove(path);
    EXPECT_FALSE(TBatchLock::HoldsOff(path, notices));
    scratch.Write("processing.lck", "");
    EXPECT_TRUE(TBatchLock::HoldsOff(path, notices));
    minutes(TBatchLock::LongHoldOffMinutes);
    EXPECT_TRUE(TBatchLock::HoldsOff(path, notices));
    EXPECT_EQ(ToldBeyondTheWait(notices).size(), 2u);
    platform::SetClock({});
}

// On a share whose link gives the lock's name an inode number of its own (sshfs), the name never
// shows the file the lock wrote: the lock is flocked under its name too, so that it reads as live
// to whoever reaches it by that name, and is recognised as the batch's own and removed at its end,
// so the next batch, of this process or of another copy, is not held off.
TEST(BatchLock, OwnLockIsRemovedWhereItsNameShowsAnotherInode)
{
    FaultReset reset;
    ScratchFolder scratch("viverada-lock");
    const auto path = scratch / "processing.lck";
    SetCallFault(LinksWithInodesOfTheirOwn(scratch.Path()));
    for (int batch = 0; batch < 3; ++batch) {
        SCOPED_TRACE(batch);
        TBatchNotices notices;
        ASSERT_FALSE(TBatchLock::HoldsOff(path, notices));
        TBatchLock lock(path);
        ASSERT_TRUE(lock.Held());
        EXPECT_EQ(ReadBytes(path), TBatchLock::OwnerMark(::getpid(), TBatchLock::BootId(), TBatchLock::MachineId()));
        EXPECT_TRUE(platform::IsFileLockedElsewhere(path));
        EXPECT_FALSE(TBatchLock::IsOwnDeadLock(path));
    }
    EXPECT_TRUE(FileNames(scratch.Path()).empty()) << "a lock or a temporary file was left";
}

// What stands under the lock's name in place of the batch's own file when the batch ends, or when
// a batch looks whether it may start, is another batch's lock, whatever it holds: a twin of this
// process (one container image: the same process id, boot id and machine id) writes the very same
// mark. It is left, and holds batches off.
TEST(BatchLock, AnotherFileUnderTheNameIsNeverTakenForThisProcesssLock)
{
    const std::string boot = TBatchLock::BootId();
    const std::string machine = TBatchLock::MachineId();
    ASSERT_FALSE(boot.empty()) << "the system tells no boot id";
    const std::string otherBoot = "0b1d2c3e-0000-4000-8000-000000000000";
    const std::string otherMachine = "0123456789abcdef0123456789abcdef";
    const std::string own = TBatchLock::OwnerMark(::getpid(), boot, machine);
    const struct {
        const char* what;
        std::string content;
    } marks[] = {
        {"this process's mark, as its twin writes it", own},
        {"another process of this machine", TBatchLock::OwnerMark(::getppid(), boot, machine)},
        {"this process id on another machine", TBatchLock::OwnerMark(::getpid(), otherBoot, otherMachine)},
        {"this process id in another boot", TBatchLock::OwnerMark(::getpid(), otherBoot, machine)},
        {"this process id, no machine id", TBatchLock::OwnerMark(::getpid(), boot, "")},
        {"this process's mark with more after it", own + "x"},
        {"another program's", "locked by the accounting import\n"},
        {"empty", ""},
    };
    FaultReset reset;
    for (const auto& m : marks) {
        SCOPED_TRACE(m.what);
        ScratchFolder scratch("viverada-lock");
        const auto path = scratch / "processing.lck";
        {
            TBatchLock lock(path);
            ASSERT_TRUE(lock.Held());
            // Replaced while the batch ran.
            std::filesystem::remove(path);
            scratch.Write("processing.lck", m.content);
        }
        EXPECT_EQ(ReadBytes(path), m.content) << "at the batch's end";

        TBatchNotices notices;
        EXPECT_TRUE(TBatchLock::HoldsOff(path, notices)) << "when a batch looks";
        EXPECT_EQ(ReadBytes(path), m.content) << "when a batch looks";
    }
}

// A lock this process could not remove at its batch's end (the share did not answer) is removed
// by its next batch, and only by it, and only while the name still shows this process's mark.
TEST(BatchLock, LockLeftBehindIsRemovedByThisProcesssNextBatch)
{
    const std::string own = TBatchLock::OwnerMark(::getpid(), TBatchLock::BootId(), TBatchLock::MachineId());
    const struct {
        const char* what;
        std::optional<std::string> meanwhile; // what stands under the name at the next look
        bool removed;
    } cases[] = {
        {"still the lock left", std::nullopt, true},
        {"another batch's lock in its place", TBatchLock::OwnerMark(::getppid(), TBatchLock::BootId(), TBatchLock::MachineId()), false},
        {"another program's file in its place", std::string("locked by the accounting import\n"), false},
    };
    FaultReset reset;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch("viverada-lock");
        const auto path = scratch / "processing.lck";
        SetCallFault([&](std::string_view call, const std::filesystem::path& target) {
            return call == "unlink" && target == path ? EIO : 0;
        });
        {
            TBatchLock lock(path);
            ASSERT_TRUE(lock.Held());
        }
        SetCallFault({});
        ASSERT_EQ(ReadBytes(path), own) << "the lock was removed after all";

        // Another process's batch does not take it for its own.
        const pid_t other = ::fork();
        if (other == 0) {
            TBatchNotices notices;
            ::_exit(TBatchLock::HoldsOff(path, notices) && TBatchLock::Exists(path) ? 0 : 1);
        }
        int status = -1;
        ::waitpid(other, &status, 0);
        EXPECT_EQ(status, 0) << "another process took the lock left for its own";

        if (c.meanwhile)
            scratch.Write("processing.lck", *c.meanwhile);
        TBatchNotices notices;
        EXPECT_EQ(TBatchLock::HoldsOff(path, notices), !c.removed);
        EXPECT_EQ(TBatchLock::Exists(path), !c.removed);
        if (c.removed) {
            // Once: the same mark later is a twin's again.
            scratch.Write("processing.lck", own);
            EXPECT_TRUE(TBatchLock::HoldsOff(path, notices));
        }
    }
}

namespace {

// A process that runs until this object goes: a copy of this program (a forked child) or
// another program (sleep).
class LiveProcess {
public:
    explicit LiveProcess(bool anotherProgram)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (anotherProgram)
                ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::sleep(30);
            ::_exit(0);
        }
        // Until the new program runs, the child is still a copy of this one.
        for (int i = 0; anotherProgram && i < 200 && ReadBytes("/proc/" + std::to_string(pid_) + "/comm") != "sleep\n"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~LiveProcess()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    long Pid() const { return static_cast<long>(pid_); }

private:
    pid_t pid_ = -1;
};

bool InTheInitialPidNamespace()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/ns/pid", error).string() == "pid:[4026531836]";
}

} // namespace

// Where a flock cannot be seen by every process that reaches the lock (a share: across the names
// of one mount, across two mounts, across machines), a lock of this machine and boot is stale only
// once its process is known to be gone.
TEST(BatchLock, OnAShareOnlyALockWhoseProcessIsGoneIsStale)
{
    if (!InTheInitialPidNamespace())
        GTEST_SKIP() << "in a pid namespace of its own a process id tells nothing of the processes of other namespaces";
    const std::string boot = TBatchLock::BootId();
    const LiveProcess copy(false);
    const long ended = GonePid();
    const struct {
        const char* what;
        std::function<long()> pid; // started when the case runs
        std::string boot;
        int ageMinutes; // how long ago the lock was written
        bool stale;
        bool flockHeld = false;
    } cases[] = {
        {"of a process that ended", [&] { return ended; }, boot, 0, true},
        {"of a running copy of this program, its flock not seen", [&] { return copy.Pid(); }, boot, 60, false},
        {"of a running copy of this program, its flock seen", [&] { return copy.Pid(); }, boot, 60, false, true},
        {"its process id taken since by another program", [] { return 0L; }, boot, 60, true},
        {"its process id held by another program since before", [] { return static_cast<long>(::getppid()); }, boot, 0, false},
        {"this process's id, while it holds no lock", [] { return static_cast<long>(::getpid()); }, boot, 0, true},
    };
    FaultReset reset;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch("viverada-lock");
        const auto path = scratch / "processing.lck";
        // The file system cannot be told: taken for a share.
        SetCallFault([](std::string_view call, const std::filesystem::path&) { return call == "statfs" ? EIO : 0; });
        std::optional<LiveProcess> other;
        long pid = c.pid();
        if (pid == 0) {
            other.emplace(true);
            pid = other->Pid();
        }
        scratch.Write("processing.lck", TBatchLock::OwnerMark(pid, c.boot));
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(c.ageMinutes));
        std::optional<ChildLockHolder> batch;
        if (c.flockHeld) {
            batch.emplace(path);
            ASSERT_TRUE(batch->Locked());
        }
        EXPECT_EQ(TBatchLock::IsOwnDeadLock(path), c.stale);
    }
}

// What else stands under the lock's name holds batches off and is left as it is: a link to a file
// with this process's mark, a FIFO (never waited on), a folder, a 3 GB file beginning with the
// mark (never read whole).
TEST(BatchLock, AnythingButThisProcesssMarkedFileHoldsOffAndIsLeftAlone)
{
    const std::string own = TBatchLock::OwnerMark(::getpid(), TBatchLock::BootId(), TBatchLock::MachineId());
    const struct {
        const char* what;
        std::function<void(const ScratchFolder&, const std::filesystem::path&)> plant;
    } cases[] = {
        {"a link to this process's mark",
         [&](const ScratchFolder& scratch, const std::filesystem::path& path) {
             scratch.Write("marked", own);
             std::filesystem::create_symlink(scratch / "marked", path);
         }},
        {"a FIFO", [](const ScratchFolder&, const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a folder", [](const ScratchFolder&, const std::filesystem::path& path) { std::filesystem::create_directory(path); }},
        {"3 GB beginning with this process's mark",
         [&](const ScratchFolder& scratch, const std::filesystem::path& path) {
             scratch.Write("processing.lck", own);
             std::filesystem::resize_file(path, 3ULL << 30);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch("viverada-lock");
        const auto path = scratch / "processing.lck";
        c.plant(scratch, path);
        TBatchNotices notices;
        EXPECT_TRUE(TBatchLock::HoldsOff(path, notices));
        EXPECT_TRUE(TBatchLock::Exists(path));
        if (std::filesystem::exists(scratch / "marked")) {
            EXPECT_EQ(ReadBytes(scratch / "marked"), own);
        }
    }
}

// A share may number a file anew at any look (sshfs forgets and renumbers names): the same lock
// under another inode number still holds batches off since it first did, and is told.
TEST(BatchLock, LongHoldOffIsToldWhereTheShareNumbersTheLockAnew)
{
    ScratchFolder scratch("viverada-lock");
    const auto path = scratch / "processing.lck";
    platform::TDateTime now = platform::EncodeDate(2026, 3, 5) + 9.0 / 24;
    platform::SetClock([&now] { return platform::ToTimePoint(now); });
    TBatchNotices notices;
    scratch.Write("processing.lck", "locked by the accounting import\n");
    EXPECT_TRUE(TBatchLock::HoldsOff(path, notices));
    for (int look = 0; look < TBatchLock::LongHoldOffMinutes; ++look) {
        // The same bytes and time under a new inode number.
        const auto copy = scratch / "copy";
        std::filesystem::copy_file(path, copy);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
        std::filesystem::rename(copy, path);
        now += 1 / (24.0 * 60);
        EXPECT_TRUE(TBatchLock::HoldsOff(path, notices));
    }
    platform::SetClock({});
    const std::vector<TBatchNotice> told = ToldBeyondTheWait(notices);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].Text.find("05.03.2026 09:00:00"), std::string::npos) << told[0].Text;
}

namespace {

// The file's modification time, put at `when`.
void SetModifiedTime(const std::filesystem::path& path, std::chrono::system_clock::time_point when)
{
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::chrono::system_clock::time_point ModifiedTime(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(platform::NanosecondsOf(info.st_mtim))));
}

} // namespace

namespace {

// The program's folder, where it keeps its notes, while it lives.
struct ProgramFolder {
    explicit ProgramFolder(const std::filesystem::path& folder) { platform::SetExecutableDir(folder); }
    ~ProgramFolder() { platform::SetExecutableDir({}); }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;
};

// Plays the machine `machine` while it lives.
struct PlayedMachine {
    explicit PlayedMachine(TBatchLock::TThisMachine machine) { TBatchLock::SetThisMachine(std::move(machine)); }
    ~PlayedMachine() { TBatchLock::SetThisMachine(std::nullopt); }
    PlayedMachine(const PlayedMachine&) = delete;
    PlayedMachine& operator=(const PlayedMachine&) = delete;
};

// Time passing for the exchanges' looks, by this machine's clock and by the work folder's, while
// it lives; nothing writes the lock meanwhile.
class LaterLooks {
public:
    LaterLooks() : now_(platform::Now())
    {
        platform::SetClock([this] { return platform::ToTimePoint(now_); });
    }
    ~LaterLooks()
    {
        platform::SetClock({});
        TBatchLock::SetFolderClockAhead({});
    }
    LaterLooks(const LaterLooks&) = delete;
    LaterLooks& operator=(const LaterLooks&) = delete;

    void Pass(std::chrono::system_clock::duration time) const { Pass(time, time); }
    void Pass(std::chrono::system_clock::duration here, std::chrono::system_clock::duration atTheFolder) const
    {
        now_ += std::chrono::duration<double, std::ratio<86400>>(here).count();
        ahead_ += std::chrono::duration_cast<std::chrono::nanoseconds>(atTheFolder);
        TBatchLock::SetFolderClockAhead(ahead_);
    }
    // The folder's clock as it reads now.
    std::chrono::system_clock::time_point AtTheFolder() const
    {
        return std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(ahead_);
    }

private:
    mutable platform::TDateTime now_;
    mutable std::chrono::nanoseconds ahead_{0};
};

} // namespace

// Two PCs made from one disk image share a machine id, and a mark without machine id may be any
// machine's: a lock of another boot is known gone at start only when it was written before this
// boot began, whether the folder is on this machine's own disk (which the other PC reaches over a
// share, its flock unseen here) or on a share. A flock seen always keeps it. One whose batch
// rewrites it on a timer is known gone at later looks too, once it has been left unwritten for
// long: a batch killed minutes before this boot no longer stops the exchanges for good.
TEST(BatchLock, LockOfAnotherBootIsStaleOnlyWhenWrittenBeforeThisBootBegan)
{
    using namespace std::chrono;
    const std::string firstBoot = "0b1d2c3e-0000-4000-8000-000000000001";
    const std::string secondBoot = "0b1d2c3e-0000-4000-8000-000000000002";
    const std::string image = "0123456789abcdef0123456789abcdef"; // the machine id of both PCs
    const std::string otherMachine = "fedcba9876543210fedcba9876543210";
    const long running = static_cast<long>(::getppid());
    const std::string sameImage = TBatchLock::OwnerMark(running, firstBoot, image);
    const std::string noMachineId = TBatchLock::OwnerMark(running, firstBoot, "");
    const std::string noBootId = TBatchLock::OwnerMark(running, "", "");
    const std::string earlierVersion = TBatchLock::OwnerMark(running, firstBoot, image, false);
    // A batch of this installation, killed with its PC: the lock's mark was noted beside the
    // program before the lock was placed, as every batch of this process notes it.
    const std::string killedHere = TBatchLock::OwnerMark(::getpid(), firstBoot, image);
    // The lock's times cannot be put back (its change time is now): this boot is put off instead.
    constexpr auto kAfter = -hours(1);    // the lock was written an hour after this boot began
    constexpr auto kBefore = hours(1);    // this boot began an hour after the lock was written
    constexpr auto kJustBefore = minutes(1);
    constexpr auto kQuickBoot = seconds(30);
    struct Case {
        const char* what;
        std::string mark;
        bool share;
        system_clock::duration bootAfterWriting;
        bool stale;
        bool staleLater; // once left unwritten for long at later looks
        bool flockHeld = false;
        std::optional<system_clock::time_point> modified = std::nullopt; // as the share tells it
        bool folderClockUnread = false;
        // The lock this installation noted beside it in the killed batch's boot: none, this one
        // ("processing.lck"), or one in another folder.
        const char* noted = nullptr;
    };
    const Case cases[] = {
        {"the same machine id, written since this boot, own disk", sameImage, false, kAfter, false, true},
        {"the same machine id, written since this boot, share", sameImage, true, kAfter, false, true},
        {"no machine id, written since this boot, own disk", noMachineId, false, kAfter, false, true},
        {"no machine id, written since this boot, share", noMachineId, true, kAfter, false, true},
        {"no boot id, written since this boot, own disk", noBootId, false, kAfter, false, true},
        {"no boot id, written since this boot, share", noBootId, true, kAfter, false, true},
        {"the same machine id, written before this boot, own disk", sameImage, false, kBefore, true, true},
        {"the same machine id, written before this boot, share", sameImage, true, kBefore, true, true},
        {"no machine id, written before this boot, own disk", noMachineId, false, kBefore, true, true},
        {"no machine id, written before this boot, share", noMachineId, true, kBefore, true, true},
        {"no boot id, written before this boot, own disk", noBootId, false, kBefore, true, true},
        {"no boot id, written before this boot, share", noBootId, true, kBefore, true, true},
        {"written before this boot, its flock held", sameImage, false, kBefore, false, false, true},
        {"another machine's, written before this boot", TBatchLock::OwnerMark(running, firstBoot, otherMachine), true, kBefore, false, false},
        {"a batch of this machine id killed a minute before this boot, not noted here (a twin's), share", sameImage, true, kJustBefore, false, true},
        {"a batch of this machine id killed a minute before this boot, not noted here (a twin's), own disk", sameImage, false, kJustBefore, false, true},
        // Within two writings of its timer of this boot: the note cannot tell it from the lock of
        // the PC this disk was copied from, still running.
        {"this installation's batch killed half a minute before this boot, noted, share", killedHere, true, kQuickBoot, false, true, false, std::nullopt, false, "processing.lck"},
        {"this installation's batch killed half a minute before this boot, noted, own disk", killedHere, false, kQuickBoot, false, true, false, std::nullopt, false, "processing.lck"},
        {"this installation's batch killed two minutes before this boot, noted, own disk", killedHere, false, minutes(2), true, true, false, std::nullopt, false, "processing.lck"},
        {"this installation's batch killed an hour before this boot, noted, share", killedHere, true, kBefore, true, true, false, std::nullopt, false, "processing.lck"},
        {"noted, yet its flock held (an image copied in the middle of a batch)", killedHere, false, kJustBefore, false, false, true, std::nullopt, false, "processing.lck"},
        {"the same mark noted for a lock in another folder", killedHere, true, kJustBefore, false, true, false, std::nullopt, false, "elsewhere/processing.lck"},
        {"told as written before this boot, changed since", sameImage, true, kAfter, false, true, false, system_clock::now() - hours(2)},
        {"told as written in 1970, changed since", sameImage, true, kAfter, false, true, false, system_clock::time_point()},
        {"written before this boot, the folder's clock not read", sameImage, true, kBefore, false, false, false, std::nullopt, true},
        {"an earlier version's, written before this boot", earlierVersion, true, kBefore, true, true},
        {"an earlier version's, written a minute before this boot", earlierVersion, true, kJustBefore, false, false},
        {"an earlier version's, written since this boot", earlierVersion, false, kAfter, false, false},
    };
    FaultReset reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch("viverada-lock");
        const auto path = scratch / "processing.lck";
        const ScratchFolder program("viverada-program");
        const ProgramFolder installed(program.Path());
        if (c.noted) {
            // The killed batch's own taking of its lock noted the mark; its end did not remove the
            // lock (as a PC going down leaves it), so the note stays.
            std::filesystem::create_directories((scratch / c.noted).parent_path());
            const PlayedMachine killedBoot({firstBoot, image, system_clock::now() - hours(3)});
            SetCallFault([taken = scratch / c.noted](std::string_view call, const std::filesystem::path& target) {
                return call == "unlink" && target == taken ? EIO : 0;
            });
            {
                const TBatchLock taken(scratch / c.noted);
                ASSERT_TRUE(taken.Held());
            }
            SetCallFault({});
        }
        std::filesystem::remove_all(scratch / "elsewhere");
        scratch.Write("processing.lck", c.mark);
        if (c.modified) {
            const auto at = duration_cast<nanoseconds>(c.modified->time_since_epoch()).count();
            const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        SetCallFault([&c](std::string_view call, const std::filesystem::path&) {
            return (c.share && call == "statfs") || (c.folderClockUnread && call == "clock") ? EIO : 0;
        });
        std::optional<ChildLockHolder> batch;
        if (c.flockHeld) {
            batch.emplace(path);
            ASSERT_TRUE(batch->Locked());
        }
        const PlayedMachine second({secondBoot, image, system_clock::now() + c.bootAfterWriting});
        EXPECT_EQ(TBatchLock::IsOwnDeadLock(path), c.stale);
        EXPECT_EQ(FileNames(scratch.Path()), std::vector<std::string>{"processing.lck"}) << "the folder's clock was left";
        if (c.stale && c.noted) {
            // Where start-up did not reach it, the first exchange does not wait for it either.
            TBatchNotices notices;
            EXPECT_FALSE(TBatchLock::HoldsOff(path, notices));
            EXPECT_EQ(FileNames(scratch.Path()), std::vector<std::string>{});
        }
        if (c.stale)
            continue;
        // Start-up kept it: the exchanges look again, and find it left unwritten for long.
        TBatchNotices notices;
        EXPECT_TRUE(TBatchLock::HoldsOff(path, notices)) << "at the first look";
        const LaterLooks later;
        later.Pass(minutes(TBatchLock::UnwrittenMinutes + 1));
        EXPECT_EQ(TBatchLock::HoldsOff(path, notices), !c.staleLater) << "at a later look";
        EXPECT_EQ(FileNames(scratch.Path()), c.staleLater ? std::vector<std::string>{} : std::vector<std::string>{"processing.lck"});
    }
}

// A lock's mark is noted beside the program while the lock may stand, and no longer: a copy of
// the disk made between two batches (an image for another PC) carries no note that a later batch
// of the same process, writing the same mark, would match. A lock left behind keeps its note
// until it is removed; notes that cannot be written never keep a batch from its lock.
TEST(BatchLock, MarkIsNotedBesideTheProgramWhileItsLockMayStand)
{
    FaultReset reset;
    ScratchFolder scratch("viverada-lock");
    const ScratchFolder program("viverada-program");
    const ProgramFolder installed(program.Path());
    const auto path = scratch / "processing.lck";
    const auto noted = [&] {
        std::ifstream notes(TBatchLock::NotesPath(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(notes)), std::istreambuf_iterator<char>());
        return text.find("\t" + path.string() + "\t") != std::string::npos;
    };
    {
        const TBatchLock lock(path);
        ASSERT_TRUE(lock.Held());
        EXPECT_TRUE(noted()) << "while held";
        std::string mark = ReadBytes(path);
        mark.pop_back();
        EXPECT_EQ(ReadBytes(TBatchLock::NotesPath()), mark + "\t" + path.string() + "\t" + TBatchLock::MachineName() + "\n");
    }
    EXPECT_FALSE(noted()) << "after its batch";
    // Another's lock in place: a lock that was never placed leaves no note.
    scratch.Write("processing.lck", "another program's");
    {
        const TBatchLock busy(path);
        EXPECT_FALSE(busy.Held());
    }
    EXPECT_FALSE(noted()) << "after a lock that was busy";
    std::filesystem::remove(path);
    // Its end could not remove it (the share went): noted until the next batch removes it.
    SetCallFault([&](std::string_view call, const std::filesystem::path& target) { return call == "unlink" && target == path ? EIO : 0; });
    {
        const TBatchLock lock(path);
        ASSERT_TRUE(lock.Held());
    }
    SetCallFault({});
    EXPECT_TRUE(noted()) << "a lock left behind";
    TBatchNotices notices;
    EXPECT_FALSE(TBatchLock::HoldsOff(path, notices));
    EXPECT_FALSE(TBatchLock::Exists(path));
    EXPECT_FALSE(noted()) << "once the lock left behind was removed";
    // Notes that cannot be written: the batch still takes its lock.
    {
        const ProgramFolder gone(program / "no such folder");
        const TBatchLock lock(path);
        EXPECT_TRUE(lock.Held());
    }
    EXPECT_FALSE(TBatchLock::Exists(path));
}

namespace {

// This machine's host name, as a note names it beside the machine id.
std::string ThisHostName()
{
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// A line of the notes beside the program for the lock at `lock` holding `mark`: naming its
// machine ("<machine id> <host name>", "-" for what the system tells not), or as an earlier
// version wrote it, naming none.
std::string NoteLine(const std::string& mark, const std::filesystem::path& lock, const std::optional<std::string>& machine)
{
    std::string line = mark.substr(0, mark.find('\n')) + "\t" + lock.string();
    if (machine)
        line += "\t" + *machine;
    return line + "\n";
}

// Clears the read cut seam when a test ends, however it ends.
struct ReadCutReset {
    ~ReadCutReset() { platform::SetReadCut({}); }
};

} // namespace

// A note shows whose mark a lock holds, not that its process ended: a disk copied from a PC in
// the middle of a batch (a virtual PC cloned from a running one) carries the note of the lock its
// original keeps writing. A noted lock of another boot of this machine goes at once only where
// the work folder's clock puts its last writing before this boot began, with two rewrite periods
// to spare; else once the exchanges have seen it unwritten for two rewrite periods (a live batch's
// timer writes it every one); else it is judged as a twin's. A note names its machine: another
// machine's lock, or a note of another machine or host, is never this installation's own.
TEST(BatchLock, NotedLockGoesAtOnceOnlyWhereNothingOfItsProcessCanStillRun)
{
    using namespace std::chrono;
    const std::string firstBoot = "0b1d2c3e-0000-4000-8000-000000000001";
    const std::string thisBoot = "0b1d2c3e-0000-4000-8000-000000000002";
    const std::string image = "0123456789abcdef0123456789abcdef";
    const std::string otherMachine = "fedcba9876543210fedcba9876543210";
    const std::string host = ThisHostName();
    ASSERT_FALSE(host.empty()) << "the system tells no host name";
    const long running = static_cast<long>(::getppid());
    const std::string ofImage = TBatchLock::OwnerMark(running, firstBoot, image);
    const std::string ofNoMachine = TBatchLock::OwnerMark(running, firstBoot, "");
    const std::string ofOtherMachine = TBatchLock::OwnerMark(running, firstBoot, otherMachine);
    const std::string ofNeverRewritten = TBatchLock::OwnerMark(running, firstBoot, image, false); // an earlier version's batch
    const std::optional<std::string> thisMachine = image + " " + host;
    const std::optional<std::string> olderVersion = std::nullopt; // its notes name no machine
    enum class TGoes {
        AtOnce,           // start-up removes it, and so does the first exchange that meets it
        FirstExchange,    // kept at start, removed by the first exchange: none expects it
        AfterTwoRewrites, // by the exchanges, once seen unwritten for two rewrite periods
        AsATwins,         // by the exchanges, once left unwritten for minutes
        Never,            // in twelve minutes of looks
    };
    const char* const kGoes[] = {"at once", "at the first exchange", "after two rewrites", "as a twin's", "never"};
    constexpr auto kHourBefore = hours(1);          // this boot began an hour after the lock's writing
    constexpr auto kDownTwoMinutes = minutes(2);    // ... two minutes after: a PC down that long
    constexpr auto kQuickBoot = seconds(30);        // ... half a minute after: a quick boot
    constexpr auto kSinceBoot = -hours(1);          // the lock was written an hour into this boot
    struct Case {
        const char* what;
        std::string mark;
        std::optional<std::optional<std::string>> noted; // the note's machine; none: not noted
        system_clock::duration bootAfterWriting;
        bool rewritten; // by its batch's timer while the exchanges look
        TGoes goes;
        bool flockHeld = false;
        bool notesCut = false; // every read of the notes cut short
        std::string machineId = "0123456789abcdef0123456789abcdef"; // this machine's; "": none told
    };
    const Case cases[] = {
        {"noted, written an hour before this boot", ofImage, thisMachine, kHourBefore, false, TGoes::AtOnce},
        {"noted, the PC down two minutes", ofImage, thisMachine, kDownTwoMinutes, false, TGoes::AtOnce},
        {"noted, a quick boot", ofImage, thisMachine, kQuickBoot, false, TGoes::AfterTwoRewrites},
        // A batch that does not write its lock on a timer may have written it minutes ago and run on.
        {"noted, never rewritten by its batch, the PC down two minutes", ofNeverRewritten, thisMachine, kDownTwoMinutes, false, TGoes::Never},
        {"noted, a copied disk's original running on", ofImage, thisMachine, kSinceBoot, true, TGoes::Never},
        {"noted, a copied disk's original killed since", ofImage, thisMachine, kSinceBoot, false, TGoes::AfterTwoRewrites},
        {"noted, a copied disk's original running on, booted a minute before it wrote", ofImage, thisMachine, -minutes(1), true, TGoes::Never},
        {"noted, written before this boot, yet its flock held", ofImage, thisMachine, kHourBefore, false, TGoes::Never, true},
        {"noted, the notes read cut short", ofImage, thisMachine, kQuickBoot, false, TGoes::AsATwins, false, true},
        {"an earlier version's note, a quick boot", ofImage, olderVersion, kQuickBoot, false, TGoes::AfterTwoRewrites},
        {"an earlier version's note, a copied disk's original running on", ofImage, olderVersion, kSinceBoot, true, TGoes::Never},
        {"an earlier version's note, a lock without machine id, a quick boot", ofNoMachine, olderVersion, kQuickBoot, false, TGoes::AfterTwoRewrites},
        {"an earlier version's note of another machine's lock", ofOtherMachine, olderVersion, kHourBefore, false, TGoes::Never},
        {"a note of another machine's lock (the program's folder shared)", ofOtherMachine, otherMachine + " " + host, kHourBefore, false, TGoes::Never},
        {"a note of this machine id on another host (an image renamed apart)", ofImage, image + " another-pc", kQuickBoot, false, TGoes::AsATwins},
        {"a machine without id, a note of another host", ofNoMachine, "- another-pc", kQuickBoot, false, TGoes::AsATwins, false, false, ""},
        {"a machine without id, a note of this host", ofNoMachine, "- " + host, kQuickBoot, false, TGoes::AfterTwoRewrites, false, false, ""},
        {"not noted (a twin's), a quick boot", ofImage, std::nullopt, kQuickBoot, false, TGoes::AsATwins},
        {"not noted (a twin's), running on", ofImage, std::nullopt, kSinceBoot, true, TGoes::Never},
        {"not noted (a twin's), written an hour before this boot", ofImage, std::nullopt, kHourBefore, false, TGoes::AtOnce},
    };
    FaultReset reset;
    ReadCutReset cutReset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch("viverada-lock");
        const auto path = scratch / "processing.lck";
        const ScratchFolder program("viverada-program");
        const ProgramFolder installed(program.Path());
        if (c.noted)
            WriteBytes(TBatchLock::NotesPath(), NoteLine(c.mark, path, *c.noted));
        scratch.Write("processing.lck", c.mark);
        std::optional<ChildLockHolder> batch;
        if (c.flockHeld) {
            batch.emplace(path);
            ASSERT_TRUE(batch->Locked());
        }
        if (c.notesCut)
            platform::SetReadCut([notes = TBatchLock::NotesPath()](const std::filesystem::path& read) {
                return read == notes ? std::optional<std::uintmax_t>(5) : std::nullopt;
            });
        const PlayedMachine pc({thisBoot, c.machineId, system_clock::now() + c.bootAfterWriting});
        TGoes goes = TGoes::Never;
        TBatchNotices notices;
        if (TBatchLock::IsOwnDeadLock(path)) {
            goes = TGoes::AtOnce;
            // Where start-up did not reach it, the first exchange does not wait for a noted one either.
            if (c.noted)
                EXPECT_FALSE(TBatchLock::HoldsOff(path, notices)) << "the first exchange waited for it";
            else
                std::filesystem::remove(path); // as start-up removes it
        } else {
            const LaterLooks later;
            // The wait told at the first look names the minute the exchanges go on.
            const auto first = ceil<minutes>(platform::NowTimePoint() + seconds(TBatchLock::NotedUnwrittenSeconds));
            const auto told = [&notices](system_clock::time_point at) {
                const std::string minute = platform::FormatLogStamp(platform::FromTimePoint(at)).substr(0, 16);
                return !notices.empty() && notices.front().Step.find("po " + minute + ".") != std::string::npos;
            };
            for (seconds looked{0}; looked <= minutes(12); looked += seconds(15)) {
                if (looked > seconds(0))
                    later.Pass(seconds(15));
                if (c.rewritten && looked > seconds(0) && looked.count() % TBatchLock::RewriteSeconds == 0) {
                    // Stamped by the folder's clock, as the share's server stamps it.
                    scratch.Write("processing.lck", c.mark);
                    SetModifiedTime(path, later.AtTheFolder());
                }
                if (!TBatchLock::HoldsOff(path, notices)) {
                    goes = looked == seconds(0)                  ? TGoes::FirstExchange
                           : looked <= seconds(90)                ? TGoes::AfterTwoRewrites
                           : looked <= minutes(TBatchLock::UnwrittenMinutes + 2) ? TGoes::AsATwins
                                                                   : TGoes::Never;
                    break;
                }
                if (looked == seconds(0) && c.goes == TGoes::AfterTwoRewrites)
                    EXPECT_TRUE(told(first) || told(first - minutes(1))) << notices.front().Text;
            }
        }
        platform::SetReadCut({});
        EXPECT_STREQ(kGoes[static_cast<int>(goes)], kGoes[static_cast<int>(c.goes)]);
        EXPECT_EQ(TBatchLock::Exists(path), c.goes == TGoes::Never);
    }
}

// A note stands while its lock may: wherever the lock was not placed (another batch's was there,
// or its mark or its name could not be written) the note goes with the batch that made it.
TEST(BatchLock, NoteGoesWhereItsLockWasNotPlaced)
{
    const struct {
        const char* what;
        bool busy;
        const char* failingCall; // answers EIO for the lock; none: as the disk does
    } cases[] = {
        {"another batch's lock there", true, nullptr},
        {"its mark could not be written", false, "write"},
        {"its name could not be given", false, "place"},
    };
    FaultReset reset;
    for (const Case& way : kEachWayALockIsPlaced)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(way.what) + ", " + c.what);
            ScratchFolder scratch("viverada-lock");
            const ScratchFolder program("viverada-program");
            const ProgramFolder installed(program.Path());
            const auto path = scratch / "processing.lck";
            // Another lock's note, of a batch killed in an earlier boot, stays.
            const std::string other = NoteLine(TBatchLock::OwnerMark(4321, "0b1d2c3e-0000-4000-8000-000000000001",
                                                                     TBatchLock::MachineId()),
                                               scratch / "elsewhere" / "processing.lck", std::nullopt);
            WriteBytes(TBatchLock::NotesPath(), other);
            if (c.busy)
                scratch.Write("processing.lck", "another program's");
            const std::string failing = c.failingCall ? c.failingCall : "";
            if (failing == "place" && way.linkError != 0)
                continue; // the exclusive creation has nothing more to refuse
            SetCallFault([&](std::string_view call, const std::filesystem::path& target) {
                if (target != path)
                    return 0;
                if (call == failing)
                    return EIO;
                if (failing == "place") // the call that would give the name fails
                    return call == "renameat2" ? (way.renameError == 0 ? EIO : way.renameError) : call == "link" ? EIO : 0;
                return call == "renameat2" ? way.renameError : call == "link" ? way.linkError : 0;
            });
            bool held = false;
            try {
                const TBatchLock lock(path);
                held = lock.Held();
            } catch (const platform::Exception&) {
            }
            SetCallFault({});
            EXPECT_FALSE(held);
            EXPECT_EQ(ReadBytes(TBatchLock::NotesPath()), other) << "its note stayed";
        }
}

// A note file that did not read whole (a read cut short) is never written over: its other notes
// would be lost, and with them the PC's knowledge of its own killed batches' locks. The batch goes
// on unnoted, its lock judged by its times alone should it be left.
TEST(BatchLock, NotesThatDidNotReadWholeAreNeverWrittenOver)
{
    FaultReset reset;
    ReadCutReset cutReset;
    ScratchFolder scratch("viverada-lock");
    const ScratchFolder program("viverada-program");
    const ProgramFolder installed(program.Path());
    const auto path = scratch / "processing.lck";
    const std::string others =
        NoteLine(TBatchLock::OwnerMark(4321, "0b1d2c3e-0000-4000-8000-000000000001", TBatchLock::MachineId()),
                 scratch / "first" / "processing.lck", std::nullopt) +
        NoteLine(TBatchLock::OwnerMark(4322, "0b1d2c3e-0000-4000-8000-000000000001", TBatchLock::MachineId()),
                 scratch / "second" / "processing.lck", std::nullopt);
    WriteBytes(TBatchLock::NotesPath(), others);
    const auto cut = [notes = TBatchLock::NotesPath()](const std::filesystem::path& read) {
        return read == notes ? std::optional<std::uintmax_t>(10) : std::nullopt;
    };
    // Cut at the noting: the batch goes on unnoted.
    platform::SetReadCut(cut);
    {
        const TBatchLock lock(path);
        EXPECT_TRUE(lock.Held());
        platform::SetReadCut({});
        EXPECT_EQ(ReadBytes(TBatchLock::NotesPath()), others) << "written over at the noting";
    }
    EXPECT_FALSE(TBatchLock::Exists(path));
    EXPECT_EQ(ReadBytes(TBatchLock::NotesPath()), others);
    // Cut at the dropping: the note stays, its lock gone.
    {
        const TBatchLock lock(path);
        ASSERT_TRUE(lock.Held());
        EXPECT_NE(ReadBytes(TBatchLock::NotesPath()), others) << "not noted";
        platform::SetReadCut(cut);
    }
    platform::SetReadCut({});
    EXPECT_FALSE(TBatchLock::Exists(path));
    EXPECT_EQ(ReadBytes(TBatchLock::NotesPath()).substr(0, others.size()), others) << "written over at the dropping";
}

// A PC up again within a minute of a crash during a batch: the exchanges, looking every minute,
// find the lock its killed batch left once it has been left unwritten for long, by the folder's
// clock and for some minutes of their own looks, and go on; a twin's live batch, whose timer
// writes its lock again (also while a document waits at the access point), is never taken for
// dead, however long it runs, nor is a lock the exchanges have just begun to see, whatever the
// folder's clock says.
TEST(BatchLock, LockLeftUnwrittenIsJudgedAgainAtLaterLooks)
{
    using namespace std::chrono;
    const std::string image = "0123456789abcdef0123456789abcdef";
    const std::string killed = TBatchLock::OwnerMark(static_cast<long>(::getppid()), "0b1d2c3e-0000-4000-8000-000000000001", image);
    const TBatchLock::TThisMachine thisPc{"0b1d2c3e-0000-4000-8000-000000000002", image, system_clock::now() + minutes(1)};
    enum class TWriter { None, TwinsTimer, Itself };
    const struct {
        const char* what;
        bool share;
        TWriter writer;
        seconds here;        // between two looks, by this machine's clock
        seconds atTheFolder; // by the folder's
        int removedAtLook;  // 0: never in the looks made
    } cases[] = {
        // Looks 90 s apart: seen unwritten for 2 minutes at the second, for 5 by the folder at the fourth.
        {"a killed batch's, own disk", false, TWriter::None, seconds(90), seconds(90), 4},
        {"a killed batch's, share", true, TWriter::None, seconds(90), seconds(90), 4},
        {"a killed batch's, looked at every ten minutes", true, TWriter::None, minutes(10), minutes(10), 1},
        {"a live twin's, its timer writing it", true, TWriter::TwinsTimer, seconds(90), seconds(90), 0},
        {"a live twin's, looked at every ten minutes", true, TWriter::TwinsTimer, minutes(10), minutes(10), 0},
        {"the folder's clock stepped an hour on: seen unwritten for too short", true, TWriter::None, seconds(25), minutes(60), 5},
        {"this machine's clock stepped an hour on: the folder tells it written since", true, TWriter::None, minutes(60), seconds(7), 43},
    };
    constexpr int kLooks = 70;
    FaultReset reset;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch("viverada-lock");
        const auto path = scratch / "processing.lck";
        scratch.Write("processing.lck", killed);
        SetCallFault([&c](std::string_view call, const std::filesystem::path&) { return c.share && call == "statfs" ? EIO : 0; });
        const PlayedMachine pc(thisPc);
        EXPECT_FALSE(TBatchLock::IsOwnDeadLock(path)) << "start-up cannot tell it from a twin's";
        const LaterLooks later;
        TBatchNotices notices;
        int removedAt = 0;
        for (int look = 0; look <= kLooks && removedAt == 0; ++look) {
            if (look > 0)
                later.Pass(c.here, c.atTheFolder);
            if (c.writer == TWriter::TwinsTimer) {
                // Stamped by the folder's clock, as the share's server stamps it.
                scratch.Write("processing.lck", killed);
                SetModifiedTime(path, later.AtTheFolder());
            }
            if (!TBatchLock::HoldsOff(path, notices))
                removedAt = look;
        }
        EXPECT_EQ(removedAt, c.removedAtLook);
        EXPECT_EQ(TBatchLock::Exists(path), c.removedAtLook == 0);
        EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()) || c.removedAtLook == 0) << "the lock was left aside";
    }
}

// Of two PCs made from one image that both find a killed batch's lock left unwritten, one may
// remove it and put its own batch's lock in its place just before the other removes it: that one
// takes the new lock aside only for a moment, gives it back under its name and holds off.
TEST(BatchLock, LockPutInPlaceWhileALeftOneIsRemovedIsGivenBack)
{
    using namespace std::chrono;
    const std::string image = "0123456789abcdef0123456789abcdef";
    const long running = static_cast<long>(::getppid());
    const std::string killed = TBatchLock::OwnerMark(running, "0b1d2c3e-0000-4000-8000-000000000001", image);
    const std::string twins = TBatchLock::OwnerMark(running, "0b1d2c3e-0000-4000-8000-000000000003", image);
    FaultReset reset;
    ScratchFolder scratch("viverada-lock");
    const auto path = scratch / "processing.lck";
    scratch.Write("processing.lck", killed);
    const PlayedMachine pc({"0b1d2c3e-0000-4000-8000-000000000002", image, system_clock::now() + minutes(1)});
    const LaterLooks later;
    TBatchNotices notices;
    ASSERT_TRUE(TBatchLock::HoldsOff(path, notices));
    later.Pass(minutes(TBatchLock::UnwrittenMinutes + 1));
    bool replaced = false;
    SetCallFault([&](std::string_view call, const std::filesystem::path& target) {
        if (call == "rename" && target == path && !replaced) {
            replaced = true;
            std::filesystem::remove(path);
            std::ofstream(path, std::ios::binary) << twins;
        }
        return 0;
    });
    EXPECT_TRUE(TBatchLock::HoldsOff(path, notices));
    EXPECT_TRUE(replaced) << "the left lock was not judged dead";
    EXPECT_EQ(ReadBytes(path), twins);
    EXPECT_EQ(FileNames(scratch.Path()), std::vector<std::string>{"processing.lck"}) << "a file was left aside";
}

// A batch's lock is written again on a timer while the batch waits on one call (a document at a
// slow access point), so that its time never falls behind far enough to be taken for a killed
// batch's; the timer ends with the lock.
TEST(BatchLock, TimerWritesTheLockAgainWhileTheBatchWaits)
{
    using namespace std::chrono;
    FaultReset reset;
    TBatchLock::SetRewritePeriod(milliseconds(20));
    for (const Case& c : kEachWayALockIsPlaced) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch("viverada-lock");
        const auto path = scratch / "processing.lck";
        RefuseCalls(path, c.renameError, c.linkError);
        {
            TBatchLock lock(path);
            ASSERT_TRUE(lock.Held());
            const std::string mark = ReadBytes(path);
            SetModifiedTime(path, system_clock::now() - hours(2));
            const auto before = system_clock::now() - seconds(1);
            const auto deadline = steady_clock::now() + seconds(10);
            while (ModifiedTime(path) < before && steady_clock::now() < deadline)
                std::this_thread::sleep_for(milliseconds(5));
            EXPECT_GE(ModifiedTime(path), before) << "not written again while the batch waited";
            EXPECT_EQ(ReadBytes(path), mark);
        }
        EXPECT_FALSE(TBatchLock::Exists(path));
        // Ended with the lock: nothing writes a file of that name again.
        scratch.Write("processing.lck", "theirs");
        SetModifiedTime(path, system_clock::now() - hours(2));
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_LT(ModifiedTime(path), system_clock::now() - hours(1));
        std::filesystem::remove(path);
    }
    TBatchLock::SetRewritePeriod({});
}

// A batch stalled for long may be taken for a killed one by a PC made from the same image, which
// removes its lock and may put its own in its place: the stalled batch asks before each document
// whether its lock still stands, by the bytes under its name (a share may number it anew), and a
// name it cannot look at now says nothing either way.
TEST(BatchLock, StillStandsOnlyWhileItsNameShowsItsMark)
{
    const std::string twin = TBatchLock::OwnerMark(::getpid(), "0b1d2c3e-0000-4000-8000-000000000002", TBatchLock::MachineId());
    const struct {
        const char* what;
        std::optional<std::string> meanwhile; // what the name shows then; none: nothing
        int lookFault;
        bool stands;
        // What the batch tells when it stops: a share's error is no other copy's doing.
        TBatchLock::TStanding standing;
    } cases[] = {
        {"left as it was", std::nullopt, 0, true, TBatchLock::TStanding::Stands},
        {"removed", std::nullopt, 0, false, TBatchLock::TStanding::Taken},
        {"a twin's lock in its place", twin, 0, false, TBatchLock::TStanding::Taken},
        {"another program's lock in its place", "locked by the accounting import\n", 0, false, TBatchLock::TStanding::Taken},
        {"the share does not answer", std::nullopt, ENOTCONN, true, TBatchLock::TStanding::Unanswered},
        {"the share went", std::nullopt, ENOENT, false, TBatchLock::TStanding::Unreachable},
    };
    FaultReset reset;
    for (const Case& way : kEachWayALockIsPlaced)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(way.what) + ", " + c.what);
            ScratchFolder scratch("viverada-lock");
            const auto path = scratch / "processing.lck";
            RefuseCalls(path, way.renameError, way.linkError);
            TBatchLock lock(path);
            ASSERT_TRUE(lock.Held());
            EXPECT_TRUE(lock.StillStands()) << "just taken";
            lock.Refresh();
            if (c.meanwhile || std::string(c.what) == "removed")
                std::filesystem::remove(path);
            if (c.meanwhile)
                scratch.Write("processing.lck", *c.meanwhile);
            SetLookFault([&c, &path](const std::filesystem::path& looked) { return looked == path ? c.lookFault : 0; });
            EXPECT_EQ(lock.StillStands(), c.stands);
            EXPECT_EQ(lock.Standing(), c.standing);
            SetLookFault({});
        }
}

// The lock's stamp is the folder's clock, a share's server's, which may run ahead of this
// machine's or behind it: read at the moment by a file made there, it is taken as late as it can
// be, and only what is surely older than this boot by the margin counts as written before it.
TEST(BatchLock, WrittenBeforeBootAllowsForTheFoldersClockEitherWay)
{
    using namespace std::chrono;
    const auto ns = [](system_clock::time_point at) { return duration_cast<nanoseconds>(at.time_since_epoch()).count(); };
    const system_clock::time_point now = system_clock::now();
    const system_clock::time_point boot = now - hours(3);
    const auto margin = minutes(TBatchLock::ClockMarginMinutes);
    const struct {
        const char* what;
        system_clock::duration ahead; // the folder's clock against this machine's
        system_clock::duration writtenAfterBoot; // by this machine's clock
        bool before;
        system_clock::duration probeTook = milliseconds(20);
    } cases[] = {
        {"the same clock, an hour before", {}, -hours(1), true},
        {"the same clock, beyond the margin", {}, -margin - seconds(5), true},
        {"the same clock, within the margin", {}, -margin + seconds(5), false},
        {"the same clock, after", {}, minutes(1), false},
        {"the folder's clock an hour behind, written after", -hours(1), minutes(1), false},
        {"the folder's clock a day behind, written after", -hours(24), minutes(30), false},
        {"the folder's clock an hour behind, written before", -hours(1), -minutes(10), true},
        {"the folder's clock an hour ahead, written before", hours(1), -minutes(10), true},
        {"the folder's clock an hour ahead, written after", hours(1), minutes(1), false},
        {"the folder's clock read slowly, written just beyond the margin", {}, -margin - seconds(5), false, minutes(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file was made at the first moment the reading allows; the stamp is its clock's.
        const system_clock::time_point made = now - c.probeTook;
        const TBatchLock::TFolderClock folder{ns(made + c.ahead), made, now};
        EXPECT_EQ(TBatchLock::WrittenBeforeBoot(ns(boot + c.writtenAfterBoot + c.ahead), folder, boot), c.before);
    }
    // A share that tells no time stamps both with 0 (or thereabouts): never before the boot.
    for (const std::int64_t stamp : {std::int64_t{0}, std::int64_t{1'000'000'000}}) {
        SCOPED_TRACE(stamp);
        EXPECT_FALSE(TBatchLock::WrittenBeforeBoot(stamp, {stamp, now - milliseconds(20), now}, boot));
        EXPECT_FALSE(TBatchLock::WrittenBeforeBoot(stamp, {ns(now), now - milliseconds(20), now}, boot));
        // Nor left unwritten for long.
        EXPECT_FALSE(TBatchLock::LeftUnwrittenLong(stamp, ns(now)));
        EXPECT_FALSE(TBatchLock::LeftUnwrittenLong(ns(now - hours(1)), stamp));
    }
    EXPECT_TRUE(TBatchLock::LeftUnwrittenLong(ns(now - hours(1)), ns(now)));
}


// A running batch refreshes its lock, so that its time tells it still ran then, however the lock
// was given its name; the mark stays as it was.
TEST(BatchLock, RefreshTellsTheBatchStillRunsAndKeepsTheMark)
{
    FaultReset reset;
    for (const Case& c : kEachWayALockIsPlaced) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch("viverada-lock");
        const auto path = scratch / "processing.lck";
        RefuseCalls(path, c.renameError, c.linkError);
        TBatchLock lock(path);
        ASSERT_TRUE(lock.Held());
        const std::string mark = ReadBytes(path);
        SetModifiedTime(path, std::chrono::system_clock::now() - std::chrono::hours(2));
        const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
        lock.Refresh();
        EXPECT_GE(ModifiedTime(path), before);
        EXPECT_EQ(ReadBytes(path), mark);
    }
}

// Every look held off by a lock of another boot of this PC tells the minute the exchanges go on.
// That minute needs the folder's clock, read by making a file in the work folder: it is read once
// for the lock while the lock stays as it was, not at every scan tick, and again once the lock is
// written anew.
TEST(BatchLock, WaitTellsTheMinuteItGoesOnReadingTheFoldersClockOnceForALockAsItStands)
{
    FaultReset reset;
    ScratchFolder scratch("viverada-lock");
    const auto path = scratch / "processing.lck";
    int clockReads = 0;
    SetCallFault([&clockReads](std::string_view call, const std::filesystem::path&) {
        clockReads += call == "clock" ? 1 : 0;
        return 0;
    });
    const std::string mark = TBatchLock::OwnerMark(GonePid(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", TBatchLock::MachineId(), true);
    scratch.Write("processing.lck", mark);
    const auto looks = [&](int count) {
        for (int look = 0; look < count; ++look) {
            TBatchNotices notices;
            ASSERT_TRUE(TBatchLock::HoldsOff(path, notices));
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_NE(notices[0].Step.find("výmena pokračuje pri prvej komunikácii po "), std::string::npos)
                << notices[0].Text;
        }
    };
    looks(5);
    EXPECT_EQ(clockReads, 1);

    // Written anew by its batch, a second later by its own time.
    scratch.Write("processing.lck", mark);
    const timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    looks(3);
    EXPECT_EQ(clockReads, 2);
    SetCallFault({});
}

// What stands where the notes beside the program are written through (a FIFO, a folder, a link)
// never keeps a batch from its lock, nor holds it: the lock is placed and removed, unnoted.
TEST(BatchLock, WhatStandsUnderTheNotesTemporaryNameNeverHoldsABatch)
{
    const struct TCase {
        const char* what;
        std::function<void(const std::filesystem::path&)> plant;
    } cases[] = {
        {"a FIFO", [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
        {"a folder", [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }},
        {"a link", [](const std::filesystem::path& at) { std::filesystem::create_symlink("/nonexistent/notes", at); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch("viverada-lock");
        const ScratchFolder program("viverada-program");
        const ProgramFolder installed(program.Path());
        c.plant(TBatchLock::NotesPath().string() + ".new");
        const auto path = scratch / "processing.lck";
        {
            const TBatchLock lock(path);
            EXPECT_TRUE(lock.Held());
        }
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_FALSE(std::filesystem::exists(TBatchLock::NotesPath()));
    }
}
