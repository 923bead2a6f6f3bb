#include "config/ConfigStartup.h"

#include "config/InstallDefaults.h"
#include "config/Settings.h"
#include "config/WorkFolders.h"
#include "platform/InstanceLock.h"

#include <chrono>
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

std::string CreateWorkFolders()
{
    return CreateWorkFolders(WorkingPath);
}

std::string CreateWorkFolders(const std::filesystem::path& workFolder)
{
    const auto& folders = WorkFolderNames();
    std::vector<std::string> failures;
    for (const auto& folder : folders) {
        const auto path = workFolder / folder;
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            continue;
        std::filesystem::create_directories(path, ec);
        if (ec || !std::filesystem::is_directory(path, ec))
            failures.push_back("- " + path.string() + ": " + (ec ? ec.message() : "nie je priečinok"));
    }
    if (failures.empty())
        return {};
    return "Pracovné priečinky nie je možné vytvoriť:" + std::string(kLineBreak) + Join(failures, kLineBreak);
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

        if (WorkingPath.empty()) {
            messages.push_back("Pracovný priečinok nie je známy: pracovné priečinky sa nevytvorili.");
        } else {
            messages.push_back(CreateWorkFolders());
            if (cleanUp)
                messages.push_back(cleanUp([&] { return AnotherCopyMayRun(executableFolder, instanceLock); }));
        }
    } catch (const std::exception& error) {
        messages.push_back(error.what());
    }

    // Timers start only now: an exchange needs the folders and must not meet a stale lock.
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
    return Join(messages, std::string(kLineBreak) + kLineBreak);
}
