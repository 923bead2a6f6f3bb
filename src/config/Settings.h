#pragma once

#include "model/Party.h"

#include <cstdint>
#include <filesystem>
#include <string>

// The program's settings: plain globals read by every part of the program, loaded from
// peppol.ini beside the executable. Initial values hold until the settings are loaded.

extern TParty CurrentSender;                // our own sender profile
extern std::filesystem::path IniFilePath;   // full path of peppol.ini
extern std::filesystem::path WorkingPath;   // root of the work folders
extern std::string ConfigPassword;          // gate of the configuration window
extern std::int32_t ScanTimeout;            // seconds between trigger-file checks; 0 = off
extern std::int32_t ScanServerTimeout;      // minutes between exchanges; 0 = off
extern bool TestMode;                       // false throughout a run
extern bool CreditNoteEnabled;              // the main window offers credit notes
extern std::int32_t TestUser;               // built-in sender index; the sample invoice takes the other
extern std::int32_t XmlFormat;              // 0 "BIS3", 1 "FLAT"
extern std::string ApiServerUrl;            // access point base URL (installation default)
extern const std::string ProgramVersion;    // "1.0.0.0"

// Fills CurrentSender and the program settings from the ini file. Never throws; false when an
// error stopped the reading (a missing file is not an error: every default applies).
bool LoadSettings(const std::filesystem::path& path);

// Writes CurrentSender and the program settings to the ini file, keeping every other line.
// Never throws; false when an error stopped the writing.
bool SaveSettings(const std::filesystem::path& path);
