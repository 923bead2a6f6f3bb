#include "accesspoint/ExchangeLog.h"

#include "config/WorkFolders.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/ExecutablePath.h"

#include <cerrno>
#include <cstring>
#include <fstream>

std::filesystem::path CommLogPath()
{
    return platform::ExecutableDir() / "comm_Log.txt";
}

std::filesystem::path ErrorLogPath()
{
    const std::filesystem::path folder = GetErrorPath();
    // Before the settings are loaded there is no ERROR folder; never write into the current one.
    if (folder.empty())
        return {};
    return folder / "errorLog.txt"; // read by people and other tools; do not rename
}

void AppendLogEntry(const std::filesystem::path& path, const std::string& text)
{
    if (path.empty())
        throw platform::Exception("Cannot open the log file: the work folder is not set.");
    const std::string entry = "\r\n>>> " + platform::FormatLogStamp(platform::Now()) + "\r\n" + text;
    std::ofstream file(path, std::ios::binary | std::ios::app);
    if (!file)
        throw platform::Exception("Cannot open file \"" + path.string() + "\". " + std::strerror(errno));
    file.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    file.close();
    if (!file)
        throw platform::Exception("Cannot write file \"" + path.string() + "\".");
}

void CommLog(const std::string& text)
{
    AppendLogEntry(CommLogPath(), text);
}

void ErrorLog(const std::string& text)
{
    AppendLogEntry(ErrorLogPath(), text);
}
