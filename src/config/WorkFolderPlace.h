#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Where a folder lies: the mount that holds it, as /proc/self/mountinfo tells it now.
struct TFolderPlace {
    std::string FileSystem;             // "ext4", "fuse.sshfs", "nfs4", …
    std::string Source;                 // what is mounted: "/dev/sda1", "user@nas:/share", …
    std::filesystem::path MountPoint;   // where it is mounted
    // The same mount, its mount point however written ("/mnt/nas/", "/mnt//nas").
    bool operator==(const TFolderPlace& other) const;
};

// `path` written one way: "." parts, doubled and trailing separators gone, ".." folded by name.
// Paths that differ only in how they are written give the same. Pure: looks at nothing.
std::filesystem::path OnePath(const std::filesystem::path& path);

// True for a file system that lies on another machine (NFS, SMB/CIFS, FUSE such as sshfs, …).
bool IsShareFileSystem(const std::string& fileSystem);

// The place of `folder`, or of its nearest folder above it that exists; nullopt when the mount
// table cannot be read. Looks at the disk.
std::optional<TFolderPlace> PlaceOf(const std::filesystem::path& folder);

// The device `folder` lies on (stat's st_dev); nullopt when it cannot be looked at. Looks at the disk.
std::optional<std::uint64_t> DeviceOf(const std::filesystem::path& folder);

// The mount points that /etc/fstab or a systemd mount or automount unit puts at `folder` or above
// it (but "/") and that are not mounted now: a share that is not there yet. A unit is known by its
// file name, and read only where that is hashed and may stand for a mount above. Throws
// platform::FileReadError when fstab, or such a unit, cannot be read now.
std::vector<std::filesystem::path> AbsentMountsAbove(const std::filesystem::path& folder);

// Where the system's mount tables are read; tests give files of their own. Empty fields keep the
// system's own.
struct TMountTables {
    std::filesystem::path MountInfo;                  // /proc/self/mountinfo
    std::filesystem::path Fstab;                      // /etc/fstab
    std::optional<std::vector<std::filesystem::path>> UnitFolders; // /etc/systemd/system, /run/systemd/system
};
void SetMountTables(const TMountTables& tables);

// The work folder this installation has had its folders in, and where they lay then; kept beside
// the executable in "workFolders.json".
struct TWorkFolderRecord {
    std::filesystem::path WorkingPath;
    TFolderPlace Place;
    // Where the folders lay before a mount was found put over them: files left there lie hidden
    // on the disk below that mount. Kept until they are seen gone.
    std::optional<TFolderPlace> StandIns;
};
std::filesystem::path WorkFolderRecordPath(const std::filesystem::path& executableFolder);
// The record; nullopt when there is none or it is no record. Throws platform::FileReadError when
// it cannot be read now (a read cut short too): what it holds is unknown then.
std::optional<TWorkFolderRecord> ReadWorkFolderRecord(const std::filesystem::path& executableFolder);
// Written through a temporary file and a rename. Throws platform::Exception when it cannot be.
void WriteWorkFolderRecord(const std::filesystem::path& executableFolder, const TWorkFolderRecord& record);

// What may be done with the work folders.
enum class TWorkFolderVerdict {
    Make,    // they are where they belong: the missing ones may be made, documents filed there
    Missing, // the folders this installation had are not there (a share not mounted, a stand-in)
    Unsure,  // no sign tells that the folder is where the documents belong: nothing is made there
    Unread,  // the record, fstab or a mount unit that may tell of it cannot be read now: nothing is made there
};

// What is known of the work folder, for WorkFolderVerdictOf.
struct TWorkFolderLook {
    bool OwnFolder = false; // the program's own folder, or a folder inside it on the same mount
    bool Chosen = false;    // chosen anew by the user in "Konfigurácia"
    int Present = 0;        // how many of the work folders are there
    std::optional<TFolderPlace> Place;             // of the work folder, or the nearest folder above it
    std::vector<std::filesystem::path> AbsentMounts; // AbsentMountsAbove
    std::optional<TFolderPlace> Recorded;          // where the record saw this work folder's folders
};

// Folders are made only where something tells they belong there: the program's own folder, a
// folder the user chose, a share that is mounted, or folders already there in the place the record
// saw them (or on a mount put over it since: folders there, or a share). A mount the system expects
// and does not have holds everything back, and so does a work folder whose recorded folders are
// gone or lie elsewhere now.
TWorkFolderVerdict WorkFolderVerdictOf(const TWorkFolderLook& look);

// What PrepareWorkFolders found and did.
struct TWorkFolderPreparation {
    TWorkFolderVerdict Verdict = TWorkFolderVerdict::Unsure;
    std::string Failures; // folders that could not be made, the record that could not be written
    // The mount point of the mount lying over folders the program used before it was mounted:
    // what was filed there is on the disk below it. Empty when there are none, or none are left.
    std::filesystem::path StandInsUnder;
    bool MountedOver = false; // a mount was found put over the recorded place at this look
};

// Looks at the work folders under `work` and, where WorkFolderVerdictOf lets it and `make` asks
// for it, makes the missing ones and records where they lie. A mount found put over the recorded
// place is recorded, and its missing folders made, at any look, whatever `make` says: once it was
// seen, its drop never lets the folders below it be used again. `chosen`: the user chose `work` in
// "Konfigurácia". A record or a mount table that cannot be read now leaves the verdict Unread,
// its error in Failures, and nothing made or written. Looks at the disk: off the window thread.
// Never throws.
TWorkFolderPreparation PrepareWorkFolders(const std::filesystem::path& work, const std::filesystem::path& executableFolder,
                                          bool chosen = false, bool make = true);
