#include "accesspoint/BatchFiles.h"
#include "accesspoint/BatchLock.h"
#include "accesspoint/FileSteps.h"
#include "accesspoint/LeftClaims.h"
#include "platform/Exception.h"
#include "platform/ExecutablePath.h"
#include "platform/FileSnapshot.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// A file read cut short (a share that reconnects gives its first part) is no file: nothing is
// decided on it, and it stays as it was. A lock's mark so read tells nothing of whose lock it
// is; a document so read is not copied to another file system in part.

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

// A move between file systems copies what it read: read cut short, the copy would be a part of
// the document with the original gone. The move fails instead, and both places stay as they were.
TEST(BatchFilesCutReads, MoveBetweenFileSystemsOfAFileReadCutShortLeavesBothPlacesAsTheyWere)
{
    const std::string bytes = "<Invoice>" + std::string(5000, 'x') + "</Invoice>";
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path& source, const std::filesystem::path& target)> move;
        std::optional<std::string> there; // the target's bytes before; none: no target
    } cases[] = {
        {"replacing, no file there", [](auto& source, auto& target) { MoveFileReplacing(source, target); }, std::nullopt},
        {"replacing another file", [](auto& source, auto& target) { MoveFileReplacing(source, target); }, "<Invoice/>"},
        {"keeping others", [](auto& source, auto& target) { MoveFileKeepingOthers(source, target); }, std::nullopt},
    };
    CutReset reset;
    struct CallReset {
        ~CallReset() { SetCallFault({}); }
    } callReset;
    for (const auto& c : cases)
        for (const std::uintmax_t at : {std::uintmax_t{0}, bytes.size() / 2, bytes.size() - 1}) {
            SCOPED_TRACE(std::string(c.what) + ", cut after " + std::to_string(at) + " bytes");
            ScratchFolder scratch("viverada-move-cut");
            const std::filesystem::path source = scratch.Write("INBOX/1.xml", bytes);
            std::filesystem::create_directories(scratch / "SENT");
            const std::filesystem::path target = scratch / "SENT" / "1.xml";
            if (c.there)
                WriteBytes(target, *c.there);
            // SENT on another file system.
            SetCallFault([source](std::string_view call, const std::filesystem::path& path) {
                return call == "source" && path == source ? EXDEV : 0;
            });
            CutReadsOf(source, at);
            EXPECT_THROW(c.move(source, target), platform::Exception);
            platform::SetReadCut({});
            SetCallFault({});
            EXPECT_EQ(ReadBytes(source), bytes);
            EXPECT_EQ(std::filesystem::exists(target), c.there.has_value());
            if (c.there) {
                EXPECT_EQ(ReadBytes(target), *c.there);
            }
            EXPECT_EQ(FileNames(scratch / "SENT").size(), c.there ? 1u : 0u) << "a temporary copy was left";
        }
}

// A claim a crash left is judged by the bytes of its copy and of its source: read cut short, a
// source would look shorter than its copy (another document: the note goes, and a document left
// in two places goes out again), a copy shorter than it is. Either read waits for the next look,
// and nothing is removed.
TEST(LeftClaimsCutReads, ClaimJudgedOnAReadCutShortWaitsAndRemovesNothing)
{
    const std::string doc = "<Invoice><cbc:ID>FA1</cbc:ID></Invoice>";
    const struct {
        const char* what;
        std::string copy; // what the claimed name holds
    } cases[] = {
        {"a copy cut short", doc.substr(0, 12)},
        {"a whole copy, the source not yet removed", doc},
    };
    CutReset reset;
    for (const auto& c : cases)
        for (const bool sourceCut : {true, false})
            for (const double part : {0.0, 0.5}) {
                ScratchFolder scratch("viverada-claim-cut");
                for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
                    std::filesystem::create_directories(scratch / folder);
                std::filesystem::create_directories(scratch / "bin");
                platform::SetExecutableDir(scratch / "bin");
                const TClaimFolders folders{scratch / "INBOX", scratch / "SENT", scratch / "ERROR", scratch / "RECEIVE",
                                            scratch / "IMPORT"};
                const std::filesystem::path source = scratch.Write("INBOX/1.xml", doc);
                const std::filesystem::path target = scratch.Write("SENT/1.xml", c.copy);
                const std::filesystem::path note =
                    scratch.Write("SENT/.viverada-claim-Ab12Cd", ClaimNoteText(scratch / "SENT", "1.xml", source));
                const std::filesystem::path cut = sourceCut ? source : target;
                const auto at = static_cast<std::uintmax_t>(static_cast<double>(std::filesystem::file_size(cut)) * part);
                SCOPED_TRACE(std::string(c.what) + ", " + (sourceCut ? "the source" : "the copy") + " cut after " +
                             std::to_string(at) + " bytes");
                const TBatchLock lock(scratch / "IMPORT" / "processing.lck");
                ASSERT_TRUE(lock.Held());

                CutReadsOf(cut, at);
                EXPECT_EQ(RemoveLeftClaims(folders, lock), std::vector<std::filesystem::path>{source});
                platform::SetReadCut({});
                EXPECT_EQ(ReadBytes(source), doc);
                EXPECT_EQ(ReadBytes(target), c.copy);
                EXPECT_TRUE(std::filesystem::exists(note)) << "the claim was judged on a part of a file";

                // Read whole, the copy is taken back: the source stays the one copy.
                EXPECT_TRUE(RemoveLeftClaims(folders, lock).empty());
                EXPECT_FALSE(std::filesystem::exists(target));
                EXPECT_FALSE(std::filesystem::exists(note));
                EXPECT_EQ(ReadBytes(source), doc);
                platform::SetExecutableDir({});
            }
}
