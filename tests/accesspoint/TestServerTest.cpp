/*
 * Checks the client's server test against the fake access point. TestServer asks the whoami
 * endpoint without logging in, replaces the log it is given with the base URL and any failure, and
 * shows exactly one dialog titled with the server. A reachable server gives true and an
 * information dialog. Every failure gives false and a warning whose text repeats the log and, for
 * some failures, adds advice.
 */
#include "AccessPointFixture.h"

#include <string>

namespace {
using Form = FakeDialogs::Shown::Form;
using platform::DialogKind;
} // namespace

using TestServer = AccessPointFixture;

TEST_F(TestServer, AnsweringServerIsReportedInOneInformationDialog)
{
    std::string log = "left over";
    EXPECT_TRUE(dmi->TestServer(log));
    // The log passed in is overwritten, not appended: "left over" is gone, and only the base URL
    // and a line break remain.
    EXPECT_EQ(log, fake.BaseUrl() + "\r\n");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Information);
    EXPECT_EQ(dialogs.shown[0].title, "Server " + fake.BaseUrl());
    EXPECT_EQ(dialogs.shown[0].text.rfind("Dostupný\r\nOdpoveď: {", 0), 0u) << dialogs.shown[0].text;

    const auto requests = fake.RequestsTo("/api/auth/whoami");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Accept"), "*/*");
    // No Authorization header and no request to the login path, because the test does not log in
    // first.
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
    EXPECT_TRUE(fake.RequestsTo("/api/auth").empty());
}

TEST_F(TestServer, EmptyAnswerIsStillAvailable)
{
    // An empty 200 answer still counts as available.
    fake.SetAnswer("/api/auth/whoami", {200, "", "text/plain"});
    std::string log;
    EXPECT_TRUE(dmi->TestServer(log));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Dostupný\r\nOdpoveď: ");
}

TEST_F(TestServer, EveryFailureIsOneWarningAndFalse)
{
    struct Case { const char* name; int status; const char* body; const char* failure; const char* advice; };
    // Any status other than 200 fails, 204 included. With a null body the fake's whoami demands a
    // token and answers 401 itself. The 503 case reports the HTTP status line and adds advice
    // after a blank line; the others add none, so their text ends with the log.
    const Case cases[] = {
        {"token required", 0, nullptr, "Chyba komunikácie s API serverom.\r\nKód: 401\r\nOdpoveď: {", ""},
        {"no content", 204, "", "Chyba komunikácie s API serverom.\r\nKód: 204\r\nOdpoveď: ", ""},
        {"not found", 404, "nic", "Chyba komunikácie s API serverom.\r\nKód: 404\r\nOdpoveď: nic", ""},
        {"server error", 503, "busy", "HTTP/1.1 503 Service Unavailable",
         "\r\n\r\nPrístupový bod hlási chybu na svojej strane."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        fake.ClearAnswers();
        fake.SetWhoamiRequiresToken(c.body == nullptr);
        if (c.body)
            fake.SetAnswer("/api/auth/whoami", {c.status, c.body, "text/plain"});
        std::string log;
        EXPECT_FALSE(dmi->TestServer(log));
        const std::string head = fake.BaseUrl() + "\r\n" + c.failure;
        EXPECT_EQ(log.rfind(head, 0), 0u) << log;
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.shown[0].title, "Server " + fake.BaseUrl());
        // What to do follows the failure, when the failure is of a kind a clerk can act on.
        EXPECT_EQ(dialogs.shown[0].text.rfind("Nedostupný\r\n" + log + c.advice, 0), 0u) << dialogs.shown[0].text;
        if (!*c.advice)
            EXPECT_EQ(dialogs.shown[0].text, "Nedostupný\r\n" + log);
    }
}

TEST_F(TestServer, UnreachableServerIsReportedAfterTheConnectTimeoutAtMost)
{
    // With the fake stopped the connection fails, and the call must return within three seconds,
    // with the REST failure in the log and unavailability advice in the dialog.
    fake.Stop();
    std::string log;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(dmi->TestServer(log));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(log.rfind(fake.BaseUrl() + "\r\nREST request failed: ", 0), 0u) << log;
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text.rfind("Nedostupný\r\n" + log + "\r\n\r\nPrístupový bod nie je dostupný", 0), 0u)
        << dialogs.shown[0].text;
}
