/*
 * Loads the installation defaults from an ini file into the single TInstallDefaults that
 * InstallDefaults() returns, and copies its URL into the ApiServerUrl setting.
 */
#include "config/InstallDefaults.h"

#include "config/Settings.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"

#include <system_error>

TInstallDefaults& InstallDefaults()
{
    static TInstallDefaults defaults;
    return defaults;
}

void LoadInstallDefaults(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw platform::Exception("Chýba súbor nastavení inštalácie " + path.string() + ".");
    const platform::IniFile ini(path);
    TInstallDefaults loaded;
    loaded.ApiServerUrl = ini.ReadString("ACCESSPOINT", "URL", "");
    const auto configPassword = ini.Find("SECRETS", "PSWCFG");
    loaded.ConfigPassword = configPassword.value_or("");
    loaded.ConfigPasswordSet = configPassword.has_value();
    loaded.SenderApiPasswords = {ini.ReadString("SECRETS", "SENDER0_PSW", ""), ini.ReadString("SECRETS", "SENDER1_PSW", "")};
    // Assigned only after every key is read, so a throw from IniFile leaves the earlier defaults
    // whole.
    InstallDefaults() = std::move(loaded);
    ApiServerUrl = InstallDefaults().ApiServerUrl;
}
