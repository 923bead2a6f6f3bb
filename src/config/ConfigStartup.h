#pragma once

#include "config/WorkFolderPlace.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class InstanceLock;
}

// What opening the work folders found: whether documents may be filed there, and what to tell
// (folders that could not be made, what the clean-up said).
struct TWorkFolderOpening {
    TWorkFolderVerdict Verdict = TWorkFolderVerdict::Unsure;
    std::string Told;
    // The mount point of a mount lying over folders used before it was there (PrepareWorkFolders).
    std::filesystem::path StandInsUnder;
    // The device INBOX lay on when the folders were let through; a look that finds another one
    // finds a mount put over them or gone from over them since.
    std::optional<std::uint64_t> Device;
};

// Opens the work folders under a work path (TWorkFolderGate::Open); looks at the disk.
using TWorkFolderOpener = std::function<TWorkFolderOpening(const std::filesystem::path& work)>;

// What the settings half of start-up needs of the main window; the UI implements it.
class IMainWindowControl {
public:
    virtual ~IMainWindowControl() = default;
    // Sets both timers from ScanTimeout and ScanServerTimeout; an interval of 0 stays off.
    virtual void RestartTimers() = 0;
    // Applies the saved window placement, once per run.
    virtual void RestoreWindowPlacement() = 0;
    // Opens the work folders with `opener` off the window thread, tells what it finds, and from
    // then on opens them so before every exchange; no exchange runs until this first opening ended.
    virtual void OpenWorkFolders(TWorkFolderOpener opener) = 0;
};

// The instance lock file of the copy installed in `executableFolder`: "viverada.lock" beside
// peppol.ini, so every copy that shares that peppol.ini (and so its work folders) shares the lock.
std::filesystem::path InstanceLockPath(const std::filesystem::path& executableFolder);

// What start-up clears from the work folders once they exist (the exchange layer's
// CleanUpWorkFolders): given whether another running copy of the program may use them, returns
// what to show the user.
using TWorkFolderCleanUp = std::function<std::string(const std::function<bool()>& anotherCopyMayRun)>;

// The work folders as start-up and every exchange open them, before anything is filed there: the
// missing ones made where PrepareWorkFolders lets it, and, the first time they are there for a
// work path, `cleanUp` run before anything else uses them. Another running copy may use the work
// folders when `instanceLock` is not held by us (with none given, when the instance lock file is
// locked). Safe to use from any thread.
class TWorkFolderGate {
public:
    TWorkFolderGate(std::filesystem::path executableFolder, const platform::InstanceLock* instanceLock,
                    TWorkFolderCleanUp cleanUp);
    // Looks at the disk: off the window thread. Never throws.
    TWorkFolderOpening Open(const std::filesystem::path& work);

private:
    const std::filesystem::path executableFolder;
    const platform::InstanceLock* const instanceLock;
    const TWorkFolderCleanUp cleanUp;
    // One opening at a time: folders are made and the clean-up runs once for a work path, and
    // again after it was held back.
    std::mutex mutex;
    std::filesystem::path opened;
};

// Settings half of start-up, in this order: sets IniFilePath beside the executable, reads the
// installation defaults, loads the settings, restarts the timers and restores the window
// placement, then hands the main window a TWorkFolderGate over `cleanUp` to open the work folders
// with (they are looked at off the window thread, and no exchange runs before). Never throws;
// returns what to show the user ("" when there is nothing), all failures at once.
std::string RunConfigurationStartup(IMainWindowControl& mainWindow, const std::filesystem::path& executableFolder,
                                    const platform::InstanceLock* instanceLock = nullptr,
                                    const TWorkFolderCleanUp& cleanUp = {});
