#pragma once

#include <functional>
#include <string>

// The work folders' half of start-up, before the first exchange: removes the lock file a killed
// batch of this program left (TBatchLock::IsOwnDeadLock), unless `anotherCopyMayRun` says that
// another running copy of the program may hold it, and removes the temporary files that writes cut
// short by a crash left in the work folders a day or more ago. Never throws; returns what to show
// the user ("" when there is nothing).
std::string CleanUpWorkFolders(const std::function<bool()>& anotherCopyMayRun);
