/*
 * Turns the API password into its stored text and back: platform::ProtectData output wrapped in
 * Base64, with failures reported through an optional TUserNotice instead of being thrown.
 */
#include "config/PasswordProtection.h"

#include "platform/Base64.h"
#include "platform/DataProtection.h"
#include "platform/Exception.h"

#include <algorithm>

namespace {

const std::string kProtectionError = "Chyba ochrany hesla: ";

// A null notice drops the message; otherwise the new message replaces whatever the notice held.
void Tell(platform::TUserNotice* notice, std::string title, std::string text)
{
    if (notice)
        *notice = {std::move(title), std::move(text)};
}

} // namespace

std::string EncryptPassword(const std::string& password, platform::TUserNotice* notice)
{
    if (password.empty())
        return {};
    try {
        return platform::Base64Encode(platform::ProtectData(password));
    } catch (const std::exception& error) {
        Tell(notice, "Chyba pri ukladaní hesla.", "- uložené zostane pôvodné heslo\r\n" + kProtectionError + error.what());
        return {};
    }
}

std::string DecryptPassword(const std::string& stored, platform::TUserNotice* notice)
{
    if (stored.empty())
        return {};
    std::string text = stored;
    // A value wrapped over several lines still decodes.
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == ' '; });
    const auto bytes = platform::Base64Decode(text);
    if (!bytes) {
        Tell(notice, "", kProtectionError + "uložené API heslo je poškodené.");
        return {};
    }
    // Valid Base64 holding no bytes counts as no password, so no notice is given.
    if (bytes->empty())
        return {};
    try {
        // A nullopt means the data could not be unprotected; a thrown exception gets its own text.
        if (auto password = platform::UnprotectData(*bytes))
            return std::move(*password);
        Tell(notice, "",
             kProtectionError + "uložené API heslo nie je možné rozšifrovať: bolo uložené na inom počítači "
                                "alebo pod iným účtom, alebo je poškodené.");
    } catch (const std::exception& error) {
        Tell(notice, "", kProtectionError + error.what());
    }
    return {};
}
