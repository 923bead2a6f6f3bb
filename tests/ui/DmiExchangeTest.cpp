#include "UiAccessPointFixture.h"

#include "BatchFixture.h"
#include "RawHttpServer.h"
#include "accesspoint/TDMI.h"
#include "platform/DateTime.h"
#include "ui/DmiExchange.h"
#include "ui/DocumentTree.h"
#include "ui/QtDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QEvent>
#include <QTimer>
#include <QFontMetrics>
#include <QWindow>
#include <QLabel>
#include <QMessageBox>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

// The main window running its exchanges with the access point module against a fake access
// point; offscreen there is no tray, so the window stands in for it.
class DmiExchangeTest : public UiAccessPointFixture {
protected:
    void SetUp() override
    {
        UiAccessPointFixture::SetUp();
        CurrentSender.EndpointId = "12345678";
        FormMain->SetExchange(&exchange);
        FormMain->receivedInvoicesClick();
        dialogs.shown.clear();
    }

    void TearDown() override
    {
        FormMain->SetExchange(nullptr);
        UiAccessPointFixture::TearDown();
    }

    QMessageBox* NoticeBox() const { return FormMain->findChild<QMessageBox*>(QStringLiteral("noticeBox")); }

    // The warning shown without a tray, as one text; "" when none is shown.
    std::string ShownNotice() const
    {
        QMessageBox* box = NoticeBox();
        if (!box || !box->isVisible())
            return {};
        return (box->text() + QStringLiteral("\n") + box->informativeText()).toStdString();
    }

    TDmiExchange exchange;
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(DmiExchangeTest, EveryFailureOfABatchReachesTheUserOnceWithoutStoppingTheExchange)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool send;
        std::vector<std::string> shown;
    };
    FakeAnswer refused;
    refused.status = 503;
    refused.body = "Server je preťažený";
    // An access point that keeps the connection after answering, then drops it on the call
    // named `closedAt` without a word: the call is not sent again, lest it be served twice.
    std::string closedAt;
    RawHttpServer dropping([&closedAt](const std::string& head) -> std::string {
        const std::string line = head.substr(0, head.find("\r\n"));
        if (line.find(closedAt) != std::string::npos)
            return {};
        const std::string body = line.find("/api/auth") != std::string::npos ? R"({"message":"token-7"})"
                                                                            : R"({"message":[{"id":7}]})";
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    });
    const auto droppedAt = [&](const char* resource) {
        return [&closedAt, &dropping, resource] {
            closedAt = resource;
            ApiServerUrl = "http://127.0.0.1:" + std::to_string(dropping.Port()) + "/accesspoint";
        };
    };
    const std::string closed = "the connection closed before the answer";
    const std::string unreachable = "Prístupový bod nie je dostupný alebo neodpovedá včas.";
    const Case cases[] = {
        {"wrong password, receive", [] { CurrentSender.ApiPassword = "zlé heslo"; }, false,
         {"Stav príjmu Trelvon", "Počet prijatých: 0", "Chyba počas príjmu Trelvon od poštára.", "401",
          "API ID alebo heslo nie je správne", "\"Konfigurácia\""}},
        {"wrong password, send", [] { CurrentSender.ApiPassword = "zlé heslo"; }, true,
         {"Stav odoslania Trelvon", "Počet odoslaných: 0", "Chyba pri získaní tokenu z API servera.", "401",
          "API ID alebo heslo nie je správne"}},
        {"failed list call", [&] { fake.SetAnswer("/api/peppol/undownloaded", refused); }, false,
         {"Stav príjmu Trelvon", "Chyba počas príjmu Trelvon od poštára.", "503",
          "Prístupový bod hlási chybu na svojej strane.", "v najbližšom intervale"}},
        {"connection closed before the list's answer", droppedAt("/api/peppol/undownloaded"), false,
         {"Stav príjmu Trelvon", "Chyba počas príjmu Trelvon od poštára.", closed, unreachable, "v najbližšom intervale"}},
        {"connection closed before the document's answer", droppedAt("/api/peppol/receive"), false,
         {"Stav príjmu Trelvon", "Chyba počas príjmu Trelvon od poštára.", "Trelvona 7: ", closed, unreachable,
          "Bude vyžiadaná znova pri ďalšej komunikácii."}},
    };
    WriteBytes(work / "INBOX" / "a.xml", SmallInvoice("FA1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApiServerUrl = fake.BaseUrl();
        CurrentSender.ApiPassword = kPassword;
        fake.ClearAnswers();
        if (NoticeBox())
            NoticeBox()->hide();
        c.prepare();
        (c.send ? FormMain->sendInvoice : FormMain->receiveInvoices)->trigger();
        const std::string shown = ShownNotice();
        for (const std::string& part : c.shown)
            EXPECT_TRUE(Contains(shown, part)) << part << " in: " << shown;
        EXPECT_FALSE(Contains(shown, "zlé heslo"));
        // Not a modal box: an unattended program goes on exchanging.
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_TRUE(FormMain->tmrDownload->isActive() || ScanServerTimeout == 0);
    }
}

TEST_F(DmiExchangeTest, NoWindowShowsAQuotedSecretYetEveryProgramSentenceStandsWhole)
{
    // The password is also a word of the program's own sentences.
    const std::string password = "heslo";
    fake.AddUser(kUser, password);
    CurrentSender.ApiPassword = password;
    const std::string quoted = "Odpoveď: heslo, JSON \"he\\u0073lo\", percent h%65slo";
    struct Case {
        const char* name;
        std::function<std::string()> show; // what the user sees after the call
        bool quotes;                       // an answer quoted the password
        const char* sentence;              // the program's own, the password's word in it or not
    };
    const Case cases[] = {
        {"balloon after a refused login",
         [&] {
             fake.SetAnswer("/api/auth", {401, quoted, "text/plain"});
             FormMain->receiveInvoices->trigger();
             return ShownNotice() + "\n" + FormMain->statusPanel1->text().toStdString() + "\n" +
                    FormMain->statusPanel1->toolTip().toStdString();
         },
         false, "Prístupový bod odmietol prihlásenie: API ID alebo heslo nie je správne."},
        {"balloon of a batch whose answer quotes it",
         [&] {
             fake.SetAnswer("/api/peppol/undownloaded", {401, quoted, "text/plain"});
             FormMain->receiveInvoices->trigger();
             return ShownNotice() + "\n" + FormMain->statusPanel1->toolTip().toStdString();
         },
         true, "Chyba počas príjmu Trelvon od poštára."},
        {"dialog of the server test",
         [&] {
             fake.SetAnswer("/api/auth/whoami", {401, quoted, "text/plain"});
             FormMain->testConnection->trigger();
             return dialogs.shown.empty() ? std::string() : dialogs.shown.back().text;
         },
         true, "Nedostupný\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.ClearAnswers();
        dialogs.shown.clear();
        if (NoticeBox())
            NoticeBox()->hide();
        const std::string shown = c.show();
        if (c.quotes) {
            EXPECT_TRUE(Contains(shown, "Odpoveď: ***, JSON \"***\", percent ***")) << shown;
        }
        EXPECT_TRUE(Contains(shown, c.sentence)) << shown;
    }
}

int Occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(DmiExchangeTest, WarningsOfOneExchangeStayTogetherAndARepeatedOneIsNotAddedAgain)
{
    CurrentSender.ApiPassword = "zlé heslo";
    WriteBytes(work / "INBOX" / "a.xml", SmallInvoice("FA1"));
    for (int exchangeRun = 1; exchangeRun <= 3; ++exchangeRun) {
        SCOPED_TRACE(exchangeRun);
        FormMain->tmrDownloadTimer();
        const std::string shown = ShownNotice();
        // The receive batch's warning is not pushed out by the send batch's.
        EXPECT_EQ(Occurrences(shown, "Chyba počas príjmu Trelvon od poštára."), 1) << shown;
        EXPECT_EQ(Occurrences(shown, "Chyba pri získaní tokenu z API servera."), 1) << shown;
        // One report for the exchange, the receive batch's lines before the send batch's.
        EXPECT_EQ(Occurrences(shown, "Stav príjmu a odoslania Trelvon"), 1) << shown;
        EXPECT_LT(shown.find("Chyba počas príjmu Trelvon od poštára."), shown.find("Chyba pri získaní tokenu z API servera."))
            << shown;
        // The refused login both batches met, and what to do about it, once.
        EXPECT_EQ(Occurrences(shown, "Kód: 401"), 1) << shown;
        EXPECT_EQ(Occurrences(shown, "API ID alebo heslo nie je správne"), 1) << shown;
    }
    // Closed by the user: the next warning starts afresh.
    NoticeBox()->hide();
    FormMain->receiveInvoices->trigger();
    EXPECT_EQ(Occurrences(ShownNotice(), "Chyba pri získaní tokenu z API servera."), 0);
}

TEST_F(DmiExchangeTest, RejectedDocumentIsReportedAndTheTreeShowsItInError)
{
    fake.RejectDocumentsContaining("ZAMIETNI");
    WriteBytes(work / "INBOX" / "1.xml", SmallInvoice("FA1"));
    WriteBytes(work / "INBOX" / "2.xml", SmallInvoice("ZAMIETNI"));
    FormMain->FillDocumentTree();
    ASSERT_EQ(FormMain->NodeUnsent->childCount(), 2);

    FormMain->sendInvoice->trigger();

    EXPECT_EQ(FormMain->NodeUnsent->childCount(), 0);
    EXPECT_EQ(FormMain->NodeSent->childCount(), 1);
    ASSERT_EQ(FormMain->NodeError->childCount(), 1);
    EXPECT_EQ(FormMain->NodeError->child(0)->text(0).toStdString(), "2.xml");
    const std::string shown = ShownNotice();
    EXPECT_TRUE(Contains(shown, "Počet odoslaných: 1")) << shown;
    EXPECT_TRUE(Contains(shown, "Poštár Trelvonu odmietol.")) << shown;
    EXPECT_TRUE(Contains(shown, "2.xml: ")) << shown;
    EXPECT_TRUE(Contains(shown, "2.json")) << shown;
    EXPECT_TRUE(dialogs.shown.empty());

    // The next batch that has nothing to say leaves the warning as it is and adds nothing.
    NoticeBox()->hide();
    FormMain->receiveInvoices->trigger();
    EXPECT_EQ(ShownNotice(), "");
}

// A document of our own refused before it went out is that document's fault, told with its name
// and what to do where it was written, never with the advice for a broken document someone sent
// us; the exchange itself went well. Only an exchange that did not happen failed.
TEST_F(DmiExchangeTest, RefusedDocumentOfOurOwnIsItsFaultAndNotAFailedExchange)
{
    const std::string twoRoots = SmallInvoice("FA1") + "\n<Invoice/>\n";
    std::string utf8UnderWindows1250 = SmallInvoice("FA2");
    utf8UnderWindows1250.replace(utf8UnderWindows1250.find("UTF-8"), 5, "windows-1250");
    const std::string mendA = "Opravte súbor a.xml v programe, ktorý ho vytvoril, a uložte ho znova do INBOX.";
    const std::string encodingB = "Súbor b.xml sa dá čítať aj ako UTF-8: na riadku 13 ako 'Dodávateľ', podľa "
                                  "deklarácie 'windows-1250' ako 'DodĂˇvateÄľ'.";
    using Files = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* name;
        Files files;
        bool accessPointDown;
        const char* headline;
        std::vector<std::string> shown;   // in the notice
        std::vector<std::string> inPanel; // what to do, in the notice and the status bar
    } cases[] = {
        {"not well-formed", {{"a.xml", twoRoots}}, false, "1 dokument odmietnutý",
         {"Chyba vo vstupných XML datách.", "a.xml: ", "za koreňovým elementom nasleduje ďalší element", "ERROR"},
         {mendA}},
        {"UTF-8 under an 8-bit declaration", {{"b.xml", utf8UnderWindows1250}}, false, "1 dokument odmietnutý",
         {"Chyba vo vstupných XML datách.", "b.xml: ", "deklaruje kódovanie 'windows-1250'", "ERROR"}, {encodingB}},
        {"one of each", {{"a.xml", twoRoots}, {"b.xml", utf8UnderWindows1250}}, false, "2 dokumenty odmietnuté",
         {"a.xml: ", "b.xml: "}, {mendA, encodingB}},
        {"access point down", {{"a.xml", SmallInvoice("FA1")}}, true, "Komunikácia zlyhala",
         {"Chyba pri získaní tokenu z API servera."}, {"Prístupový bod nie je dostupný alebo neodpovedá včas."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* folder : {"INBOX", "ERROR"}) {
            std::filesystem::remove_all(work / folder);
            std::filesystem::create_directories(work / folder);
        }
        if (NoticeBox())
            NoticeBox()->hide();
        ApiServerUrl = c.accessPointDown ? "http://127.0.0.1:" + std::to_string(FakeAccessPoint::RefusedPort()) + "/accesspoint"
                                         : fake.BaseUrl();
        for (const auto& [name, bytes] : c.files)
            WriteBytes(work / "INBOX" / name, bytes);

        FormMain->sendInvoice->trigger();

        const std::string shown = ShownNotice();
        const std::string panel = FormMain->statusPanel1->text().toStdString();
        EXPECT_EQ(panel.rfind(std::string(c.headline) + " (", 0), 0u) << panel;
        for (const std::string& part : c.shown)
            EXPECT_TRUE(Contains(shown, part)) << part << " not in: " << shown;
        for (const std::string& step : c.inPanel) {
            EXPECT_TRUE(Contains(shown, step)) << step << " not in: " << shown;
            EXPECT_TRUE(Contains(panel, step)) << step << " not in: " << panel;
        }
        const std::string tooltip = FormMain->statusPanel1->toolTip().toStdString();
        for (const std::string& text : {shown, panel, tooltip})
            EXPECT_FALSE(Contains(text, "odosielateľa")) << text;
        const int files = static_cast<int>(c.files.size());
        EXPECT_EQ(FormMain->NodeError->childCount(), c.accessPointDown ? 0 : files);
        EXPECT_EQ(FormMain->NodeUnsent->childCount(), c.accessPointDown ? files : 0);
    }
    ApiServerUrl = fake.BaseUrl();
}

// A document of our own that does not read as XML yet, still being written an exchange interval
// later, says itself what becomes of it: not the advice for a broken document someone sent us.
TEST_F(DmiExchangeTest, DocumentStillWrittenSaysWhatBecomesOfItAndNotWhomToAsk)
{
    const std::string whole = SmallInvoice("FA1");
    const std::filesystem::path file = work / "INBOX" / "a.xml";
    WriteBytes(file, whole.substr(0, 300));
    FormMain->sendInvoice->trigger();
    WriteBytes(file, whole.substr(0, 600));
    const auto later = std::chrono::minutes(std::max(ScanServerTimeout, 2) + 1);
    platform::SetClock([later] { return std::chrono::system_clock::now() + later; });
    FormMain->sendInvoice->trigger();
    platform::SetClock({});

    const std::string shown = ShownNotice();
    EXPECT_TRUE(Contains(shown, "Súbor v INBOX stále nie je dopísaný.")) << shown;
    EXPECT_TRUE(Contains(shown, "a.xml: ")) << shown;
    const std::string panel = FormMain->statusPanel1->text().toStdString();
    EXPECT_TRUE(Contains(panel, "stále mení; odošle sa alebo presunie do ERROR, keď sa prestane meniť.")) << panel;
    const std::string tooltip = FormMain->statusPanel1->toolTip().toStdString();
    for (const std::string& text : {shown, panel, tooltip})
        EXPECT_FALSE(Contains(text, "odosielateľa")) << text;
    EXPECT_EQ(FormMain->NodeUnsent->childCount(), 1);
    EXPECT_EQ(FormMain->NodeError->childCount(), 0);
}

TEST_F(DmiExchangeTest, CountWithoutATrayIsReadableInTheStatusBar)
{
    FakeWaitingDocument waiting;
    waiting.xml = SmallInvoice("FA7", "12345678", "2025-03-01", "36123456");
    fake.AddWaitingDocument(waiting);
    FormMain->receiveInvoices->trigger();

    const QString message = FormMain->statusBottom->currentMessage();
    EXPECT_EQ(message.toStdString(), "Stav príjmu Trelvon: Počet prijatých: 1");
    EXPECT_EQ(FormMain->NodeReceived->childCount(), 1);
    // The version and caption panels give way; the message has the bar's width but the last panel's.
    EXPECT_FALSE(FormMain->statusPanel0->isVisible());
    EXPECT_FALSE(FormMain->statusPanel1->isVisible());
    const int room = FormMain->statusBottom->width() - FormMain->statusPanel2->width();
    EXPECT_LT(QFontMetrics(FormMain->statusBottom->font()).horizontalAdvance(message), room - 20);
    EXPECT_EQ(ShownNotice(), "");
}

TEST_F(DmiExchangeTest, ManyNoticesAreHandedOutOnceAsTheCountAndTheFirstFew)
{
    for (int i = 1; i <= 8; ++i)
        dmi->BatchNotices.push_back({"Poštár Trelvonu odmietol.", std::to_string(i) + ".xml: zlé IČO"});
    const TBatchNotice notice = exchange.TakeNotice();
    EXPECT_EQ(notice.Title, "Počas komunikácie s poštárom nastali chyby: 8");
    EXPECT_TRUE(Contains(notice.Text, "5.xml")) << notice.Text;
    EXPECT_FALSE(Contains(notice.Text, "6.xml")) << notice.Text;
    EXPECT_TRUE(Contains(notice.Text, "a ďalšie: 3 (errorLog.txt")) << notice.Text;
    // Handed out once: the next batch starts from nothing.
    EXPECT_TRUE(dmi->BatchNotices.empty());
    const TBatchNotice again = exchange.TakeNotice();
    EXPECT_EQ(again.Title + again.Text, "");
}

// Records what a label showed each time it was painted, and how far the fake access point had got
// by then.
class PaintRecorder : public QObject {
public:
    PaintRecorder(QWidget* watched, const FakeAccessPoint& fake) : fake_(fake) { watched->installEventFilter(this); }
    struct Paint {
        std::string message;
        std::size_t requests;
    };
    std::vector<Paint> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            paints.push_back({static_cast<QLabel*>(watched)->text().toStdString(), fake_.Requests().size()});
        return false;
    }

private:
    const FakeAccessPoint& fake_;
};

TEST_F(DmiExchangeTest, BusyStateIsPaintedBeforeTheBatchesHoldTheWindow)
{
    // Exposed first, so that the window paints at all.
    for (int i = 0; i < 100 && !(FormMain->windowHandle() && FormMain->windowHandle()->isExposed()); ++i)
        ProcessEvents();
    ASSERT_TRUE(FormMain->windowHandle()->isExposed());
    ProcessEvents();
    fake.SetDelayMs(200);
    WriteBytes(work / "INBOX" / "a.xml", SmallInvoice("FA1"));
    PaintRecorder recorder(FormMain->statusBusy, fake);

    FormMain->tmrDownloadTimer();

    const auto busyBeforeAnyRequest = std::find_if(recorder.paints.begin(), recorder.paints.end(), [](const auto& p) {
        return p.message == "Prebieha komunikácia s poštárom" && p.requests == 0;
    });
    EXPECT_NE(busyBeforeAnyRequest, recorder.paints.end());
    EXPECT_GT(fake.Requests().size(), 0u);
    EXPECT_EQ(FormMain->TrayIconPeppol->toolTip().toStdString(), "Viverada");
    // Once the exchange ended, the busy text is gone.
    EXPECT_FALSE(FormMain->statusBusy->isVisible());
}


TEST_F(DmiExchangeTest, SlowAccessPointLeavesTheWindowServingEventsAndConflictingCommandsGreyed)
{
    fake.SetDelayMs(300);
    for (int i = 1; i <= 3; ++i)
        WriteBytes(work / "INBOX" / ("invoice" + std::to_string(i) + ".xml"), SmallInvoice("FA" + std::to_string(i)));
    const auto calls = [&](const char* path) { return static_cast<int>(fake.RequestsTo(path).size()); };

    // Everything below runs on the window thread while the exchange is on.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = -1;
    std::vector<qint64> gaps;
    int ticks = 0;
    bool greyed = true;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (lastTick >= 0)
            gaps.push_back(now - lastTick);
        lastTick = now;
        if (++ticks == 3) {
            // A click meanwhile is not run late: the button is greyed and ignores it.
            FormMain->Button2->click();
            // Neither a command nor a timer stacks a second exchange on this one.
            FormMain->sendInvoice->trigger();
            FormMain->tmrDownloadTimer();
        }
        greyed = greyed && !FormMain->configuration->isEnabled() && !FormMain->Button2->isEnabled()
                 && !FormMain->testConnection->isEnabled() && !FormMain->sendInvoice->isEnabled();
    });
    watch.start();
    FormMain->tmrDownloadTimer();
    watch.stop();

    EXPECT_GE(clock.elapsed(), 1000) << "the fake answers slowly";
    EXPECT_GE(ticks, 10);
    // A window thread held by the batches would show a gap of a whole answer (300 ms) for each
    // request; one scheduler hiccup on a loaded machine is not that.
    ASSERT_GE(gaps.size(), 2u);
    std::sort(gaps.begin(), gaps.end(), std::greater<>());
    EXPECT_LT(gaps[1], 200);
    EXPECT_LT(gaps[0], 500);
    EXPECT_TRUE(greyed);
    EXPECT_EQ(calls("/api/peppol/undownloaded"), 1) << "one exchange";
    EXPECT_EQ(calls("/api/peppol/send"), 3) << "each document once";
    EXPECT_FALSE(FormConfig->isVisible());
    ProcessEvents();
    EXPECT_FALSE(FormConfig->isVisible());
    EXPECT_TRUE(FormMain->configuration->isEnabled());
    EXPECT_TRUE(FormMain->Button2->isEnabled());
    EXPECT_EQ(FormMain->statusBottom->currentMessage().toStdString(), "Stav odoslania Trelvon: Počet odoslaných: 3");
}

// The boxes the program's Qt dialogs show beside the window while an exchange runs, by kind:
// "boxBesideExchange" for messages, "refusalBesideExchange" for why questions were not asked.
std::vector<QMessageBox*> VisibleBoxes(const char* objectName)
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window);
            box && box->isVisible() && box->objectName() == QLatin1String(objectName))
            boxes.push_back(box);
    return boxes;
}

// The program's own Qt dialogs for one test; afterwards the boxes it left are closed and the
// fixture's fake answers again.
class RealDialogs {
public:
    explicit RealDialogs(FakeDialogs& fake) : fake(fake) { platform::SetDialogs(&qt); }
    ~RealDialogs()
    {
        for (QMessageBox* box : VisibleBoxes("boxBesideExchange"))
            box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::SetDialogs(&fake);
    }
    RealDialogs(const RealDialogs&) = delete;
    RealDialogs& operator=(const RealDialogs&) = delete;

private:
    FakeDialogs& fake;
    TQtDialogs qt;
};

TEST_F(DmiExchangeTest, DialogsDuringASlowExchangeNeitherHoldItNorWaitForAnAnswer)
{
    fake.SetDelayMs(300);
    WriteBytes(work / "INBOX" / "a.xml", SmallInvoice("FA1"));
    RealDialogs real(dialogs);
    const QString refused = QStringLiteral("Prebieha komunikácia s poštárom: skúste to po jej skončení.");
    using platform::DialogKind;
    struct Call {
        const char* name;
        std::function<bool()> show; // true for a positive answer
        const char* title;
        QString text;
        qint64 tookMs = -1;
        bool answer = true;
        bool duringExchange = false;
    };
    Call calls[] = {
        {"message",
         [] {
             platform::Dialogs().ShowMessage(DialogKind::Warning, "Chyba vo vstupnom súbore.", "Súbor b.xml nie je XML.");
             return false;
         },
         "Chyba vo vstupnom súbore.", QStringLiteral("Súbor b.xml nie je XML.")},
        {"plain message",
         [] {
             platform::Dialogs().ShowPlain("Vyberte dokument typu faktúra");
             return false;
         },
         "Viverada", QStringLiteral("Vyberte dokument typu faktúra")},
        {"yes or no",
         [] { return platform::Dialogs().AskYesNo(DialogKind::Warning, "Dobropis k faktúre č. FA1", "Vytvoriť?"); },
         "Dobropis k faktúre č. FA1", refused},
        {"yes or no, answered as clicked",
         [] {
             std::optional<bool> answer;
             platform::Dialogs().AskYesNoThen(DialogKind::Warning, "Dobropis k faktúre č. FA2", "Vytvoriť?",
                                              [&answer](bool yes) { answer = yes; });
             // Answered before the call returns: No, never later.
             return !answer || *answer;
         },
         "Dobropis k faktúre č. FA2", refused},
        {"ok or cancel",
         [] {
             return platform::Dialogs().AskOkCancel(DialogKind::Warning, "Spracovanie Trelvon", "Ukončiť program?");
         },
         "Spracovanie Trelvon", refused},
    };

    QElapsedTimer clock;
    clock.start();
    // A modal box would hold the exchange until someone closes it: from this time on the test
    // closes it itself, so that it fails instead of hanging.
    constexpr qint64 kHeldMs = 6000;
    QTimer closer;
    closer.setInterval(100);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (clock.elapsed() > kHeldMs)
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                modal->reject();
    });
    closer.start();
    // The titles of the boxes that say why a question was not asked, after each refused question.
    std::vector<std::vector<std::string>> refusalsDuring;
    int ticks = 0;
    QTimer during;
    during.setInterval(20);
    QObject::connect(&during, &QTimer::timeout, [&] {
        // Once, while the batches are waiting for the slow access point.
        if (++ticks != 5)
            return;
        for (Call& call : calls) {
            call.duringExchange = !FormMain->configuration->isEnabled() && !FormMain->tmrDownload->isActive();
            QElapsedTimer took;
            took.start();
            call.answer = call.show();
            call.tookMs = took.elapsed();
            if (call.text == refused) {
                refusalsDuring.emplace_back();
                for (QMessageBox* box : VisibleBoxes("refusalBesideExchange"))
                    refusalsDuring.back().push_back(box->windowTitle().toStdString());
            }
        }
    });
    during.start();
    FormMain->tmrDownloadTimer();
    const qint64 exchangeMs = clock.elapsed();
    during.stop();

    EXPECT_EQ(fake.RequestsTo("/api/peppol/send").size(), 1u);
    EXPECT_GE(exchangeMs, 600) << "the fake answers slowly";
    EXPECT_LT(exchangeMs, kHeldMs) << "the exchange was held by a dialog";
    EXPECT_TRUE(FormMain->tmrDownload->isActive() || ScanServerTimeout == 0);
    EXPECT_TRUE(FormMain->configuration->isEnabled());
    // Refusals do not stack up: one box, the latest question's title, and it went away with the
    // exchange. The messages stay until their user closes them.
    EXPECT_EQ(refusalsDuring, (std::vector<std::vector<std::string>>{
                                  {"Dobropis k faktúre č. FA1"}, {"Dobropis k faktúre č. FA2"}, {"Spracovanie Trelvon"}}));
    EXPECT_TRUE(VisibleBoxes("refusalBesideExchange").empty());
    const std::vector<QMessageBox*> boxes = VisibleBoxes("boxBesideExchange");
    ASSERT_EQ(boxes.size(), 2u);
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        EXPECT_TRUE(call.duringExchange);
        EXPECT_GE(call.tookMs, 0);
        EXPECT_LT(call.tookMs, 200);
        EXPECT_FALSE(call.answer);
        if (call.text == refused)
            continue;
        // Each message's box, beside the window, saying what the call said.
        const auto box = std::find_if(boxes.begin(), boxes.end(), [&](QMessageBox* b) {
            return b->windowTitle().toStdString() == call.title && b->text() == call.text;
        });
        ASSERT_NE(box, boxes.end());
        EXPECT_EQ((*box)->windowModality(), Qt::NonModal);
        EXPECT_EQ((*box)->buttons().size(), 1);
    }
    // A box closed by its user goes away for good.
    QPointer<QMessageBox> first = boxes.front();
    first->button(QMessageBox::Ok)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    // Once the exchange has ended, a question is asked and waits for its answer again.
    bool askedModally = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        askedModally = box && box->button(QMessageBox::Yes);
        if (askedModally)
            box->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(platform::Dialogs().AskYesNo(DialogKind::Warning, "Ukážková faktúra", "Prepísať ho?"));
    EXPECT_TRUE(askedModally);
}


TEST_F(DmiExchangeTest, FailureForAMissingWorkFolderNamesTheFolderAndWhatToDo)
{
    WriteBytes(work / "INBOX" / "a.xml", SmallInvoice("FA1"));
    std::filesystem::remove_all(work / "IMPORT"); // an unmounted share looks the same
    FormMain->sendInvoice->trigger();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const std::string text = dialogs.shown[0].text;
    // The program's own text first, then what happened and what to do.
    EXPECT_EQ(text.rfind("Súbor zámku", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n\r\nPracovný priečinok " + (work / "IMPORT").string() + " neexistuje"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"Konfigurácia\""), std::string::npos) << text;
}

} // namespace

// An access point that takes the whole document and answers nothing that says whether it took it:
// the document is set aside, and the notice, the tree and the status bar say what happened and
// what to do, not that anything failed or will be tried again by itself.
TEST_F(DmiExchangeTest, DocumentTheAccessPointMayHaveIsShownAsWaitingWithWhatToDo)
{
    fake.SetAnswer("/api/peppol/send", {200, "<html><body>Request blocked</body></html>", "text/html"});
    WriteBytes(work / "INBOX" / "1.xml", SmallInvoice("FA1"));
    WriteBytes(work / "INBOX" / "2.xml", SmallInvoice("FA2"));

    FormMain->sendInvoice->trigger();

    const std::string shown = ShownNotice();
    EXPECT_TRUE(Contains(shown, "Poštár Trelvonu možno prijal.")) << shown;
    EXPECT_TRUE(Contains(shown, "1 Trelvona čaká na overenie")) << shown;
    EXPECT_LT(shown.find("premenujte"), shown.find("Odpoveď poštára (HTTP 200):\nRequest blocked")) << shown;
    EXPECT_FALSE(Contains(shown, "v najbližšom intervale")) << shown;
    // Waiting, not failed: neither the page's markup nor the word for a failure.
    for (const char* wrong : {"<html", "</", "\\n", "Chyba", "chyba"})
        EXPECT_FALSE(Contains(shown, wrong)) << wrong << " in: " << shown;
    // The batch stopped at the set-aside document; the other one is not stuck.
    EXPECT_TRUE(Contains(shown, "Počet odoslaných: 0")) << shown;
    EXPECT_TRUE(Contains(shown, "Ostatné Trelvony z INBOX odídu pri ďalšej komunikácii.")) << shown;
    const std::string panel = FormMain->statusPanel1->text().toStdString();
    EXPECT_EQ(panel.rfind("1 Trelvona čaká na overenie (", 0), 0u) << panel;
    EXPECT_FALSE(Contains(panel, "automaticky")) << panel;
    ASSERT_EQ(FormMain->NodeUnsent->childCount(), 2);
    EXPECT_EQ(FormMain->NodeUnsent->child(0)->text(0).toStdString(), "2.xml");
    EXPECT_EQ(FormMain->NodeUnsent->child(1)->text(0).toStdString(), "1.xml.unclear");
    EXPECT_TRUE(FormMain->NodeUnsent->child(1)->data(0, AwaitingRole).isValid());
}

// While another batch's lock holds the exchanges off, each one says why and when it goes on: the
// status line and the tray at every tick, the notice where the user asked; once an exchange runs,
// both go.
TEST_F(DmiExchangeTest, ExchangesHeldOffByAnotherBatchsLockSayWhyAndWhenUntilOneRuns)
{
    WriteBytes(work / "INBOX" / "a.xml", SmallInvoice("FA1"));
    WriteBytes(GetLockFilePath(), TBatchLock::OwnerMark(static_cast<long>(::getppid()), TBatchLock::BootId()));
    const std::string why = "patrí výmene inej kópie programu Viverada na tomto počítači";
    const std::string when = "Výmena pokračuje pri najbližšej komunikácii po jej skončení.";
    const auto panel = [] { return FormMain->statusPanel1->text().toStdString(); };

    for (int tick = 0; tick < 3; ++tick) {
        SCOPED_TRACE(tick);
        FormMain->tmrDownloadTimer();
        EXPECT_TRUE(Contains(panel(), "Výmena s poštárom čaká")) << panel();
        EXPECT_TRUE(Contains(panel(), why)) << panel();
        EXPECT_TRUE(Contains(panel(), when)) << panel();
        EXPECT_FALSE(Contains(panel(), "zlyhala")) << panel();
        EXPECT_TRUE(Contains(FormMain->TrayIconPeppol->toolTip().toStdString(), why));
        // Asked by no one, at every interval: no box piles up.
        EXPECT_EQ(ShownNotice(), "");
    }
    FormMain->sendInvoice->trigger();
    const std::string notice = ShownNotice();
    EXPECT_TRUE(Contains(notice, why)) << notice;
    EXPECT_TRUE(Contains(notice, when)) << notice;
    EXPECT_FALSE(Contains(notice, "Počet odoslaných")) << notice;
    EXPECT_TRUE(Contains(panel(), why)) << panel();
    EXPECT_TRUE(fake.SentDocuments().empty());

    std::filesystem::remove(GetLockFilePath());
    FormMain->tmrDownloadTimer();
    EXPECT_EQ(fake.SentDocuments().size(), 1u);
    EXPECT_EQ(panel(), "Prehľad evidovaných faktúr");
    EXPECT_FALSE(Contains(ShownNotice(), why)) << ShownNotice();
    EXPECT_FALSE(Contains(FormMain->TrayIconPeppol->toolTip().toStdString(), why));
}

// An exchange asked for while other calls to the access point run (a connection test) is not run:
// the status bar says so, and when it goes on.
TEST_F(DmiExchangeTest, ExchangeThatCannotStartBesideOtherCallsSaysWhen)
{
    std::promise<std::string> shown;
    std::future<std::string> message = shown.get_future();
    ASSERT_TRUE(FormMain->RunAccessPointCalls([&] {
        QMetaObject::invokeMethod(FormMain, [&] {
            FormMain->tmrDownloadTimer();
            shown.set_value(FormMain->statusBottom->currentMessage().toStdString());
        }, Qt::QueuedConnection);
        message.wait_for(std::chrono::seconds(10));
    }));
    ASSERT_EQ(message.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(message.get(), "Prebieha iná komunikácia s poštárom: výmena sa spustí v najbližšom intervale.");
    EXPECT_TRUE(fake.Requests().empty());
}
