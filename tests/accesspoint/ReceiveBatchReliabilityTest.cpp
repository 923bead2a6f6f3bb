#include "ReceivedCopies.h"

#include "accesspoint/BatchFiles.h"
#include "accesspoint/ClaimKey.h"

#include <algorithm>
#include <cerrno>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ReceiveBatchReliability : public ReceivedCopiesFixture {
protected:
    // A receive batch in a child process that kills itself with SIGKILL just before its
    // `killAt`-th file step (writes, moves and removals; 0: never). Returns the number of steps
    // of a batch that ran to its end, -1 when it was killed. `importUnread`: every read of a
    // document's IMPORT copy fails, as on a share that reconnects.
    static int RunChildBatch(int killAt, bool importUnread = false)
    {
        const pid_t child = ::fork();
        if (child < 0)
            throw std::runtime_error("fork failed");
        if (child == 0) {
            int steps = 0;
            if (importUnread)
                SetLookFault([](const std::filesystem::path& path) {
                    return path.parent_path().filename() == "IMPORT" && path.filename().string().ends_with(").xml") ? EIO : 0;
                });
            SetFileFault([&](const std::filesystem::path&) {
                if (++steps == killAt)
                    ::raise(SIGKILL);
                return 0;
            });
            try {
                TDMI dmi;
                dmi.ReceiveInvoices();
            } catch (...) {
                ::_exit(255);
            }
            ::_exit(steps < 255 ? steps : 254);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

};

} // namespace

TEST_F(ReceiveBatchReliability, KillAtAnyStepLosesNoServedDocument)
{
    constexpr int kDocuments = 3;
    AddWaiting("S", kDocuments);
    const int steps = RunChildBatch(0);
    ASSERT_GT(steps, kDocuments);
    ASSERT_LT(steps, 254);
    ExpectLedgerAgrees();

    for (int killAt = 1; killAt <= steps; ++killAt) {
        SCOPED_TRACE("killed before step " + std::to_string(killAt) + " of " + std::to_string(steps));
        AddWaiting("K" + std::to_string(killAt) + "-", kDocuments);
        EXPECT_EQ(RunChildBatch(killAt), -1);
        RemoveStaleLock();
        // The next exchange finishes what the killed one was given, then fetches the rest.
        dmi->ReceiveInvoices();
        EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
        ExpectLedgerAgrees();
        EXPECT_EQ(fake.WaitingDocuments().size(), static_cast<std::size_t>(Downloaded()));
    }
    EXPECT_TRUE(fake.Violations().empty());
}

// The same while no IMPORT copy can be read back: the batches that place them keep a record of
// each until a later exchange sees it, and a kill at any of their steps files no document twice.
TEST_F(ReceiveBatchReliability, KillAtAnyStepWhileImportCopiesCannotBeReadBackFilesEachOnce)
{
    constexpr int kDocuments = 2;
    AddWaiting("U", kDocuments);
    // The records' key is made by the first batch that keeps one: made before, every batch
    // counted takes the same steps.
    TClaimKeys keys;
    ReadOrMakeClaimKey(keys);
    const int steps = RunChildBatch(0, true);
    ASSERT_GT(steps, kDocuments);
    ASSERT_LT(steps, 254);
    dmi->ReceiveInvoices();
    EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
    ExpectLedgerAgrees();

    for (int killAt = 1; killAt <= steps; ++killAt) {
        SCOPED_TRACE("killed before step " + std::to_string(killAt) + " of " + std::to_string(steps));
        AddWaiting("V" + std::to_string(killAt) + "-", kDocuments);
        EXPECT_EQ(RunChildBatch(killAt, true), -1);
        RemoveStaleLock();
        // Still unread at the next exchange: what was placed is not placed again.
        EXPECT_GE(RunChildBatch(0, true), 0);
        for (const FakeWaitingDocument& document : fake.WaitingDocuments()) {
            const std::string name = NameOf(document);
            const std::string stem = name.substr(0, name.size() - 4);
            for (const char* folder : {"IMPORT", "RECEIVE"}) {
                const auto names = Names(folder);
                EXPECT_LE(std::count_if(names.begin(), names.end(), [&](auto& n) { return n.starts_with(stem); }), 1)
                    << folder << " " << name;
            }
        }
        dmi->ReceiveInvoices();
        EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
        for (const std::string& name : Names("IMPORT"))
            EXPECT_FALSE(name.starts_with(".received-") || name.starts_with(".set-aside-")) << name;
        ExpectLedgerAgrees();
        EXPECT_EQ(fake.WaitingDocuments().size(), static_cast<std::size_t>(Downloaded()));
    }
    EXPECT_TRUE(fake.Violations().empty());
}
