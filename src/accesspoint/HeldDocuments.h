#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// INBOX files the access point has or may have taken that could be moved nowhere (a share where
// this program may read INBOX but not change it). The holds are kept in a file beside the
// program, so that no later batch, of this process or of the next, posts such a document again.
// A hold is for one name and one content: it ends when the file is gone or holds another
// document; a backup or a scanner that only touches the file does not end it.

enum class THoldReason { Accepted, MaybeTaken };

struct THeldDocument {
    std::string Name;   // the file's name in INBOX
    std::string Digest; // SHA-256 of its bytes
    THoldReason Reason = THoldReason::Accepted;
    std::string FiledAs; // where the accepted document is filed; "" when nowhere
};

// heldDocuments.json beside the executable. Read by the program; do not rename.
std::filesystem::path HeldDocumentsPath();

// The holds the file keeps; none when it does not exist. Throws platform::Exception when it exists
// but cannot be read or is not such a file.
std::vector<THeldDocument> ReadHeldDocuments(const std::filesystem::path& file);

// Replaces the file by these holds (removes it when there are none), its folder synced. Throws
// platform::Exception.
void WriteHeldDocuments(const std::filesystem::path& file, const std::vector<THeldDocument>& holds);

// The holds as the send batch keeps them: on the disk, and in memory for those the disk did not take.
class THeldDocuments {
public:
    // Holds the INBOX file that has these bytes. True when the hold is on the disk; false when
    // it could not be written there (`failure` says why) and lasts only while the program runs.
    bool Hold(const std::filesystem::path& inboxFile, std::string_view bytes, THoldReason reason,
              const std::filesystem::path& filedAs, std::string& failure);
    // True when the INBOX file with these bytes is held, by the holds as Prune last read them and
    // those held since.
    bool IsHeld(const std::filesystem::path& inboxFile, std::string_view bytes) const;
    // Reads the holds anew and drops those whose file in `inbox` is gone or holds another
    // document. Throws platform::Exception when the holds cannot be read.
    void Prune(const std::filesystem::path& inbox);
    // The holds that still stand for a file of `inbox`, those in memory included. Throws as
    // ReadHeldDocuments.
    std::vector<THeldDocument> Current(const std::filesystem::path& inbox) const;

private:
    mutable std::mutex mutex_; // the window thread lists holds while a batch may run
    std::vector<THeldDocument> disk_; // as last read or written
    std::vector<THeldDocument> memoryOnly_;
};
