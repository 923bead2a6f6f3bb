#include "config/ConfigStartup.h"

#include "config/InstallDefaults.h"
#include "config/Settings.h"
#include "config/WorkFolders.h"
#include "platform/InstanceLock.h"

#include <chrono>
#include <utility>
#include <system_error>
#include <vector>

namespace {

constexpr const char* kLineBreak = "\r\n";
const std::string kNoExchange = "doklady nie je možné odosielať ani prijímať.";

std::string Join(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string text;
    for (const auto& part : parts) {
        if (part.empty())
            continue;
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}

bool AnotherCopyMayRun(const std::filesystem::path& executableFolder, const platform::InstanceLock* instanceLock)
{
    if (instanceLock && instanceLock->State() == platform::InstanceLock::TState::Held)
        return false;
    if (instanceLock && instanceLock->State() == platform::InstanceLock::TState::HeldElsewhere)
        return true;
    return platform::IsFileLockedElsewhere(InstanceLockPath(executableFolder));
}

} // namespace

TWorkFolderGate::TWorkFolderGate(std::filesystem::path executableFolder, const platform::InstanceLock* instanceLock,
                                 TWorkFolderCleanUp cleanUp)
    : executableFolder(std::move(executableFolder)), instanceLock(instanceLock), cleanUp(std::move(cleanUp))
{
}

TWorkFolderOpening TWorkFolderGate::Open(const std::filesystem::path& work)
{
    const std::lock_guard lock(mutex);
    // Once opened, a work path is only judged: a folder that goes later is told by the batches.
    // Retyped another way (a trailing separator), it is the work path already opened.
    bool first = opened.empty() || OnePath(opened) != OnePath(work);
    const TWorkFolderPreparation prepared = PrepareWorkFolders(work, executableFolder, false, first);
    TWorkFolderOpening opening{prepared.Verdict, prepared.Failures, prepared.StandInsUnder};
    if (prepared.Verdict != TWorkFolderVerdict::Make) {
        opened.clear();
        return opening;
    }
    // Folders on a mount found put over those in use are new to this run, as after a first opening.
    first = first || prepared.MountedOver;
    opening.Device = DeviceOf(work / "INBOX");
    // The clean-up that could not run while the folders were away runs before their first exchange.
    if (first) {
        // A folder that could not be made is tried again at the next opening.
        opened = prepared.Failures.empty() ? work : std::filesystem::path();
        if (cleanUp) {
            try {
                const std::string told = cleanUp([this] { return AnotherCopyMayRun(executableFolder, instanceLock); });
                opening.Told = Join({opening.Told, told}, std::string(kLineBreak) + kLineBreak);
            } catch (const std::exception& error) {
                opening.Told = Join({opening.Told, error.what()}, std::string(kLineBreak) + kLineBreak);
            }
        }
    }
    return opening;
}

std::filesystem::path InstanceLockPath(const std::filesystem::path& executableFolder)
{
    return executableFolder / "viverada.lock";
}

std::string RunConfigurationStartup(IMainWindowControl& mainWindow, const std::filesystem::path& executableFolder,
                                    const platform::InstanceLock* instanceLock, const TWorkFolderCleanUp& cleanUp)
{
    std::vector<std::string> messages;
    try {
        IniFilePath = executableFolder / "peppol.ini";
        // Told now, not only in errorLog.txt at every exchange that cannot reach anything.
        const std::filesystem::path defaultsFile = executableFolder / InstallDefaultsFileName;
        try {
            LoadInstallDefaults(defaultsFile);
            if (ApiServerUrl.empty())
                messages.push_back("Adresa poštára (URL v sekcii [ACCESSPOINT] súboru " + defaultsFile.string() +
                                   ") nie je nastavená: " + kNoExchange);
        } catch (const std::exception& error) {
            std::string message = error.what();
            if (ApiServerUrl.empty())
                message += kLineBreak + ("Bez adresy poštára " + kNoExchange);
            messages.push_back(message);
        }

        TSettingsReport report;
        if (!LoadSettings(IniFilePath, &report))
            messages.push_back("Nastavenia nie je možné načítať: " + report.Error);
        messages.push_back(report.Notice.Text);

        if (WorkingPath.empty())
            messages.push_back("Pracovný priečinok nie je známy: pracovné priečinky sa nevytvorili.");
    } catch (const std::exception& error) {
        messages.push_back(error.what());
    }

    // An exchange needs the folders and must not meet a stale lock: the main window runs none
    // before the work folders were opened.
    try {
        mainWindow.RestartTimers();
    } catch (const std::exception& error) {
        messages.push_back(error.what());
    }
    try {
        mainWindow.RestoreWindowPlacement();
    } catch (const std::exception& error) {
        messages.push_back(error.what());
    }
    if (!WorkingPath.empty()) {
        try {
            auto gate = std::make_shared<TWorkFolderGate>(executableFolder, instanceLock, cleanUp);
            mainWindow.OpenWorkFolders([gate](const std::filesystem::path& work) { return gate->Open(work); });
        } catch (const std::exception& error) {
            messages.push_back(error.what());
        }
    }
    return Join(messages, std::string(kLineBreak) + kLineBreak);
}
