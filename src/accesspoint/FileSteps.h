#pragma once

#include "platform/FileSnapshot.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

// The single file steps the batches' moves (BatchFiles.h), the claim notes and their key
// (LeftClaims.h, ClaimKey.h) are built of, with the test seams that fail them.

// True when `name` ends in `suffix`, ASCII letters compared without regard to case.
bool EndsWithNoCase(std::string_view name, std::string_view suffix);

// Gives `from` the name `to` unless that name is taken, by renameat2(RENAME_NOREPLACE) or, where
// that is refused (NFS, say), by a hard link, just as exclusive: `linked` tells that `from` still
// exists and is the caller's to remove. 0 when done, else the errno (EEXIST: the name is taken).
// The moves of BatchFiles.h go on where both are refused (a FUSE share): they claim the name by
// exclusive creation and rename the file over the claim, or write its bytes into it.
int PlaceNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, bool& linked);
// PlaceNoReplace, telling also whether the file system refused both ways (`neither`).
int PlaceNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, bool& linked, bool& neither);

// Writes all of `bytes` to `fd`, going on after EINTR and short writes. 0 when done, else the
// errno (EIO where write() makes no progress).
int WriteFully(int fd, std::string_view bytes);
// WriteFully, then the file synced to disk and `fd` closed, whatever failed: 0 when all of it
// was done, else the first errno.
int WriteSyncedAndClose(int fd, std::string_view bytes);

// Flushes a folder's entries to disk, so that a rename in it outlives a power cut. Throws
// platform::Exception on failure.
void SyncFolder(const std::filesystem::path& folder);

// True for the names of the temporary files the writes and moves of BatchFiles.h go through in
// the target's folder (".viverada-" and six letters or digits).
bool IsWriteTemporaryName(std::string_view name);

// The largest file the moves of BatchFiles.h read: a document sent or received, within the
// larger of the two bounds on documents.
std::uintmax_t MovedFileLimit();

using platform::TFileSnapshot;

// platform::ReadFileSnapshot of a file in the work folders (never through a link), its too-large
// message naming the setting that bounds documents. Throws platform::FileReadError.
TFileSnapshot ReadFileSnapshot(const std::filesystem::path& path, std::uintmax_t maxBytes);

// Test seam for faults the disk alone would cause: called with the target before every write,
// move and removal of the functions of BatchFiles.h, with a folder before it is synced, and with
// the source before a move between file systems reads it and before it then removes it; a
// non-zero result fails that step with the result as errno (ENOSPC: a full disk). Empty (the
// default): no fault.
using TFileFault = std::function<int(const std::filesystem::path& target)>;
void SetFileFault(TFileFault fault);
// The fault the seam gives for `target`: 0 for none.
int InjectedFileFault(const std::filesystem::path& target);
// Test seam for single system calls a file system may refuse or fail: called with the call's
// name ("renameat2", "link", "unlink", "write", "open" for an exclusive creation, "rename" for
// a plain one) and its path just before the call, and with "source" and the file a rename takes
// from its folder (as a folder this program may read but not change refuses); a positive
// result stands for the call failing with it as errno. For "link", kCallDoneBySeam stands for
// the seam having made the new name itself, as a share does whose link gives it an inode number
// of its own (sshfs). Empty (the default): no fault.
using TCallFault = std::function<int(std::string_view call, const std::filesystem::path& path)>;
constexpr int kCallDoneBySeam = -1;
void SetCallFault(TCallFault fault);
int InjectedCallFault(std::string_view call, const std::filesystem::path& path);
// Test seam for looks at files, as a share that went away fails them (ENOTCONN, EIO): called with
// the path before ReadFileSnapshot reads a file, before IsUnchanged and SameBytes look at one,
// before FolderIdentityOf looks at a folder, with the file and its folder before SeenGoneFrom
// looks for it, and before the received documents' store (ReceivedStore.h) looks at its names; a non-zero result fails that look with it as errno. Empty (the default): no fault.
void SetLookFault(TFileFault fault);
int InjectedLookFault(const std::filesystem::path& path);
