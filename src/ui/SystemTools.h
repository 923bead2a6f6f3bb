#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// A program to start with its arguments; never passed through a shell.
struct TToolCommand {
    QString Program;
    QStringList Arguments;
    bool operator==(const TToolCommand&) const = default;
};

// How the system tools are found and started; tests replace both.
struct TToolLauncher {
    // The full path of a program on PATH; empty when it is not installed.
    std::function<QString(const QString& name)> FindProgram;
    // Starts the program detached; false when it could not be started.
    std::function<bool(const TToolCommand& command)> StartDetached;
};

// Looks programs up with QStandardPaths and starts them with QProcess::startDetached.
TToolLauncher SystemToolLauncher();

// The first candidate whose program is installed, with its full path; nullopt when none is.
std::optional<TToolCommand> FirstInstalled(const std::vector<TToolCommand>& candidates, const TToolLauncher& launcher);

// The desktops' network settings programs, in the order they are tried.
const std::vector<TToolCommand>& NetworkSettingsCandidates();
// The desktops' system settings programs, in the order they are tried.
const std::vector<TToolCommand>& SystemSettingsCandidates();
// System information programs, in the order they are tried.
const std::vector<TToolCommand>& SystemInformationCandidates();

// The system-wide autostart folder of the desktop: "autostart" in the first folder of
// XDG_CONFIG_DIRS (/etc/xdg when unset or empty).
QString CommonAutostartFolder();

// The names of the candidates' programs, joined by ", " for a message.
QString CandidateNames(const std::vector<TToolCommand>& candidates);
