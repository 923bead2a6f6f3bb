#include "BatchFixture.h"
#include "EightBitText.h"

#include "ChildLockHolder.h"

#include "accesspoint/ArchiveNames.h"
#include "accesspoint/BatchLock.h"
#include "accesspoint/FileSteps.h"
#include "platform/StopRequest.h"
#include "platform/TextEncoding.h"
#include "platform/XmlDocument.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace {

class SendBatch : public BatchFixture {
protected:
    // Neither a token nor the API password may show in a log.
    void ExpectNoSecretsInLogs()
    {
        const std::string logs = CommLogText() + ErrorLogText();
        EXPECT_EQ(logs.find(kPassword), std::string::npos);
        for (const std::string& token : fake.IssuedTokens())
            EXPECT_EQ(logs.find(token), std::string::npos) << token;
    }

    enum class After { Accepted, Filed };

    // Runs the send batch and `change` as soon as the access point accepted its first document, or
    // once the batch filed it in SENT (or after 10 s); returns what SendInvoices returned.
    int SendInvoicesThenAfterTheFirst(const std::function<void()>& change, After after = After::Accepted)
    {
        std::atomic<bool> done{false};
        const auto first = [&] { return after == After::Accepted ? !fake.SentDocuments().empty() : !Names("SENT").empty(); };
        std::thread watcher([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!done && !first() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            change();
        });
        fake.SetDelayMs(250); // the watcher sees the first document long before the second is posted
        const int sent = dmi->SendInvoices();
        done = true;
        watcher.join();
        return sent;
    }

    // Runs the send batch with a stop requested as soon as its first document reaches the access
    // point; returns what SendInvoices returned and how long it took.
    std::pair<int, std::chrono::steady_clock::duration> SendInvoicesStoppedAtTheFirstPost()
    {
        std::thread stopper([this] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (fake.RequestsTo("/api/peppol/send").empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            platform::RequestStop();
        });
        const auto started = std::chrono::steady_clock::now();
        const int sent = dmi->SendInvoices();
        const auto took = std::chrono::steady_clock::now() - started;
        stopper.join();
        platform::ResetStopRequest();
        return {sent, took};
    }
};

} // namespace

TEST_F(SendBatch, AcceptedDocumentsGoToSentUnderTheirArchiveNames)
{
    const std::string first = SmallInvoice("FA1");
    // Kept byte for byte: CR LF, a comment, single quotes, an odd declaration.
    const std::string second = "<?xml version='1.0' encoding='utf-8'?>\r\n<!-- signed -->" + SmallInvoice("FA2").substr(39);
    PutInInbox("a.xml", first);
    PutInInbox("b.XML", second);
    PutInInbox("c.xml", SmallInvoice("FA3", "99", "2026-12-31"));
    PutInInbox("notes.txt", "not a document");

    EXPECT_EQ(dmi->SendInvoices(), 3);

    EXPECT_EQ(Names("SENT"), (std::vector<std::string>{"250301_87654321_FA1 (815).xml", "250301_87654321_FA2 (816).xml",
                                                        "261231_99_FA3 (817).xml"}));
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"notes.txt"});
    EXPECT_TRUE(ErrorNames().empty());
    EXPECT_EQ(Names("IMPORT"), std::vector<std::string>{}); // no lock left
    const auto sent = fake.SentDocuments();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].body, first);
    EXPECT_EQ(sent[1].body, second);
    EXPECT_EQ(Read("SENT", "250301_87654321_FA2 (816).xml"), second);
    EXPECT_EQ(sent[0].receiver, "0245:87654321");
    EXPECT_EQ(sent[0].resource, "/api/peppol/send");
    EXPECT_EQ(sent[0].docType, "Generic.Invoice");
    // One login to start, then one per document.
    EXPECT_EQ(fake.RequestsTo("/api/auth").size(), 4u);
    EXPECT_TRUE(fake.Violations().empty());
    EXPECT_EQ(ErrorLogText(), "");
    EXPECT_TRUE(dmi->BatchNotices.empty());
    const std::string log = CommLogText();
    EXPECT_NE(log.find("\"815\""), std::string::npos);
    EXPECT_NE(log.find("\"817\""), std::string::npos);
    ExpectNoSecretsInLogs();
}

TEST_F(SendBatch, RejectedAndUnreadableDocumentsGoToErrorAndTheBatchGoesOn)
{
    fake.RejectDocumentsContaining("ZAMIETNI");
    PutInInbox("3.xml", "<Invoice><cbc:ID>broken");
    PutInInbox("4.xml", "<!DOCTYPE x [<!ENTITY e \"e\">]><Invoice>&e;</Invoice>");
    // Seen once already, a minute ago: not still in the making.
    EXPECT_EQ(dmi->SendInvoices(), 0);
    EXPECT_EQ(Names("INBOX"), (std::vector<std::string>{"3.xml", "4.xml"}));
    EXPECT_TRUE(dmi->BatchNotices.empty());
    PutInInbox("1.xml", SmallInvoice("FA1"));
    PutInInbox("2.xml", SmallInvoice("ZAMIETNI"));
    PutInInbox("5.xml", SmallInvoice("FA5"));
    // Older files of the rejected one's names are replaced.
    std::ofstream(Folder("ERROR") / "2.xml") << "older";
    std::ofstream(Folder("ERROR") / "2.json") << "older answer";

    EXPECT_EQ(SendInvoicesAt(std::chrono::seconds(61)), 2);

    EXPECT_EQ(Names("SENT"), (std::vector<std::string>{"250301_87654321_FA1 (815).xml", "250301_87654321_FA5 (816).xml"}));
    EXPECT_TRUE(Names("INBOX").empty());
    EXPECT_EQ(ErrorNames(), (std::vector<std::string>{"2.json", "2.xml", "3.xml", "4.xml"}));
    EXPECT_EQ(Read("ERROR", "2.xml"), SmallInvoice("ZAMIETNI"));
    const std::string answer = Read("ERROR", "2.json");
    EXPECT_NE(answer.find("\"statusCode\":400"), std::string::npos) << answer;
    EXPECT_NE(answer.find("ZAMIETNI"), std::string::npos) << answer;
    EXPECT_EQ(Read("ERROR", "3.xml"), "<Invoice><cbc:ID>broken");

    const std::string errorLog = ErrorLogText();
    EXPECT_NE(errorLog.find("3.xml"), std::string::npos) << errorLog;
    EXPECT_NE(errorLog.find("4.xml"), std::string::npos) << errorLog;
    EXPECT_EQ(errorLog.find("2.xml"), std::string::npos) << "a rejection is answered in its .json file";
    // Each rejection and each unreadable file reaches the user once, in the order they happened.
    ASSERT_EQ(dmi->BatchNotices.size(), 3u);
    EXPECT_EQ(dmi->BatchNotices[0].Title, "Poštár Trelvonu odmietol.");
    EXPECT_EQ(dmi->BatchNotices[0].Text.rfind("2.xml: ", 0), 0u) << dmi->BatchNotices[0].Text;
    EXPECT_NE(dmi->BatchNotices[0].Text.find("ZAMIETNI"), std::string::npos) << dmi->BatchNotices[0].Text;
    EXPECT_NE(dmi->BatchNotices[0].Text.find("2.json"), std::string::npos) << dmi->BatchNotices[0].Text;
    EXPECT_EQ(dmi->BatchNotices[1].Title, "Chyba vo vstupných XML datách.");
    EXPECT_EQ(dmi->BatchNotices[2].Title, "Chyba vo vstupných XML datách.");
    EXPECT_EQ(dialogs.shown.size(), 0u);
    ExpectNoSecretsInLogs();
}

// Slovak exporters still write windows-1250 or ISO-8859-2: such a document goes out as
// well-formed UTF-8 with every letter intact and is filed as it went out; one in an encoding that
// cannot be converted is refused by name, as a file that is not XML is.
TEST_F(SendBatch, DocumentsInEightBitEncodingsGoOutAsUtf8WithTheirTextIntact)
{
    struct Encoded {
        const char* encoding;
        std::string supplier; // "Dodávateľ s.r.o."
        std::string city;     // "Košice"
        std::string customer; // "Čajovňa Ľubeľa Žilina, kôň a päť"
    };
    const Encoded encodings[] = {
        {"windows-1250", "Dod\xE1vate\xBE s.r.o.", "Ko\x9A" "ice",
         "\xC8" "ajov\xF2" "a \xBC" "ube\xBE" "a \x8E" "ilina, k\xF4\xF2 a p\xE4\x9D"},
        {"ISO-8859-2", "Dod\xE1vate\xB5 s.r.o.", "Ko\xB9" "ice",
         "\xC8" "ajov\xF2" "a \xA5" "ube\xB5" "a \xAE" "ilina, k\xF4\xF2 a p\xE4\xBB"},
        {"x-kamenicky", "Dodavatel", "Kosice", "Cajovna"},
    };
    const auto replace = [](std::string& text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    int number = 0;
    for (const Encoded& e : encodings) {
        std::string bytes = SmallInvoice("FA" + std::to_string(++number));
        replace(bytes, "encoding=\"UTF-8\"", std::string("encoding=\"") + e.encoding + "\"");
        replace(bytes, "Dodávateľ s.r.o.", e.supplier);
        replace(bytes, "Košice", e.city);
        replace(bytes, "Odberateľ a.s.", e.customer);
        PutInInbox(std::to_string(number) + "-" + e.encoding + ".xml", bytes);
    }

    EXPECT_EQ(dmi->SendInvoices(), 2);
    const auto posts = fake.SentDocuments();
    ASSERT_EQ(posts.size(), 2u);
    const std::vector<std::string> sent = Names("SENT");
    EXPECT_EQ(sent, (std::vector<std::string>{"250301_87654321_FA1 (815).xml", "250301_87654321_FA2 (816).xml"}));
    for (std::size_t i = 0; i < posts.size() && i < sent.size(); ++i) {
        SCOPED_TRACE(encodings[i].encoding);
        const std::string& body = posts[i].body;
        EXPECT_TRUE(platform::IsValidUtf8(body));
        EXPECT_EQ(body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << body;
        for (const char* text : {"Dodávateľ s.r.o.", "Košice", "Čajovňa Ľubeľa Žilina, kôň a päť"})
            EXPECT_NE(body.find(text), std::string::npos) << text;
        // The same document as one written in UTF-8 in the first place.
        std::string utf8 = SmallInvoice("FA" + std::to_string(i + 1));
        replace(utf8, "Odberateľ a.s.", "Čajovňa Ľubeľa Žilina, kôň a päť");
        EXPECT_EQ(platform::XmlDocument::Parse(body).SaveToString(), platform::XmlDocument::Parse(utf8).SaveToString());
        EXPECT_EQ(Read("SENT", sent[i]), body) << "SENT holds what went out";
    }
    EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"3-x-kamenicky.xml"});

    // Refused as a file that is not XML is: once it stayed as it is for a minute.
    EXPECT_EQ(SendInvoicesAt(std::chrono::seconds(61)), 0);
    EXPECT_TRUE(Names("INBOX").empty());
    EXPECT_EQ(ErrorNames(), std::vector<std::string>{"3-x-kamenicky.xml"});
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dmi->BatchNotices[0].Title, "Chyba vo vstupných XML datách.");
    EXPECT_NE(dmi->BatchNotices[0].Text.find("kódovanie 'x-kamenicky' nie je podporované"), std::string::npos)
        << dmi->BatchNotices[0].Text;
    EXPECT_EQ(fake.SentDocuments().size(), 2u);
}

// A document whose bytes say otherwise than its declaration would reach the customer with other
// letters, or as no XML at all: it goes to ERROR at once, the notice naming the conflict and never
// a reading of it. Documents whose bytes are what they declare go out as before.
TEST_F(SendBatch, DocumentWhoseBytesContradictItsDeclarationGoesToErrorNamingTheConflict)
{
    const auto replace = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
        return text;
    };
    // An invoice whose only letters past ASCII are in its customer's city, declared `encoding`.
    // Where a byte is told: its line, and its column where the line holds ASCII before it.
    const auto line = [](const std::string& bytes, std::size_t at) {
        return "na riadku " + std::to_string(std::count(bytes.begin(), bytes.begin() + at, '\n') + 1);
    };
    const auto place = [&](const std::string& bytes, std::size_t at) {
        const std::size_t start = bytes.rfind('\n', at) == std::string::npos ? 0 : bytes.rfind('\n', at) + 1;
        return line(bytes, at) + ", v stĺpci " + std::to_string(at - start + 1);
    };
    const auto invoice = [&](const std::string& number, const std::string& encoding, const std::string& city) {
        std::string bytes = replace(SmallInvoice(number), "Dodávateľ s.r.o.", "Dodavatel s.r.o.");
        bytes = replace(bytes, "Odberateľ a.s.", "Odberatel a.s.");
        bytes = replace(bytes, "Košice", city);
        return encoding.empty() ? bytes.substr(bytes.find('\n') + 1)
                                : replace(bytes, "encoding=\"UTF-8\"", "encoding=\"" + encoding + "\"");
    };
    // Told with both readings: where the bytes `utf8` stand, and what the declaration reads there.
    struct Case {
        const char* name;
        const char* number;
        std::string bytes;
        std::string told;        // in the notice of a refused document; "" for one that goes out
        std::string city;        // in the posted body of one that goes out
        bool asWritten = false;  // posted byte for byte
    };
    const std::string utf8Broken = invoice("FA4", "UTF-8", "Ko\x9A" "ice");
    const std::string undeclaredBroken = invoice("FA5", "", "Ko\x9A" "ice");
    const std::string utf16Broken = invoice("FA13", "UTF-16", "Ko\x9A" "ice");
    const Case cases[] = {
        {"windows-1250 declared over UTF-8", "FA1", invoice("FA1", "windows-1250", "Košice"),
         "deklaruje kódovanie 'windows-1250', ale jeho bajty sa dajú čítať aj ako UTF-8 (" +
             line(invoice("FA1", "windows-1250", "Košice"), invoice("FA1", "windows-1250", "Košice").find("š")) + " ako 'š', podľa deklarácie ako 'Ĺˇ')", ""},
        {"ISO-8859-2 declared over UTF-8 ň and Á", "FA2", invoice("FA2", "ISO-8859-2", "Hroňany, ÁNO"),
         "deklaruje kódovanie 'ISO-8859-2', ale jeho bajty sa dajú čítať aj ako UTF-8", ""},
        {"windows-1250 declared over UTF-8 ň, which it has no character for", "FA3",
         invoice("FA3", "windows-1250", "Hroňany"),
         "deklaruje kódovanie 'windows-1250', ale jeho bajty sú v UTF-8 (" +
             line(invoice("FA3", "windows-1250", "Hroňany"), invoice("FA3", "windows-1250", "Hroňany").find("ň")) +
             " ako 'ň', podľa deklarácie ako 'Ĺ\\x88', kde bajt 0x88 nie je znakom tohto kódovania): písmená by k "
             "odberateľovi prišli skomolené",
         ""},
        {"UTF-8 declared with a windows-1250 byte", "FA4", utf8Broken,
         "Súbor deklaruje kódovanie 'UTF-8', ale obsahuje bajty, ktoré nie sú v UTF-8 (prvý z nich, 0x9A, " + place(utf8Broken, utf8Broken.find('\x9A')) + ")",
         ""},
        {"no declaration, so UTF-8, with a windows-1250 byte", "FA5", undeclaredBroken,
         "Súbor nemá deklarované kódovanie, je teda v UTF-8, ale obsahuje bajty, ktoré nie sú v UTF-8 (prvý z nich, "
         "0x9A, " + place(undeclaredBroken, undeclaredBroken.find('\x9A')) + ")",
         ""},
        {"honest windows-1250", "FA6", invoice("FA6", "windows-1250", "Ko\x9A" "ice"), "", "Košice"},
        {"ASCII declared windows-1250", "FA7", invoice("FA7", "windows-1250", "Kosice"), "", "Kosice"},
        {"UTF-8 declared UTF-8", "FA8", invoice("FA8", "UTF-8", "Košice"), "", "Košice", true},
        {"UTF-16 declared over ASCII-based bytes, so UTF-8, with a windows-1250 byte", "FA13", utf16Broken,
         "Súbor deklaruje kódovanie 'UTF-16', no začína textom v ASCII, je teda v UTF-8, ale obsahuje bajty, ktoré nie sú "
         "v UTF-8 (prvý z nich, 0x9A, " + place(utf16Broken, utf16Broken.find('\x9A')) + ")",
         ""},
        // Capitals whose bytes happen to form UTF-8 of what no one pastes (a Syriac letter, a Komi
        // letter, a stray combining mark): they go out as written, as the same words in small letters.
        {"honest windows-1250 capitals", "FA9", invoice("FA9", "windows-1250", "OPRAVA V\xDD\x8D" "AHU"), "",
         "OPRAVA VÝŤAHU"},
        {"honest windows-1250 capitals, Ž", "FA10", invoice("FA10", "windows-1250", "D\xD4\x8E" "E"), "", "DÔŽE"},
        {"honest ISO-8859-2 capitals", "FA11", invoice("FA11", "ISO-8859-2", "V\xDD\xA9" "KA"), "", "VÝŠKA"},
        {"honest ISO-8859-2 capitals, Í", "FA12", invoice("FA12", "ISO-8859-2", "N\xCD\xAE" "INA"), "", "NÍŽINA"},
        {"honest windows-1250 small letters", "FA15", invoice("FA15", "windows-1250", "opravy v\xFD\x9D" "ahu"), "",
         "opravy výťahu"},
        {"honest ISO-8859-2 small letters", "FA16", invoice("FA16", "ISO-8859-2", "v\xFD\xB9" "ka"), "", "výška"},
        // "DĹŽKA" reads as UTF-8 "DŮKA", which ISO-8859-2 can hold too: which is meant is unclear,
        // so it is refused, and the refusal shows both readings rather than calling it UTF-8.
        {"ISO-8859-2 capitals that read as a UTF-8 letter it has", "FA14", invoice("FA14", "ISO-8859-2", "D\xC5\xAE" "KA"),
         "deklaruje kódovanie 'ISO-8859-2', ale jeho bajty sa dajú čítať aj ako UTF-8 (" +
             line(invoice("FA14", "ISO-8859-2", "D\xC5\xAE" "KA"), invoice("FA14", "ISO-8859-2", "D\xC5\xAE" "KA").find("\xC5\xAE")) +
             " ako 'Ů', podľa deklarácie ako 'ĹŽ'): nie je isté, ktoré písmená sú myslené",
         ""},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        PutInInbox(std::to_string(i) + ".xml", cases[i].bytes);
    const auto goingOut = std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.told.empty(); });

    EXPECT_EQ(dmi->SendInvoices(), goingOut);

    EXPECT_TRUE(Names("INBOX").empty());
    const auto posts = fake.SentDocuments();
    EXPECT_EQ(posts.size(), static_cast<std::size_t>(goingOut));
    std::size_t refused = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string file = std::to_string(i) + ".xml";
        const std::string id = "<cbc:ID>" + std::string(c.number) + "</cbc:ID>";
        const auto post = std::find_if(posts.begin(), posts.end(),
                                       [&](const auto& p) { return p.body.find(id) != std::string::npos; });
        if (!c.told.empty()) {
            EXPECT_EQ(post, posts.end()) << "posted";
            EXPECT_EQ(Read("ERROR", file), c.bytes);
            const auto notice = std::find_if(dmi->BatchNotices.begin(), dmi->BatchNotices.end(), [&](const TBatchNotice& n) {
                return n.Text.rfind(file + ": ", 0) == 0;
            });
            ASSERT_NE(notice, dmi->BatchNotices.end());
            EXPECT_EQ(notice->Title, "Chyba vo vstupných XML datách.");
            EXPECT_NE(notice->Text.find(c.told), std::string::npos) << notice->Text;
            EXPECT_NE(ErrorLogText().find(c.told), std::string::npos);
            ++refused;
            continue;
        }
        ASSERT_NE(post, posts.end()) << "not posted";
        EXPECT_TRUE(platform::IsValidUtf8(post->body));
        EXPECT_NE(post->body.find("<cbc:CityName>" + c.city + "</cbc:CityName>"), std::string::npos) << post->body;
        if (c.asWritten) {
            EXPECT_EQ(post->body, c.bytes);
        }
        const auto sent = Names("SENT");
        const auto filed = std::find_if(sent.begin(), sent.end(),
                                        [&](const std::string& name) { return Read("SENT", name) == post->body; });
        EXPECT_NE(filed, sent.end()) << "SENT holds what went out";
    }
    EXPECT_EQ(ErrorNames().size(), refused);
    // One notice for each refused document, and none tells of a reading of what went nowhere.
    EXPECT_EQ(dmi->BatchNotices.size(), refused);
    for (const TBatchNotice& notice : dmi->BatchNotices)
        EXPECT_EQ(notice.Text.find("nahraden"), std::string::npos) << notice.Text;
}

// A character XML does not allow (a control, NUL, U+FFFE, a lone surrogate), written as it is or as
// a reference, and an '&' that begins no reference XML allows, would reach the customer as no XML,
// or cut short: the document is refused and goes to ERROR, named with where it is, in a text as in
// an attribute, in UTF-8 as in UTF-16, and no notice tells of a reading of it. What XML allows goes
// out as it was written, and so does what only looks like a reference in a comment or CDATA.
TEST_F(SendBatch, DocumentWithCharacterOrReferenceXmlDoesNotAllowIsRefused)
{
    struct Case {
        const char* name;
        const char* from;
        std::string to;
        std::string told; // what the notice names; "" for a document that goes out
        std::string at {}; // the fault, found first where the notice's offset points
    };
    const auto noCharacter = [](const std::string& reference) {
        return "odkaz " + reference + " na znak, ktorý XML nepripúšťa";
    };
    const std::string lone = "znak &, ktorý nezačína žiadny odkaz";
    const Case cases[] = {
        {"NUL in a text", "Dodávateľ s.r.o.", "Dodávateľ &#0; s.r.o.", noCharacter("&#0;"), "&#0;"},
        {"a control in an attribute", "unitCode=\"C62\"", "unitCode=\"C62&#x1;\"", noCharacter("&#x1;"), "&#x1;"},
        {"U+FFFE", "Bratislava", "Bratislava&#xFFFE;", noCharacter("&#xFFFE;"), "&#xFFFE;"},
        {"U+FFFF, decimal", "Odberateľ a.s.", "Odberateľ &#65535; a.s.", noCharacter("&#65535;"), "&#65535;"},
        {"a lone surrogate", "Dodávateľ s.r.o.", "Dodávateľ &#xD800; s.r.o.", noCharacter("&#xD800;"), "&#xD800;"},
        {"a lone surrogate in UTF-16", "Dodávateľ s.r.o.", "Dodávateľ &#xD800; s.r.o.", noCharacter("&#xD800;"),
         "&#xD800;"},
        {"a control written in a text", "Dodávateľ s.r.o.", "Dodávateľ\x01 s.r.o.", "znak U+0001, ktorý XML nepripúšťa",
         "\x01"},
        {"a control written in a comment", "Bratislava", "Bratislava<!-- \x1B -->", "znak U+001B, ktorý XML nepripúšťa",
         "\x1B"},
        {"U+FFFF written in CDATA", "Odberateľ a.s.", "Odberateľ a.s.<![CDATA[\xEF\xBF\xBF]]>",
         "znak U+FFFF, ktorý XML nepripúšťa", "\xEF\xBF\xBF"},
        {"a control written in UTF-16", "Dodávateľ s.r.o.", "Dodávateľ\x02 s.r.o.", "znak U+0002, ktorý XML nepripúšťa",
         "\x02"},
        {"a lone '&' in a text", "Odberateľ a.s.", "Odberateľ & syn a.s.", lone, "&"},
        {"a lone '&' in UTF-16", "Odberateľ a.s.", "Odberateľ & syn a.s.", lone, "&"},
        {"a capital X", "Bratislava", "Br&#X41;tislava", "odkaz &#X41; v tvare, ktorý XML nepripúšťa", "&#X41;"},
        {"a reference without ';' in an attribute", "schemeID=\"0245\"", "schemeID=\"&#48245\"",
         "odkaz &#48245 v tvare, ktorý XML nepripúšťa", "&#48245"},
        {"an undeclared entity", "Dodávateľ s.r.o.", "Dodávateľ&nbsp;s.r.o.",
         "odkaz &nbsp; na entitu, ktorá nie je deklarovaná", "&nbsp;"},
        {"characters, and what is no reference", "Dodávateľ s.r.o.",
         "Dodávateľ&#x9;&#233;&#x10FFFF; s.r.o.<!-- &#0; --><![CDATA[&#x1;]]>", ""},
        {"XML's five entities, a reference, tab, line feed and carriage return", "Odberateľ a.s.",
         "Odberateľ &amp; syn &lt;&gt;&apos;&quot;&#x41;\t\n\ra.s.]]", ""},
        {"'&' in a comment and CDATA", "Dodávateľ s.r.o.", "Dodávateľ s.r.o.<!-- AT&T &nbsp; --><![CDATA[ & &#X41;]]>",
         ""},
    };
    std::vector<std::string> utf8Forms(std::size(cases)); // each document in UTF-8, where offsets count
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string bytes = SmallInvoice("FA" + std::to_string(i + 1));
        bytes.replace(bytes.find(cases[i].from), std::string_view(cases[i].from).size(), cases[i].to);
        utf8Forms[i] = bytes;
        if (std::string_view(cases[i].name).ends_with("UTF-16")) {
            bytes.replace(bytes.find("UTF-8"), 5, "UTF-16");
            bytes = "\xFF\xFE" + platform::Utf8ToUtf16(bytes, false);
            utf8Forms[i] = platform::ConvertToUtf8(bytes, "UTF-16LE");
        }
        PutInInbox(std::to_string(i + 1) + ".xml", bytes);
    }
    const auto goingOut = std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.told.empty(); });

    EXPECT_EQ(dmi->SendInvoices(), goingOut);
    const auto posts = fake.SentDocuments();
    EXPECT_EQ(posts.size(), static_cast<std::size_t>(goingOut));
    std::vector<std::string> refused;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.told.empty()) {
            EXPECT_TRUE(std::any_of(posts.begin(), posts.end(), [&c](const auto& post) {
                return post.body.find(c.to) != std::string::npos;
            })) << "posted as written";
            continue;
        }
        refused.push_back(std::to_string(i + 1) + ".xml");
        const auto notice = std::find_if(dmi->BatchNotices.begin(), dmi->BatchNotices.end(), [&](const TBatchNotice& n) {
            return n.Text.rfind(refused.back() + ": ", 0) == 0;
        });
        if (notice == dmi->BatchNotices.end()) {
            ADD_FAILURE() << "posted";
            continue;
        }
        EXPECT_EQ(notice->Title, "Chyba vo vstupných XML datách.");
        // Told at the line and column of the file, in characters: those of its UTF-8 form.
        const std::string before = utf8Forms[i].substr(0, utf8Forms[i].find(c.at));
        const std::string line = before.substr(before.rfind('\n') + 1);
        const auto characters = std::count_if(line.begin(), line.end(), [](char b) { return (b & 0xC0) != 0x80; });
        const std::string place = "(riadok " + std::to_string(std::count(before.begin(), before.end(), '\n') + 1) +
                                  ", stĺpec " + std::to_string(characters + 1) + ")";
        EXPECT_NE(notice->Text.find(c.told + " " + place), std::string::npos) << notice->Text;
    }
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(ErrorNames(), refused);
    EXPECT_EQ(dmi->BatchNotices.size(), refused.size());
}

// A document that is not well-formed XML, as exporters write it (a blank line before the
// declaration, a second root), goes to ERROR told in Slovak with its line and column, and nothing
// of it reaches the access point or SENT; the well-formed one beside it goes out.
TEST_F(SendBatch, DocumentThatIsNotWellFormedXmlGoesToErrorNotToTheAccessPoint)
{
    PutInInbox("1.xml", "\r\n" + SmallInvoice("FA1"));
    std::string twoRoots = SmallInvoice("FA2");
    twoRoots += "\n<Invoice/>\n";
    PutInInbox("2.xml", twoRoots);
    PutInInbox("3.xml", SmallInvoice("FA3"));

    EXPECT_EQ(dmi->SendInvoices(), 1);
    const auto posts = fake.SentDocuments();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].body.find("FA3"), std::string::npos);
    EXPECT_EQ(ErrorNames(), (std::vector<std::string>{"1.xml", "2.xml"}));
    const auto told = [this](const std::string& start) {
        for (const TBatchNotice& notice : dmi->BatchNotices)
            if (notice.Text.rfind(start, 0) == 0)
                return notice.Text;
        return std::string();
    };
    EXPECT_NE(told("1.xml: ").find("deklarácia <?xml …?> nie je na začiatku súboru (pred ňou je prázdny riadok, medzera "
                                   "alebo iný text) (riadok 2, stĺpec 1)."),
              std::string::npos) << told("1.xml: ");
    const auto lines = std::count(twoRoots.begin(), twoRoots.end(), '\n');
    EXPECT_NE(told("2.xml: ").find("za koreňovým elementom nasleduje ďalší element (dokument má mať jediný koreňový "
                                   "element) (riadok " + std::to_string(lines) + ", stĺpec 1)."),
              std::string::npos) << told("2.xml: ");
}

// A document of our own refused before it went out is its own fault: the notice names it, says
// what is wrong, and what to do where it was written: saved to INBOX again once mended, or, when
// ERROR did not take it, replaced in INBOX.
TEST_F(SendBatch, RefusedDocumentIsToldWithWhatToDoWhereItWasWritten)
{
    std::string utf8UnderWindows1250 = SmallInvoice("FA1");
    utf8UnderWindows1250.replace(utf8UnderWindows1250.find("UTF-8"), 5, "windows-1250");
    std::string twoRoots = SmallInvoice("FA1") + "\n<Invoice/>\n";
    std::string foreignByte = SmallInvoice("FA1");
    foreignByte.replace(foreignByte.find("Košice"), std::string("Košice").size(), "Ko\x9A" "ice");
    // Wholly UTF-8, with a letter whose bytes windows-1250 lacks one of (0x88).
    std::string surelyUtf8 = utf8UnderWindows1250;
    surelyUtf8.replace(surelyUtf8.find("Košice"), std::string("Košice").size(), "Hroňany");
    // windows-1250 with the customer's city pasted in UTF-8.
    std::string mixed = EightBitText(utf8UnderWindows1250, "windows-1250");
    mixed.replace(mixed.find("Ko\x9A" "ice"), 6, "Žilina");
    const std::string mend = "Opravte súbor a.xml v programe, ktorý ho vytvoril, a ";
    const std::string unclear = "Súbor a.xml sa dá čítať aj ako UTF-8: na riadku 13 ako 'Dodávateľ', podľa deklarácie "
                                "'windows-1250' ako 'DodĂˇvateÄľ'. Ak má byť 'Dodávateľ', zmeňte v jeho deklarácii kódovanie na "
                                "UTF-8 (encoding=\"UTF-8\") a text nechajte tak, ako je; ak má byť 'DodĂˇvateÄľ', otvorte ho v "
                                "kódovaní 'windows-1250', ako ho deklaruje, uložte ho v kódovaní UTF-8 a zmeňte v jeho deklarácii "
                                "kódovanie na UTF-8 (encoding=\"UTF-8\"). Potom ";
    // Converting the file or changing its declaration would garble one part or the other.
    const std::string mixedStep = "Súbor a.xml mieša kódovania, preto ho neopraví ani uloženie v inom kódovaní, ani zmena "
                                  "deklarácie. Na riadku 17 má byť 'Žilina', podľa deklarácie sa však číta 'Ĺ˝ilina'. Doklad vytvorte "
                                  "znova v programe, ktorý ho vytvoril (údaj prevzatý z iného programu v ňom napíšte ručne), a ";
    const struct {
        const char* name;
        std::string bytes;
        bool errorRefuses; // ERROR takes no file: it stays in INBOX
        const char* told;
        std::string step;
    } cases[] = {
        {"not well-formed", twoRoots, false, "za koreňovým elementom nasleduje ďalší element",
         mend + "uložte ho znova do INBOX."},
        {"a declaration after a blank line", "\r\n" + SmallInvoice("FA1"), false,
         "deklarácia <?xml …?> nie je na začiatku súboru", mend + "uložte ho znova do INBOX."},
        {"UTF-8 under an 8-bit declaration, either reading may be meant", utf8UnderWindows1250, false,
         "deklaruje kódovanie 'windows-1250'", unclear + "ho uložte znova do INBOX."},
        {"UTF-8 under an 8-bit declaration, surely UTF-8", surelyUtf8, false, "deklaruje kódovanie 'windows-1250'",
         "Súbor a.xml je celý v UTF-8, hoci deklaruje kódovanie 'windows-1250': zmeňte v jeho deklarácii kódovanie na "
         "UTF-8 (encoding=\"UTF-8\"), text nechajte tak, ako je (neprevádzajte ho), a uložte ho znova do INBOX."},
        {"a field in UTF-8 among windows-1250", mixed, false, "na riadku 17 ako 'Ž', podľa deklarácie ako 'Ĺ˝'",
         mixedStep + "uložte ho znova do INBOX."},
        {"a byte that is no UTF-8 under a UTF-8 declaration", foreignByte, false, "ktoré nie sú v UTF-8",
         "V programe, ktorý vytvoril súbor a.xml, doklad vytvorte znova, celý v kódovaní UTF-8, a uložte ho znova do INBOX."},
        {"not well-formed, ERROR refusing it", twoRoots, true, "za koreňovým elementom nasleduje ďalší element",
         mend + "opravenou verziou ho v INBOX nahraďte."},
        {"UTF-8 under an 8-bit declaration, ERROR refusing it", utf8UnderWindows1250, true,
         "deklaruje kódovanie 'windows-1250'", unclear + "novou verziou nahraďte súbor v INBOX."},
        {"a field in UTF-8 among windows-1250, ERROR refusing it", mixed, true, "časť je v UTF-8",
         mixedStep + "novou verziou nahraďte súbor v INBOX."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* folder : {"INBOX", "ERROR"}) {
            std::filesystem::remove_all(Folder(folder));
            std::filesystem::create_directories(Folder(folder));
        }
        PutInInbox("a.xml", c.bytes);
        const std::filesystem::path error = Folder("ERROR");
        if (c.errorRefuses)
            SetFileFault([error](const std::filesystem::path& target) { return target.parent_path() == error ? EACCES : 0; });
        EXPECT_EQ(dmi->SendInvoices(), 0);
        SetFileFault({});

        EXPECT_TRUE(fake.SentDocuments().empty());
        EXPECT_EQ(Names("INBOX"), c.errorRefuses ? std::vector<std::string>{"a.xml"} : std::vector<std::string>{});
        ASSERT_EQ(dmi->BatchNotices.size(), 1u);
        const TBatchNotice& notice = dmi->BatchNotices[0];
        EXPECT_EQ(notice.Title, "Chyba vo vstupných XML datách.");
        EXPECT_EQ(notice.Text.rfind("a.xml: ", 0), 0u) << notice.Text;
        EXPECT_NE(notice.Text.find(c.told), std::string::npos) << notice.Text;
        EXPECT_NE(notice.Text.find("\r\n" + c.step), std::string::npos) << notice.Text;
        EXPECT_EQ(notice.Text.find("odosielateľa"), std::string::npos) << notice.Text;
    }
}

// The step told for a document refused for its bytes, followed as it reads, sends the letters
// meant: a declaration changed to UTF-8 over bytes wholly in UTF-8; a document written again
// in its 8-bit encoding where a part was pasted in UTF-8, the line named reading what the step
// says. (Saved in UTF-8 as declared, that part would go out as "Ĺ˝ilina".)
TEST_F(SendBatch, StepToldForAnEncodingSendsTheLettersMeantWhenFollowed)
{
    std::string wholly = SmallInvoice("FA1");
    wholly.replace(wholly.find("UTF-8"), 5, "windows-1250");
    wholly.replace(wholly.find("Košice"), std::string("Košice").size(), "Hroňany");
    std::string meant = SmallInvoice("FA2");
    meant.replace(meant.find("Košice"), std::string("Košice").size(), "Žilina");
    std::string mixed = EightBitText(SmallInvoice("FA2"), "windows-1250");
    mixed.replace(mixed.find("UTF-8"), 5, "windows-1250");
    mixed.replace(mixed.find("Ko\x9A" "ice"), 6, "Žilina");
    const struct {
        const char* name;
        std::string bytes;
        std::function<std::string(const std::string& step)> follow; // the file written as the step says
    } cases[] = {
        {"wholly UTF-8", wholly,
         [&](const std::string& step) {
             EXPECT_NE(step.find("zmeňte v jeho deklarácii kódovanie na UTF-8"), std::string::npos) << step;
             std::string followed = wholly;
             followed.replace(followed.find("windows-1250"), 12, "UTF-8");
             return followed;
         }},
        {"a field in UTF-8 among windows-1250", mixed,
         [&](const std::string& step) {
             // The line it names holds the part pasted; neither another encoding nor a declaration is told.
             const auto line = 1 + std::count(mixed.begin(), mixed.begin() + mixed.find("Žilina"), '\n');
             EXPECT_NE(step.find("Na riadku " + std::to_string(line) + " má byť 'Žilina'"), std::string::npos) << step;
             EXPECT_EQ(step.find("UTF-8"), std::string::npos) << step;
             std::string followed = EightBitText(meant, "windows-1250");
             followed.replace(followed.find("UTF-8"), 5, "windows-1250");
             return followed;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder("ERROR"));
        std::filesystem::create_directories(Folder("ERROR"));
        dmi->BatchNotices.clear();
        PutInInbox("a.xml", c.bytes);
        EXPECT_EQ(dmi->SendInvoices(), 0);
        ASSERT_EQ(dmi->BatchNotices.size(), 1u);
        const std::string text = dmi->BatchNotices[0].Text;
        const std::string step = text.substr(text.rfind("\r\n") + 2);
        PutInInbox("a.xml", c.follow(step));
        const std::size_t before = fake.SentDocuments().size();
        EXPECT_EQ(dmi->SendInvoices(), 1);
        ASSERT_EQ(fake.SentDocuments().size(), before + 1);
        const std::string body = fake.SentDocuments().back().body;
        EXPECT_EQ(body.find("Ĺ"), std::string::npos) << body;
        EXPECT_NE(body.find(c.name == std::string("wholly UTF-8") ? "<cbc:CityName>Hroňany</cbc:CityName>"
                                                                  : "<cbc:CityName>Žilina</cbc:CityName>"),
                  std::string::npos) << body;
    }
}

// An exporter that creates the file first and writes it a moment later finds its document sent.
TEST_F(SendBatch, EmptyFileWaitsUntilItIsWritten)
{
    const auto file = PutInInbox("a.xml", "");
    EXPECT_EQ(dmi->SendInvoices(), 0);
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"a.xml"});
    EXPECT_TRUE(ErrorNames().empty());
    EXPECT_TRUE(fake.SentDocuments().empty());
    EXPECT_TRUE(dmi->BatchNotices.empty());

    WriteBytes(file, SmallInvoice("FA1"));
    EXPECT_EQ(dmi->SendInvoices(), 1);
    ASSERT_EQ(fake.SentDocuments().size(), 1u);
    EXPECT_EQ(fake.SentDocuments()[0].body, SmallInvoice("FA1"));
    EXPECT_TRUE(Names("INBOX").empty());
}

TEST_F(SendBatch, NothingToSendTakesNoLock)
{
    PutInInbox("download.now", "");
    std::filesystem::create_directories(Folder("INBOX") / "folder.xml");
    std::filesystem::create_symlink(scratch / "elsewhere.xml", Folder("INBOX") / "link.xml");
    std::ofstream(scratch / "elsewhere.xml") << SmallInvoice("FA9");
    EXPECT_EQ(dmi->SendInvoices(), 0);
    EXPECT_EQ(fake.RequestsTo("/api/auth").size(), 1u);
    EXPECT_TRUE(fake.SentDocuments().empty());
    EXPECT_TRUE(Names("IMPORT").empty());
    EXPECT_TRUE(Exists(Folder("INBOX") / "link.xml"));
}

TEST_F(SendBatch, FailedLoginIsLoggedReportedAndTouchesNothing)
{
    CurrentSender.ApiPassword = "wrong password";
    PutInInbox("a.xml", SmallInvoice("FA1"));
    EXPECT_EQ(dmi->SendInvoices(), 0);
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"a.xml"});
    EXPECT_TRUE(Names("IMPORT").empty());
    const std::string errorLog = ErrorLogText();
    EXPECT_EQ(errorLog.rfind("\r\n>>> ", 0), 0u);
    EXPECT_NE(errorLog.find("Chyba pri získaní tokenu z API servera.\r\n"), std::string::npos) << errorLog;
    EXPECT_EQ(errorLog.find("wrong password"), std::string::npos);
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dmi->BatchNotices[0].Title, "Chyba pri získaní tokenu z API servera.");
    EXPECT_NE(dmi->BatchNotices[0].Text.find("401"), std::string::npos) << dmi->BatchNotices[0].Text;
    EXPECT_EQ(dmi->BatchNotices[0].Text.find("wrong password"), std::string::npos);
}

TEST_F(SendBatch, LockOfAnotherProcessStopsTheBatch)
{
    PutInInbox("a.xml", SmallInvoice("FA1"));
    {
        ChildLockHolder other(GetLockFilePath());
        ASSERT_TRUE(other.Locked());
        EXPECT_EQ(dmi->SendInvoices(), 0);
    }
    EXPECT_TRUE(fake.RequestsTo("/api/auth").empty());
    EXPECT_TRUE(Exists(GetLockFilePath()));
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"a.xml"});
    EXPECT_TRUE(fake.SentDocuments().empty());
    EXPECT_EQ(ErrorLogText(), "");
}

TEST_F(SendBatch, FailureThatIsNoRejectionEndsTheBatch)
{
    PutInInbox("1.xml", SmallInvoice("FA1"));
    PutInInbox("2.xml", SmallInvoice("FA2"));
    PutInInbox("3.xml", SmallInvoice("FA3"));
    FakeAnswer unauthorized;
    unauthorized.status = 401;
    unauthorized.body = "Unauthorized";
    // Once the first document is accepted, every later send is answered 401.
    const int sent = SendInvoicesThenAfterTheFirst([&] { fake.SetAnswer("/api/peppol/send", unauthorized); });

    EXPECT_EQ(sent, 1);
    EXPECT_EQ(Names("SENT").size(), 1u);
    EXPECT_EQ(Names("INBOX"), (std::vector<std::string>{"2.xml", "3.xml"}));
    const std::string errorLog = ErrorLogText();
    EXPECT_NE(errorLog.find("SendInvoice()\r\nChyba komunikácie s Peppol API. Kód: 401, Odpoveď: Unauthorized"),
              std::string::npos)
        << errorLog;
    EXPECT_TRUE(Names("IMPORT").empty());
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dmi->BatchNotices[0].Title, "Chyba počas odosielania Trelvon poštárovi.");
    EXPECT_EQ(dmi->BatchNotices[0].Text.rfind("2.xml: ", 0), 0u) << dmi->BatchNotices[0].Text;
    EXPECT_NE(dmi->BatchNotices[0].Text.find("401"), std::string::npos) << dmi->BatchNotices[0].Text;
}

TEST_F(SendBatch, NetworkLostInTheMiddleLeavesTheRestInInbox)
{
    for (const char* name : {"1.xml", "2.xml", "3.xml"})
        PutInInbox(name, SmallInvoice(name));
    const int sent = SendInvoicesThenAfterTheFirst([&] { fake.Stop(); });

    EXPECT_EQ(sent, 1);
    EXPECT_EQ(Names("SENT").size(), 1u);
    EXPECT_EQ(Names("INBOX"), (std::vector<std::string>{"2.xml", "3.xml"}));
    EXPECT_NE(ErrorLogText().find("SendInvoice()\r\n"), std::string::npos);
    EXPECT_TRUE(Names("IMPORT").empty());
}

TEST_F(SendBatch, HostileNumbersAndEndpointIdsStayInSent)
{
    struct Case {
        std::string number;     // as written in the XML
        std::string customerId; // as written in the XML
        std::string expected;
    };
    const Case cases[] = {
        {"FV/2025/7", "87654321", "250301_87654321_FV_2025_7 (815).xml"},
        {"../../../x", "..", "250301_______.__.__x (816).xml"},
        {"a\\b", "/etc/passwd", "250301__etc_passwd_a_b (817).xml"},
        {"FA&#10;1", ".", "250301___FA_1 (818).xml"},
        {std::string(300, 'N'), "1", "250301_1_" + std::string(kMaxArchiveNamePart, 'N') + " (819).xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        PutInInbox("a.xml", SmallInvoice(c.number, c.customerId));
        EXPECT_EQ(dmi->SendInvoices(), 1);
        EXPECT_TRUE(Exists(Folder("SENT") / c.expected)) << ::testing::PrintToString(Names("SENT"));
    }
    EXPECT_EQ(Names("SENT").size(), std::size(cases));
    // Nothing was written anywhere else.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, std::size(cases) + 1); // and comm_Log.txt
}

TEST_F(SendBatch, FlatDocumentGoesToTheFlatResourceAndAnEmptyName)
{
    const std::string flat = "<Invoice><ID>F1</ID></Invoice>";
    PutInInbox("flat.xml", flat);
    EXPECT_EQ(dmi->SendInvoices(), 1);
    EXPECT_EQ(Names("SENT"), std::vector<std::string>{"991230__ (815).xml"});
    const auto sent = fake.SentDocuments();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].resource, "/api/peppol/sendFlat");
    EXPECT_EQ(sent[0].receiver, "0245:");
    EXPECT_EQ(sent[0].body, flat);
}

TEST_F(SendBatch, SentDocumentNeverReplacesAnArchivedOne)
{
    std::ofstream(Folder("SENT") / "250301_87654321_FA1 (815).xml") << "archived earlier";
    PutInInbox("a.xml", SmallInvoice("FA1"));
    EXPECT_EQ(dmi->SendInvoices(), 1);
    EXPECT_EQ(Read("SENT", "250301_87654321_FA1 (815).xml"), "archived earlier");
    EXPECT_EQ(Read("SENT", "250301_87654321_FA1 (815)-2.xml"), SmallInvoice("FA1"));
    EXPECT_NE(ErrorLogText().find("250301_87654321_FA1 (815)-2.xml"), std::string::npos);
}

TEST_F(SendBatch, AcceptedDocumentLeavesInboxEvenWithoutSent)
{
    std::filesystem::remove_all(Folder("SENT"));
    PutInInbox("1.xml", SmallInvoice("FA1"));
    PutInInbox("2.xml", SmallInvoice("FA2"));
    EXPECT_EQ(dmi->SendInvoices(), 1);
    // Filed in ERROR under its archive name; the batch stops before sending more.
    EXPECT_EQ(ErrorNames(), std::vector<std::string>{"250301_87654321_FA1 (815).xml"});
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"2.xml"});
    EXPECT_EQ(fake.SentDocuments().size(), 1u);
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_NE(dmi->BatchNotices[0].Text.find("250301_87654321_FA1 (815).xml"), std::string::npos);
    EXPECT_NE(ErrorLogText().find("SendInvoice()"), std::string::npos);
}

TEST_F(SendBatch, AcceptedDocumentIsSetAsideInInboxWhenNoFolderTakesIt)
{
    std::filesystem::remove_all(Folder("SENT"));
    std::filesystem::remove_all(Folder("ERROR"));
    PutInInbox("1.xml", SmallInvoice("FA1"));
    EXPECT_EQ(dmi->SendInvoices(), 1);
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"1.xml.sent"});
    // The error log is gone with its folder: one notice tells both, in the program's own words.
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    const TBatchNotice& notice = dmi->BatchNotices.front();
    EXPECT_EQ(notice.Awaiting, 1);
    // Where it waits: the window tells the notice while the file waits there.
    EXPECT_EQ(notice.Waiting, std::vector<std::string>{(Folder("INBOX") / "1.xml.sent").string()});
    EXPECT_EQ(CombineNotices(dmi->BatchNotices).Count, 1);
    EXPECT_NE(notice.Text.find("Záznam do errorLog.txt nie je možné zapísať"), std::string::npos) << notice.Text;
    for (const char* foreign : {"SendInvoice()", "Cannot open", "It is not"})
        EXPECT_EQ(notice.Text.find(foreign), std::string::npos) << foreign << " in: " << notice.Text;
    const std::string told = notice.Title + "\r\n" + notice.Text;
    EXPECT_EQ(told.find("uložiť do SENT"), told.rfind("uložiť do SENT")) << "told twice: " << told;
    EXPECT_EQ(dmi->SendInvoices(), 0);
    EXPECT_EQ(fake.SentDocuments().size(), 1u);
}

TEST_F(SendBatch, AnswerFileThatCannotBeWrittenIsReportedAfterTheBatch)
{
    fake.RejectDocumentsContaining("ZAMIETNI");
    std::filesystem::create_directories(Folder("ERROR") / "1.json"); // a folder where the answer should go
    PutInInbox("1.xml", SmallInvoice("ZAMIETNI"));
    PutInInbox("2.xml", SmallInvoice("FA2"));
    EXPECT_EQ(dmi->SendInvoices(), 1);
    EXPECT_TRUE(Exists(Folder("ERROR") / "1.xml"));
    // One notice for the rejection, saying why its answer is missing.
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dmi->BatchNotices[0].Title, "Poštár Trelvonu odmietol.");
    EXPECT_NE(dmi->BatchNotices[0].Text.find("1.json"), std::string::npos) << dmi->BatchNotices[0].Text;
    EXPECT_EQ(dmi->BatchNotices[0].Text.find("Odpoveď poštára je v"), std::string::npos) << dmi->BatchNotices[0].Text;
    EXPECT_EQ(dialogs.shown.size(), 0u);
}

TEST_F(SendBatch, ExistingLockFileStopsTheBatchBeforeItLogsIn)
{
    std::ofstream(GetLockFilePath()) << "";
    PutInInbox("a.xml", SmallInvoice("FA1"));
    // Every scan tick while the lock holds exchanges off.
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_EQ(dmi->SendInvoices(), 0);
    EXPECT_TRUE(fake.RequestsTo("/api/auth").empty());
    EXPECT_TRUE(Exists(GetLockFilePath()));
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"a.xml"});
}

TEST_F(SendBatch, PartlyReadDocumentIsSentAndReportedAfterTheBatch)
{
    std::string invoice = SmallInvoice("FA1");
    invoice.replace(invoice.find("2025-03-01"), 10, "1.3.2025");
    PutInInbox("a.xml", invoice);
    EXPECT_EQ(dmi->SendInvoices(), 1);
    ASSERT_EQ(Names("SENT").size(), 1u);
    EXPECT_EQ(Read("SENT", Names("SENT")[0]), invoice);
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dmi->BatchNotices[0].Title, "Chyba vo vstupnej štruktúre Trelvony.");
    EXPECT_EQ(dmi->BatchNotices[0].Text.rfind("a.xml: ", 0), 0u) << dmi->BatchNotices[0].Text;
    EXPECT_NE(ErrorLogText().find("Chyba vo vstupnej štruktúre Trelvony."), std::string::npos);
    EXPECT_EQ(dialogs.shown.size(), 0u);
}

TEST_F(SendBatch, DocumentTheAccessPointAcceptedIsFiledEvenWhenTheCallFailsAfterwards)
{
    // A gateway error whose answer still says the document was taken: the call fails, yet the
    // access point has the document, so it must not stay in INBOX to be sent again.
    struct Case {
        const char* body;     // of the 502 answer to the first send
        const char* archived; // the first document's name in SENT
    };
    const Case cases[] = {
        {R"({"statusCode":200,"message":"900"})", "250301_87654321_FA1 (900).xml"},
        {R"({"statusCode":200,"message":"prijaté"})", "250301_87654321_FA1 (-1).xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::filesystem::remove_all(Folder("SENT"));
        std::filesystem::create_directories(Folder("SENT"));
        std::filesystem::remove(Folder("ERROR") / "errorLog.txt");
        fake.ClearRecords();
        PutInInbox("1.xml", SmallInvoice("FA1"));
        PutInInbox("2.xml", SmallInvoice("FA2"));
        FakeAnswer gateway;
        gateway.status = 502;
        gateway.body = c.body;
        fake.SetAnswer("/api/peppol/send", gateway, 1);

        // The batch ends after the failure, but the accepted document has left INBOX.
        EXPECT_EQ(dmi->SendInvoices(), 1);
        EXPECT_EQ(Names("SENT"), std::vector<std::string>{c.archived});
        EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"2.xml"});
        EXPECT_NE(ErrorLogText().find("SendInvoice()\r\nTrelvonu poštár prijal, ale nastala chyba.\r\n1.xml"),
                  std::string::npos)
            << ErrorLogText();
        ASSERT_EQ(dmi->BatchNotices.size(), 1u);
        EXPECT_NE(dmi->BatchNotices[0].Text.find("502"), std::string::npos) << dmi->BatchNotices[0].Text;

        // The next batch sends only what is left.
        EXPECT_EQ(dmi->SendInvoices(), 1);
        const auto posts = fake.RequestsTo("/api/peppol/send");
        EXPECT_EQ(posts.size(), 2u) << "a document was sent twice";
        if (posts.size() == 2u) {
            EXPECT_EQ(posts[0].body, SmallInvoice("FA1"));
            EXPECT_EQ(posts[1].body, SmallInvoice("FA2"));
        }
        EXPECT_TRUE(Names("INBOX").empty());
        EXPECT_FALSE(Exists(GetLockFilePath()));
    }
}

TEST_F(SendBatch, LogsHoldExactlyTheStampedEntries)
{
    const FixedLogClock clock;
    PutInInbox("a.xml", SmallInvoice("FA1"));

    CurrentSender.ApiPassword = "wrong password";
    EXPECT_EQ(dmi->SendInvoices(), 0);
    std::string loginFailure;
    try {
        dmi->GetToken();
    } catch (const platform::Exception& failure) {
        loginFailure = failure.what();
    }
    ASSERT_NE(loginFailure, "");
    EXPECT_EQ(ErrorLogText(),
              std::string(FixedLogClock::kStamp) + "Chyba pri získaní tokenu z API servera.\r\n" + loginFailure);
    EXPECT_EQ(CommLogText(), "");

    CurrentSender.ApiPassword = kPassword;
    const std::string answer = R"({"statusCode":200,"message":"815","timestamp":"2025-03-01 10:15:00"})";
    FakeAnswer accepted;
    accepted.body = answer;
    fake.SetAnswer("/api/peppol/send", accepted);
    EXPECT_EQ(dmi->SendInvoices(), 1);
    // Only the send's answer is logged, never a login's.
    EXPECT_EQ(CommLogText(), FixedLogClock::kStamp + answer);
    EXPECT_EQ(ErrorLogText(),
              std::string(FixedLogClock::kStamp) + "Chyba pri získaní tokenu z API servera.\r\n" + loginFailure);
    ExpectNoSecretsInLogs();
}

TEST_F(SendBatch, AnswerBesideARejectedDocumentIsExactlyTheAccessPointsAnswer)
{
    struct Case {
        int status;
        const char* body;
    };
    const Case cases[] = {
        {400, "{\"statusCode\":400,\r\n\"message\":\"Chýba IČO odberateľa\"}"},
        {200, R"({"statusCode":"400","message":"BR-CO-15"})"},
        {502, R"({"statusCode":500,"message":"nedoručiteľné"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        for (const char* folder : {"SENT", "ERROR"}) {
            std::filesystem::remove_all(Folder(folder));
            std::filesystem::create_directories(Folder(folder));
        }
        FakeAnswer rejection;
        rejection.status = c.status;
        rejection.body = c.body;
        fake.SetAnswer("/api/peppol/send", rejection, 1);
        PutInInbox("FA 7.XML", SmallInvoice("FA7"));
        PutInInbox("FA 8.xml", SmallInvoice("FA8"));

        EXPECT_EQ(dmi->SendInvoices(), 1);
        EXPECT_EQ(ErrorNames(), (std::vector<std::string>{"FA 7.XML", "FA 7.json"}));
        EXPECT_EQ(Read("ERROR", "FA 7.json"), c.body);
        EXPECT_EQ(Read("ERROR", "FA 7.XML"), SmallInvoice("FA7"));
        ASSERT_EQ(Names("SENT").size(), 1u);
        EXPECT_EQ(Names("SENT")[0].rfind("250301_87654321_FA8 (", 0), 0u);
        EXPECT_TRUE(Names("INBOX").empty());
        fake.ClearAnswers();
    }
}

TEST_F(SendBatch, LogThatCannotBeWrittenSendsNothingTwice)
{
    std::filesystem::create_directories(CommLogFile()); // a folder in the log file's place
    PutInInbox("1.xml", SmallInvoice("FA1"));
    PutInInbox("2.xml", SmallInvoice("FA2"));
    EXPECT_EQ(dmi->SendInvoices(), 2);
    EXPECT_EQ(Names("SENT"), (std::vector<std::string>{"250301_87654321_FA1 (815).xml", "250301_87654321_FA2 (816).xml"}));
    EXPECT_TRUE(Names("INBOX").empty());
    EXPECT_FALSE(dmi->BatchNotices.empty());

    EXPECT_EQ(dmi->SendInvoices(), 0);
    EXPECT_EQ(fake.RequestsTo("/api/peppol/send").size(), 2u);
}

TEST_F(SendBatch, StopRequestSetsTheDocumentInFlightAsideAndSendsNoOther)
{
    PutInInbox("a.xml", SmallInvoice("FA1"));
    PutInInbox("b.xml", SmallInvoice("FA2"));
    // The access point takes the first document and then does not answer.
    fake.SetAnswer("/api/peppol/send", {200, "{\"statusCode\":200,\"message\":\"815\"}", "application/json", {}, 30000});
    const auto [sent, took] = SendInvoicesStoppedAtTheFirstPost();

    EXPECT_EQ(sent, 0);
    EXPECT_LT(took, std::chrono::seconds(5)) << "the stalled send outlived the stop by far";
    EXPECT_EQ(Names("INBOX"), (std::vector<std::string>{"a.xml.unclear", "b.xml"}));
    EXPECT_TRUE(Names("SENT").empty());
    EXPECT_EQ(fake.RequestsTo("/api/peppol/send").size(), 1u);
    EXPECT_FALSE(Exists(GetLockFilePath()));
    // It went out whole: the user learns that the access point may have it.
    ASSERT_FALSE(dmi->BatchNotices.empty());
    EXPECT_EQ(dmi->BatchNotices.front().Title, "Poštár Trelvonu možno prijal.");
    EXPECT_EQ(dmi->BatchNotices.front().Text.rfind("a.xml: ", 0), 0u) << dmi->BatchNotices.front().Text;
    EXPECT_NE(dmi->BatchNotices.front().Text.find("a.xml.unclear"), std::string::npos) << dmi->BatchNotices.front().Text;
    EXPECT_NE(ErrorLogText().find("možno prijal"), std::string::npos);
    // The program ends here; started anew, it leaves that document alone.
    fake.ClearAnswers();
    dmi = std::make_unique<TDMI>();
    EXPECT_EQ(dmi->SendInvoices(), 1);
    EXPECT_EQ(fake.RequestsTo("/api/peppol/send").size(), 2u);
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"a.xml.unclear"});
}

TEST_F(SendBatch, StopRequestWhileTheAccessPointWorksOnTheDocumentWaitsForItsAnswer)
{
    PutInInbox("a.xml", SmallInvoice("FA1"));
    PutInInbox("b.xml", SmallInvoice("FA2"));
    // The access point takes the document and answers a little later, as it does while it checks it.
    FakeAnswer late{200, "{\"statusCode\":200,\"message\":\"{id}\"}", "application/json", {}, 900};
    late.takes = true;
    fake.SetAnswer("/api/peppol/send", late);
    const auto [sent, took] = SendInvoicesStoppedAtTheFirstPost();

    // Filed as sent, so that it never goes out again; nothing more is sent.
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(Names("SENT"), std::vector<std::string>{"250301_87654321_FA1 (815).xml"});
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"b.xml"});
    EXPECT_EQ(fake.RequestsTo("/api/peppol/send").size(), 1u);
    EXPECT_LT(took, std::chrono::milliseconds(platform::StopDeadlineSeconds * 1000 - 500));
}

TEST_F(SendBatch, StopRequestAfterTheAcceptanceFilesThatDocumentAsSent)
{
    PutInInbox("a.xml", SmallInvoice("FA1"));
    PutInInbox("b.xml", SmallInvoice("FA2"));
    // The fake counts a document as accepted before its answer is through; only a filed one is
    // sure to have had its answer.
    const int sent = SendInvoicesThenAfterTheFirst([] { platform::RequestStop(); }, After::Filed);
    platform::ResetStopRequest();

    EXPECT_EQ(sent, 1);
    EXPECT_EQ(Names("SENT"), std::vector<std::string>{"250301_87654321_FA1 (815).xml"});
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"b.xml"});
    EXPECT_EQ(fake.SentDocuments().size(), 1u);
}

TEST_F(SendBatch, NamesFromInboxCannotAddLinesToTheErrorLog)
{
    const std::string forged = "\r\n>>> 01.01.2030 00:00:00\r\nchosen line";
    PutInInbox("a" + forged + ".xml", "not XML at all");
    PutInInbox("b\n" + std::string("chosen line") + ".xml", "neither");
    dmi->SendInvoices();
    SendInvoicesAt(std::chrono::seconds(61));

    const std::string log = ErrorLogText();
    EXPECT_EQ(log.find("\nchosen line"), std::string::npos) << log;
    EXPECT_EQ(log.find("\r\n>>> 01.01.2030"), std::string::npos) << log;
    EXPECT_NE(log.find("a\\r\\n>>> 01.01.2030 00:00:00\\r\\nchosen line.xml"), std::string::npos) << log;
    EXPECT_NE(log.find("b\\nchosen line.xml"), std::string::npos) << log;
    // The program's own lines stay lines.
    EXPECT_NE(log.find("SendInvoice()\r\nChyba vo vstupných XML datách.\r\na\\r\\n>>> 01.01.2030"), std::string::npos)
        << log;
    EXPECT_NE(log.find("\r\nSúbor je presunutý do "), std::string::npos) << log;
}

TEST_F(SendBatch, ErrorLogEntryKeepsItsOwnLinesAndEscapesTheAnswers)
{
    PutInInbox("1.xml", SmallInvoice("FA1"));
    FakeAnswer failing;
    failing.status = 401;
    failing.body = "Unauthorized\r\n>>> 01.01.2030 00:00:00\r\nchosen line\n" + std::string(kPassword);
    fake.SetAnswer("/api/peppol/send", failing);
    EXPECT_EQ(dmi->SendInvoices(), 0);

    const std::string log = ErrorLogText();
    EXPECT_NE(log.find("SendInvoice()\r\nChyba komunikácie s Peppol API. Kód: 401, Odpoveď: Unauthorized\\r\\n>>> "
                       "01.01.2030 00:00:00\\r\\nchosen line\\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\r\nPri ďalšej komunikácii sa táto Trelvona odošle až po ostatných."), std::string::npos) << log;
    EXPECT_EQ(log.find("\nchosen line"), std::string::npos) << log;
    EXPECT_EQ(log.find("\r\n>>> 01.01.2030"), std::string::npos) << log;
    ExpectNoSecretsInLogs();
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dmi->BatchNotices[0].Text.find(kPassword), std::string::npos) << dmi->BatchNotices[0].Text;
}

// Why errorLog.txt could not be written is judged by the failure, never by the work folder's
// path, which may hold any word.
TEST_F(SendBatch, ErrorLogFailureIsToldByTheErrorNotByThePath)
{
    WorkingPath = scratch / "hyperlink";
    for (const char* folder : {"INBOX", "SENT", "IMPORT"})
        std::filesystem::create_directories(WorkingPath / folder);
    std::ofstream(WorkingPath / "ERROR") << "a file where the folder should be";
    // Refused at once: it goes to ERROR, which fails, and so does its entry in errorLog.txt.
    std::string refused = SmallInvoice("FA1");
    refused.replace(refused.find("FA1"), 3, "FA&#0;");
    std::ofstream(WorkingPath / "INBOX" / "1.xml", std::ios::binary) << refused;

    dmi->SendInvoices();
    ASSERT_FALSE(dmi->BatchNotices.Items().empty());
    bool told = false;
    for (const TBatchNotice& notice : dmi->BatchNotices.Items()) {
        told = told || notice.Text.find("Záznam do errorLog.txt nie je možné zapísať") != std::string::npos;
        EXPECT_EQ(notice.Text.find("iný objekt ako súbor"), std::string::npos) << notice.Text;
    }
    EXPECT_TRUE(told);
}
