#pragma once

#include "config/AccessPointSettings.h"
#include "config/InstallDefaults.h"
#include "config/Settings.h"
#include "model/Party.h"
#include "platform/DataProtection.h"
#include "xml/UblReader.h"

#include <filesystem>

// Settings globals back to their state before any loading.
inline void ResetSettings()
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
    MaxDocumentBytes = DefaultMaxDocumentBytes;
    ApiMaxResponseBytes = DefaultApiMaxResponseBytes;
    ApiConnectTimeoutMs = DefaultApiConnectTimeoutMs;
    ApiReadTimeoutMs = DefaultApiReadTimeoutMs;
    ApiTotalTimeoutMs = DefaultApiTotalTimeoutMs;
}

// Settings and installation defaults at their initial values and the protection key in
// `keyFile`, so a test never reads or changes the account's own.
inline void IsolateSettings(const std::filesystem::path& keyFile)
{
    ResetSettings();
    InstallDefaults() = {};
    platform::SetDataProtectionKeyFile(keyFile);
}

// Undoes IsolateSettings: initial settings and defaults, the account's protection key again.
inline void RestoreSettings()
{
    ResetSettings();
    InstallDefaults() = {};
    platform::SetDataProtectionKeyFile({});
}
