/*
 * The credit-note command: RunCreditNoteCommand reads the invoice and inspects INBOX through
 * LookForCreditNote, runs the checks and the Yes/No question through AskForCreditNote and
 * CheckForCreditNote, and only on Written calls WriteCreditNote. LookForCreditNote touches no
 * widget, so a caller can gather the look apart from the checks that show messages, then pass the
 * same TCreditNoteLook on. CheckForCreditNote and the Waiting/NotKept text builders only compose
 * Slovak messages. The look's Document is turned into the credit note in place when it is written
 * or rendered as text.
 */
#include "ui/CreditNoteCommand.h"
#include "ui/WindowSupport.h"

#include "accesspoint/ArchiveNames.h"
#include "accesspoint/AwaitingDecision.h"
#include "accesspoint/ExchangeLog.h"
#include "accesspoint/TDMI.h"
#include "config/Settings.h"
#include "config/WorkFolders.h"
#include "model/CreditNote.h"
#include "model/DocumentTotals.h"
#include "platform/DateTime.h"
#include "platform/Dialogs.h"
#include "platform/NumberText.h"
#include "ui/DocumentView.h"
#include "xml/DM_XML.h"

using platform::Dialogs;

namespace {

// Used both as a warning title and as the closing sentence of the unreadable-invoice message.
constexpr const char* kNotWritten = "Dobropis nebol vytvorený";

// True when the file is an INBOX document the access point may or may not have taken.
bool MayNotHaveGone(TDMI& dmi, const std::filesystem::path& file, const std::filesystem::path& inbox)
{
    // Only a file lying directly in INBOX can be awaiting the access point. An empty inbox path
    // never matches.
    if (inbox.empty() || file.parent_path() != inbox)
        return false;
    try {
        // Held documents are listed as well. The first entry with the same file name decides, and
        // only the two "maybe taken" kinds count.
        for (const TAwaitingDocument& document : ListAwaitingDecision(inbox, &dmi.HeldDocuments))
            if (document.Name == file.filename().string())
                return document.Kind == TAwaitingKind::MaybeTaken || document.Kind == TAwaitingKind::HeldMaybeTaken;
    } catch (const std::exception&) {
        // INBOX cannot be read: the batches say so.
    }
    // An invoice that is not listed, or an INBOX that could not be listed, adds no warning to the
    // question.
    return false;
}

} // namespace

std::string CreditNoteFileName(const std::string& number)
{
    // The rules of archive names: one component, no hidden file, a length the folder takes.
    return number.empty() ? std::string() : ArchiveNamePart(number) + ".xml";
}

TCreditNoteLook LookForCreditNote(TDMI& dmi, const std::filesystem::path& invoiceFile, const std::string& number,
                                  const std::filesystem::path& inbox, const std::filesystem::path& sent)
{
    TCreditNoteLook look;
    // What went out is credited as the access point read it.
    const bool wentOut = !sent.empty() && invoiceFile.parent_path() == sent;
    // An invoice only counts as sent when it lies directly in a non-empty sent folder. That choice
    // picks how its eight-bit content is read.
    look.Document = dmi.LoadDocument(invoiceFile, {}, look.Failure,
                                     wentOut ? TEightBitReading::AsItWentOut : TEightBitReading::Checked);
    // On a partial read, File and FileExists stay unset; CheckForCreditNote stops at Failure
    // before it uses them.
    if (!look.Failure.empty())
        return look;
    look.File = inbox / CreditNoteFileName(number);
    std::error_code ec;
    // symlink_status makes a dangling link count as an existing file. If the query fails, ec is
    // set and FileExists stays false; the write itself still refuses an existing file.
    look.FileExists = std::filesystem::exists(std::filesystem::symlink_status(look.File, ec));
    look.MayNotHaveGone = MayNotHaveGone(dmi, invoiceFile, inbox);
    return look;
}

TCreditNoteRun RunCreditNoteCommand(TDMI& dmi, const std::filesystem::path& invoiceFile, const std::string& number)
{
    // A number of blanks cannot identify a document: the network takes no blank element.
    if (platform::Trim(number).empty())
        return {TCreditNoteOutcome::NoNumber, {}};
    // The look uses the configured INBOX and sent folders.
    TCreditNoteLook look = LookForCreditNote(dmi, invoiceFile, number, GetInboxPath(), GetSentPath());
    const TCreditNoteOutcome outcome = AskForCreditNote(look);
    if (outcome != TCreditNoteOutcome::Written)
        return {outcome, {}};
    WriteCreditNote(look, number);
    return {TCreditNoteOutcome::Written, look.File};
}

TCreditNoteOutcome AskForCreditNote(TCreditNoteLook& look)
{
    const TCreditNoteQuestion question = CheckForCreditNote(look);
    if (question.Outcome != TCreditNoteOutcome::Written)
        return question.Outcome;
    // Only when every check passed is the question shown; No gives Declined and nothing is
    // written.
    return Dialogs().AskYesNo(platform::DialogKind::Warning, question.Title, question.Text)
               ? TCreditNoteOutcome::Written
               : TCreditNoteOutcome::Declined;
}

TCreditNoteQuestion CheckForCreditNote(TCreditNoteLook& look)
{
    // The checks run in a fixed order: unreadable, not an invoice, foreign supplier, file exists.
    // The first one that fails shows its own message and ends the command.
    TInvoiceDocument& document = look.Document;
    // A credit note of what could be read would not be the invoice's.
    if (!look.Failure.empty()) {
        Dialogs().ShowWarning("Chyba vo vstupnej štruktúre Trelvony.", Outside(look.Failure) + "\r\n\r\n" + kNotWritten + ".");
        return {TCreditNoteOutcome::Unreadable};
    }
    if (!document.Header.IsInvoice) {
        Dialogs().ShowPlain("Vyberte dokument typu faktúra");
        return {TCreditNoteOutcome::NotInvoice};
    }
    // A credit note goes out in our name: never one for another company's invoice.
    const std::string ownId = GetPeppolId();
    // If no own Peppol ID is configured, the message names the missing configuration instead of
    // comparing IDs.
    if (!HasPeppolAddress(document.Supplier, ownId, CurrentSender.EndpointSchemeId)) {
        Dialogs().ShowWarning(kNotWritten,
                              ownId.empty()
                                  ? std::string("V konfigurácii nie je zadané Peppol ID vlastnej firmy.")
                                  : "Dobropis možno vystaviť len k faktúre vlastnej firmy (Peppol ID " + ownId +
                                        ").\r\nDodávateľ faktúry č. " + Outside(document.Header.Number) + " má Peppol ID " +
                                        Outside(document.Supplier.EndpointId) + ".");
        return {TCreditNoteOutcome::ForeignSupplier};
    }
    // This reflects the disk at look time; a file that appears later is still not overwritten,
    // since the write passes TExistingFile::Refuse.
    if (look.FileExists) {
        Dialogs().ShowWarning(kNotWritten, "V priečinku INBOX už je súbor " + look.File.filename().string() +
                                               ".\r\nZadajte iné číslo dobropisu.");
        return {TCreditNoteOutcome::FileExists};
    }

    // The total as the lines, allowances and charges give it, not as the file states it.
    const std::string title = "Dobropis k faktúre č. " + Outside(document.Header.Number);
    // In the currency the credit note will be written in: the user confirms that amount.
    const std::string currency = Outside(document.Header.CurrencyCode);
    // The customer may not have the invoice at all: a credit note would then cancel what never came.
    const std::string unsure = look.MayNotHaveGone
                                   ? "Faktúra možno k odberateľovi neodišla: poštár nepotvrdil, či ju prijal. Overte to "
                                     "u poštára skôr, ako k nej vystavíte dobropis.\r\n\r\n"
                                   : "";
    // The currency follows the amount after a space only when the invoice names one, e.g. "v
    // hodnote <amount> EUR". The possible-not-sent warning comes first.
    const std::string text = unsure + "Prajete si vytvoriť dobropis k faktúre\r\n\r\nv hodnote " +
                             FormatViewAmount(CalcTaxInclusiveAmount(document)) +
                             (currency.empty() ? std::string() : " " + currency) + "\r\nna firmu " +
                             Outside(document.Customer.Name);
    return {TCreditNoteOutcome::Written, title, text};
}

void WriteCreditNote(TCreditNoteLook& look, const std::string& number)
{
    // MakeCreditNote works on look.Document, and that converted document is what gets written.
    MakeCreditNote(look.Document, number, platform::Now());
    TDM_XML::WriteCreditNote(look.File, look.Document, TExistingFile::Refuse);
}

std::string CreditNoteText(TCreditNoteLook& look, const std::string& number)
{
    // The same conversion as WriteCreditNote, returned as XML text without touching the disk.
    MakeCreditNote(look.Document, number, platform::Now());
    return TDM_XML::CreditNoteXml(look.Document);
}

std::string WaitingCreditNotesText(const std::vector<std::string>& waiting, const std::filesystem::path& folder)
{
    if (waiting.empty())
        return {};
    std::string names;
    // Names are joined with ", ", so ["A.xml", "B.xml"] gives "A.xml, B.xml".
    for (const std::string& name : waiting)
        names += (names.empty() ? "" : ", ") + name;
    // One name picks the singular Slovak forms throughout; two or more pick the plural ones.
    const bool one = waiting.size() == 1;
    // With an empty folder the clause about where they are kept is dropped, and the sentence reads
    // "Program uloží …".
    const std::string kept = folder.empty() ? std::string()
                                            : std::string(one ? "ho má odložený" : "ich má odložené") + " v priečinku " +
                                                  ShownPath(folder) + " a ";
    return std::string(one ? "Dobropis " : "Dobropisy ") + names + (one ? " ešte nie je uložený" : " ešte nie sú uložené") +
           " v priečinku INBOX. Program " + kept + "uloží " + (one ? "ho" : "ich") +
           ", keď pracovný priečinok odpovie, aj po ďalšom spustení programu.";
}

std::string NotKeptCreditNotesText(const std::vector<std::string>& names, const std::filesystem::path& folder)
{
    if (names.empty())
        return {};
    std::string listed;
    for (const std::string& name : names)
        listed += (listed.empty() ? "" : ", ") + Outside(name);
    const bool one = names.size() == 1;
    return "V priečinku " + ShownPath(folder) + (one ? " je " : " sú ") + listed +
           (one ? ", ktorý program neodložil (alebo ho teraz nemôže prečítať): nie je to dobropis čakajúci na uloženie "
                  "a program ho do priečinka INBOX nezapíše."
                : ", ktoré program neodložil (alebo ich teraz nemôže prečítať): nie sú to dobropisy čakajúce na "
                  "uloženie a program ich do priečinka INBOX nezapíše.") +
           " Dobropis, ktorý v priečinku INBOX chýba, vytvorte znova príkazom \"Dobropis faktúry\"; " +
           (one ? "súbor z priečinka odstráňte." : "súbory z priečinka odstráňte.");
}

std::string WaitingCreditNotesEndText(const std::vector<std::string>& waiting, const std::filesystem::path& folder)
{
    if (waiting.empty())
        return {};
    // When nothing waits, the result stays "" rather than a bare hint about Cancel.
    return WaitingCreditNotesText(waiting, folder) + " Ak chcete počkať, kým sa " +
           (waiting.size() == 1 ? "uloží" : "uložia") + ", zvoľte Zrušiť.";
}
