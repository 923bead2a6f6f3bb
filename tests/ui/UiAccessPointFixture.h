#pragma once

#include "UiFixture.h"

#include "AccessPointFixture.h"
#include "accesspoint/TDMI.h"
#include "platform/ExecutablePath.h"

#include <memory>
#include <optional>

// The program's windows with an access point module that talks to a fake access point, which
// knows our sender's API account.
class UiAccessPointFixture : public UiFixture {
protected:
    static constexpr const char* kUser = "firma-api";
    static constexpr const char* kPassword = "tajne-heslo-123";

    void SetUp() override
    {
        UiFixture::SetUp();
        fake.AddUser(kUser, kPassword);
        StartProgram();
        timeouts.emplace(); // after the start: loading peppol.ini sets the time-outs
        // comm_Log.txt goes beside the executable: the pretend installation's.
        platform::SetExecutableDir(install.Path());
        ApiServerUrl = fake.BaseUrl();
        CurrentSender.ApiUserId = kUser;
        CurrentSender.ApiPassword = kPassword;
        dmi = std::make_unique<TDMI>();
        DMI = dmi.get();
    }

    void TearDown() override
    {
        DMI = nullptr;
        dmi.reset();
        timeouts.reset();
        ApiServerUrl.clear();
        platform::SetExecutableDir({});
        UiFixture::TearDown();
    }

    std::optional<ShortApiTimeouts> timeouts;
    FakeAccessPoint fake;
    std::unique_ptr<TDMI> dmi;
};
