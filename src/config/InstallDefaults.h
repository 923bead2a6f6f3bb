#pragma once

#include <array>
#include <filesystem>
#include <string>

// What the installation decides rather than the user, read from viverada-defaults.ini beside
// the executable: the access point's URL and the secrets kept out of the code.
struct TInstallDefaults {
    std::string ApiServerUrl;
    std::string ConfigPassword;                    // configuration gate when peppol.ini sets none
    bool ConfigPasswordSet = false;                // PSWCFG was given (an empty value then opens the gate)
    std::array<std::string, 2> SenderApiPasswords; // access point passwords of BuiltInSenders
};

// The defaults in effect; empty until loaded. Tests set them directly.
TInstallDefaults& InstallDefaults();

// Name of the defaults file beside the executable.
inline constexpr const char* InstallDefaultsFileName = "viverada-defaults.ini";

// Reads [ACCESSPOINT] URL and [SECRETS] PSWCFG, SENDER0_PSW, SENDER1_PSW into InstallDefaults()
// (a missing key gives "") and sets ApiServerUrl. Throws platform::Exception when the file is
// missing or cannot be read (not a regular file, too large); the defaults then stay as they were.
void LoadInstallDefaults(const std::filesystem::path& path);
