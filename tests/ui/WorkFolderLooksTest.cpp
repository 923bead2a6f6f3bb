#include "AccessPointFixture.h"
#include "BatchFixture.h"
#include "FakeAccessPoint.h"
#include "ShareServers.h"
#include "SlowShare.h"
#include "SshfsMount.h"
#include "UiFixture.h"

#include "accesspoint/ArchiveNames.h"
#include "accesspoint/AwaitingDecision.h"
#include "accesspoint/HeldDocuments.h"
#include "accesspoint/TDMI.h"
#include "platform/Digest.h"
#include "platform/FileSnapshot.h"
#include "platform/ExecutablePath.h"
#include "config/WorkFolders.h"
#include "model/CreditNote.h"
#include "model/LineAmounts.h"
#include "platform/DateTime.h"
#include "ui/DmiExchange.h"
#include "ui/DocumentTree.h"
#include "ui/QtDialogs.h"
#include "ui/TrayIcons.h"
#include "ui/WaitingCreditNotes.h"
#include "xml/DM_XML.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The window never waits on the work folders: a share that hangs or goes away is told, and the
// window, the tray and ending the program keep answering.

namespace {

using namespace std::chrono_literals;

constexpr const char* kInvoice = "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"/>";

// Holds every look at INBOX's status while closed, as a share whose server stopped holds them. A
// look waits 8 s at most: a window that waits for it must fail, not stall.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool closed = false;
    int looks = 0;

    void Close()
    {
        const std::lock_guard lock(mutex);
        closed = true;
    }
    void Open()
    {
        {
            const std::lock_guard lock(mutex);
            closed = false;
        }
        opened.notify_all();
    }
    void Pass()
    {
        std::unique_lock lock(mutex);
        ++looks;
        opened.wait_for(lock, 8s, [this] { return !closed; });
    }
    int Looks()
    {
        const std::lock_guard lock(mutex);
        return looks;
    }
};

// A stamper whose looks at INBOX's status go through `gate`; with `oneTime`, as on a share whose
// folders keep one time, the clock running ten seconds a look.
TInboxStamper StamperThrough(std::shared_ptr<Gate> gate, bool oneTime = false)
{
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    TInboxStamper::TClock clock = std::chrono::steady_clock::now;
    if (oneTime)
        clock = [now] { return *now += std::chrono::seconds(10); };
    return TInboxStamper(clock, [gate, oneTime](const std::filesystem::path& folder) {
        gate->Pass();
        return oneTime ? std::optional<TFolderStatus>(TFolderStatus{1, 1, 7, 7}) : FolderStatus(folder);
    });
}

constexpr const char* kOwnId = "2020000001";

// Our company's invoice F-1 to Alfa s.r.o., as the program wrote it into SENT below `work`.
std::filesystem::path OwnInvoiceIn(const std::filesystem::path& work, TInvoiceDocument* written = nullptr)
{
    TInvoiceDocument document;
    document.Supplier.EndpointId = kOwnId;
    document.Supplier.Name = "Naša firma s.r.o.";
    document.Customer.EndpointId = "2020000002";
    document.Customer.Name = "Alfa s.r.o.";
    document.Header.Number = "F-1";
    document.Header.IssueDate = platform::EncodeDate(2026, 3, 2);
    TInvoiceLine line;
    line.Name = "Tovar";
    line.Quantity = 1;
    line.Price = 121.39;
    line.VatPercent = 23;
    AddInvoiceLine(document, line);
    const auto file = work / "SENT" / "260302_2020000002_F-1 (7).xml";
    std::filesystem::create_directories(file.parent_path());
    TDM_XML::WriteInvoice(file, document);
    if (written)
        *written = document;
    return file;
}

// Keeps in `waiting` credit note D-5 of our invoice F-1 (written into `elsewhere`) as the program
// keeps one the clerk confirmed; returns its text.
std::string KeptCreditNoteD5(const std::filesystem::path& waiting, const std::filesystem::path& elsewhere)
{
    TInvoiceDocument document;
    OwnInvoiceIn(elsewhere, &document);
    MakeCreditNote(document, "D-5", platform::EncodeDate(2026, 3, 20));
    const std::string text = TDM_XML::CreditNoteXml(document);
    KeepCreditNote(waiting, "D-5.xml", text);
    return text;
}

// Answers as FakeDialogs does, and runs `onQuestion` as a question is asked: the share's server
// stopping while the clerk reads it.
class DialogsStoppingTheShare : public FakeDialogs {
public:
    std::function<void()> onQuestion;
    bool AskYesNo(platform::DialogKind kind, const std::string& title, const std::string& text) override
    {
        if (onQuestion)
            std::exchange(onQuestion, nullptr)();
        return FakeDialogs::AskYesNo(kind, title, text);
    }
};

class QuietExchange : public IExchange {
public:
    int SendInvoices() override { return 0; }
    int ReceiveInvoices() override { return 0; }
};

bool LookRuns()
{
    return FormMain->LookingAtFolders();
}

// Runs the window's events until `done` or `bound` passed; true when done.
bool Within(std::chrono::milliseconds bound, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class WorkFolderLooksTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // The window never waits for a look, as in the program.
        TFolderLooks::SetSettleForTests(std::chrono::milliseconds::zero());
        platform::SetExecutableDir(install.Path());
        DMI = new TDMI();
    }
    void TearDown() override
    {
        // Looks held by the gate or the share end before the window and the holds they use go.
        slowshare::End();
        heldCheck->Open();
        gate->Open();
        WaitForFolderLooks();
        delete DMI;
        DMI = nullptr;
        SetHeldDigestProbe({});
        platform::SetExecutableDir({});
        UiFixture::TearDown();
    }

    // A document that may have been taken, waiting for a decision, and one to send; the tree,
    // the counts and the tray's mark shown as at start.
    void StartWithAWaitingDocument(bool oneTime = false)
    {
        std::filesystem::remove_all(work);
        StartProgram("FTIMEOUT=1\n");
        WriteBytes(work / "INBOX" / "1.xml.unclear", kInvoice);
        WriteBytes(work / "INBOX" / "4.xml", kInvoice);
        FormMain->SetExchange(&batches);
        FormMain->SetInboxStamper(StamperThrough(gate, oneTime));
        // The window waits for none of its looks: each is let end here, as at start.
        FormMain->FillDocumentTree();
        WaitForFolderLooks();
        FormMain->FillDocumentTree();
        WaitForFolderLooks();
        FormMain->ShowAwaitingDecision();
        WaitForFolderLooks();
        ASSERT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), kOneWaiting);
    }

    QTreeWidgetItem* InboxNode(const std::string& name) const
    {
        for (int i = 0; i < FormMain->NodeUnsent->childCount(); ++i)
            if (FormMain->NodeUnsent->child(i)->text(0).toStdString() == name)
                return FormMain->NodeUnsent->child(i);
        return nullptr;
    }

    std::string Status() const { return FormMain->statusPanel1->text().toStdString(); }
    std::string Tray() const { return FormMain->TrayIconPeppol->toolTip().toStdString(); }
    bool Tells(const std::string& text) const
    {
        return Status().find(text) != std::string::npos && Tray().find(text) != std::string::npos;
    }

    // The waiting row, the counts and the tray's red mark stand as the tree last listed them.
    void ExpectWaitingDocumentKept() const
    {
        EXPECT_NE(InboxNode("1.xml.unclear"), nullptr);
        EXPECT_EQ(FormMain->NodeUnsent->text(0), RootText("Faktúry neodoslané", 2));
        EXPECT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), kOneWaiting);
        EXPECT_NE(Status().find(kOneWaiting), std::string::npos) << Status();
        EXPECT_EQ(FormMain->TrayIconPeppol->icon().cacheKey(), FailedTrayIcon().cacheKey());
    }

    static constexpr const char* kOneWaiting = "1 Trelvona čaká na overenie";
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<Gate> heldCheck = std::make_shared<Gate>();
    QuietExchange batches;
};

// Counts the window thread's turns: the longest time it served nothing, while it runs events.
class Heartbeat {
public:
    Heartbeat()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, now - last);
            last = now;
        });
        timer.start(50);
    }
    std::chrono::steady_clock::duration Longest() const { return longest; }

private:
    QTimer timer;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
};

} // namespace

// The share's server stopped: the tick's look hangs. The window, the tray menu and ending the
// program answer at once, the status line and the tray tell that the work folder does not answer,
// and once it answers again the window catches up with what changed meanwhile.
TEST_F(WorkFolderLooksTest, WindowAnswersWhileALookAtTheShareHangs)
{
    StartWithAWaitingDocument();
    gate->Close();
    const int looksBefore = gate->Looks();
    auto started = std::chrono::steady_clock::now();
    FormMain->tmrScanFilesTimer();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    ASSERT_TRUE(Within(2s, [&] { return gate->Looks() > looksBefore; }));

    const struct {
        const char* what;
        std::function<void()> act;
        std::function<bool()> answered;
    } acts[] = {
        {"a timer", [&] { QTimer::singleShot(50, FormMain, [&] { FormMain->setProperty("fired", true); }); },
         [] { return FormMain->property("fired").toBool(); }},
        {"Zoznam evidovaných faktúr", [] { FormMain->receivedInvoices->trigger(); }, [] { return FormMain->isVisible(); }},
        {"Ukončenie programu",
         [&] {
             dialogs.setNextAnswer(true);
             FormMain->endProgram->trigger();
         },
         [&] { return quitRequests == 1; }},
    };
    for (const auto& act : acts) {
        SCOPED_TRACE(act.what);
        started = std::chrono::steady_clock::now();
        act.act();
        EXPECT_TRUE(Within(1s, act.answered));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    }

    const std::string silent = "Pracovný priečinok " + work.string() + " neodpovedá";
    EXPECT_TRUE(Within(5s, [&] { return Tells(silent); })) << Status() << "\n" << Tray();
    ExpectWaitingDocumentKept();

    WriteBytes(work / "INBOX" / "6.xml", kInvoice);
    gate->Open();
    EXPECT_TRUE(Within(5s, [&] { return InboxNode("6.xml") && Status().find(silent) == std::string::npos; }))
        << Status();
    EXPECT_EQ(Tray().find(silent), std::string::npos) << Tray();
    EXPECT_NE(Status().find(kOneWaiting), std::string::npos) << Status();
    FormMain->hide();
}

// The work folder unmounted or removed: told as missing, never as an all-clear; the tree keeps the
// waiting document and the tray its red mark, and a send asked for says so too. Back, the work
// folder is shown as it is.
TEST_F(WorkFolderLooksTest, MissingWorkFolderIsToldAndNeverShownAsAllClear)
{
    const struct {
        const char* what;
        const char* moved;   // the folder under the work folder that goes, "" for the work folder itself
    } cases[] = {
        {"work folder gone", ""},
        {"INBOX gone", "INBOX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartWithAWaitingDocument();
        const std::filesystem::path gone = std::string(c.moved).empty() ? work : work / c.moved;
        std::filesystem::rename(gone, gone.string() + ".away");

        const std::string missing = "Pracovný priečinok " + work.string() + " nie je dostupný";
        FormMain->tmrScanFilesTimer();
        EXPECT_TRUE(Within(3s, [&] { return Tells(missing); })) << Status() << "\n" << Tray();
        ExpectWaitingDocumentKept();

        FormMain->sendInvoice->trigger();
        const auto* box = FormMain->findChild<QMessageBox*>(QStringLiteral("noticeBox"));
        ASSERT_NE(box, nullptr) << "the send said nothing";
        EXPECT_NE(box->text().toStdString().find(missing), std::string::npos) << box->text().toStdString();
        ExpectWaitingDocumentKept();
        // Told once where the send's outcome tells it too.
        for (const std::string& told : {Status(), Tray()}) {
            const auto first = told.find(missing);
            EXPECT_EQ(told.find(missing, first + 1), std::string::npos) << told;
        }

        std::filesystem::rename(gone.string() + ".away", gone);
        FormMain->tmrScanFilesTimer();
        // What the send told stays, dated, as every exchange's outcome does; the folder is told no more.
        EXPECT_TRUE(Within(3s, [] { return FormMain->FolderTrouble().isEmpty(); })) << Status();
        EXPECT_NE(InboxNode("1.xml.unclear"), nullptr);
        EXPECT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), kOneWaiting);

        TearDown();
        gate = std::make_shared<Gate>();
        SetUp();
    }
}

// A waiting document's file gone under its selected row (decided about on the share's other side,
// before the tick saw it): the row leaves quietly, with no box and no advice naming its own new name.
TEST_F(WorkFolderLooksTest, SelectedWaitingRowWhoseFileWentLeavesQuietly)
{
    const struct {
        const char* what;
        const char* gone;    // its file in INBOX
        const char* renamed; // what it became, "" when removed
    } cases[] = {
        {"renamed back to be sent again", "1.xml.unclear", "1.xml"},
        {"moved to SENT", "1.xml.unclear", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartWithAWaitingDocument();
        FormMain->treeView->setCurrentItem(InboxNode("4.xml"));
        const std::filesystem::path file = work / "INBOX" / c.gone;
        if (std::string(c.renamed).empty())
            std::filesystem::rename(file, work / "SENT" / c.gone);
        else
            std::filesystem::rename(file, work / "INBOX" / c.renamed);
        dialogs.shown.clear();

        FormMain->treeView->setCurrentItem(InboxNode(c.gone));
        EXPECT_TRUE(dialogs.shown.empty()) << (dialogs.shown.empty() ? "" : dialogs.shown[0].text);
        EXPECT_EQ(FormMain->reInvView->toPlainText().toStdString(), "");
        EXPECT_TRUE(Within(3s, [&] { return InboxNode(c.gone) == nullptr; }));
        EXPECT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), "");
        EXPECT_TRUE(dialogs.shown.empty());

        TearDown();
        gate = std::make_shared<Gate>();
        SetUp();
    }
}

// The same on a real share: sshfs with no options caches what it last saw of a name, so the window
// is told of the rename by the share's server alone. The selected row leaves quietly, never with
// advice to rename the file to the name it has just been given.
TEST_F(WorkFolderLooksTest, SelectedWaitingRowRenamedOnTheSharesOtherSideLeavesQuietly)
{
    const ScratchFolder scratch{"viverada-ui-sshfs"};
    const SshfsMount mount(scratch.Path() / "share", scratch.Path() / "mounted", scratch.Path() / "ssh");
    if (!mount.Mounted())
        GTEST_SKIP() << "no sshfs share here: " << mount.Why() << "; a file gone under its row is tested on the local disk only";
    const std::filesystem::path source = scratch.Path() / "share" / "work";
    for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
        std::filesystem::create_directories(source / folder);
    WriteBytes(source / "INBOX" / "1.xml.unclear", kInvoice);
    WriteBytes(source / "INBOX" / "4.xml", kInvoice);
    StartProgram("FTIMEOUT=1\n");
    WorkingPath = scratch.Path() / "mounted" / "work";
    FormMain->SetExchange(&batches);
    FormMain->FillDocumentTree();
    ASSERT_TRUE(Within(5s, [&] { return InboxNode("1.xml.unclear") != nullptr; }));
    FormMain->treeView->setCurrentItem(InboxNode("1.xml.unclear"));
    ASSERT_TRUE(Within(5s, [] { return FormMain->reInvView->toPlainText().contains(QStringLiteral("späť na 1.xml")); }))
        << FormMain->reInvView->toPlainText().toStdString();
    dialogs.shown.clear();

    std::filesystem::rename(source / "INBOX" / "1.xml.unclear", source / "INBOX" / "1.xml");
    bool namedItsOwnName = false;
    EXPECT_TRUE(Within(10s, [&] {
        namedItsOwnName = namedItsOwnName || FormMain->reInvView->toPlainText().contains(QStringLiteral("1-2.xml"));
        return InboxNode("1.xml.unclear") == nullptr;
    }));
    EXPECT_FALSE(namedItsOwnName);
    EXPECT_TRUE(dialogs.shown.empty()) << (dialogs.shown.empty() ? "" : dialogs.shown[0].text);
    WaitForFolderLooks();
    WorkingPath = work;
}

// A waiting document whose name is not UTF-8: the row keeps the name's bytes, so a tick that finds
// nothing changed looks at INBOX's status once and lists no folder again.
TEST_F(WorkFolderLooksTest, WaitingNameThatIsNotUtf8ListsNothingAgainAtATick)
{
    StartProgram("FTIMEOUT=0\n");
    WriteBytes(work / "INBOX" / "Fa\xE9.xml.unclear", kInvoice);
    WriteBytes(work / "INBOX" / "4.xml", kInvoice);
    FormMain->SetExchange(&batches);
    FormMain->SetInboxStamper(StamperThrough(gate, true));
    FormMain->FillDocumentTree();
    WaitForFolderLooks();
    FormMain->FillDocumentTree();
    WaitForFolderLooks();
    FormMain->FollowWaitingDocuments();
    WaitForFolderLooks();
    ASSERT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), kOneWaiting);

    for (int tick = 0; tick < 3; ++tick) {
        SCOPED_TRACE(tick);
        const int looks = gate->Looks();
        FormMain->FollowWaitingDocuments();
        ASSERT_TRUE(Within(2s, [] { return !LookRuns(); }));
        EXPECT_EQ(gate->Looks() - looks, 1);
    }
    EXPECT_EQ(FormMain->NodeUnsent->toolTip(0).toStdString(), kOneWaiting);

    // Selected, its advice is shown, found by its bytes.
    FormMain->treeView->setCurrentItem(FormMain->NodeUnsent->child(0)->data(0, AwaitingRole).isValid()
                                           ? FormMain->NodeUnsent->child(0)
                                           : FormMain->NodeUnsent->child(1));
    EXPECT_TRUE(Within(3s, [] { return FormMain->reInvView->toPlainText().contains(QStringLiteral("čaká na overenie")); }))
        << FormMain->reInvView->toPlainText().toStdString();
}

// The same on a real share: sshfs with no options, its server stopped with SIGSTOP as a network
// drop leaves it. The work folder is one the mount has not looked at yet, so no cache answers for it.
TEST_F(WorkFolderLooksTest, WindowAnswersWhileTheSharesServerIsStopped)
{
    const ScratchFolder scratch{"viverada-ui-sshfs"};
    const SshfsMount mount(scratch.Path() / "share", scratch.Path() / "mounted", scratch.Path() / "ssh");
    if (!mount.Mounted())
        GTEST_SKIP() << "no sshfs share here: " << mount.Why() << "; a hanging share is tested through the seam only";
    StartWithAWaitingDocument();
    for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
        std::filesystem::create_directories(scratch.Path() / "share" / "work" / folder);
    WriteBytes(scratch.Path() / "share" / "work" / "INBOX" / "7.xml", kInvoice);
    const std::vector<pid_t> servers = ShareServers(scratch.Path() / "ssh" / "sshd_config");
    if (servers.empty())
        GTEST_SKIP() << "the share's sftp server process was not found under its sshd";
    const auto resume = [&servers] {
        for (const pid_t pid : servers)
            ::kill(pid, SIGCONT);
    };
    // Each stop is resumed 8 s later whatever happens: a window that waits for the share must
    // fail, not stall.
    struct Watchdog {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::chrono::steady_clock::time_point> due;
        bool ended = false;
    };
    auto dog = std::make_shared<Watchdog>();
    std::thread watchdog([dog, resume] {
        std::unique_lock lock(dog->mutex);
        while (!dog->ended) {
            if (dog->due && std::chrono::steady_clock::now() >= *dog->due) {
                dog->due.reset();
                resume();
            }
            dog->changed.wait_for(lock, 50ms);
        }
        resume();
    });
    struct Ended {
        std::shared_ptr<Watchdog> dog;
        std::thread& watchdog;
        ~Ended()
        {
            {
                const std::lock_guard lock(dog->mutex);
                dog->ended = true;
            }
            watchdog.join();
        }
    } ended{dog, watchdog};
    const auto stop = [&] {
        {
            const std::lock_guard lock(dog->mutex);
            dog->due = std::chrono::steady_clock::now() + 8s;
        }
        for (const pid_t pid : servers)
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    };
    stop();

    WorkingPath = scratch.Path() / "mounted" / "work";
    auto started = std::chrono::steady_clock::now();
    FormMain->tmrScanFilesTimer();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    started = std::chrono::steady_clock::now();
    dialogs.setNextAnswer(false);
    FormMain->endProgram->trigger();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    const std::string silent = "Pracovný priečinok " + WorkingPath.string() + " neodpovedá";
    EXPECT_TRUE(Within(5s, [&] { return Tells(silent); })) << Status() << "\n" << Tray();
    ExpectWaitingDocumentKept();

    resume();
    ASSERT_TRUE(Within(10s, [&] { return InboxNode("7.xml") && FormMain->FolderTrouble().isEmpty(); })) << Status();

    // The view's read of a document on the share waits for it neither.
    stop();
    started = std::chrono::steady_clock::now();
    FormMain->treeView->setCurrentItem(InboxNode("7.xml"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(Within(5s, [&] { return FormMain->reInvView->toPlainText().contains(QString::fromStdString(silent)); }))
        << FormMain->reInvView->toPlainText().toStdString();
    resume();
    EXPECT_TRUE(Within(10s, [] { return FormMain->reInvView->toPlainText().contains(QStringLiteral("Faktúra")); }))
        << FormMain->reInvView->toPlainText().toStdString();
    WaitForFolderLooks();

    // Nor does "Dobropis faktúry" for it: the window answers, and the work folder is told silent.
    ASSERT_TRUE(Within(10s, [] { return FormMain->FolderTrouble().isEmpty(); })) << Status();
    stop();
    FormMain->lbledtCreditNote->setText(QStringLiteral("D-7"));
    started = std::chrono::steady_clock::now();
    FormMain->ButtonDobropisClick();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    bool fired = false;
    QTimer::singleShot(50, FormMain, [&] { fired = true; });
    EXPECT_TRUE(Within(1s, [&] { return fired; }));
    EXPECT_TRUE(Within(5s, [&] { return Tells(silent); })) << Status() << "\n" << Tray();
    resume();
    WaitForFolderLooks();
    WorkingPath = work;
}

// Started while the share's server is stopped: start-up's opening of the work folders hangs, the
// window shows at once and says that the work folder does not answer, and no exchange runs until
// the share answers.
TEST_F(WorkFolderLooksTest, StartWhileTheSharesServerIsStoppedShowsTheWindowAtOnce)
{
    const ScratchFolder scratch{"viverada-ui-sshfs"};
    const SshfsMount mount(scratch.Path() / "share", scratch.Path() / "mounted", scratch.Path() / "ssh");
    if (!mount.Mounted())
        GTEST_SKIP() << "no sshfs share here: " << mount.Why() << "; a hanging start is tested through the seam only";
    for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE/PDF", "IMPORT"})
        std::filesystem::create_directories(scratch.Path() / "share" / "work" / folder);
    const std::vector<pid_t> servers = ShareServers(scratch.Path() / "ssh" / "sshd_config");
    if (servers.empty())
        GTEST_SKIP() << "the share's sftp server process was not found under its sshd";
    // Resumed 8 s later whatever happens: a start that waits for the share must fail, not stall.
    StoppedServers stopped(servers);

    struct Counting : IExchange {
        int SendInvoices() override { return ++batches, 0; }
        int ReceiveInvoices() override { return ++batches, 0; }
        int batches = 0;
    } counting;
    const std::filesystem::path share = scratch.Path() / "mounted" / "work";
    WriteBytes(install.Path() / "peppol.ini", "[PRG]\nPATH=" + share.string() + "\n");
    const auto started = std::chrono::steady_clock::now();
    FormMain = new TFormMain();
    FormMain->SetTrayProbe([] { return false; });
    FormMain->SetExecutableFolder(install.Path());
    FormMain->SetQuitHandler([this] { ++quitRequests; });
    FormConfig = new TFormConfig(install.Path(), nullptr);
    FormMain->SetExchange(&counting);
    FormMain->ShowAsTrayStandIn();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(FormMain->isVisible());
    const std::string silent = "Pracovný priečinok " + share.string() + " neodpovedá";
    EXPECT_TRUE(Within(5s, [&] { return Status().find(silent) != std::string::npos; })) << Status();
    FormMain->ProcessMailbox(true, true);
    EXPECT_EQ(counting.batches, 0);

    stopped.Resume();
    EXPECT_TRUE(Within(10s, [&] { return !FormMain->LookingAtFolders() && FormMain->FolderTrouble().isEmpty(); }))
        << Status();
    FormMain->ProcessMailbox(false, true);
    EXPECT_EQ(counting.batches, 1);
    FormMain->SetExchange(nullptr);
    FormMain->hide();
}

// A share whose every call takes a round trip, with 50 documents waiting for a decision: each tick
// looks at every one of them, and the looks overrun the ticks. The window never waits for a look
// (it answers every moment and makes no call on the share itself), and a share that answers is
// never told as one that does not; the same share stopped is told within seconds.
TEST_F(WorkFolderLooksTest, SlowShareIsToldOnlyWhenItStopsAnsweringAndNeverHoldsTheWindow)
{
    const struct {
        const char* what;
        bool stopped;
    } cases[] = {
        {"answering, 40 ms a round trip", false},
        {"its server stopped", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(work);
        StartProgram("FTIMEOUT=1\n");
        for (int i = 0; i < 50; ++i)
            WriteBytes(work / "INBOX" / (std::to_string(100 + i) + ".xml.unclear"), kInvoice);
        FormMain->SetExchange(&batches);
        FormMain->FillDocumentTree();
        WaitForFolderLooks();
        const QString waiting = FormMain->NodeUnsent->toolTip(0);
        ASSERT_TRUE(waiting.startsWith(QStringLiteral("50 Trelvon"))) << waiting.toStdString();

        slowshare::Serve(work, 40ms);
        if (c.stopped)
            slowshare::Stop();
        const Heartbeat heartbeat;
        const std::string silent = "Pracovný priečinok " + work.string() + " neodpovedá";
        bool toldSilent = false;
        // Long enough for a look over every waiting document to overrun several ticks, and end.
        Within(c.stopped ? 6s : 12s, [&] {
            toldSilent = toldSilent || Tells(silent);
            return false;
        });
        EXPECT_EQ(toldSilent, c.stopped) << Status() << "\n" << Tray();
        EXPECT_GT(slowshare::Calls(), 0) << "the share's calls were not taken over: nothing was tested";
        EXPECT_EQ(slowshare::WatchedCalls(), 0) << "the window thread made calls on the share";
        EXPECT_LT(heartbeat.Longest(), 450ms) << "the window served nothing for "
                                              << std::chrono::duration_cast<std::chrono::milliseconds>(heartbeat.Longest()).count()
                                              << " ms";
        EXPECT_EQ(FormMain->NodeUnsent->toolTip(0), waiting);

        slowshare::End();
        TearDown();
        gate = std::make_shared<Gate>();
        SetUp();
    }
}

// The holds' check of a held file the tree's look started hangs on the share: the program ends at
// once, as with any look that hangs, and does not wait for the check.
TEST_F(WorkFolderLooksTest, EndDoesNotWaitForAHoldsCheckThatHangs)
{
    StartProgram("FTIMEOUT=0\n");
    const std::filesystem::path inbox = work / "INBOX";
    WriteBytes(inbox / "6.xml", kInvoice);
    const platform::TFileSnapshot read = platform::ReadFileSnapshot(inbox / "6.xml", 1024);
    WriteHeldDocuments(HeldDocumentsPath(), {{"6.xml", platform::Sha256Hex(kInvoice), THoldReason::Accepted, "", InboxKey(inbox),
                                              THoldStamp{read.Bytes.size(), read.Inode, read.ModifiedNs}, {}}});
    // Touched since its bytes were checked: a look has them checked again, which hangs.
    std::filesystem::last_write_time(inbox / "6.xml", std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    heldCheck->Close();
    SetHeldDigestProbe([check = heldCheck](const std::filesystem::path&) { check->Pass(); });
    FormMain->SetExchange(&batches);
    FormMain->FillDocumentTree();

    ASSERT_TRUE(Within(3s, [&] { return heldCheck->Looks() > 0; })) << "no check of the held file started";
    ASSERT_TRUE(Within(3s, [] { return !FormMain->LookingAtFolders() || DMI->HeldDocuments.Checking(); }));
    // What the program's end asks before it lets the access point module go.
    EXPECT_TRUE(FormMain->LookingAtFolders());
    dialogs.setNextAnswer(true);
    FormMain->endProgram->trigger();
    EXPECT_TRUE(Within(1s, [&] { return quitRequests == 1; }));
    heldCheck->Open();
}

// The clerk's commands that look at the work folders, with the share's server stopped: the window
// and the tray answer meanwhile, and the status line, the tray and the command itself tell that the
// work folder does not answer.
TEST_F(WorkFolderLooksTest, CommandsWithTheShareStoppedKeepTheWindowAnsweringAndTellIt)
{
    const struct {
        const char* what;
        std::function<void()> command;
        const char* told; // the command's own notice names this
    } commands[] = {
        {"Dobropis faktúry",
         [&] {
             FormMain->SelectedFilePath = QString::fromStdString((work / "INBOX" / "4.xml").string());
             FormMain->lbledtCreditNote->setText(QStringLiteral("D-1"));
             FormMain->ButtonDobropisClick();
         },
         "Dobropis"},
        {"OK on Konfigurácia uložená",
         [&] {
             FormConfig->show();
             FormConfig->edtWorkingPath->setText(QString::fromStdString(work.string()));
             FormConfig->ButtonSaveClick();
         },
         "Pracovné priečinky"},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.what);
        StartWithAWaitingDocument();
        slowshare::Serve(work, 0ms);
        slowshare::Stop();
        bool ran = false;
        QTimer::singleShot(0, FormMain, [&] {
            c.command();
            ran = true;
        });
        // Served within a moment while the command waits for the share; a window that waits for
        // it serves nothing until the share lets its call go.
        EXPECT_TRUE(Within(1s, [&] { return ran; }));
        bool fired = false;
        QTimer::singleShot(50, FormMain, [&] { fired = true; });
        EXPECT_TRUE(Within(1s, [&] { return fired; }));
        EXPECT_EQ(slowshare::WatchedCalls(), 0) << "the window thread made calls on the share";

        const std::string silent = "Pracovný priečinok " + work.string() + " neodpovedá";
        EXPECT_TRUE(Within(5s, [&] { return Tells(silent); })) << Status() << "\n" << Tray();
        const auto* box = FormMain->findChild<QMessageBox*>(QStringLiteral("noticeBox"));
        ASSERT_NE(box, nullptr) << "the command said nothing";
        EXPECT_NE(box->text().toStdString().find(silent), std::string::npos) << box->text().toStdString();
        EXPECT_NE(box->text().toStdString().find(c.told), std::string::npos) << box->text().toStdString();

        slowshare::End();
        FormConfig->hide();
        TearDown();
        gate = std::make_shared<Gate>();
        SetUp();
    }
}

// A send batch sets a document aside on a share whose calls take a round trip: the exchange's
// report counts it, though the tree's look at the folders, which the window does not wait for, has
// not ended when the report is made.
TEST_F(WorkFolderLooksTest, ExchangeReportCountsWhatItSetAsideBeforeTheTreeFollows)
{
    class SettingAside : public IExchange {
    public:
        explicit SettingAside(std::filesystem::path inbox) : inbox(std::move(inbox)) {}
        int SendInvoices() override
        {
            std::filesystem::rename(inbox / "5.xml", inbox / "5.xml.unclear");
            return 1;
        }
        int ReceiveInvoices() override { return 0; }
        std::filesystem::path inbox;
    } settingAside(work / "INBOX");
    StartProgram("FTIMEOUT=0\n");
    WriteBytes(work / "INBOX" / "5.xml", kInvoice);
    FormMain->SetExchange(&settingAside);
    FormMain->FillDocumentTree();
    WaitForFolderLooks();

    slowshare::Serve(work, 40ms);
    FormMain->sendInvoice->trigger();
    const auto* box = FormMain->findChild<QMessageBox*>(QStringLiteral("noticeBox"));
    ASSERT_NE(box, nullptr) << "the report does not count the document set aside";
    EXPECT_NE(box->text().toStdString().find("1 Trelvona čaká na overenie"), std::string::npos) << box->text().toStdString();
    EXPECT_TRUE(Within(5s, [&] { return FormMain->NodeUnsent->toolTip(0).toStdString() == kOneWaiting; }));
}

namespace {

// What the notice box shows (without a tray); "" while it is not shown.
std::string NoticeText()
{
    const auto* box = FormMain->findChild<QMessageBox*>(QStringLiteral("noticeBox"));
    return box && box->isVisible() ? box->text().toStdString() : std::string();
}

// The text of the last question "Ukončenie programu" asked.
std::string EndQuestion(const FakeDialogs& dialogs)
{
    for (auto it = dialogs.shown.rbegin(); it != dialogs.shown.rend(); ++it)
        if (it->form == FakeDialogs::Shown::Form::OkCancel)
            return it->text;
    return {};
}

} // namespace

// The clerk confirms a credit note and the share stops answering before it is written: the end
// says that it is not written yet and lets the clerk wait; the credit note waits beside the program
// meanwhile (an end now would not lose it), and once the share answers it is in INBOX, once.
TEST_F(WorkFolderLooksTest, CreditNoteConfirmedWhileTheShareHangsIsToldAtTheEndAndWrittenOnce)
{
    StartProgram("FTIMEOUT=60\n", "[USER]\nPID=" + std::string(kOwnId) + "\n");
    const auto invoice = OwnInvoiceIn(work);
    FormMain->SetExchange(&batches);
    slowshare::Serve(work, 0ms);
    const std::filesystem::path waiting = WaitingCreditNotesFolder(install.Path());
    {
        DialogsStoppingTheShare asking;
        asking.onQuestion = [] { slowshare::Stop(); };
        asking.setNextAnswer(true);
        FormMain->SelectedFilePath = QString::fromStdString(invoice.string());
        FormMain->lbledtCreditNote->setText(QStringLiteral("D-9"));
        FormMain->ButtonDobropisClick();
        ASSERT_TRUE(Within(3s, [&] { return !asking.shown.empty(); })) << "the credit note was not asked for";
        ASSERT_EQ(asking.shown[0].form, FakeDialogs::Shown::Form::YesNo);

        // Ended before the share answers.
        asking.setNextAnswer(false);
        FormMain->endProgram->trigger();
        const std::string question = EndQuestion(asking);
        EXPECT_NE(question.find("Dobropis D-9.xml ešte nie je uložený v priečinku INBOX"), std::string::npos) << question;
        EXPECT_NE(question.find("zvoľte Zrušiť"), std::string::npos) << question;
        EXPECT_EQ(quitRequests, 0);
        // What an end, a log-out or a kill now leaves: the credit note beside the program.
        EXPECT_EQ(WaitingCreditNotes(waiting), std::vector<std::string>{"D-9.xml"});
        // Without a tray, the notice box says it is saved once the share answers.
        const std::string meanwhile = "Dobropis sa uloží, keď priečinok odpovie.";
        EXPECT_TRUE(Within(3s, [&] { return NoticeText().find(meanwhile) != std::string::npos; })) << NoticeText();

        slowshare::Resume();
        ASSERT_TRUE(Within(10s, [&] { return !LookRuns() && WaitingCreditNotes(waiting).empty(); }));
        EXPECT_EQ(FileNames(work / "INBOX"), std::vector<std::string>{"D-9.xml"});
        EXPECT_EQ(FormMain->statusBottom->currentMessage().toStdString(),
                  "Dobropis bol uložený do súboru " + (work / "INBOX" / "D-9.xml").string());
        // Saved, it is no longer said to be waiting.
        EXPECT_EQ(NoticeText().find(meanwhile), std::string::npos) << NoticeText();

        asking.setNextAnswer(false);
        FormMain->endProgram->trigger();
        EXPECT_EQ(EndQuestion(asking).find("Dobropis"), std::string::npos) << EndQuestion(asking);
    }
    platform::SetDialogs(&dialogs);
}

namespace {

// The visible message box of that object name, or of that title; null when none shows.
QMessageBox* VisibleBox(const QString& objectName, const QString& title = {})
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window);
            box && box->isVisible() && (objectName.isEmpty() || box->objectName() == objectName) &&
            (title.isEmpty() || box->windowTitle() == title))
            return box;
    return nullptr;
}

} // namespace

// The question "Dobropis k faktúre" stands open, the exchange timer starts an exchange that posts
// a waiting invoice, the share stops while the post is in flight, and the clerk answers "Áno"
// while the exchange waits on the share. The answer is kept that moment, the end names the credit
// note, and once the share answers it is written, once. Through the program's own Qt dialogs.
TEST_F(WorkFolderLooksTest, CreditNoteConfirmedWhileAnExchangeWaitsOnAHungShareIsKeptAtOnceAndWrittenOnce)
{
    FakeAccessPoint accessPoint;
    accessPoint.AddUser("firma-api", "tajne-heslo");
    StartProgram("FTIMEOUT=60\n", "[USER]\nPID=" + std::string(kOwnId) + "\n");
    const ShortApiTimeouts timeouts;
    ApiServerUrl = accessPoint.BaseUrl();
    CurrentSender.ApiUserId = "firma-api";
    CurrentSender.ApiPassword = "tajne-heslo";
    const auto invoice = OwnInvoiceIn(work);
    WriteBytes(work / "INBOX" / "FA-2.xml", SmallInvoice("FA-2", "2020000002", "2025-03-01", kOwnId));
    TDmiExchange exchange;
    FormMain->SetExchange(&exchange);
    slowshare::Serve(work, 0ms);
    // The post is answered a while after it arrived; the share stops meanwhile.
    accessPoint.SetDelayMs(700);
    const std::filesystem::path waiting = WaitingCreditNotesFolder(install.Path());
    TQtDialogs qt;
    platform::SetDialogs(&qt);

    enum class TStep { Asking, Posting, Hanging, Answered, Ended } step = TStep::Asking;
    QPointer<QMessageBox> question;
    std::vector<std::string> keptAtTheAnswer;
    bool exchangeRanAtTheEnd = false;
    std::string endQuestion;
    QElapsedTimer since;
    QTimer clerk;
    clerk.setInterval(20);
    QObject::connect(&clerk, &QTimer::timeout, [&] {
        switch (step) {
        case TStep::Asking:
            question = VisibleBox({}, QStringLiteral("Dobropis k faktúre č. F-1"));
            if (question) {
                QTimer::singleShot(0, FormMain, [] { FormMain->tmrDownloadTimer(); });
                step = TStep::Posting;
            }
            break;
        case TStep::Posting:
            if (!accessPoint.RequestsTo("/api/peppol/send").empty()) {
                slowshare::Stop();
                since.start();
                step = TStep::Hanging;
            }
            break;
        case TStep::Hanging:
            // The answer came; the exchange files the invoice on the stopped share.
            if (since.elapsed() > 1500 && question) {
                question->button(QMessageBox::Yes)->click();
                step = TStep::Answered;
            }
            break;
        case TStep::Answered:
            step = TStep::Ended;
            keptAtTheAnswer = WaitingCreditNotes(waiting);
            exchangeRanAtTheEnd = !FormMain->configuration->isEnabled();
            if (exchangeRanAtTheEnd) {
                FormMain->endProgram->trigger();
                if (QMessageBox* end = VisibleBox(QStringLiteral("endBesideExchange"))) {
                    endQuestion = end->text().toStdString();
                    end->button(QMessageBox::Cancel)->click();
                }
            }
            slowshare::Resume();
            break;
        case TStep::Ended:
            break;
        }
    });
    clerk.start();
    FormMain->SelectedFilePath = QString::fromStdString(invoice.string());
    FormMain->lbledtCreditNote->setText(QStringLiteral("D-9"));
    FormMain->ButtonDobropisClick();
    const bool ended = Within(40s, [&] {
        return step == TStep::Ended && FormMain->configuration->isEnabled() && !LookRuns() &&
               WaitingCreditNotes(waiting).empty();
    });
    clerk.stop();
    platform::SetDialogs(&dialogs);
    for (QMessageBox* box : {VisibleBox(QStringLiteral("boxBesideExchange")), VisibleBox(QStringLiteral("noticeBox"))})
        if (box)
            box->close();
    FormMain->SetExchange(nullptr);
    ApiServerUrl.clear();

    ASSERT_TRUE(exchangeRanAtTheEnd) << "the exchange did not wait on the share when the clerk answered";
    EXPECT_EQ(keptAtTheAnswer, std::vector<std::string>{"D-9.xml"}) << "not kept when \"Áno\" was given";
    EXPECT_NE(endQuestion.find("Dobropis D-9.xml ešte nie je uložený v priečinku INBOX"), std::string::npos)
        << endQuestion;
    ASSERT_TRUE(ended) << "the credit note was not written once the share answered";
    EXPECT_EQ(FileNames(work / "INBOX"), std::vector<std::string>{"D-9.xml"});
    EXPECT_EQ(accessPoint.SentDocuments().size(), 1u);
    EXPECT_EQ(quitRequests, 0);
}

// A credit note an earlier run confirmed and could not write (the program ended, the PC logged off
// or was cut off while the share hung): the next start, with the share still not answering, writes
// nothing and tells it before the end; once the share answers it is written, once, and said so.
TEST_F(WorkFolderLooksTest, CreditNoteLeftWaitingByAnEarlierRunIsWrittenOnceTheShareAnswers)
{
    const std::filesystem::path waiting = WaitingCreditNotesFolder(install.Path());
    const std::string text = KeptCreditNoteD5(waiting, install.Path() / "elsewhere");

    std::filesystem::remove_all(work);
    slowshare::Serve(work, 0ms);
    slowshare::Stop();
    // Started as StartProgram starts it, without waiting for the opening that hangs.
    WriteBytes(install.Path() / "peppol.ini", "[PRG]\nPATH=" + work.string() + "\nFTIMEOUT=1\n\n[USER]\nPID=" + kOwnId + "\n");
    FormMain = new TFormMain();
    FormMain->SetExecutableFolder(install.Path());
    FormMain->SetQuitHandler([this] { ++quitRequests; });
    FormConfig = new TFormConfig(install.Path(), nullptr);
    FormMain->SetExchange(&batches);

    ASSERT_TRUE(Within(2s, [&] {
        dialogs.setNextAnswer(false);
        FormMain->endProgram->trigger();
        return EndQuestion(dialogs).find("Dobropis D-5.xml ešte nie je uložený") != std::string::npos;
    })) << EndQuestion(dialogs);
    EXPECT_EQ(quitRequests, 0);
    // Said at start too, without waiting for the end.
    const auto* box = FormMain->findChild<QMessageBox*>(QStringLiteral("noticeBox"));
    ASSERT_NE(box, nullptr) << "the waiting credit note was not told at start";
    EXPECT_NE(box->text().toStdString().find("Dobropis D-5.xml ešte nie je uložený"), std::string::npos)
        << box->text().toStdString();

    slowshare::Resume();
    ASSERT_TRUE(Within(15s, [&] { return WaitingCreditNotes(waiting).empty(); })) << "the credit note was not written";
    WaitForFolderLooks();
    EXPECT_EQ(FileNames(work / "INBOX"), std::vector<std::string>{"D-5.xml"});
    EXPECT_EQ(ReadBytes(work / "INBOX" / "D-5.xml"), text);
    // Told where it went (without a tray, in the status bar), and no longer said to wait.
    EXPECT_EQ(FormMain->statusBottom->currentMessage().toStdString(),
              "Dobropis bol uložený do súboru " + (work / "INBOX" / "D-5.xml").string());
    EXPECT_EQ(NoticeText().find("Dobropis D-5.xml ešte nie je uložený"), std::string::npos) << NoticeText();

    // Later ticks write it no more.
    FormMain->tmrScanFilesTimer();
    WaitForFolderLooks();
    EXPECT_EQ(FileNames(work / "INBOX"), std::vector<std::string>{"D-5.xml"});
    dialogs.setNextAnswer(false);
    FormMain->endProgram->trigger();
    EXPECT_EQ(EndQuestion(dialogs).find("Dobropis"), std::string::npos) << EndQuestion(dialogs);
}

// Two credit notes an earlier run left waiting, told at start without a tray; once the share answers
// one is written and the other waits for a file of its name in INBOX: the notice box names only
// the one still waiting.
TEST_F(WorkFolderLooksTest, NoticeOfWaitingCreditNotesNamesOnlyThoseNotWrittenYet)
{
    TInvoiceDocument document;
    OwnInvoiceIn(install.Path() / "elsewhere", &document);
    const std::filesystem::path waiting = WaitingCreditNotesFolder(install.Path());
    for (const char* number : {"D-5", "D-6"}) {
        TInvoiceDocument credited = document;
        MakeCreditNote(credited, number, platform::EncodeDate(2026, 3, 20));
        KeepCreditNote(waiting, std::string(number) + ".xml", TDM_XML::CreditNoteXml(credited));
    }
    WriteBytes(work / "INBOX" / "D-6.xml", "<CreditNote/>"); // another file of that name

    slowshare::Serve(work, 0ms);
    slowshare::Stop();
    WriteBytes(install.Path() / "peppol.ini", "[PRG]\nPATH=" + work.string() + "\nFTIMEOUT=1\n\n[USER]\nPID=" + kOwnId + "\n");
    FormMain = new TFormMain();
    FormMain->SetExecutableFolder(install.Path());
    FormMain->SetQuitHandler([this] { ++quitRequests; });
    FormConfig = new TFormConfig(install.Path(), nullptr);
    FormMain->SetExchange(&batches);
    ASSERT_TRUE(Within(3s, [] { return NoticeText().find("Dobropisy D-5.xml, D-6.xml ešte nie sú uložené") != std::string::npos; }))
        << NoticeText();

    slowshare::Resume();
    ASSERT_TRUE(Within(15s, [&] { return WaitingCreditNotes(waiting) == std::vector<std::string>{"D-6.xml"}; }));
    WaitForFolderLooks();
    const std::string told = NoticeText();
    EXPECT_NE(told.find("Dobropis D-6.xml ešte nie je uložený"), std::string::npos) << told;
    EXPECT_EQ(told.find("D-5.xml"), std::string::npos) << told;
    EXPECT_EQ(ReadBytes(work / "INBOX" / "D-6.xml"), "<CreditNote/>");
}

// The same on a real share, sshfs with its server stopped: a credit note an earlier run left waiting
// is told before the end while the share hangs at start, and written once it answers; one the clerk
// confirms as the server stops is told before the end, and written once it answers.
TEST_F(WorkFolderLooksTest, CreditNotesWaitingOnAStoppedSshfsShareAreToldAtTheEndAndWrittenOnce)
{
    const ScratchFolder scratch{"viverada-ui-sshfs"};
    const SshfsMount mount(scratch.Path() / "share", scratch.Path() / "mounted", scratch.Path() / "ssh");
    if (!mount.Mounted())
        GTEST_SKIP() << "no sshfs share here: " << mount.Why() << "; credit notes on a hanging share are tested through the seam only";
    const std::filesystem::path source = scratch.Path() / "share" / "work";
    for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE/PDF", "IMPORT"})
        std::filesystem::create_directories(source / folder);
    const std::vector<pid_t> servers = ShareServers(scratch.Path() / "ssh" / "sshd_config");
    if (servers.empty())
        GTEST_SKIP() << "the share's sftp server process was not found under its sshd";
    TInvoiceDocument document;
    OwnInvoiceIn(source, &document);
    MakeCreditNote(document, "D-5", platform::EncodeDate(2026, 3, 20));
    const std::filesystem::path waiting = WaitingCreditNotesFolder(install.Path());
    KeepCreditNote(waiting, "D-5.xml", TDM_XML::CreditNoteXml(document));
    const std::filesystem::path share = scratch.Path() / "mounted" / "work";
    const std::string told = "ešte nie je uložený v priečinku INBOX";

    {
        StoppedServers stopped(servers);
        WriteBytes(install.Path() / "peppol.ini",
                   "[PRG]\nPATH=" + share.string() + "\nFTIMEOUT=1\n\n[USER]\nPID=" + kOwnId + "\n");
        FormMain = new TFormMain();
        FormMain->SetTrayProbe([] { return false; });
        FormMain->SetExecutableFolder(install.Path());
        FormMain->SetQuitHandler([this] { ++quitRequests; });
        FormConfig = new TFormConfig(install.Path(), nullptr);
        FormMain->SetExchange(&batches);
        EXPECT_TRUE(Within(2s, [&] {
            dialogs.setNextAnswer(false);
            FormMain->endProgram->trigger();
            return EndQuestion(dialogs).find("Dobropis D-5.xml " + told) != std::string::npos;
        })) << EndQuestion(dialogs);
        EXPECT_TRUE(FileNames(source / "INBOX").empty());
        stopped.Resume();
        EXPECT_TRUE(Within(15s, [&] { return WaitingCreditNotes(waiting).empty(); })) << "D-5 was not written";
        EXPECT_TRUE(Within(10s, [] { return !LookRuns(); }));
    }
    EXPECT_EQ(FileNames(source / "INBOX"), std::vector<std::string>{"D-5.xml"});

    {
        std::optional<StoppedServers> stopped;
        DialogsStoppingTheShare asking;
        asking.onQuestion = [&] { stopped.emplace(servers); };
        asking.setNextAnswer(true);
        FormMain->SelectedFilePath = QString::fromStdString((share / "SENT" / "260302_2020000002_F-1 (7).xml").string());
        FormMain->lbledtCreditNote->setText(QStringLiteral("D-9"));
        FormMain->ButtonDobropisClick();
        ASSERT_TRUE(Within(5s, [&] { return stopped.has_value(); })) << "the credit note was not asked for";
        asking.setNextAnswer(false);
        FormMain->endProgram->trigger();
        EXPECT_NE(EndQuestion(asking).find("Dobropis D-9.xml " + told), std::string::npos) << EndQuestion(asking);
        EXPECT_EQ(WaitingCreditNotes(waiting), std::vector<std::string>{"D-9.xml"});
        stopped->Resume();
        EXPECT_TRUE(Within(15s, [&] { return WaitingCreditNotes(waiting).empty(); })) << "D-9 was not written";
        EXPECT_TRUE(Within(10s, [] { return !LookRuns(); }));
        asking.setNextAnswer(false);
        FormMain->endProgram->trigger();
        EXPECT_EQ(EndQuestion(asking).find("Dobropis"), std::string::npos) << EndQuestion(asking);
    }
    platform::SetDialogs(&dialogs);
    EXPECT_EQ(FileNames(source / "INBOX"), (std::vector<std::string>{"D-5.xml", "D-9.xml"}));
    FormMain->SetExchange(nullptr);
}

// Killed while it wrote a credit note, after which a batch sent it (another installation, say): the
// next start finds it in SENT under its archive name, writes it no second time, and the end no
// longer speaks of it.
TEST_F(WorkFolderLooksTest, CreditNoteWhoseWriteAKillCutShortAndABatchFiledIsNotWrittenAgain)
{
    TInvoiceDocument document;
    OwnInvoiceIn(install.Path() / "elsewhere", &document);
    MakeCreditNote(document, "D-5", platform::EncodeDate(2026, 3, 20));
    const std::filesystem::path waiting = WaitingCreditNotesFolder(install.Path());
    KeepCreditNote(waiting, "D-5.xml", TDM_XML::CreditNoteXml(document));
    std::filesystem::rename(waiting / "D-5.xml", waiting / "D-5.xml.writing");
    const std::filesystem::path filed = work / "SENT" / ArchiveFileName(ArchiveNameStem(document, true), 42);
    WriteBytes(filed, "<CreditNote/>"); // as posted

    StartProgram("FTIMEOUT=1\n", "[USER]\nPID=" + std::string(kOwnId) + "\n");
    FormMain->SetExchange(&batches);
    FormMain->tmrScanFilesTimer();
    ASSERT_TRUE(Within(10s, [&] { return WaitingCreditNotes(waiting).empty() && !LookRuns(); }));
    EXPECT_TRUE(FileNames(work / "INBOX").empty());
    EXPECT_EQ(FormMain->statusBottom->currentMessage().toStdString(), "Dobropis bol uložený do súboru " + filed.string());
    dialogs.setNextAnswer(false);
    FormMain->endProgram->trigger();
    EXPECT_EQ(EndQuestion(dialogs).find("Dobropis"), std::string::npos) << EndQuestion(dialogs);
}

// What lies beside the program that it did not keep there is told at the start, never written into
// INBOX nor named at the end as waiting; a credit note it kept beside it is written as ever.
TEST_F(WorkFolderLooksTest, CreditNotesFolderHoldingWhatTheProgramDidNotKeepIsToldNeverWritten)
{
    const std::filesystem::path waiting = WaitingCreditNotesFolder(install.Path());
    const std::string text = KeptCreditNoteD5(waiting, install.Path() / "elsewhere");
    WriteBytes(waiting / "D-6.xml", text); // put there by another hand, or left by an earlier version

    StartProgram("FTIMEOUT=1\n", "[USER]\nPID=" + std::string(kOwnId) + "\n");
    FormMain->SetExchange(&batches);
    FormMain->tmrScanFilesTimer();
    ASSERT_TRUE(Within(10s, [&] { return WaitingCreditNotes(waiting).empty() && !LookRuns(); }));
    EXPECT_EQ(FileNames(work / "INBOX"), std::vector<std::string>{"D-5.xml"});
    EXPECT_EQ(ReadBytes(waiting / "D-6.xml"), text);
    EXPECT_TRUE(Within(3s, [] { return NoticeText().find("je D-6.xml, ktorý program neodložil") != std::string::npos; }))
        << NoticeText();
    dialogs.setNextAnswer(false);
    FormMain->endProgram->trigger();
    EXPECT_EQ(EndQuestion(dialogs).find("Dobropis"), std::string::npos) << EndQuestion(dialogs);
}

// The credit notes' folder a link to SENT: nothing of SENT is moved into INBOX, the link is told at
// the start, and a credit note confirmed meanwhile is told not saved, never saved.
TEST_F(WorkFolderLooksTest, CreditNotesFolderThatIsALinkIsToldAndNoCreditNoteIsToldSaved)
{
    const auto invoice = OwnInvoiceIn(work);
    const std::filesystem::path waiting = WaitingCreditNotesFolder(install.Path());
    std::filesystem::create_directory_symlink(work / "SENT", waiting);

    StartProgram("FTIMEOUT=1\n", "[USER]\nPID=" + std::string(kOwnId) + "\n");
    FormMain->SetExchange(&batches);
    FormMain->tmrScanFilesTimer();
    EXPECT_TRUE(Within(3s, [] { return NoticeText().find("je odkaz na iné miesto") != std::string::npos; })) << NoticeText();
    WaitForFolderLooks();

    dialogs.setNextAnswer(true);
    FormMain->SelectedFilePath = QString::fromStdString(invoice.string());
    FormMain->lbledtCreditNote->setText(QStringLiteral("D-9"));
    FormMain->ButtonDobropisClick();
    const auto told = [&] {
        for (const auto& shown : dialogs.shown)
            if (shown.text.find("Dobropis D-9.xml nebol uložený") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(Within(5s, told)) << (dialogs.shown.empty() ? std::string() : dialogs.shown.back().text);
    WaitForFolderLooks();
    EXPECT_EQ(FormMain->statusBottom->currentMessage().toStdString().find("Dobropis bol uložený"), std::string::npos);
    EXPECT_TRUE(FileNames(work / "INBOX").empty());
    EXPECT_EQ(FileNames(work / "SENT"), std::vector<std::string>{invoice.filename().string()});
    EXPECT_EQ(std::filesystem::symlink_status(waiting).type(), std::filesystem::file_type::symlink);
}

// A scan tick every second over 50 documents waiting on a share looks at their names side by side,
// on threads kept from the tick before: an idle program starts no thread a tick.
TEST_F(WorkFolderLooksTest, ScanTicksOverWaitingDocumentsStartNoThread)
{
    std::filesystem::remove_all(work);
    StartProgram("FTIMEOUT=1\n");
    for (int i = 0; i < 50; ++i)
        WriteBytes(work / "INBOX" / (std::to_string(100 + i) + ".xml.unclear"), kInvoice);
    FormMain->SetExchange(&batches);
    FormMain->FillDocumentTree();
    WaitForFolderLooks();
    ASSERT_TRUE(FormMain->NodeUnsent->toolTip(0).startsWith(QStringLiteral("50 Trelvon")));

    slowshare::Serve(work, 10ms);
    const auto tick = [&] {
        FormMain->tmrScanFilesTimer();
        WaitForFolderLooks();
        // The next tick comes a second later, not at once.
        Within(100ms, [] { return false; });
    };
    // The threads a tick needs vary with how fast the share answered it: after a few ticks
    // they stand. One started now and then is no thread a tick, where every tick started its own.
    for (int i = 0; i < 3; ++i)
        tick();
    std::set<pid_t> live;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        live.insert(std::stoi(task.path().filename().string()));
    slowshare::Serve(work, 10ms);
    for (int i = 0; i < 3; ++i)
        tick();
    const std::set<pid_t> callers = slowshare::Callers();
    EXPECT_GT(callers.size(), 1U) << "the names were not looked at side by side";
    std::size_t started = 0;
    for (const pid_t caller : callers)
        started += live.count(caller) == 0 ? 1 : 0;
    EXPECT_LE(started, 2U) << "3 ticks started " << started << " of the " << callers.size() << " threads they looked with";
    EXPECT_EQ(slowshare::WatchedCalls(), 0) << "the window thread made calls on the share";
}
