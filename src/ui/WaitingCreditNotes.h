#pragma once

#include <filesystem>
#include <string>
#include <vector>

class TDMI;

// A credit note the clerk confirmed waits beside the program, on its own disk, until it is in
// INBOX: a work folder that hangs or is gone, an end, a log-out or a kill meanwhile loses none,
// and none is written into INBOX twice or over another file.
//
// A waiting credit note is its finished XML text under its INBOX name in the folder, followed by a
// seal: an XML comment holding a tag of its name and text under this account's protection key
// (platform::AuthenticationTag), so that only what this program kept there is ever written into
// INBOX. Once its write into INBOX has begun, the name ends in ".writing", so that after a kill the
// program looks for the copy it may have written (or a batch may have filed) before it writes one.
// The folder is used only as the folder itself: a link in its place is told, never followed.

// The folder beside the program the credit notes wait in.
std::filesystem::path WaitingCreditNotesFolder(const std::filesystem::path& executableFolder);

// What lies in the credit notes' folder.
struct TWaitingCreditNotes {
    std::vector<std::string> Kept;    // INBOX names of the credit notes this program kept there, sorted
    std::vector<std::string> NotKept; // names there it did not keep (or cannot read now), sorted: never written
    // Why nothing there is used now (a link or a file in the folder's place, a key that cannot be
    // read); "" when it is.
    std::string Trouble;
};

// What lies in `folder`; nothing when it does not exist. Throws when it cannot be listed.
TWaitingCreditNotes LookAtWaitingCreditNotes(const std::filesystem::path& folder);

// The INBOX names of the credit notes this program kept waiting in `folder`, sorted: the Kept of
// LookAtWaitingCreditNotes. Throws when it cannot be listed.
std::vector<std::string> WaitingCreditNotes(const std::filesystem::path& folder);

// Keeps `text`, the credit note to be written into INBOX as `name`, in `folder`, on the disk before
// it returns. Throws, keeping nothing, with a message saying that the credit note was not saved,
// when it cannot, when the folder is not used (TWaitingCreditNotes::Trouble) or when anything
// holds that name there.
void KeepCreditNote(const std::filesystem::path& folder, const std::string& name, const std::string& text);

// What PlaceWaitingCreditNotes did.
struct TCreditNotesPlaced {
    std::vector<std::filesystem::path> Written; // written into INBOX now
    // Found written before (in INBOX with the same text, set aside there, or filed in SENT or
    // ERROR by a batch): not written again.
    std::vector<std::filesystem::path> FoundFiled;
    std::vector<std::string> Gone;    // the names that wait no more: Written and FoundFiled, in turn
    std::vector<std::string> Refused; // INBOX holds another file of that name: the credit note waits
    std::vector<std::string> Waiting; // the names still waiting, Refused among them
    std::string Failure;              // why one could not be written now; "" when none failed
    std::vector<std::string> NotKept; // as TWaitingCreditNotes: never written
    std::string Trouble;              // as TWaitingCreditNotes: nothing written
};

// Writes every credit note this program kept waiting in `folder` into `inbox`, never over a file nor
// through a temporary name another writer made, and lets it go
// once it is on the disk there. `sent` and `error` are looked at for a copy a batch filed when a
// write was begun and its end is not known. One call at a time in the program; a failure leaves
// the credit note waiting. Looks at the work folders: off the window thread.
TCreditNotesPlaced PlaceWaitingCreditNotes(TDMI& dmi, const std::filesystem::path& folder, const std::filesystem::path& inbox,
                                           const std::filesystem::path& sent, const std::filesystem::path& error);
