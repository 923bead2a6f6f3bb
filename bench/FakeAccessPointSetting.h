#pragma once

#include "BatchFixture.h"

#include "platform/ExecutablePath.h"

// What every batch benchmark works in: a fake access point on 127.0.0.1 that knows the bench's
// API account, the work folders and the program folder in a scratch folder on the disk of the
// system's temporary folder.
struct FakeAccessPointSetting {
    static constexpr const char* kUser = "firma-api";
    static constexpr const char* kPassword = "heslo";

    FakeAccessPointSetting()
    {
        UseFakeAccessPoint(fake, kUser, kPassword, scratch / "work");
        platform::SetExecutableDir(scratch.Path());
    }

    ScratchFolder scratch{"viverada-bench"};
    FakeAccessPoint fake;
};
