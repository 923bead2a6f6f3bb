#include "BatchFixture.h"

#include "accesspoint/BatchLock.h"
#include "accesspoint/ExchangeLog.h"
#include "accesspoint/HoldingStart.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr const char* kPassedOverTitle = "Výmena nečaká na spustenie inej inštalácie.";

class HoldingStartMarks : public BatchFixture {
protected:
    void TearDown() override
    {
        SetHoldingStartYield(0ms);
        BatchFixture::TearDown();
    }

    std::filesystem::path MarkPath() const { return HoldingStartMarkPath(GetLockFilePath()); }

    // How many notices of the batch told a mark passed over, and that they named it.
    long PassedOverNotices() const
    {
        return std::count_if(dmi->BatchNotices.begin(), dmi->BatchNotices.end(), [this](const TBatchNotice& notice) {
            return notice.Title == kPassedOverTitle && notice.Text.find(ShownPath(MarkPath())) != std::string::npos;
        });
    }
};

// A batch that finds another start's mark and no lock waits for that start to take the lock, and
// is then held off by it, instead of posting what that start is about to file.
TEST_F(HoldingStartMarks, BatchLetsAStartThatWaitsTakeTheLockFirst)
{
    PutInInbox("HM1.xml", SmallInvoice("HM1"));
    // A start of another installation that met a lock which goes now: its mark is there, and it
    // takes the lock a moment later. The child of a process with threads (the fake access point's)
    // makes only system calls: a lock or an allocation another thread held at the fork stays held.
    const std::string markPath = MarkPath().string();
    const std::string lockPath = GetLockFilePath().string();
    const std::string mark = TBatchLock::OwnerMark(4242, "0b1d2c3e-0000-4000-8000-000000000041", "fedcba9876543210fedcba9876543241");
    const pid_t start = ::fork();
    if (start == 0) {
        const auto place = [](const char* path, const std::string& text, int flags) {
            const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
            const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            return (fd < 0 || ::close(fd) == 0) && written;
        };
        const auto pause = [](long ms) {
            timespec wait{ms / 1000, (ms % 1000) * 1000000};
            while (::nanosleep(&wait, &wait) != 0) {
            }
        };
        if (!place(markPath.c_str(), mark, O_TRUNC))
            ::_exit(1);
        pause(300);
        if (!place(lockPath.c_str(), mark, O_EXCL))
            ::_exit(2);
        ::unlink(markPath.c_str());
        pause(700);
        ::unlink(lockPath.c_str());
        ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(MarkPath()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(dmi->SendInvoices(), 0) << "the batch took the lock before the start that waited";
    EXPECT_TRUE(std::any_of(dmi->BatchNotices.begin(), dmi->BatchNotices.end(),
                            [](const TBatchNotice& notice) { return notice.Waits > 0; }))
        << "the start's lock was not told";
    int status = -1;
    ::waitpid(start, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other start could not place its files";
    EXPECT_EQ(dmi->SendInvoices(), 1);
    EXPECT_EQ(PassedOverNotices(), 0);
}

// A mark no start stands behind (its start killed, a file planted, one a power cut cut short)
// holds each batch kind off for moments, once in a process, and is told once; it is never
// removed by a batch, which did not write it.
TEST_F(HoldingStartMarks, MarkNoStartStandsBehindHoldsBatchesOffOnceAndIsTold)
{
    // Marks of their own in every run: a process passes over a mark it met once.
    const long killed = 100000 + static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count() % 800000);
    const std::string killedMark = TBatchLock::OwnerMark(killed, "0b1d2c3e-0000-4000-8000-000000000031",
                                                         "fedcba9876543210fedcba9876543231");
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a killed start's", killedMark},
        {"planted", "nothing of ours " + scratch.Path().filename().string() + "\n"},
        {"cut short by a power cut", killedMark.substr(0, 16)},
    };
    SetHoldingStartYield(300ms);
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(MarkPath(), std::ios::binary) << c.text;
        const auto putNext = [&number, this] {
            const std::string id = "HP" + std::to_string(++number);
            PutInInbox(id + ".xml", SmallInvoice(id));
        };
        putNext();
        EXPECT_EQ(dmi->SendInvoices(), 1);
        EXPECT_EQ(PassedOverNotices(), 1);
        putNext();
        EXPECT_EQ(dmi->SendInvoices(), 1);
        dmi->ReceiveInvoices();
        EXPECT_EQ(PassedOverNotices(), 0) << "told again";
        EXPECT_EQ(ReadBytes(MarkPath()), c.text) << "a batch changed the mark";
        std::filesystem::remove(MarkPath());
    }
    EXPECT_EQ(Names("SENT").size(), 6u);
    EXPECT_TRUE(Names("IMPORT").empty());
}

} // namespace
