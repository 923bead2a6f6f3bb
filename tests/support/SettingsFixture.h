#pragma once

#include "config/InstallDefaults.h"
#include "config/Settings.h"
#include "platform/DataProtection.h"
#include "platform/ExecutablePath.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

// Settings globals at their initial values, the executable's folder and the protection key in
// a scratch folder, and everything put back afterwards, so tests never touch the real ones.
class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(ProgramFolder());
        platform::SetExecutableDir(ProgramFolder());
        platform::SetDataProtectionKeyFile(folder / "keys" / "protection.key");
        ResetSettings();
        InstallDefaults() = {};
        InstallDefaults().ConfigPassword = "rootKestrel";
        InstallDefaults().ConfigPasswordSet = true;
    }
    void TearDown() override
    {
        ResetSettings();
        InstallDefaults() = {};
        platform::SetExecutableDir({});
        platform::SetDataProtectionKeyFile({});
    }

    static void ResetSettings()
    {
        CurrentSender = TParty{};
        IniFilePath.clear();
        WorkingPath.clear();
        ConfigPassword.clear();
        ScanTimeout = 0;
        ScanServerTimeout = 0;
        TestMode = false;
        CreditNoteEnabled = false;
        TestUser = 0;
        XmlFormat = 0;
        ApiServerUrl.clear();
    }

    std::filesystem::path ProgramFolder() const { return folder / "program"; }
    std::filesystem::path Ini() const { return ProgramFolder() / "peppol.ini"; }

    ScratchFolder folder;
};
