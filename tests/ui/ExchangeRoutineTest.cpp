#include "UiFixture.h"

#include "config/Settings.h"
#include "platform/Exception.h"
#include "ui/ExchangeRoutine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Batches that count their calls and answer from the test.
class FakeExchange : public IExchange {
public:
    int SendInvoices() override
    {
        calls.push_back("send");
        if (onSend)
            return onSend();
        return sent;
    }
    int ReceiveInvoices() override
    {
        calls.push_back("receive");
        if (onReceive)
            return onReceive();
        return received;
    }
    // The notice of the batch that ran last, once.
    TBatchNotice TakeNotice() override
    {
        TBatchNotice& notice = !calls.empty() && calls.back() == "send" ? sendNotice : receiveNotice;
        return std::exchange(notice, TBatchNotice{});
    }
    int sent = 0;
    int received = 0;
    TBatchNotice sendNotice;
    TBatchNotice receiveNotice;
    std::function<int()> onSend;
    std::function<int()> onReceive;
    std::vector<std::string> calls;
};

// Records what the routine does to the window, in order.
class RecordingView : public IExchangeView {
public:
    void StopTimers() override { events.push_back("stop"); }
    void RestartTimers() override { events.push_back("restart"); }
    void SetTrayBusy(bool busy) override { events.push_back(busy ? "busy" : "idle"); }
    void FillDocumentTree() override { events.push_back("tree"); }
    void ShowBalloon(platform::DialogKind kind, const std::string& title, const std::string& text) override
    {
        events.push_back((kind == platform::DialogKind::Warning ? "warning " : "balloon ") + title + " / " + text);
    }
    void ShowFailure(const std::string& message) override { events.push_back("failure " + message); }
    std::vector<std::string> events;
};

class ExchangeRoutineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSettings();
        WorkingPath = folder.Path();
        std::filesystem::create_directories(folder.Path() / "INBOX");
    }
    void TearDown() override { ResetSettings(); }

    ScratchFolder folder{"viverada-ui"};
    FakeExchange exchange;
    RecordingView view;
    TExchangeRoutine routine{view, &exchange};
};

using Events = std::vector<std::string>;

TEST_F(ExchangeRoutineTest, ReceivesBeforeSendingAndReportsEachBatchThatHandledDocuments)
{
    WriteBytes(folder.Path() / "INBOX" / "a.xml", "<x/>");
    exchange.received = 2;
    exchange.sent = 3;
    EXPECT_TRUE(routine.ProcessMailbox(true, true));
    EXPECT_EQ(exchange.calls, (Events{"receive", "send"}));
    EXPECT_EQ(view.events, (Events{"stop", "busy", "tree", "balloon Stav príjmu Trelvon / Počet prijatých: 2", "tree",
                                   "balloon Stav odoslania Trelvon / Počet odoslaných: 3", "restart", "idle"}));
}

TEST_F(ExchangeRoutineTest, BatchThatHandledNothingLeavesTreeAndShowsNoBalloon)
{
    WriteBytes(folder.Path() / "INBOX" / "a.XML", "<x/>");
    routine.ProcessMailbox(true, true);
    EXPECT_EQ(exchange.calls, (Events{"receive", "send"}));
    EXPECT_EQ(view.events, (Events{"stop", "busy", "restart", "idle"}));
}

TEST_F(ExchangeRoutineTest, WhatABatchCollectedForTheUserIsOneWarningBalloonAfterIt)
{
    struct Case {
        const char* name;
        bool send;
        int count;
        TBatchNotice notice;
        std::string balloon;
    };
    const Case cases[] = {
        {"failed login", true, 0, {"Chyba pri získaní tokenu z API servera.", "Kód: 401"},
         "warning Stav odoslania Trelvon / Počet odoslaných: 0\r\n\r\nChyba pri získaní tokenu z API servera.\r\nKód: 401"},
        {"failed list call", false, 0, {"Chyba počas príjmu Trelvon od poštára.", "503"},
         "warning Stav príjmu Trelvon / Počet prijatých: 0\r\n\r\nChyba počas príjmu Trelvon od poštára.\r\n503"},
        {"some sent, one rejected", true, 2, {"Poštár Trelvonu odmietol.", "a.xml: zlé IČO"},
         "warning Stav odoslania Trelvon / Počet odoslaných: 2\r\n\r\nPoštár Trelvonu odmietol.\r\na.xml: zlé IČO"},
        {"notice without title", false, 1, {"", "Súbor nie je možné zapísať."},
         "warning Stav príjmu Trelvon / Počet prijatých: 1\r\n\r\nSúbor nie je možné zapísať."},
    };
    WriteBytes(folder.Path() / "INBOX" / "a.xml", "<x/>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exchange = FakeExchange{};
        view.events.clear();
        (c.send ? exchange.sent : exchange.received) = c.count;
        (c.send ? exchange.sendNotice : exchange.receiveNotice) = c.notice;
        routine.ProcessMailbox(c.send, !c.send);
        Events expected{"stop", "busy"};
        if (c.count > 0)
            expected.push_back("tree");
        expected.insert(expected.end(), {c.balloon, "restart", "idle"});
        EXPECT_EQ(view.events, expected);
    }
}

TEST_F(ExchangeRoutineTest, TreeIsRebuiltAfterABatchThatFiledDocumentsItDidNotCount)
{
    std::filesystem::create_directories(folder.Path() / "ERROR");
    WriteBytes(folder.Path() / "INBOX" / "a.xml", "<x/>");
    // A rejected document: nothing sent, the file moved to ERROR.
    exchange.onSend = [&] {
        std::filesystem::rename(folder.Path() / "INBOX" / "a.xml", folder.Path() / "ERROR" / "a.xml");
        return 0;
    };
    exchange.sendNotice = {"Poštár Trelvonu odmietol.", "a.xml"};
    routine.ProcessMailbox(true, false);
    ASSERT_EQ(view.events.size(), 6u);
    EXPECT_EQ(view.events[2], "tree");
    EXPECT_EQ(view.events[3].rfind("warning Stav odoslania Trelvon", 0), 0u) << view.events[3];

    // A file that is not a document changes nothing the tree shows.
    view.events.clear();
    exchange.onReceive = [&] {
        WriteBytes(folder.Path() / "ERROR" / "errorLog.txt", "x");
        return 0;
    };
    routine.ProcessMailbox(false, true);
    EXPECT_EQ(view.events, (Events{"stop", "busy", "restart", "idle"}));
}

TEST_F(ExchangeRoutineTest, SendBatchRunsOnlyWhenInboxHoldsAnXmlFile)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> prepare;
        bool sends;
    };
    const Case cases[] = {
        {"empty inbox", [](const auto&) {}, false},
        {"trigger file only", [](const auto& inbox) { WriteBytes(inbox / "download.now", ""); }, false},
        {"folder named like a document", [](const auto& inbox) { std::filesystem::create_directories(inbox / "dir.xml"); }, false},
        {"upper-case extension", [](const auto& inbox) { WriteBytes(inbox / "A.XML", "<x/>"); }, true},
        {"lower-case extension", [](const auto& inbox) { WriteBytes(inbox / "b.xml", "<x/>"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder work{"viverada-ui"};
        WorkingPath = work.Path();
        std::filesystem::create_directories(work.Path() / "INBOX");
        c.prepare(work.Path() / "INBOX");
        exchange.calls.clear();
        routine.ProcessMailbox(true, false);
        EXPECT_EQ(exchange.calls, c.sends ? Events{"send"} : Events{});
    }
}

TEST_F(ExchangeRoutineTest, FailingBatchRestoresTimersAndIdleIconThenReportsTheFailure)
{
    WriteBytes(folder.Path() / "INBOX" / "a.xml", "<x/>");
    exchange.onReceive = []() -> int { throw platform::Exception("Server neodpovedá."); };
    EXPECT_TRUE(routine.ProcessMailbox(true, true));
    // The send batch does not run after a failed receive.
    EXPECT_EQ(exchange.calls, (Events{"receive"}));
    EXPECT_EQ(view.events, (Events{"stop", "busy", "restart", "idle", "failure Server neodpovedá."}));
    EXPECT_FALSE(routine.IsRunning());

    // The next exchange runs normally.
    exchange.onReceive = nullptr;
    view.events.clear();
    EXPECT_TRUE(routine.ProcessMailbox(false, true));
    EXPECT_EQ(view.events, (Events{"stop", "busy", "restart", "idle"}));
}

TEST_F(ExchangeRoutineTest, FailureOfAnUnknownKindIsStillReported)
{
    exchange.onReceive = []() -> int { throw 42; };
    routine.ProcessMailbox(false, true);
    EXPECT_EQ(view.events, (Events{"stop", "busy", "restart", "idle", "failure Neočakávaná chyba."}));
}

TEST_F(ExchangeRoutineTest, NoSecondExchangeStartsWhileOneRuns)
{
    // A dialog inside a batch runs a nested event loop, where a timer or a tray command may fire.
    bool nestedStarted = true;
    bool nestedAloneStarted = true;
    exchange.onReceive = [&] {
        nestedStarted = routine.ProcessMailbox(true, true);
        nestedAloneStarted = routine.RunSendAlone();
        return 0;
    };
    EXPECT_TRUE(routine.ProcessMailbox(false, true));
    EXPECT_FALSE(nestedStarted);
    EXPECT_FALSE(nestedAloneStarted);
    EXPECT_EQ(exchange.calls, (Events{"receive"}));
    EXPECT_EQ(view.events, (Events{"stop", "busy", "restart", "idle"}));
}

TEST_F(ExchangeRoutineTest, LoneBatchTouchesNeitherTimersNorIcon)
{
    exchange.sent = 1;
    EXPECT_TRUE(routine.RunSendAlone());
    EXPECT_EQ(view.events, (Events{"tree", "balloon Stav odoslania Trelvon / Počet odoslaných: 1"}));
    view.events.clear();
    exchange.onReceive = []() -> int { throw platform::Exception("Chyba"); };
    EXPECT_TRUE(routine.RunReceiveAlone());
    EXPECT_EQ(view.events, (Events{"failure Chyba"}));
}

TEST_F(ExchangeRoutineTest, MissingBatchesAreReportedAsAFailure)
{
    TExchangeRoutine without(view, nullptr);
    without.ProcessMailbox(false, true);
    ASSERT_EQ(view.events.size(), 5u);
    EXPECT_EQ(view.events[4].rfind("failure ", 0), 0u);
}

TEST(CountFiles, CountsRegularFilesByExtensionWithoutRegardToCase)
{
    ScratchFolder folder{"viverada-ui"};
    WriteBytes(folder.Path() / "a.xml", "");
    WriteBytes(folder.Path() / "B.XML", "");
    WriteBytes(folder.Path() / "c.Xml", "");
    WriteBytes(folder.Path() / "d.json", "");
    WriteBytes(folder.Path() / "xml", "");
    std::filesystem::create_directories(folder.Path() / "sub.xml");
    EXPECT_EQ(CountFiles(folder.Path(), ".xml"), 3);
    EXPECT_EQ(CountFiles(folder.Path() / "missing", ".xml"), 0);
    EXPECT_EQ(CountFiles({}, ".xml"), 0);
}

// The routine on the real main window: tray tooltip, timers and the error box.
class MainWindowExchangeTest : public UiFixture {};

TEST_F(MainWindowExchangeTest, FailedExchangeLeavesTimersRunningAndTheIdleTray)
{
    StartProgram("FTIMEOUT=5\nSCTIMEOUT=2\n");
    FakeExchange failing;
    std::string tooltipDuringBatch;
    bool timersDuringBatch = true;
    failing.onReceive = [&]() -> int {
        tooltipDuringBatch = FormMain->TrayIconPeppol->toolTip().toStdString();
        timersDuringBatch = FormMain->tmrScanFiles->isActive() || FormMain->tmrDownload->isActive();
        throw platform::Exception("Spojenie zlyhalo.");
    };
    FormMain->SetExchange(&failing);
    dialogs.shown.clear();

    FormMain->receiveInvoices->trigger();

    EXPECT_EQ(tooltipDuringBatch, "Prebieha komunikácia s poštárom");
    EXPECT_FALSE(timersDuringBatch);
    EXPECT_EQ(FormMain->TrayIconPeppol->toolTip().toStdString(), "Viverada");
    EXPECT_TRUE(FormMain->tmrScanFiles->isActive());
    EXPECT_TRUE(FormMain->tmrDownload->isActive());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, platform::DialogKind::Error);
    EXPECT_EQ(dialogs.shown[0].text, "Spojenie zlyhalo.");
}

TEST_F(MainWindowExchangeTest, TriggerFileStartsAFullExchangeOnTheScanTick)
{
    StartProgram("FTIMEOUT=1\n");
    FakeExchange batches;
    FormMain->SetExchange(&batches);
    FormMain->tmrScanFilesTimer();
    EXPECT_TRUE(batches.calls.empty());

    WriteBytes(work / "INBOX" / "download.now", "");
    WriteBytes(work / "INBOX" / "invoice.xml", "<x/>");
    FormMain->tmrScanFilesTimer();
    EXPECT_EQ(batches.calls, (Events{"receive", "send"}));
}

TEST_F(MainWindowExchangeTest, BatchOutcomeGoesToTheStatusBarWithoutATray)
{
    StartProgram();
    ASSERT_FALSE(FormMain->HasTray()); // offscreen has no system tray
    FakeExchange batches;
    batches.received = 4;
    FormMain->SetExchange(&batches);
    FormMain->receiveInvoices->trigger();
    EXPECT_EQ(FormMain->statusBottom->currentMessage().toStdString(), "Stav príjmu Trelvon: Počet prijatých: 4");
}

} // namespace
