#pragma once

#include "FakeAccessPoint.h"
#include "FakeDialogs.h"
#include "ScratchFolder.h"

#include "accesspoint/AccessPointSettings.h"
#include "accesspoint/TDMI.h"
#include "config/Settings.h"
#include "platform/ExecutablePath.h"

#include <gtest/gtest.h>

#include <memory>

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
        savedConnect_ = ApiConnectTimeoutMs;
        savedRead_ = ApiReadTimeoutMs;
        savedTotal_ = ApiTotalTimeoutMs;

        fake.AddUser(kUser, kPassword);
        ApiServerUrl = fake.BaseUrl();
        CurrentSender.ApiUserId = kUser;
        CurrentSender.ApiPassword = kPassword;
        WorkingPath = scratch / "work";
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            std::filesystem::create_directories(WorkingPath / folder);
        std::filesystem::create_directories(scratch / "bin");
        platform::SetExecutableDir(scratch / "bin");
        // Failures show within a test's time; a 127.0.0.1 answer never needs seconds.
        ApiConnectTimeoutMs = 2000;
        ApiReadTimeoutMs = 5000;
        ApiTotalTimeoutMs = 10000;
        dmi = std::make_unique<TDMI>();
    }

    void TearDown() override
    {
        dmi.reset();
        ApiServerUrl = savedUrl_;
        CurrentSender = savedSender_;
        WorkingPath = savedWorkingPath_;
        ApiConnectTimeoutMs = savedConnect_;
        ApiReadTimeoutMs = savedRead_;
        ApiTotalTimeoutMs = savedTotal_;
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
    std::int32_t savedConnect_ = 0, savedRead_ = 0, savedTotal_ = 0;
};
