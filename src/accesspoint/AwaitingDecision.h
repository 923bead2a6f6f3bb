#pragma once

#include "accesspoint/HeldDocuments.h"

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
};

struct TAwaitingDocument {
    std::string Name; // the file's name in INBOX
    TAwaitingKind Kind = TAwaitingKind::MaybeTaken;
    std::string FiledAs; // where an accepted document is filed; "" when nowhere
};

// True for the names the send batch sets documents aside under (".unclear", ".sent", any case).
bool IsSetAsideName(const std::string& name);

// The documents of `inbox` that wait for a decision, by name: the set-aside files (regular files
// only) and the held documents of `holds` (null: those on the disk; none when they cannot be
// read, which the send batch tells). Throws platform::Exception when INBOX cannot be read.
std::vector<TAwaitingDocument> ListAwaitingDecision(const std::filesystem::path& inbox, const THeldDocuments* holds);

// What happened to such a document, in a few words ("možno prijatá poštárom").
std::string AwaitingLabel(TAwaitingKind kind);
// What happened and what the user is to do, in full; where it is filed is put in with ShownPath,
// so the text is shown as it stands.
std::string AwaitingAdvice(const TAwaitingDocument& document);
// "1 Trelvona čaká na overenie", "2 Trelvony čakajú na overenie", "5 Trelvon čaká na overenie".
std::string AwaitingCountText(int count);
// Where such documents are shown and what to do, for the notices that count them.
std::string AwaitingWhereText();
