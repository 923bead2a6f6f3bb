#include "ScratchFolder.h"
#include "SettingsReset.h"
#include "accesspoint/FailureAdvice.h"
#include "config/Settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

class FailureAdviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSettings();
        WorkingPath = work.Path();
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            std::filesystem::create_directories(work.Path() / folder);
    }
    void TearDown() override { ResetSettings(); }

    ScratchFolder work{"viverada-advice"};
};

// The failures a clerk meets, as the program and its libraries word them.
TEST_F(FailureAdviceTest, EachKindOfFailureGetsItsOwnSlovakAdvice)
{
    const struct {
        const char* kind;
        std::string message;
        std::string advice; // the advice begins with this
        const char* whatToDo; // and says this
    } cases[] = {
        {"refused login", "Chyba komunikácie s Peppol API. Kód: 401, Odpoveď: Unauthorized",
         "Prístupový bod odmietol prihlásenie: API ID alebo heslo nie je správne.", "\"Konfigurácia\""},
        {"forbidden", "Chyba pri získaní tokenu z API servera.\r\nChyba komunikácie s Peppol API. Kód: 403, Odpoveď: ",
         "Prístupový bod odmietol prihlásenie", "API ID"},
        {"server down", "REST request failed: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server (http://127.0.0.1:9/api/auth)",
         "Prístupový bod nie je dostupný alebo neodpovedá včas.", "v najbližšom intervale"},
        {"unknown host", "REST request failed: Could not resolve host: ap.example (https://ap.example/api/auth)",
         "Prístupový bod nie je dostupný", "pripojenie k sieti"},
        {"timeout", "REST request failed: Operation timed out after 30001 milliseconds with 0 bytes received (https://ap/x)",
         "Prístupový bod nie je dostupný", "v najbližšom intervale"},
        {"connection dropped before the answer",
         "REST request failed: the connection closed before the answer; the request was not sent again (https://ap/x)",
         "Prístupový bod nie je dostupný alebo neodpovedá včas.", "pripojenie k sieti"},
        {"answer stalled", "REST request failed: Operation too slow. Less than 1 bytes/sec transferred the last 30 seconds (https://ap/x)",
         "Prístupový bod nie je dostupný alebo neodpovedá včas.", "v najbližšom intervale"},
        {"server failure", "Chyba komunikácie s Peppol API. Kód: 503, Odpoveď: Service Unavailable",
         "Prístupový bod hlási chybu na svojej strane.", "v najbližšom intervale"},
        {"server failure as the status line tells it", "Chyba počas príjmu Trelvon od poštára.\r\nHTTP/1.1 503 Service Unavailable",
         "Prístupový bod hlási chybu na svojej strane.", "v najbližšom intervale"},
        {"TLS refused", "REST request failed: SSL certificate problem: unable to get local issuer certificate (https://ap/x)",
         "Prístupový bod odmietol zabezpečené spojenie (TLS)", "dátum a čas"},
        {"disk full", "Súbor /w/SENT/a.xml nie je možné zapísať: No space left on device",
         "Na disku s pracovným priečinkom nie je voľné miesto.", "Uvoľnite miesto"},
        {"not XML", "Súbor 'a.xml' nie je platný XML dokument: dokument končí vo vnútri elementu 'Invoice', ktorému chýba "
                    "koncová značka (riadok 12, stĺpec 1).", "Súbor nie je platný XML dokument", "odosielateľa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string advice = FailureAdvice(c.message);
        EXPECT_EQ(advice.rfind(c.advice, 0), 0u) << advice;
        EXPECT_NE(advice.find(c.whatToDo), std::string::npos) << advice;
        // The program's own text stays first, the advice follows after an empty line.
        EXPECT_EQ(WithAdvice(c.message), c.message + "\r\n\r\n" + advice);
    }
}

TEST_F(FailureAdviceTest, MissingWorkFolderIsNamed)
{
    const std::string lockFailure = "Súbor zámku " + (work.Path() / "IMPORT" / "processing.lck").string() +
                                    " nie je možné vytvoriť: No such file or directory";
    std::filesystem::remove(work.Path() / "IMPORT");
    std::string advice = FailureAdvice(lockFailure);
    EXPECT_EQ(advice.rfind("Pracovný priečinok " + (work.Path() / "IMPORT").string() + " neexistuje", 0), 0u) << advice;
    EXPECT_NE(advice.find("\"Konfigurácia\""), std::string::npos);

    // The whole share gone: the work folder itself is named.
    WorkingPath = work.Path() / "odpojený disk";
    advice = FailureAdvice(lockFailure);
    EXPECT_EQ(advice.rfind("Pracovný priečinok " + (work.Path() / "odpojený disk").string() + " neexistuje", 0), 0u);
}

TEST_F(FailureAdviceTest, WorkFolderThatCannotBeWrittenIsNamed)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    std::filesystem::permissions(work.Path() / "SENT", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::string advice = FailureAdvice("Súbor nie je možné presunúť: Permission denied");
    std::filesystem::permissions(work.Path() / "SENT", std::filesystem::perms::owner_all);
    EXPECT_EQ(advice.rfind("Do pracovného priečinka " + (work.Path() / "SENT").string() + " nie je možné zapisovať.", 0), 0u)
        << advice;
}

TEST_F(FailureAdviceTest, MessagesOfNoKnownKindStayAsTheyAre)
{
    for (const std::string message : {"", "Server neodpovedá.", "Poštár Trelvonu odmietol.\r\na.xml: zlé IČO",
                                      // the server test asks without a login: no word about the password
                                      "Chyba komunikácie s API serverom.\r\nKód: 401\r\nOdpoveď: {}"}) {
        SCOPED_TRACE(message);
        EXPECT_EQ(FailureAdvice(message), "");
        EXPECT_EQ(WithAdvice(message), message);
    }
}

} // namespace
