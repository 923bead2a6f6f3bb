#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Size and position of the main window, kept in section WINDOW of peppol.ini.
struct TWindowPlacement {
    std::int32_t PosX = 10;
    std::int32_t PosY = 10;
    std::int32_t Width = 720;
    std::int32_t Height = 760;
};

// Reads WINDOW WIDTH, HEIGHT, POS_X, POS_Y; a missing key keeps its default above. Never throws;
// false when the file could not be read (`error` says why; the placement then holds the defaults).
bool LoadWindowPlacement(const std::filesystem::path& path, TWindowPlacement& placement, std::string* error = nullptr);

// Writes section WINDOW, keeping every other line of the file. Never throws; false when the file
// could not be written (`error` says why).
bool SaveWindowPlacement(const std::filesystem::path& path, const TWindowPlacement& placement,
                         std::string* error = nullptr);
