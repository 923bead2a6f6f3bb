#include "ScratchFolder.h"
#include "SettingsReset.h"
#include "accesspoint/FailureAdvice.h"
#include "config/Settings.h"
#include "platform/XmlEncoding.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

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

// The step for a document of our own refused for its bytes is one that mends it when followed,
// wherever it lies. A part in UTF-8 among 8-bit text is garbled already as declared, and the rest
// would be in UTF-8: the step names the line and what it should read, and says to write the
// document again, never to save it in another encoding or to change its declaration. A file
// wholly in UTF-8 gets its declaration changed. A document in SENT went out: saved to INBOX
// again it would go out twice, so it is never advised so.
TEST_F(FailureAdviceTest, StepForADocumentRefusedForItsBytesMendsItWhenFollowed)
{
    using Place = TOwnDocumentPlace;
    const auto declared = [](const std::string& encoding, const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n<r>\n" + body + "</r>";
    };
    const std::string reSaved = "uložte ho znova do INBOX";
    const std::string replaced = "novou verziou nahraďte súbor v INBOX";
    const std::string mixedNever[] = {"deklaráciu", "deklarácii", "zapíše celý", "celý v kódovaní"};
    const struct {
        const char* what;
        std::string bytes;
        Place place;
        std::vector<std::string> says;
        std::vector<std::string> never;
    } cases[] = {
        {"the delivery city pasted in UTF-8 among windows-1250", declared("windows-1250", "Ko\x9Aice\nŽilina\n"),
         Place::SetAside,
         {"Súbor a.xml mieša kódovania, preto ho neopraví ani uloženie v inom kódovaní, ani zmena deklarácie.",
          "Na riadku 4 má byť 'Žilina', podľa deklarácie sa však číta 'Ĺ˝ilina'.",
          "Doklad vytvorte znova v programe, ktorý ho vytvoril", reSaved},
         {std::begin(mixedNever), std::end(mixedNever)}},
        {"the same waiting in INBOX", declared("windows-1250", "Ko\x9Aice\nŽilina\n"), Place::Inbox,
         {"Na riadku 4 má byť 'Žilina'", replaced}, {std::begin(mixedNever), std::end(mixedNever)}},
        // Written by hand in ISO-8859-2, "£" cannot be: the whole document goes in UTF-8. Its bytes are
        // the capitals "ÂŁ" too, which the file read as declared and saved in UTF-8 keeps.
        {"a sign pasted in UTF-8 among ISO-8859-2, which cannot write it", declared("ISO-8859-2", "Ko\xB9ice\n100 £\n"),
         Place::SetAside,
         {"mieša kódovania a na riadku 4 sa dá čítať dvojako: ako '£' (časť v UTF-8) alebo ako 'ÂŁ'",
          "Ak má byť 'ÂŁ', otvorte ho v kódovaní 'ISO-8859-2', ako ho deklaruje, uložte ho v kódovaní UTF-8",
          "Ak má byť '£', kódovanie 'ISO-8859-2' znak '£' nezapíše: nech program, ktorý doklad vytvoril, ho zapíše celý "
          "v kódovaní UTF-8, a uložte ho znova do INBOX."},
         {"napíšte ručne"}},
        {"a Romanian city pasted in UTF-8 among windows-1250", declared("windows-1250", "Ko\x9Aice\nmesto București\n"),
         Place::Inbox,
         {"Na riadku 4 má byť 'București', podľa deklarácie sa však číta 'BucureČ™ti'.",
          "Kódovanie 'windows-1250' znak 'ș' nezapíše", replaced},
         {"deklarácii", "napíšte ručne", "'ê'"}},
        // Honest Slovak capitals write "ĹŽ" too, where UTF-8 writes "Ů" in ISO-8859-2.
        {"a word either honest or pasted, among ISO-8859-2", declared("ISO-8859-2", "Ko\xB9ice\nNA DŮM 5\n"),
         Place::SetAside,
         {"mieša kódovania a na riadku 4 sa dá čítať dvojako: ako 'DŮM' (časť v UTF-8) alebo ako 'DĹŽM' (podľa "
          "deklarácie 'ISO-8859-2').",
          "Ak má byť 'DĹŽM', otvorte ho v kódovaní 'ISO-8859-2', ako ho deklaruje, uložte ho v kódovaní UTF-8, zmeňte "
          "v jeho deklarácii kódovanie na UTF-8 (encoding=\"UTF-8\") a uložte ho znova do INBOX.",
          "Ak má byť 'DŮM', doklad vytvorte znova v programe, ktorý ho vytvoril"},
         {"nech ho program"}},
        // Typed again in windows-1252, "KOÇ" before a no-break space writes what a pasted "Ǡ" writes,
        // which no one pastes: typed again, it is sent.
        {"a name pasted in UTF-8 among windows-1252 that typed again is sent",
         declared("windows-1252", "Stra\xDF" "e\nKO\xC3\x87\xA0\x96 5\n"), Place::Inbox,
         {"mieša kódovania", "napíšte ručne", replaced}, {"by sa dalo čítať dvojako", "deklarácii"}},
        {"wholly UTF-8, a byte windows-1250 lacks", declared("windows-1250", "Hroňany\n"), Place::SetAside,
         {"Súbor a.xml je celý v UTF-8, hoci deklaruje kódovanie 'windows-1250': zmeňte v jeho deklarácii kódovanie na "
          "UTF-8 (encoding=\"UTF-8\"), text nechajte tak, ako je (neprevádzajte ho), a uložte ho znova do INBOX."},
         {"mieša"}},
        {"wholly UTF-8, Thai", declared("windows-1250", "สวัสดี\n"), Place::Inbox,
         {"je celý v UTF-8", "zmeňte v jeho deklarácii kódovanie na UTF-8", replaced}, {"mieša"}},
        {"wholly UTF-8 or honest capitals", declared("windows-1250", "P\xC4\x8D KUSOV\n"), Place::SetAside,
         {"na riadku 3 ako 'Pč', podľa deklarácie 'windows-1250' ako 'PÄŤ'.",
          "Ak má byť 'Pč', zmeňte v jeho deklarácii kódovanie na UTF-8",
          "ak má byť 'PÄŤ', otvorte ho v kódovaní 'windows-1250', ako ho deklaruje, uložte ho v kódovaní UTF-8 a zmeňte v "
          "jeho deklarácii kódovanie na UTF-8 (encoding=\"UTF-8\"). Potom ho uložte znova do INBOX."},
         {"nech ho program"}},
        {"a byte that is no UTF-8 under UTF-8", declared("UTF-8", "Ko\x9Aice\n"), Place::SetAside,
         {"V programe, ktorý vytvoril súbor a.xml, doklad vytvorte znova, celý v kódovaní UTF-8, a uložte ho znova do INBOX."},
         {"deklarácii"}},
        {"mixed, sent already", declared("windows-1250", "Ko\x9Aice\nŽilina\n"), Place::Sent,
         {"Doklad a.xml už bol odoslaný: neukladajte ho znova do INBOX, odišiel by druhýkrát.",
          "Odberateľ mohol na riadku 4 dostať 'Ĺ˝ilina' namiesto 'Žilina'.", "overte u prístupového bodu alebo u odberateľa"},
         {reSaved, "nahraďte", "deklarácii"}},
        {"wholly UTF-8, sent already", declared("windows-1250", "Hroňany\n"), Place::Sent,
         {"už bol odoslaný", "overte u prístupového bodu alebo u odberateľa"}, {reSaved, "nahraďte", "deklarácii"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto conflict = platform::FindXmlEncodingConflict(c.bytes);
        ASSERT_TRUE(conflict);
        const std::string step = OwnDocumentStep("a.xml", &*conflict, c.place);
        for (const std::string& part : c.says)
            EXPECT_NE(step.find(part), std::string::npos) << part << "\n" << step;
        for (const std::string& part : c.never)
            EXPECT_EQ(step.find(part), std::string::npos) << part << "\n" << step;
    }
    // A broken document in SENT, whatever is wrong with it, is not to go out again either.
    const std::string broken = "Súbor 'a.xml' nie je platný XML dokument: dokument končí vo vnútri elementu 'Invoice', "
                               "ktorému chýba koncová značka (riadok 12, stĺpec 1).";
    const std::string advice = OwnDocumentAdvice(broken, nullptr, "a.xml", Place::Sent);
    EXPECT_NE(advice.find("už bol odoslaný"), std::string::npos) << advice;
    EXPECT_EQ(advice.find(reSaved), std::string::npos) << advice;
}

} // namespace
