#pragma once

#include <functional>
#include <string>

// The work folders' half of start-up, before the first exchange: removes the lock file a killed
// batch of this program left (TBatchLock::IsOwnDeadLock), unless `anotherCopyMayRun` says that
// another running copy of the program may hold it; then, holding the batch lock, takes back the
// claims a crash left (RemoveLeftClaims), files the held documents whose INBOX answers again
// (TDMI::FileHeldAtStart) and removes the temporary files that writes cut short by a crash left in
// the work folders a day or more ago. Where a batch of another copy holds the lock and documents
// are held, the start waits for that lock to go and takes it (TakeLockAtStart); the rest waits for a
// later start while the lock stays, which is told where held documents stay in INBOX. Never throws;
// returns what to show the user ("" when there is nothing).
std::string CleanUpWorkFolders(const std::function<bool()>& anotherCopyMayRun);
