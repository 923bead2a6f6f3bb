#pragma once

#include "config/InstallDefaults.h"
#include "config/Settings.h"
#include "platform/DataProtection.h"
#include "platform/ExecutablePath.h"

#include "ScratchFolder.h"
#include "SettingsReset.h"

#include <gtest/gtest.h>

// Settings globals at their initial values, the executable's folder and the protection key in
// a scratch folder, and everything put back afterwards, so tests never touch the real ones.
class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(ProgramFolder());
        platform::SetExecutableDir(ProgramFolder());
        IsolateSettings(folder / "keys" / "protection.key");
        InstallDefaults().ConfigPassword = "rootKestrel";
        InstallDefaults().ConfigPasswordSet = true;
    }
    void TearDown() override
    {
        RestoreSettings();
        platform::SetExecutableDir({});
    }

    std::filesystem::path ProgramFolder() const { return folder / "program"; }
    std::filesystem::path Ini() const { return ProgramFolder() / "peppol.ini"; }

    ScratchFolder folder;
};
