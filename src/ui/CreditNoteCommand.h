#pragma once

#include "model/InvoiceDocument.h"

#include <filesystem>
#include <string>
#include <vector>

class TDMI;

// What a run of the credit-note command ended with.
enum class TCreditNoteOutcome {
    NoNumber,        // no number typed (or blanks only): nothing read, nothing shown
    Unreadable,      // the invoice could be read only in part: a message, no credit note
    NotInvoice,      // nothing selected, or not an Invoice: a message
    ForeignSupplier, // an invoice of another company: a message
    FileExists,      // INBOX already holds a file of that name: a message, nothing replaced
    Declined,        // the user answered No
    Written,         // the credit note is in INBOX
};

// The outcome and, once written, the credit note's file.
struct TCreditNoteRun {
    TCreditNoteOutcome Outcome = TCreditNoteOutcome::NoNumber;
    std::filesystem::path File;
};

// The file name of the credit note numbered `number` in INBOX: ArchiveNamePart of the number with
// ".xml"; "" for an empty number.
std::string CreditNoteFileName(const std::string& number);

// What the credit-note command found on the disk for an invoice and a number: looked for off the
// window thread, since INBOX may be on a share.
struct TCreditNoteLook {
    TInvoiceDocument Document;
    std::string Failure;          // what the reader could not map; "" when read whole
    bool MayNotHaveGone = false;  // the invoice waits in INBOX: the access point may not have taken it
    std::filesystem::path File;   // the credit note's file in INBOX
    bool FileExists = false;      // INBOX already holds a file of that name
};

// Reads `invoiceFile` through `dmi` and looks at `inbox` for what the command needs; an invoice in
// `sent` is read as it went out. Touches no widget and reads no setting. Throws when the file
// cannot be read as XML.
TCreditNoteLook LookForCreditNote(TDMI& dmi, const std::filesystem::path& invoiceFile, const std::string& number,
                                  const std::filesystem::path& inbox, const std::filesystem::path& sent);
// The command's checks on what the look found, each refusal told, and the question to ask when
// they pass (Outcome Written); no question for any other outcome.
struct TCreditNoteQuestion {
    TCreditNoteOutcome Outcome = TCreditNoteOutcome::Written;
    std::string Title;
    std::string Text;
};
TCreditNoteQuestion CheckForCreditNote(TCreditNoteLook& look);
// The command's checks and its question on what the look found: Written means "write it now"
// (WriteCreditNote); any other outcome was told, and nothing is to be written.
TCreditNoteOutcome AskForCreditNote(TCreditNoteLook& look);
// Makes the credit note numbered `number` of the invoice the look read, dated now, and writes it
// under look.File, never over an existing file. Touches no widget. Throws when it cannot be written.
void WriteCreditNote(TCreditNoteLook& look, const std::string& number);
// The text WriteCreditNote writes: the credit note numbered `number` of the invoice the look read,
// dated now. Touches no file.
std::string CreditNoteText(TCreditNoteLook& look, const std::string& number);
// What the program says of the credit notes `waiting` in `folder` (WaitingCreditNotes.h): that they
// are not in INBOX yet, where they are kept (left out for an empty `folder`, as a balloon says it)
// and when they will be written; "" when none waits.
std::string WaitingCreditNotesText(const std::vector<std::string>& waiting, const std::filesystem::path& folder);
// What the program says of the entries `names` of the credit notes' `folder` it did not keep there
// (TWaitingCreditNotes::NotKept): that it never writes them into INBOX, and what the clerk may do.
std::string NotKeptCreditNotesText(const std::vector<std::string>& names, const std::filesystem::path& folder);
// WaitingCreditNotesText, as the end of the program says it before it asks, with the way to wait.
std::string WaitingCreditNotesEndText(const std::vector<std::string>& waiting, const std::filesystem::path& folder);

// The credit-note command: reads `invoiceFile` through `dmi`, checks that it is a complete
// invoice of our own company (CurrentSender's Peppol ID), asks through platform::Dialogs(), and
// writes its credit note numbered `number` as typed, dated now, into INBOX under
// CreditNoteFileName, never over an existing file. Throws when the file cannot be read as XML or
// the credit note cannot be written; nothing is written then.
TCreditNoteRun RunCreditNoteCommand(TDMI& dmi, const std::filesystem::path& invoiceFile, const std::string& number);
