#include "ReceivedCopies.h"

#include "accesspoint/FileSteps.h"
#include "accesspoint/WorkFolderCleanUp.h"
#include "config/WorkFolders.h"

#include "OwnInodeLinks.h"
#include "SshfsMount.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Work folders on a share whose hard links give the new name an inode number of its own, as
// sshfs mounted with no options does.
class ShareLinks : public ReceivedCopiesFixture {
protected:
    void TearDown() override
    {
        SetCallFault({});
        ReceivedCopiesFixture::TearDown();
    }

    // Names of every work folder's entries that no exchange should leave: the lock, temporary
    // files, claims.
    std::vector<std::string> LeftOver() const
    {
        std::vector<std::string> left;
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            for (const std::string& name : Names(folder))
                if (name == "processing.lck" || name.starts_with("."))
                    left.push_back(std::string(folder) + "/" + name);
        return left;
    }

    // A batch of an earlier run killed while it held the lock, then three starts of the program,
    // each with an exchange: every document goes out once and comes in once, and no start or
    // exchange holds another off.
    void ExchangeOverThreeStarts()
    {
        const pid_t killed = ::fork();
        if (killed == 0) {
            const TBatchLock lock(GetLockFilePath());
            ::_exit(lock.Held() ? 0 : 1);
        }
        int status = -1;
        ::waitpid(killed, &status, 0);
        ASSERT_EQ(status, 0) << "the killed batch took no lock";
        ASSERT_TRUE(TBatchLock::Exists(GetLockFilePath()));
        int number = 0;
        for (int start = 0; start < 3; ++start) {
            SCOPED_TRACE("start " + std::to_string(start + 1));
            EXPECT_EQ(CleanUpWorkFolders([] { return false; }), "");
            EXPECT_EQ(LeftOver(), std::vector<std::string>{}) << "after the start-up's tidy-up";
            for (int i = 0; i < 2; ++i) {
                ++number;
                PutInInbox(std::to_string(number) + ".xml", SmallInvoice("FA" + std::to_string(number)));
            }
            AddWaiting("S" + std::to_string(start + 1) + "-", 2);
            EXPECT_EQ(dmi->SendInvoices(), 2) << (dmi->BatchNotices.empty() ? "" : dmi->BatchNotices.front().Text);
            EXPECT_EQ(dmi->ReceiveInvoices(), 2) << (dmi->BatchNotices.empty() ? "" : dmi->BatchNotices.front().Text);
            EXPECT_EQ(LeftOver(), std::vector<std::string>{}) << "after the exchange";
        }
        EXPECT_EQ(fake.SentDocuments().size(), 6u);
        EXPECT_EQ(Names("SENT").size(), 6u);
        EXPECT_TRUE(Names("INBOX").empty());
        EXPECT_EQ(Downloaded(), 6);
        ExpectLedgerAgrees();
    }
};

TEST_F(ShareLinks, SendsAndReceivesWhereLinkedNamesShowInodesOfTheirOwn)
{
    SetCallFault(LinksWithInodesOfTheirOwn(WorkingPath));
    ExchangeOverThreeStarts();
}

// The same on a real sshfs mount, as a user mounts it (no options), over an sshd of the test's own.
TEST_F(ShareLinks, SendsAndReceivesOnAnSshfsShare)
{
    const SshfsMount mount(scratch / "share", scratch / "mounted", scratch / "ssh");
    if (!mount.Mounted())
        GTEST_SKIP() << "no sshfs share here: " << mount.Why() << "; the share is tested through the seam only";
    UseFakeAccessPoint(fake, kUser, kPassword, scratch / "mounted" / "work");
    ExchangeOverThreeStarts();
    WorkingPath = scratch / "work";
}

} // namespace
