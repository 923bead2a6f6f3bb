#pragma once

#include "model/BuiltInSenders.h"
#include "model/Party.h"
#include "platform/UserNotice.h"

#include <cstdint>
#include <filesystem>
#include <string>

// The program's settings: plain globals read by every part of the program, loaded from
// peppol.ini beside the executable. Initial values hold until the settings are loaded.

extern std::filesystem::path IniFilePath;   // full path of peppol.ini
extern std::filesystem::path WorkingPath;   // root of the work folders
extern std::string ConfigPassword;          // gate of the configuration window (clear or argon2id hash)
extern std::int32_t ScanTimeout;            // seconds between trigger-file checks; 0 = off
extern std::int32_t ScanServerTimeout;      // minutes between exchanges; 0 = off
extern bool TestMode;                       // false throughout a run
extern bool CreditNoteEnabled;              // the main window offers credit notes
extern std::int32_t TestUser;               // built-in sender index; the sample invoice takes the other
extern std::int32_t XmlFormat;              // 0 "BIS3", 1 "FLAT"
extern std::string ApiServerUrl;            // access point base URL (installation default)
extern const std::string ProgramVersion;    // "1.0.0.0"

// Largest timer settings whose interval in milliseconds still fits a signed 32-bit integer.
inline constexpr std::int32_t MaxScanTimeout = 2147483;     // seconds
inline constexpr std::int32_t MaxScanServerTimeout = 35791; // minutes

// Upper bounds of the optional limit keys in [PRG]: MAXDOCSIZE and MAXANSWERSIZE (bytes; they set
// MaxDocumentBytes and ApiMaxResponseBytes), CONNECTTIMEOUT, READTIMEOUT and TIMEOUT (seconds; they
// set the Api*TimeoutMs settings). A larger value reads as its bound; a missing, malformed, zero or
// negative one as the setting's default.
inline constexpr std::int32_t MaxLimitBytes = 1 << 30;        // 1 GiB
inline constexpr std::int32_t MaxConnectTimeoutSeconds = 600; // 10 minutes
inline constexpr std::int32_t MaxReadTimeoutSeconds = 600;    // 10 minutes
inline constexpr std::int32_t MaxTotalTimeoutSeconds = 3600;  // 1 hour

// What a settings operation has for its caller besides true or false.
struct TSettingsReport {
    std::string Error;           // why the file could not be read or written; "" when it could
    platform::TUserNotice Notice; // API password protection trouble, for the user to see
};

// Fills CurrentSender and the program settings from the ini file. Never throws; false when an
// error stopped the reading (a missing file is not an error: every default applies). A PSW
// value that cannot be unprotected leaves the API password empty and sets report->Notice.
bool LoadSettings(const std::filesystem::path& path, TSettingsReport* report = nullptr);

// Writes CurrentSender and the program settings to the ini file, keeping every other line; all
// or nothing. Never throws; false when the file could not be written (it then stays as it was).
// When the API password cannot be protected, PSW keeps its old value and report->Notice says so.
bool SaveSettings(const std::filesystem::path& path, TSettingsReport* report = nullptr);

// Timer interval in milliseconds for a count of seconds (ScanTimeout) or minutes
// (ScanServerTimeout); 0 (timer off) for a count of 0 or below, at most INT32_MAX.
std::int32_t ScanTimerIntervalMs(std::int32_t seconds);
std::int32_t ExchangeTimerIntervalMs(std::int32_t minutes);

// True when `typed` opens the configuration window: ConfigPassword is an argon2id hash that
// `typed` matches, or a clear text equal to it (compared in constant time). An empty
// ConfigPassword opens only for an empty entry and only when a PSWCFG key set it so.
bool CheckConfigPassword(const std::string& typed);

// An argon2id hash of `clear` to store as PSWCFG. Throws platform::Exception when out of memory.
std::string HashConfigPassword(const std::string& clear);
