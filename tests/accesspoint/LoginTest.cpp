/*
 * Tests logging in to the access point through a fake server: each GetToken call posts the
 * credentials as JSON and returns the first "message" found in the answer. Failed logins give
 * fixed texts built from the status code and reason, never the body or the password, and leave the
 * last request and response empty. A raw HTTP server shows that a password typed but not yet saved
 * is masked where a status line or redirect echoes it. Tokens are accepted up to kMaxTokenBytes; a
 * longer one is refused and is never masked or used.
 */
#include "AccessPointFixture.h"
#include "RawHttpServer.h"
#include "SecretForms.h"

#include "accesspoint/SecretMask.h"

#include "platform/RestClient.h"

#include <string>

namespace {

// Adds a helper that turns GetToken's exception into its message, so cases can compare exact
// texts.
class Login : public AccessPointFixture {
protected:
    // The message of the exception GetToken throws; "" when it returns a token.
    std::string FailureOfGetToken()
    {
        try {
            dmi->GetToken();
        } catch (const platform::Exception& failure) {
            return failure.what();
        }
        return {};
    }
};

} // namespace

TEST_F(Login, EachLoginGetsAFreshToken)
{
    // Each call posts to /api/auth again: no token is kept between calls.
    const std::string first = dmi->GetToken();
    const std::string second = dmi->GetToken();
    EXPECT_NE(first, second);
    EXPECT_EQ(fake.IssuedTokens(), (std::vector<std::string>{first, second}));

    const auto logins = fake.RequestsTo("/api/auth");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].method, "POST");
    // Quote and backslash in the password are JSON-escaped, and the non-ASCII letters are sent as
    // they are.
    EXPECT_EQ(logins[0].body, R"({"username":"firma-api","password":"He\"s\\lo-žltý"})");
    EXPECT_EQ(logins[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(logins[0].Header("Accept"), "application/json, text/plain; q=0.9, text/html;q=0.8,");
    EXPECT_TRUE(fake.Violations().empty());
}

TEST_F(Login, EmptyCredentialsStillSendBothMembers)
{
    // The fake rejects the empty login, but the body must still carry both keys with empty
    // strings.
    CurrentSender.ApiUserId.clear();
    CurrentSender.ApiPassword.clear();
    EXPECT_NE(FailureOfGetToken(), "");
    const auto logins = fake.RequestsTo("/api/auth");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].body, R"({"username":"","password":""})");
}

TEST_F(Login, FirstMessageAnywhereInTheAnswerIsTheToken)
{
    // The nested "inner" comes first in the text, so it wins over the top-level "message".
    fake.SetAnswer("/api/auth", {200, R"({"data":{"message":"inner"},"message":"outer"})"});
    EXPECT_EQ(dmi->GetToken(), "inner");
}

TEST_F(Login, FailuresNeverQuoteTheAnswerOrThePassword)
{
    // A null body keeps the fake's own login and sets a wrong password instead, which gives 401.
    // Every other body holds "tok-secret", and no expected message contains it.
    struct Case { const char* name; int status; const char* body; const char* message; };
    const Case cases[] = {
        {"wrong password", 0, nullptr, "Chyba komunikácie s Peppol API. Kód: 401, Odpoveď: Unauthorized"},
        {"answer not JSON", 200, "<html>tok-secret</html>", "Chyba JSON formatu"},
        {"no token", 200, R"({"statusCode":200,"token":"tok-secret"})",
         "Chyba komunikácie s Peppol API. Kód: 200, Odpoveď: prihlásenie nevrátilo token"},
        {"empty token", 200, R"({"statusCode":200,"message":""})",
         "Chyba komunikácie s Peppol API. Kód: 200, Odpoveď: prihlásenie nevrátilo token"},
        {"forbidden", 403, R"({"message":"tok-secret for He\"s"})",
         "Chyba komunikácie s Peppol API. Kód: 403, Odpoveď: Forbidden"},
        {"redirect elsewhere", 302, "tok-secret", "Chyba komunikácie s Peppol API. Kód: 302, Odpoveď: Found"},
        {"server error", 503, "tok-secret", "HTTP/1.1 503 Service Unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers set by the previous case are dropped so the fake's default login applies again.
        fake.ClearAnswers();
        if (c.body)
            fake.SetAnswer("/api/auth",
                           {c.status, c.body, "application/json", {{"Location", "https://elsewhere.example/"}}});
        else
            CurrentSender.ApiPassword = "wrong \"password\"";
        EXPECT_EQ(FailureOfGetToken(), c.message);
        // Nothing of the login's answer stays behind for a later call to log or judge.
        EXPECT_EQ(dmi->RestRespToken.StatusCode, 0);
        EXPECT_EQ(dmi->RestRespToken.Content, "");
        EXPECT_EQ(dmi->RestReqToken.Body, "");
        // Restores the password the null-body case changed, so later cases log in with the right
        // one.
        CurrentSender.ApiPassword = kPassword;
    }
}

TEST_F(Login, ServerErrorAndNoConnectionAreTheRestLayersFailures)
{
    // A 500 answer comes out as the REST layer's ERESTException, not as the formatted failure of
    // the cases above.
    fake.SetAnswer("/api/auth", {500, "{}"});
    EXPECT_THROW(dmi->GetToken(), platform::ERESTException);
    ApiServerUrl = "http://127.0.0.1:" + std::to_string(FakeAccessPoint::RefusedPort()) + "/accesspoint";
    try {
        dmi->GetToken();
        FAIL() << "no exception";
    } catch (const platform::ERESTException& failure) {
        // rfind with position 0 is a prefix check: the message must start with the REST layer's
        // text.
        EXPECT_EQ(std::string(failure.what()).rfind("REST request failed: ", 0), 0u) << failure.what();
    }
}

// The configuration window tests a password typed but not yet saved: where the access point
// echoes it, in its status line or in a redirect's URL, it is masked as the stored one is.
TEST_F(Login, TypedPasswordEchoedByTheAnswerIsMasked)
{
    const std::string typed = "typed-p@ss/wörd";
    std::string redirectTo;
    // Answers only from the request line: a path containing /api/auth/again gets 500, a set
    // redirect gets 307 to it, and anything else gets 403 with the typed password in the reason
    // phrase.
    RawHttpServer raw([&redirectTo, &typed](const std::string& head) {
        const std::string target = head.substr(0, head.find("\r\n"));
        auto answer = [](const std::string& statusLine, const std::string& extra) {
            return "HTTP/1.1 " + statusLine + "\r\n" + extra +
                   "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        };
        if (target.find("/api/auth/again") != std::string::npos)
            return answer("500 Chyba", "");
        if (!redirectTo.empty())
            return answer("307 Temporary Redirect", "Location: " + redirectTo + "\r\n");
        return answer("403 heslo " + typed + " zamietnute", "");
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(raw.Port()) + "/accesspoint";
    ApiServerUrl = base;

    struct Case { const char* name; std::string redirect; };
    const Case cases[] = {
        {"status line", ""},
        {"same-origin redirect", base + "/api/auth/again?p=typed-p%40ss%2Fw%C3%B6rd&raw=" + typed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        redirectTo = c.redirect;
        std::string message;
        try {
            dmi->RequestToken(kUser, typed);
            FAIL() << "no exception";
        } catch (const platform::ERESTException& failure) {
            // The failing URL is added to the text checked, so a password left in the redirect
            // target would be caught.
            message = std::string(failure.what()) + "\n" + failure.Url();
        } catch (const platform::Exception& failure) {
            message = failure.what();
        }
        EXPECT_NE(message.find(kSecretMask), std::string::npos) << message;
        // Every written form of the password that secretforms lists must be absent from the
        // message.
        for (const secretforms::Form& form : secretforms::Forms(kUser))
            EXPECT_EQ(message.find(form.write(typed)), std::string::npos) << form.name << " in " << message;
    }
}

// A token is whatever the login answer's "message" holds: one far beyond any real bearer token
// would make masking every later text cost seconds and hundreds of MB.
TEST_F(Login, OverlongTokenIsAFailedLoginNeitherUsedNorRemembered)
{
    // The fake adds this suffix to the token it issues, so the token is longer than
    // kMaxTokenBytes. MaskOutsideText leaving it as it is shows the token was never remembered.
    fake.SetTokenSuffix(std::string(kMaxTokenBytes, 'A'));
    EXPECT_EQ(FailureOfGetToken(), "Chyba komunikácie s Peppol API. Kód: 200, Odpoveď: prihlásenie vrátilo "
                                   "príliš dlhý token (nad 16 KiB)");
    ASSERT_EQ(fake.IssuedTokens().size(), 1u);
    const std::string token = fake.IssuedTokens()[0];
    EXPECT_EQ(MaskOutsideText("x " + token), "x " + token);

    std::string errorText;
    // The listing fails before any request reaches /api/peppol/documents, since there is no usable
    // token.
    EXPECT_THROW(dmi->GetDocumentList(0, 0, errorText), platform::Exception);
    EXPECT_TRUE(fake.RequestsTo("/api/peppol/documents").empty());
    EXPECT_EQ(dmi->RestRespToken.Content, "");
}

TEST_F(Login, TokenOfTheLimitsLengthIsUsed)
{
    // A token of exactly kMaxTokenBytes is at the limit, not over it: it is returned, and later
    // text has it masked.
    const std::string token(kMaxTokenBytes, 'T');
    fake.SetAnswer("/api/auth", {200, R"({"statusCode":200,"message":")" + token + "\"}"});
    EXPECT_EQ(dmi->GetToken(), token);
    EXPECT_EQ(MaskOutsideText("x " + token), std::string("x ") + kSecretMask);
}
