#pragma once

#include "accesspoint/AwaitingDecision.h"
#include "config/ConfigStartup.h"
#include "model/InvoiceDocument.h"
#include "model/Party.h"
#include "ui/DocumentTree.h"
#include "ui/DocumentView.h"
#include "ui/ExchangeRoutine.h"
#include "ui/FolderLooks.h"
#include "ui/PlacementOnScreens.h"
#include "ui/WaitingCreditNotes.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariant>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QShowEvent;
class QStatusBar;
class QSystemTrayIcon;
class QTabWidget;
class QTextEdit;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TDMI;
struct TCreditNoteLook;

// The main window: owner of the tray icon and its menu, the two exchange timers and the
// document tree. Hidden at start; closing it only hides it again.
class TFormMain : public QMainWindow, public IMainWindowControl, public IExchangeView {
    Q_OBJECT

public:
    // Builds the window and runs its creation handler (version, timers from the settings as
    // they stand, tree). Shows the tray icon when the desktop has a system tray.
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // Both timers from ScanTimeout and ScanServerTimeout; a setting of 0 keeps its timer off.
    void RestartTimers() override;
    // Applies the saved size and position once per run, kept on the screens that exist now. Each
    // showing, and the window manager's framing, keeps the whole frame on the available area.
    void RestoreWindowPlacement() override;
    // Both timers off.
    void StopTimers() override;
    // Opens the work folders with `opener` off the window thread (after kFolderAnswerBound without an
    // answer the status line and the tray say that the work folder does not answer); folders held
    // back are told at once and kept in sight, and looked at again once the work folder answers. Every
    // exchange opens them first; none starts while this opening runs.
    void OpenWorkFolders(TWorkFolderOpener opener) override;
    // Rebuilds the five roots, their documents and the Peppol ID label; the status line and the
    // tray tell the count of waiting documents the tree marks. The folders are listed off the
    // window thread (TFolderLooks): a listing that takes longer is shown when it ends.
    void FillDocumentTree();
    // Rebuilds the tree only when the folders changed, keeping open roots and the selection;
    // returns how many documents it marks as waiting for a decision. A selected document that is
    // gone leaves the view empty; one whose mark or advice changed is shown anew. Listed off the
    // window thread like FillDocumentTree; until a late listing ends, the count of the tree as it
    // stands.
    TAwaitingCount RefreshDocumentTree() override;
    // RefreshDocumentTree, with the count of the waiting documents taken off the window thread as
    // an exchange's batches are (the window serving meanwhile): the start's notice and an
    // exchange's report tell the count as the disk has it, not as the tree stood before its look.
    TAwaitingCount AwaitingNow() override;
    // On every tick of tmrScanFiles, off the window thread: the trigger file starts an exchange;
    // when INBOX's stamp changed since the tree was last built (a document came, went, was
    // renamed, or a held one changed), or a waiting document's row or advice no longer stands on
    // the disk (StandsAsListed), the tree, the status line and the tray follow, and so does the
    // view of a selected waiting document; otherwise nothing is rebuilt or read. A work folder that
    // is missing, or whose calls do not answer within kFolderAnswerBound, is told in the status line and the
    // tray, and the tree keeps what it last listed. Never waits for the look: a tick while one runs
    // is done once it ends, one for all such ticks.
    void FollowWaitingDocuments();
    // What keeps the window from the work folders, as the status line tells it; "" while they answer.
    QString FolderTrouble() const { return folderTrouble; }
    // True while a look at the work folders has not ended (it may hang with a share): the tree's,
    // the view's, a command's, or the holds' check of a held file.
    bool LookingAtFolders() const;
    // How many times the window's looks listed INBOX (the stamper's listings).
    std::uint64_t InboxListings() const;
    // Brings the window in line with the settings as they are now: the credit-note controls, the
    // test pages' tabs, the Peppol ID and the tree (the work path may have changed).
    void ApplySettings();

    // Runs a command's calls on the work folders (`look`) off the window thread and applies what it
    // returns on the window thread once it ends; never waits for it. While its calls do not answer,
    // the status line and the tray tell that the work folder does not answer, and a balloon (or a
    // box) under `command` tells it with `meanwhile`, what becomes of the command; where that tells
    // of the waiting `creditNotes`, the box's word goes once they are written. False, with a word in the
    // status bar, while another command's look runs.
    bool RunCommandLook(const std::string& command, const std::string& meanwhile, TFolderLooks::TLook look,
                        std::vector<std::string> creditNotes = {});
    // True once the running command's look was told not done: what it finds is let be.
    bool CommandGivenUp() const { return commandGivenUp; }

    // The exchange routine: receive and/or send; one at a time. `asked`: by the user's command,
    // who is told also when it does not run.
    void ProcessMailbox(bool send, bool receive, bool asked = false);
    // Runs other calls to the access point (a connection test) off the window thread with the
    // busy state, as an exchange runs; they must touch no widget. False, with a word in the
    // status bar, while an exchange or other calls run.
    bool RunAccessPointCalls(const std::function<void()>& calls);
    // Shows the configuration window (or brings it forward), then hides this window when the
    // tray can bring it back.
    void ShowConfigurationWindow();
    // Writes the sample invoice numbered by lbledtInvNumber into INBOX under ArchiveNamePart of
    // that number, and returns its XML text (kept in LastInvoiceXml). Returns "" without
    // writing for an empty number (the edit gets the focus) or when the user keeps an existing
    // file. Throws platform::Exception when it cannot be written.
    QString BuildSampleInvoice();
    // Appends the VAT recapitulation of the document, as it states its subtotals, to reInvView.
    void WriteVatSummary(const TInvoiceDocument& document);

    // The batches the exchanges run (not owned).
    void SetExchange(IExchange* exchange);
    // At start: tells how many documents wait in INBOX for the user's decision, if any, and keeps
    // it in sight (status bar, tray icon and tooltip) until they are resolved.
    void ShowAwaitingDecision();
    // Folder where the remote-support program is looked for (the executable's by default).
    void SetExecutableFolder(std::filesystem::path folder);
    // True when the tray icon is shown; otherwise this window stands in for it.
    bool HasTray() const;
    // Shows this window because there is no tray; it hides again once a tray appears.
    void ShowAsTrayStandIn();
    // Docks the icon in a tray that appeared since (hiding a stand-in window), or, when the tray
    // went away, brings the window and its menu back. Runs every few seconds by itself.
    void FollowTray();
    // What tells whether the desktop has a tray now (QSystemTrayIcon's answer by default).
    void SetTrayProbe(std::function<bool()> probe);
    // What ending the program does (by default: the event loop ends once the handler returned).
    void SetQuitHandler(std::function<void()> handler);
    // What stamps INBOX at the scan ticks (on the steady clock and FolderStatus by default): a seam
    // for a share whose folders keep one time.
    void SetInboxStamper(TInboxStamper stamper);

public slots:
    void Button1Click();
    void Button2Click();
    void ButtonDobropisClick();
    void endProgramClick();
    void configurationClick();
    void sendInvoiceClick();
    void receiveInvoicesClick();
    void receivedInvoicesClick();
    void showInfoClick();
    void remoteHelpClick();
    void testConnectionClick();
    void ButtonTestSrvClick();
    void Button3Click();
    void ButtonSendInvoicesClick();
    void BtnGetInvoicesClick();
    void tmrDownloadTimer();
    void tmrScanFilesTimer();
    void treeViewChange();
    void treeViewClick();
    void treeViewDblClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void SetTrayBusy(bool busy) override;
    void ShowBalloon(platform::DialogKind kind, const std::string& title, const std::string& text) override;
    void ShowNoticeBox(const QString& title, const QString& text);
    void WithdrawBalloon(const std::string& title, const std::string& text) override;
    void ShowFailure(const std::string& message) override;
    void ShowExchangeOutcome(const std::string& headline, const std::string& detail,
                             std::chrono::system_clock::time_point toldAt) override;
    void WorkFoldersOpened(const std::filesystem::path& work, const TWorkFolderOpening& opening) override;
    // Opens the work folders again off the window thread, unless an opening runs.
    void ReopenWorkFolders();
    // True, with a word in the status bar, while an exchange runs: the command must wait.
    bool RefusedWhileExchanging();
    // The idle icon and tooltip, or the failed ones while the last exchange's failure stands.
    void ShowIdleTray();
    // RefreshDocumentTree, and the count it marks told in the status line and the tray.
    void RefreshWindow();
    // What a look at the work folders is for: the tick's (the tree listed only when INBOX changed),
    // a refresh keeping the selection, or a rebuild from scratch.
    enum class TLookKind { Follow, Refresh, Fill };
    // Looks at the work folders off the window thread and applies what it found once the look
    // ends; never waits for it. While another look runs, this one follows it.
    void LookAtFolders(TLookKind kind);
    // What a look at the work folders found, applied to the tree, the view, the status line and tray.
    struct TFolderFindings;
    void ApplyFindings(TLookKind kind, const TFolderFindings& found);
    // The tree shows `listing`: rebuilt from scratch (`fill`) or only where it differs.
    void ShowListing(const TTreeListing& listing, bool fill);
    // Tells (or, with "", stops telling) what keeps the window from the work folders; the folders
    // held back by their opening are told before anything a look found.
    void SetFolderTrouble(const QString& trouble);
    // The work folder's trouble, "" where it is told already in `outcome`.
    QString UntoldFolderTrouble(const QString& outcome) const;
    // The status line: what keeps the window from the work folders, then the exchange's outcome.
    void ShowStatusLine();
    // The file row selected in the tree, to find it again after a rebuild.
    struct TSelectedRow {
        int Root = -1;
        std::string Name; // as the disk names it
        QVariant Mark;
        QString Tip; // what happened and what to do, for a document that waits for a decision
    };
    TSelectedRow SelectedRow() const;
    // The view shows only the selected document: emptied when that row went with the rebuild,
    // shown anew when its mark or what to do with it changed.
    void FollowSelection(const TSelectedRow& before);
    // What the view's look at the selected file found, shown: read, or not (a box says why, but
    // for a waiting document whose file went, which leaves quietly).
    struct TViewRead;
    void ShowReadDocument(const TViewRead& read);
    void ShowUnreadDocument(const TViewRead& read, const std::filesystem::path& file, std::filesystem::path (*folderOf)());
    // The view tells that the work folder does not answer while the selected row's read waits.
    void ShowViewSilence();
    void BuildForm();
    void BuildTrayMenu();
    // Shows the content in the document view and keeps it for RewrapDocumentView.
    void ShowDocumentView(TViewContent content);
    // Shows the kept content again when the width of the view's lines changed, so that its notes
    // wrap to it.
    void RewrapDocumentView();

public:
    // Components, named as in the form (objectName too), so tests find them.
    QPushButton* Button2 = nullptr;
    QSystemTrayIcon* TrayIconPeppol = nullptr;
    QMenu* pmPeppol = nullptr;
    QAction* showInfo = nullptr;
    QAction* testConnection = nullptr;
    QAction* remoteHelp = nullptr;
    QAction* sendInvoice = nullptr;
    QAction* receiveInvoices = nullptr;
    QAction* receivedInvoices = nullptr;
    QAction* PrijmihlavikyTrelvon1 = nullptr;
    QAction* configuration = nullptr;
    QAction* endProgram = nullptr;
    QTreeWidget* treeView = nullptr;
    QWidget* pnlTop = nullptr;
    QStatusBar* statusBottom = nullptr;
    QLabel* statusPanel0 = nullptr;
    QLabel* statusPanel1 = nullptr;
    QLabel* statusPanel2 = nullptr;
    QLabel* statusBusy = nullptr;
    QWidget* pnlRight = nullptr;
    QTimer* tmrDownload = nullptr;
    QTimer* tmrScanFiles = nullptr;
    QTabWidget* pgcDemo = nullptr;
    QWidget* tsView = nullptr;
    QWidget* tsItem = nullptr;
    QTextEdit* reInvView = nullptr;
    QWidget* pnlBottom = nullptr;
    QPushButton* ButtonDobropis = nullptr;
    QLineEdit* lbledtCreditNote = nullptr;
    QWidget* tsInvoice = nullptr;
    QLineEdit* lbledtInvNumber = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* btnDelItems = nullptr;
    QLabel* lblPeppIdText = nullptr;
    QLabel* lblPeppolId = nullptr;

    // Private fields of the form, open to the windows that work on them.
    bool PlacementPending = true;
    QString LastInvoiceXml;
    TParty Counterparty;
    TInvoiceDocument Document;
    QTreeWidgetItem* NodeReceived = nullptr;
    QTreeWidgetItem* NodeSent = nullptr;
    QTreeWidgetItem* NodeError = nullptr;
    QTreeWidgetItem* NodeUnsent = nullptr;
    QTreeWidgetItem* NodeUnprocessed = nullptr;
    bool IsShown = false;
    QString SelectedFilePath;

private:
    TExchangeRoutine exchangeRoutine;
    // INBOX as the tree was last built from it.
    TInboxStamp inboxStamp;
    // Lists INBOX only while its status may not tell a change; used by one look at a time.
    std::shared_ptr<TInboxStamper> inboxStamper = std::make_shared<TInboxStamper>();
    TFolderLooks* folderLooks = nullptr;
    // What keeps the window from the work folders; "" while they answer.
    QString folderTrouble;
    // What the looks found last, and why the work folders' last opening held them back ("" when not).
    QString lookTrouble;
    QString heldBack;
    // What lies hidden below a mount put over the work folders since they were used (or "").
    QString standIns;
    // The device INBOX lay on when the work folders were last let through (TWorkFolderOpening).
    std::optional<std::uint64_t> openedDevice;
    std::filesystem::path heldBackFor;
    // Opens the work folders; set by start-up.
    std::shared_ptr<TWorkFolderOpener> workFolderOpener;
    TFolderLooks* openingLooks = nullptr;
    // Start-up's opening ended: later openings hold no exchange (each opens the folders itself).
    bool startOpened = false;
    // A look asked for while another ran, done once that one ends.
    std::optional<TLookKind> lookAfter;
    // The exchange's lasting outcome as the status line tells it; "" for the all-clear.
    QString outcomeText;
    // Reads the selected file off the window thread.
    TFolderLooks* viewLooks = nullptr;
    // The clerk's commands' calls on the work folders (a credit note, the folders of a new work path).
    TFolderLooks* commandLooks = nullptr;
    // The command whose look runs, as told, and whether it was told not done for a share that does
    // not answer.
    std::string runningCommand;
    std::string commandMeanwhile;
    bool commandGivenUp = false;
    // The credit notes whose waiting the running command's silence tells of.
    std::vector<std::string> commandCreditNotes;
    // Writes the credit notes the clerk confirmed, kept beside the program, into INBOX once the
    // work folder answers (WaitingCreditNotes.h); the names still waiting, as last known, are told
    // before the end.
    TFolderLooks* creditNoteLooks = nullptr;
    std::vector<std::string> waitingCreditNotes;
    bool creditNotesListed = false;
    std::vector<std::string> refusalsTold;
    // What of the credit notes' folder was told as not the program's (entries it did not keep, the
    // folder a link): once a run.
    std::vector<std::string> notKeptTold;
    std::string troubleTold;
    // Keeps the credit note the clerk confirmed beside the program, and writes it into INBOX off
    // the window thread.
    void KeepConfirmedCreditNote(TDMI& dmi, TCreditNoteLook& look, const std::string& number,
                                 const std::filesystem::path& inbox);
    // Without a tray, the notice box's entries saying that credit notes wait, by the notes they
    // name: each goes once its notes are written, and names only those still waiting meanwhile.
    struct TCreditNoteNotice {
        QString Entry;
        std::string Title;
        std::vector<std::string> Names;
        std::function<std::string(const std::vector<std::string>&)> Text; // none: the entry goes with the first
    };
    std::vector<TCreditNoteNotice> creditNoteNotices;
    // A warning balloon (or box) that credit notes `names` wait; `text` words it anew for those still
    // waiting when some are written.
    void TellCreditNotesWaiting(const std::string& title, const std::string& told, const std::vector<std::string>& names,
                                std::function<std::string(const std::vector<std::string>&)> text = {});
    void ForgetCreditNoteNotices(const std::vector<std::string>& written);
    // Lists the waiting credit notes and, with `place`, writes them into INBOX, off the window thread.
    void FollowWaitingCreditNotes(bool place);
    // Tells what a write of the waiting credit notes did; `confirmed` is the one the clerk just
    // confirmed, told by a message, the others by a balloon.
    void CreditNotesPlaced(const TCreditNotesPlaced& placed, const std::string& confirmed);
    // True while a look's calls do not answer, by look: the tree's, the view's, a command's.
    void FollowSilence();
    // Whether a look beside the tree's (the view's, a command's, the opening's, a credit note's)
    // waits on a silent share.
    bool LooksBesideTheTreeSilent() const;
    // A row selected while the view's look was held: read once that look ends.
    bool viewAfter = false;
    // The held names the stamp watches, as the tree was last stamped.
    std::vector<std::string> stampedHeld;
    // The documents the tree marks as waiting, as it was last stamped: counted for the status line
    // and the tray, and what their rows rest on is looked at every tick.
    std::vector<TAwaitingDocument> markedAwaiting;
    // The waiting document whose advice the view shows, as the view's own look found it.
    std::optional<TAwaitingDocument> shownAwaiting;
    // What went wrong in the last exchange, with its time; empty after one that went well.
    QString lastFailure;
    // The end command's question while an exchange runs, while it is open.
    QPointer<QMessageBox> endQuestion;
    // Without a tray: the warnings of the batches, never waited for.
    QMessageBox* noticeBox = nullptr;
    QStringList noticeEntries;
    std::function<bool()> trayProbe = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // Shown only because there was no tray.
    bool standIn = false;
    std::filesystem::path executableFolder;
    std::function<void()> quitApplication;
    TFrameMargins frameKeptWith{-1, -1, -1, -1};
    // What the document view shows, at which width its notes were wrapped, and its text then (a
    // change by anything else leaves it alone).
    TViewContent shownContent;
    double shownWrapWidth = 0;
    QString shownText;
};

// The one main window, created first at start-up.
extern TFormMain* FormMain;
