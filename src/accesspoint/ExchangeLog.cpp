#include "accesspoint/ExchangeLog.h"

#include "config/Settings.h"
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
    // Written to the ERROR folder under WorkingPath; do not rename: other tools read it.
    return WorkingPath / "ERROR" / "errorLog.txt";
}

void AppendLogEntry(const std::filesystem::path& path, const std::string& text)
{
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
