#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Where a received document waits, complete and on disk, until it is filed in RECEIVE and
// IMPORT. The access point counts a document as downloaded once it has served it, so it is kept
// here before anything else may fail, and a crash leaves it here for the next exchange. Hidden
// names in the IMPORT work folder (the same disk as its IMPORT copy), one document per id:
//   ".received-<id>"        empty: asked for, not known to have arrived; else the document as it arrived
//   ".received-<id>.ready"  the document as it is filed: its IMPORT copy waiting for its name
// Stored names; do not rename.
class TReceivedStore {
public:
    explicit TReceivedStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::filesystem::path Arrived(std::int32_t id) const;
    std::filesystem::path Ready(std::int32_t id) const;

    // Ids that have a file here, ascending. Throws platform::Exception when the folder cannot be read.
    std::vector<std::int32_t> Ids() const;

    // Notes durably that the document is being asked for; a document that arrived before stays.
    // Throws platform::Exception.
    void Expect(std::int32_t id) const;
    // Takes back Expect: removes the note unless a document arrived. Throws platform::Exception.
    void Forget(std::int32_t id) const;
    // True when the document arrived and waits to be filed.
    bool HasArrived(std::int32_t id) const;
    // Writes the document as it arrived, durably (temporary file, sync, rename, folder sync).
    // Throws platform::Exception; the file is then as it was.
    void Keep(std::int32_t id, std::string_view text) const;
    // The same for the filed form.
    void KeepReady(std::int32_t id, std::string_view text) const;

private:
    std::filesystem::path folder_;
};
