/*
 * Drives the receive batch against a fake access point: ReceiveInvoices asks the list of waiting
 * documents, fetches each one, writes a copy into RECEIVE and IMPORT, keeps unreadable texts in
 * ERROR, and collects notices to show after the batch. The fixture pins the sender's endpoint and
 * XmlFormat around each test and restores the earlier values afterwards. Tests queue documents or
 * canned answers on the fake, run a batch or ReceiveDocument directly, then check folder contents,
 * both logs, the notices, the trigger and lock files, and the requests the fake saw.
 */
#include "BatchFixture.h"

#include "ChildLockHolder.h"

#include "platform/Json.h"

#include <algorithm>

namespace {

// Each test starts with sender endpoint 36123456 and XmlFormat 0; whatever was set before is put
// back afterwards, so a test that changes them, such as the flat-format one setting XmlFormat to
// 1, does not reach the next test.
class ReceiveBatch : public BatchFixture {
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        // The old values are saved after the base fixture is set up and before they are
        // overwritten, so TearDown can restore exactly what was there.
        savedSender_ = CurrentSender.EndpointId;
        savedFormat_ = XmlFormat;
        CurrentSender.EndpointId = "36123456";
        XmlFormat = 0;
    }
    void TearDown() override
    {
        // Restores in the reverse order of SetUp, before the base fixture tears down.
        XmlFormat = savedFormat_;
        CurrentSender.EndpointId = savedSender_;
        BatchFixture::TearDown();
    }

    // Returns the id the fake gives the document; ids follow the order of the Wait calls, and the
    // batch puts the id into archive names, so the third document becomes "(3)".
    int Wait(const std::string& xml)
    {
        FakeWaitingDocument document;
        document.xml = xml;
        return fake.AddWaitingDocument(document);
    }

    // Builds a canned reply that fake.SetAnswer installs for one resource.
    static FakeAnswer Answer(int status, const std::string& body)
    {
        FakeAnswer answer;
        answer.status = status;
        answer.body = body;
        return answer;
    }

private:
    std::string savedSender_;
    std::int32_t savedFormat_ = 0;
};

// Every saved copy must begin with this UTF-8 declaration, even when the received text declared
// another encoding.
const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

} // namespace

// One batch over five documents: a full invoice, a bare <Invoice>, a malformed text and two whose
// declarations name non-UTF-8 encodings.
TEST_F(ReceiveBatch, SeveralDocumentsFlatAndMalformedAmongThem)
{
    Wait(SmallInvoice("FA1", "36123456", "2025-03-01", "123"));
    Wait("<Invoice><ID>F2</ID></Invoice>");
    const std::string malformed = "<Invoice><cbc:ID>broken";
    Wait(malformed);
    // Texts of a JSON answer are Unicode: the encoding a declaration still names is not that of the text.
    Wait("<?xml version=\"1.0\" encoding=\"windows-1250\"?>" + SmallInvoice("FA4", "36123456", "2025-12-24", "456").substr(39));
    // The replacement keeps the invoice body and puts a foreign declaration at its front.
    Wait("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + SmallInvoice("FA5", "36123456", "2025-12-24", "789").substr(39));
    PutInInbox("download.now", "");

    // Four, not five: the malformed text is kept in ERROR but not counted as received.
    EXPECT_EQ(dmi->ReceiveInvoices(), 4);

    // Names are listed sorted; the bare <Invoice> has no date or number, so its name falls back to
    // 991230 and the sender's endpoint with an empty invoice part.
    const std::vector<std::string> expected = {"250301_123_FA1 (1).xml", "251224_456_FA4 (4).xml", "251224_789_FA5 (5).xml",
                                               "991230_36123456_ (2).xml"};
    EXPECT_EQ(Names("RECEIVE"), expected);
    // Equal lists also prove the lock file was removed from IMPORT when the batch ended.
    EXPECT_EQ(Names("IMPORT"), expected); // and no lock
    for (const std::string& name : expected) {
        SCOPED_TRACE(name);
        const std::string saved = Read("IMPORT", name);
        // rfind at position 0 returning 0 is a prefix test.
        EXPECT_EQ(saved.rfind(kDeclaration, 0), 0u) << saved.substr(0, 80);
        EXPECT_EQ(saved, Read("RECEIVE", name));
    }
    for (const char* name : {"251224_456_FA4 (4).xml", "251224_789_FA5 (5).xml"}) {
        const std::string saved = Read("IMPORT", name);
        // The accented name survives as written, so the text was not reread as windows-1250 or
        // ISO-8859-1.
        EXPECT_NE(saved.find("<cbc:ID>FA"), std::string::npos) << name;
        EXPECT_NE(saved.find("<cbc:RegistrationName>Odberateľ a.s.</cbc:RegistrationName>"), std::string::npos) << saved;
    }
    // The malformed one is kept as it came, and the batch went on.
    EXPECT_EQ(ErrorNames(), std::vector<std::string>{"ErrorIvoices.txt3).xml"});
    // The malformed text is stored byte for byte, under the fallback name followed by its id 3.
    EXPECT_EQ(Read("ERROR", "ErrorIvoices.txt3).xml"), malformed);
    EXPECT_NE(ErrorLogText().find("ReceiveInvoices()\r\n"), std::string::npos);
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dmi->BatchNotices[0].Title, "Chyba vo vstupných XML datách.");
    // The trigger download.now is consumed once the batch has run.
    EXPECT_FALSE(Exists(GetTriggerFilePath()));
    EXPECT_EQ(dialogs.shown.size(), 0u);
    EXPECT_TRUE(fake.Violations().empty());
}

// While another process holds the lock, the batch sends no request at all and leaves the trigger,
// so a later batch still runs.
TEST_F(ReceiveBatch, LockHeldElsewhereMakesNoRequest)
{
    Wait(SmallInvoice("FA1"));
    PutInInbox("download.now", "");
    {
        // Leaving this scope releases the child's lock before the checks below.
        ChildLockHolder other(GetLockFilePath());
        ASSERT_TRUE(other.Locked());
        EXPECT_EQ(dmi->ReceiveInvoices(), 0);
    }
    EXPECT_TRUE(fake.Requests().empty());
    EXPECT_TRUE(Exists(GetTriggerFilePath()));
    EXPECT_TRUE(Names("RECEIVE").empty());
}

// A lock left by another program: every held-off batch adds a Waits notice, and the notice that
// the lock has held for over an hour is added only once.
TEST_F(ReceiveBatch, LockOfAnotherProgramThatHoldsOffLongIsToldOnceByEitherBatch)
{
    platform::TDateTime now = platform::EncodeDate(2026, 3, 5) + 9.0 / 24;
    // The clock is pinned to 5 March 2026, 09:00 so the hour can be crossed on demand.
    platform::SetClock([&now] { return platform::ToTimePoint(now); });
    Wait(SmallInvoice("FA1"));
    PutInInbox("a.xml", SmallInvoice("FA2"));
    PutInInbox("download.now", "");
    WriteBytes(GetLockFilePath(), ""); // another program holds exchanges off

    // Each batch held off says why and when it goes on (Waits); the hour's notice is told once.
    const auto onlyWaits = [this] {
        return !dmi->BatchNotices.empty() && std::all_of(dmi->BatchNotices.begin(), dmi->BatchNotices.end(),
                                                         [](const TBatchNotice& notice) { return notice.Waits == 1; });
    };
    EXPECT_EQ(dmi->ReceiveInvoices(), 0);
    EXPECT_TRUE(onlyWaits());
    // Adds 61 minutes (61 / 1440 of a day), one past the hour, so the next batch, here a send,
    // reports the long hold once along with its own Waits notice.
    now += 61 / (24.0 * 60);
    EXPECT_EQ(dmi->SendInvoices(), 0);
    ASSERT_EQ(dmi->BatchNotices.size(), 2u);
    EXPECT_EQ(dmi->BatchNotices[0].Waits, 0);
    EXPECT_EQ(dmi->BatchNotices[1].Waits, 1);
    EXPECT_NE(dmi->BatchNotices[0].Text.find(GetLockFilePath().string()), std::string::npos);
    // The receive after that adds no second long-hold notice: it was already told.
    EXPECT_EQ(dmi->ReceiveInvoices(), 0);
    EXPECT_TRUE(onlyWaits());

    EXPECT_TRUE(Exists(GetLockFilePath()));
    EXPECT_TRUE(Exists(GetTriggerFilePath()));
    // Nothing was consumed: the inbox file and the trigger stay.
    EXPECT_EQ(Names("INBOX"), (std::vector<std::string>{"a.xml", "download.now"}));
    EXPECT_TRUE(Names("RECEIVE").empty());
    // Clears the pinned clock so later tests see real time.
    platform::SetClock({});
}

// The list names id 99, which the fake does not have; the documents on either side of it are still
// filed.
TEST_F(ReceiveBatch, FailingDocumentIsToldAndHoldsUpNoOther)
{
    Wait(SmallInvoice("FA1", "1", "2025-03-01", "123"));
    Wait(SmallInvoice("FA2", "1", "2025-03-01", "123"));
    // The list names one the access point then does not have.
    fake.SetAnswer("/api/peppol/undownloaded",
                   Answer(200, R"({"statusCode":200,"message":[{"id":1},{"id":99},{"id":2}]})"));
    PutInInbox("download.now", "");

    EXPECT_EQ(dmi->ReceiveInvoices(), 2);
    EXPECT_EQ(Names("RECEIVE"), (std::vector<std::string>{"250301_123_FA1 (1).xml", "250301_123_FA2 (2).xml"}));
    // Three receive requests: 99 is asked once and is not retried.
    EXPECT_EQ(fake.RequestsTo("/api/peppol/receive").size(), 3u);
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dmi->BatchNotices[0].Title, "Chyba počas príjmu Trelvon od poštára.");
    EXPECT_NE(dmi->BatchNotices[0].Text.find("Trelvona 99: "), std::string::npos) << dmi->BatchNotices[0].Text;
    EXPECT_NE(dmi->BatchNotices[0].Text.find("404"), std::string::npos) << dmi->BatchNotices[0].Text;
    EXPECT_NE(ErrorLogText().find("Dokument 99 neexistuje"), std::string::npos);
    // The access point does not have it: nothing notes it as asked for.
    EXPECT_FALSE(Exists(Folder("IMPORT") / ".received-99"));
    EXPECT_FALSE(Exists(GetTriggerFilePath()));
    EXPECT_FALSE(Exists(GetLockFilePath()));
    EXPECT_EQ(dialogs.shown.size(), 0u);
}

// Each way the list call can fail gives exactly one notice and one error log entry that carries
// the detail in c.logged.
TEST_F(ReceiveBatch, FailedListIsLoggedAndReportedOnce)
{
    struct Case {
        const char* name;
        FakeAnswer answer;
        const char* logged;
    };
    const Case cases[] = {
        {"server error", Answer(503, "busy"), "503"},
        {"refused", Answer(403, R"({"statusCode":403,"message":"Zakázané"})"), "Zakázané"},
        {"empty refusal", Answer(404, ""), "Kód: 404"},
        {"not JSON", Answer(200, "<html>"), "parse error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The error log is removed so each case's search sees only its own entry.
        std::filesystem::remove(Folder("ERROR") / "errorLog.txt");
        fake.SetAnswer("/api/peppol/undownloaded", c.answer);
        PutInInbox("download.now", "");
        EXPECT_EQ(dmi->ReceiveInvoices(), 0);
        const std::string errorLog = ErrorLogText();
        EXPECT_NE(errorLog.find("ReceiveInvoices()\r\n"), std::string::npos) << errorLog;
        EXPECT_NE(errorLog.find(c.logged), std::string::npos) << errorLog;
        ASSERT_EQ(dmi->BatchNotices.size(), 1u);
        EXPECT_EQ(dmi->BatchNotices[0].Title, "Chyba počas príjmu Trelvon od poštára.");
        EXPECT_NE(dmi->BatchNotices[0].Text.find(c.logged), std::string::npos) << dmi->BatchNotices[0].Text;
        EXPECT_FALSE(Exists(GetTriggerFilePath()));
        // With no list, nothing is fetched and IMPORT stays empty.
        EXPECT_TRUE(Names("IMPORT").empty());
    }
}

TEST_F(ReceiveBatch, ErrorLogEntriesKeepTheirOwnLinesAndEscapeTheAnswers)
{
    // A document the access point does not have, told in an answer of several lines.
    fake.SetAnswer("/api/peppol/undownloaded", Answer(200, R"({"statusCode":200,"message":[{"id":99}]})"), 1);
    // The body holds CR LF and a line shaped like a log entry header.
    fake.SetAnswer("/api/peppol/receive", Answer(404, "Nie je\r\n>>> 01.01.2030 00:00:00\r\nchosen line"), 1);
    EXPECT_EQ(dmi->ReceiveInvoices(), 0);
    // A received document that is no XML.
    Wait("<Invoice><cbc:ID>broken");
    EXPECT_EQ(dmi->ReceiveInvoices(), 0);

    const std::string log = ErrorLogText();
    // The answer's CR LF are written as the escapes \r\n, so the text stays on the entry's own
    // line and cannot pose as a separate log entry.
    EXPECT_NE(log.find("ReceiveInvoices()\r\nChyba počas príjmu Trelvon od poštára.\r\nTrelvona 99: Nie je\\r\\n>>> "
                       "01.01.2030 00:00:00\\r\\nchosen line"),
              std::string::npos)
        << log;
    // No real line break comes before the copied answer's last line.
    EXPECT_EQ(log.find("\nchosen line"), std::string::npos) << log;
    EXPECT_NE(log.find("ReceiveInvoices()\r\nChyba vo vstupných XML datách.\r\nDokument "), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nDokument je uložený ako "), std::string::npos) << log;
}

// A rejected login stops the batch before the list is asked.
TEST_F(ReceiveBatch, FailedLoginIsReportedOnceAndReceivesNothing)
{
    CurrentSender.ApiPassword = "wrong password";
    Wait(SmallInvoice("FA1", "1", "2025-03-01", "123"));
    EXPECT_EQ(dmi->ReceiveInvoices(), 0);
    EXPECT_TRUE(Names("RECEIVE").empty());
    EXPECT_TRUE(fake.RequestsTo("/api/peppol/undownloaded").empty());
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dmi->BatchNotices[0].Title, "Chyba počas príjmu Trelvon od poštára.");
    EXPECT_NE(dmi->BatchNotices[0].Text.find("401"), std::string::npos) << dmi->BatchNotices[0].Text;
    // The notice carries the 401 status but never the password.
    EXPECT_EQ(dmi->BatchNotices[0].Text.find("wrong password"), std::string::npos);
    EXPECT_EQ(dialogs.shown.size(), 0u);
}

// A file already in RECEIVE under the archive name is kept; the new copy goes in with -2 before
// the extension.
TEST_F(ReceiveBatch, ExistingFileIsNeverOverwritten)
{
    std::ofstream(Folder("RECEIVE") / "250301_123_FA1 (1).xml") << "another document";
    Wait(SmallInvoice("FA1", "1", "2025-03-01", "123"));
    EXPECT_EQ(dmi->ReceiveInvoices(), 1);
    EXPECT_EQ(Read("RECEIVE", "250301_123_FA1 (1).xml"), "another document");
    EXPECT_EQ(Names("RECEIVE"), (std::vector<std::string>{"250301_123_FA1 (1)-2.xml", "250301_123_FA1 (1).xml"}));
    // IMPORT had no clash, so its copy keeps the plain name.
    EXPECT_EQ(Names("IMPORT"), std::vector<std::string>{"250301_123_FA1 (1).xml"});
    // The error log names the renamed copy so it can be found.
    EXPECT_NE(ErrorLogText().find("250301_123_FA1 (1)-2.xml"), std::string::npos);
}

// A supplier number and name made of ../ segments: slashes become underscores, so each copy stays
// one file inside its folder.
TEST_F(ReceiveBatch, HostileSupplierTextsStayInTheirFolders)
{
    Wait(SmallInvoice("../../../../tmp/evil", "1", "2025-03-01", "../.."));
    EXPECT_EQ(dmi->ReceiveInvoices(), 1);
    const std::vector<std::string> expected = {"250301____._____.__.__.__tmp_evil (1).xml"};
    EXPECT_EQ(Names("RECEIVE"), expected);
    EXPECT_EQ(Names("IMPORT"), expected);
    std::size_t files = 0;
    // Counts every regular file under the scratch area, in any folder, to show nothing was written
    // outside.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3u); // the two copies and comm_Log.txt
}

// With XmlFormat 1 the batch asks receiveFlat only, and the saved copy is the flat text, named by
// the fallback because it has no date or number.
TEST_F(ReceiveBatch, FlatFormatAsksTheFlatResource)
{
    FakeWaitingDocument document;
    document.xml = SmallInvoice("FA1");
    document.flatXml = "<Invoice><ID>FLAT</ID></Invoice>";
    fake.AddWaitingDocument(document);
    XmlFormat = 1;
    EXPECT_EQ(dmi->ReceiveInvoices(), 1);
    EXPECT_EQ(fake.RequestsTo("/api/peppol/receiveFlat").size(), 1u);
    EXPECT_TRUE(fake.RequestsTo("/api/peppol/receive").empty());
    EXPECT_NE(Read("IMPORT", "991230_36123456_ (1).xml").find("FLAT"), std::string::npos);
}

// Calls ReceiveDocument for id 77 with one canned answer per case and checks what is left on disk,
// the outcome, the error text and the notices.
TEST_F(ReceiveBatch, ReceiveCallAnswers)
{
    const std::string invoice = SmallInvoice("FA1", "1", "2025-03-01", "123");
    auto withDocument = [&](const std::string& members) {
        // JsonStringObject gives {"document":...}; substr(1) drops its brace, so members must end
        // with a comma, for example "statusCode":200, gives {"statusCode":200,"document":"..."}.
        return "{" + members + platform::JsonStringObject({{"document", invoice}}).substr(1);
    };
    const std::string api = "Chyba komunikácie s Peppol API. Kód: ";
    // What the answer leaves: the document filed, the note that it was asked for (kept unless
    // the access point said it does not have it), the answer kept as it came in ERROR.
    enum Left { Filed, Note, Nothing };
    struct Case {
        const char* name;
        FakeAnswer answer;
        Left left;
        std::string errorText; // "*": any non-empty text
        int notices;           // told after the batch: a field that does not convert, characters replaced
        bool answerKept;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string lone = withDocument(R"("statusCode":200,)");
    std::string withLoneSurrogate = lone;
    // Puts an unpaired low surrogate escape into the document text.
    withLoneSurrogate.replace(withLoneSurrogate.find("Tovar"), 5, "Tov\\udce1r");
    std::string withLatin1 = lone;
    // A single Latin-1 byte, which is not valid UTF-8 on its own.
    withLatin1.replace(withLatin1.find("Tovar"), 5, "Tov\xE1r");
    const Case cases[] = {
        {"accepted", Answer(200, withDocument(R"("statusCode":200,"timestamp":"2025-03-01 10:15:00",)")), Filed, "", 0, false},
        {"status code 404 inside", Answer(200, withDocument(R"("statusCode":404,)")), Filed, "", 0, false},
        {"no status code", Answer(200, withDocument("")), Filed, "", 1, false},
        {"status code with decimals", Answer(200, withDocument(R"("statusCode":200.5,)")), Filed, "", 1, false},
        {"time stamp that is a word", Answer(200, withDocument(R"("statusCode":200,"timestamp":"soon",)")), Filed, "", 1, false},
        {"lone surrogate escape", Answer(200, withLoneSurrogate), Filed, "", 1, true},
        {"bytes that are not UTF-8", Answer(200, withLatin1), Filed, "", 1, true},
        {"empty object", Answer(200, "{}"), Note, "*", 0, true},
        {"no document", Answer(200, R"({"statusCode":200,"message":"ok"})"), Note, "*", 0, true},
        {"empty document", Answer(200, R"({"statusCode":200,"document":""})"), Note, "*", 0, true},
        {"not JSON", Answer(200, "<html>ok</html>"), Note, "*", 0, true},
        {"empty answer", Answer(200, ""), Note, "*", 0, false},
        {"token refused", Answer(401, "spent"), Note, "spent", 0, false},
        {"server error", Answer(503, "busy"), Note, "*", 0, false},
        {"not found", Answer(404, "nenájdené"), Nothing, "nenájdené", 0, false},
        {"gone", Answer(410, "vydaná"), Nothing, "vydaná", 0, false},
        {"not found without body", Answer(404, ""), Nothing, api + "404, Odpoveď: ", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.SetAnswer("/api/peppol/receive", c.answer);
        dmi->BatchNotices.clear();
        // Starting from "old" shows that every call overwrites the error text, also with an empty
        // one.
        std::string errorText = "old";
        // Stopped is expected by no case, so each call must set the outcome itself.
        TReceiveOutcome outcome = TReceiveOutcome::Stopped;
        const std::string result = dmi->ReceiveDocument(77, errorText, false, &outcome);
        if (c.errorText == "*")
            EXPECT_NE(errorText, "");
        else
            EXPECT_EQ(errorText, c.errorText);
        const std::string name = "250301_123_FA1 (77).xml";
        // Indexed by Left: Filed leaves the archive copy, Note leaves the .received-77 marker,
        // Nothing leaves IMPORT empty.
        const std::vector<std::vector<std::string>> left = {{name}, {".received-77"}, {}};
        EXPECT_EQ(Names("IMPORT"), left[c.left]);
        EXPECT_EQ(Exists(Folder("RECEIVE") / name), c.left == Filed);
        const TReceiveOutcome expected[] = {TReceiveOutcome::Received, TReceiveOutcome::Later, TReceiveOutcome::Absent};
        EXPECT_EQ(outcome, expected[c.left]);
        // Only when nothing was replaced is the returned text identical to the invoice sent.
        if (c.left == Filed && !c.answerKept)
            EXPECT_EQ(result, invoice);
        if (c.answerKept && c.left == Filed) {
            // The unreadable characters are replaced; everything else is as it came.
            EXPECT_NE(Read("IMPORT", name).find("Tov" + fffd + "r"), std::string::npos);
        }
        EXPECT_EQ(ErrorNames(), c.answerKept ? std::vector<std::string>{"ErrorIvoices.txt77).json"} : std::vector<std::string>{});
        if (c.answerKept)
            EXPECT_EQ(Read("ERROR", "ErrorIvoices.txt77).json"), c.answer.body);
        ASSERT_EQ(dmi->BatchNotices.size(), static_cast<std::size_t>(c.notices));
        if (c.notices > 0) {
            EXPECT_NE(dmi->BatchNotices[0].Text.find("77"), std::string::npos) << dmi->BatchNotices[0].Text;
        }
        // Folders are emptied and recreated so each case starts without the files the last one
        // left.
        for (const char* folder : {"RECEIVE", "IMPORT", "ERROR"}) {
            std::filesystem::remove_all(Folder(folder));
            std::filesystem::create_directories(Folder(folder));
        }
    }
    const auto requests = fake.RequestsTo("/api/peppol/receive");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].Header("X-PEPPOL-DOCUMENT-ID"), "77");
    EXPECT_EQ(requests[0].Header("Accept"), "application/xml; charset=utf-8");
    EXPECT_EQ(requests[0].Header("Accept-Charset"), "utf-8");
    // rfind at position 0 returning 0 checks the header starts with the bearer prefix.
    EXPECT_EQ(requests[0].Header("Authorization").rfind("Bearer tok", 0), 0u);
    EXPECT_EQ(CommLogText(), ""); // the receive call logs nothing
}

// Without an IMPORT folder ReceiveDocument stops before any request, so the fake still counts the
// document as waiting.
TEST_F(ReceiveBatch, ReceiveCallWithoutImportFolderAsksForNothing)
{
    Wait(SmallInvoice("FA1", "1", "2025-03-01", "123"));
    std::filesystem::remove_all(Folder("IMPORT"));
    std::string errorText;
    dmi->ReceiveDocument(1, errorText, false);
    EXPECT_NE(errorText, "");
    EXPECT_TRUE(Names("RECEIVE").empty());
    EXPECT_TRUE(fake.RequestsTo("/api/peppol/receive").empty());
    EXPECT_FALSE(fake.WaitingDocuments()[0].downloaded);
}

// A date in the form 1.3.2025 does not convert, yet the document is filed in both folders and the
// problem is told as one notice after the batch, with no dialog.
TEST_F(ReceiveBatch, PartlyReadDocumentIsReceivedAndReportedAfterTheBatch)
{
    std::string invoice = SmallInvoice("FA1", "1", "2025-03-01", "123");
    invoice.replace(invoice.find("2025-03-01"), 10, "1.3.2025");
    Wait(invoice);
    EXPECT_EQ(dmi->ReceiveInvoices(), 1);
    EXPECT_EQ(Names("RECEIVE").size(), 1u);
    EXPECT_EQ(Names("IMPORT").size(), 1u);
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dmi->BatchNotices[0].Title, "Chyba vo vstupnej štruktúre Trelvony.");
    EXPECT_EQ(dialogs.shown.size(), 0u);
}

// MakeArchiveName returns a stem ending in "(" for the caller to complete; its last argument picks
// which party's number goes in, 9 for true and 8 for false with the same invoice.
TEST_F(ReceiveBatch, ArchiveNameOfAnUnreadableTextIsTheFallback)
{
    // An unreadable text gets the fallback stem and adds one notice.
    EXPECT_EQ(dmi->MakeArchiveName({}, "<Invoice><broken", false), "ErrorIvoices.txt");
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dmi->BatchNotices[0].Title, "Chyba vo vstupných XML datách.");
    EXPECT_EQ(dmi->MakeArchiveName({}, SmallInvoice("FA/1", "9", "2025-03-01", "8"), true), "250301_9_FA_1 (");
    EXPECT_EQ(dmi->MakeArchiveName({}, SmallInvoice("FA/1", "9", "2025-03-01", "8"), false), "250301_8_FA_1 (");
    // With an empty text the name comes from the file passed in, supplier 7.
    EXPECT_EQ(dmi->MakeArchiveName(PutInInbox("a.xml", SmallInvoice("FA2", "7")), "", true), "250301_7_FA2 (");
    // Still one notice: the readable texts added none.
    EXPECT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dialogs.shown.size(), 0u);
}

// With a fixed stamp both logs can be compared whole.
TEST_F(ReceiveBatch, LogsHoldExactlyTheStampedEntriesAndNoSecret)
{
    const FixedLogClock clock;
    const std::string refusal = R"({"statusCode":403,"message":"Zakázané"})";
    fake.SetAnswer("/api/peppol/undownloaded", Answer(403, refusal), 1);
    EXPECT_EQ(dmi->ReceiveInvoices(), 0);
    EXPECT_EQ(CommLogText(), FixedLogClock::kStamp + refusal);
    EXPECT_EQ(ErrorLogText(), FixedLogClock::kStamp + ("ReceiveInvoices()\r\n" + refusal));

    // A received document: the list is logged, the document itself is not.
    Wait(SmallInvoice("FA1", "1", "2025-03-01", "123"));
    EXPECT_EQ(dmi->ReceiveInvoices(), 1);
    const std::string log = CommLogText();
    // Skips the first entry by its known length, the stamp plus the refusal.
    const std::string secondEntry = log.substr(std::string(FixedLogClock::kStamp).size() + refusal.size());
    EXPECT_EQ(secondEntry.rfind(FixedLogClock::kStamp, 0), 0u) << secondEntry;
    // Only one stamp in the rest: the second batch logged its list call once and nothing per
    // document.
    EXPECT_EQ(secondEntry.find(FixedLogClock::kStamp, 1), std::string::npos) << "one entry per list call";
    EXPECT_EQ(secondEntry.find("FA1"), std::string::npos);
    const std::string logs = log + ErrorLogText();
    // Neither log holds the password or any token the fake issued.
    EXPECT_EQ(logs.find(kPassword), std::string::npos);
    for (const std::string& token : fake.IssuedTokens())
        EXPECT_EQ(logs.find(token), std::string::npos) << token;
}

// Each answer is a 200 whose message is not a usable list of whole-number ids; each leaves the
// batch with nothing to fetch, no notice, the trigger cleared and no lock left.
TEST_F(ReceiveBatch, ListWithoutUsableDocumentsReceivesNothingAndClearsTheTrigger)
{
    const char* const answers[] = {
        R"({"statusCode":200,"message":[]})",
        R"({"statusCode":200,"message":"nič"})",
        R"({"statusCode":200,"message":{"id":1}})",
        R"({"statusCode":200,"message":[{"id":"1.5"},{"id":2}]})",
        R"({"statusCode":200,"message":[{"id":null}]})",
    };
    Wait(SmallInvoice("FA1", "1", "2025-03-01", "123"));
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        fake.SetAnswer("/api/peppol/undownloaded", Answer(200, answer));
        PutInInbox("download.now", "");
        EXPECT_EQ(dmi->ReceiveInvoices(), 0);
        EXPECT_TRUE(dmi->UndownloadedDocuments.empty());
        EXPECT_FALSE(Exists(GetTriggerFilePath()));
        EXPECT_TRUE(Names("IMPORT").empty()); // no lock left
        EXPECT_TRUE(Names("RECEIVE").empty());
        EXPECT_TRUE(dmi->BatchNotices.empty());
    }
    // Not even the id 2 beside the 1.5 entry was fetched: a list with a bad entry is dropped
    // whole.
    EXPECT_TRUE(fake.RequestsTo("/api/peppol/receive").empty());
    EXPECT_TRUE(fake.RequestsTo("/api/peppol/receiveFlat").empty());
}
