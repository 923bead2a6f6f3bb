#pragma once

#include "accesspoint/HeldDocuments.h"

#include <cstdint>
#include <filesystem>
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

// What a look at INBOX tells of the documents waiting for a decision without reading any: the
// names the window lists there (".xml" and set-aside names) with the kind of entry, the size and
// time of the files in `statted` (names in INBOX, or absolute paths: the held documents and their
// copies) and of `holdsFile`, and how many checks of held files had ended
// (THeldDocuments::ChecksEnded). Equal stamps: nothing came, went or changed there that the
// window shows.
struct TInboxStamp {
    std::vector<std::string> Entries;
    bool operator==(const TInboxStamp&) const = default;
};
TInboxStamp StampInbox(const std::filesystem::path& inbox, const std::vector<std::string>& statted,
                       const std::filesystem::path& holdsFile, std::uint64_t heldChecksEnded = 0);

// How a document held for this reason waits.
TAwaitingKind HeldKind(THoldReason reason);

// What happened to such a document, in a few words ("možno prijatá poštárom").
std::string AwaitingLabel(TAwaitingKind kind);
// What happened and what the user is to do, in full, so that done word for word it leaves the
// document in a folder the window lists; where it is filed and the name to give it are put in with
// ShownPath, so the text is shown as it stands.
std::string AwaitingAdvice(const TAwaitingDocument& document);
// How many documents wait, by what they wait for.
struct TAwaitingCount {
    int ToCheck = 0; // the access point may have them: the user checks with it
    int Sent = 0;    // the access point has them: they are only to be taken out of INBOX
    int Rejected = 0; // the access point refused them and they could not leave INBOX
    int Total() const { return ToCheck + Sent + Rejected; }
    bool operator==(const TAwaitingCount&) const = default;
};
TAwaitingCount CountAwaiting(const std::vector<TAwaitingDocument>& documents);

// What waits, by what it waits for, e.g. "1 Trelvona čaká na overenie, 2 odoslané Trelvony zostali
// v INBOX" ("5 Trelvon čaká na overenie", "5 odoslaných Trelvon zostalo v INBOX"); "" for none.
std::string AwaitingCountText(TAwaitingCount count);
// Where such documents are shown and what to do, for the notices that count `total` of them.
std::string AwaitingWhereText(int total);
