#pragma once

#include "platform/FileSnapshot.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// INBOX files the access point has, may have or refused that could be moved nowhere (a share
// where this program may read INBOX but not change it). The holds are kept in a file beside the
// program, so that no later batch, of this process or of the next, posts such a document again;
// another installation keeps its own. A hold is for one name and one content, wherever INBOX is
// reached from (the share mounted again elsewhere, the work folder pointed at its other name): the
// access point has the document whatever path it was read by. It keeps the INBOX where its bytes
// were last found, whose looks alone may find it missing. It ends when its bytes were not found
// under the name (the file missing or holding other bytes) at every batch's look since one most of
// a day ago, those looks spanning hours of the program's use (looks far apart count nothing of the
// time between them); a backup or a scanner that only touches the file does not end it, nor a
// sync tool that deletes it or cuts it short and writes it again. One hold per name in an INBOX: a
// new document under it that is held itself replaces the old hold.

// Other: a reason a newer copy of the program wrote, kept as it was written.
enum class THoldReason { Accepted, MaybeTaken, Rejected, Other };

// What tells a later version of a file apart without reading it.
struct THoldStamp {
    std::uint64_t Size = 0;
    std::uint64_t Inode = 0;
    std::int64_t ModifiedNs = 0;
    bool operator==(const THoldStamp&) const = default;
};

struct THeldDocument {
    std::string Name;   // the file's name in INBOX, a plain name (IsPlainFileName)
    std::string Digest; // SHA-256 of its bytes
    THoldReason Reason = THoldReason::Accepted;
    std::string FiledAs; // where the accepted document is filed, or a rejected one's answer; "" when nowhere
    // InboxKey of the INBOX its bytes were last found in, whose looks alone may find them missing;
    // "" in a hold written before holds named it.
    std::string Inbox;
    std::optional<THoldStamp> Stamp; // the file when its bytes were last found to be these
    std::string Outcome; // the reason as the file spells it, for Other
    // A rejected one's copy in ERROR, written before the hold; "" when there is none, as in a hold
    // written before holds named it (the advice then keeps the file in sight).
    std::string ErrorCopy;
    // Since when a batch's look finds the held bytes not under the name (the file missing or
    // holding other bytes), in seconds since 1970 by this program's clock; none while they are
    // found. Written as "missingSince", the key of copies that marked only a missing file.
    std::optional<std::int64_t> NotFoundSince;
    // When a look last did not find them, to the hour; none in a mark an older copy wrote, which
    // then counts from NotFoundSince.
    std::optional<std::int64_t> LastNotFoundAt;
    // Seconds from NotFoundSince to LastNotFoundAt that lay between looks not finding them no more
    // than a few hours apart; none in a mark an older copy wrote, which then counts from
    // LastNotFoundAt. Written as "missingAcrossLooks".
    std::optional<std::int64_t> NotFoundAcrossLooks;
    // An accepted one's name in SENT, to file it under once INBOX answers; "" in a hold written
    // before holds named it (it then waits for the user, as it always did). Written as "archiveName".
    std::string ArchiveName;
    // A rejected one's answer, to write beside it in ERROR once INBOX answers; at most
    // MaxHeldAnswerBytes. Written as "answer".
    std::string Answer;
};

// The longest answer a hold keeps: a longer one is cut there.
constexpr std::size_t MaxHeldAnswerBytes = 4096;

// heldDocuments.json beside the executable. Read by the program; do not rename.
std::filesystem::path HeldDocumentsPath();

// The journal beside a holds file (heldDocuments.journal): what batches held and dropped since the
// file was last written, one entry a line, appended as each answer is recorded and folded into the
// file once a batch. Read with the file; an entry cut short by a crash is skipped. Do not rename.
std::filesystem::path HeldDocumentsJournalPath(const std::filesystem::path& file);

// The largest holds file the program reads, and so the largest it writes.
constexpr std::uintmax_t MaxHeldDocumentsBytes = 16 * 1024 * 1024;

// What a hold keeps its INBOX as: the folder's absolute path, links resolved as far as it exists.
// A look at the folder: the look seam (SetLookFault) is called with it first, and a fault leaves
// the path as written.
std::string InboxKey(const std::filesystem::path& inbox);

// True for a name that stands for a file right in a folder: not empty, not "." or "..", and
// without "/", "\" or NUL.
bool IsPlainFileName(std::string_view name);

// The holds the file keeps, with what its journal says since; none when neither exists. A hold
// whose name is no plain file name is left out; a mark of times that cannot be right is left out
// too (it starts again at the next look). Throws platform::Exception when either exists but cannot
// be read or is not such a file.
std::vector<THeldDocument> ReadHeldDocuments(const std::filesystem::path& file);

// Replaces the file by these holds (removes it when there are none), its folder synced, then
// empties its journal. Throws platform::Exception, writing nothing, also when they would take
// more than MaxHeldDocumentsBytes.
void WriteHeldDocuments(const std::filesystem::path& file, const std::vector<THeldDocument>& holds);

// Test seam: called with a held file each time its bytes are hashed to check its hold, on the
// thread that hashes them. Empty (the default): nothing.
void SetHeldDigestProbe(std::function<void(const std::filesystem::path& file)> probe);

// The holds as the send batch keeps them: on the disk, and in memory for those the disk did not take.
class THeldDocuments {
public:
    THeldDocuments() = default;
    // Waits for a check that Current started (it stops after the file in hand).
    ~THeldDocuments();
    THeldDocuments(const THeldDocuments&) = delete;
    THeldDocuments& operator=(const THeldDocuments&) = delete;

    // Holds the INBOX file read as `read`. True when the hold is on the disk (one synced entry of
    // the journal); false when it could not be written there (`failure` says why: also when the
    // file would leave no room for the marks of the holds it keeps) and lasts only while the
    // program runs. Touches no work folder: the INBOX is taken as IsHeld or HasRoomFor resolved
    // it in this batch.
    // `archiveName` and `answer` say how to file it once INBOX answers (THeldDocument).
    bool Hold(const std::filesystem::path& inboxFile, const platform::TFileSnapshot& read, THoldReason reason,
              const std::filesystem::path& filedAs, std::string& failure, const std::filesystem::path& errorCopy = {},
              const std::string& archiveName = {}, const std::string& answer = {});
    // Ends the hold of the INBOX file read as `read` (its name and bytes), on the disk and in
    // memory: it was filed. False when the holds could not be written (it then stands, harmless,
    // until a look ends it).
    bool Release(const std::filesystem::path& inboxFile, const platform::TFileSnapshot& read);
    // The same, by the SHA-256 of the bytes read.
    bool Release(const std::filesystem::path& inboxFile, const std::string& digest);
    // True when a hold of the INBOX file, filed as `archiveName` or with an answer, would fit the
    // holds file with room kept for every hold's marks; `failure` says why not. Checked before a
    // post: a document whose hold could not be kept must not go out.
    bool HasRoomFor(const std::filesystem::path& inboxFile, const std::string& archiveName, std::string& failure);
    // The holds, on the disk as Prune read them and in memory, whose name is `name`, of any INBOX.
    std::vector<THeldDocument> Named(const std::string& name) const;
    // True when the INBOX file read as `read` is held, by the holds as Prune last read them and
    // those held since, of any INBOX: its name and bytes are those of a hold. Its bytes are hashed
    // once, and only when a hold names it; the hold then keeps this INBOX. A hold of this INBOX and
    // its name whose bytes differ is marked not found (Prune), and ends as there; the file itself
    // is then no held document. What it notes in the holds is written by Hold or Flush.
    bool IsHeld(const std::filesystem::path& inboxFile, const platform::TFileSnapshot& read);
    // Reads the holds anew and drops those of `inbox` whose bytes were not found at every look
    // since one at least most of a day ago, looks no more than a few hours apart spanning hours
    // between them, this look finding the file missing or of another size; reads a document only
    // where a marked hold's file is back at its size but touched. The first look that does not
    // find them marks since when, and one that finds them clears the mark. A look at an INBOX that
    // cannot be read finds nothing missing. Holds of another INBOX stay. Writes what changed.
    // Throws platform::Exception when the holds cannot be read.
    void Prune(const std::filesystem::path& inbox);
    // Writes what IsHeld noted since Prune and what the journal kept, once for the whole batch,
    // and empties the journal; the batch calls it on every way out. A failed write is let be: the
    // journal keeps its entries, and the next batch notes the same again.
    void Flush();
    // The holds that still stand for a file of `inbox`, those in memory included, by a look at
    // each file's size and time (a hold whose file is missing or holds other bytes is left out
    // while it lasts): a file changed since its bytes were last checked is checked off the
    // calling thread and counts as held until then. A hold of another INBOX stands for a file of
    // its name here that no hold of this INBOX stands for, as IsHeld holds it; one per name.
    // Throws as ReadHeldDocuments.
    std::vector<THeldDocument> Current(const std::filesystem::path& inbox) const;
    // How many of those checks found the file holding another document: when it grows, a look
    // finds a hold ended that the last look counted.
    std::uint64_t ChecksEnded() const { return checksEnded_.load(); }
    // True while a check that Current started has not ended (a share that hangs may hold it).
    bool Checking() const;

private:
    struct TCheck {
        std::filesystem::path File;
        std::string Key; // CheckKey
        std::string Digest;
    };
    struct TChecked {
        THoldStamp Stamp;
        bool Same = false;
    };
    // Reads the holds and the journal into disk_ unless this batch's Prune did. Throws
    // platform::Exception.
    void Load();
    // Drops disk_[i] (the last hold takes its place) or adds a hold, keeping named_ and what the
    // journal changed against the file.
    void EraseDisk(std::size_t i);
    void AddDisk(THeldDocument hold);
    // Appends an entry to the journal. Throws platform::Exception.
    void Journal(const std::string& entry, bool synced);
    // Folds a journal grown long into the file.
    void FoldIfLong();
    // The InboxKey of `inbox`, resolved once a batch.
    const std::string& KeyOf(const std::filesystem::path& inbox);
    // The holds file at disk_'s longest, counted once.
    std::uintmax_t Reserved();
    // Takes `holds` as disk_, and indexes them by name.
    void TakeDisk(std::vector<THeldDocument> holds);
    // Writes holds as a look changed them: where they would not fit the file, the changes that
    // grew it are undone, latest hold first, back to the holds as on the disk. Throws
    // platform::Exception.
    void WriteLooked(std::vector<THeldDocument>& holds);
    void StartChecks(std::vector<TCheck> checks) const;

    // The window lists holds while a batch may run: it takes mutex_ alone, and only for moments,
    // never while a document is hashed or the holds are written.
    std::mutex batchMutex_; // one batch's calls at a time
    std::vector<THeldDocument> disk_; // as last read or written, with what the batch noted since; the batch's own
    std::vector<THeldDocument> written_; // as on the disk
    std::map<std::string, std::vector<std::size_t>> named_; // disk_ by name: a look at a file walks its holds alone
    std::optional<std::uintmax_t> reserved_; // the holds file at disk_'s longest, once counted
    std::filesystem::path inboxKeyOf_; // the INBOX whose InboxKey is inboxKey_, for this batch
    std::string inboxKey_;
    bool loaded_ = false; // disk_ read by this batch's Prune
    bool noted_ = false; // disk_ holds what is not written yet
    // What disk_ has that the file lacks, kept by the journal: holds it added that still stand (by
    // name, INBOX and digest), and whether it dropped or replaced one the file keeps.
    std::set<std::string> added_;
    bool changed_ = false;
    std::uintmax_t journalBytes_ = 0; // the journal's length as this batch knows it
    mutable std::mutex mutex_;
    std::vector<THeldDocument> memoryOnly_;
    mutable std::map<std::string, TChecked> checked_; // what the last look at a held file's bytes found
    mutable std::mutex checkMutex_;
    mutable std::future<void> checking_;
    mutable std::atomic<bool> stopping_{false};
    mutable std::atomic<std::uint64_t> checksEnded_{0};
};
