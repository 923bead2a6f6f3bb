#include "BatchFixture.h"

#include "accesspoint/BatchFiles.h"
#include "accesspoint/WorkFolderCleanUp.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class SendBatchReliability : public BatchFixture {
protected:
    static constexpr int kDocuments = 40;
    static constexpr int kRounds = 6;

    static std::string Number(int i) { return "R" + std::to_string(1000 + i); }

    // How many copies of each document the work folders hold, by document number.
    std::map<std::string, int> CopiesInFolders() const
    {
        std::map<std::string, int> copies;
        for (const char* folder : {"INBOX", "SENT", "ERROR"}) {
            for (const std::string& name : Names(folder)) {
                const std::string text = Read(folder, name);
                const auto at = text.find("<cbc:ID>R");
                if (at != std::string::npos)
                    ++copies[text.substr(at + 8, 5)];
            }
        }
        return copies;
    }

    void ExpectEveryDocumentOnce(const char* when)
    {
        SCOPED_TRACE(when);
        const auto copies = CopiesInFolders();
        EXPECT_EQ(copies.size(), static_cast<std::size_t>(kDocuments));
        for (const auto& [number, count] : copies)
            EXPECT_EQ(count, 1) << number;
    }

    // A batch in a child process, killed after `killAfter` unless it ended before; true when killed.
    bool RunChildBatch(std::chrono::milliseconds killAfter)
    {
        const pid_t child = ::fork();
        if (child < 0)
            throw std::runtime_error("fork failed");
        if (child == 0) {
            int sent = 0;
            try {
                TDMI dmi;
                sent = dmi.SendInvoices();
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(sent >= 0 ? 0 : 1);
        }
        const auto deadline = std::chrono::steady_clock::now() + killAfter;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(child, &status, WNOHANG) == child)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return WIFSIGNALED(status);
    }

};

} // namespace

TEST_F(SendBatchReliability, KilledBatchesLoseNothingAndRepeatAtMostOneDocumentPerKill)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> killAfterMs(0, 200);

    for (int i = 0; i < kDocuments; ++i)
        PutInInbox(Number(i) + ".xml", SmallInvoice(Number(i)));
    fake.SetDelayMs(4); // a whole batch takes about twice the longest wait before a kill

    int kills = 0;
    for (int round = 0; round < kRounds; ++round) {
        if (RunChildBatch(std::chrono::milliseconds(killAfterMs(random))))
            ++kills;
        ExpectEveryDocumentOnce(("after round " + std::to_string(round)).c_str());
        RemoveStaleLock();
    }
    fake.SetDelayMs(0);
    EXPECT_FALSE(RunChildBatch(std::chrono::seconds(60))) << "the last batch did not end";
    RemoveStaleLock();

    ExpectEveryDocumentOnce("at the end");
    EXPECT_TRUE(Names("INBOX").empty());
    EXPECT_EQ(Names("SENT").size(), static_cast<std::size_t>(kDocuments));
    std::map<std::string, int> received;
    for (const FakeSentDocument& sent : fake.SentDocuments())
        ++received[sent.body.substr(sent.body.find("<cbc:ID>R") + 8, 5)];
    EXPECT_EQ(received.size(), static_cast<std::size_t>(kDocuments));
    int twice = 0;
    for (const auto& [number, count] : received)
        twice += count - 1;
    EXPECT_LE(twice, kills) << kills << " kills";
    RecordProperty("kills", kills);
    RecordProperty("sentTwice", twice);
}

// Another installation over the same work folder that starts while this one files a document by
// a claim (a share without hard links) leaves the claim to the batch holding the lock: the
// document is filed, not written into a name removed under it.
TEST_F(SendBatchReliability, ClaimInFlightIsLeftAloneByAnotherInstallationStarting)
{
    const std::string document = SmallInvoice("FA1");
    PutInInbox("1.xml", document);
    const std::filesystem::path sent = Folder("SENT");
    int starts = 0;
    SetCallFault([&](std::string_view call, const std::filesystem::path& path) {
        if (call == "renameat2")
            return EINVAL;
        if (call == "link")
            return EPERM;
        if (call == "rename" && path.parent_path() == sent) {
            // The name is claimed, the bytes about to go into it: the other installation starts.
            if (starts++ == 0)
                CleanUpWorkFolders([] { return false; });
            return EPERM;
        }
        return 0;
    });
    struct Reset {
        ~Reset() { SetCallFault({}); }
    } reset;

    EXPECT_EQ(dmi->SendInvoices(), 1);
    SetCallFault({});
    EXPECT_EQ(starts, 1);
    const auto names = Names("SENT");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(Read("SENT", names[0]), document);
    EXPECT_TRUE(Names("INBOX").empty());
    EXPECT_EQ(ErrorNames(), std::vector<std::string>{});
}
