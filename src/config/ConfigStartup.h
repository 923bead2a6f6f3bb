#pragma once

#include <filesystem>
#include <string>

// What the settings half of start-up needs of the main window; the UI implements it.
class IMainWindowControl {
public:
    virtual ~IMainWindowControl() = default;
    // Sets both timers from ScanTimeout and ScanServerTimeout; an interval of 0 stays off.
    virtual void RestartTimers() = 0;
    // Applies the saved window placement, once per run.
    virtual void RestoreWindowPlacement() = 0;
};

// Settings half of start-up: sets IniFilePath beside the executable, loads the settings,
// restarts the timers, restores the placement, creates the work folders and removes a stale
// lock. Never throws; returns the failures to show the user ("" when there were none).
std::string RunConfigurationStartup(IMainWindowControl& mainWindow, const std::filesystem::path& executableFolder);
