#pragma once

#include "accesspoint/FileSteps.h"
#include "platform/FileSnapshot.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// File operations of the exchange batches. Every one leaves a file in exactly one place at any
// moment, so a batch killed half-way loses nothing; a half-written file never carries its final name.

// Regular files of a folder whose names end in `extension` compared without regard to case,
// sorted by name; links, folders and anything else are left out. Throws platform::Exception
// when the folder cannot be read.
std::vector<std::filesystem::path> ListDocumentFiles(const std::filesystem::path& folder, std::string_view extension);

// The kind of a listed entry itself (a link as a link, never what it points at), as the listing
// tells it where the file system does, else by a look at the entry: on a share a look at each of
// thousands of names costs a round trip each.
std::filesystem::file_type ListedType(const std::filesystem::directory_entry& entry, std::error_code& error);

// "<stem>-<n><extension>" beside `path`: the n-th name tried when `path` is taken (n >= 2).
std::filesystem::path NumberedVariant(const std::filesystem::path& path, int n);

// Moves a file to `target`, or, when that name is taken, to the first free numbered variant;
// never replaces a file. Returns where the file went. Throws platform::Exception on failure,
// the file then staying where it was.
std::filesystem::path MoveFileKeepingOthers(const std::filesystem::path& source, const std::filesystem::path& target);

// Moves a file to `target`, replacing a file of that name. Throws platform::Exception on failure.
void MoveFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target);

// Writes the bytes to `target` through a temporary file in its folder, replacing a file of that
// name. Throws platform::Exception on failure; the target is then as it was.
void WriteFileReplacing(const std::filesystem::path& target, std::string_view bytes);

// Writes the bytes to `target` through a temporary file; when that name holds other bytes, to
// the first free numbered variant. A file of that name holding the same bytes is left as it is.
// Returns the file that holds the bytes. Throws platform::Exception on failure.
std::filesystem::path WriteFileKeepingOthers(const std::filesystem::path& target, std::string_view bytes);

// WriteFileKeepingOthers, except that a taken name that cannot be read now fails the write
// (platform::FileReadError) instead of leaving it for a numbered variant: unread, it may
// hold the same bytes, and a second copy must not be written beside it.
std::filesystem::path WriteFileUnlessPresent(const std::filesystem::path& target, std::string_view bytes);

// Writes the bytes to `target` through a temporary file of this call's own, placed only where the
// name is free (also on a share with no way to rename without replacing). False, writing nothing,
// when the name is taken, whoever took it; what this call did not make is never removed. Throws
// platform::Exception on failure, nothing then written.
bool WriteNewFile(const std::filesystem::path& target, std::string_view bytes);

// MoveFileKeepingOthers, except that a name already holding the same bytes stands for the move:
// `source` is then removed. `bytes` is what `source` holds, as the caller read it. Returns the file
// that holds the bytes. Throws platform::Exception; platform::FileReadError when a taken name
// cannot be read now, `source` then staying where it is.
std::filesystem::path MoveFileUnlessPresent(const std::filesystem::path& source, const std::filesystem::path& target,
                                            std::string_view bytes);

// Removes a file; nothing when it is gone already. Throws platform::Exception on failure.
void RemoveFile(const std::filesystem::path& path);

// Creates an empty file at `path` and returns true, or returns false when an entry of that name
// exists, which stays as it is; never follows a link. Throws platform::Exception on failure.
bool CreateEmptyFile(const std::filesystem::path& path);

// Folders whose changes (files moved in or out) must outlive a power cut, synced together so that
// a batch does not wait for the disk at every file: once `interval` has passed since the oldest
// change not yet synced, and at Flush. Folders files went to are synced before those they left,
// whatever the order they were noted in. The destructor flushes what is left and never throws.
// What must wait for those syncs (a record dropped once its filing is on the disk) runs after them.
class TFolderSyncs {
public:
    enum class TRole { Target, Source };

    explicit TFolderSyncs(std::chrono::milliseconds interval = std::chrono::seconds(1)) : interval_(interval) {}
    ~TFolderSyncs();
    TFolderSyncs(const TFolderSyncs&) = delete;
    TFolderSyncs& operator=(const TFolderSyncs&) = delete;

    // Notes a change in `folder`: a file moved into it (Target) or out of it (Source); syncs every
    // noted folder when the interval is up. Throws platform::Exception when a sync fails.
    void Add(const std::filesystem::path& folder, TRole role = TRole::Target);
    // Syncs every noted folder when the interval is up, as Add does; throws as Flush does.
    void FlushIfDue();
    // Syncs every noted folder now, targets first. Throws platform::Exception when a sync fails;
    // the folders not synced stay noted.
    void Flush();
    // True when no folder waits to be synced.
    bool Empty() const { return pending_.empty(); }
    // Runs `step` once every folder noted so far is synced: now when none waits, else after the
    // flush that syncs them all, on the thread that flushes. A flush that fails keeps it waiting;
    // one still waiting when the syncs are destroyed unsynced never runs. It must not throw.
    void AfterSynced(std::function<void()> step);

private:
    void RunSteps();

    std::vector<std::pair<std::filesystem::path, TRole>> pending_;
    std::vector<std::function<void()>> steps_;
    std::chrono::steady_clock::time_point since_{};
    std::chrono::milliseconds interval_;
};

// Renames a file to `target`, or to the first free numbered variant, by a plain rename once the
// name is seen free: the last resort where a file system allows no way that is sure not to
// replace a file, and one that needs no room on the disk. Returns the new name. Throws
// platform::Exception, the file then staying where it was.
std::filesystem::path RenameToFreeName(const std::filesystem::path& source, const std::filesystem::path& target);

// Removes from `folder` the temporary files that writes cut short by a crash left behind (the
// hidden names this layer and platform::WriteFileAtomically write under) when they were last
// written before `before`, except those in `keep`. Links, folders and every other name stay; a
// file that cannot be removed is skipped, as is a folder that cannot be read: the next start
// tries again.
void RemoveLeftTemporaryFiles(const std::filesystem::path& folder, std::filesystem::file_time_type before,
                              const std::vector<std::filesystem::path>& keep = {});

// `name` + `suffix` (a set-aside name in INBOX), the part of `name` before its extension
// shortened, at a character's end, with "~" where a name that long would not leave room for a
// numbered variant within the 255 bytes a file name may have.
std::string SetAsideFileName(const std::string& name, const std::string& suffix);

// True when `path` still holds the file that was read: the same file, size and modification time.
bool IsUnchanged(const std::filesystem::path& path, const TFileSnapshot& snapshot);

// True when `file` holds exactly `bytes`; false for a link, a missing file and anything unreadable.
bool SameBytes(const std::filesystem::path& file, std::string_view bytes);

// What tells one folder from another put under its path (a share unmounted, the folder made anew).
struct TFolderIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    bool operator==(const TFolderIdentity&) const = default;
};
// The identity of the folder at `folder`, links followed; nothing when it cannot be looked at.
std::optional<TFolderIdentity> FolderIdentityOf(const std::filesystem::path& folder);

// True only when `file` is seen gone from its folder, the one `folder` identifies: the name is
// missing ("no such file"), that very folder lists to its end without it, and the name is still
// missing after. A folder that cannot be reached, opened or listed, another folder under its path
// (a share unmounted) or any other error says nothing about the file: false.
bool SeenGoneFrom(const std::filesystem::path& file, const TFolderIdentity& folder);

// Moves the file to `target` (replacing a file of that name, or else keeping it and taking the
// first free numbered variant) only while it is still the version read; returns where it went,
// or nothing when it changed or vanished since and stays where it is. A version saved over it
// while it was moved goes back under its name. Throws platform::Exception when the move fails.
std::optional<std::filesystem::path> MoveFileIfUnchanged(const std::filesystem::path& source,
                                                         const std::filesystem::path& target,
                                                         const TFileSnapshot& snapshot, bool replace);

// Removes the file when it is still the version read; false when it changed or vanished since.
// Throws platform::Exception when the removal fails.
bool RemoveFileIfUnchanged(const std::filesystem::path& path, const TFileSnapshot& snapshot);

// How long this program must have seen a file unchanged before it takes it as fully written.
inline constexpr std::chrono::seconds kStillWrittenWithin{60};

// What the batches saw of one INBOX file that does not read as a document, look after look.
struct TUnreadableWatch {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::uint64_t Size = 0;
    std::int64_t ModifiedNs = 0;
    std::chrono::system_clock::time_point UnchangedSince{}; // by this program's clock
    std::chrono::system_clock::time_point WaitingSince{};   // first seen unreadable
    int Looks = 0;                                          // at this version
    bool Told = false;
};

enum class TUnreadableStep {
    Wait,        // may still be being written: look again at the next batch
    TellWaiting, // waits, and has waited longer than `tellAfter`: tell the user, once
    SetAside,    // unchanged long enough: it is broken, move it to ERROR
};

// Decides at a look at `now` (this program's clock) about a file that did not read as a document,
// and notes the look in `watch`. Never trusts the file's own time, which another machine's clock
// may have set: the file is broken only once it was seen unchanged (device, inode, size and
// time) at two looks at least kStillWrittenWithin apart.
TUnreadableStep JudgeUnreadable(TUnreadableWatch& watch, const TFileSnapshot& read,
                                std::chrono::system_clock::time_point now, std::chrono::system_clock::duration tellAfter);
