// The main window's document view: the file selected in the tree, read, extracted and shown.
#include "ui/FormMain.h"
#include "ui/WindowSupport.h"

#include "accesspoint/AwaitingDecision.h"
#include "accesspoint/ExchangeLog.h"
#include "accesspoint/FailureAdvice.h"
#include "accesspoint/TDMI.h"
#include "config/Settings.h"
#include "config/WorkFolders.h"
#include "platform/Dialogs.h"
#include "platform/Exception.h"
#include "ui/DocumentTree.h"
#include "ui/DocumentView.h"
#include "ui/ServerDiagnostics.h"
#include "xml/DM_XML.h"

#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

using platform::DialogKind;
using platform::Dialogs;

// What the view's look at the selected file found.
struct TFormMain::TViewRead {
    std::optional<TAwaitingDocument> Awaiting; // the document as it waits for a decision, if it does
    TInvoiceDocument Document;
    std::string Failure;   // read in part: what the reader could not map
    std::string LoadError; // not read at all: why; "" when read
    bool Gone = false;     // not read because the file is not there
    std::optional<platform::XmlEncodingConflict> Conflict; // not read for bytes against the declared encoding
    std::string ExtractNote;
};

void TFormMain::treeViewChange()
{
    QTreeWidgetItem* node = treeView->currentItem();
    if (!node)
        return;
    SelectedFilePath.clear();
    QTreeWidgetItem* root = node->parent();
    if (!root)
        return;
    // The roots stay in the order they were added; only the files under them are sorted.
    const int position = treeView->indexOfTopLevelItem(root);
    const auto& roots = DocumentTreeRoots();
    if (position < 0 || position >= static_cast<int>(roots.size()))
        return;
    const std::filesystem::path folder = roots[static_cast<std::size_t>(position)].Folder();
    if (folder.empty())
        return;
    const std::string name = RowFileName(node);
    const std::filesystem::path file = folder / name;
    SelectedFilePath = QString::fromStdString(file.string());
    // A root leaves the view as it was, and what it advises with it; this row's view replaces both.
    shownAwaiting.reset();

    const bool waiting = node->data(0, AwaitingRole).isValid();
    const auto folderOf = roots[static_cast<std::size_t>(position)].Folder;
    const std::filesystem::path errorFolder = GetErrorPath();
    TDMI* dmi = DMI;
    const THeldDocuments* holds = dmi ? &dmi->HeldDocuments : nullptr;
    const QString selected = SelectedFilePath;
    // The file is read off the window thread: a share that hangs holds the look, not the window.
    auto look = [this, waiting, folder, name, file, errorFolder, folderOf, selected, holds, dmi]() -> TFolderLooks::TApply {
        auto read = std::make_shared<TViewRead>();
        if (waiting) {
            try {
                for (TAwaitingDocument& document : ListAwaitingDecision(folder, holds))
                    if (document.Name == name)
                        read->Awaiting = std::move(document);
            } catch (const std::exception&) {
                // INBOX cannot be read: the file cannot be either, which is told below.
            }
        }
        try {
            if (!dmi)
                throw platform::Exception("Komunikácia s poštárom nie je k dispozícii.");
            // A document that went out is shown as the access point read it.
            read->Document = dmi->LoadDocument(file, {}, read->Failure,
                                               folderOf == &GetSentPath ? TEightBitReading::AsItWentOut
                                                                        : TEightBitReading::Checked);
        } catch (const std::exception& e) {
            read->LoadError = e.what();
            if (const platform::XmlEncodingConflict* conflict = EncodingConflictOf(e))
                read->Conflict = *conflict;
            std::error_code ec;
            // The name's entry may come from a share's cache: the open asks the share.
            read->Gone = SeenMissing(file) || !std::filesystem::exists(std::filesystem::symlink_status(file, ec));
            return [this, read, selected, file, folderOf] {
                if (SelectedFilePath == selected)
                    ShowUnreadDocument(*read, file, folderOf);
            };
        }
        // The extract is a by-product: a document that cannot be extracted is shown all the same.
        // What was read only in part is not the document: its extract would state other money, or
        // no lines at all, which no schema allows.
        if (!read->Failure.empty()) {
            read->ExtractNote = "Súbor extractInvoice.xml nebol zapísaný: doklad nebol načítaný celý a bez zmien.";
        } else {
            try {
                if (errorFolder.empty())
                    throw platform::Exception("Pracovný adresár nie je nastavený.");
                // A credit note is extracted as a credit note.
                TDM_XML::WriteDocument(errorFolder / "extractInvoice.xml", read->Document);
            } catch (const std::exception& e) {
                read->ExtractNote = std::string("Súbor extractInvoice.xml sa nepodarilo zapísať: ") + e.what();
            }
        }
        return [this, read, selected] {
            if (SelectedFilePath == selected)
                ShowReadDocument(*read);
        };
    };
    // Another row's document must not stand under this one while it is read.
    ShowDocumentView({});
    // An earlier look still held by the share: this row is read once it ends.
    viewAfter = !viewLooks->Run(std::move(look));
    if (viewAfter && viewLooks->Silent())
        ShowViewSilence();
}

void TFormMain::ShowViewSilence()
{
    // Shown until the look ends, if a row is still selected then.
    if (SelectedFilePath.isEmpty())
        return;
    TViewContent pending;
    pending.Notes.push_back({ViewText(WorkFolderSilentText(WorkingPath)), TViewColour::Red, 10, true, TViewLayout::Table});
    ShowDocumentView(pending);
}

namespace {

// What happened to a waiting document and what to do, as the view says it first.
void AddAwaitingNotes(TViewContent& content, const std::optional<TAwaitingDocument>& awaiting)
{
    if (!awaiting)
        return;
    content.Notes.push_back({ViewText(AwaitingLabel(awaiting->Kind)), TViewColour::Red, 10, true, TViewLayout::Table});
    content.Notes.push_back({ViewText(AwaitingAdvice(*awaiting)), TViewColour::Red, 10, false, TViewLayout::Table});
}

} // namespace

void TFormMain::ShowUnreadDocument(const TViewRead& read, const std::filesystem::path& file,
                                   std::filesystem::path (*folderOf)())
{
    // The document shown before would stand under this one's row: only what to do with this
    // one stays, if it waits for a decision.
    TViewContent content;
    AddAwaitingNotes(content, read.Awaiting);
    shownAwaiting = read.Awaiting;
    ShowDocumentView(content);
    if (read.Gone)
        // Decided about, moved or removed since the tree was built: the tree and the counts
        // follow now, not at the next tick (the tree cannot be rebuilt inside its own signal).
        QTimer::singleShot(0, this, [this] { Guarded([this] { RefreshWindow(); }); });
    // A waiting document decided about on the share's other side leaves quietly: its row goes
    // with the refresh, and advice for a file that is no more would mislead.
    const QTreeWidgetItem* node = treeView->currentItem();
    if (read.Gone && node && node->data(0, AwaitingRole).isValid())
        return;
    // Only a received document is mended by its sender; the company's own, where it was written.
    const std::string message = Outside(read.LoadError);
    // A document in SENT went out already: never advised to go out again.
    const TOwnDocumentPlace place = folderOf == &GetInboxPath  ? TOwnDocumentPlace::Inbox
                                    : folderOf == &GetSentPath ? TOwnDocumentPlace::Sent
                                                               : TOwnDocumentPlace::SetAside;
    const std::string advice =
        folderOf == &GetReceivePath || folderOf == &GetImportPath
            ? FailureAdvice(message)
            : OwnDocumentAdvice(message, read.Conflict ? &*read.Conflict : nullptr, ShownPath(file.filename()), place);
    Dialogs().ShowMessage(DialogKind::Warning, "Chyba vo vstupnom súbore.",
                          advice.empty() ? message : message + "\r\n\r\n" + advice);
}

void TFormMain::ShowReadDocument(const TViewRead& read)
{
    // A document that waits for the user's decision says first what happened and what to do,
    // wrapped to the view's width: the view does not wrap.
    TViewContent content;
    AddAwaitingNotes(content, read.Awaiting);
    shownAwaiting = read.Awaiting;
    if (!read.Failure.empty())
        Dialogs().ShowMessage(DialogKind::Warning, "Chyba vo vstupnej štruktúre Trelvony.", Outside(read.Failure));
    try {
        content.Document = DocumentViewLines(read.Document);
        content.Vat = VatSummaryLines(read.Document);
        if (!read.ExtractNote.empty())
            content.Tail.push_back({ViewText(read.ExtractNote), TViewColour::Red, 10, true, TViewLayout::Table});
        ShowDocumentView(content);
    } catch (const std::exception& e) {
        Dialogs().ShowMessage(DialogKind::Warning, "Chyba vo vstupnom súbore.", Outside(e.what()));
    }
}

void TFormMain::ShowDocumentView(TViewContent content)
{
    ShowViewContent(reInvView, content);
    // Kept while the view shows it, to be wrapped anew when the view's width changes.
    shownContent = std::move(content);
    shownWrapWidth = ViewWrapWidth(reInvView);
    shownText = reInvView->toPlainText();
}

void TFormMain::RewrapDocumentView()
{
    // Only what this view itself put there, and only when the width of its lines changed.
    if ((shownContent.Notes.empty() && shownContent.Tail.empty()) || ViewWrapWidth(reInvView) == shownWrapWidth ||
        reInvView->toPlainText() != shownText)
        return;
    const int scrolled = reInvView->verticalScrollBar()->value();
    ShowDocumentView(std::move(shownContent));
    reInvView->verticalScrollBar()->setValue(scrolled);
}

void TFormMain::WriteVatSummary(const TInvoiceDocument& document)
{
    AppendViewLines(reInvView, VatSummaryLines(document));
}
