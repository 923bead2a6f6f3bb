#pragma once

#include "FakeAccessPoint.h"
#include "FakeDialogs.h"
#include "ScratchFolder.h"

#include "config/AccessPointSettings.h"
#include "accesspoint/TDMI.h"
#include "config/Settings.h"
#include "platform/ExecutablePath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// Settings pointed at `fake` with `user` known to it as our sender's API account, and the work
// path at `work` with its five folders made.
inline void UseFakeAccessPoint(FakeAccessPoint& fake, const std::string& user, const std::string& password,
                               const std::filesystem::path& work)
{
    fake.AddUser(user, password);
    ApiServerUrl = fake.BaseUrl();
    CurrentSender.ApiUserId = user;
    CurrentSender.ApiPassword = password;
    WorkingPath = work;
    for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
        std::filesystem::create_directories(WorkingPath / folder);
}

// Short API time-outs while it lives, the earlier ones back afterwards: failures show within a
// test's time, and a 127.0.0.1 answer never needs seconds.
class ShortApiTimeouts {
public:
    ShortApiTimeouts()
    {
        ApiConnectTimeoutMs = 2000;
        ApiReadTimeoutMs = 5000;
        ApiTotalTimeoutMs = 10000;
    }
    ~ShortApiTimeouts()
    {
        ApiConnectTimeoutMs = connect_;
        ApiReadTimeoutMs = read_;
        ApiTotalTimeoutMs = total_;
    }
    ShortApiTimeouts(const ShortApiTimeouts&) = delete;
    ShortApiTimeouts& operator=(const ShortApiTimeouts&) = delete;

private:
    std::int32_t connect_ = ApiConnectTimeoutMs, read_ = ApiReadTimeoutMs, total_ = ApiTotalTimeoutMs;
};

// A data module talking to a fresh fake access point, with our own sender's credentials set,
// the work folders and comm_Log.txt in a scratch folder, and dialogs answered by a fake.
class AccessPointFixture : public ::testing::Test {
protected:
    static constexpr const char* kUser = "firma-api";
    static constexpr const char* kPassword = "He\"s\\lo-žltý";

    void SetUp() override
    {
        savedUrl_ = ApiServerUrl;
        savedSender_ = CurrentSender;
        savedWorkingPath_ = WorkingPath;

        UseFakeAccessPoint(fake, kUser, kPassword, scratch / "work");
        std::filesystem::create_directories(scratch / "bin");
        platform::SetExecutableDir(scratch / "bin");
        timeouts_.emplace();
        dmi = std::make_unique<TDMI>();
    }

    void TearDown() override
    {
        dmi.reset();
        ApiServerUrl = savedUrl_;
        CurrentSender = savedSender_;
        WorkingPath = savedWorkingPath_;
        timeouts_.reset();
        platform::SetExecutableDir({});
    }

    std::filesystem::path CommLogFile() const { return scratch.Path() / "bin" / "comm_Log.txt"; }
    std::string CommLogText() const { return ReadBytes(CommLogFile()); }

    ScratchFolder scratch{"viverada-ap"};
    FakeAccessPoint fake;
    FakeDialogs dialogs;
    std::unique_ptr<TDMI> dmi;

private:
    std::string savedUrl_;
    TParty savedSender_;
    std::filesystem::path savedWorkingPath_;
    std::optional<ShortApiTimeouts> timeouts_;
};
