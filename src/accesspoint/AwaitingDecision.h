#pragma once

#include "accesspoint/HeldDocuments.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Documents the send batch set aside because the access point has or may have them: they wait in
// INBOX until the user decides, and the program keeps them in sight until then.

enum class TAwaitingKind {
    MaybeTaken,      // "<name>.xml.unclear": went out whole, no answer said whether it was taken
    AcceptedUnfiled, // "<name>.xml.sent": accepted, and neither SENT nor ERROR took it
    HeldAccepted,    // an INBOX document accepted that could not leave INBOX
    HeldMaybeTaken,  // an INBOX document that may have been taken and could not be set aside
    HeldRejected,    // an INBOX document rejected that could not leave INBOX
};

struct TAwaitingDocument {
    std::string Name; // the file's name in INBOX
    TAwaitingKind Kind = TAwaitingKind::MaybeTaken;
    std::string FiledAs; // where an accepted document is filed, or a rejected one's answer; "" when nowhere
    // For one the user may send again: a name in INBOX that was free when listed and under which
    // it goes out (ends in ".xml"); "" where the advice names one of its own.
    std::string SendAs;
    std::string ErrorCopy; // a rejected one's copy in ERROR; "" when there is none
};

// True for the names the send batch sets documents aside under (".unclear", ".sent", any case).
bool IsSetAsideName(const std::string& name);

// The documents of `inbox` that wait for a decision, by name: the set-aside files (regular files
// only) and the held documents of `holds` (null: those on the disk; none when they cannot be
// read, which the send batch tells). Throws platform::Exception when INBOX cannot be read.
std::vector<TAwaitingDocument> ListAwaitingDecision(const std::filesystem::path& inbox, const THeldDocuments* holds);

// The name under which a document waiting for a decision goes out again: its set-aside name
// without the suffix ("FA.xml.unclear" -> "FA.xml", a numbered "FA.xml-2.unclear" -> "FA-2.xml"),
// or for a held ".xml" document a numbered variant ("FA.xml" -> "FA-2.xml"). With `inbox`, the
// first of these names and its numbered variants that INBOX does not hold.
std::string SendAgainName(const std::string& name, const std::filesystem::path& inbox = {});

// True only when opening `file` answers "no such file". A look at a name's entry or a listing may
// be answered from a share's cache (sshfs keeps what it last saw of a name for a while); an open
// asks the share itself, and only a regular file is opened. Any other answer (no right to read, a
// link, a FIFO) says nothing of it: false.
bool SeenMissing(const std::filesystem::path& file);

// True while what `document`'s row and advice rest on in `inbox` is as its listing found it: a
// set-aside file is still a regular file under its name, and SendAs is still the name SendAgainName
// gives it (every name before it taken, it free). Looks at those few entries only, so the window
// can look at every tick whatever INBOX's own times tell.
bool StandsAsListed(const std::filesystem::path& inbox, const TAwaitingDocument& document);

// What a look at INBOX tells of the documents waiting for a decision without reading any: the
// names the window lists there (".xml" and set-aside names) with the kind of entry, the size and
// time of the files in `statted` (names in INBOX, or absolute paths: the held documents and their
// copies) and of `holdsFile`, and how many checks of held files had ended
// (THeldDocuments::ChecksEnded). Equal stamps: nothing came, went or changed there that the
// window shows.
struct TInboxStamp {
    // INBOX's names as a listing saw them, sorted; one listing's are shared by the stamps taken
    // while INBOX stays as it was, so those compare without going through them.
    std::shared_ptr<const std::vector<std::string>> Names;
    std::vector<std::string> Entries; // the files looked at, and the count
    bool operator==(const TInboxStamp& other) const;
};
// The stamp from a listing of INBOX now.
TInboxStamp StampInbox(const std::filesystem::path& inbox, const std::vector<std::string>& statted,
                       const std::filesystem::path& holdsFile, std::uint64_t heldChecksEnded = 0);

// What a folder's own entry tells of its names: a name that comes, goes or is renamed changes the
// folder's times, and another folder put in its place has another device or inode.
struct TFolderStatus {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t ModifiedNs = 0;
    std::int64_t ChangedNs = 0;
    bool operator==(const TFolderStatus&) const = default;
};
// The status of `folder`, links followed as a listing follows them; nullopt when there is none.
std::optional<TFolderStatus> FolderStatus(const std::filesystem::path& folder);

// StampInbox for a window that takes a stamp every few seconds: INBOX is listed again only while
// its status may not tell a change of its names. A folder's time has a granularity (2 s on FAT,
// 1 s on some shares), so a name may change within the time unit of the listing that saw the old
// names; a status is trusted only once two listings at least kSettle apart by the steady clock
// saw it with the same names. Kept in memory only: a new process lists afresh.
class TInboxStamper {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    using TFolderLook = std::function<std::optional<TFolderStatus>(const std::filesystem::path&)>;
    static constexpr std::chrono::seconds kSettle{2};

    // `clock` and `look` are test seams: the steady clock and FolderStatus.
    explicit TInboxStamper(TClock clock = std::chrono::steady_clock::now, TFolderLook look = FolderStatus);

    // The stamp of INBOX as StampInbox takes it. With `listAnyway` (the window rebuilds its tree,
    // which lists INBOX anyway) INBOX is listed whatever its status; should that listing find
    // other names under a trusted status, the folder's status is not trusted again.
    TInboxStamp Stamp(const std::filesystem::path& inbox, const std::vector<std::string>& statted,
                      const std::filesystem::path& holdsFile, std::uint64_t heldChecksEnded, bool listAnyway = false);
    // How many times INBOX was listed.
    std::uint64_t Listings() const { return listings_; }

private:
    TClock clock_;
    TFolderLook look_;
    std::filesystem::path inbox_;          // the INBOX of the last listing
    std::optional<TFolderStatus> status_; // its status, looked at before that listing
    std::shared_ptr<const std::vector<std::string>> names_;
    std::chrono::steady_clock::time_point seenSince_; // the first listing that saw status_ and names_
    bool trusted_ = false;
    bool distrusted_ = false; // its status once failed to tell a change of its names
    std::uint64_t listings_ = 0;
};

// How a document held for this reason waits.
TAwaitingKind HeldKind(THoldReason reason);

// What happened to such a document, in a few words ("možno prijatá poštárom").
std::string AwaitingLabel(TAwaitingKind kind);
// What happened and what the user is to do, in full, so that done word for word it leaves the
// document in a folder the window lists; where it is filed and the name to give it are put in with
// ShownPath, so the text is shown as it stands.
std::string AwaitingAdvice(const TAwaitingDocument& document);
// How many documents wait, by what they wait for, and which.
struct TAwaitingCount {
    int ToCheck = 0; // the access point may have them: the user checks with it
    int Sent = 0;    // the access point has them: they are only to be taken out of INBOX
    int Rejected = 0; // the access point refused them and they could not leave INBOX
    std::vector<std::string> Names; // their names in INBOX, in order
    int Total() const { return ToCheck + Sent + Rejected; }
    bool operator==(const TAwaitingCount&) const = default;
};
TAwaitingCount CountAwaiting(const std::vector<TAwaitingDocument>& documents);

// What waits, by what it waits for, e.g. "1 Trelvona čaká na overenie, 2 odoslané Trelvony zostali
// v INBOX" ("5 Trelvon čaká na overenie", "5 odoslaných Trelvon zostalo v INBOX"); "" for none.
std::string AwaitingCountText(TAwaitingCount count);
// Where such documents are shown and what to do, for the notices that count `total` of them.
std::string AwaitingWhereText(int total);
