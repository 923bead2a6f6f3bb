#pragma once

#include <array>
#include <string>

// What the installation decides rather than the user, read from viverada-defaults.ini beside
// the executable: the access point's URL and the secrets kept out of the code.
struct TInstallDefaults {
    std::string ApiServerUrl;
    std::string ConfigPassword;                    // configuration gate when peppol.ini sets none
    std::array<std::string, 2> SenderApiPasswords; // access point passwords of BuiltInSenders
};

// The defaults in effect; empty until loaded. Tests set them directly.
TInstallDefaults& InstallDefaults();
