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

void RemoveOldTemporaryFiles(const std::vector<std::filesystem::path>& keep)
{
    // A day is far longer than any write takes: what is older was left by a crash.
    const auto before = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& folder : WorkFolderNames())
        RemoveLeftTemporaryFiles(WorkingPath / folder, before, keep);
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
        // A claim a crash left stands as an empty document until taken back, and one a batch of
        // another copy, here or on another machine, places right now is that batch's: claims
        // are judged under the batch lock, and before the temporary files a claim is filled from
        // go, or a copy cut short would be taken for a move done.
        const TBatchLock lock(GetLockFilePath());
        if (lock.Held())
            RemoveOldTemporaryFiles(RemoveLeftClaims(LeftClaimFolders(), lock));
    } catch (const std::exception&) {
        // Removing leftovers is tidying only: the next start tries again.
    }
    return message;
}
