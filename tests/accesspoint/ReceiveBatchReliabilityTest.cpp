#include "ReceivedCopies.h"

#include "accesspoint/BatchFiles.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ReceiveBatchReliability : public ReceivedCopiesFixture {
protected:
    // A receive batch in a child process that kills itself with SIGKILL just before its
    // `killAt`-th file step (writes, moves and removals; 0: never). Returns the number of steps
    // of a batch that ran to its end, -1 when it was killed.
    static int RunChildBatch(int killAt)
    {
        const pid_t child = ::fork();
        if (child < 0)
            throw std::runtime_error("fork failed");
        if (child == 0) {
            int steps = 0;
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
