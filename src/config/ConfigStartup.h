#pragma once

#include <filesystem>
#include <functional>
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
// The same under `workFolder`; reads no setting, so it may run off the window thread.
std::string CreateWorkFolders(const std::filesystem::path& workFolder);

// What start-up clears from the work folders once they exist (the exchange layer's
// CleanUpWorkFolders): given whether another running copy of the program may use them, returns
// what to show the user.
using TWorkFolderCleanUp = std::function<std::string(const std::function<bool()>& anotherCopyMayRun)>;

// Settings half of start-up, in this order: sets IniFilePath beside the executable, reads the
// installation defaults, loads the settings, creates every missing work folder, runs `cleanUp`,
// and only then restarts the timers and restores the window placement. Another running copy may
// use the work folders when `instanceLock` is not held by us (with none given, when the instance
// lock file is locked). Never throws; returns what to show the user ("" when there is nothing),
// all failures at once.
std::string RunConfigurationStartup(IMainWindowControl& mainWindow, const std::filesystem::path& executableFolder,
                                    const platform::InstanceLock* instanceLock = nullptr,
                                    const TWorkFolderCleanUp& cleanUp = {});
