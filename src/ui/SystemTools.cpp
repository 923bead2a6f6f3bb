/*
 * Finds installed desktop tools from ordered candidate lists. A TToolLauncher holds the program
 * lookup and the detached start as replaceable functions, and FirstInstalled walks a list through
 * that lookup. The three candidate lists are built once, on first use, and live until the program
 * ends.
 */
#include "ui/SystemTools.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

TToolLauncher SystemToolLauncher()
{
    TToolLauncher launcher;
    // Neither lambda captures anything, so a copied launcher can outlive this call.
    launcher.FindProgram = [](const QString& name) { return QStandardPaths::findExecutable(name); };
    launcher.StartDetached = [](const TToolCommand& command) {
        return QProcess::startDetached(command.Program, command.Arguments);
    };
    return launcher;
}

std::optional<TToolCommand> FirstInstalled(const std::vector<TToolCommand>& candidates, const TToolLauncher& launcher)
{
    for (const TToolCommand& candidate : candidates) {
        const QString path = launcher.FindProgram(candidate.Program);
        // An empty path means the program is not installed. The first hit wins, so the list order
        // is the order of preference. The hit keeps its arguments but takes the full path as its
        // program.
        if (!path.isEmpty())
            return TToolCommand{path, candidate.Arguments};
    }
    return std::nullopt;
}

const std::vector<TToolCommand>& NetworkSettingsCandidates()
{
    // This function-local static is built on the first call, and the reference returned stays
    // valid until the program ends.
    static const std::vector<TToolCommand> candidates{
        {QStringLiteral("nm-connection-editor"), {}},
        {QStringLiteral("gnome-control-center"), {QStringLiteral("network")}},
        {QStringLiteral("kcmshell6"), {QStringLiteral("kcm_networkmanagement")}},
        {QStringLiteral("kcmshell5"), {QStringLiteral("kcm_networkmanagement")}},
        {QStringLiteral("cinnamon-settings"), {QStringLiteral("network")}},
    };
    return candidates;
}

const std::vector<TToolCommand>& SystemSettingsCandidates()
{
    static const std::vector<TToolCommand> candidates{
        {QStringLiteral("gnome-control-center"), {}},
        {QStringLiteral("systemsettings"), {}},
        {QStringLiteral("systemsettings5"), {}},
        {QStringLiteral("xfce4-settings-manager"), {}},
        {QStringLiteral("cinnamon-settings"), {}},
        {QStringLiteral("mate-control-center"), {}},
        {QStringLiteral("lxqt-config"), {}},
    };
    return candidates;
}

const std::vector<TToolCommand>& SystemInformationCandidates()
{
    static const std::vector<TToolCommand> candidates{
        {QStringLiteral("hardinfo2"), {}},
        {QStringLiteral("hardinfo"), {}},
        {QStringLiteral("kinfocenter"), {}},
    };
    return candidates;
}

QString CommonAutostartFolder()
{
    const QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    // This takes the text before the first colon, so "/a:/b" gives "/a" and then "/a/autostart".
    // An unset variable, or a leading colon as in ":/b", leaves it empty.
    QString first = dirs.section(QLatin1Char(':'), 0, 0);
    if (first.isEmpty())
        first = QStringLiteral("/etc/xdg");
    return QDir(first).filePath(QStringLiteral("autostart"));
}

QString CandidateNames(const std::vector<TToolCommand>& candidates)
{
    QStringList names;
    // Each program is named once, in the order it is first seen.
    for (const TToolCommand& candidate : candidates)
        if (!names.contains(candidate.Program))
            names << candidate.Program;
    return names.join(QStringLiteral(", "));
}
