// Error answers that quote the API password and the bearer token, in every form a server may
// write them, on every call: no form may reach a file, a log, a notice or a dialog.

#include "BatchFixture.h"
#include "RawHttpServer.h"
#include "SecretForms.h"

#include "accesspoint/ExchangeLog.h"
#include "accesspoint/SecretMask.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const char* const kQuotedPassword = "p@ss/wörd&<x>";
const char* const kTokenSuffix = "+/Zq=="; // tokens in the Base64 style

// The places an outside text can reach the user: how the call is made, and what it hands out.
struct Place {
    const char* name;
    const char* path;   // the resource whose answer quotes the secrets
    int status;
    bool json;          // the quote stands in a JSON answer with this "statusCode"
};

const Place kPlaces[] = {
    {"send, rejected", "/api/peppol/send", 400, true},
    {"send, failed", "/api/peppol/send", 401, false},
    {"undownloaded list", "/api/peppol/undownloaded", 401, false},
    {"receive", "/api/peppol/receive", 404, false},
    {"document list", "/api/peppol/documents", 401, true},
};

class SecretLeak : public BatchFixture {
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        CurrentSender.ApiPassword = kQuotedPassword;
        fake.AddUser(kUser, kQuotedPassword);
        fake.SetTokenSuffix(kTokenSuffix);
    }

    // Work folders and comm_Log.txt emptied, fixed answers and dialogs forgotten.
    void Reset()
    {
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"}) {
            std::filesystem::remove_all(Folder(folder));
            std::filesystem::create_directories(Folder(folder));
        }
        std::filesystem::remove(CommLogFile());
        fake.ClearAnswers();
        dialogs.shown.clear();
        errorText.clear();
    }

    // Runs the call that meets the answer at `place`, the way the program runs it; a send batch
    // of `documents` documents, each logging in anew: their answers quote one token after another.
    void Run(const Place& place, int documents = 3)
    {
        const std::string path = place.path;
        if (path == "/api/peppol/send") {
            for (int i = 0; i < documents; ++i)
                PutInInbox("a" + std::to_string(i) + ".xml", SmallInvoice("FA-" + std::to_string(i)));
            dmi->SendInvoices();
        } else if (path == "/api/peppol/documents") {
            dmi->GetDocumentList(0, 0, errorText);
        } else {
            if (path == "/api/peppol/receive")
                fake.AddWaitingDocument({0, SmallInvoice("FA2")});
            dmi->ReceiveInvoices();
        }
    }

    // Every file in the work and program folders, every notice, error text and dialog.
    std::string EverythingWritten() const
    {
        std::string all;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path()))
            if (entry.is_regular_file())
                all += "\n[" + entry.path().string() + "]\n" + ReadBytes(entry.path());
        for (const TBatchNotice& notice : dmi->BatchNotices.Items())
            all += "\n[notice]\n" + notice.Title + "\n" + notice.Text;
        all += "\n[error text]\n" + errorText;
        for (const auto& shown : dialogs.shown)
            all += "\n[dialog]\n" + shown.title + "\n" + shown.text;
        return all;
    }

    // Fails for every form of the password or of a token issued so far found in `all`, as it came
    // or with its line breaks escaped, as the logs and notices write them.
    void ExpectNoSecret(const std::string& all, const std::vector<std::string>& tokens) const
    {
        std::vector<std::string> secrets = tokens;
        secrets.push_back(kQuotedPassword);
        for (const std::string& secret : secrets)
            for (const secretforms::Form& form : secretforms::Forms(kUser)) {
                const std::string written = form.write(secret);
                EXPECT_EQ(all.find(written), std::string::npos) << form.name << " of " << secret << " in:\n" << all;
                const std::string escaped = EscapeLogText(written);
                if (escaped != written) {
                    EXPECT_EQ(all.find(escaped), std::string::npos)
                        << form.name << ", escaped, of " << secret << " in:\n" << all;
                }
            }
    }

    std::string errorText;
};

} // namespace

TEST_F(SecretLeak, NoFormOfAQuotedSecretReachesAFileANoticeOrADialog)
{
    for (const Place& place : kPlaces) {
        for (const secretforms::Form& form : secretforms::Forms(kUser)) {
            SCOPED_TRACE(std::string(place.name) + ", " + form.name);
            Reset();
            FakeAnswer answer{place.status, ""};
            answer.contentType = place.json ? "application/json" : "text/html";
            answer.bodyFor = [&form, &place](const std::string& bearer) {
                const std::string quote = "Bearer " + form.write(bearer) + " heslo " + form.write(kQuotedPassword);
                if (!place.json)
                    return "<p>" + quote + "</p>";
                return R"({"statusCode":)" + std::to_string(place.status) + R"(,"message":")" + quote + "\"}";
            };
            fake.SetAnswer(place.path, answer);

            Run(place);

            const std::string all = EverythingWritten();
            EXPECT_NE(all.find(kSecretMask), std::string::npos) << "the answer was not told:\n" << all;
            ExpectNoSecret(all, fake.IssuedTokens());
        }
    }
}

TEST_F(SecretLeak, TokenInARedirectOrAStatusLineIsMasked)
{
    struct Way {
        const char* name;
        bool statusLine; // else a same-origin redirect to a URL that holds the token, again and again
        bool latin1;     // the status line in Latin-1, as HTTP/1.1 allows
    };
    for (const Way way : {Way{"redirect", false, false}, Way{"status line", true, false},
                          Way{"status line in Latin-1", true, true}}) {
        // The status line cannot be chosen with the fake: a server of raw bytes stands in for it.
        const std::string rawToken = std::string("tok-raw-31415") + kTokenSuffix;
        std::string failing; // the resource that fails; the list of one document when it is another
        const std::string password = way.latin1 ? secretforms::Latin1(kQuotedPassword) : kQuotedPassword;
        RawHttpServer raw([&rawToken, &failing, &password](const std::string& head) {
            const std::string target = head.substr(0, head.find("\r\n"));
            auto answer = [](const std::string& statusLine, const std::string& body) {
                return "HTTP/1.1 " + statusLine + "\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            };
            if (target.find("/api/auth ") != std::string::npos)
                return answer("200 OK", R"({"statusCode":200,"message":")" + rawToken + "\"}");
            if (target.find(failing) == std::string::npos && target.find("/api/peppol/undownloaded") != std::string::npos)
                return answer("200 OK", R"({"statusCode":200,"message":[{"id":7,"sender":1}]})");
            return answer("500 Bearer " + RawHttpServer::HeaderOf(head, "Authorization").substr(7) + " heslo " + password,
                          "{}");
        });
        for (const Place& place : kPlaces) {
            if (std::string(place.path) == "/api/peppol/send" && place.status == 400)
                continue;
            SCOPED_TRACE(std::string(way.name) + ", " + place.name);
            Reset();
            failing = place.path;
            if (way.statusLine) {
                ApiServerUrl = "http://127.0.0.1:" + std::to_string(raw.Port()) + "/accesspoint";
            } else {
                ApiServerUrl = fake.BaseUrl();
                fake.SetAnswer(place.path, {302, "", "text/plain",
                                            {{"Location", "/accesspoint" + std::string(place.path) + "?t={bearer}"}}});
            }

            Run(place);

            const std::string all = EverythingWritten();
            EXPECT_NE(all.find(kSecretMask), std::string::npos) << "the failure was not told:\n" << all;
            std::vector<std::string> tokens = fake.IssuedTokens();
            tokens.push_back(rawToken);
            ExpectNoSecret(all, tokens);
        }
    }
}

TEST_F(SecretLeak, AReceivedDocumentIsFiledAsItCameEvenWhenItHoldsTheSecretsText)
{
    // A document is the company's data, not a text from the access point about the exchange:
    // masking it would change an invoice.
    std::string invoice = SmallInvoice("FA9");
    invoice.replace(invoice.find("<cbc:Name>Tovar</cbc:Name>"), 26, "<cbc:Name>p@ss/w&#246;rd&amp;&lt;x&gt;</cbc:Name>");
    fake.AddWaitingDocument({0, invoice});

    EXPECT_EQ(dmi->ReceiveInvoices(), 1);

    const std::vector<std::string> names = Names("RECEIVE");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(Read("RECEIVE", names[0]).find("<cbc:Name>p@ss/wörd&amp;&lt;x&gt;</cbc:Name>"), std::string::npos)
        << Read("RECEIVE", names[0]);
}

TEST_F(SecretLeak, AnAnswerOfTensOfMegabytesAddsOnlyItsExcerptToEachLog)
{
    // The password encoded twice where the excerpt ends: no part of it before the cut is logged.
    const std::string quoted = secretforms::Percent(secretforms::Percent(kQuotedPassword));
    const std::string beforeCut = quoted.substr(0, 11);
    // Tens of MB take seconds on a loaded machine; the answer must come, not a time-out.
    ApiReadTimeoutMs = 60000;
    ApiTotalTimeoutMs = 90000;
    for (const Place& place : kPlaces) {
        SCOPED_TRACE(place.name);
        Reset();
        const std::string head =
            place.json ? R"({"statusCode":)" + std::to_string(place.status) + R"(,"message":")" : std::string("<p>");
        std::string body = head + std::string(kQuotedAnswerBytes - beforeCut.size() - head.size(), 'x') + quoted;
        body.append(std::size_t{20} << 20, 'y');
        body += place.json ? "\"}" : "</p>";
        FakeAnswer answer{place.status, body};
        answer.contentType = place.json ? "application/json" : "text/html";
        fake.SetAnswer(place.path, answer);

        Run(place, 1);

        const std::size_t bound = kQuotedAnswerBytes + 4096;
        for (const std::filesystem::path& log : {CommLogFile(), Folder("ERROR") / "errorLog.txt"}) {
            SCOPED_TRACE(log.filename().string());
            const std::string logged = std::filesystem::exists(log) ? ReadBytes(log) : std::string();
            EXPECT_LE(logged.size(), bound);
            EXPECT_EQ(logged.find(beforeCut), std::string::npos);
        }
        EXPECT_NE((CommLogText() + ErrorLogText()).find("… (vynechaných bajtov: "), std::string::npos);
        for (const TBatchNotice& notice : dmi->BatchNotices.Items())
            EXPECT_LE(notice.Text.size(), bound);
        EXPECT_LE(errorText.size(), bound);
        if (place.status == 400) {
            // The answer kept beside the rejected document stays whole.
            int kept = 0;
            for (const std::string& name : Names("ERROR"))
                if (name.ends_with(".json")) {
                    ++kept;
                    EXPECT_GT(std::filesystem::file_size(Folder("ERROR") / name), body.size() - quoted.size());
                }
            EXPECT_EQ(kept, 1);
        }
    }
}
