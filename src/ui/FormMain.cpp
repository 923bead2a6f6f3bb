#include "ui/FormMain.h"

#include "accesspoint/ExchangeLog.h"
#include "accesspoint/HeldDocuments.h"
#include "accesspoint/TDMI.h"
#include "config/Settings.h"
#include "config/WorkFolders.h"
#include "platform/Dialogs.h"
#include "platform/NumberText.h"
#include "platform/ShareAnswers.h"
#include "platform/Exception.h"
#include "ui/CreditNoteCommand.h"
#include "ui/DocumentTree.h"
#include "ui/DocumentView.h"
#include "ui/FormConfig.h"
#include "ui/FormInfo.h"
#include "ui/TimerSettings.h"
#include "ui/TrayIcons.h"
#include "ui/WindowSupport.h"
#include "ui/FrameOnScreen.h"
#include "ui/PlacementOnScreens.h"
#include "ui/QtDialogs.h"
#include "ui/ServerDiagnostics.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <utility>
#include <exception>
#include <system_error>

TFormMain* FormMain = nullptr;

namespace {

using platform::DialogKind;
using platform::Dialogs;

QLineEdit* LabelledEdit(QWidget* parent, QLayout* layout, const char* name, const QString& label)
{
    auto* row = new QWidget(parent);
    auto* rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(label, row);
    auto* edit = new QLineEdit(row);
    edit->setObjectName(QString::fromLatin1(name));
    caption->setBuddy(edit);
    rowLayout->addWidget(caption);
    rowLayout->addWidget(edit);
    layout->addWidget(row);
    return edit;
}

} // namespace

TFormMain::TFormMain(QWidget* parent)
    : QMainWindow(parent), exchangeRoutine(*this, nullptr),
      executableFolder(QCoreApplication::applicationDirPath().toStdString()),
      // exit, not quit: quit would first ask every window to close.
      quitApplication([] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection); })
{
    setObjectName(QStringLiteral("FormMain"));
    folderLooks = new TFolderLooks(this);
    // A look asked for while another ran follows it, once the window thread is free again.
    connect(folderLooks, &TFolderLooks::Ended, this, [this] {
        if (!lookAfter)
            return;
        const TLookKind kind = *lookAfter;
        lookAfter.reset();
        // Never waited for: a look that overran its tick holds the window no more than any other.
        QTimer::singleShot(0, this, [this, kind] { Guarded([&] { LookAtFolders(kind); }); });
    });
    // Told by the share's answers, not by the look's length: a slow share answers call after call.
    connect(folderLooks, &TFolderLooks::SilenceChanged, this, &TFormMain::FollowSilence);
    commandLooks = new TFolderLooks(this);
    connect(commandLooks, &TFolderLooks::SilenceChanged, this, [this](bool silent) {
        FollowSilence();
        if (!silent || commandGivenUp)
            return;
        // The clerk is not kept waiting on a share that does not answer: what the look finds later
        // is let be, and the command is asked for again once the share answers.
        commandGivenUp = true;
        const std::string told = WorkFolderSilentText(WorkingPath) + "\r\n" + commandMeanwhile;
        if (commandCreditNotes.empty())
            ShowBalloon(DialogKind::Warning, runningCommand, told);
        else
            TellCreditNotesWaiting(runningCommand, told, commandCreditNotes);
    });
    connect(commandLooks, &TFolderLooks::Ended, this, &TFormMain::FollowSilence);
    viewLooks = new TFolderLooks(this);
    connect(viewLooks, &TFolderLooks::SilenceChanged, this, [this](bool silent) {
        FollowSilence();
        if (silent)
            ShowViewSilence();
    });
    connect(viewLooks, &TFolderLooks::Ended, this, &TFormMain::FollowSilence);
    connect(viewLooks, &TFolderLooks::Ended, this, [this] {
        if (std::exchange(viewAfter, false))
            QTimer::singleShot(0, this, [this] { Guarded([this] { treeViewChange(); }); });
    });
    // Start-up's opening of the work folders is a look at the share as the others are.
    openingLooks = new TFolderLooks(this);
    connect(openingLooks, &TFolderLooks::SilenceChanged, this, &TFormMain::FollowSilence);
    connect(openingLooks, &TFolderLooks::Ended, this, &TFormMain::FollowSilence);
    creditNoteLooks = new TFolderLooks(this);
    connect(creditNoteLooks, &TFolderLooks::SilenceChanged, this, &TFormMain::FollowSilence);
    connect(creditNoteLooks, &TFolderLooks::Ended, this, &TFormMain::FollowSilence);
    BuildForm();
    FormCreate();
}

TFormMain::~TFormMain()
{
    if (TrayIconPeppol)
        TrayIconPeppol->hide();
    if (FormMain == this)
        FormMain = nullptr;
}

void TFormMain::BuildForm()
{
    setWindowTitle(QStringLiteral("Zoznam evidovaných faktúr"));
    setWindowIcon(PeppolIcon(0));
    setMinimumSize(716, 680);
    resize(700, 645);

    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(4, 4, 4, 4);

    pnlTop = new QWidget(central);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    pnlTop->setFixedHeight(64);
    auto* topLayout = new QHBoxLayout(pnlTop);
    lblPeppIdText = new QLabel(QStringLiteral("Peppol ID vystaviteľa:"), pnlTop);
    lblPeppIdText->setObjectName(QStringLiteral("lblPeppIdText"));
    QFont big = lblPeppIdText->font();
    big.setPixelSize(16);
    lblPeppIdText->setFont(big);
    lblPeppolId = new QLabel(pnlTop);
    lblPeppolId->setObjectName(QStringLiteral("lblPeppolId"));
    QFont bold = big;
    bold.setBold(true);
    lblPeppolId->setFont(bold);
    lblPeppolId->setFixedWidth(147);
    Button2 = new QPushButton(QStringLiteral("Konfigurácia"), pnlTop);
    Button2->setObjectName(QStringLiteral("Button2"));
    topLayout->addWidget(lblPeppIdText);
    topLayout->addWidget(lblPeppolId);
    topLayout->addStretch();
    topLayout->addWidget(Button2);
    centralLayout->addWidget(pnlTop);

    // The user shares the width between the tree and the document: archive names are long.
    auto* body = new QSplitter(Qt::Horizontal, central);
    body->setObjectName(QStringLiteral("splitBody"));
    body->setChildrenCollapsible(false);
    treeView = new QTreeWidget(body);
    treeView->setObjectName(QStringLiteral("treeView"));
    treeView->setHeaderHidden(true);
    treeView->setIndentation(25);
    treeView->setIconSize(QSize(24, 24));
    treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A name wider than the tree scrolls instead of being cut short; its tooltip shows it whole.
    treeView->header()->setStretchLastSection(false);
    treeView->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    treeView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    body->addWidget(treeView);

    pnlRight = new QWidget(body);
    pnlRight->setObjectName(QStringLiteral("pnlRight"));
    auto* rightLayout = new QVBoxLayout(pnlRight);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    pgcDemo = new QTabWidget(pnlRight);
    pgcDemo->setObjectName(QStringLiteral("pgcDemo"));

    tsView = new QWidget(pgcDemo);
    tsView->setObjectName(QStringLiteral("tsView"));
    auto* viewLayout = new QVBoxLayout(tsView);
    reInvView = new QTextEdit(tsView);
    reInvView->setObjectName(QStringLiteral("reInvView"));
    PrepareDocumentView(reInvView);
    reInvView->viewport()->installEventFilter(this);
    viewLayout->addWidget(reInvView);
    pnlBottom = new QWidget(tsView);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    pnlBottom->setFixedHeight(66);
    auto* bottomLayout = new QHBoxLayout(pnlBottom);
    lbledtCreditNote = LabelledEdit(pnlBottom, bottomLayout, "lbledtCreditNote", QStringLiteral("Číslo dobropisu"));
    lbledtCreditNote->setPlaceholderText(QStringLiteral("Vložte číslo dobropisu"));
    ButtonDobropis = new QPushButton(QStringLiteral("Dobropis faktúry"), pnlBottom);
    ButtonDobropis->setObjectName(QStringLiteral("ButtonDobropis"));
    ButtonDobropis->setToolTip(QStringLiteral("Vygenerovanie dobrobisu označenej faktúry"));
    bottomLayout->addWidget(ButtonDobropis);
    viewLayout->addWidget(pnlBottom);
    pgcDemo->addTab(tsView, QStringLiteral("Doklad"));

    tsItem = new QWidget(pgcDemo);
    tsItem->setObjectName(QStringLiteral("tsItem"));
    pgcDemo->addTab(tsItem, QStringLiteral("Položka"));

    tsInvoice = new QWidget(pgcDemo);
    tsInvoice->setObjectName(QStringLiteral("tsInvoice"));
    auto* invoiceLayout = new QVBoxLayout(tsInvoice);
    lbledtInvNumber = LabelledEdit(tsInvoice, invoiceLayout, "lbledtInvNumber", QStringLiteral("Číslo faktúry"));
    lbledtInvNumber->setPlaceholderText(QStringLiteral("Vložte číslo faktúry"));
    Button1 = new QPushButton(QStringLiteral("Vytvor faktúru"), tsInvoice);
    Button1->setObjectName(QStringLiteral("Button1"));
    btnDelItems = new QPushButton(QStringLiteral("Vymaž položky faktúry"), tsInvoice);
    btnDelItems->setObjectName(QStringLiteral("btnDelItems"));
    for (QPushButton* button : {Button1, btnDelItems})
        button->setToolTip(QStringLiteral("Vygenerovanie ukážkovej faktúry a uloženie do adresara INBOX"));
    invoiceLayout->addWidget(Button1);
    invoiceLayout->addWidget(btnDelItems);
    invoiceLayout->addStretch();
    pgcDemo->addTab(tsInvoice, QStringLiteral("Faktúra"));

    rightLayout->addWidget(pgcDemo);
    body->addWidget(pnlRight);
    body->setStretchFactor(0, 1);
    body->setStretchFactor(1, 1);
    body->setSizes({346, 354});
    centralLayout->addWidget(body, 1);
    setCentralWidget(central);

    statusBottom = new QStatusBar(this);
    statusBottom->setObjectName(QStringLiteral("statusBottom"));
    statusPanel0 = new QLabel(statusBottom);
    statusPanel0->setObjectName(QStringLiteral("statusPanel0"));
    statusPanel0->setMinimumWidth(100);
    statusPanel1 = new QLabel(QStringLiteral("Prehľad evidovaných faktúr"), statusBottom);
    statusPanel1->setObjectName(QStringLiteral("statusPanel1"));
    // Its text wraps, so it leaves room for the busy text beside it at the window's least width.
    statusPanel1->setMinimumWidth(240);
    statusPanel1->setAlignment(Qt::AlignCenter);
    statusPanel1->setWordWrap(true);
    // A click shows the last failure whole, in a box that can be read at leisure.
    statusPanel1->installEventFilter(this);
    statusBusy = new QLabel(QStringLiteral("Prebieha komunikácia s poštárom"), statusBottom);
    statusBusy->setObjectName(QStringLiteral("statusBusy"));
    statusBusy->setStyleSheet(QStringLiteral("font-weight: bold;"));
    statusBusy->setVisible(false);
    statusPanel2 = new QLabel(QStringLiteral("Peppol"), statusBottom);
    statusPanel2->setObjectName(QStringLiteral("statusPanel2"));
    statusPanel2->setMinimumWidth(70);
    // Panels 0 and 1 give way to a batch's message, so that it has the width to be read.
    statusBottom->addWidget(statusPanel0);
    statusBottom->addWidget(statusPanel1, 1);
    statusBottom->addPermanentWidget(statusBusy);
    statusBottom->addPermanentWidget(statusPanel2);
    setStatusBar(statusBottom);

    tmrDownload = new QTimer(this);
    tmrDownload->setObjectName(QStringLiteral("tmrDownload"));
    tmrScanFiles = new QTimer(this);
    tmrScanFiles->setObjectName(QStringLiteral("tmrScanFiles"));

    BuildTrayMenu();

    connect(Button2, &QPushButton::clicked, this, &TFormMain::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &TFormMain::Button1Click);
    connect(btnDelItems, &QPushButton::clicked, this, &TFormMain::Button1Click);
    connect(ButtonDobropis, &QPushButton::clicked, this, &TFormMain::ButtonDobropisClick);
    // Enter in the number runs the command the number is typed for.
    connect(lbledtCreditNote, &QLineEdit::returnPressed, this, [this] {
        if (ButtonDobropis->isEnabled())
            ButtonDobropisClick();
    });
    connect(tmrDownload, &QTimer::timeout, this, &TFormMain::tmrDownloadTimer);
    connect(tmrScanFiles, &QTimer::timeout, this, &TFormMain::tmrScanFilesTimer);
    connect(treeView, &QTreeWidget::currentItemChanged, this, &TFormMain::treeViewChange);
    connect(treeView, &QTreeWidget::itemClicked, this, &TFormMain::treeViewClick);
    connect(treeView, &QTreeWidget::itemDoubleClicked, this, &TFormMain::treeViewDblClick);
}

void TFormMain::BuildTrayMenu()
{
    pmPeppol = new QMenu(QStringLiteral("&Program"), this);
    pmPeppol->setObjectName(QStringLiteral("pmPeppol"));
    auto add = [this](const char* name, const QString& caption, void (TFormMain::*slot)()) {
        QAction* action = pmPeppol->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        if (slot)
            connect(action, &QAction::triggered, this, slot);
        return action;
    };
    showInfo = add("showInfo", QStringLiteral("Zobraz &Informácie o programe"), &TFormMain::showInfoClick);
    testConnection = add("testConnection", QStringLiteral("&Test pripojenia so serverom"), &TFormMain::testConnectionClick);
    remoteHelp = add("remoteHelp", QStringLiteral("&Vzdialená pomoc"), &TFormMain::remoteHelpClick);
    pmPeppol->addSeparator()->setObjectName(QStringLiteral("N2"));
    sendInvoice = add("sendInvoice", QStringLiteral("&Odošli Trelvony"), &TFormMain::sendInvoiceClick);
    receiveInvoices = add("receiveInvoices", QStringLiteral("&Prijmi Trelvony"), &TFormMain::receiveInvoicesClick);
    receivedInvoices = add("receivedInvoices", QStringLiteral("&Zoznam evidovaných faktúr"), &TFormMain::receivedInvoicesClick);
    PrijmihlavikyTrelvon1 = add("PrijmihlavikyTrelvon1", QStringLiteral("Zobraz &hlavičky Trelvon"), nullptr);
    PrijmihlavikyTrelvon1->setEnabled(false);
    pmPeppol->addSeparator()->setObjectName(QStringLiteral("N1"));
    configuration = add("configuration", QStringLiteral("&Konfigurácia"), &TFormMain::configurationClick);
    endProgram = add("endProgram", QStringLiteral("&Ukončenie programu"), &TFormMain::endProgramClick);

    TrayIconPeppol = new QSystemTrayIcon(PeppolIcon(0), this);
    TrayIconPeppol->setObjectName(QStringLiteral("TrayIconPeppol"));
    TrayIconPeppol->setToolTip(QStringLiteral("Viverada"));
    TrayIconPeppol->setContextMenu(pmPeppol);
    connect(TrayIconPeppol, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            receivedInvoicesClick();
    });
    if (trayProbe()) {
        TrayIconPeppol->show();
    } else {
        // Without a tray this window is the only way in: the menu's commands live in its menu bar.
        menuBar()->addMenu(pmPeppol);
    }
    // A panel often starts after the programs of the session, and may end or restart.
    auto* trayWatch = new QTimer(this);
    trayWatch->setObjectName(QStringLiteral("trayWatch"));
    trayWatch->setInterval(2000);
    connect(trayWatch, &QTimer::timeout, this, &TFormMain::FollowTray);
    trayWatch->start();
}

void TFormMain::ShowAsTrayStandIn()
{
    receivedInvoicesClick();
    standIn = true;
}

void TFormMain::SetTrayProbe(std::function<bool()> probe)
{
    trayProbe = std::move(probe);
}

void TFormMain::FollowTray()
{
    const bool available = trayProbe();
    if (available == HasTray())
        return;
    if (available) {
        TrayIconPeppol->show();
        menuBar()->removeAction(pmPeppol->menuAction());
        if (standIn) {
            standIn = false;
            hide();
        }
    } else {
        TrayIconPeppol->hide();
        menuBar()->addMenu(pmPeppol);
        if (!isVisible())
            ShowAsTrayStandIn();
    }
}

bool TFormMain::HasTray() const
{
    return TrayIconPeppol && TrayIconPeppol->isVisible();
}

void TFormMain::SetExchange(IExchange* exchange)
{
    exchangeRoutine.SetExchange(exchange);
}

void TFormMain::ShowAwaitingDecision()
{
    exchangeRoutine.ShowAwaitingDecision();
}

void TFormMain::SetQuitHandler(std::function<void()> handler)
{
    quitApplication = std::move(handler);
}

void TFormMain::SetInboxStamper(TInboxStamper stamper)
{
    // A look still running keeps the stamper it started with.
    inboxStamper = std::make_shared<TInboxStamper>(std::move(stamper));
}

bool TFormMain::LookingAtFolders() const
{
    // The holds' check of a held file the tree's look started is a look at the share too.
    return folderLooks->InFlight() || viewLooks->InFlight() || commandLooks->InFlight() || openingLooks->InFlight() ||
           creditNoteLooks->InFlight() || (DMI && DMI->HeldDocuments.Checking());
}

std::uint64_t TFormMain::InboxListings() const
{
    return inboxStamper->Listings();
}

void TFormMain::SetExecutableFolder(std::filesystem::path folder)
{
    executableFolder = std::move(folder);
    creditNotesListed = false;
    waitingCreditNotes.clear();
}

void TFormMain::FormCreate()
{
    statusPanel0->setText(QStringLiteral("Ver: ") + Qs(ProgramVersion));
    RestartTimers();
    FillDocumentTree();
}

void TFormMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) {
        frameKeptWith = KeepFrameOnScreen(*this);
        Guarded([this] { FormShow(); });
    }
}

bool TFormMain::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    // The window manager frames the window after it is shown: the title bar must stay reachable
    // and the status bar above a panel.
    const QEvent::Type type = event->type();
    if ((type == QEvent::Move || type == QEvent::Resize) && isVisible() && FrameMarginsOf(*this) != frameKeptWith)
        frameKeptWith = KeepFrameOnScreen(*this);
    return handled;
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == reInvView->viewport() && event->type() == QEvent::Resize)
        RewrapDocumentView();
    if (watched == statusPanel1 && event->type() == QEvent::MouseButtonRelease && !lastFailure.isEmpty()) {
        Guarded([this] { Dialogs().ShowMessage(DialogKind::Warning, "", Std(lastFailure)); });
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TFormMain::FormShow()
{
    IsShown = true;
    pgcDemo->setCurrentIndex(0);
    // Shown again, the list is as the clerk left it: open roots stay open, the selection stays.
    ApplySettings();
}

void TFormMain::ApplySettings()
{
    pgcDemo->setTabVisible(pgcDemo->indexOf(tsItem), TestMode);
    pgcDemo->setTabVisible(pgcDemo->indexOf(tsInvoice), TestMode);
    lbledtCreditNote->setEnabled(CreditNoteEnabled);
    ButtonDobropis->setEnabled(CreditNoteEnabled);
    // Shown again, the list is as the clerk left it: open roots stay open, the selection stays.
    RefreshWindow();
    // The work path may have changed, or the folders been made, in "Konfigurácia".
    ReopenWorkFolders();
}

void TFormMain::OpenWorkFolders(TWorkFolderOpener opener)
{
    workFolderOpener = std::make_shared<TWorkFolderOpener>(opener);
    exchangeRoutine.SetWorkFolderOpener(std::move(opener));
    ReopenWorkFolders();
}

void TFormMain::ReopenWorkFolders()
{
    // Told before the end even while the share hangs: they wait on the program's own disk.
    FollowWaitingCreditNotes(false);
    if (!workFolderOpener || WorkingPath.empty() || openingLooks->InFlight() || exchangeRoutine.IsRunning())
        return;
    const std::filesystem::path work = WorkingPath;
    auto look = [this, work, opener = workFolderOpener]() -> TFolderLooks::TApply {
        auto opening = std::make_shared<TWorkFolderOpening>((*opener)(work));
        return [this, work, opening] {
            if (!folderLooks->Silent() && lookTrouble == Qs(WorkFolderSilentText(work)))
                lookTrouble.clear();
            const bool wasHeldBack = !heldBack.isEmpty();
            const QString standInsBefore = standIns;
            startOpened = true;
            WorkFoldersOpened(work, *opening);
            if (work != WorkingPath)
                return;
            if (!opening->Told.empty())
                ShowBalloon(DialogKind::Warning, "Viverada", opening->Told);
            if (!standIns.isEmpty() && standIns != standInsBefore)
                ShowBalloon(DialogKind::Warning, "Viverada", WorkFolderStandInsText(work, opening->StandInsUnder));
            if (heldBack.isEmpty())
                LookAtFolders(TLookKind::Refresh);
            else if (!wasHeldBack)
                ShowBalloon(DialogKind::Warning, "Viverada", WorkFolderHeldBackText(work, opening->Verdict));
        };
    };
    openingLooks->Run(std::move(look));
}

void TFormMain::WorkFoldersOpened(const std::filesystem::path& work, const TWorkFolderOpening& opening)
{
    if (work != WorkingPath)
        return;
    heldBack = PlainText(WorkFolderHeldBackText(work, opening.Verdict));
    standIns = PlainText(WorkFolderStandInsText(work, opening.StandInsUnder));
    openedDevice = opening.Verdict == TWorkFolderVerdict::Make ? opening.Device : std::nullopt;
    heldBackFor = work;
    SetFolderTrouble(lookTrouble);
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    if (!HasTray()) {
        // Nothing could bring a hidden window back: closing it asks to end the program.
        event->ignore();
        endProgramClick();
        return;
    }
    IsShown = false;
    hide();
    event->ignore();
}

void TFormMain::RestartTimers()
{
    ApplyTimerInterval(*tmrScanFiles, ScanTimerIntervalMs(ScanTimeout));
    ApplyTimerInterval(*tmrDownload, ExchangeTimerIntervalMs(ScanServerTimeout));
}

void TFormMain::StopTimers()
{
    tmrScanFiles->stop();
    tmrDownload->stop();
}

void TFormMain::RestoreWindowPlacement()
{
    if (!PlacementPending)
        return;
    TWindowPlacement placement;
    TFormConfig::LoadWindowPlacement(IniFilePath, placement.PosX, placement.PosY, placement.Width, placement.Height);
    placement = ClampFrameToScreens(placement, FrameMarginsOf(*this), AvailableScreenAreas());
    resize(placement.Width, placement.Height);
    move(placement.PosX, placement.PosY);
    PlacementPending = false;
}

void TFormMain::FillDocumentTree()
{
    lblPeppolId->setText(Qs(GetPeppolId()));
    // Before the settings are read the work path is empty: scanning would read the root folder.
    if (!WorkingPath.empty()) {
        LookAtFolders(TLookKind::Fill);
        return;
    }
    const TSelectedRow before = SelectedRow();
    auto roots = FillDocumentTreeWidget(treeView, nullptr);
    NodeReceived = roots[0];
    NodeSent = roots[1];
    NodeUnsent = roots[2];
    NodeUnprocessed = roots[3];
    NodeError = roots[4];
    FollowSelection(before);
    exchangeRoutine.AwaitingChanged(MarkedAwaitingCount(treeView));
}

TAwaitingCount TFormMain::RefreshDocumentTree()
{
    if (WorkingPath.empty())
        return {};
    lblPeppolId->setText(Qs(GetPeppolId()));
    LookAtFolders(TLookKind::Refresh);
    // Counted by the stamps from the tree as it now stands.
    return CountAwaiting(markedAwaiting);
}

TAwaitingCount TFormMain::AwaitingNow()
{
    TAwaitingCount now = RefreshDocumentTree();
    if (WorkingPath.empty() || !folderLooks->InFlight())
        return now;
    const std::filesystem::path work = WorkingPath;
    const std::filesystem::path inbox = GetInboxPath();
    const THeldDocuments* holds = DMI ? &DMI->HeldDocuments : nullptr;
    std::optional<TAwaitingCount> counted;
    RunOffWindowThread([&] {
        // A folder out of reach counts as the tree last listed it, which keeps its marks.
        if (!WorkFolderTrouble(work, inbox).empty())
            return;
        try {
            counted = CountAwaiting(ListAwaitingDecision(inbox, holds));
        } catch (const std::exception&) {
        }
    });
    return counted ? *counted : now;
}

struct TFormMain::TFolderFindings {
    std::filesystem::path Inbox; // the INBOX looked at
    std::string Trouble;         // what keeps the window from the work folder; "" when it answered
    bool Triggered = false;      // download.now asks for an exchange
    std::optional<TTreeListing> Listing; // the folders, when they were listed
    TInboxStamp Stamp;                   // INBOX's stamp, with the listing
    std::vector<std::string> Held;       // the held names it watches
    std::optional<TAwaitingDocument> Shown; // the view's waiting document looked at, and whether it stands
    bool ShownStands = true;
    std::optional<std::uint64_t> Device; // INBOX's, when it answered
};

namespace {

bool SameWaiting(const TAwaitingDocument& a, const TAwaitingDocument& b)
{
    return a.Name == b.Name && a.Kind == b.Kind && a.SendAs == b.SendAs;
}

} // namespace

void TFormMain::LookAtFolders(TLookKind kind)
{
    if (WorkingPath.empty())
        return;
    if (folderLooks->InFlight()) {
        if (!lookAfter || *lookAfter < kind)
            lookAfter = kind;
        return;
    }
    // Everything the look needs is taken here: off the window thread it reads no setting and no widget.
    const std::filesystem::path work = WorkingPath;
    const std::filesystem::path inbox = GetInboxPath();
    const std::filesystem::path trigger = GetTriggerFilePath();
    const std::filesystem::path holdsFile = HeldDocumentsPath();
    const std::array<std::filesystem::path, 5> folders = DocumentTreeFolders();
    const THeldDocuments* holds = DMI ? &DMI->HeldDocuments : nullptr;
    auto look = [this, kind, work, inbox, trigger, holdsFile, folders, holds, stamper = inboxStamper,
                 held = stampedHeld, marked = markedAwaiting, shown = shownAwaiting, stamp = inboxStamp]() -> TFolderLooks::TApply {
        auto found = std::make_shared<TFolderFindings>();
        found->Inbox = inbox;
        found->Trouble = WorkFolderTrouble(work, inbox, &found->Device);
        if (found->Trouble.empty()) {
            // A held file changed since its bytes were checked is checked on another thread: the
            // end of that check may end its hold, with nothing else in INBOX changing.
            const auto checksEnded = [holds] { return holds ? holds->ChecksEnded() : std::uint64_t{0}; };
            bool list = kind != TLookKind::Follow;
            if (!list) {
                std::error_code ec;
                found->Triggered = std::filesystem::exists(trigger, ec);
                platform::NoteAnswer();
                // A share whose folders keep one time, or cache their attributes, may not tell by
                // INBOX's status that a waiting document was decided about or that the name its
                // advice gives was taken: those few names are looked at each tick.
                // The selected one is looked at once, for its row and its view alike.
                if (shown)
                    found->ShownStands = StandsAsListed(inbox, *shown);
                const auto stands = [&](const TAwaitingDocument& document) {
                    return shown && SameWaiting(document, *shown) ? found->ShownStands : StandsAsListed(inbox, document);
                };
                // Each waiting document costs round trips on a share: they go side by side.
                const auto allStand = [&] {
                    std::atomic<bool> all{true};
                    platform::ForEachSideBySide(marked.size(), [&](std::size_t i) {
                        if (all && !stands(marked[i]))
                            all = false;
                    });
                    return all.load();
                };
                list = !found->Triggered && (stamper->Stamp(inbox, held, holdsFile, checksEnded()) != stamp || !allStand());
            }
            if (list) {
                // Taken before the folders are read: what changes meanwhile is seen by the next
                // tick. The listing lists INBOX anyway, so the stamp lists it too, which checks that
                // its status told.
                found->Stamp = stamper->Stamp(inbox, held, holdsFile, checksEnded(), true);
                found->Listing = ListDocumentTree(folders, holds);
                found->Held = HeldNamesOf(*found->Listing);
                // The stamp watches the held documents the tree will mark.
                if (found->Held != held)
                    found->Stamp = stamper->Stamp(inbox, found->Held, holdsFile, checksEnded());
                // A folder gone or cut off while it was listed: the listing is no picture of it.
                std::optional<std::uint64_t> device;
                found->Trouble = WorkFolderTrouble(work, inbox, &device);
                if (found->Trouble.empty() && found->Listing->Failed)
                    found->Trouble = WorkFolderMissingText(work);
                // Nor is it where a mount came or went meanwhile.
                if (device != found->Device) {
                    found->Listing.reset();
                    found->Device = device;
                }
            }
            if (shown) {
                found->Shown = shown;
                // A listing may have changed it since the tick looked.
                if (list)
                    found->ShownStands = StandsAsListed(inbox, *shown);
            }
        }
        return [this, kind, found] { ApplyFindings(kind, *found); };
    };
    folderLooks->Run(std::move(look));
}

void TFormMain::ApplyFindings(TLookKind kind, const TFolderFindings& found)
{
    // The work folder was set elsewhere meanwhile: what was found is of another folder.
    if (found.Inbox != GetInboxPath()) {
        if (!lookAfter)
            lookAfter = TLookKind::Refresh;
        return;
    }
    // Another look still waiting for the share keeps it told.
    const bool othersSilent = LooksBesideTheTreeSilent();
    SetFolderTrouble(found.Trouble.empty() && othersSilent ? Qs(WorkFolderSilentText(WorkingPath)) : Qs(found.Trouble));
    // Missing or cut off, the folder shows no all-clear: the tree keeps what it last listed.
    if (!found.Trouble.empty())
        return;
    // A mount put over the folders let through, or gone from over them, since: they are judged
    // anew before anything found there is shown (those below a share are no work folders).
    if (openedDevice && found.Device && *found.Device != *openedDevice) {
        ReopenWorkFolders();
        return;
    }
    // Folders held back may be a stand-in under a bare mount point: nothing of them is shown, and
    // a work folder that answers again is opened again (the share mounted meanwhile).
    if (!heldBack.isEmpty()) {
        ReopenWorkFolders();
        return;
    }
    // Only into folders an opening let through: never into stand-ins under a bare mount point.
    if (!workFolderOpener || (startOpened && !openingLooks->InFlight()))
        FollowWaitingCreditNotes(true);
    // An exchange that started meanwhile refreshes all when it ends; INBOX changes under it.
    if (kind == TLookKind::Follow && exchangeRoutine.IsRunning())
        return;
    if (found.Triggered) {
        ProcessMailbox(true, true);
        return;
    }
    if (found.Listing) {
        const TSelectedRow before = SelectedRow();
        std::optional<std::array<QTreeWidgetItem*, 5>> roots;
        if (kind == TLookKind::Fill)
            roots = FillDocumentTreeWidget(treeView, &*found.Listing);
        else
            roots = RefreshDocumentTreeWidget(treeView, *found.Listing);
        inboxStamp = found.Stamp;
        stampedHeld = found.Held;
        markedAwaiting = MarkedAwaiting(treeView);
        if (roots) {
            NodeReceived = (*roots)[0];
            NodeSent = (*roots)[1];
            NodeUnsent = (*roots)[2];
            NodeUnprocessed = (*roots)[3];
            NodeError = (*roots)[4];
            FollowSelection(before);
        }
    }
    // The view took its advice at a look of its own, which may have found what the tree's did not.
    // Left standing under a root the clerk selected since, it goes: no row is there to show anew.
    if (shownAwaiting && found.Shown && SameWaiting(*shownAwaiting, *found.Shown) && !found.ShownStands) {
        if (SelectedFilePath == QString::fromStdString((found.Inbox / shownAwaiting->Name).string())) {
            treeViewChange();
        } else {
            shownAwaiting.reset();
            ShowDocumentView({});
        }
    }
    // The count its caller took was of the tree as it stood before.
    exchangeRoutine.AwaitingChanged(CountAwaiting(markedAwaiting));
}

bool TFormMain::LooksBesideTheTreeSilent() const
{
    return viewLooks->Silent() || commandLooks->Silent() || openingLooks->Silent() || creditNoteLooks->Silent();
}

void TFormMain::FollowSilence()
{
    const QString silentText = Qs(WorkFolderSilentText(WorkingPath));
    if (folderLooks->Silent() || LooksBesideTheTreeSilent())
        SetFolderTrouble(silentText);
    else if (folderTrouble == silentText)
        SetFolderTrouble(QString());
}

bool TFormMain::RunCommandLook(const std::string& command, const std::string& meanwhile, TFolderLooks::TLook look,
                               std::vector<std::string> creditNotes)
{
    if (commandLooks->InFlight()) {
        statusBottom->showMessage(QStringLiteral("Predchádzajúci príkaz ešte čaká na pracovný priečinok: skúste to po "
                                                 "jeho skončení."),
                                  10000);
        return false;
    }
    runningCommand = command;
    commandMeanwhile = meanwhile;
    commandCreditNotes = std::move(creditNotes);
    commandGivenUp = false;
    return commandLooks->Run(std::move(look));
}

void TFormMain::SetFolderTrouble(const QString& trouble)
{
    lookTrouble = trouble;
    // A work path set anew in "Konfigurácia" is told as its own opening finds it.
    if (heldBackFor != WorkingPath) {
        heldBack.clear();
        standIns.clear();
    }
    const QString shown = !heldBack.isEmpty()          ? heldBack
                          : openingLooks->Silent()     ? Qs(WorkFolderSilentText(WorkingPath))
                          : !trouble.isEmpty()         ? trouble
                                                       : standIns;
    if (shown == folderTrouble)
        return;
    folderTrouble = shown;
    ShowStatusLine();
    if (!exchangeRoutine.IsRunning())
        ShowIdleTray();
}

void TFormMain::RefreshWindow()
{
    exchangeRoutine.AwaitingChanged(RefreshDocumentTree());
}

void TFormMain::FollowWaitingDocuments()
{
    // An exchange refreshes all when it ends; INBOX changes under it meanwhile.
    if (WorkingPath.empty() || exchangeRoutine.IsRunning())
        return;
    // The held names and the count as the tree was last stamped: a tick that finds nothing
    // changed walks no row, however many INBOX holds.
    LookAtFolders(TLookKind::Follow);
}

TFormMain::TSelectedRow TFormMain::SelectedRow() const
{
    const QTreeWidgetItem* current = treeView->currentItem();
    if (!current || !current->parent())
        return {};
    return {treeView->indexOfTopLevelItem(current->parent()), RowFileName(current), current->data(0, AwaitingRole),
            current->toolTip(0)};
}

void TFormMain::FollowSelection(const TSelectedRow& before)
{
    if (before.Root < 0)
        return;
    const TSelectedRow now = SelectedRow();
    if (now.Root != before.Root || now.Name != before.Name) {
        // The document decided about, moved or removed is shown no more.
        SelectedFilePath.clear();
        shownAwaiting.reset();
        ShowDocumentView({});
    } else if (now.Mark != before.Mark || now.Tip != before.Tip) {
        // Advice the disk no longer bears out (a copy gone, a name taken) must not stay in sight.
        treeViewChange();
    }
}

void TFormMain::ProcessMailbox(bool send, bool receive, bool asked)
{
    // Settings being edited, or tested with the access point module, must not change under a batch.
    if (FormConfig && FormConfig->IsShown) {
        ShowBalloon(DialogKind::Information, "Viverada",
                    "Komunikácia s poštárom nezačala, lebo je otvorená konfigurácia. Po jej zatvorení sa spustí "
                    "v najbližšom intervale.");
        return;
    }
    // Start-up's opening of the work folders may hang on a share, or wait for another batch's lock
    // to file held documents: nothing is filed before it ended.
    if (!startOpened && openingLooks->InFlight()) {
        statusBottom->showMessage(QStringLiteral("Komunikácia s poštárom počká, kým program otvorí pracovný priečinok."), 10000);
        return;
    }
    // Another exchange, or a connection test, runs: this one is not run at all.
    if (!exchangeRoutine.ProcessMailbox(send, receive, asked))
        statusBottom->showMessage(asked ? QString::fromUtf8(RefusedWhileExchangingText)
                                        : QStringLiteral("Prebieha iná komunikácia s poštárom: výmena sa spustí v "
                                                         "najbližšom intervale."),
                                  10000);
}

bool TFormMain::RefusedWhileExchanging()
{
    if (!exchangeRoutine.IsRunning())
        return false;
    statusBottom->showMessage(QString::fromUtf8(RefusedWhileExchangingText), 10000);
    return true;
}

void TFormMain::SetTrayBusy(bool busy)
{
    // The window stays alive while the batches run: what would conflict with them is greyed, not
    // queued to run by surprise afterwards.
    for (QAction* command : {sendInvoice, receiveInvoices, testConnection, configuration})
        command->setEnabled(!busy);
    Button2->setEnabled(!busy);
    if (FormConfig)
        FormConfig->SetAccessPointBusy(busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    // In a place of its own: a menu's hints and the batches' messages replace the status bar's
    // message, never this.
    statusBusy->setVisible(busy);
    if (busy) {
        TrayIconPeppol->setIcon(PeppolIcon(7));
        TrayIconPeppol->setToolTip(statusBusy->text());
        // Painted now: the window thread serves the exchange's events next, not before it starts.
        statusBusy->repaint();
    } else {
        ShowIdleTray();
    }
}

void TFormMain::ShowExchangeOutcome(const std::string& headline, const std::string& detail,
                                    std::chrono::system_clock::time_point toldAt)
{
    // A clerk away from the desk must still see, hours later, that the documents did not move.
    if (headline.empty() && detail.empty()) {
        lastFailure.clear();
        outcomeText.clear();
    } else {
        const QString when = QDateTime::fromMSecsSinceEpoch(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(toldAt.time_since_epoch()).count())
                                 .toString(QStringLiteral("dd.MM.yyyy HH:mm"));
        const QString heading = Qs(headline) + QStringLiteral(" (") + when + QStringLiteral(")");
        lastFailure = QStringLiteral("Viverada: ") + heading + QStringLiteral("\n") + PlainText(detail);
        // Whole, wrapped: what to do matters most, and it comes last.
        outcomeText = heading + QStringLiteral(": ") + PlainText(detail);
    }
    ShowStatusLine();
    ShowIdleTray();
}

void TFormMain::ShowStatusLine()
{
    if (folderTrouble.isEmpty() && outcomeText.isEmpty()) {
        statusPanel1->setText(QStringLiteral("Prehľad evidovaných faktúr"));
        statusPanel1->setAlignment(Qt::AlignCenter);
        statusPanel1->setStyleSheet(QString());
        statusPanel1->setCursor(Qt::ArrowCursor);
    } else {
        // A work folder out of reach first: what the exchange told may be as old as that.
        QStringList told;
        for (const QString& text : {UntoldFolderTrouble(outcomeText), outcomeText})
            if (!text.isEmpty())
                told.append(text);
        statusPanel1->setText(told.join(QLatin1Char('\n')));
        statusPanel1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        statusPanel1->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
        statusPanel1->setCursor(lastFailure.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    }
    const QString trouble = UntoldFolderTrouble(lastFailure);
    statusPanel1->setToolTip(trouble.isEmpty() ? lastFailure
                                               : trouble + (lastFailure.isEmpty() ? QString() : QStringLiteral("\n") + lastFailure));
}

QString TFormMain::UntoldFolderTrouble(const QString& outcome) const
{
    // A send asked for while the folder was out of reach tells it in its own outcome.
    return outcome.contains(folderTrouble) ? QString() : folderTrouble;
}

void TFormMain::ShowIdleTray()
{
    QString tip = lastFailure.isEmpty() ? QStringLiteral("Viverada") : lastFailure;
    if (const QString trouble = UntoldFolderTrouble(lastFailure); !trouble.isEmpty())
        tip = QStringLiteral("Viverada: ") + trouble + (lastFailure.isEmpty() ? QString() : QStringLiteral("\n") + lastFailure);
    TrayIconPeppol->setToolTip(tip);
    TrayIconPeppol->setIcon(lastFailure.isEmpty() && folderTrouble.isEmpty() ? PeppolIcon(0) : FailedTrayIcon());
}

void TFormMain::ShowBalloon(DialogKind kind, const std::string& title, const std::string& text)
{
    const QString message = PlainText(text);
    const bool warning = kind == DialogKind::Warning;
    // Only the tray's balloon is cut by the desktop; the notice box shows the text whole.
    if (HasTray() && QSystemTrayIcon::supportsMessages())
        TrayIconPeppol->showMessage(Qs(title), PlainText(FittedToBalloon(text)),
                                    warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information, 10000);
    else if (warning)
        ShowNoticeBox(Qs(title), message);
    else
        statusBottom->showMessage(Qs(title) + QStringLiteral(": ") + QString(message).replace(QLatin1Char('\n'), QStringLiteral(", ")), 10000);
}

void TFormMain::ShowNoticeBox(const QString& title, const QString& text)
{
    // Not modal: the exchange goes on.
    if (!noticeBox) {
        noticeBox = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), QString(),
                                    QMessageBox::Ok, this);
        noticeBox->setObjectName(QStringLiteral("noticeBox"));
        noticeBox->setWindowModality(Qt::NonModal);
        noticeBox->setTextFormat(Qt::PlainText);
    }
    // Until the user closes the box it keeps the latest warnings, newest first, each once: the
    // send batch's must not push out the receive batch's, and a failure repeated by every
    // exchange must not pile up. The title goes inside, where no title bar can cut it.
    if (!noticeBox->isVisible()) {
        noticeEntries.clear();
        creditNoteNotices.clear();
    }
    const QString entry = title + QStringLiteral("\n") + text;
    noticeEntries.removeAll(entry);
    noticeEntries.prepend(entry);
    constexpr int kKeptWarnings = 4;
    while (noticeEntries.size() > kKeptWarnings)
        noticeEntries.removeLast();
    noticeBox->setText(noticeEntries.join(QStringLiteral("\n\n")));
    noticeBox->show();
    noticeBox->raise();
}

void TFormMain::WithdrawBalloon(const std::string& title, const std::string& text)
{
    // A tray's balloon goes by itself; the box keeps what it shows until the user closes it.
    if (!noticeBox || !noticeEntries.removeAll(Qs(title) + QStringLiteral("\n") + PlainText(text)))
        return;
    if (noticeEntries.isEmpty())
        noticeBox->hide();
    else
        noticeBox->setText(noticeEntries.join(QStringLiteral("\n\n")));
}

void TFormMain::ShowFailure(const std::string& message)
{
    Dialogs().ShowMessage(DialogKind::Error, "", message);
}

void TFormMain::tmrScanFilesTimer()
{
    // The look at the trigger file goes with the tick's other looks, off the window thread. The
    // tick does not wait for it: on a share every waiting document's names cost a round trip,
    // and the window keeps serving meanwhile.
    Guarded([this] { FollowWaitingDocuments(); });
}

void TFormMain::tmrDownloadTimer()
{
    ProcessMailbox(true, true);
}

void TFormMain::sendInvoiceClick()
{
    ProcessMailbox(true, false, true);
}

void TFormMain::receiveInvoicesClick()
{
    ProcessMailbox(false, true, true);
}

void TFormMain::ButtonSendInvoicesClick()
{
    exchangeRoutine.RunSendAlone();
}

void TFormMain::BtnGetInvoicesClick()
{
    exchangeRoutine.RunReceiveAlone();
}

void TFormMain::receivedInvoicesClick()
{
    standIn = false;
    Guarded([this] {
        show();
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        raise();
        activateWindow();
    });
}

void TFormMain::configurationClick()
{
    ShowConfigurationWindow();
}

void TFormMain::ShowConfigurationWindow()
{
    if (RefusedWhileExchanging())
        return;
    try {
        if (FormConfig->IsShown) {
            FormConfig->activateWindow();
            FormConfig->setWindowState(FormConfig->windowState() & ~Qt::WindowMinimized);
            FormConfig->raise();
        } else {
            FormConfig->show();
            FormConfig->raise();
            FormConfig->activateWindow();
        }
    } catch (const std::exception& e) {
        Dialogs().ShowMessage(DialogKind::Warning, "Chyba pri otvorení konfigurácie", Outside(e.what()));
    } catch (...) {
        Dialogs().ShowMessage(DialogKind::Warning, "Chyba pri otvorení konfigurácie", "Neočakávaná chyba.");
    }
    // Without a tray nothing could show this window again.
    if (HasTray())
        hide();
}

void TFormMain::Button2Click()
{
    if (RefusedWhileExchanging())
        return;
    Guarded([] { FormConfig->show(); });
}

void TFormMain::remoteHelpClick()
{
    Guarded([this] {
        // The remote-support program is installed beside the executable, without extension.
        const std::filesystem::path program = executableFolder / "servisna_podpora";
        std::error_code ec;
        if (std::filesystem::exists(program, ec)) {
            // Started directly, never through a shell.
            QProcess::startDetached(Qs(program.string()), {});
            return;
        }
        std::string folder = executableFolder.string();
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        // The title bar is easily overlooked: the text names the program too.
        Dialogs().ShowMessage(DialogKind::Warning, "Program servisna_podpora",
                              "Program servisna_podpora neexistuje v adresári\r\n" + folder);
    });
}

void TFormMain::endProgramClick()
{
    static const char* const title = "Spracovanie Trelvon";
    // A credit note the clerk confirmed and the share has not taken yet is told: the clerk may wait.
    const std::string waiting = WaitingCreditNotesEndText(waitingCreditNotes, WaitingCreditNotesFolder(executableFolder));
    const std::string question = "Ukončením programu nebude možné\r\nprijímať a odosielať Trelvony.\r\n\n" +
                                 (waiting.empty() ? std::string() : waiting + "\r\n\n") + "Aj napriek tomu ukončiť program?";
    if (IsRunningOffWindowThread()) {
        // A modal question would hold the exchange, and an exchange held by a share that hangs
        // must not keep the program from ending: the question stands beside it, and OK ends the
        // program as a stop signal does.
        if (endQuestion) {
            endQuestion->raise();
            return;
        }
        QMessageBox* box = BuildMessageBox(QMessageBox::Warning, title, question, QMessageBox::Ok | QMessageBox::Cancel,
                                           QMessageBox::Cancel)
                               .release();
        box->setObjectName(QStringLiteral("endBesideExchange"));
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, this, [this](int answer) {
            if (answer != QMessageBox::Ok)
                return;
            Guarded([] { TFormConfig::SaveWindowPlacement(IniFilePath); });
            quitApplication();
        });
        endQuestion = box;
        box->show();
        return;
    }
    endProgram->setEnabled(false);
    bool end = Dialogs().AskOkCancel(DialogKind::Warning, title, question);
    if (end)
        quitApplication();
    // Ending must work even when the placement cannot be written.
    Guarded([] { TFormConfig::SaveWindowPlacement(IniFilePath); });
    endProgram->setEnabled(true);
}

void TFormMain::showInfoClick()
{
    Guarded([] {
        if (FormInfo)
            FormInfo->Present();
    });
}

void TFormMain::testConnectionClick()
{
    Guarded([this] {
        TDMI& dmi = AccessPoint();
        std::string log;
        TConnectionTestOutcome outcome;
        const bool ran = RunAccessPointCalls([&] {
            outcome = RunConnectionTestCalls([&] { return dmi.ProbeServer(log); }, [&] { return dmi.GetToken(); });
        });
        if (ran)
            ShowConnectionTestOutcome(outcome);
    });
}

void TFormMain::ButtonTestSrvClick()
{
    Guarded([this] {
        TDMI& dmi = AccessPoint();
        std::string log;
        TConnectionTestOutcome outcome;
        if (RunAccessPointCalls([&] { outcome.Server = dmi.ProbeServer(log); }))
            ShowConnectionTestOutcome(outcome);
    });
}

bool TFormMain::RunAccessPointCalls(const std::function<void()>& calls)
{
    if (RefusedWhileExchanging())
        return false;
    return exchangeRoutine.RunAccessPointCalls(calls);
}

void TFormMain::Button3Click()
{
    if (RefusedWhileExchanging())
        return;
    Guarded([this] { SaveDocumentList(AccessPoint(), executableFolder); });
}

// The sample invoice (SampleInvoiceCommand.cpp) is written into INBOX; the tree shows it.
void TFormMain::Button1Click()
{
    Guarded([this] {
        BuildSampleInvoice();
        RefreshWindow();
    });
}

// The document view (treeViewChange) lives in DocumentViewCommand.cpp.

void TFormMain::ButtonDobropisClick()
{
    Guarded([this] {
        const std::string number = lbledtCreditNote->text().toStdString();
        // A number of blanks cannot identify a document: the network takes no blank element.
        if (platform::Trim(number).empty()) {
            lbledtCreditNote->setFocus();
            return;
        }
        // Held back, the folders there may be stand-ins below a share: nothing is written there.
        if (!heldBack.isEmpty())
            throw platform::Exception("Dobropis nebol vytvorený: " + Std(heldBack));
        TDMI* dmi = &AccessPoint();
        const std::filesystem::path invoice(SelectedFilePath.toStdString());
        const std::filesystem::path work = WorkingPath;
        const std::filesystem::path inbox = GetInboxPath();
        static const char* const command = "Dobropis faktúry";
        // The invoice is read and INBOX looked at off the window thread, the question asked on it,
        // and the credit note written off it again: INBOX may be on a share that hangs.
        const std::filesystem::path sent = GetSentPath();
        RunCommandLook(command, "Dobropis nebol vytvorený. Skúste to znova, keď bude priečinok odpovedať.",
                       [this, dmi, invoice, work, inbox, sent, number]() -> TFolderLooks::TApply {
            const std::string trouble = WorkFolderTrouble(work, inbox);
            auto look = std::make_shared<TCreditNoteLook>();
            std::exception_ptr failure;
            if (trouble.empty()) {
                try {
                    *look = LookForCreditNote(*dmi, invoice, number, inbox, sent);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            return [this, dmi, trouble, look, failure, number, inbox] {
                if (CommandGivenUp() || GetInboxPath() != inbox)
                    return;
                Guarded([&] {
                    if (!trouble.empty())
                        throw platform::Exception("Dobropis nebol vytvorený: " + trouble);
                    if (failure)
                        std::rethrow_exception(failure);
                    const TCreditNoteQuestion question = CheckForCreditNote(*look);
                    if (question.Outcome != TCreditNoteOutcome::Written)
                        return;
                    // Acted on as "Áno" is clicked, not once the question's caller returns: an
                    // exchange its timer starts under the open question would hold that return
                    // while it waits on a share that hangs, and an end meanwhile lose the answer.
                    const QPointer<TFormMain> self(this);
                    Dialogs().AskYesNoThen(DialogKind::Warning, question.Title, question.Text,
                                           [self, dmi, look, number, inbox](bool yes) {
                        if (yes && self)
                            Guarded([&] { self->KeepConfirmedCreditNote(*dmi, *look, number, inbox); });
                    });
                });
            };
        });
    });
}

void TFormMain::KeepConfirmedCreditNote(TDMI& dmi, TCreditNoteLook& look, const std::string& number,
                                        const std::filesystem::path& inbox)
{
    // Kept on the program's own disk before the share is touched, on the window thread as the
    // answer is given: whatever becomes of the share, an end, a log-out or a kill, the confirmed
    // credit note waits there until it is in INBOX. A local write, as the ini's.
    const std::filesystem::path folder = WaitingCreditNotesFolder(executableFolder);
    const std::string name = look.File.filename().string();
    KeepCreditNote(folder, name, CreditNoteText(look, number));
    if (std::find(waitingCreditNotes.begin(), waitingCreditNotes.end(), name) == waitingCreditNotes.end())
        waitingCreditNotes.push_back(name);
    const std::filesystem::path sent = GetSentPath();
    const std::filesystem::path error = GetErrorPath();
    TDMI* placing = &dmi;
    RunCommandLook("Dobropis faktúry", "Dobropis sa uloží, keď priečinok odpovie.",
                   [this, placing, folder, name, inbox, sent, error]() -> TFolderLooks::TApply {
        auto placed = std::make_shared<TCreditNotesPlaced>(PlaceWaitingCreditNotes(*placing, folder, inbox, sent, error));
        return [this, placed, name] { CreditNotesPlaced(*placed, name); };
    }, {name});
}

void TFormMain::FollowWaitingCreditNotes(bool place)
{
    if (creditNoteLooks->InFlight() || (creditNotesListed && (!place || waitingCreditNotes.empty())))
        return;
    TDMI* dmi = DMI;
    place = place && dmi && !WorkingPath.empty();
    const std::filesystem::path folder = WaitingCreditNotesFolder(executableFolder);
    const std::filesystem::path work = WorkingPath;
    const std::filesystem::path inbox = GetInboxPath();
    const std::filesystem::path sent = GetSentPath();
    const std::filesystem::path error = GetErrorPath();
    creditNoteLooks->Run([this, place, dmi, folder, work, inbox, sent, error]() -> TFolderLooks::TApply {
        auto placed = std::make_shared<TCreditNotesPlaced>();
        TWaitingCreditNotes look = LookAtWaitingCreditNotes(folder);
        placed->Waiting = std::move(look.Kept);
        placed->NotKept = std::move(look.NotKept);
        placed->Trouble = std::move(look.Trouble);
        if (place && !placed->Waiting.empty() && WorkFolderTrouble(work, inbox).empty())
            *placed = PlaceWaitingCreditNotes(*dmi, folder, inbox, sent, error);
        return [this, placed, folder] {
            if (folder != WaitingCreditNotesFolder(executableFolder))
                return;
            const bool first = !std::exchange(creditNotesListed, true);
            CreditNotesPlaced(*placed, {});
            // Left by an earlier run: said at start, not only at the end.
            if (first && !placed->Waiting.empty())
                TellCreditNotesWaiting("Dobropis faktúry", WaitingCreditNotesText(placed->Waiting, {}), placed->Waiting,
                                       [](const std::vector<std::string>& names) { return WaitingCreditNotesText(names, {}); });
        };
    });
}

void TFormMain::CreditNotesPlaced(const TCreditNotesPlaced& placed, const std::string& confirmed)
{
    static const char* const title = "Dobropis faktúry";
    const auto has = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const std::string& name : placed.Waiting)
        if (!has(waitingCreditNotes, name))
            waitingCreditNotes.push_back(name);
    const std::string folder = ShownPath(WaitingCreditNotesFolder(executableFolder));
    for (const std::string& name : placed.Gone)
        std::erase(waitingCreditNotes, name);
    ForgetCreditNoteNotices(placed.Gone);
    // Where each went: INBOX, or where a batch filed what a write before an end or a kill left there.
    std::vector<std::filesystem::path> where = placed.Written;
    where.insert(where.end(), placed.FoundFiled.begin(), placed.FoundFiled.end());
    for (const auto& file : where) {
        const std::string told = "Dobropis bol uložený do súboru " + file.string();
        // Written while the clerk did something else, perhaps after a restart: a balloon says it.
        if (file.filename() != confirmed)
            ShowBalloon(DialogKind::Information, title, told);
        statusBottom->showMessage(Qs(told), 15000);
    }
    if (!where.empty())
        RefreshWindow();
    for (const std::string& name : placed.Refused) {
        const std::string told = "Dobropis " + name + " nebol uložený: v priečinku INBOX už je iný súbor " + name +
                                 ", ktorý program neprepíše. Dobropis zostáva odložený v priečinku " + folder +
                                 "; uloží sa, keď súbor " + name + " z INBOX odíde.";
        if (name == confirmed && HasTray()) {
            Dialogs().ShowMessage(DialogKind::Warning, title, told);
        } else if (name == confirmed || !has(refusalsTold, name)) {
            if (name != confirmed)
                refusalsTold.push_back(name);
            TellCreditNotesWaiting(title, told, {name});
        }
    }
    // Beside the program, put there by another hand: never written, told once a run.
    if (!placed.Trouble.empty() && placed.Trouble != troubleTold) {
        troubleTold = placed.Trouble;
        TellCreditNotesWaiting(title, placed.Trouble, {});
    }
    std::vector<std::string> notKeptNew;
    for (const std::string& name : placed.NotKept)
        if (!has(notKeptTold, name))
            notKeptNew.push_back(name);
    if (!notKeptNew.empty()) {
        notKeptTold.insert(notKeptTold.end(), notKeptNew.begin(), notKeptNew.end());
        TellCreditNotesWaiting(title, NotKeptCreditNotesText(notKeptNew, WaitingCreditNotesFolder(executableFolder)), {});
    }
    if (!confirmed.empty() && has(placed.Waiting, confirmed) && !has(placed.Refused, confirmed) && !placed.Failure.empty()) {
        const std::string told = Outside(placed.Failure) + "\r\nDobropis zostáva odložený v priečinku " + folder +
                                 " a uloží sa, keď to pôjde.";
        // Without a tray, in the notice box, which lets it go once the note is written.
        if (HasTray())
            Dialogs().ShowMessage(DialogKind::Warning, title, told);
        else
            TellCreditNotesWaiting(title, told, {confirmed});
    }
}

void TFormMain::TellCreditNotesWaiting(const std::string& title, const std::string& told,
                                       const std::vector<std::string>& names,
                                       std::function<std::string(const std::vector<std::string>&)> text)
{
    ShowBalloon(DialogKind::Warning, title, told);
    // A balloon goes by itself; an entry of the notice box stays until the clerk closes it.
    const QString entry = Qs(title) + QStringLiteral("\n") + PlainText(told);
    if (noticeBox && noticeBox->isVisible() && noticeEntries.contains(entry))
        creditNoteNotices.push_back({entry, title, names, std::move(text)});
}

void TFormMain::ForgetCreditNoteNotices(const std::vector<std::string>& written)
{
    bool changed = false;
    for (auto notice = creditNoteNotices.begin(); notice != creditNoteNotices.end();) {
        const std::size_t before = notice->Names.size();
        for (const std::string& name : written)
            std::erase(notice->Names, name);
        if (notice->Names.size() == before) {
            ++notice;
            continue;
        }
        changed = true;
        const qsizetype at = noticeEntries.indexOf(notice->Entry);
        if (notice->Names.empty() || !notice->Text) {
            if (at >= 0)
                noticeEntries.removeAt(at);
            notice = creditNoteNotices.erase(notice);
            continue;
        }
        notice->Entry = Qs(notice->Title) + QStringLiteral("\n") + PlainText(notice->Text(notice->Names));
        if (at >= 0)
            noticeEntries[at] = notice->Entry;
        ++notice;
    }
    if (!changed || !noticeBox || !noticeBox->isVisible())
        return;
    if (noticeEntries.isEmpty())
        noticeBox->hide();
    else
        noticeBox->setText(noticeEntries.join(QStringLiteral("\n\n")));
}

void TFormMain::treeViewClick() {}

void TFormMain::treeViewDblClick()
{
    Guarded([this] { FillDocumentTree(); });
}
