#include "SshfsMount.h"
#include "UiFixture.h"

#include "AccessPointFixture.h"
#include "MountUnits.h"
#include "BatchFixture.h"
#include "accesspoint/HoldingStart.h"
#include "accesspoint/TDMI.h"
#include "config/WorkFolderPlace.h"
#include "model/LineAmounts.h"
#include "platform/ExecutablePath.h"
#include "ui/DmiExchange.h"
#include "xml/DM_XML.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Started before its share is mounted, the program makes nothing under the bare mount point, files
// nothing there, tells the work folder missing, and receives into the share once it is mounted;
// started while the share hangs, it shows itself at once.

namespace {

using namespace std::chrono_literals;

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

std::vector<std::string> Names(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    return names;
}

class CountingExchange : public IExchange {
public:
    int SendInvoices() override { return ++sends, 0; }
    int ReceiveInvoices() override { return ++receives, 0; }
    int sends = 0;
    int receives = 0;
};

// The work folder a folder of a share mounted at `mnt`, which the test mounts and unmounts by the
// mount table alone: unmounted, the share's files lie aside and `mnt` is a local folder, whose
// files lie hidden below the share while it is mounted.
class WorkFolderOpeningTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        std::filesystem::create_directories(Mnt());
        std::filesystem::create_directories(Aside());
        WriteBytes(share.Path() / "fstab", "");
        work = Mnt() / "firma";
        Mount();
    }
    void TearDown() override
    {
        UiFixture::TearDown();
        SetMountTables({});
    }

    std::filesystem::path Mnt() const { return share.Path() / "mnt"; }
    std::filesystem::path Aside() const { return share.Path() / "aside"; }
    std::filesystem::path Below() const { return share.Path() / "below"; }
    void Mount()
    {
        Move(Mnt(), Below());
        Move(Aside(), Mnt());
        Table(true);
    }
    void Unmount()
    {
        Move(Mnt(), Aside());
        Move(Below(), Mnt());
        Table(false);
    }
    static void Move(const std::filesystem::path& from, const std::filesystem::path& to)
    {
        std::filesystem::create_directories(to);
        for (const std::string& name : Names(from))
            std::filesystem::rename(from / name, to / name);
    }
    void Table(bool mounted)
    {
        WriteBytes(share.Path() / "mountinfo",
                   "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n" +
                       (mounted ? "50 21 0:52 / " + Mnt().string() + " rw - fuse.sshfs nas:/firma rw\n" : std::string()));
        SetMountTables({share.Path() / "mountinfo", share.Path() / "fstab", unitFolders});
    }
    // The program ended, and started again.
    void Restart()
    {
        WaitForFolderLooks();
        delete FormConfig;
        delete FormMain;
        FormConfig = nullptr;
        FormMain = nullptr;
        StartProgram();
    }

    // "Konfigurácia" opened and its password ("PSWCFG=x") entered; false when it did not show.
    bool OpenConfiguration()
    {
        FormMain->configuration->trigger();
        if (!FormConfig || !FormConfig->IsShown)
            return false;
        FormConfig->EditPassword->setText(QStringLiteral("x"));
        FormConfig->BitBtnPswEnter->click();
        return true;
    }

    // The main window over `work`, its exchanges counted by `batches`, before its work folders open.
    void StartWindow(CountingExchange& batches)
    {
        WriteBytes(install.Path() / "peppol.ini", "[PRG]\nPATH=" + work.string() + "\n");
        LoadSettings(install.Path() / "peppol.ini");
        FormMain = new TFormMain();
        FormMain->SetTrayProbe([] { return false; });
        FormMain->SetExchange(&batches);
    }

    std::string Status() const { return FormMain->statusPanel1->text().toStdString(); }
    std::string Tray() const { return FormMain->TrayIconPeppol->toolTip().toStdString(); }
    std::string Missing() const { return "Pracovný priečinok " + work.string() + " nie je dostupný."; }

    ScratchFolder share{"viverada-share"};
    std::vector<std::filesystem::path> unitFolders; // none unless a test gives them
};

} // namespace

TEST_F(WorkFolderOpeningTest, StartBeforeTheShareIsMountedFilesNothingAndReceivesOnceItIs)
{
    FakeAccessPoint fake;
    fake.AddUser("firma-api", "heslo-api");
    FakeWaitingDocument waiting;
    waiting.xml = SmallInvoice("FA7", "12345678", "2025-03-01", "36123456");
    fake.AddWaitingDocument(waiting);

    // The first start, with the share mounted, makes the folders on it.
    StartProgram();
    EXPECT_TRUE(std::filesystem::is_directory(work / "RECEIVE"));
    EXPECT_EQ(FormMain->FolderTrouble().toStdString(), "");

    // A later start before the share is mounted: nothing made, the missing folder told.
    Unmount();
    Restart();
    EXPECT_TRUE(Names(Mnt()).empty()) << "made under the bare mount point";
    EXPECT_NE(Status().find(Missing()), std::string::npos) << Status();
    EXPECT_NE(Tray().find(Missing()), std::string::npos) << Tray();
    EXPECT_NE(Status().find("\"Nalistuj\""), std::string::npos) << Status();

    const ShortApiTimeouts timeouts;
    platform::SetExecutableDir(install.Path());
    ApiServerUrl = fake.BaseUrl();
    CurrentSender.ApiUserId = "firma-api";
    CurrentSender.ApiPassword = "heslo-api";
    CurrentSender.EndpointId = "12345678";
    auto dmi = std::make_unique<TDMI>();
    DMI = dmi.get();
    TDmiExchange exchange;
    FormMain->SetExchange(&exchange);

    // The exchange waits: the document stays at the access point, nothing is filed under the mount point.
    dialogs.shown.clear();
    FormMain->ProcessMailbox(true, true);
    EXPECT_TRUE(Names(Mnt()).empty()) << "filed under the bare mount point";
    EXPECT_FALSE(fake.WaitingDocuments().at(0).downloaded);
    EXPECT_NE(Status().find(Missing()), std::string::npos) << Status();
    EXPECT_EQ(Status().find("Prehľad evidovaných faktúr"), std::string::npos) << Status();

    // Mounted, the next exchange receives into the share: no restart.
    Mount();
    FormMain->ProcessMailbox(true, true);
    EXPECT_TRUE(fake.WaitingDocuments().at(0).downloaded);
    EXPECT_EQ(Names(work / "RECEIVE").size(), 2u); // PDF and the document
    EXPECT_EQ(Names(work / "IMPORT").size(), 1u);
    EXPECT_TRUE(Within(5s, [&] { return Status().find(Missing()) == std::string::npos; })) << Status();

    FormMain->SetExchange(nullptr);
    WaitForFolderLooks();
    DMI = nullptr;
    dmi.reset();
    ApiServerUrl.clear();
    platform::SetExecutableDir({});
}

// OK in "Konfigurácia" makes the folders of a work folder the user chose, never those of the one
// saved as it was while its share is not mounted.
TEST_F(WorkFolderOpeningTest, ConfigurationsOkMakesOnlyTheFoldersOfAWorkFolderChosenAnew)
{
    StartProgram("PSWCFG=x\n");
    Unmount();
    Restart();
    ASSERT_TRUE(OpenConfiguration());

    dialogs.shown.clear();
    FormConfig->ButtonSave->click();
    EXPECT_TRUE(Names(Mnt()).empty()) << "made under the bare mount point";
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().text.rfind(Missing(), 0), 0u) << dialogs.shown.back().text;

    // Retyped another way, it is the same folder, not one chosen anew.
    for (const std::string& retyped : {work.string() + "/", Mnt().string() + "//firma", Mnt().string() + "/./firma//"}) {
        SCOPED_TRACE(retyped);
        FormConfig->edtWorkingPath->setText(QString::fromStdString(retyped));
        dialogs.shown.clear();
        FormConfig->ButtonSave->click();
        EXPECT_TRUE(Names(Mnt()).empty()) << "made under the bare mount point";
        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_NE(dialogs.shown.back().text.find("nie je dostupný"), std::string::npos) << dialogs.shown.back().text;
    }
    FormConfig->edtWorkingPath->setText(QString::fromStdString(work.string()));

    const std::filesystem::path chosen = share.Path() / "local" / "doklady";
    FormConfig->edtWorkingPath->setText(QString::fromStdString(chosen.string()));
    dialogs.shown.clear();
    FormConfig->ButtonSave->click();
    for (const char* name : {"RECEIVE", "ERROR", "INBOX", "SENT", "IMPORT"})
        EXPECT_TRUE(std::filesystem::is_directory(chosen / name)) << name;
    for (const auto& shown : dialogs.shown)
        EXPECT_EQ(shown.text.find("nie je dostupný"), std::string::npos) << shown.text;
    FormConfig->close();
}

// Start-up's opening of the work folders hangs with the share: the window (or the icon) shows at
// once, says that the work folder does not answer, and no exchange runs until the opening ended.
TEST_F(WorkFolderOpeningTest, StartWhileTheShareHangsShowsTheWindowAtOnceAndWaitsToExchange)
{
    struct Hold {
        std::mutex mutex;
        std::condition_variable released;
        bool held = true;
    };
    auto hold = std::make_shared<Hold>();
    std::filesystem::create_directories(work / "INBOX");
    CountingExchange batches;
    StartWindow(batches);

    const auto started = std::chrono::steady_clock::now();
    FormMain->OpenWorkFolders([hold](const std::filesystem::path&) {
        std::unique_lock lock(hold->mutex);
        hold->released.wait_for(lock, 8s, [&] { return !hold->held; });
        return TWorkFolderOpening{TWorkFolderVerdict::Make, ""};
    });
    FormMain->ShowAsTrayStandIn();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(FormMain->isVisible());

    const std::string silent = "Pracovný priečinok " + work.string() + " neodpovedá";
    EXPECT_TRUE(Within(5s, [&] { return Status().find(silent) != std::string::npos; })) << Status();
    FormMain->ProcessMailbox(true, true);
    EXPECT_EQ(batches.receives, 0);

    {
        const std::lock_guard lock(hold->mutex);
        hold->held = false;
    }
    hold->released.notify_all();
    EXPECT_TRUE(Within(5s, [&] { return !FormMain->LookingAtFolders() && Status().find(silent) == std::string::npos; }))
        << Status();
    FormMain->ProcessMailbox(true, true);
    EXPECT_EQ(batches.receives, 1);
    FormMain->SetExchange(nullptr);
    FormMain->hide();
}

// A start that holds documents waits for another batch's lock to go: the folder answers all the
// while, so the window never tells it silent, and no exchange runs before the start took the lock.
TEST_F(WorkFolderOpeningTest, StartWaitingForAnotherBatchsLockIsNotToldSilent)
{
    std::filesystem::create_directories(work / "IMPORT");
    const std::filesystem::path lock = work / "IMPORT" / "processing.lck";
    WriteBytes(lock, TBatchLock::OwnerMark(4242, "0b1d2c3e-0000-4000-8000-000000000041", "fedcba9876543210fedcba9876543241"));
    CountingExchange batches;
    StartWindow(batches);
    FormMain->OpenWorkFolders([lock](const std::filesystem::path&) {
        std::optional<TBatchLock> taken;
        std::chrono::seconds waited{0};
        TakeLockAtStart(taken, lock, [] { return true; }, waited);
        return TWorkFolderOpening{TWorkFolderVerdict::Make, taken->Held() ? "" : "the start did not take the lock"};
    });
    FormMain->ShowAsTrayStandIn();
    std::thread batchEnds([lock] {
        std::this_thread::sleep_for(4s);
        std::filesystem::remove(lock);
    });
    const std::string silent = "Pracovný priečinok " + work.string() + " neodpovedá";
    bool toldSilent = false;
    Within(3500ms, [&] {
        toldSilent = toldSilent || Status().find(silent) != std::string::npos;
        return false;
    });
    FormMain->ProcessMailbox(true, true);
    EXPECT_EQ(batches.receives, 0) << "an exchange ran before the start took the lock";
    batchEnds.join();
    EXPECT_TRUE(Within(5s, [&] { return !FormMain->LookingAtFolders(); }));
    EXPECT_FALSE(toldSilent) << "the wait was told as a folder that does not answer";
    FormMain->ProcessMailbox(true, true);
    EXPECT_EQ(batches.receives, 1);
    EXPECT_FALSE(TBatchLock::Exists(lock));
    EXPECT_FALSE(TBatchLock::Exists(HoldingStartMarkPath(lock)));
    FormMain->SetExchange(nullptr);
    FormMain->hide();
}

// An earlier version, started before the share was mounted, left its folders under the bare mount
// point; the upgraded one takes them at a start before the mount. Once the share was mounted over
// them, what lies below it is told, and a drop of the share files nothing there again.
TEST_F(WorkFolderOpeningTest, StandInsBelowTheShareAreToldAndNeverFiledIntoOnceTheShareWasSeen)
{
    FakeAccessPoint fake;
    fake.AddUser("firma-api", "heslo-api");
    FakeWaitingDocument waiting;
    waiting.xml = SmallInvoice("FA7", "12345678", "2025-03-01", "36123456");
    fake.AddWaitingDocument(waiting);

    // The share has its folders (an earlier start after the mount made them).
    for (const char* name : {"RECEIVE/PDF", "ERROR", "INBOX", "SENT", "IMPORT"})
        std::filesystem::create_directories(work / name);
    Unmount();
    for (const char* name : {"RECEIVE/PDF", "ERROR", "INBOX", "SENT", "IMPORT"})
        std::filesystem::create_directories(work / name);
    WriteBytes(work / "RECEIVE" / "FA1.xml", "<Invoice/>");
    StartProgram();
    EXPECT_EQ(FormMain->FolderTrouble().toStdString(), "");

    const ShortApiTimeouts timeouts;
    platform::SetExecutableDir(install.Path());
    ApiServerUrl = fake.BaseUrl();
    CurrentSender.ApiUserId = "firma-api";
    CurrentSender.ApiPassword = "heslo-api";
    CurrentSender.EndpointId = "12345678";
    auto dmi = std::make_unique<TDMI>();
    DMI = dmi.get();
    TDmiExchange exchange;
    FormMain->SetExchange(&exchange);

    // Mounted over them: the exchange goes on on the share and tells what lies below it.
    Mount();
    FormMain->ProcessMailbox(true, true);
    EXPECT_TRUE(fake.WaitingDocuments().at(0).downloaded);
    EXPECT_EQ(Names(work / "RECEIVE").size(), 2u); // PDF and the document
    const std::string hidden = "leží na lokálnom disku pod ním";
    EXPECT_NE(Status().find(hidden), std::string::npos) << Status();
    EXPECT_NE(Tray().find(hidden), std::string::npos) << Tray();

    // Dropped: nothing is received into the folders below it, in this run or after a restart.
    Unmount();
    fake.AddWaitingDocument(waiting);
    FormMain->ProcessMailbox(true, true);
    EXPECT_FALSE(fake.WaitingDocuments().at(1).downloaded);
    EXPECT_EQ(Names(work / "RECEIVE").size(), 2u) << "received into the folders below the share";
    EXPECT_NE(Status().find(Missing()), std::string::npos) << Status();
    FormMain->SetExchange(nullptr);
    Restart();
    EXPECT_NE(Status().find(Missing()), std::string::npos) << Status();
    EXPECT_TRUE(Within(5s, [&] { return Tray().find(Missing()) != std::string::npos; })) << Tray();
    FormMain->SetExchange(&exchange);
    FormMain->ProcessMailbox(true, true);
    EXPECT_FALSE(fake.WaitingDocuments().at(1).downloaded);
    EXPECT_EQ(Names(work / "RECEIVE").size(), 2u) << "received into the folders below the share";

    FormMain->SetExchange(nullptr);
    WaitForFolderLooks();
    DMI = nullptr;
    dmi.reset();
    ApiServerUrl.clear();
    platform::SetExecutableDir({});
}

// Held back, the folders found there may be stand-ins below the share: a credit note the clerk
// asks for is not written into them.
TEST_F(WorkFolderOpeningTest, CreditNoteIsNotWrittenWhileTheWorkFolderIsHeldBack)
{
    StartProgram("CN=1\n", "[USER]\nPID=2020000001\n");
    TDMI dmi;
    TDMI* const previous = DMI;
    DMI = &dmi;
    Unmount();
    TInvoiceDocument invoice;
    invoice.Supplier.EndpointId = "2020000001";
    invoice.Customer.EndpointId = "2020000002";
    invoice.Customer.Name = "Alfa s.r.o.";
    invoice.Header.Number = "F-1";
    TInvoiceLine line;
    line.Name = "Tovar";
    line.Quantity = 1;
    line.Price = 10;
    line.VatPercent = 23;
    AddInvoiceLine(invoice, line);
    for (const char* name : {"RECEIVE/PDF", "ERROR", "INBOX", "SENT", "IMPORT"})
        std::filesystem::create_directories(work / name);
    const std::filesystem::path sent = work / "SENT" / "260302_2020000002_F-1 (7).xml";
    TDM_XML::WriteInvoice(sent, invoice);
    CountingExchange batches;
    FormMain->SetExchange(&batches);
    FormMain->ProcessMailbox(true, true);
    FormMain->SetExchange(nullptr);
    ASSERT_NE(Status().find(Missing()), std::string::npos) << Status();
    ASSERT_TRUE(FormMain->ButtonDobropis->isEnabled());

    FormMain->SelectedFilePath = QString::fromStdString(sent.string());
    FormMain->lbledtCreditNote->setText(QStringLiteral("D-7"));
    dialogs.shown.clear();
    dialogs.setNextAnswer(true);
    FormMain->ButtonDobropis->click();
    WaitForFolderLooks();
    ProcessEvents();
    EXPECT_TRUE(Names(work / "INBOX").empty()) << "written into the folders below the share";
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_NE(dialogs.shown.back().text.find("Dobropis nebol vytvorený"), std::string::npos) << dialogs.shown.back().text;
    DMI = previous;
}

// The administrator keeps another share's mount unit, its password in Options=, for root only:
// the exchanges go on. A unit that may stand for the work folder's own share and cannot be read
// now holds them back with a step that mends, and they go on by themselves once it reads.
TEST_F(WorkFolderOpeningTest, AnotherSharesUnitKeptForRootNeverHoldsTheExchangesBack)
{
    const std::filesystem::path units = share.Path() / "units";
    std::filesystem::create_directories(units);
    WriteBytes(units / "mnt-scan.mount",
               "[Mount]\nWhat=//nas/scan\nWhere=/mnt/scan\nType=cifs\nOptions=username=skener,password=Tajne.Heslo1\n");
    // Named by a hash, as a mount point too long for a file name is: only its Where= tells it.
    const std::filesystem::path hashed = units / HashedUnitNameOf(Mnt(), UnitNameOf(Mnt(), "").size() - 3);
    WriteBytes(hashed, "[Mount]\nWhat=nas:/firma\nWhere=" + Mnt().string() + "\nType=fuse.sshfs\n");
    unitFolders = {units};
    Table(true);
    std::filesystem::path failing = units / "mnt-scan.mount";
    FailingReads reads([&](const std::filesystem::path& path) { return path != failing ? 0 : path == hashed ? EIO : EACCES; });

    StartProgram("PSWCFG=x\n");
    CountingExchange batches;
    FormMain->SetExchange(&batches);
    FormMain->ProcessMailbox(true, true);
    EXPECT_EQ(batches.receives, 1);
    EXPECT_EQ(Status().find(Missing()), std::string::npos) << Status();
    EXPECT_EQ(Status().find("mnt-scan.mount"), std::string::npos) << Status();

    WaitForFolderLooks();
    failing = hashed;
    FormMain->ProcessMailbox(true, true);
    EXPECT_EQ(batches.receives, 1);
    EXPECT_NE(Status().find(Missing()), std::string::npos) << Status();
    EXPECT_NE(Status().find("skúsi prečítať znova"), std::string::npos) << Status();
    EXPECT_EQ(Status().find("\"Nalistuj\""), std::string::npos) << "a step that does not mend it: " << Status();
    // Saved in "Konfigurácia", the same step: choosing the folder again reads the same file.
    ASSERT_TRUE(OpenConfiguration());
    dialogs.shown.clear();
    FormConfig->ButtonSave->click();
    WaitForFolderLooks();
    ProcessEvents();
    ASSERT_FALSE(dialogs.shown.empty());
    const std::string saved = dialogs.shown.back().text;
    EXPECT_NE(saved.find(hashed.filename().string()), std::string::npos) << saved;
    EXPECT_NE(saved.find("skúsi prečítať znova"), std::string::npos) << saved;
    FormConfig->close();

    WaitForFolderLooks();
    failing.clear();
    FormMain->ProcessMailbox(true, true);
    EXPECT_EQ(batches.receives, 2);
    EXPECT_TRUE(Within(5s, [&] { return Status().find(Missing()) == std::string::npos; })) << Status();
    FormMain->SetExchange(nullptr);
    WaitForFolderLooks();
}

// On a real share: once sshfs is gone from over the work folder, the window's next look judges the
// folders anew and shows nothing of those below it, with no exchange between.
TEST_F(WorkFolderOpeningTest, WindowShowsNothingOfTheFoldersBelowTheSshfsShareOnceItIsGone)
{
    const ScratchFolder scratch;
    SshfsMount sshfs(scratch.Path() / "share", scratch.Path() / "mnt", scratch.Path() / "ssh");
    if (!sshfs.Mounted())
        GTEST_SKIP() << "no sshfs share here: " << sshfs.Why();
    SetMountTables({});
    work = scratch.Path() / "mnt" / "firma";
    StartProgram();
    ASSERT_TRUE(std::filesystem::is_directory(scratch.Path() / "share" / "firma" / "INBOX"));
    ASSERT_EQ(FormMain->FolderTrouble().toStdString(), "");

    sshfs.UnmountLazily();
    ASSERT_TRUE(Names(scratch.Path() / "mnt").empty()) << "still mounted";
    for (const char* name : {"RECEIVE/PDF", "ERROR", "INBOX", "SENT", "IMPORT"})
        std::filesystem::create_directories(work / name);
    WriteBytes(work / "INBOX" / "FA1.xml", "<Invoice/>");
    FormMain->RefreshDocumentTree();
    EXPECT_TRUE(Within(10s, [&] { return Status().find(Missing()) != std::string::npos; })) << Status();
    WaitForFolderLooks();
    for (QTreeWidgetItemIterator row(FormMain->treeView); *row; ++row)
        EXPECT_NE((*row)->text(0).toStdString(), "FA1.xml") << "listed from below the share";
    EXPECT_TRUE(std::filesystem::exists(work / "INBOX" / "FA1.xml"));
}
