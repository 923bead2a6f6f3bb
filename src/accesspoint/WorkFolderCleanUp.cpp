#include "accesspoint/WorkFolderCleanUp.h"

#include "accesspoint/BatchFiles.h"
#include "accesspoint/BatchLock.h"
#include "accesspoint/LeftClaims.h"
#include "config/Settings.h"
#include "config/WorkFolders.h"

#include <chrono>
#include <exception>
#include <system_error>

namespace {

// A lock file left by a crashed run of ours would stop every batch. One that a running copy
// holds is not stale, and one that another program made is its signal to hold exchanges off.
std::string RemoveStaleLock(const std::function<bool()>& anotherCopyMayRun)
{
    const auto lockFile = GetLockFilePath();
    if (!TBatchLock::IsOwnDeadLock(lockFile) || anotherCopyMayRun())
        return {};
    std::error_code ec;
    if (!std::filesystem::remove(lockFile, ec) && ec)
        return "Zámok " + lockFile.string() + " nie je možné odstrániť: " + ec.message();
    return {};
}

void RemoveOldTemporaryFiles()
{
    // A day is far longer than any write takes: what is older was left by a crash.
    const auto before = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& folder : WorkFolderNames())
        RemoveLeftTemporaryFiles(WorkingPath / folder, before);
}

} // namespace

std::string CleanUpWorkFolders(const std::function<bool()>& anotherCopyMayRun)
{
    std::string message;
    try {
        message = RemoveStaleLock(anotherCopyMayRun);
    } catch (const std::exception& error) {
        message = error.what();
    }
    try {
        RemoveOldTemporaryFiles();
        // A claim a crash left stands as an empty document until taken back; a running copy may
        // be placing one right now.
        if (!anotherCopyMayRun())
            RemoveLeftClaims(LeftClaimFolders());
    } catch (const std::exception&) {
        // Removing leftovers is tidying only: the next start tries again.
    }
    return message;
}
