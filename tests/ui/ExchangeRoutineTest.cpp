/*
 * Tests the routine that runs a receive batch and a send batch off the window thread. It runs
 * against two fakes: FakeExchange stands for the batches, counting calls and answering with counts
 * and notices each test sets, and RecordingView writes every call the routine makes on the window
 * as a string, in order. Each ExchangeRoutineTest case gets a fresh routine over those fakes and a
 * scratch working folder holding INBOX. It calls ProcessMailbox, RunSendAlone or RunReceiveAlone
 * and compares the recorded events, headlines and details with the expected ones. Free functions
 * for balloon text, file counting and hiding windows at the end are checked on their own, and the
 * MainWindowExchangeTest cases drive exchanges through the real main window, its timers, tray
 * tooltip, status bar and dialogs.
 */
#include "UiFixture.h"

#include "config/Settings.h"
#include "platform/Exception.h"
#include "ui/ExchangeRoutine.h"
#include "ui/TrayIcons.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QMouseEvent>
#include <QStatusTipEvent>
#include <QTreeWidget>

#include <sys/stat.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace {

// Batches that count their calls and answer from the test.
class FakeExchange : public IExchange {
public:
    // The call is recorded before anything else, so a throwing onSend still leaves "send" in
    // calls; when onSend is set it replaces the fixed count in sent.
    int SendInvoices() override
    {
        calls.push_back("send");
        if (onSend)
            return onSend();
        return sent;
    }
    // As SendInvoices: the call is recorded first, then onReceive, if set, decides the count or
    // throws; otherwise received is returned.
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
        // Picks the notice by the last recorded call: send's after a send, receive's otherwise,
        // including before any call. Because only the latest batch's notice is reachable, a
        // routine that reports both notices must take each one right after its own batch.
        TBatchNotice& notice = !calls.empty() && calls.back() == "send" ? sendNotice : receiveNotice;
        // std::exchange hands the notice out and leaves an empty one behind, so a notice set once
        // is reported by one exchange only, unless the test sets it again.
        return std::exchange(notice, TBatchNotice{});
    }
    int sent = 0;
    int received = 0;
    TBatchNotice sendNotice;
    TBatchNotice receiveNotice;
    // When set, these take over from sent and received; a lambda that throws stands for a batch
    // that failed outright.
    std::function<int()> onSend;
    std::function<int()> onReceive;
    // Every batch call in order; the fake never clears it, so tests clear it or replace the whole
    // fake.
    std::vector<std::string> calls;
};

// Records what the routine does to the window, in order.
class RecordingView : public IExchangeView {
public:
    // Each override appends one short word or line to events, so a test can compare the whole
    // sequence of window calls with a single vector.
    void StopTimers() override { events.push_back("stop"); }
    void RestartTimers() override { events.push_back("restart"); }
    void SetTrayBusy(bool busy) override { events.push_back(busy ? "busy" : "idle"); }
    TAwaitingCount RefreshDocumentTree() override
    {
        events.push_back("tree");
        // Returns an empty count: these tests check only that the tree was refreshed, not what it
        // found.
        return {};
    }
    void ShowBalloon(platform::DialogKind kind, const std::string& title, const std::string& text) override
    {
        // Warnings and plain balloons get different prefixes, so the expected strings also check
        // which kind the routine chose; title and text are joined by " / ", which later tests
        // split on.
        events.push_back((kind == platform::DialogKind::Warning ? "warning " : "balloon ") + title + " / " + text);
    }
    void ShowFailure(const std::string& message) override { events.push_back("failure " + message); }
    void WithdrawBalloon(const std::string& title, const std::string& text) override
    {
        events.push_back("withdrawn " + title + " / " + text);
    }
    void ShowExchangeOutcome(const std::string& headline, const std::string& detail,
                             std::chrono::system_clock::time_point) override
    {
        // Its first line; what follows is the advice, tested on the main window.
        events.push_back(headline.empty() && detail.empty() ? "went well"
                                                            : "failed " + detail.substr(0, detail.find("\r\n")));
        // Headline and detail are also kept whole, beside the shortened event, so tests can check
        // the status line's exact wording.
        headlines.push_back(headline);
        details.push_back(detail);
    }
    std::vector<std::string> events;
    std::vector<std::string> headlines;
    std::vector<std::string> details;
};

// Members are built in declaration order, so the routine is constructed after the fake batches and
// view it is bound to, and each test gets all of them fresh.
class ExchangeRoutineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings are reset before and after each test, so a value written by one test cannot
        // leak into the next; WorkingPath then points the routine at this test's folder.
        TestApplication();
        ResetSettings();
        WorkingPath = folder.Path();
        // INBOX starts empty; tests that need the send batch drop an .xml file into it, because
        // the send batch is skipped when INBOX holds no such file.
        std::filesystem::create_directories(folder.Path() / "INBOX");
    }
    void TearDown() override { ResetSettings(); }

    ScratchFolder folder{"viverada-ui"};
    FakeExchange exchange;
    RecordingView view;
    TExchangeRoutine routine{view, &exchange};
};

using Events = std::vector<std::string>;

// With both batches asked for and an XML file waiting, receive runs first. Timers and the idle
// icon are restored before the tree refresh, and both counts, here 2 received and 3 sent, land in
// a single balloon.
TEST_F(ExchangeRoutineTest, ReceivesBeforeSendingAndReportsBothBatchesInOneBalloon)
{
    // Without an .xml file in INBOX the send batch would be skipped, and calls would show only
    // receive.
    WriteBytes(folder.Path() / "INBOX" / "a.xml", "<x/>");
    exchange.received = 2;
    exchange.sent = 3;
    EXPECT_TRUE(routine.ProcessMailbox(true, true));
    EXPECT_EQ(exchange.calls, (Events{"receive", "send"}));
    // A second balloon would replace the first before anyone could read it.
    EXPECT_EQ(view.events,
              (Events{"stop", "busy", "restart", "idle", "tree",
                      "balloon Stav príjmu a odoslania Trelvon / Počet prijatých: 2\r\nPočet odoslaných: 3", "went well"}));
}

// Both batches' notices follow the counts, each as its title then its text, with a blank line
// between blocks. The outcome line names the first notice's title, which is receive's because
// receive ran first.
TEST_F(ExchangeRoutineTest, WarningsOfBothBatchesShareTheBalloonWithBothCounts)
{
    WriteBytes(folder.Path() / "INBOX" / "a.xml", "<x/>");
    exchange.received = 1;
    // received is 1 and sent stays 0, so the count lines read 1 and 0 even though the send batch
    // has a notice.
    exchange.receiveNotice = {"Chyba počas príjmu Trelvon od poštára.", "503"};
    exchange.sendNotice = {"Poštár Trelvonu odmietol.", "a.xml"};
    routine.ProcessMailbox(true, true);
    EXPECT_EQ(view.events,
              (Events{"stop", "busy", "restart", "idle", "tree",
                      "warning Stav príjmu a odoslania Trelvon / Počet prijatých: 1\r\nPočet odoslaných: 0\r\n\r\n"
                      "Chyba počas príjmu Trelvon od poštára.\r\n503\r\n\r\nPoštár Trelvonu odmietol.\r\na.xml",
                      "failed Chyba počas príjmu Trelvon od poštára."}));
}

// Runs a table of batch outcomes through one routine and checks only the headline handed to the
// window. The numbers after title and text are positional fields of TBatchNotice that the
// headlines depend on. For example, the row with 6 and 5 on send and 1 and 0 on receive expects 5
// rejected documents and 2 other errors, that is 6 less 5 plus 1.
TEST_F(ExchangeRoutineTest, OutcomeSaysWhatHappenedAndFailedOnlyForAnExchangeThatDidNotHappen)
{
    WriteBytes(folder.Path() / "INBOX" / "a.xml", "<x/>");
    // These constants are reused by several rows; refused and stillWritten end their text with the
    // step the user is told and also carry that step in a later field.
    const TBatchNotice rejected{"Poštár Trelvonu odmietol.", "a.xml: zlé IČO", 1, 1};
    const TBatchNotice login{"Chyba pri získaní tokenu z API servera.", "Kód: 401", 1, 0};
    const std::string step = "Opravte súbor a.xml v programe, ktorý ho vytvoril, a uložte ho znova do INBOX.";
    const TBatchNotice refused{"Chyba vo vstupných XML datách.", "a.xml: …\r\n" + step, 1, 0, 0, {}, {}, 1, step};
    const std::string later = "Súbor sa od 05.03.2026 09:04:07 stále mení; odošle sa alebo presunie do ERROR, keď sa prestane meniť.";
    const TBatchNotice stillWritten{"Súbor v INBOX stále nie je dopísaný.", "b.xml: …\r\n" + later, 1, 0, 0, {}, {}, 0, later};
    const struct {
        const char* name;
        int sent;
        TBatchNotice sendNotice;
        TBatchNotice receiveNotice;
        bool throws;
        const char* headline;
    } cases[] = {
        {"went well", 3, {}, {}, false, ""},
        {"one rejected among sent ones", 3, rejected, {}, false, "1 dokument odmietnutý"},
        {"only rejected ones", 0, {"Počas komunikácie s poštárom nastali chyby: 3", "…", 3, 3}, {}, false,
         "3 dokumenty odmietnuté"},
        {"rejected ones and another problem", 2, {"Počas komunikácie s poštárom nastali chyby: 6", "…", 6, 5},
         {"Chyba počas príjmu Trelvon od poštára.", "Trelvona 7: nie je možné uložiť", 1, 0}, false,
         "5 dokumentov odmietnutých, 2 ďalšie chyby"},
        {"a problem beside documents sent", 2, {}, {"Chyba počas príjmu Trelvon od poštára.", "503", 1, 0}, false,
         "1 chyba"},
        {"only a document refused before it went out", 0, refused, {}, false, "1 dokument odmietnutý"},
        {"a refused one and a rejected one", 0, {"Počas komunikácie s poštárom nastali chyby: 2", "…", 2, 1, 0, {}, {}, 1},
         {}, false, "2 dokumenty odmietnuté"},
        {"a refused one beside a problem of receiving", 0, refused, {"Chyba počas príjmu Trelvon od poštára.", "503", 1, 0},
         false, "1 dokument odmietnutý, 1 ďalšia chyba"},
        // It says itself what becomes of it: nothing failed.
        {"only a document still being written", 0, stillWritten, {}, false, "1 upozornenie"},
        {"a document still being written and a refused one", 0,
         {"Počas komunikácie s poštárom nastali chyby: 2", "…", 2, 0, 0, {}, {stillWritten, refused}, 1}, {}, false,
         "1 dokument odmietnutý"},
        {"login refused to both batches", 0, login, login, false, "Komunikácia zlyhala"},
        {"failure that ended the exchange", 0, {}, {}, true, "Komunikácia zlyhala"},
    };
    // Every row reuses the same routine, so headlines are cleared and each exchange field the
    // table covers is set again. onReceive is reset to an empty function for rows that do not
    // throw, so a throwing lambda from an earlier row does not carry over.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        view.headlines.clear();
        exchange.sent = row.sent;
        exchange.sendNotice = row.sendNotice;
        exchange.receiveNotice = row.receiveNotice;
        exchange.onReceive = row.throws ? []() -> int { throw platform::Exception("Spojenie zlyhalo."); }
                                        : std::function<int()>();
        routine.ProcessMailbox(true, true);
        // Exactly one outcome per exchange: a second ShowExchangeOutcome call in one run would
        // make the vector longer than one.
        EXPECT_EQ(view.headlines, std::vector<std::string>{row.headline});
    }
}

// A batch held off by another's lock tells why and when it goes on: kept in sight by every
// exchange, in a balloon only where the user asked (the timer and the trigger file would repeat it
// at every tick), and that balloon is withdrawn once an exchange no longer waits.
TEST_F(ExchangeRoutineTest, WaitIsKeptInSightAndShownWhereAskedUntilAnExchangeRuns)
{
    WriteBytes(folder.Path() / "INBOX" / "a.xml", "<x/>");
    const std::string step = "Výmena pokračuje pri najbližšej komunikácii po jej skončení.";
    // The wait notice has an empty title, so its text starts directly with the reason. The step is
    // both the tail of the text and the Step field, and Waits set to 1 marks it as a wait.
    TBatchNotice wait{"", "Výmena s poštárom je pozastavená: súbor zámku patrí výmene na inom počítači.\r\n" + step};
    wait.Step = step;
    wait.Waits = 1;
    const std::string told = "Výmena s poštárom je pozastavená: súbor zámku patrí výmene na inom počítači.";
    const TBatchNotice rejected{"Poštár Trelvonu odmietol.", "a.xml: zlé IČO", 1, 1};
    // The expected wait balloon is a warning under the combined title with just the wait's text,
    // without count lines.
    const std::string balloon = "warning Stav príjmu a odoslania Trelvon / " + wait.Text;
    const struct {
        const char* name;
        bool asked;
        TBatchNotice receiveNotice;
        TBatchNotice sendNotice;
        int received;
        std::vector<std::string> balloons; // shown and withdrawn, in order
        std::string headline;
    } cases[] = {
        {"timer, both batches held off", false, wait, wait, 0, {}, "Výmena s poštárom čaká"},
        {"timer again", false, wait, wait, 0, {}, "Výmena s poštárom čaká"},
        {"asked, both held off", true, wait, wait, 0, {balloon}, "Výmena s poštárom čaká"},
        {"timer while it still waits: the balloon stands", false, wait, wait, 0, {}, "Výmena s poštárom čaká"},
        {"asked again: told anew", true, wait, wait, 0, {"withdrawn Stav príjmu a odoslania Trelvon / " + wait.Text, balloon},
         "Výmena s poštárom čaká"},
        {"the lock is gone: the exchange ran", false, {}, {}, 2,
         {"withdrawn Stav príjmu a odoslania Trelvon / " + wait.Text,
          "balloon Stav príjmu Trelvon / Počet prijatých: 2"},
         ""},
        {"timer, a rejection beside a wait is shown", false, wait, rejected, 0,
         {"warning Stav príjmu a odoslania Trelvon / Počet odoslaných: 0\r\n\r\n" + wait.Text +
          "\r\n\r\nPoštár Trelvonu odmietol.\r\na.xml: zlé IČO"},
         "1 dokument odmietnutý"},
    };
    // Rows run in order against one routine, because whether a balloon is withdrawn depends on
    // what earlier exchanges showed. The fifth row withdraws the third row's balloon before
    // showing it again, and the sixth withdraws it once the exchange runs.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        view.events.clear();
        view.headlines.clear();
        view.details.clear();
        exchange.received = row.received;
        exchange.receiveNotice = row.receiveNotice;
        exchange.sendNotice = row.sendNotice;
        // The third argument says the user asked for this exchange; the timer rows pass false and
        // must show no wait balloon.
        routine.ProcessMailbox(true, true, row.asked);
        std::vector<std::string> balloons;
        // Only balloon events are kept, so the row lists stay independent of the stop, busy and
        // tree events around them.
        for (const std::string& event : view.events)
            if (event.starts_with("warning ") || event.starts_with("balloon ") || event.starts_with("withdrawn "))
                balloons.push_back(event);
        EXPECT_EQ(balloons, row.balloons);
        EXPECT_EQ(view.headlines, std::vector<std::string>{row.headline});
        // ASSERT stops the row before details[0] is read if the outcome was not reported exactly
        // once.
        ASSERT_EQ(view.details.size(), 1u);
        // Only rows where receive waited check the detail; rfind from position 0 tests that the
        // detail begins with the reason followed by the step.
        if (row.receiveNotice.Waits > 0) {
            // Why, then when, in the status line.
            EXPECT_EQ(view.details[0].rfind(told + "\r\n" + step, 0), 0u) << view.details[0];
        }
    }
}

// When both notices carry the same text, the balloon lists the two titles one after the other and
// gives the shared text once, instead of two title-and-text blocks.
TEST_F(ExchangeRoutineTest, FailureBothBatchesMeetIsToldOnceUnderBothTitles)
{
    WriteBytes(folder.Path() / "INBOX" / "a.xml", "<x/>");
    const std::string failure = "Chyba komunikácie s Peppol API. Kód: 401, Odpoveď: Unauthorized\r\nPrístupový bod odmietol prihlásenie.";
    exchange.receiveNotice = {"Chyba počas príjmu Trelvon od poštára.", failure};
    exchange.sendNotice = {"Chyba pri získaní tokenu z API servera.", failure};
    routine.ProcessMailbox(true, true);
    EXPECT_EQ(view.events,
              (Events{"stop", "busy", "restart", "idle", "tree",
                      "warning Stav príjmu a odoslania Trelvon / Počet prijatých: 0\r\nPočet odoslaných: 0\r\n\r\n"
                      "Chyba počas príjmu Trelvon od poštára.\r\nChyba pri získaní tokenu z API servera.\r\n" + failure,
                      "failed Chyba počas príjmu Trelvon od poštára."}));
}

// libcurl words a failure with the time it took, which differs between the batches: the same
// failure is still told once, in the words the receive batch met it.
TEST_F(ExchangeRoutineTest, FailureBothBatchesMeetIsToldOnceWhateverTimeItTook)
{
    // Prefixes of libcurl's messages that each row completes with the numbers that differ; url and
    // advice are shared tails.
    const std::string refused = "REST request failed: Failed to connect to 127.0.0.1 port 9 after ";
    const std::string timedOut = "REST request failed: Operation timed out after ";
    const std::string url = " (http://127.0.0.1:9/accesspoint/api/auth)";
    const std::string advice = "\r\nPrístupový bod nie je dostupný alebo neodpovedá včas.";
    const struct {
        const char* name;
        std::string received;
        std::string sent;
        // once says whether the two texts must be treated as one failure.
        bool once;
    } cases[] = {
        {"connection refused", refused + "0 ms: Couldn't connect to server" + url + advice,
         refused + "1 ms: Couldn't connect to server" + url + advice, true},
        {"connect time-out", "REST request failed: Connection timed out after 2001 milliseconds" + url + advice,
         "REST request failed: Connection timed out after 2002 milliseconds" + url + advice, true},
        {"answer time-out", timedOut + "30001 milliseconds with 0 bytes received" + url,
         timedOut + "30000 milliseconds with 0 bytes received" + url, true},
        {"another port", refused + "0 ms: Couldn't connect to server" + url,
         "REST request failed: Failed to connect to 127.0.0.1 port 10 after 0 ms: Couldn't connect to server" + url,
         false},
        {"another amount received", timedOut + "30001 milliseconds with 0 bytes received" + url,
         timedOut + "30001 milliseconds with 512 bytes received" + url, false},
        {"a number that is no time", "Odpoveď sa skončila after 100 bytes" + url, "Odpoveď sa skončila after 200 bytes" + url,
         false},
        {"another URL", timedOut + "1 milliseconds with 0 bytes received (http://a/x)",
         timedOut + "1 milliseconds with 0 bytes received (http://b/x)", false},
        // A reset reaches libcurl while it sends or while it waits, on whichever call was under way.
        {"reset, worded two ways", "REST request failed: Recv failure: Connection reset by peer" + url + advice,
         "REST request failed: Send failure: Connection reset by peer" + url + advice, true},
        {"reset on each batch's own call",
         "REST request failed: the connection closed before the answer; the request was not sent again "
         "(http://127.0.0.1:9/accesspoint/api/peppol/undownloaded)" + advice,
         "REST request failed: Empty reply from server" + url + advice, true},
        {"reset and refused", "REST request failed: Recv failure: Connection reset by peer" + url + advice,
         refused + "0 ms: Couldn't connect to server" + url + advice, false},
        {"reset by another server", "REST request failed: Recv failure: Connection reset by peer (http://a/x)",
         "REST request failed: Recv failure: Connection reset by peer (http://b/x)", false},
        {"reset of a document", "REST request failed: Recv failure: Connection reset by peer" + url,
         "a.xml: REST request failed: Recv failure: Connection reset by peer" + url, false},
    };
    WriteBytes(folder.Path() / "INBOX" / "a.xml", "<x/>");
    const std::string receiveTitle = "Chyba počas príjmu Trelvon od poštára.";
    const std::string sendTitle = "Chyba pri získaní tokenu z API servera.";
    // The expected text takes one of the two shapes seen in the previous tests. When once is true
    // it is both titles followed by the receive text; otherwise each title comes with its own
    // text, blocks separated by a blank line. Example: "connection refused" differs only in 0 ms
    // against 1 ms, so it is told once; "another port" differs in port 9 against 10, so both texts
    // are told.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.events.clear();
        exchange.receiveNotice = {receiveTitle, c.received};
        exchange.sendNotice = {sendTitle, c.sent};
        routine.ProcessMailbox(true, true);
        const std::string told = c.once ? receiveTitle + "\r\n" + sendTitle + "\r\n" + c.received
                                        : receiveTitle + "\r\n" + c.received + "\r\n\r\n" + sendTitle + "\r\n" + c.sent;
        // Seven events: stop, busy, restart, idle, tree, the balloon and the outcome; the balloon
        // is the sixth, at index 5.
        ASSERT_EQ(view.events.size(), 7u);
        EXPECT_EQ(view.events[5], "warning Stav príjmu a odoslania Trelvon / Počet prijatých: 0\r\nPočet odoslaných: 0\r\n\r\n" +
                                      told);
    }
}

// An upper-case .XML still counts as a document, so both batches run. Zero counts and no notices
// then give no balloon at all, yet the tree is still refreshed.
TEST_F(ExchangeRoutineTest, BatchThatHandledNothingShowsNoBalloonButTheTreeIsChecked)
{
    WriteBytes(folder.Path() / "INBOX" / "a.XML", "<x/>");
    routine.ProcessMailbox(true, true);
    EXPECT_EQ(exchange.calls, (Events{"receive", "send"}));
    EXPECT_EQ(view.events, (Events{"stop", "busy", "restart", "idle", "tree", "went well"}));
}

// For a single batch, a notice becomes one warning balloon titled for that batch alone, with the
// count line and then the notice. The outcome's first line is the notice's title or, when it has
// no title, its text.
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
        // Replacing the whole fake clears the other batch's fields and the calls left by the
        // previous row; the routine keeps pointing at the same member object.
        exchange = FakeExchange{};
        view.events.clear();
        (c.send ? exchange.sent : exchange.received) = c.count;
        (c.send ? exchange.sendNotice : exchange.receiveNotice) = c.notice;
        // Exactly one batch is asked for, the one whose fields were set just above.
        routine.ProcessMailbox(c.send, !c.send);
        const std::string firstLine = c.notice.Title.empty() ? c.notice.Text : c.notice.Title;
        EXPECT_EQ(view.events, (Events{"stop", "busy", "restart", "idle", "tree", c.balloon, "failed " + firstLine}));
    }
}

// Desktops cut a balloon after a couple of hundred characters, in the middle of a name if it
// comes so: the tray's balloon ends at a word, a name to rename a file back to that does not fit
// is said without it, and the balloon points to the window, which shows the advice whole.
TEST(BalloonText, NeverCutsANameAndPointsToTheWindowForTheRest)
{
    const std::string name = "FA-2026-000000000103-Dunajske-uctovnictvo-oprava.xml";
    const std::string head = "Počet odoslaných: 0\r\n\r\nPoštár Trelvonu možno prijal.\r\n";
    const std::string advice = "Overte u poštára, či ju má: ak áno, presuňte ju do SENT; ak nie, premenujte ju späť na ";
    // Eighty padding characters in the path, plus the eighty 'x' characters before it in the third
    // row, push the whole path past where the balloon is cut.
    const std::string path = "/tmp/" + std::string(80, 'p') + "/" + name;
    const struct {
        const char* what;
        std::string text;
        const char* renameSaid; // how the balloon says the name to rename back to; "" when it shows no such advice
    } cases[] = {
        {"the name fits", head + "a.xml: " + advice + "a.xml a odíde pri ďalšej komunikácii.", "premenujte ju späť na a.xml a odíde"},
        {"the name would be cut", head + "x.xml: " + advice + name + " a odíde pri ďalšej komunikácii.",
         "premenujte ju späť na .xml"},
        {"a long path at the limit", head + std::string(80, 'x') + " ako " + path, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // FittedToBalloon is checked on its own here, without the routine.
        const std::string text = FittedToBalloon(c.text);
        // Length is counted in QString units rather than bytes, because the accented characters
        // take more than one byte in UTF-8; kBalloonChars applies to that count.
        EXPECT_LE(static_cast<std::size_t>(QString::fromStdString(text).size()), kBalloonChars) << text;
        // An empty renameSaid skips this check. The second row expects the advice to end with just
        // the extension when the name does not fit.
        if (*c.renameSaid)
            EXPECT_NE(text.find(c.renameSaid), std::string::npos) << text;
        // No part of a name shown without the rest.
        for (const std::string& whole : {name, path})
            if (const std::size_t at = text.find(whole.substr(0, 8)); at != std::string::npos)
                EXPECT_EQ(text.compare(at, whole.size(), whole), 0) << text;
        // Whenever fitting changed the text, the text must refer the user to the main window.
        if (text != c.text)
            EXPECT_NE(text.find("v hlavnom okne"), std::string::npos) << text;
    }
}

// The tray's balloon is cut to fit and points to the main window for the rest: every notice the
// cut balloon leaves out is told in the window's status line, which is all the window tells of it.
TEST_F(ExchangeRoutineTest, NoticeTheFittedBalloonLeavesOutIsToldInTheWindow)
{
    WriteBytes(folder.Path() / "INBOX" / "a.xml", "<x/>");
    // A 170-character answer makes the two notices together too long for the balloon, so fitting
    // has to leave something out.
    const std::string answer = "Kód: 503, Odpoveď: " + std::string(170, 'x');
    exchange.receiveNotice = {"Chyba počas príjmu Trelvon od poštára.", answer, 1, 0};
    exchange.sendNotice = {"Trelvonu a.xml sa nepodarilo odoslať.", "Kód: 500", 1, 0};
    routine.ProcessMailbox(true, true);
    ASSERT_EQ(view.details.size(), 1u);
    // Headline and detail together are what the window shows.
    const std::string window = view.headlines.front() + "\r\n" + view.details.front();
    std::string balloon;
    for (const std::string& event : view.events)
        if (event.starts_with("warning "))
            balloon = FittedToBalloon(event.substr(event.find(" / ") + 3));
    ASSERT_FALSE(balloon.empty());
    for (const char* title : {"Chyba počas príjmu Trelvon od poštára.", "Trelvonu a.xml sa nepodarilo odoslať."}) {
        SCOPED_TRACE(title);
        // Each title must appear in at least one of the two places.
        EXPECT_TRUE(balloon.find(title) != std::string::npos || window.find(title) != std::string::npos)
            << "balloon: " << balloon << "\nwindow: " << window;
    }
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
        // Each row gets its own scratch folder and points WorkingPath at it, so files from an
        // earlier row cannot make the send batch run.
        ScratchFolder work{"viverada-ui"};
        WorkingPath = work.Path();
        std::filesystem::create_directories(work.Path() / "INBOX");
        c.prepare(work.Path() / "INBOX");
        exchange.calls.clear();
        // Only send is asked for, so calls alone shows whether the send batch ran.
        routine.ProcessMailbox(true, false);
        EXPECT_EQ(exchange.calls, c.sends ? Events{"send"} : Events{});
    }
}

// A throw from a batch is caught by the routine, so ProcessMailbox still returns true. The outcome
// is reported after timers, icon and tree are set back, and the failure box comes last.
TEST_F(ExchangeRoutineTest, FailingBatchRestoresTimersAndIdleIconThenReportsTheFailure)
{
    WriteBytes(folder.Path() / "INBOX" / "a.xml", "<x/>");
    exchange.onReceive = []() -> int { throw platform::Exception("Server neodpovedá."); };
    EXPECT_TRUE(routine.ProcessMailbox(true, true));
    // The send batch does not run after a failed receive.
    EXPECT_EQ(exchange.calls, (Events{"receive"}));
    EXPECT_EQ(view.events, (Events{"stop", "busy", "restart", "idle", "tree", "failed Server neodpovedá.",
                                   "failure Server neodpovedá."}));
    EXPECT_FALSE(routine.IsRunning());

    // The next exchange runs normally and clears the failed state.
    exchange.onReceive = nullptr;
    view.events.clear();
    // Only receive is asked for here; the INBOX file has no effect on this run.
    EXPECT_TRUE(routine.ProcessMailbox(false, true));
    EXPECT_EQ(view.events, (Events{"stop", "busy", "restart", "idle", "tree", "went well"}));
}

// A throw of a type that is no exception, here an int, is still caught and reported with a fixed
// generic message.
TEST_F(ExchangeRoutineTest, FailureOfAnUnknownKindIsStillReported)
{
    exchange.onReceive = []() -> int { throw 42; };
    routine.ProcessMailbox(false, true);
    EXPECT_EQ(view.events, (Events{"stop", "busy", "restart", "idle", "tree", "failed Neočakávaná chyba.",
                                   "failure Neočakávaná chyba."}));
}

TEST_F(ExchangeRoutineTest, BatchRunsOffTheWindowThreadAndNoSecondExchangeStartsMeanwhile)
{
    // Both start true, so the test fails if the timer never fires and leaves them untouched.
    bool nestedStarted = true;
    bool nestedAloneStarted = true;
    bool batchRanOffTheWindowThread = false;
    const std::thread::id windowThread = std::this_thread::get_id();
    // The timer callback sets this, and the batch waits on it, which holds the batch open while
    // the window thread keeps serving events.
    std::promise<void> fired;
    // The window thread serves events while the batch runs: a timer or a tray command may fire.
    QTimer::singleShot(20, [&] {
        // Called on the window thread while the outer exchange is still running; both calls must
        // refuse and return false.
        nestedStarted = routine.ProcessMailbox(true, true);
        nestedAloneStarted = routine.RunSendAlone();
        fired.set_value();
    });
    exchange.onReceive = [&] {
        // Compared with the id taken on the test's thread, which is the thread that serves the
        // window's events.
        batchRanOffTheWindowThread = std::this_thread::get_id() != windowThread;
        // The batch lasts until the timer has fired, however late a loaded machine lets it.
        fired.get_future().wait_for(std::chrono::seconds(10));
        return 0;
    };
    // The timer can fire only while this call runs, so ProcessMailbox keeps serving window events
    // until the batch ends and only then returns.
    EXPECT_TRUE(routine.ProcessMailbox(false, true));
    EXPECT_TRUE(batchRanOffTheWindowThread);
    EXPECT_FALSE(nestedStarted);
    EXPECT_FALSE(nestedAloneStarted);
    // Only the outer exchange's receive ran; the refused nested calls added nothing.
    EXPECT_EQ(exchange.calls, (Events{"receive"}));
    EXPECT_EQ(view.events, (Events{"stop", "busy", "restart", "idle", "tree", "went well"}));
}

// The single-batch entry points skip stop, busy, restart and idle, but still refresh the tree and
// report the outcome or failure.
TEST_F(ExchangeRoutineTest, LoneBatchTouchesNeitherTimersNorIcon)
{
    exchange.sent = 1;
    EXPECT_TRUE(routine.RunSendAlone());
    EXPECT_EQ(view.events, (Events{"tree", "balloon Stav odoslania Trelvon / Počet odoslaných: 1", "went well"}));
    view.events.clear();
    exchange.onReceive = []() -> int { throw platform::Exception("Chyba"); };
    // Even when the batch fails, the call returns true.
    EXPECT_TRUE(routine.RunReceiveAlone());
    EXPECT_EQ(view.events, (Events{"tree", "failed Chyba", "failure Chyba"}));
}

// With no batches object, the routine still goes through the whole sequence and ends with a
// failure box; only the prefix of that seventh event is checked, not its text.
TEST_F(ExchangeRoutineTest, MissingBatchesAreReportedAsAFailure)
{
    TExchangeRoutine without(view, nullptr);
    without.ProcessMailbox(false, true);
    ASSERT_EQ(view.events.size(), 7u);
    EXPECT_EQ(view.events[6].rfind("failure ", 0), 0u);
}

TEST(CountFiles, CountsRegularFilesByExtensionWithoutRegardToCase)
{
    ScratchFolder folder{"viverada-ui"};
    WriteBytes(folder.Path() / "a.xml", "");
    WriteBytes(folder.Path() / "B.XML", "");
    WriteBytes(folder.Path() / "c.Xml", "");
    WriteBytes(folder.Path() / "d.json", "");
    // A file named just xml has no extension and is not counted.
    WriteBytes(folder.Path() / "xml", "");
    std::filesystem::create_directories(folder.Path() / "sub.xml");
    // What the send batch skips would start an exchange at every tick for nothing.
    std::filesystem::create_symlink(folder.Path() / "a.xml", folder.Path() / "link.xml");
    // Two links, one to a regular file and one dangling, plus a FIFO, all with .xml names: none is
    // counted, so only a.xml, B.XML and c.Xml make the three.
    std::filesystem::create_symlink(folder.Path() / "nowhere", folder.Path() / "dangling.xml");
    // mkfifo returns 0 on success; the test stops if it cannot make the FIFO.
    ASSERT_EQ(::mkfifo((folder.Path() / "fifo.xml").c_str(), 0600), 0);
    EXPECT_EQ(CountFiles(folder.Path(), ".xml"), 3);
    // A missing folder and an empty path both give 0 rather than an error.
    EXPECT_EQ(CountFiles(folder.Path() / "missing", ".xml"), 0);
    EXPECT_EQ(CountFiles({}, ".xml"), 0);
}

// The routine on the real main window: tray tooltip, timers and the error box.
class MainWindowExchangeTest : public UiFixture {};

TEST_F(MainWindowExchangeTest, FailedExchangeLeavesTimersRunningAndTheFailedTray)
{
    StartProgram("FTIMEOUT=5\nSCTIMEOUT=2\n");
    FakeExchange failing;
    std::string tooltipDuringBatch;
    bool timersDuringBatch = true;
    std::promise<void> read;
    // Read on the window thread while the batch runs on its own; the batch lasts until then.
    QTimer::singleShot(10, [&] {
        tooltipDuringBatch = FormMain->TrayIconPeppol->toolTip().toStdString();
        // The test fails if either timer is active during the batch: both must be stopped before
        // the batch starts.
        timersDuringBatch = FormMain->tmrScanFiles->isActive() || FormMain->tmrDownload->isActive();
        read.set_value();
    });
    failing.onReceive = [&]() -> int {
        read.get_future().wait_for(std::chrono::seconds(10));
        throw platform::Exception("Spojenie zlyhalo.");
    };
    // The window keeps this pointer, and the fake lives on the stack until the test ends.
    FormMain->SetExchange(&failing);
    // Dialogs shown while the program started are dropped, so only the failure box is counted.
    dialogs.shown.clear();

    // trigger returns only after the whole exchange, so the checks below read its end state
    // directly.
    FormMain->receiveInvoices->trigger();

    EXPECT_EQ(tooltipDuringBatch, "Prebieha komunikácia s poštárom");
    EXPECT_FALSE(timersDuringBatch);
    // The failure stays in sight after the error box is gone.
    const std::string tooltip = FormMain->TrayIconPeppol->toolTip().toStdString();
    // rfind from position 0 checks that the tooltip starts with the failed state; what follows the
    // parenthesis is not fixed here.
    EXPECT_EQ(tooltip.rfind("Viverada: Komunikácia zlyhala (", 0), 0u) << tooltip;
    EXPECT_NE(tooltip.find("\nSpojenie zlyhalo."), std::string::npos) << tooltip;
    EXPECT_TRUE(FormMain->tmrScanFiles->isActive());
    EXPECT_TRUE(FormMain->tmrDownload->isActive());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, platform::DialogKind::Error);
    EXPECT_EQ(dialogs.shown[0].text, "Spojenie zlyhalo.");
}

// A batch held by a share that hangs must not keep the program from ending: "Ukončenie programu"
// asks beside the running exchange, and OK ends the program while the batch still runs.
TEST_F(MainWindowExchangeTest, EndCommandAsksBesideARunningExchangeAndEndsOnOk)
{
    // Runs once with Cancel and once with OK, restarting the fixture between them.
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        StartProgram();
        FakeExchange held;
        std::promise<void> released;
        // A shared_future lets the batch's lambda hold its own copy by value and wait on it from
        // the batch thread.
        std::shared_future<void> release = released.get_future().share();
        int quitsDuringBatch = -1;
        QTimer::singleShot(10, [&] {
            FormMain->endProgram->trigger();
            QMessageBox* box = nullptr;
            // The box is found by its object name among visible top-level windows, because the end
            // command opens it without handing it back.
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->objectName() == QStringLiteral("endBesideExchange") && window->isVisible())
                    box = qobject_cast<QMessageBox*>(window);
            EXPECT_NE(box, nullptr) << "the end command was refused while the exchange ran";
            if (box) {
                EXPECT_TRUE(box->isVisible());
                EXPECT_EQ(box->text().toStdString(),
                          "Ukončením programu nebude možné\nprijímať a odosielať Trelvony.\n\nAj napriek tomu ukončiť program?");
                // Clicking closes the box; quitRequests then shows whether the program asked to
                // quit.
                box->button(ok ? QMessageBox::Ok : QMessageBox::Cancel)->click();
            }
            quitsDuringBatch = quitRequests;
            // Releasing the batch only after the answer keeps it running through the whole
            // question.
            released.set_value();
        });
        held.onReceive = [release] {
            release.wait_for(std::chrono::seconds(10));
            return 0;
        };
        FormMain->SetExchange(&held);
        FormMain->receiveInvoices->trigger();
        EXPECT_EQ(quitsDuringBatch, ok ? 1 : 0);
        // The window drops its pointer before the fake goes out of scope at the end of the
        // iteration.
        FormMain->SetExchange(nullptr);
        // TearDown followed by SetUp gives the next iteration a fresh program.
        TearDown();
        SetUp();
    }
}

TEST_F(MainWindowExchangeTest, TriggerFileStartsAFullExchangeOnTheScanTick)
{
    StartProgram("FTIMEOUT=1\n");
    FakeExchange batches;
    FormMain->SetExchange(&batches);
    // The tick does not wait for its look: what it finds is applied once it ends.
    FormMain->tmrScanFilesTimer();
    WaitForFolderLooks();
    // Without a trigger file no exchange starts, even though the tick ran and its look was
    // applied.
    EXPECT_TRUE(batches.calls.empty());

    // The trigger file starts a full exchange, and the XML beside it makes the send batch run
    // after receive.
    WriteBytes(work / "INBOX" / "download.now", "");
    WriteBytes(work / "INBOX" / "invoice.xml", "<x/>");
    FormMain->tmrScanFilesTimer();
    WaitForFolderLooks();
    EXPECT_EQ(batches.calls, (Events{"receive", "send"}));
}

// Without a tray, the outcome goes to the status bar as the balloon's title and text joined by a
// colon.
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


TEST_F(MainWindowExchangeTest, FailedStateStaysInSightUntilAnExchangeGoesWell)
{
    StartProgram();
    FakeExchange batches;
    FormMain->SetExchange(&batches);
    const struct {
        const char* name;
        std::function<void()> fail;
        const char* shown;   // in the tooltip: what happened
        const char* inPanel; // in the status bar: what to do when known, else what happened
    } failures[] = {
        {"failure that ended the exchange", [&] { batches.onReceive = []() -> int { throw platform::Exception("Spojenie zlyhalo.\r\nKód: 7"); }; },
         "Spojenie zlyhalo.", "Spojenie zlyhalo."},
        {"warning a batch collected", [&] {
             // A 401 answer: the panel must show login advice instead of the answer with its code.
             batches.receiveNotice = {"Chyba pri získaní tokenu z API servera.",
                                      "Chyba komunikácie s Peppol API. Kód: 401, Odpoveď: Unauthorized"};
         },
         "Chyba pri získaní tokenu z API servera.", "API ID alebo heslo nie je správne"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        failure.fail();
        FormMain->receiveInvoices->trigger();
        // Cleared after the trigger, so the exchange at the end of this row goes well.
        batches.onReceive = nullptr;
        for (int tick = 0; tick < 2; ++tick) { // the balloon's time passes; the state does not
            const std::string panel = FormMain->statusPanel1->text().toStdString();
            EXPECT_EQ(panel.rfind("Komunikácia zlyhala (", 0), 0u) << panel;
            EXPECT_NE(panel.find(failure.inPanel), std::string::npos) << panel;
            // No code number may reach the panel, neither the first row's second line nor the
            // second row's answer code.
            EXPECT_EQ(panel.find("Kód"), std::string::npos) << panel;
            EXPECT_NE(FormMain->TrayIconPeppol->toolTip().toStdString().find(failure.shown), std::string::npos);
            // Compared by cacheKey, which matches only for copies of the same icon.
            EXPECT_EQ(FormMain->TrayIconPeppol->icon().cacheKey(), FailedTrayIcon().cacheKey());
            // Clearing the temporary message stands for its time running out; the failed state
            // must survive it.
            FormMain->statusBottom->clearMessage();
        }
        // An exchange that goes well ends the failed state; so does nothing else.
        FormMain->receiveInvoices->trigger();
        EXPECT_EQ(FormMain->statusPanel1->text().toStdString(), "Prehľad evidovaných faktúr");
        EXPECT_EQ(FormMain->TrayIconPeppol->toolTip().toStdString(), "Viverada");
        EXPECT_EQ(FormMain->TrayIconPeppol->icon().cacheKey(), PeppolIcon(0).cacheKey());
    }
}

TEST_F(MainWindowExchangeTest, TreeFollowsTheFoldersAfterEveryExchangeAndKeepsTheSelection)
{
    StartProgram();
    WriteBytes(work / "RECEIVE" / "a.xml", "<x/>");
    // A selection inside the received node is set up so the test can check that it survives each
    // tree refresh.
    FormMain->FillDocumentTree();
    FormMain->NodeReceived->setExpanded(true);
    FormMain->treeView->setCurrentItem(FormMain->NodeReceived->child(0));
    FakeExchange batches;
    FormMain->SetExchange(&batches);
    const struct {
        const char* name;
        std::function<int()> receive;
    } exchanges[] = {
        {"exchange that handled nothing", [] { return 0; }},
        {"failed exchange", []() -> int { throw platform::Exception("Spojenie zlyhalo."); }},
    };
    int dropped = 0;
    for (const auto& exchange : exchanges) {
        SCOPED_TRACE(exchange.name);
        // Another program drops a document into INBOX between two exchanges.
        WriteBytes(work / "INBOX" / ("dropped" + std::to_string(++dropped) + ".xml"), "<x/>");
        batches.onReceive = exchange.receive;
        FormMain->receiveInvoices->trigger();
        // The count grows by one each round, so the tree was refreshed after both the empty and
        // the failed exchange; the node's text shows the count with spaces inside the parentheses.
        EXPECT_EQ(FormMain->NodeUnsent->childCount(), dropped);
        EXPECT_EQ(FormMain->NodeUnsent->text(0).toStdString(), "Faktúry neodoslané ( " + std::to_string(dropped) + " )");
        EXPECT_TRUE(FormMain->NodeReceived->isExpanded());
        ASSERT_NE(FormMain->treeView->currentItem(), nullptr);
        EXPECT_EQ(FormMain->treeView->currentItem()->text(0).toStdString(), "a.xml");
    }
}

TEST_F(MainWindowExchangeTest, BusyTextKeepsItsPlaceWhileMenuHintsComeAndGo)
{
    StartProgram();
    // Switches to the received view and puts a failure in the status line, so the busy text has to
    // fit beside it.
    FormMain->receivedInvoicesClick();
    static_cast<IExchangeView&>(*FormMain).ShowExchangeOutcome("Komunikácia zlyhala", "Spojenie zlyhalo.",
                                                               std::chrono::system_clock::now());
    bool fits = false;
    FakeExchange slow;
    slow.onReceive = [] {
        // Long enough for the timer at 100 ms to fire while the batch runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return 0;
    };
    FormMain->SetExchange(&slow);
    std::vector<std::string> seen;
    QTimer::singleShot(100, [&] {
        // What a menu does as the pointer passes over its items, and when it closes.
        QStatusTipEvent hint(QStringLiteral("Odošle Trelvony"));
        QApplication::sendEvent(FormMain, &hint);
        // The busy text is recorded after a menu hint and again after the empty hint a closing
        // menu sends; both times it must still show.
        seen.push_back(FormMain->statusBusy->isVisible() ? FormMain->statusBusy->text().toStdString() : "");
        QStatusTipEvent gone{QString()};
        QApplication::sendEvent(FormMain, &gone);
        seen.push_back(FormMain->statusBusy->isVisible() ? FormMain->statusBusy->text().toStdString() : "");
        // Whole, beside the last failure, in the window at its least width.
        fits = FormMain->statusBottom->minimumSizeHint().width() <= FormMain->minimumWidth();
    });
    FormMain->receiveInvoices->trigger();
    EXPECT_TRUE(fits);
    EXPECT_EQ(seen, (std::vector<std::string>{"Prebieha komunikácia s poštárom", "Prebieha komunikácia s poštárom"}));
    // Hidden again once the exchange has ended.
    EXPECT_FALSE(FormMain->statusBusy->isVisible());
    FormMain->SetExchange(nullptr);
}

TEST_F(MainWindowExchangeTest, RedFailureLineShowsWhatHappenedAndWhatToDoWhole)
{
    StartProgram();
    FormMain->receivedInvoicesClick();
    const std::string advice = "Prístupový bod nie je dostupný alebo neodpovedá včas. Skontrolujte pripojenie k sieti; ak "
                               "funguje, server je mimo prevádzky. Ďalší pokus príde automaticky v najbližšom intervale.";
    static_cast<IExchangeView&>(*FormMain).ShowExchangeOutcome("Komunikácia zlyhala", "REST request failed: Operation too slow.\r\n" + advice,
                                                               std::chrono::system_clock::now());
    QLabel* panel = FormMain->statusPanel1;
    // The status bar grows once its layout has run, which a loaded machine may take a while to do.
    for (int i = 0; i < 100 && panel->height() < panel->heightForWidth(panel->width()); ++i)
        ProcessEvents();
    const std::string text = panel->text().toStdString();
    EXPECT_NE(text.find("Operation too slow."), std::string::npos) << text;
    EXPECT_NE(text.find(advice), std::string::npos) << text;
    // Not cut: the panel is as high as its wrapped lines need.
    EXPECT_TRUE(panel->wordWrap());
    EXPECT_GE(panel->height(), panel->heightForWidth(panel->width()));
    // A lower bound on width, so wrapping cannot pass by squeezing the panel into a narrow column.
    EXPECT_GE(panel->contentsRect().width(), 200);
    // A click shows it whole in a box, with the time.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), panel->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // A button release alone is enough to open the box.
    QApplication::sendEvent(panel, &release);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text.rfind("Viverada: Komunikácia zlyhala (", 0), 0u) << dialogs.shown[0].text;
    EXPECT_NE(dialogs.shown[0].text.find(advice), std::string::npos);
}

// Hiding a tray icon deletes the balloon it shows (a window of its own) at once: the end's hiding
// must not reach a window that went while others were hidden. Each of these two deletes the
// other as it hides, whichever the list gives first.
class GoesWithTheOther : public QWidget {
public:
    // The test points each widget at the other, so whichever hides first deletes the other.
    QWidget* other = nullptr;

protected:
    void hideEvent(QHideEvent* event) override
    {
        // The pointer is cleared before the delete, so this widget keeps no pointer to the widget
        // it deleted.
        delete std::exchange(other, nullptr);
        QWidget::hideEvent(event);
    }
};

TEST(HideForTheEnd, WindowDeletedWhileAnotherHidesIsPassedOver)
{
    TestApplication();
    auto* first = new GoesWithTheOther;
    auto* second = new GoesWithTheOther;
    first->other = second;
    second->other = first;
    // A QPointer becomes null when its widget is deleted, so the test can tell afterwards which
    // widget is left.
    const QPointer<QWidget> firstLeft(first);
    const QPointer<QWidget> secondLeft(second);
    first->show();
    second->show();
    QCoreApplication::processEvents();

    // Whichever widget is hidden first deletes the other, so HideForTheEnd must pass over the
    // deleted one without touching it.
    HideForTheEnd();

    // Exactly one of the two is gone: the one hidden first deleted the other.
    EXPECT_NE(firstLeft.isNull(), secondLeft.isNull()) << "one window is deleted as the other hides";
    // data() of a null QPointer gives a null pointer, and deleting that does nothing, so the
    // survivor is freed whichever it is.
    delete firstLeft.data();
    delete secondLeft.data();
}

} // namespace
