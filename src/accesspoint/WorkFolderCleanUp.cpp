#include "accesspoint/WorkFolderCleanUp.h"

#include "accesspoint/BatchFiles.h"
#include "accesspoint/BatchLock.h"
#include "accesspoint/FileSteps.h"
#include "accesspoint/HoldingStart.h"
#include "accesspoint/LeftClaims.h"
#include "accesspoint/TDMI.h"
#include "config/Settings.h"
#include "config/WorkFolders.h"
#include "platform/Exception.h"

#include <chrono>
#include <exception>
#include <optional>
#include <system_error>

namespace {

// A lock file left by a crashed run of ours would stop every batch. One that a running copy
// holds is not stale, and one that another program made is its signal to hold exchanges off.
std::string RemoveStaleLock(const std::function<bool()>& anotherCopyMayRun)
{
    const auto lockFile = GetLockFilePath();
    // Read before it is judged: only the file judged is removed, never a lock another batch (a
    // twin that judged it dead too) put in its place meanwhile.
    platform::TFileSnapshot judged;
    try {
        judged = ReadFileSnapshot(lockFile, 256);
    } catch (const platform::Exception&) {
        return {};
    }
    if (!TBatchLock::IsOwnDeadLock(lockFile) || anotherCopyMayRun())
        return {};
    if (TBatchLock::RemoveIfStillSame(lockFile, judged.Bytes, judged.ModifiedNs))
        return {};
    try {
        const platform::TFileSnapshot left = ReadFileSnapshot(lockFile, 256);
        if (left.Bytes == judged.Bytes && left.ModifiedNs == judged.ModifiedNs)
            return "Zámok " + lockFile.string() + " nie je možné odstrániť.";
    } catch (const platform::Exception&) {
        // Gone, or another's now: nothing of this start's to tell.
    }
    return {};
}

void RemoveOldTemporaryFiles(const std::vector<std::filesystem::path>& keep)
{
    // A day is far longer than any write takes: what is older was left by a crash.
    const auto before = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& folder : WorkFolderNames())
        RemoveLeftTemporaryFiles(WorkingPath / folder, before, keep);
}

// Files the held documents under `lock` (TDMI::FileHeldAtStart), where the start waited `waited`
// for it; what to tell, "" for nothing.
std::string FileHeldDocuments(TBatchLock& lock, std::chrono::seconds waited)
{
    TDMI dmi;
    try {
        dmi.FileHeldAtStart(lock);
    } catch (const std::exception&) {
        // INBOX cannot be read now: the exchanges file them and tell.
    }
    if (dmi.BatchNotices.empty())
        return {};
    if (!lock.Held() && waited.count() > 0)
        dmi.BatchNotices.AppendToLast("Program pri spustení čakal " + std::to_string(waited.count()) +
                                      " s, kým sa zámok uvoľní.");
    const TBatchNotice told = CombineNotices(dmi.BatchNotices);
    return told.Title.empty() ? told.Text : told.Title + "\r\n" + told.Text;
}

std::string Join(const std::string& first, const std::string& second)
{
    return first.empty() ? second : second.empty() ? first : first + "\r\n\r\n" + second;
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
        // Where another batch holds the lock and documents are held, the start waits for it to go
        // (another PC's start-up, a batch ending) and takes it before that PC's next exchange can.
        std::optional<TBatchLock> lock;
        std::chrono::seconds waited{0};
        TakeLockAtStart(lock, GetLockFilePath(), [] { return TDMI::HeldInInbox() > 0; }, waited);
        std::vector<std::filesystem::path> keep;
        if (lock->Held())
            keep = RemoveLeftClaims(LeftClaimFolders(), *lock);
        // Held documents are filed under the same lock, before another installation's exchange
        // can find them in INBOX and post them again; where the lock is another's, that is told.
        message = Join(message, FileHeldDocuments(*lock, waited));
        if (lock->Held())
            RemoveOldTemporaryFiles(keep);
    } catch (const std::exception&) {
        // Removing leftovers is tidying only: the next start tries again; the exchanges file and
        // tell the held documents.
    }
    return message;
}
