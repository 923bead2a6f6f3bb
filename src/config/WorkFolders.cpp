#include "config/WorkFolders.h"

#include "config/Settings.h"

namespace {

// Until the settings are loaded there is no work path; "" then keeps every caller away from the
// current folder instead of quietly using folders relative to it.
std::filesystem::path UnderWorkPath(const std::filesystem::path& relative)
{
    if (WorkingPath.empty())
        return {};
    return WorkingPath / relative;
}

} // namespace

std::string GetApiServerUrl()
{
    return ApiServerUrl;
}

std::filesystem::path GetImportPath()
{
    return UnderWorkPath("IMPORT");
}

std::filesystem::path GetInboxPath()
{
    return UnderWorkPath("INBOX");
}

std::filesystem::path GetSentPath()
{
    return UnderWorkPath("SENT");
}

std::filesystem::path GetErrorPath()
{
    return UnderWorkPath("ERROR");
}

std::filesystem::path GetReceivePath()
{
    return UnderWorkPath("RECEIVE");
}

std::filesystem::path GetLockFilePath()
{
    return UnderWorkPath(std::filesystem::path("IMPORT") / "processing.lck");
}

std::filesystem::path GetTriggerFilePath()
{
    return UnderWorkPath(std::filesystem::path("INBOX") / "download.now");
}

std::string GetPeppolId()
{
    return CurrentSender.EndpointId;
}

const std::array<std::filesystem::path, 6>& WorkFolderNames()
{
    static const std::array<std::filesystem::path, 6> folders = {
        "RECEIVE", std::filesystem::path("RECEIVE") / "PDF", "ERROR", "INBOX", "SENT", "IMPORT"};
    return folders;
}
