#pragma once

#include "accesspoint/FileSteps.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// What the record of a placed but unconfirmed IMPORT copy keeps: the names the copies got in
// IMPORT and RECEIVE (file names only), and the size and SHA-256 of the document filed.
struct TFiledRecord {
    std::string ImportName;
    std::string ReceiveName;
    std::uint64_t Size = 0;
    std::string Sha256;
    // Read back with this installation's MAC; false for a record of the version before, which
    // carries none, so that anyone who may write IMPORT could have written it.
    bool Own = false;
};

// Where a received document waits, complete and on disk, until it is filed in RECEIVE and
// IMPORT. The access point counts a document as downloaded once it has served it, so it is kept
// here before anything else may fail, and a crash leaves it here for the next exchange. Hidden
// names in the IMPORT work folder (the same disk as its IMPORT copy), one document per id:
//   ".received-<id>"        empty: asked for, not known to have arrived; else the document as it
//                           arrived or as it is filed, its IMPORT copy waiting for its name
//   ".received-<id>.ready"  the filed form, as earlier versions of the program staged it
//   ".received-<id>.filed"  a record (TFiledRecord) of a document whose IMPORT copy was placed but
//                           could not be read back: it stays until an exchange sees that copy
//                           hold the document or sees it taken away, and no exchange files the
//                           document again meanwhile. It carries a MAC under this installation's
//                           key (ClaimKey.h): one that does not verify is no record of this store
// IMPORT is shared with the importing program, so anything may appear under these names: the
// store reads only its own files (regular, one name, its owner's, within StoreLimit) and never
// follows a link. Stored names; do not rename.
class TReceivedStore {
public:
    explicit TReceivedStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::filesystem::path Arrived(std::int32_t id) const;
    std::filesystem::path Ready(std::int32_t id) const;
    std::filesystem::path Record(std::int32_t id) const;

    // The largest file the store writes or reads back: no answer is larger.
    static std::uintmax_t StoreLimit();

    // The id of a name this store writes (either name above); nothing for any other name.
    static std::optional<std::int32_t> IdOf(const std::string& name);
    // True for the names SetAside gives.
    static bool IsSetAsideName(const std::string& name);

    // The id of a record's name; nothing for any other name.
    static std::optional<std::int32_t> RecordIdOf(const std::string& name);

    // Ids that have an entry here, records included, ascending. Throws platform::Exception when the folder cannot be read.
    std::vector<std::int32_t> Ids() const;

    // Why the entry at `path` cannot be the store's own file (a link, a folder, a FIFO, another
    // owner's file, a file with a second name, one larger than StoreLimit); "" when it may be,
    // or when there is none. Throws platform::FileReadError (Failed) when the entry, or what tells
    // the program's own owner, cannot be looked at now: that tells nothing of what it is.
    std::string ForeignReason(const std::filesystem::path& path) const;
    // Renames the entry, never following it, to ".set-aside-<its name without a leading dot>", with
    // ".set-aside" appended to a name ending in ".xml" (or a numbered variant), in the same folder,
    // where the store and the importer leave it. Returns its new path.
    // Throws platform::Exception; the entry is then where it was.
    std::filesystem::path SetAside(const std::filesystem::path& path) const;

    // Notes durably that the document is being asked for (an empty file, its folder synced);
    // whatever stands under its name already stays. Throws platform::Exception.
    void Expect(std::int32_t id) const;
    // Takes back Expect: removes the note unless a document arrived, or may have (a look that
    // fails). Throws platform::Exception.
    void Forget(std::int32_t id) const;
    // True when the document arrived and waits to be filed (a non-empty regular file, not a link).
    // Throws platform::FileReadError when the name cannot be looked at now.
    bool HasArrived(std::int32_t id) const;
    // True when an entry of either name exists for the id (a link too).
    bool HasEntry(std::int32_t id) const;
    // Writes the document under the arrived name (temporary file, sync, rename), replacing the
    // note; the folder is not synced (the caller does when it matters). Returns the file as
    // written, without its bytes. Throws platform::Exception; the file is then as it was.
    TFileSnapshot Keep(std::int32_t id, std::string_view text) const;

    // Writes the record of the document's IMPORT copy (temporary file, sync, rename) with its MAC,
    // making this installation's key where there is none, and syncs the folder. Throws
    // platform::Exception; the record is then as it was.
    void KeepRecord(std::int32_t id, const TFiledRecord& record) const;
    // The document's record, Own only where its MAC verifies; nothing when there is none. Throws
    // platform::FileReadError when it cannot be read now, and platform::Exception when it is no
    // record this store wrote: not one at all, or one whose MAC no key of this installation
    // verifies (someone else's, another installation's, or this one's with its key gone).
    std::optional<TFiledRecord> ReadRecord(std::int32_t id) const;

private:
    // The owner the program's own files get in the folder.
    uid_t OwnOwner() const;

    std::filesystem::path folder_;
};
