#pragma once

#include "accesspoint/BatchLock.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class TBatchNotices;

// The file beside the batch lock at `lockPath` (IMPORT/.processing.lck.start) by which a start
// that holds documents, waiting for another batch's lock to go, asks the batches of other
// installations to let it take the lock first. It holds the waiting start's mark
// (TBatchLock::OwnerMark). Read by other copies of the program; do not rename.
std::filesystem::path HoldingStartMarkPath(const std::filesystem::path& lockPath);

// The start's batch lock at `lockPath`, in `lock`: where another batch holds it and
// `holdsDocuments` says that documents wait to be filed, the start puts its mark beside the lock
// (HoldingStartMarkPath) and takes the lock the moment it goes, for at most HoldingStartWaitSeconds;
// the mark goes when it took the lock or gave up. `waited` receives how long it waited. Throws
// platform::Exception when the lock cannot be created.
void TakeLockAtStart(std::optional<TBatchLock>& lock, const std::filesystem::path& lockPath,
                     const std::function<bool()>& holdsDocuments, std::chrono::seconds& waited);
constexpr int HoldingStartWaitSeconds = 30;
// Test seam: the start's wait; zero, the default, is HoldingStartWaitSeconds.
void SetHoldingStartWait(std::chrono::milliseconds wait);

// What a batch does before it takes the lock at `lockPath`: while no lock is there and another
// start's mark stands beside it, it waits for that start to take the lock, at most
// HoldingStartYieldSeconds for one mark in this process; a mark that stays longer (a start killed
// or hung, a planted file) is told once in `notices` and passed over. Earlier versions know no
// mark and take the lock at once. Never throws.
void LetHoldingStartGoFirst(const std::filesystem::path& lockPath, TBatchNotices& notices);
constexpr int HoldingStartYieldSeconds = 10;
// Test seam: how long a batch waits for one mark; zero, the default, is HoldingStartYieldSeconds.
void SetHoldingStartYield(std::chrono::milliseconds yield);
