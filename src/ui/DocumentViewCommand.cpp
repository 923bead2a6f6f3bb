// The main window's document view: the file selected in the tree, read, extracted and shown.
#include "ui/FormMain.h"
#include "ui/WindowSupport.h"

#include "accesspoint/AwaitingDecision.h"
#include "accesspoint/ExchangeLog.h"
#include "accesspoint/FailureAdvice.h"
#include "accesspoint/TDMI.h"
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
#include <system_error>

using platform::DialogKind;
using platform::Dialogs;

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
    const std::filesystem::path file = folder / node->text(0).toStdString();
    SelectedFilePath = QString::fromStdString(file.string());
    // A root leaves the view as it was, and what it advises with it; this row's view replaces both.
    shownAwaiting.reset();

    // A document that waits for the user's decision says first what happened and what to do,
    // wrapped to the view's width: the view does not wrap.
    TViewContent content;
    if (node->data(0, AwaitingRole).isValid()) {
        const auto awaiting = AwaitingByName(folder);
        if (const auto found = awaiting.find(node->text(0)); found != awaiting.end()) {
            content.Notes.push_back({ViewText(AwaitingLabel(found->second.Kind)), TViewColour::Red, 10, true, TViewLayout::Table});
            content.Notes.push_back({ViewText(AwaitingAdvice(found->second)), TViewColour::Red, 10, false, TViewLayout::Table});
            shownAwaiting = found->second;
        }
    }

    TInvoiceDocument document;
    std::string failure;
    try {
        document = AccessPoint().LoadDocument(file, {}, failure);
        if (!failure.empty())
            Dialogs().ShowMessage(DialogKind::Warning, "Chyba vo vstupnej štruktúre Trelvony.", Outside(failure));
    } catch (const std::exception& e) {
        // The document shown before would stand under this one's row: only what to do with this
        // one stays, if it waits for a decision.
        ShowDocumentView(content);
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
            // Decided about, moved or removed since the tree was built: the tree and the counts
            // follow now, not at the next tick (the tree cannot be rebuilt inside its own signal).
            QTimer::singleShot(0, this, [this] { Guarded([this] { RefreshWindow(); }); });
        // Only a received document is mended by its sender; the company's own, where it was written.
        const auto folderOf = roots[static_cast<std::size_t>(position)].Folder;
        const std::string message = Outside(e.what());
        // A document in SENT went out already: never advised to go out again.
        const TOwnDocumentPlace place = folderOf == &GetInboxPath  ? TOwnDocumentPlace::Inbox
                                        : folderOf == &GetSentPath ? TOwnDocumentPlace::Sent
                                                                   : TOwnDocumentPlace::SetAside;
        const std::string advice = folderOf == &GetReceivePath || folderOf == &GetImportPath
                                       ? FailureAdvice(message)
                                       : OwnDocumentAdvice(message, EncodingConflictOf(e), ShownPath(file.filename()), place);
        Dialogs().ShowMessage(DialogKind::Warning, "Chyba vo vstupnom súbore.",
                              advice.empty() ? message : message + "\r\n\r\n" + advice);
        return;
    }

    // The extract is a by-product: a document that cannot be extracted is shown all the same.
    // What was read only in part is not the document: its extract would state other money, or
    // no lines at all, which no schema allows.
    std::string extractNote;
    if (!failure.empty()) {
        extractNote = "Súbor extractInvoice.xml nebol zapísaný: doklad nebol načítaný celý a bez zmien.";
    } else {
        try {
            const std::filesystem::path errorFolder = GetErrorPath();
            if (errorFolder.empty())
                throw platform::Exception("Pracovný adresár nie je nastavený.");
            // A credit note is extracted as a credit note.
            TDM_XML::WriteDocument(errorFolder / "extractInvoice.xml", document);
        } catch (const std::exception& e) {
            extractNote = std::string("Súbor extractInvoice.xml sa nepodarilo zapísať: ") + e.what();
        }
    }

    try {
        content.Document = DocumentViewLines(document);
        content.Vat = VatSummaryLines(document);
        if (!extractNote.empty())
            content.Tail.push_back({ViewText(extractNote), TViewColour::Red, 10, true, TViewLayout::Table});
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
