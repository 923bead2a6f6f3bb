#include "accesspoint/BatchLock.h"
#include "platform/FileSnapshot.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

// A lock's mark read cut short (a share that reconnects gives its first part) tells nothing of
// whose lock it is: no lock is judged dead on it, and a batch's own lock is not taken for
// another's; the file stays as it was.

namespace {

long GonePid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<long>(child);
}

struct CutReset {
    ~CutReset() { platform::SetReadCut({}); }
};

// Cuts every read of `path` after `at` bytes.
void CutReadsOf(const std::filesystem::path& path, std::uintmax_t at)
{
    platform::SetReadCut([path, at](const std::filesystem::path& read) {
        return read == path ? std::optional<std::uintmax_t>(at) : std::nullopt;
    });
}

} // namespace

TEST(BatchLockCutReads, MarkReadCutShortIsNeverJudgedDead)
{
    const std::string boot = TBatchLock::BootId();
    ASSERT_FALSE(TBatchLock::MachineId().empty()) << "the system tells no machine id";
    const std::string otherMachine = "0123456789abcdef0123456789abcdef";
    const struct {
        const char* what;
        std::string mark;
        bool stale; // read whole
    } cases[] = {
        {"ours, of a process that ended", TBatchLock::OwnerMark(GonePid(), boot), true},
        // Cut before its machine id, it would read as ours.
        {"of another machine, in our boot id", TBatchLock::OwnerMark(GonePid(), boot, otherMachine), false},
        {"of another machine, written again on a timer", TBatchLock::OwnerMark(GonePid(), boot, otherMachine, true), false},
    };
    CutReset reset;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch("viverada-lock-cut");
        const std::filesystem::path path = scratch.Write("processing.lck", c.mark);
        ASSERT_EQ(TBatchLock::IsOwnDeadLock(path), c.stale);
        for (std::uintmax_t at = 0; at < c.mark.size(); ++at) {
            SCOPED_TRACE("cut after " + std::to_string(at) + " bytes");
            CutReadsOf(path, at);
            EXPECT_FALSE(TBatchLock::IsOwnDeadLock(path));
            platform::SetReadCut({});
            EXPECT_EQ(ReadBytes(path), c.mark);
        }
    }
}

TEST(BatchLockCutReads, OwnLockReadCutShortStillStands)
{
    ScratchFolder scratch("viverada-lock-cut");
    const std::filesystem::path path = scratch / "processing.lck";
    TBatchLock lock(path);
    ASSERT_TRUE(lock.Held());
    const std::string mark = ReadBytes(path);
    ASSERT_FALSE(mark.empty());
    CutReset reset;
    for (std::uintmax_t at = 0; at < mark.size(); ++at) {
        SCOPED_TRACE("cut after " + std::to_string(at) + " bytes");
        CutReadsOf(path, at);
        EXPECT_TRUE(lock.StillStands()) << "a read cut short was taken for another's lock";
        platform::SetReadCut({});
        EXPECT_EQ(ReadBytes(path), mark);
    }
}
