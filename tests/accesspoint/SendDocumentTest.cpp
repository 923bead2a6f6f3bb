#include "AccessPointFixture.h"

#include "accesspoint/ExchangeLog.h"
#include "platform/Timestamp.h"
#include "platform/TextEncoding.h"
#include "platform/XmlDocument.h"
#include "xml/UblReader.h"

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kInvoice =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"\n"
    "         xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">\n"
    "  <!-- kept as written -->  <cbc:ID>FA1</cbc:ID>\r\n"
    "</Invoice>\n";

class SendDocument : public AccessPointFixture {
protected:
    struct Outcome {
        std::optional<std::int32_t> result; // empty when the call threw
        std::string failure;
        bool rejected = false;
        bool unsendable = false; // the document's own fault
        std::string posted;      // the body as it went out
    };

    Outcome Send(const std::string& xmlText, const std::filesystem::path& file = {},
                 const std::string& scheme = "0245", const std::string& id = "123")
    {
        Outcome outcome;
        outcome.rejected = true; // the call must set it
        try {
            outcome.result = dmi->SendDocument(scheme, id, xmlText, file, outcome.rejected, &outcome.posted);
        } catch (const EUnsendableDocument& failure) {
            outcome.failure = failure.what();
            outcome.unsendable = true;
        } catch (const platform::Exception& failure) {
            outcome.failure = failure.what();
        }
        return outcome;
    }
};

} // namespace

TEST_F(SendDocument, AnswersBecomeResultsRejectionsOrFailures)
{
    constexpr int kThrows = INT_MIN;
    const std::string api = "Chyba komunikácie s Peppol API. Kód: ";
    struct Case {
        const char* name;
        int status;
        const char* body;
        int result;            // kThrows: the call throws `failure`
        std::string failure;   // "*": any text
        bool rejected;
        bool success;
        int statusCode;
        const char* message;
        const char* response;
    };
    const Case cases[] = {
        {"accepted", 200, R"({"statusCode":200,"message":"815","timestamp":"2025-03-01 10:15:00"})", 815, "",
         false, true, 200, "815", ""},
        {"accepted without number", 200, R"({"statusCode":200,"message":"abc"})", -1, "", false, true, 200, "abc",
         ""},
        {"accepted, nested answer", 200, R"({"result":{"statusCode":200,"message":"818"}})", 818, "", false, true,
         200, "818", ""},
        {"accepted, unreadable time stamp", 200, R"({"statusCode":200,"message":"817","timestamp":"soon"})", 817, "",
         false, true, 200, "817", ""},
        {"rejected in a 200", 200, R"({"statusCode":400,"message":"Invalid receiver"})", kThrows,
         R"({"statusCode":400,"message":"Invalid receiver"})", true, false, 400, "Invalid receiver", ""},
        {"rejected in a 400", 400, R"({"statusCode":400,"message":"Bad"})", kThrows,
         R"({"statusCode":400,"message":"Bad"})", true, false, 400, "Bad", ""},
        {"rejected in a 502", 502, R"({"statusCode":500,"message":"down"})", kThrows,
         R"({"statusCode":500,"message":"down"})", true, false, 500, "down", ""},
        // A 200 whose status cannot be read neither accepts nor rejects the document.
        {"no status code", 200, R"({"message":"x"})", kThrows, api + R"(200, Odpoveď: {"message":"x"})", false,
         false, -1, "-1", ""},
        {"status code with decimals", 200, R"({"statusCode":200.0,"message":"9"})", kThrows,
         api + R"(200, Odpoveď: {"statusCode":200.0,"message":"9"})", false, false, -1, "-1", ""},
        {"accepted in a 502", 502, R"({"statusCode":200,"message":"816"})", kThrows,
         "HTTP/1.1 502 Bad Gateway", false, true, 200, "816", ""},
        // Only an answer that says the document was taken is a success.
        {"empty object", 200, "{}", kThrows, api + "200, Odpoveď: {}", false, false, -1, "-1", ""},
        {"empty array", 200, "[]", kThrows, api + "200, Odpoveď: []", false, false, -1, "-1", ""},
        {"empty body", 200, "", kThrows, api + "200, Odpoveď: ", false, false, -1, "-1", ""},
        {"blanks", 200, " \r\n", kThrows, api + "200, Odpoveď:  \r\n", false, false, -1, "-1", ""},
        {"empty body of a 400", 400, "", kThrows, api + "400, Odpoveď: ", false, false, -1, "-1", ""},
        {"empty object of a 400", 400, "{}", kThrows, api + "400, Odpoveď: {}", false, false, -1, "-1", ""},
        {"not JSON", 200, "<html>OK</html>", kThrows, "*", false, false, -1, "-1", ""},
        {"created", 201, "created", kThrows, api + "201, Odpoveď: created", false, false, -1, "-1", "created"},
        {"unauthorized", 401, "no", kThrows, api + "401, Odpoveď: no", false, false, -1, "-1", "no"},
        {"not found", 404, R"({"statusCode":404})", kThrows, api + R"(404, Odpoveď: {"statusCode":404})", false,
         false, -1, "-1", R"({"statusCode":404})"},
        // The status line, then on a line of its own what the answer said.
        {"unavailable", 503, "busy", kThrows, "HTTP/1.1 503 Service Unavailable\r\n" + api + "503, Odpoveď: busy", false,
         false, -1, "-1", "busy"},
        {"gateway's page", 502, "<html>Bad Gateway</html>", kThrows,
         "HTTP/1.1 502 Bad Gateway\r\n" + api + "502, Odpoveď: <html>Bad Gateway</html>", false, false, -1, "-1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.SetAnswer("/api/peppol/send", {c.status, c.body});
        const auto logBefore = CommLogText().size();
        const Outcome outcome = Send(kInvoice);

        if (c.result == kThrows) {
            EXPECT_FALSE(outcome.result);
            if (c.failure == "*")
                EXPECT_NE(outcome.failure, "");
            else
                EXPECT_EQ(outcome.failure, c.failure);
        } else {
            EXPECT_EQ(outcome.result, std::optional<std::int32_t>(c.result)) << outcome.failure;
        }
        EXPECT_EQ(outcome.rejected, c.rejected);
        const TSendResult& last = dmi->LastSendResult;
        EXPECT_EQ(last.Success, c.success);
        EXPECT_EQ(last.StatusCode, c.statusCode);
        EXPECT_EQ(last.Message, c.message);
        EXPECT_EQ(last.Response, c.response);
        // Every answer of the send resource goes to the log, whatever its status.
        EXPECT_EQ(CommLogText().substr(logBefore + 27), EscapeLogText(c.body));
    }
}

TEST_F(SendDocument, TimeStampOfTheAnswerIsKept)
{
    fake.SetAnswer("/api/peppol/send", {200, R"({"statusCode":200,"message":"1","timestamp":"2025-03-01 10:15:00"})"});
    ASSERT_EQ(Send(kInvoice).result, 1);
    EXPECT_DOUBLE_EQ(dmi->LastSendResult.Timestamp, ParseTimestamp("2025-03-01T10:15:00"));
}

TEST_F(SendDocument, RootDecidesResourceAndDocumentType)
{
    struct Case { const char* xml; const char* resource; const char* docType; };
    const Case cases[] = {
        {"<Invoice><ID>1</ID></Invoice>", "/api/peppol/sendFlat", "Generic.Invoice"},
        {"<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"/>", "/api/peppol/send",
         "Generic.Invoice"},
        {"<ubl:Invoice xmlns:ubl=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"/>", "/api/peppol/send",
         "Generic.ubl:Invoice"},
        {"<CreditNote xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2\"/>", "/api/peppol/send",
         "Generic.CreditNote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        const auto before = fake.SentDocuments().size();
        const Outcome outcome = Send(c.xml);
        ASSERT_TRUE(outcome.result) << outcome.failure;
        EXPECT_FALSE(outcome.rejected);
        const auto sent = fake.SentDocuments();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().resource, c.resource);
        EXPECT_EQ(sent.back().docType, c.docType);
        EXPECT_EQ(*outcome.result, sent.back().id);
    }
    EXPECT_TRUE(fake.Violations().empty()) << fake.Violations().front();
}

TEST_F(SendDocument, FileGoesOutByteForByteWithTheCallsHeaders)
{
    const auto file = scratch.Write("work/INBOX/a.xml", kInvoice);
    const Outcome outcome = Send("<ignored/>", file, "0245", "123");
    ASSERT_TRUE(outcome.result) << outcome.failure;

    const auto posts = fake.RequestsTo("/api/peppol/send");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, kInvoice);
    EXPECT_EQ(posts[0].Header("X-PEPPOL-RECEIVER"), "0245:123");
    EXPECT_EQ(posts[0].Header("X-PEPPOL-DOC-TYPE"), "Generic.Invoice");
    EXPECT_EQ(posts[0].Header("Authorization"), "Bearer " + fake.IssuedTokens().back());
    EXPECT_EQ(posts[0].Header("Accept"), "application/json");
    EXPECT_EQ(posts[0].Header("Content-Type"), "application/xml; charset=utf-8");
    EXPECT_TRUE(fake.Violations().empty());
}

TEST_F(SendDocument, TextIsSentWhenTheFileIsMissingOrUnnamed)
{
    for (const std::filesystem::path& file : {scratch / "gone.xml", std::filesystem::path()}) {
        SCOPED_TRACE(file.string());
        ASSERT_TRUE(Send("<Invoice><ID>T</ID></Invoice>", file).result);
        EXPECT_EQ(fake.SentDocuments().back().body, "<Invoice><ID>T</ID></Invoice>");
    }
}

TEST_F(SendDocument, EveryDocumentLogsInAnew)
{
    ASSERT_TRUE(Send(kInvoice).result);
    ASSERT_TRUE(Send(kInvoice).result);
    const auto tokens = fake.IssuedTokens();
    ASSERT_EQ(tokens.size(), 2u);
    const auto posts = fake.RequestsTo("/api/peppol/send");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].Header("Authorization"), "Bearer " + tokens[0]);
    EXPECT_EQ(posts[1].Header("Authorization"), "Bearer " + tokens[1]);
    EXPECT_EQ(dmi->RestReqToken.Headers.size(), 0u); // the token does not outlive the call
}

TEST_F(SendDocument, CommLogHoldsStampedAnswersAndNoSecret)
{
    fake.SetAnswer("/api/peppol/send", {200, R"({"statusCode":200,"message":"5"})"});
    ASSERT_TRUE(Send(kInvoice).result);
    const std::string log = CommLogText();
    ASSERT_EQ(log.size(), 27u + std::string(R"({"statusCode":200,"message":"5"})").size());
    EXPECT_EQ(log.substr(0, 6), "\r\n>>> ");
    EXPECT_EQ(log.substr(8, 1), ".");
    EXPECT_EQ(log.substr(25, 2), "\r\n");
    EXPECT_EQ(log.find(fake.IssuedTokens().back()), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos);
}

TEST_F(SendDocument, WithoutAnAnswerOfItsOwnNothingIsSentJudgedOrLogged)
{
    struct Case {
        const char* name;
        std::string xml;
        std::optional<FakeAnswer> login;
        std::string receiverId;
        std::string failureStart;
        bool unsendable; // the document's own fault: nobody even logs in for it
        std::string scheme = "0245";
    };
    const std::string large = std::string(kInvoice) + "<!--" + std::string(1000, 'x') + "-->";
    const Case cases[] = {
        {"login refused", kInvoice, FakeAnswer{401, R"({"statusCode":400,"message":"x"})"}, "123",
         "Chyba komunikácie s Peppol API. Kód: 401, Odpoveď: Unauthorized", false},
        // An answer that a send would read as a rejection: it is the login's, not the document's.
        {"login answered 400", kInvoice, FakeAnswer{400, R"({"statusCode":400,"message":"x"})"}, "123",
         "Chyba komunikácie s Peppol API. Kód: 400, Odpoveď: Bad Request", false},
        {"login without token", kInvoice, FakeAnswer{200, R"({"statusCode":200})"}, "123",
         "Chyba komunikácie s Peppol API. Kód: 200, Odpoveď: prihlásenie nevrátilo token", false},
        {"login answer not JSON", kInvoice, FakeAnswer{200, "<html/>"}, "123", "Chyba JSON formatu", false},
        {"document not XML", "<Invoice><ID>1</Invoice>", std::nullopt, "123", "", true},
        {"no document at all", "", std::nullopt, "123", "", true},
        {"receiver with a line break", kInvoice, std::nullopt, "123\r\nX-Evil: 1", "Identifikátor príjemcu", true},
        {"receiver scheme with a line break", kInvoice, std::nullopt, "123", "Identifikátor príjemcu", true,
         "0245\n"},
        // The same limit as the reader's.
        {"document over MAXDOCSIZE", large, std::nullopt, "123", "", true},
    };
    struct SizeLimit {
        SizeLimit() { MaxDocumentBytes = std::strlen(kInvoice) + 100; }
        ~SizeLimit() { MaxDocumentBytes = DefaultMaxDocumentBytes; }
    } limit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.ClearAnswers();
        fake.ClearRecords();
        if (c.login)
            fake.SetAnswer("/api/auth", *c.login);
        const Outcome outcome = Send(c.xml, {}, c.scheme, c.receiverId);
        EXPECT_FALSE(outcome.result);
        EXPECT_NE(outcome.failure, "");
        EXPECT_EQ(outcome.failure.rfind(c.failureStart, 0), 0u) << outcome.failure;
        EXPECT_EQ(outcome.failure.find("Chyba komunikácie", 1), std::string::npos) << outcome.failure; // once only
        EXPECT_FALSE(outcome.rejected);
        EXPECT_EQ(outcome.unsendable, c.unsendable) << outcome.failure;
        if (c.unsendable) {
            EXPECT_TRUE(fake.RequestsTo("/api/auth").empty());
        }
        EXPECT_TRUE(fake.RequestsTo("/api/peppol/send").empty());
        EXPECT_TRUE(fake.RequestsTo("/api/peppol/sendFlat").empty());
        EXPECT_EQ(dmi->LastSendResult.Message, "-1");
        EXPECT_FALSE(dmi->LastSendResult.Success);
        EXPECT_FALSE(std::filesystem::exists(CommLogFile()));
    }
    EXPECT_TRUE(fake.SentDocuments().empty());
}

TEST_F(SendDocument, EarlierRejectionIsNotJudgedAgain)
{
    fake.RejectDocumentsContaining("FA1");
    EXPECT_TRUE(Send(kInvoice).rejected);
    fake.Stop();
    const Outcome outcome = Send(kInvoice);
    EXPECT_FALSE(outcome.rejected);
    EXPECT_EQ(outcome.failure.rfind("REST request failed: ", 0), 0u) << outcome.failure;
}

// The log beside the executable may be read-only or its disk full: the answer is judged all the
// same, so that an accepted document is filed and never sent a second time.
TEST_F(SendDocument, LogThatCannotBeWrittenChangesNoOutcome)
{
    std::filesystem::create_directories(CommLogFile()); // a folder in the log file's place
    struct Case { const char* name; FakeAnswer answer; std::optional<std::int32_t> result; bool rejected; };
    const Case cases[] = {
        {"accepted", {200, R"({"statusCode":200,"message":"815"})"}, 815, false},
        {"rejected", {400, R"({"statusCode":400,"message":"Bad"})"}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dmi->BatchNotices.clear();
        fake.SetAnswer("/api/peppol/send", c.answer);
        const Outcome outcome = Send(kInvoice);
        EXPECT_EQ(outcome.result, c.result) << outcome.failure;
        EXPECT_EQ(outcome.rejected, c.rejected);
        // A rejection's message is the answer alone: it is what is kept beside the document.
        EXPECT_EQ(outcome.failure, c.rejected ? c.answer.body : "");
        // Told once, not at every answer.
        if (&c != &cases[0]) {
            EXPECT_TRUE(dmi->BatchNotices.empty());
            continue;
        }
        ASSERT_EQ(dmi->BatchNotices.size(), 1u);
        EXPECT_EQ(dmi->BatchNotices[0].Title, "Záznam do comm_Log.txt nie je možné zapísať.");
    }
}

// The content type names UTF-8: a document in another encoding goes out as UTF-8 text, one in
// UTF-8 as its own bytes.
TEST_F(SendDocument, DocumentInAnotherEncodingGoesOutAsUtf8)
{
    const std::string root = "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\">";
    std::string utf16 = "\xFF\xFE";
    for (const char c : R"(<?xml version="1.0"?>)" + root + "<ID>U16</ID></Invoice>") {
        utf16 += c;
        utf16 += '\0';
    }
    const std::string utf8 = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + root + "<ID>FA-\xC3\xA9</ID></Invoice>";
    struct Case { const char* name; std::string bytes; bool asWritten; const char* id; };
    const Case cases[] = {
        {"UTF-16 with byte order mark", utf16, false, "<ID>U16</ID>"},
        {"Latin-1 named in the declaration",
         "<?xml version='1.0' encoding='ISO-8859-1'?>" + root + "<ID>FA-\xE9</ID></Invoice>", false,
         "<ID>FA-\xC3\xA9</ID>"},
        {"UTF-8 with byte order mark", utf8, true, "<ID>FA-\xC3\xA9</ID>"},
        // The Slovak letters ľ ž č ô ä in the two 8-bit encodings Slovak exporters write (a small
        // letter before two upper bytes, as "čľž", would read as UTF-8 too, and be refused).
        {"windows-1250", "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n" + root +
                             "<ID>FA-\xBE\x9E\xE8\xF4\xE4</ID></Invoice>", false, "<ID>FA-ľžčôä</ID>"},
        {"ISO-8859-2", "<?xml version='1.0' encoding='ISO-8859-2'?>" + root + "<ID>FA-\xB5\xBE\xE8\xF4\xE4</ID></Invoice>",
         false, "<ID>FA-ľžčôä</ID>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = scratch.Write("work/INBOX/encoded.xml", c.bytes);
        const Outcome outcome = Send("", file);
        ASSERT_TRUE(outcome.result) << outcome.failure;
        const std::string body = fake.SentDocuments().back().body;
        EXPECT_EQ(outcome.posted, body);
        EXPECT_TRUE(platform::IsValidUtf8(body));
        EXPECT_NE(body.find(c.id), std::string::npos) << body;
        if (c.asWritten)
            EXPECT_EQ(body, c.bytes);
        else
            EXPECT_EQ(body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << body;
        EXPECT_EQ(platform::XmlDocument::Parse(body).SaveToString(), platform::XmlDocument::Parse(c.bytes).SaveToString());
    }
}

// What cannot be read as the text its declaration says is the document's own fault: an unknown
// encoding, bytes the named one lacks, and bytes that contradict their declaration are refused
// before a login, naming what is wrong, whether they come from a file or a text.
TEST_F(SendDocument, DocumentThatDoesNotReadAsItsDeclarationSaysIsNotSent)
{
    const std::string root = "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\">";
    struct Case { const char* name; std::string bytes; const char* told; };
    const Case cases[] = {
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-kamenicky\"?>" + root + "<ID>FA-\xE8</ID></Invoice>",
         "kódovanie 'x-kamenicky' nie je podporované"},
        {"byte windows-1250 lacks", "<?xml version=\"1.0\" encoding=\"windows-1250\"?>" + root + "<ID>FA-\x81</ID></Invoice>",
         "bajt 0x81 nie je znakom kódovania 'windows-1250'"},
        {"windows-1250 over UTF-8", "<?xml version=\"1.0\" encoding=\"windows-1250\"?>" + root + "<ID>Košice</ID></Invoice>",
         "Súbor deklaruje kódovanie 'windows-1250', ale jeho bajty sa dajú čítať aj ako UTF-8 (na riadku 1 ako 'š', "
         "podľa deklarácie ako 'Ĺˇ'): nie je isté, ktoré písmená sú myslené, a k odberateľovi by mohli prísť skomolené."},
        {"latin2 over UTF-8", "<?xml version='1.0' encoding='latin2'?>" + root + "<ID>kôň</ID></Invoice>",
         "Súbor deklaruje kódovanie 'latin2', ale jeho bajty sa dajú čítať aj ako UTF-8"},
        {"UTF-8 byte order mark before a byte that is not UTF-8", "\xEF\xBB\xBF" + root + "<ID>\xE8</ID></Invoice>",
         "Súbor začína značkou UTF-8 (BOM), ale obsahuje bajty, ktoré nie sú v UTF-8 (prvý z nich, 0xE8, na riadku 1, v stĺpci 77)"},
        {"windows-1250 under a UTF-16 declaration", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + root + "<ID>\xE8</ID></Invoice>",
         "Súbor deklaruje kódovanie 'UTF-16', no začína textom v ASCII, je teda v UTF-8, ale obsahuje bajty, ktoré nie sú "
         "v UTF-8 (prvý z nich, 0xE8, na riadku 1, v stĺpci 116)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool fromFile : {true, false}) {
            const Outcome outcome =
                fromFile ? Send("", scratch.Write("work/INBOX/encoded.xml", c.bytes)) : Send(c.bytes);
            EXPECT_FALSE(outcome.result);
            EXPECT_TRUE(outcome.unsendable);
            EXPECT_FALSE(outcome.rejected);
            EXPECT_NE(outcome.failure.find(c.told), std::string::npos) << outcome.failure;
        }
    }
    EXPECT_TRUE(fake.RequestsTo("/api/auth").empty());
    EXPECT_TRUE(fake.RequestsTo("/api/peppol/send").empty());
}

// UTF-8 under an 8-bit encoding's name goes out as declared only where its UTF-8 reading is
// nothing an invoice holds, as honest small letters read (Ogham, Hangul), and where honest capitals
// read as what no one pastes (a Syriac mark, a stray combining mark, a letter of no living
// alphabet): they go out as declared. Where it reads as text (letters, punctuation, currency signs, superscripts), or
// as declared holds a control character or a byte the encoding lacks, it is refused showing both
// readings of the character that tells, and nothing is posted.
TEST_F(SendDocument, Utf8UnderAnEightBitDeclarationGoesOutOnlyWhereItCannotBeText)
{
    const std::string root = "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\">";
    struct Case {
        std::string id;       // the bytes of the document's ID
        const char* encoding; // declared
        std::string sent;     // the ID as it goes out; "" when refused
        std::string utf8;     // refused: the character that tells, as UTF-8 reads it
        std::string declared; // refused: the same bytes as the declaration reads them
        const char* why = ""; // refused: what follows both readings
    };
    const std::string unclear = "): nie je isté, ktoré písmená sú myslené";
    const Case cases[] = {
        // Honest capitals: as UTF-8 they read as what no one pastes (a Syriac mark, a stray combining
        // mark, a Komi letter, an Arabic vowel mark on a Latin letter, a Cyrillic letter glued to a
        // Latin one): they go out as declared.
        {"OPRAVA V\xDD\x8D" "AHU", "windows-1250", "OPRAVA VÝŤAHU"},
        {"OPRAVA V\xDD\xAB" "AHU", "ISO-8859-2", "OPRAVA VÝŤAHU"},
        {"V\xDD\x8A" "KA", "windows-1250", "VÝŠKA"},
        {"V\xDD\xA9" "KA", "ISO-8859-2", "VÝŠKA"},
        {"D\xD4\x8E" "E", "windows-1250", "DÔŽE"},
        {"D\xD4\xAE" "E", "ISO-8859-2", "DÔŽE"},
        {"N\xCD\x8E" "INA", "windows-1250", "NÍŽINA"},
        {"N\xCD\xAE" "INA", "ISO-8859-2", "NÍŽINA"},
        {"M\xD9\xAE" "E", "ISO-8859-2", "MŮŽE"},
        {"CZ\xCA\x8C" "CI", "windows-1250", "CZĘŚCI"},
        // Polish "PÓŁ" reads as a Tajik letter glued to a Latin capital, which no one pastes.
        {"P\xD3\xA3", "windows-1250", "PÓŁ"},
        // The same words in small letters go out as declared.
        {"Opravy v\xFD\x9D" "ahu", "windows-1250", "Opravy výťahu"},
        {"V\xFD\x9A" "ka", "windows-1250", "Výška"},
        // Honest capitals whose UTF-8 reading is a letter the encoding lacks, which a pasted letter
        // writes so too (ī after a word's first capital, "Pī"): told with both readings. "Ŏ" is no
        // living alphabet's.
        {"D\xC5\x8E" "KA", "windows-1250", "DĹŽKA"},
        {"P\xC4\xAB KUSOV", "ISO-8859-2", "", "ī", "ÄŤ", unclear.c_str()},
        // Honest small letters whose UTF-8 reading is a script no invoice holds: Ogham, Hangul, CJK.
        {"Adresa: Pl\xE1\x9A\x9D" "ovce 12", "windows-1250", "Adresa: Plášťovce 12"},
        {"Adresa: Pl\xE1\xB9\xBB" "ovce 12", "ISO-8859-2", "Adresa: Plášťovce 12"},
        {"p\xED\x9A\x9D" "alenka", "windows-1250", "píšťalenka"},
        // "čľž" alone reads as a CJK letter that a paste alone writes too: either may be meant.
        {"\xE8\xBE\x9E", "windows-1250", "", "辞", "čľž", unclear.c_str()},
        {"\xE8\xB5\xBE", "ISO-8859-2", "čľž"}, // "赾" is no living alphabet's
        // Ordinary 8-bit text is no UTF-8 at all.
        {"Ko\x9A" "ice, \xE8 \xBE \x9E \xF4\xE4", "windows-1250", "Košice, č ľ ž ôä"},
        {"Ko\xB9" "ice, \xE8 \xB5 \xBE \xF4\xE4", "ISO-8859-2", "Košice, č ľ ž ôä"},
        // UTF-8 that reads as text.
        {"Cena 100 €", "windows-1250", "", "€", "â‚¬", unclear.c_str()},
        {"Cena 100 €", "ISO-8859-2", "", "€", "â\\x82Ź", ", kde bajt 0x82 je riadiaci znak, nie písmeno)"},
        {"Plocha 5 m²", "windows-1250", "", "²", "Â˛", unclear.c_str()},
        {"Plocha 5 m²", "ISO-8859-2", "", "²", "Â˛", unclear.c_str()},
        {"Ref. „A12“", "windows-1250", "", "„", "â€ž", unclear.c_str()},
        {"Ref. „A12“", "ISO-8859-2", "", "„", "â\\x80\\x9E", ", kde bajt 0x80 je riadiaci znak, nie písmeno)"},
        {"Spolu…", "windows-1250", "", "…", "â€¦", unclear.c_str()},
        {"Spolu…", "ISO-8859-2", "", "…", "â\\x80Ś", ", kde bajt 0x80 je riadiaci znak"},
        {"Señor", "windows-1250", "", "ñ", "Ă±", unclear.c_str()},
        {"Señor", "ISO-8859-2", "", "ñ", "Ăą", unclear.c_str()},
        {"odpor 10 Ω", "windows-1250", "", "Ω", "Î©", unclear.c_str()},
        // "К" reads "Đš", which no honest word starts with.
        {"Київ", "windows-1250", "", "К", "Đš", unclear.c_str()},
        // Decomposed text: "š" as s and a combining caron.
        {"Kos\xCC\x8C" "ice", "windows-1250", "", "\xCC\x8C", "ĚŚ", unclear.c_str()},
        // Honest capitals whose UTF-8 reading is a Latin letter: unclear, so told, never garbled.
        {"P\xC4\x8D KUSOV", "windows-1250", "", "č", "ÄŤ", unclear.c_str()},
        {"D\xC5\xAE" "KA", "ISO-8859-2", "", "Ů", "ĹŽ", unclear.c_str()},
        // As declared, a control character or no character at all: the UTF-8 reading is meant.
        {"OPRAVA V\xDD\x8D" "AHU", "ISO-8859-2", "", "\xDD\x8D", "Ý\\x8D", ", kde bajt 0x8D je riadiaci znak"},
        {"Hroňany", "windows-1250", "", "ň", "Ĺ\\x88",
         ", kde bajt 0x88 nie je znakom tohto kódovania): písmená by k odberateľovi prišli skomolené."},
        // Characters of three bytes back to back: no 8-bit text writes them so.
        {"สวัสดี", "windows-1250", "", "สว", "ŕ¸Şŕ¸§",
         ", kde dva znaky po troch bajtoch idú za sebou, ako ich píše len UTF-8): písmená by k odberateľovi prišli skomolené."},
        {"नमस्ते", "windows-1250", "", "नम", "ŕ¤¨ŕ¤®", ", kde dva znaky po troch bajtoch idú za sebou"},
        {"司马相如", "windows-1250", "", "司马", "ĺŹ¸é©¬", ", kde dva znaky po troch bajtoch idú za sebou"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + ": " + c.id);
        const std::string bytes =
            "<?xml version=\"1.0\" encoding=\"" + std::string(c.encoding) + "\"?>" + root + "<ID>" + c.id + "</ID></Invoice>";
        for (const bool fromFile : {true, false}) {
            const std::size_t posted = fake.SentDocuments().size();
            const Outcome outcome = fromFile ? Send("", scratch.Write("work/INBOX/encoded.xml", bytes)) : Send(bytes);
            if (!c.sent.empty()) {
                ASSERT_TRUE(outcome.result) << outcome.failure;
                EXPECT_NE(fake.SentDocuments().back().body.find("<ID>" + c.sent + "</ID>"), std::string::npos)
                    << fake.SentDocuments().back().body;
                continue;
            }
            EXPECT_FALSE(outcome.result);
            EXPECT_TRUE(outcome.unsendable);
            EXPECT_EQ(fake.SentDocuments().size(), posted);
            const std::string readings = "na riadku 1 ako '" + c.utf8 +
                                         "', podľa deklarácie ako '" + c.declared + "'" + c.why;
            EXPECT_NE(outcome.failure.find("Súbor deklaruje kódovanie '" + std::string(c.encoding) + "'"),
                      std::string::npos) << outcome.failure;
            EXPECT_NE(outcome.failure.find(readings), std::string::npos) << outcome.failure;
        }
    }
}

// A file in its declared 8-bit encoding with parts in UTF-8 (an exporter's UTF-8 template around
// windows-1250 data, a customer's name out of a registry) is no UTF-8 as a whole. A UTF-8 sequence
// there that is surely UTF-8 (as declared a control character or no character, a capital Â, Ă, Ä
// or Ĺ before what no honest word writes after it, two capitals beside a small letter, three bytes
// reading as a sign) is refused showing both readings; honest capitals whose two bytes happen to
// form UTF-8 are told with both readings too where a paste writes the same bytes, small letters so
// go out as declared.
TEST_F(SendDocument, EightBitTextMixedWithUtf8IsRefusedWhereTheUtf8IsSure)
{
    const std::string root = "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\">";
    struct Case {
        std::string note;     // the bytes of the note, after honest "Košice" on the line before
        const char* encoding; // declared
        std::string sent;     // the note as it goes out; "" when refused
        std::string utf8;     // refused: the UTF-8 part, as UTF-8 reads it
        std::string declared; // refused: the same bytes as the declaration reads them
        std::string why = ""; // refused: what follows both readings
        bool both = false;    // refused: honest words write the bytes so too, either reading may be meant
    };
    const std::string control = ", kde bajt 0x80 je riadiaci znak, nie písmeno)";
    const Case cases[] = {
        {"Cena 100 €", "windows-1250", "", "€", "â‚¬", ")"},
        {"Cena 100 €", "ISO-8859-2", "", "€", "â\\x82Ź", ", kde bajt 0x82 je riadiaci znak, nie písmeno)"},
        {"Ref. „A12“", "windows-1250", "", "„", "â€ž", ")"},
        {"Ref. „A12“", "ISO-8859-2", "", "„", "â\\x80\\x9E", control},
        {"Spolu…", "windows-1250", "", "…", "â€¦", ")"},
        {"Spolu…", "ISO-8859-2", "", "…", "â\\x80Ś", control},
        {"1 – 2", "windows-1250", "", "–", "â€“", ")"},
        {"1 – 2", "ISO-8859-2", "", "–", "â\\x80\\x93", control},
        {"Hroňany", "windows-1250", "", "ň", "Ĺ\\x88", ", kde bajt 0x88 nie je znakom tohto kódovania)"},
        {"Hroňany", "ISO-8859-2", "", "ň", "Ĺ\\x88", ", kde bajt 0x88 je riadiaci znak, nie písmeno)"},
        {"Račín", "ISO-8859-2", "", "č", "Ä\\x8D", ", kde bajt 0x8D je riadiaci znak, nie písmeno)"},
        // Honest capitals whose two bytes form UTF-8 read as declared as letters: they go out intact,
        // but where a pasted letter writes the same bytes beside the same kinds of character: "PÄŤ"
        // as a Title word "Pč" ("Oč"), "DĹŽKA" as "DŮKA" in ISO-8859-2 ("DŮM") and as "DŎKA" in
        // windows-1250.
        {"P\xC4\x8D KUSOV", "windows-1250", "", "č", "ÄŤ", ")", true},
        {"P\xC4\xAB KUSOV", "ISO-8859-2", "", "ī", "ÄŤ", ")", true},
        {"D\xC5\x8E" "KA", "windows-1250", "DĹŽKA"},
        {"D\xC5\xAE" "KA", "ISO-8859-2", "", "Ů", "ĹŽ", ")", true},
        {"V\xDD\x8A" "KA", "windows-1250", "VÝŠKA"},
        {"V\xDD\xA9" "KA", "ISO-8859-2", "VÝŠKA"},
        // A capital Â, Ă, Ä or Ĺ before a sign, a small letter or a no-break space, and two
        // capitals beside a small letter, are no honest text.
        {"Plocha 5 m²", "windows-1250", "", "²", "Â˛", ")"},
        {"Plocha 5 m²", "ISO-8859-2", "", "²", "Â˛", ")"},
        {"Žilina s.r.o.", "windows-1250", "", "Ž", "Ĺ˝", ")"},
        {"Žilina s.r.o.", "ISO-8859-2", "", "Ž", "Ĺ˝", ")"},
        {"Dátum", "windows-1250", "", "á", "Ăˇ", ")"},
        {"Dátum", "ISO-8859-2", "", "á", "ĂĄ", ")", true},
        {"Množstvo", "windows-1250", "", "ž", "Ĺľ", ")"},
        {"Množstvo", "ISO-8859-2", "", "ž", "Ĺž", ")"},
        {"Lučenec", "windows-1250", "", "č", "ÄŤ", ")"},
        // Capital pairs no honest word writes, and "ÄŤ" alone: a run of the encoding's capitals too,
        // so both readings are told.
        {"ČADCA", "windows-1250", "", "Č", "ÄŚ", ")", true},
        {"TRENČÍN", "windows-1250", "", "Č", "ÄŚ", ")", true},
        {"NÍZKE", "windows-1250", "", "Í", "ĂŤ", ")", true},
        {"Č. 4711", "windows-1250", "", "Č", "ÄŚ", ")", true},
        {"č. 4711", "windows-1250", "", "č", "ÄŤ", ")", true},
        {"100 £", "windows-1250", "", "£", "ÂŁ", ")", true},
        {"100 £", "ISO-8859-2", "", "£", "ÂŁ", ")", true},
        // "Ů" reads "ĹŽ" in ISO-8859-2, which honest Slovak capitals write too beside capitals.
        {"PRŮMYSL", "ISO-8859-2", "", "Ů", "ĹŽ", ")", true},
        {"K\xC5\xAE" "E, PRED\xC5\xAE, SK\xC5\xAE", "ISO-8859-2", "", "Ů", "ĹŽ", ")", true},
        {"NA D\xC5\xAE" "M 5", "ISO-8859-2", "", "Ů", "ĹŽ", ")", true},
        // Two characters of three bytes back to back.
        {"สวัสดี", "windows-1250", "", "สว", "ŕ¸Şŕ¸§", ", kde dva znaky po troch bajtoch idú za sebou, ako ich píše len UTF-8)"},
        // Honest capitals ending in Ä before a closing quote: "Ä«" is "ī" against the case of its
        // word, which no one pastes. They go out as written, as small letters do.
        {"\xBB\x8ERIEB\xC4\xAB", "windows-1250", "»ŽRIEBÄ«"},
        {"\xBB\x9Erieb\xE4\xAB", "windows-1250", "»žriebä«"},
        // Before "°" the same bytes write Turkish "İ" ending a word: either may be meant.
        {"PLEM\xC4\xB0", "windows-1250", "", "İ", "Ä°", ")", true},
        {"PLEM\xC4\xB0", "ISO-8859-2", "", "İ", "Ä°", ")", true},
        {"PAM\xC4\x8D, Z\xC1P\xC4\x8D", "windows-1250", "PAMÄŤ, ZÁPÄŤ"}, // "č" against the case of its word
        {"pam\xE4\x9D, z\xE1p\xE4\x9D", "windows-1250", "pamäť, zápäť"},
        // A small letter and two or three upper bytes form UTF-8 too, where a paste that wins over
        // honest words does not: honest text. "čľž" alone reads as a CJK letter pasted alone.
        {"\xE8\xBE\x9E", "windows-1250", "", "辞", "čľž", ")", true},
        {"drah\xE1\xA0\x96 5", "windows-1250", "drahá\u00a0– 5"},
        {"K\xF4\xF2\xA0\x96\xA0socha", "windows-1250", "Kôň\u00a0–\u00a0socha"},
        {"St\xF3\xB3\xA0\x96\xA0" "d\xB9" "b", "windows-1250", "Stół\u00a0–\u00a0dąb"},
        {"Pl\xE1\xB9\xBB" "ovce", "ISO-8859-2", "Plášťovce"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + ": " + c.note);
        const std::string kosice = c.encoding == std::string("windows-1250") ? "Ko\x9A" "ice" : "Ko\xB9" "ice";
        const std::string bytes = "<?xml version=\"1.0\" encoding=\"" + std::string(c.encoding) + "\"?>\n" + root +
                                  "<ID>" + kosice + "</ID>\n<Note>" + c.note + "</Note></Invoice>";
        for (const bool fromFile : {true, false}) {
            const std::size_t posted = fake.SentDocuments().size();
            const Outcome outcome = fromFile ? Send("", scratch.Write("work/INBOX/mixed.xml", bytes)) : Send(bytes);
            if (!c.sent.empty()) {
                EXPECT_TRUE(outcome.result) << outcome.failure;
                if (!outcome.result)
                    continue;
                const std::string body = fake.SentDocuments().back().body;
                EXPECT_NE(body.find("<ID>Košice</ID>"), std::string::npos) << body;
                EXPECT_NE(body.find("<Note>" + c.sent + "</Note>"), std::string::npos) << body;
                continue;
            }
            EXPECT_FALSE(outcome.result);
            EXPECT_TRUE(outcome.unsendable);
            EXPECT_EQ(fake.SentDocuments().size(), posted);
            const std::string said = (c.both ? "Súbor deklaruje kódovanie '" + std::string(c.encoding) +
                                                   "', ale jeho bajty sa dajú čítať aj ako UTF-8"
                                             : "väčšina textu je v kódovaní '" + std::string(c.encoding) +
                                                   "', ale časť je v UTF-8") +
                                     " (na riadku 3 ako '" + c.utf8 + "', podľa deklarácie ako '" + c.declared + "'" + c.why;
            EXPECT_NE(outcome.failure.find(said), std::string::npos) << outcome.failure;
            EXPECT_NE(outcome.failure.find("skomolen"), std::string::npos) << outcome.failure;
        }
    }
}

TEST_F(SendDocument, DeeplyNestedDocumentInAnotherEncodingGoesOutInLinearSize)
{
    std::string text = "<?xml version='1.0' encoding='ISO-8859-1'?>"
                       "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"><ID>FA-\xE9</ID>";
    for (int i = 0; i < 50000; ++i)
        text += "<a>";
    for (int i = 0; i < 50000; ++i)
        text += "</a>";
    text += "</Invoice>";
    const Outcome outcome = Send("", scratch.Write("work/INBOX/deep.xml", text));
    ASSERT_TRUE(outcome.result) << outcome.failure;
    const std::string body = fake.SentDocuments().back().body;
    EXPECT_NE(body.find("<ID>FA-\xC3\xA9</ID>"), std::string::npos);
    EXPECT_LE(body.size(), 3 * text.size());
}

namespace {

// A small invoice with the place of a fault in its third line, after 44 characters (51 bytes in
// UTF-8, 44 in windows-1250, 88 in UTF-16), so that a place counted in bytes shows.
struct WellFormednessCase {
    const char* name;
    std::string inNote;           // written at line 3, column 45
    std::string words;            // what the refusal says
    std::size_t line = 3;
    std::size_t column = 45;
    std::string beforeDeclaration; // before "<?xml"
    std::string beforeRoot;       // between the declaration's line and the root
    std::string end = "</Invoice>";
    std::string declarationEnd = "?>";
    bool eightBit = true;         // also written in windows-1250
    std::string version = "1.0";
};

std::string NotWellFormedInvoice(const WellFormednessCase& c, const std::string& encoding)
{
    return c.beforeDeclaration + "<?xml version=\"" + c.version + "\" encoding=\"" + encoding + "\"" + c.declarationEnd + "\n" +
           c.beforeRoot +
           "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "
           "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">\n"
           "  <cbc:ID>FA-ľžč</cbc:ID><cbc:Note>Žltý kôň " + c.inNote + "</cbc:Note>\n" + c.end;
}

// The Slovak letters of the cases in windows-1250.
std::string Windows1250(std::string text)
{
    const std::pair<const char*, const char*> letters[] = {
        {"č", "\xE8"}, {"ľ", "\xBE"}, {"ž", "\x9E"}, {"Ž", "\x8E"}, {"ý", "\xFD"}, {"ô", "\xF4"}, {"ň", "\xF2"}, {"ú", "\xFA"}};
    for (const auto& [utf8, cp1250] : letters)
        for (std::size_t at = text.find(utf8); at != std::string::npos; at = text.find(utf8, at))
            text.replace(at, std::strlen(utf8), cp1250);
    return text;
}

} // namespace

// A document that is not well-formed XML is refused before a login: the access point or the
// customer would refuse it later, and a copy would lie in SENT. The refusal says in Slovak what is
// wrong, and where as the file shows it: line and column in characters, whatever the encoding.
TEST_F(SendDocument, DocumentThatIsNotWellFormedXmlIsNotSent)
{
    using namespace std::string_literals; // a NUL inside a literal
    const WellFormednessCase cases[] = {
        {.name = "blank line before the declaration", .inNote = "", .words = "deklarácia <?xml …?> nie je na začiatku súboru",
         .line = 2, .column = 1, .beforeDeclaration = "\r\n"},
        {.name = "text before the root", .inNote = "", .words = "pred koreňovým elementom je text", .line = 2,
         .column = 1, .beforeRoot = "Faktúra\n"},
        {.name = "text after the root", .inNote = "", .words = "za koreňovým elementom nasleduje obsah", .line = 4,
         .column = 11, .end = "</Invoice>koniec\n"},
        {.name = "second root", .inNote = "", .words = "za koreňovým elementom nasleduje ďalší element", .line = 5,
         .column = 1, .end = "</Invoice>\n<Invoice/>"},
        {.name = "standalone neither yes nor no", .inNote = "", .words = "hodnota standalone", .line = 1, .column = 0,
         .declarationEnd = " standalone=\"maybe\"?>"},
        {.name = "XML version other than 1.x", .inNote = "", .words = "verzia XML v deklarácii <?xml …?> nie je 1.0",
         .line = 1, .column = 0, .declarationEnd = "?>", .version = "2.0"},
        // libxml2 only warns of another 1.x and reads it as 1.0.
        {.name = "XML version 1.1", .inNote = "", .words = "verzia XML v deklarácii <?xml …?> nie je 1.0",
         .line = 1, .column = 0, .declarationEnd = "?>", .version = "1.1"},
        {.name = "XML version 1.9", .inNote = "", .words = "verzia XML v deklarácii <?xml …?> nie je 1.0",
         .line = 1, .column = 0, .declarationEnd = "?>", .version = "1.9"},
        {.name = "end inside the root", .inNote = "", .words = "dokument končí vo vnútri elementu 'Invoice'", .line = 4,
         .column = 1, .end = ""},
        {.name = "raw NUL", .inNote = "a\0b"s, .words = "znak U+0000, ktorý XML nepripúšťa", .column = 46},
        {.name = "mismatched end tag", .inNote = "</cbc:Nota>",
         .words = "koncová značka '</cbc:Nota>' nezodpovedá začiatočnej značke '<cbc:Note>'"},
        {.name = "duplicate attribute", .inNote = "<cbc:Amount currencyID=\"EUR\" currencyID=\"EUR\">1</cbc:Amount>",
         .words = "atribút 'currencyID' je v elemente uvedený dvakrát", .column = 74},
        {.name = "'--' in a comment", .inNote = "<!-- a -- b -->", .words = "v komentári sú dve pomlčky --", .column = 52},
        {.name = "'<' in an attribute", .inNote = "<cbc:Amount currencyID=\"E<R\">1</cbc:Amount>",
         .words = "znak < v hodnote atribútu", .column = 70},
        {.name = "unescaped '&'", .inNote = "AT & T", .words = "znak &, ktorý nezačína žiadny odkaz", .column = 48},
        {.name = "undeclared entity", .inNote = "&nbsp;", .words = "odkaz &nbsp; na entitu, ktorá nie je deklarovaná"},
        {.name = "invalid element name", .inNote = "<1a/>", .words = "za znakom < nenasleduje platný názov elementu"},
        {.name = "undeclared prefix", .inNote = "<ram:Text>x</ram:Text>",
         .words = "predpona 'ram' v názve 'ram:Text' nemá deklarovaný menný priestor"},
        {.name = "prefix bound to nothing", .inNote = "<x:a xmlns:x=\"\"/>",
         .words = "deklarácia menného priestoru v tomto elemente nie je platná"},
    };
    for (const WellFormednessCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> files = {
            {"UTF-8", NotWellFormedInvoice(c, "UTF-8")},
            {"UTF-16", "\xFF\xFE" + platform::Utf8ToUtf16(NotWellFormedInvoice(c, "UTF-16"), false)},
        };
        if (c.eightBit)
            files.emplace_back("windows-1250", Windows1250(NotWellFormedInvoice(c, "windows-1250")));
        for (const auto& [encoding, bytes] : files) {
            SCOPED_TRACE(encoding);
            const Outcome outcome = Send("", scratch.Write("work/INBOX/broken.xml", bytes));
            EXPECT_FALSE(outcome.result);
            EXPECT_TRUE(outcome.unsendable) << outcome.failure;
            EXPECT_FALSE(outcome.rejected);
            EXPECT_NE(outcome.failure.find("nie je platný XML dokument: " + c.words), std::string::npos) << outcome.failure;
            const std::string place = "(riadok " + std::to_string(c.line) + ", stĺpec " +
                                      (c.column == 0 ? "" : std::to_string(c.column) + ")");
            EXPECT_NE(outcome.failure.find(place), std::string::npos) << outcome.failure;
        }
    }
    // A DOCTYPE is refused where it stands, its entities neither declared nor read.
    const Outcome doctype = Send("", std::filesystem::path(TEST_DATA_DIR) / "DoctypeWithEntities.xml");
    EXPECT_TRUE(doctype.unsendable);
    EXPECT_NE(doctype.failure.find("dokument obsahuje deklaráciu DOCTYPE, ktorú program neprijíma (riadok 2, stĺpec 1)."),
              std::string::npos) << doctype.failure;
    EXPECT_TRUE(fake.RequestsTo("/api/auth").empty());
    EXPECT_TRUE(fake.SentDocuments().empty());
}

// What XML allows around the root still goes out: a byte order mark, comments, processing
// instructions and blanks before or after it, and any line ends.
TEST_F(SendDocument, LegalOdditiesAroundTheRootGoOut)
{
    const std::string root = "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"><ID>FA-ô</ID></Invoice>";
    struct Case { const char* name; std::string bytes; };
    const Case cases[] = {
        {"byte order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root},
        {"comment and blanks after the root", "<?xml version=\"1.0\"?>\r\n" + root + "\r\n<!-- exported -->\r\n \t\r\n"},
        {"processing instruction after the root", "<?xml version=\"1.0\"?>" + root + "<?exporter done?>\n"},
        {"comment and instruction before the root", "<?xml version=\"1.0\" standalone=\"yes\"?>\r<!-- a -->\r<?pi x?>\r" + root},
        {"no declaration", "\n\n  " + root + "\n"},
        {"windows-1250 with a comment after the root",
         Windows1250("<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n" + root + "\n<!-- kôň -->\n")},
        {"UTF-16 with blanks after the root",
         "\xFF\xFE" + platform::Utf8ToUtf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + root + "\n\n", false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Send("", scratch.Write("work/INBOX/odd.xml", c.bytes));
        EXPECT_TRUE(outcome.result) << outcome.failure;
        EXPECT_NE(fake.SentDocuments().back().body.find("<ID>FA-ô</ID>"), std::string::npos);
    }
}
