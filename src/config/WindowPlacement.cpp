/*
 * Reads and writes the main window's size and position in the WINDOW section of an ini file,
 * turning every exception into false and placing its message in `error` when one is given.
 */
#include "config/WindowPlacement.h"

#include "platform/IniFile.h"

namespace {

constexpr const char* kSection = "WINDOW"; // peppol.ini's names: do not rename

} // namespace

bool LoadWindowPlacement(const std::filesystem::path& path, TWindowPlacement& placement, std::string* error)
{
    const TWindowPlacement defaults;
    // Reset before the file is opened, so a failed read leaves the placement at its defaults
    // rather than at the caller's old values.
    placement = defaults;
    try {
        const platform::IniFile ini(path);
        placement.Width = ini.ReadInteger(kSection, "WIDTH", defaults.Width);
        placement.Height = ini.ReadInteger(kSection, "HEIGHT", defaults.Height);
        placement.PosX = ini.ReadInteger(kSection, "POS_X", defaults.PosX);
        placement.PosY = ini.ReadInteger(kSection, "POS_Y", defaults.PosY);
        return true;
    } catch (const std::exception& failure) {
        if (error)
            *error = failure.what();
        return false;
    }
}

bool SaveWindowPlacement(const std::filesystem::path& path, const TWindowPlacement& placement, std::string* error)
{
    try {
        platform::IniFile ini(path);
        ini.WriteInteger(kSection, "WIDTH", placement.Width);
        ini.WriteInteger(kSection, "HEIGHT", placement.Height);
        ini.WriteInteger(kSection, "POS_X", placement.PosX);
        ini.WriteInteger(kSection, "POS_Y", placement.PosY);
        // Called only after all four keys are set; a throw before this point skips writing.
        ini.UpdateFile();
        return true;
    } catch (const std::exception& failure) {
        if (error)
            *error = failure.what();
        return false;
    }
}
