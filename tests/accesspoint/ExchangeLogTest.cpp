#include "ScratchFolder.h"

#include "accesspoint/ExchangeLog.h"
#include "config/Settings.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/ExecutablePath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

class ExchangeLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedWorkingPath_ = WorkingPath;
        WorkingPath = scratch / "work";
        std::filesystem::create_directories(WorkingPath / "ERROR");
        platform::SetExecutableDir(scratch.Path());
        // 5 March 2026 09:04:07 local time, whatever the machine's zone.
        platform::SetClock([] {
            std::tm local{};
            local.tm_year = 126;
            local.tm_mon = 2;
            local.tm_mday = 5;
            local.tm_hour = 9;
            local.tm_min = 4;
            local.tm_sec = 7;
            local.tm_isdst = -1;
            return std::chrono::system_clock::from_time_t(std::mktime(&local));
        });
    }
    void TearDown() override
    {
        WorkingPath = savedWorkingPath_;
        platform::SetExecutableDir({});
        platform::SetClock({});
    }

    ScratchFolder scratch{"viverada-log"};

private:
    std::filesystem::path savedWorkingPath_;
};

} // namespace

TEST_F(ExchangeLog, EntriesAreStampedAndAppended)
{
    CommLog("{\"a\":1}");
    CommLog("");
    CommLog("žltý");
    EXPECT_EQ(ReadBytes(scratch / "comm_Log.txt"),
              "\r\n>>> 05.03.2026 09:04:07\r\n{\"a\":1}"
              "\r\n>>> 05.03.2026 09:04:07\r\n"
              "\r\n>>> 05.03.2026 09:04:07\r\nžltý");
}

TEST_F(ExchangeLog, ErrorLogLivesInTheErrorFolder)
{
    ErrorLog("SendInvoice()\r\nchyba");
    EXPECT_EQ(ReadBytes(WorkingPath / "ERROR" / "errorLog.txt"),
              "\r\n>>> 05.03.2026 09:04:07\r\nSendInvoice()\r\nchyba");
    EXPECT_FALSE(std::filesystem::exists(scratch / "comm_Log.txt"));
}

TEST_F(ExchangeLog, LogThatCannotBeOpenedThrowsAndWritesNothing)
{
    std::filesystem::remove_all(WorkingPath / "ERROR");
    EXPECT_THROW(ErrorLog("x"), platform::Exception);
    EXPECT_FALSE(std::filesystem::exists(WorkingPath / "ERROR"));

    WorkingPath.clear();
    EXPECT_THROW(ErrorLog("x"), platform::Exception);
    EXPECT_FALSE(std::filesystem::exists("errorLog.txt"));
}
