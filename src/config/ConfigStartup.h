#pragma once

#include <filesystem>
#include <string>

namespace platform {
class InstanceLock;
}

// What the settings half of start-up needs of the main window; the UI implements it.
class IMainWindowControl {
public:
    virtual ~IMainWindowControl() = default;
    // Sets both timers from ScanTimeout and ScanServerTimeout; an interval of 0 stays off.
    virtual void RestartTimers() = 0;
    // Applies the saved window placement, once per run.
    virtual void RestoreWindowPlacement() = 0;
};

// The instance lock file of the copy installed in `executableFolder`: "viverada.lock" beside
// peppol.ini, so every copy that shares that peppol.ini (and so its work folders) shares the lock.
std::filesystem::path InstanceLockPath(const std::filesystem::path& executableFolder);

// Creates every missing work folder under WorkingPath (RECEIVE, RECEIVE/PDF, ERROR, INBOX, SENT,
// IMPORT), trying each; returns "" when all exist, else one text naming each failed folder.
std::string CreateWorkFolders();

// Settings half of start-up, in this order: sets IniFilePath beside the executable, reads the
// installation defaults, loads the settings, creates every missing work folder, removes a stale
// lock file, and only then restarts the timers and restores the window placement. Only a lock
// file that a dead process of this program marked as its own is stale; it still stays when
// another running copy may hold it: `instanceLock` is not held by us (with none given, the
// instance lock file is checked), or some process holds an flock on the lock file itself.
// Never throws; returns what to show the user ("" when there is nothing), all failures at once.
std::string RunConfigurationStartup(IMainWindowControl& mainWindow, const std::filesystem::path& executableFolder,
                                    const platform::InstanceLock* instanceLock = nullptr);
