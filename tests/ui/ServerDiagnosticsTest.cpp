/*
 * Tests the connection diagnostics against a fake access point. These cover the tray's connection
 * test and the configuration window's test, whose server calls must leave the window thread free,
 * as well as the availability check alone, the login, the saved document list and the masking of
 * the saved password in messages. WindowThreadPulse runs a 20 ms timer while a command runs and
 * records the gaps between its ticks. ExpectWindowThreadServed fails on long gaps, and each tick's
 * callback checks that controls stay greyed out and, at the third tick, tries to start a second
 * test or an exchange. The other tests read the dialogs recorded by the fake dialog layer and the
 * requests the fake access point received.
 */
#include "UiAccessPointFixture.h"

#include "config/AccessPointSettings.h"
#include "accesspoint/SecretMask.h"
#include "accesspoint/TDMI.h"
#include "ui/FormConfig.h"
#include "ui/ServerDiagnostics.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using platform::DialogKind;

using ServerDiagnosticsTest = UiAccessPointFixture;

// Takes the window thread's pulse while a command runs on it: a 20 ms timer whose gaps are kept,
// and a check run at every tick.
class WindowThreadPulse {
public:
    // Starts the clock and the timer together. Each timeout stores the gap since the previous
    // tick, none on the first tick because last_ is still -1, then passes the 1-based tick count
    // to atTick.
    explicit WindowThreadPulse(std::function<void(int tick)> atTick) : atTick_(std::move(atTick))
    {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            if (last_ >= 0)
                gaps_.push_back(now - last_);
            last_ = now;
            atTick_(++ticks_);
        });
        timer_.start(20);
    }
    // Called as soon as the command returns, so later ticks do not count.
    void Stop() { timer_.stop(); }
    qint64 Elapsed() const { return clock_.elapsed(); }
    int Ticks() const { return ticks_; }
    // The gaps, longest first.
    std::vector<qint64> Gaps() const
    {
        std::vector<qint64> gaps = gaps_;
        std::sort(gaps.begin(), gaps.end(), std::greater<>());
        return gaps;
    }

private:
    std::function<void(int)> atTick_;
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = -1;
    std::vector<qint64> gaps_;
    int ticks_ = 0;
};

// A window thread held by the calls would show a gap of a whole answer; one scheduler hiccup on
// a loaded machine is not that.
void ExpectWindowThreadServed(const WindowThreadPulse& pulse)
{
    const std::vector<qint64> gaps = pulse.Gaps();
    // At least two gaps means at least three ticks happened during the command.
    ASSERT_GE(gaps.size(), 2u);
    // Only the second-longest gap must stay under 200 ms, so one stall of up to 500 ms is
    // tolerated. For example, gaps of 350, 21 and 20 ms pass, while a thread held through two 400
    // ms answers would fail on gaps[1].
    EXPECT_LT(gaps[1], 200);
    EXPECT_LT(gaps[0], 500);
}


TEST_F(ServerDiagnosticsTest, TrayTestAgainstASilentOrSlowAccessPointLeavesTheWindowServingEvents)
{
    // With a 1000 ms read time-out, the 4000 ms delay ends in the unavailability warning. The 400
    // ms delay stays inside it and gives both information dialogs.
    ApiReadTimeoutMs = 1000;
    const struct {
        const char* name;
        int delayMs;
        std::vector<DialogKind> shown;
        const char* advice; // in the last dialog
    } cases[] = {
        {"never answers", 4000, {DialogKind::Warning}, "Prístupový bod nie je dostupný alebo neodpovedá včas."},
        {"answers slowly", 400, {DialogKind::Information, DialogKind::Information}, ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        dialogs.shown.clear();
        fake.ClearRecords();
        fake.SetDelayMs(row.delayMs);
        bool busyMeanwhile = true;
        // busyMeanwhile stays true only if, at every tick, the test, exchange and configuration
        // controls are disabled and the busy indicator is visible.
        WindowThreadPulse pulse([&](int tick) {
            busyMeanwhile = busyMeanwhile && !FormMain->testConnection->isEnabled() && !FormMain->Button2->isEnabled() &&
                            !FormMain->configuration->isEnabled() && !FormMain->statusBusy->isHidden();
            if (tick == 3) {
                // One test at a time, and no exchange beside it.
                FormMain->testConnectionClick();
                FormMain->tmrDownloadTimer();
            }
        });
        // trigger returns only after the outcome dialogs, so ticks counted in between prove that
        // the event loop kept serving the window while the calls ran.
        FormMain->testConnection->trigger();
        pulse.Stop();

        // Either way at least 400 ms pass: the slow fake answers after 400 ms, and the silent one
        // is cut off by the 1000 ms time-out.
        EXPECT_GE(pulse.Elapsed(), 400) << "the fake answers slowly or not at all";
        EXPECT_GE(pulse.Ticks(), 10);
        ExpectWindowThreadServed(pulse);
        EXPECT_TRUE(busyMeanwhile);
        // A single whoami request, despite the second test started at tick 3, shows that the
        // re-entry was refused. No request to /api/peppol/undownloaded shows that the exchange
        // timer's handler did nothing while the test ran.
        EXPECT_EQ(fake.RequestsTo("/api/auth/whoami").size(), 1u);
        EXPECT_TRUE(fake.RequestsTo("/api/peppol/undownloaded").empty());
        ASSERT_EQ(dialogs.shown.size(), row.shown.size());
        for (std::size_t i = 0; i < row.shown.size(); ++i)
            EXPECT_EQ(dialogs.shown[i].kind, row.shown[i]);
        // The slow row's advice is an empty string, which find locates at position 0, so only the
        // silent row checks a sentence.
        EXPECT_NE(dialogs.shown.back().text.find(row.advice), std::string::npos) << dialogs.shown.back().text;
        EXPECT_TRUE(FormMain->testConnection->isEnabled());
        EXPECT_TRUE(FormMain->statusBusy->isHidden());
    }
}

TEST_F(ServerDiagnosticsTest, ConfigurationTestRunsOffTheWindowThreadOneAtATimeWithItsAdvice)
{
    // The connection test object lives on this stack, so it is handed to the configuration window
    // here and taken back at the end.
    TDmiConnectionTest calls;
    FormConfig->SetConnectionTest(&calls);
    FormMain->configuration->trigger();
    FormConfig->EditPassword->setText(QStringLiteral("heslo"));
    // The window's password unlocks the settings panel; pnlTop being visible shows that the
    // settings are open.
    FormConfig->BitBtnPswEnter->click();
    ASSERT_TRUE(FormConfig->pnlTop->isVisible());
    // Each answer takes 400 ms, and the availability and login calls make two answers, which gives
    // the 800 ms bound below.
    fake.SetDelayMs(400);
    const struct {
        const char* name;
        const char* password;
        DialogKind last;
        const char* lastText;
    } cases[] = {
        {"right password", kPassword, DialogKind::Information, " prebehlo v poriadku"},
        // The advice names the password field: a program sentence, shown whole whatever the password.
        {"wrong password", "heslo", DialogKind::Warning, "API ID alebo heslo nie je správne."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        dialogs.shown.clear();
        fake.ClearRecords();
        FormConfig->lbledtApiId->setText(QString::fromUtf8(kUser));
        FormConfig->lbledtPassword->setText(QString::fromUtf8(row.password));
        bool greyedMeanwhile = true;
        WindowThreadPulse pulse([&](int tick) {
            // The test, save and tray-test controls must stay disabled, while the password edit
            // stays usable.
            greyedMeanwhile = greyedMeanwhile && !FormConfig->Button1->isEnabled() && !FormConfig->ButtonSave->isEnabled() &&
                              !FormMain->testConnection->isEnabled() && FormConfig->lbledtPassword->isEnabled();
            // At tick 3, a second click and a tray test are attempted. The single whoami and auth
            // requests checked below show that both were refused.
            if (tick == 3) {
                FormConfig->Button1->click();
                FormMain->testConnectionClick();
            }
        });
        FormConfig->Button1->click();
        pulse.Stop();

        EXPECT_GE(pulse.Elapsed(), 800) << "two slow answers";
        ExpectWindowThreadServed(pulse);
        EXPECT_TRUE(greyedMeanwhile);
        EXPECT_EQ(fake.RequestsTo("/api/auth/whoami").size(), 1u);
        EXPECT_EQ(fake.RequestsTo("/api/auth").size(), 1u);
        ASSERT_EQ(dialogs.shown.size(), 2u);
        EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Information);
        EXPECT_EQ(dialogs.shown[1].kind, row.last);
        EXPECT_NE(dialogs.shown[1].text.find(row.lastText), std::string::npos) << dialogs.shown[1].text;
        EXPECT_TRUE(FormConfig->Button1->isEnabled());
        EXPECT_TRUE(FormConfig->ButtonSave->isEnabled());
    }
    // Unhooks the connection test before calls goes out of scope.
    FormConfig->SetConnectionTest(nullptr);
}

TEST_F(ServerDiagnosticsTest, ServerUpAndLoginRightGiveTwoInformationDialogs)
{
    FormMain->testConnection->trigger();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Information);
    EXPECT_EQ(dialogs.shown[0].title, "Server " + fake.BaseUrl());
    EXPECT_EQ(dialogs.shown[1].kind, DialogKind::Information);
    EXPECT_EQ(dialogs.shown[1].title, "Prihlásenie k serveru.");
    EXPECT_EQ(dialogs.shown[1].text, fake.BaseUrl() + " prebehlo v poriadku");
    EXPECT_EQ(fake.RequestsTo("/api/auth").size(), 1u);
    EXPECT_TRUE(fake.Violations().empty());
}

TEST_F(ServerDiagnosticsTest, FailedLoginFollowsTheAvailabilityWithAWarning)
{
    const struct {
        const char* name;
        bool wrongPassword;
        FakeAnswer answer;
    } cases[] = {
        {"wrong password", true, {}},
        {"answer not JSON", false, {200, "<html>", "text/html"}},
        {"server error at login", false, {500, "{}", "application/json"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        dialogs.shown.clear();
        fake.ClearAnswers();
        // A wrong password makes the fake refuse the login. The other rows keep the right password
        // and replace only the /api/auth answer.
        CurrentSender.ApiPassword = row.wrongPassword ? "nespravne" : kPassword;
        if (!row.wrongPassword)
            fake.SetAnswer("/api/auth", row.answer);
        FormMain->testConnectionClick();
        ASSERT_EQ(dialogs.shown.size(), 2u);
        EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Information);
        EXPECT_EQ(dialogs.shown[1].kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.shown[1].title, "Problém s pripojením k serveru.");
        const std::string& text = dialogs.shown[1].text;
        // rfind from position 0 acts as a starts-with check: the warning opens with the server URL
        // and CRLF, and the login's message follows.
        EXPECT_EQ(text.rfind(fake.BaseUrl() + "\r\n", 0), 0u) << text;
        EXPECT_GT(text.size(), fake.BaseUrl().size() + 2) << "the login's message follows";
        // Neither the saved password nor the wrong one may appear in the warning.
        EXPECT_EQ(text.find(kPassword), std::string::npos);
        EXPECT_EQ(text.find("nespravne"), std::string::npos);
    }
}

TEST_F(ServerDiagnosticsTest, ServerDownShowsOnlyTheAvailabilityWarningAndNoLogin)
{
    const struct {
        const char* name;
        bool stopped;
    } cases[] = {{"refuses connections", true}, {"answers 503", false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        dialogs.shown.clear();
        fake.ClearRecords();
        // RefusedPort gives a port that refuses connections. The URL is set back to the fake's at
        // the end of each row, so the next row reaches the fake.
        if (row.stopped)
            ApiServerUrl = "http://127.0.0.1:" + std::to_string(FakeAccessPoint::RefusedPort()) + "/accesspoint";
        else
            fake.SetAnswer("/api/auth/whoami", {503, "busy", "text/plain"});
        FormMain->testConnectionClick();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.shown[0].title, "Server " + ApiServerUrl);
        EXPECT_EQ(dialogs.shown[0].text.rfind("Nedostupný\r\n", 0), 0u) << dialogs.shown[0].text;
        // No /api/auth request: a failed availability check stops before the login.
        EXPECT_TRUE(fake.RequestsTo("/api/auth").empty());
        ApiServerUrl = fake.BaseUrl();
    }
}

TEST_F(ServerDiagnosticsTest, AvailabilityAloneNeverLogsIn)
{
    // The availability check alone shows one information dialog and makes only the whoami request.
    FormMain->ButtonTestSrvClick();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Information);
    EXPECT_EQ(fake.RequestsTo("/api/auth/whoami").size(), 1u);
    EXPECT_TRUE(fake.RequestsTo("/api/auth").empty());
}

TEST_F(ServerDiagnosticsTest, LoginFailureQuotingTheSavedPasswordIsShownMasked)
{
    // RunConnectionTestCalls takes the availability probe and the login as callables. Here the
    // login throws with the saved password in its message, and ShowConnectionTestOutcome must show
    // kSecretMask in its place.
    const TConnectionTestOutcome outcome = RunConnectionTestCalls(
        [] { return TServerProbe{true, "Server", "Dostupný"}; },
        []() -> std::string { throw std::runtime_error(std::string("odmietnuté heslo ") + kPassword); });
    ShowConnectionTestOutcome(outcome);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].kind, DialogKind::Warning);
    const std::string& text = dialogs.shown[1].text;
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("odmietnuté heslo ") + kSecretMask), std::string::npos) << text;
}

TEST_F(ServerDiagnosticsTest, DocumentListIsSavedBesideTheExecutableAndItsLastIdShown)
{
    fake.AddWaitingDocument({});
    const int last = fake.AddWaitingDocument({});
    const std::filesystem::path saved = install.Path() / "allData.json";
    // The earlier file is longer than any new list, so finding none of its words shows that the
    // list replaces the whole file rather than overwriting only its start.
    WriteBytes(saved, "an earlier list that is much longer than the new one will ever be ...");
    FormMain->Button3Click();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].title, "Doklady evidovane na servri.");
    EXPECT_EQ(dialogs.shown[0].text, "Pocet: 2");
    EXPECT_EQ(dialogs.shown[1].kind, DialogKind::Confirmation);
    EXPECT_EQ(dialogs.shown[1].title, "Data prijate");
    EXPECT_EQ(dialogs.shown[1].text, "Posledne ID: " + std::to_string(last));
    const std::string text = ReadBytes(saved);
    EXPECT_EQ(text.front(), '{');
    EXPECT_NE(text.find("\"id\":" + std::to_string(last)), std::string::npos) << text;
    EXPECT_EQ(text.find("earlier"), std::string::npos);
}

TEST_F(ServerDiagnosticsTest, FailedDocumentListIsShownAfterItsCountOverAnEmptyFile)
{
    const struct {
        const char* name;
        bool wrongPassword;
        std::size_t dialogCount; // a failed login shows no count
    } cases[] = {{"list refused", false, 2}, {"login refused", true, 1}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        dialogs.shown.clear();
        // Each row starts with a non-empty file. In the login row the login fails before the list,
        // so no count dialog appears.
        WriteBytes(install.Path() / "allData.json", "old");
        fake.SetAnswer("/api/peppol/documents", {403, "zakázané", "text/plain"});
        CurrentSender.ApiPassword = row.wrongPassword ? "nespravne" : kPassword;
        FormMain->Button3Click();
        ASSERT_EQ(dialogs.shown.size(), row.dialogCount);
        if (row.dialogCount == 2) {
            EXPECT_EQ(dialogs.shown[0].text, "Pocet: 0");
        }
        EXPECT_EQ(dialogs.shown.back().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.shown.back().title, "Chyba v navratovych udajoch.");
        EXPECT_FALSE(dialogs.shown.back().text.empty());
        if (!row.wrongPassword) {
            EXPECT_EQ(dialogs.shown.back().text, "zakázané");
        }
        EXPECT_EQ(dialogs.shown.back().text.find("nespravne"), std::string::npos);
        // In both rows the saved file ends up empty, not holding its old contents.
        EXPECT_EQ(ReadBytes(install.Path() / "allData.json"), "");
    }
}

TEST_F(ServerDiagnosticsTest, DocumentListThatCannotBeSavedStillReportsItsOutcome)
{
    // A folder that does not exist makes saving fail. The outcome dialogs must still appear, and
    // the folder must not be created.
    FormMain->SetExecutableFolder(install.Path() / "missing");
    FormMain->Button3Click();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].title, "Data prijate");
    EXPECT_FALSE(std::filesystem::exists(install.Path() / "missing"));
}

TEST_F(ServerDiagnosticsTest, WithoutAnAccessPointModuleTheCommandSaysSo)
{
    // With no access point module set, the command shows one error dialog.
    DMI = nullptr;
    FormMain->testConnectionClick();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Error);
    EXPECT_EQ(dialogs.shown[0].text, "Komunikácia s poštárom nie je k dispozícii.");
}

} // namespace
