#include "BatchFixture.h"
#include "EightBitText.h"

#include "accesspoint/BatchFiles.h"
#include "accesspoint/BatchLock.h"
#include "accesspoint/FileSteps.h"
#include "accesspoint/HeldDocuments.h"
#include "config/Settings.h"
#include "platform/FileSnapshot.h"
#include "xml/UblReader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

// The send batch against answers, documents and files that go wrong: only what the access point
// accepted is filed in SENT, exactly as it was posted, and no document holds up the others.

namespace {

using namespace std::chrono_literals;

class SendBatchFaults : public BatchFixture {
protected:
    void TearDown() override
    {
        MaxDocumentBytes = DefaultMaxDocumentBytes;
        BatchFixture::TearDown();
    }

    // Empty work folders and error log for the next case of a table.
    void ClearFolders()
    {
        for (const char* folder : {"INBOX", "SENT", "ERROR"}) {
            std::filesystem::remove_all(Folder(folder));
            std::filesystem::create_directories(Folder(folder));
        }
        fake.ClearAnswers();
        fake.ClearRecords();
        dmi->BatchNotices.clear();
    }

    // Bodies of the documents the access point took from `first` on, in order.
    std::vector<std::string> LedgerFrom(std::size_t first) const
    {
        std::vector<std::string> bodies;
        const auto sent = fake.SentDocuments();
        for (std::size_t i = first; i < sent.size(); ++i)
            bodies.push_back(sent[i].body);
        return bodies;
    }

    // Contents of the documents in SENT, in name order.
    std::vector<std::string> SentContents() const
    {
        std::vector<std::string> contents;
        for (const std::string& name : Names("SENT"))
            contents.push_back(Read("SENT", name));
        return contents;
    }

    // Every text the batch left for people: both logs, the answers in ERROR, the notices and the
    // last send result.
    std::string EveryOutput() const
    {
        // What the batch logs, stores and shows; LastSendResult stays in memory.
        std::string all = CommLogText() + ErrorLogText();
        for (const std::string& name : ErrorNames())
            if (name.ends_with(".json"))
                all += Read("ERROR", name);
        for (const TBatchNotice& notice : dmi->BatchNotices)
            all += notice.Title + notice.Text;
        return all;
    }

    // Runs the send batch, calling `change` while the first post waits for its answer (which
    // accepts it, unless `rejects`); returns what SendInvoices returned.
    int SendInvoicesChangingDuringTheFirstPost(const std::function<void()>& change, bool rejects = false)
    {
        FakeAnswer answer{200, rejects ? R"({"statusCode":400,"message":"BR-01"})" : R"({"statusCode":200,"message":"{id}"})"};
        answer.takes = !rejects;
        return SendInvoicesChangingDuringTheFirstPost(change, answer);
    }

    // As above, the first post answered with `answer`, late.
    int SendInvoicesChangingDuringTheFirstPost(const std::function<void()>& change, FakeAnswer answer)
    {
        FakeAnswer slow = std::move(answer);
        slow.delayMs = 400;
        fake.SetAnswer("/api/peppol/send", slow, 1);
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!done && fake.RequestsTo("/api/peppol/send").empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            change();
        });
        const int sent = dmi->SendInvoices();
        done = true;
        watcher.join();
        return sent;
    }
};

enum class TPlace { Sent, Error, Inbox, Aside };

} // namespace

TEST_F(SendBatchFaults, OnlyAnAnswerThatAcceptsTheDocumentFilesItInSent)
{
    struct Case {
        int status;
        const char* body;
        bool takes; // the access point keeps the document
        TPlace place;
    };
    const Case cases[] = {
        {200, R"({"statusCode":200,"message":"{id}"})", true, TPlace::Sent},
        {200, R"({"statusCode":200,"message":"prijaté"})", true, TPlace::Sent},
        // A 2xx answer without a verdict: the access point may have the document.
        {200, "", false, TPlace::Aside},
        {200, " \r\n\t ", false, TPlace::Aside},
        {200, "{}", false, TPlace::Aside},
        {200, "[]", false, TPlace::Aside},
        {200, "<html><body>OK</body></html>", false, TPlace::Aside},
        {200, R"({"message":"{id}"})", false, TPlace::Aside},
        {200, R"({"statusCode":"OK","message":"{id}"})", false, TPlace::Aside},
        {202, "", false, TPlace::Aside},
        {400, "", false, TPlace::Inbox},
        {400, "  ", false, TPlace::Inbox},
        {400, "{}", false, TPlace::Inbox},
        {400, "[]", false, TPlace::Inbox},
        {502, "", false, TPlace::Inbox},
        {502, "{}", false, TPlace::Inbox},
        {401, "", false, TPlace::Inbox},
        {500, "[]", false, TPlace::Inbox},
        {200, R"({"statusCode":400,"message":"BR-CO-15"})", false, TPlace::Error},
        {400, R"({"statusCode":400,"message":"Chýba IČO"})", false, TPlace::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        ClearFolders();
        const std::size_t ledgerBefore = fake.SentDocuments().size();
        PutInInbox("a.xml", SmallInvoice("FA1"));
        FakeAnswer answer{c.status, c.body};
        answer.takes = c.takes;
        fake.SetAnswer("/api/peppol/send", answer, 1);

        EXPECT_EQ(dmi->SendInvoices(), c.place == TPlace::Sent ? 1 : 0);

        // SENT holds exactly what the access point took.
        EXPECT_EQ(SentContents(), LedgerFrom(ledgerBefore));
        const std::vector<std::string> inbox = c.place == TPlace::Inbox   ? std::vector<std::string>{"a.xml"}
                                               : c.place == TPlace::Aside ? std::vector<std::string>{"a.xml.unclear"}
                                                                          : std::vector<std::string>{};
        EXPECT_EQ(Names("INBOX"), inbox);
        EXPECT_EQ(ErrorNames(), c.place == TPlace::Error ? (std::vector<std::string>{"a.json", "a.xml"})
                                                         : std::vector<std::string>{});
        if (c.place == TPlace::Sent) {
            EXPECT_TRUE(dmi->BatchNotices.empty());
        } else {
            // Logged (a rejection in its answer beside the document) and told.
            if (c.place == TPlace::Inbox || c.place == TPlace::Aside) {
                EXPECT_NE(ErrorLogText().find("SendInvoice()\r\n"), std::string::npos);
            }
            ASSERT_FALSE(dmi->BatchNotices.empty());
            EXPECT_NE(dmi->BatchNotices[0].Text.find("a.xml"), std::string::npos) << dmi->BatchNotices[0].Text;
        }
        EXPECT_FALSE(Exists(GetLockFilePath()));
    }
}

TEST_F(SendBatchFaults, DocumentThatCannotBeSentGoesToErrorAndTheOthersGoOut)
{
    const std::string ordinary = SmallInvoice("FA1");
    MaxDocumentBytes = ordinary.size() + 100;
    struct Case {
        const char* name;
        std::string document;
        const char* reason; // a part of what the notice says
    };
    const Case cases[] = {
        {"receiver with a line break", SmallInvoice("FA0", "8765&#13;&#10;X-Evil: 1"), "príjemc"},
        {"over the size limit", SmallInvoice("FA0") + "<!--" + std::string(200, 'x') + "-->", "MAXDOCSIZE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFolders();
        const std::size_t ledgerBefore = fake.SentDocuments().size();
        PutInInbox("0.xml", c.document);
        PutInInbox("1.xml", SmallInvoice("FA1"));
        PutInInbox("2.xml", SmallInvoice("FA2"));

        EXPECT_EQ(dmi->SendInvoices(), 2);
        EXPECT_EQ(LedgerFrom(ledgerBefore), (std::vector<std::string>{SmallInvoice("FA1"), SmallInvoice("FA2")}));
        EXPECT_EQ(SentContents(), LedgerFrom(ledgerBefore));
        EXPECT_TRUE(Names("INBOX").empty());
        EXPECT_EQ(ErrorNames(), std::vector<std::string>{"0.xml"});
        EXPECT_EQ(Read("ERROR", "0.xml"), c.document);
        ASSERT_EQ(dmi->BatchNotices.size(), 1u);
        EXPECT_NE(dmi->BatchNotices[0].Text.find("0.xml"), std::string::npos) << dmi->BatchNotices[0].Text;
        EXPECT_NE(dmi->BatchNotices[0].Text.find(c.reason), std::string::npos) << dmi->BatchNotices[0].Text;
        // The document's fault, not the exchange's: the window tells no failed exchange for it.
        EXPECT_EQ(dmi->BatchNotices[0].Refused, 1);
        EXPECT_TRUE(fake.Violations().empty());
    }
}

// A share answers a read of one INBOX file with an error (sshfs while it reconnects, a file
// another program keeps locked): that says nothing of the document. It stays in INBOX, told as
// the work folder's trouble, and goes with the next exchange, after the others. A file read whole
// that is no document goes to ERROR, and one seen gone from INBOX is only logged; the batch then
// goes on.
TEST_F(SendBatchFaults, FileThatCannotBeReadNowStaysInInboxAndGoesWithTheNextExchange)
{
    enum class TFile { Fails, TakenOut, TooLarge };
    struct Case {
        const char* what;
        TFile file;
        int error; // what every look at 1.xml fails with in the first batch; 0 with `cut`
        bool cut = false; // every read of 1.xml in the first batch ends at its half, its size as it was
    };
    const Case cases[] = {
        {"an input/output error", TFile::Fails, EIO},
        {"the share's server gone", TFile::Fails, ENOTCONN},
        {"timed out", TFile::Fails, ETIMEDOUT},
        {"a stale handle", TFile::Fails, ESTALE},
        {"the host down", TFile::Fails, EHOSTDOWN},
        {"reading refused", TFile::Fails, EACCES},
        {"no such file, while INBOX lists it", TFile::Fails, ENOENT},
        {"read cut short, as a share that reconnects may give it", TFile::Fails, 0, true},
        {"taken out of INBOX as it was read", TFile::TakenOut, ENOENT},
        {"larger than a document may be", TFile::TooLarge, 0},
    };
    struct FaultReset {
        ~FaultReset()
        {
            SetLookFault({});
            platform::SetReadCut({});
        }
    } reset;
    const std::string first = SmallInvoice("FA1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearFolders();
        dmi->UnclearDocuments.clear();
        dmi->UnreadableWatches.clear();
        MaxDocumentBytes = DefaultMaxDocumentBytes;
        const std::size_t ledgerBefore = fake.SentDocuments().size();
        std::string bytes = first;
        if (c.file == TFile::TooLarge) {
            MaxDocumentBytes = first.size() + 100;
            bytes += "<!--" + std::string(200, 'x') + "-->";
        }
        const std::filesystem::path file = PutInInbox("1.xml", bytes);
        PutInInbox("2.xml", SmallInvoice("FA2"));
        PutInInbox("3.xml", SmallInvoice("FA3"));
        SetLookFault([&](const std::filesystem::path& path) {
            if (path != file || c.error == 0)
                return 0;
            if (c.file == TFile::TakenOut) {
                std::error_code ignored;
                std::filesystem::remove(file, ignored);
            }
            return c.error;
        });

        if (c.cut)
            platform::SetReadCut([&](const std::filesystem::path& path) {
                return path == file ? std::optional<std::uintmax_t>(first.size() / 2) : std::nullopt;
            });
        const int sent = dmi->SendInvoices();
        SetLookFault({});
        platform::SetReadCut({});
        EXPECT_TRUE(fake.Violations().empty());
        if (c.file == TFile::Fails) {
            // Kept where it was, and the documents after it wait too: on a share that fails,
            // each of them would fail alike.
            EXPECT_EQ(sent, 0);
            EXPECT_EQ(Names("INBOX"), (std::vector<std::string>{"1.xml", "2.xml", "3.xml"}));
            EXPECT_EQ(Read("INBOX", "1.xml"), first);
            EXPECT_TRUE(ErrorNames().empty());
            ASSERT_EQ(dmi->BatchNotices.size(), 1u);
            const TBatchNotice& notice = dmi->BatchNotices[0];
            EXPECT_EQ(notice.Title, "Súbor v INBOX teraz nie je možné čítať.");
            EXPECT_EQ(notice.Text.rfind("1.xml: ", 0), 0u) << notice.Text;
            const std::string why = c.cut ? "nedal celý" : std::strerror(c.error);
            for (const std::string& part : {why, std::string("Nejde o chybu Trelvony"),
                                            notice.Step, std::string("Ostatné Trelvony z INBOX odídu pri ďalšej komunikácii.")})
                EXPECT_NE(notice.Text.find(part), std::string::npos) << part << "\n" << notice.Text;
            // Not the document's fault, and no decision waits for the user: it goes by itself.
            EXPECT_EQ(notice.Refused, 0);
            EXPECT_EQ(notice.Awaiting, 0);
            EXPECT_NE(notice.Step.find("zostáva v INBOX"), std::string::npos) << notice.Step;
            EXPECT_NE(ErrorLogText().find("1.xml"), std::string::npos);

            // The share answers again: all go, the file that failed after the others.
            EXPECT_EQ(dmi->SendInvoices(), 3);
            EXPECT_EQ(LedgerFrom(ledgerBefore), (std::vector<std::string>{SmallInvoice("FA2"), SmallInvoice("FA3"), first}));
            EXPECT_TRUE(Names("INBOX").empty());
            EXPECT_EQ(Names("SENT").size(), 3u);
            EXPECT_TRUE(ErrorNames().empty());
            EXPECT_TRUE(dmi->BatchNotices.empty());
            continue;
        }
        EXPECT_EQ(sent, 2);
        EXPECT_EQ(LedgerFrom(ledgerBefore), (std::vector<std::string>{SmallInvoice("FA2"), SmallInvoice("FA3")}));
        EXPECT_TRUE(Names("INBOX").empty());
        if (c.file == TFile::TakenOut) {
            // Moved away by someone: nothing for the user to do.
            EXPECT_TRUE(ErrorNames().empty());
            EXPECT_TRUE(dmi->BatchNotices.empty());
            EXPECT_NE(ErrorLogText().find("1.xml"), std::string::npos);
        } else {
            EXPECT_EQ(ErrorNames(), std::vector<std::string>{"1.xml"});
            ASSERT_EQ(dmi->BatchNotices.size(), 1u);
            EXPECT_EQ(dmi->BatchNotices[0].Title, "Chyba vo vstupných XML datách.");
            EXPECT_EQ(dmi->BatchNotices[0].Refused, 1);
        }
        EXPECT_EQ(dmi->SendInvoices(), 0);
        EXPECT_EQ(fake.SentDocuments().size() - ledgerBefore, 2u);
    }
}

TEST_F(SendBatchFaults, FileReplacedDuringItsUploadIsArchivedAsPostedAndTheNewVersionWaits)
{
    struct Case {
        const char* name;
        bool renamedOver; // saved beside and renamed over it, else written in place
    };
    const Case cases[] = {{"saved beside and renamed over", true}, {"overwritten in place", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFolders();
        const std::size_t ledgerBefore = fake.SentDocuments().size();
        const auto file = PutInInbox("a.xml", SmallInvoice("FA1"));
        const std::string newer = SmallInvoice("FA1-oprava");

        const int sent = SendInvoicesChangingDuringTheFirstPost([&] {
            if (c.renamedOver) {
                WriteBytes(Folder("INBOX") / "a.xml.part", newer);
                std::filesystem::rename(Folder("INBOX") / "a.xml.part", file);
            } else {
                WriteBytes(file, newer);
            }
        });

        EXPECT_EQ(sent, 1);
        EXPECT_EQ(LedgerFrom(ledgerBefore), std::vector<std::string>{SmallInvoice("FA1")});
        EXPECT_EQ(SentContents(), LedgerFrom(ledgerBefore));
        EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"a.xml"});
        EXPECT_EQ(Read("INBOX", "a.xml"), newer);
        ASSERT_EQ(dmi->BatchNotices.size(), 1u);
        EXPECT_NE(dmi->BatchNotices[0].Text.find("a.xml"), std::string::npos);

        // The next batch sends the new version.
        EXPECT_EQ(dmi->SendInvoices(), 1);
        EXPECT_EQ(LedgerFrom(ledgerBefore), (std::vector<std::string>{SmallInvoice("FA1"), newer}));
        EXPECT_EQ(SentContents(), LedgerFrom(ledgerBefore));
        EXPECT_TRUE(Names("INBOX").empty());
    }
}

// An exporter may save the same document again while it goes out: the file then holds the very
// document posted. Filed or set aside with it, it is never posted a second time.
TEST_F(SendBatchFaults, FileSavedAgainUnchangedDuringItsUploadIsNeverPostedAgain)
{
    struct Case {
        const char* name;
        bool renamedOver; // saved beside and renamed over it, else written in place
        bool unclear;     // the answer leaves open whether the access point took it
    };
    const Case cases[] = {
        {"accepted, renamed over", true, false},
        {"accepted, written in place", false, false},
        {"unclear, renamed over", true, true},
        {"unclear, written in place", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFolders();
        dmi->UnclearDocuments.clear();
        const std::size_t ledgerBefore = fake.SentDocuments().size();
        const std::string document = SmallInvoice("FA1");
        const auto file = PutInInbox("a.xml", document);
        FakeAnswer answer = c.unclear ? FakeAnswer{504, "<html><body>Gateway Time-out</body></html>", "text/html"}
                                      : FakeAnswer{200, R"({"statusCode":200,"message":"{id}"})"};
        answer.takes = true;

        SendInvoicesChangingDuringTheFirstPost(
            [&] {
                if (c.renamedOver) {
                    WriteBytes(Folder("INBOX") / "a.xml.part", document);
                    std::filesystem::rename(Folder("INBOX") / "a.xml.part", file);
                } else {
                    WriteBytes(file, document);
                }
            },
            answer);

        EXPECT_EQ(Names("INBOX"), c.unclear ? std::vector<std::string>{"a.xml.unclear"} : std::vector<std::string>{});
        if (!c.unclear)
            EXPECT_EQ(SentContents(), std::vector<std::string>{document});
        dmi->SendInvoices();
        EXPECT_EQ(LedgerFrom(ledgerBefore), std::vector<std::string>{document});
    }
}

TEST_F(SendBatchFaults, UnreadableFileGoesToErrorOnlyAfterAMinuteUnchangedByOurOwnClock)
{
    // An exporter may create the file first and write it a moment later: empty, blank or half
    // written, it waits alike.
    struct Content { const char* what; std::string bytes; };
    const Content contents[] = {{"half written", SmallInvoice("FA0").substr(0, 700)}, {"blank", " \r\n"}, {"empty", ""}};
    // The file's own time, as a writer's clock set it: it tells nothing either way.
    const std::chrono::seconds stamps[] = {0s, -120s, -3600s, 24h, 365 * 24h};
    for (const Content& content : contents) {
        for (const auto stamp : stamps) {
            SCOPED_TRACE(std::string(content.what) + ", " + std::to_string(stamp.count()));
            ClearFolders();
            dmi->UnreadableWatches.clear();
            const std::size_t posted = fake.SentDocuments().size();
            const auto file = PutInInbox("0.xml", content.bytes);
            SetModified(file, std::chrono::system_clock::now() + stamp);
            PutInInbox("1.xml", SmallInvoice("FA1"));

            EXPECT_EQ(dmi->SendInvoices(), 1);
            EXPECT_EQ(SendInvoicesAt(30s), 0);
            EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"0.xml"});
            EXPECT_TRUE(ErrorNames().empty());
            EXPECT_TRUE(dmi->BatchNotices.empty());

            EXPECT_EQ(SendInvoicesAt(61s), 0);
            EXPECT_TRUE(Names("INBOX").empty());
            EXPECT_EQ(ErrorNames(), std::vector<std::string>{"0.xml"});
            EXPECT_EQ(dmi->BatchNotices.size(), 1u);
            EXPECT_EQ(Names("SENT").size(), 1u);
            EXPECT_EQ(fake.SentDocuments().size() - posted, 1u);
        }
    }
}

TEST_F(SendBatchFaults, DocumentWrittenSlowlyOnAShareWithALaggingClockIsSentWhenDone)
{
    // The share's clock is 2 minutes behind ours, and its writer takes several minutes.
    const auto share = [] { return std::chrono::system_clock::now() - 120s; };
    const std::string whole = SmallInvoice("FA1");
    const auto file = PutInInbox("1.xml", whole.substr(0, 300));
    SetModified(file, share());
    const std::int32_t savedInterval = ScanServerTimeout;
    ScanServerTimeout = 2; // minutes between exchanges
    const auto toldWaiting = [&] {
        return std::count_if(dmi->BatchNotices.begin(), dmi->BatchNotices.end(), [](const TBatchNotice& notice) {
            return notice.Title == "Súbor v INBOX stále nie je dopísaný." && notice.Text.rfind("1.xml: ", 0) == 0;
        });
    };
    EXPECT_EQ(dmi->SendInvoices(), 0);
    long told = toldWaiting();
    for (int minute = 1; minute <= 4; ++minute) {
        SCOPED_TRACE(minute);
        WriteBytes(file, whole.substr(0, 300 + minute * 200));
        SetModified(file, share() + std::chrono::minutes(minute));
        EXPECT_EQ(SendInvoicesAt(std::chrono::minutes(minute)), 0);
        EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"1.xml"}) << "a half-written document was set aside";
        EXPECT_TRUE(ErrorNames().empty());
        told += toldWaiting();
    }
    ScanServerTimeout = savedInterval;
    // Waiting longer than an exchange interval is told, once.
    EXPECT_EQ(told, 1);
    WriteBytes(file, whole);
    EXPECT_EQ(SendInvoicesAt(5min), 1);
    EXPECT_EQ(fake.SentDocuments().size(), 1u);
    EXPECT_EQ(fake.SentDocuments()[0].body, whole);
}

TEST_F(SendBatchFaults, TokenAndPasswordQuotedByTheAccessPointAreMaskedEverywhere)
{
    // The password as the login's JSON body carries it, quoted back by an error page.
    const std::string quotedPassword = R"(He\"s\\lo-žltý)";
    struct Case {
        int status;
        std::string body;
        bool takes;
    };
    const Case cases[] = {
        {400, R"({"statusCode":400,"message":"token {bearer} refused for )" + quotedPassword + R"("})", false},
        {401, "Invalid bearer {bearer}; password " + std::string(kPassword), false},
        {500, "Authorization: Bearer {bearer}\r\n{\"password\":\"" + quotedPassword + "\"}", false},
        {200, R"({"statusCode":200,"message":"{id}","echo":"Bearer {bearer}"})", true},
        {200, R"({"statusCode":"{bearer}","message":"{bearer}"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ClearFolders();
        std::filesystem::remove(CommLogFile());
        FakeAnswer answer{c.status, c.body};
        answer.takes = c.takes;
        fake.SetAnswer("/api/peppol/send", answer, 1);
        PutInInbox("a.xml", SmallInvoice("FA1"));

        dmi->SendInvoices();

        const std::string all = EveryOutput();
        EXPECT_NE(all.find("***"), std::string::npos) << all;
        EXPECT_EQ(all.find(kPassword), std::string::npos) << all;
        EXPECT_EQ(all.find(quotedPassword), std::string::npos) << all;
        for (const std::string& token : fake.IssuedTokens())
            EXPECT_EQ(all.find(token), std::string::npos) << token;
    }
}

TEST_F(SendBatchFaults, RejectedFileWithTheLongestNameKeepsItsAnswer)
{
    fake.RejectDocumentsContaining("ZAMIETNI");
    std::string z;
    for (int i = 0; i < 125; ++i)
        z += "\xC5\xBE"; // ž
    struct Case {
        std::string name;
        std::string answer;
    };
    const Case cases[] = {
        {std::string(251, 'R') + ".xml", std::string(250, 'R') + ".json"},
        {"x" + z + ".xml", "x" + z.substr(0, 248) + ".json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ClearFolders();
        PutInInbox(c.name, SmallInvoice("ZAMIETNI"));
        PutInInbox("b.xml", SmallInvoice("FA2"));
        EXPECT_EQ(dmi->SendInvoices(), 1);
        EXPECT_EQ(ErrorNames(), (std::vector<std::string>{c.answer, c.name}));
        EXPECT_NE(Read("ERROR", c.answer).find("ZAMIETNI"), std::string::npos);
        EXPECT_TRUE(Names("INBOX").empty());
    }
}

TEST_F(SendBatchFaults, DocumentInAnotherEncodingIsArchivedAsPosted)
{
    std::string latin1 = SmallInvoice("FA1");
    const auto replace = [&](const std::string& from, const std::string& to) {
        latin1.replace(latin1.find(from), from.size(), to);
    };
    replace("encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\"");
    replace("Dodávateľ", "Dod\xE1vatel");
    replace("Odberateľ", "Odberatel");
    replace("Košice", "Kosice");
    PutInInbox("a.xml", latin1);

    EXPECT_EQ(dmi->SendInvoices(), 1);
    const auto ledger = LedgerFrom(0);
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_NE(ledger[0], latin1);
    EXPECT_NE(ledger[0].find("Dod\xC3\xA1vatel"), std::string::npos);
    EXPECT_EQ(SentContents(), ledger);
    EXPECT_TRUE(Names("INBOX").empty());
    EXPECT_TRUE(dmi->BatchNotices.empty());
}

TEST_F(SendBatchFaults, RejectedVersionIsKeptInErrorWhateverHappenedToTheFileMeanwhile)
{
    struct Case {
        const char* name;
        bool replaced; // else removed
    };
    const Case cases[] = {{"replaced by a newer version", true}, {"removed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFolders();
        const auto file = PutInInbox("a.xml", SmallInvoice("FA1"));
        const std::string newer = SmallInvoice("FA1-oprava");
        EXPECT_EQ(SendInvoicesChangingDuringTheFirstPost(
                      [&] {
                          if (c.replaced)
                              WriteBytes(file, newer);
                          else
                              std::filesystem::remove(file);
                      },
                      true),
                  0);
        EXPECT_EQ(ErrorNames(), (std::vector<std::string>{"a.json", "a.xml"}));
        EXPECT_EQ(Read("ERROR", "a.xml"), SmallInvoice("FA1"));
        EXPECT_EQ(Names("INBOX"), c.replaced ? std::vector<std::string>{"a.xml"} : std::vector<std::string>{});
        ASSERT_EQ(dmi->BatchNotices.size(), 1u);
        EXPECT_EQ(dmi->BatchNotices[0].Text.find("INBOX") != std::string::npos, c.replaced) << dmi->BatchNotices[0].Text;
    }
}

TEST_F(SendBatchFaults, AcceptedDocumentWhoseCopyToSentFailsIsStillFiledOnce)
{
    // SENT on another file system: filing copies the document, and reading it for the copy fails.
    const auto other = ScratchOnOtherFileSystem(WorkingPath, "viverada-sent");
    if (!other)
        GTEST_SKIP() << "no second file system (a writable tmpfs at /dev/shm) on this machine";
    std::filesystem::remove_all(Folder("SENT"));
    std::filesystem::create_symlink(other->Path(), Folder("SENT"));
    const auto first = PutInInbox("1.xml", SmallInvoice("FA1"));
    PutInInbox("2.xml", SmallInvoice("FA2"));
    struct FaultReset {
        ~FaultReset() { SetFileFault({}); }
    } reset;
    SetFileFault([&](const std::filesystem::path& path) { return path == first ? EIO : 0; });

    EXPECT_EQ(dmi->SendInvoices(), 1);
    SetFileFault({});
    // Not back in INBOX to go out again: in ERROR under its archive name, and the batch stops.
    EXPECT_EQ(ErrorNames(), std::vector<std::string>{"250301_87654321_FA1 (815).xml"});
    EXPECT_TRUE(FileNames(other->Path()).empty());
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"2.xml"});
    ASSERT_FALSE(dmi->BatchNotices.empty());
    EXPECT_NE(dmi->BatchNotices[0].Text.find("1.xml"), std::string::npos) << dmi->BatchNotices[0].Text;

    EXPECT_EQ(dmi->SendInvoices(), 1);
    EXPECT_EQ(FileNames(other->Path()), std::vector<std::string>{"250301_87654321_FA2 (816).xml"});
    EXPECT_EQ(fake.SentDocuments().size(), 2u);
}

TEST_F(SendBatchFaults, DocumentWithAnUnclearAnswerHoldsTheOthersForOneBatchOnly)
{
    struct Case {
        const char* what;
        FakeAnswer answer;
    };
    // Answers that say neither yes nor no, and that a 2xx status does not make doubtful.
    const Case cases[] = {
        {"400 {}", {400, "{}"}},
        {"401 with an empty body", {401, ""}},
        {"500 with HTML", {500, "<html><body>Error</body></html>", "text/html"}},
        {"502 []", {502, "[]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearFolders();
        dmi->UnclearDocuments.clear();
        const std::size_t ledgerBefore = fake.SentDocuments().size();
        fake.AnswerDocumentsContaining("FA-UNCLEAR", c.answer);
        const char* const numbers[] = {"FA1", "FA-UNCLEAR", "FA3", "FA4", "FA5"};
        for (int i = 0; i < 5; ++i)
            PutInInbox(std::to_string(i + 1) + ".xml", SmallInvoice(numbers[i]));
        const auto toldAboutIt = [&] {
            return std::any_of(dmi->BatchNotices.begin(), dmi->BatchNotices.end(),
                               [](const TBatchNotice& notice) { return notice.Text.rfind("2.xml: ", 0) == 0; });
        };

        // The first batch stops at it, as at any answer that says neither yes nor no.
        EXPECT_EQ(dmi->SendInvoices(), 1);
        EXPECT_TRUE(toldAboutIt());
        // The next one sends every other document first and tries it last.
        EXPECT_EQ(dmi->SendInvoices(), 3);
        EXPECT_TRUE(toldAboutIt());
        EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"2.xml"});
        const auto posts = fake.RequestsTo("/api/peppol/send");
        ASSERT_FALSE(posts.empty());
        EXPECT_NE(posts.back().body.find("FA-UNCLEAR"), std::string::npos) << "it was not tried last";
        EXPECT_EQ(fake.SentDocuments().size() - ledgerBefore, 4u);
        // And it is told every time it stays.
        EXPECT_EQ(dmi->SendInvoices(), 0);
        EXPECT_TRUE(toldAboutIt());
    }
}

TEST_F(SendBatchFaults, TwoDocumentsWithUnclearAnswersTakeTurns)
{
    fake.AnswerDocumentsContaining("FA-ODD-A", {400, "{}"});
    fake.AnswerDocumentsContaining("FA-ODD-B", {400, "{}"});
    const char* const numbers[] = {"FA-ODD-A", "FA1", "FA-ODD-B", "FA2"};
    for (int i = 0; i < 4; ++i)
        PutInInbox(std::to_string(i + 1) + ".xml", SmallInvoice(numbers[i]));
    const auto lastPostHas = [&](const std::string& number) {
        const auto posts = fake.RequestsTo("/api/peppol/send");
        return !posts.empty() && posts.back().body.find(number) != std::string::npos;
    };
    const auto toldAbout = [&](const std::string& name) {
        return std::any_of(dmi->BatchNotices.begin(), dmi->BatchNotices.end(),
                           [&](const TBatchNotice& notice) { return notice.Text.rfind(name + ": ", 0) == 0; });
    };

    EXPECT_EQ(dmi->SendInvoices(), 0); // 1.xml stops it
    EXPECT_EQ(dmi->SendInvoices(), 1); // 2.xml goes, 3.xml stops it
    EXPECT_TRUE(lastPostHas("FA-ODD-B"));
    EXPECT_EQ(dmi->SendInvoices(), 1); // 4.xml goes, then the unclear ones
    EXPECT_EQ(Names("INBOX"), (std::vector<std::string>{"1.xml", "3.xml"}));
    // From here on only the two unclear ones are left: each batch must try the other one.
    for (int batch = 0; batch < 4; ++batch) {
        SCOPED_TRACE("batch " + std::to_string(batch + 4));
        const bool aWasLast = lastPostHas("FA-ODD-A");
        EXPECT_EQ(dmi->SendInvoices(), 0);
        EXPECT_EQ(lastPostHas("FA-ODD-A"), !aWasLast) << "the same unclear document stopped two batches in a row";
        EXPECT_TRUE(toldAbout(aWasLast ? "3.xml" : "1.xml"));
    }
}

// The whole document went out and no answer said whether the access point took it: it is set
// aside under a name no batch takes, never posted again, not even after a restart, and the user
// is told once; the other documents go out.
TEST_F(SendBatchFaults, DocumentTheAccessPointMayHaveTakenIsSetAsideAndNeverPostedAgain)
{
    ApiReadTimeoutMs = 1000;
    ApiTotalTimeoutMs = 2000;
    const std::string accepts = R"({"statusCode":200,"message":"{id}"})";
    FakeAnswer late{200, accepts};
    late.delayMs = 6000;
    late.takes = true;
    FakeAnswer cut{200, accepts};
    cut.takes = true;
    cut.cutsOff = true;
    struct Case {
        const char* what;
        FakeAnswer answer;
    };
    const Case cases[] = {
        {"accepted, answered after the time-out", late},
        {"accepted, the connection lost before the answer's body", cut},
        {"200 {}", {200, "{}"}},
        {"200 with a proxy's HTML page", {200, "<html><body>OK</body></html>", "text/html"}},
        {"204 without a body", {204, ""}},
        {"504 from a gateway", {504, "<html><body>Gateway Time-out</body></html>", "text/html"}},
    };
    const std::string aside = "1.xml.unclear";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearFolders();
        dmi->UnclearDocuments.clear();
        PutInInbox("1.xml", SmallInvoice("FA-MAYBE"));
        PutInInbox("2.xml", SmallInvoice("FA2"));
        PutInInbox("3.xml", SmallInvoice("FA3"));
        fake.SetAnswer("/api/peppol/send", c.answer, 1);
        const auto postsOfIt = [&] {
            const auto posts = fake.RequestsTo("/api/peppol/send");
            return std::count_if(posts.begin(), posts.end(),
                                 [](const FakeRequest& post) { return post.body.find("FA-MAYBE") != std::string::npos; });
        };
        const auto toldAboutIt = [&](const TDMI& module) {
            return std::count_if(module.BatchNotices.begin(), module.BatchNotices.end(), [&](const TBatchNotice& notice) {
                return notice.Text.find(aside) != std::string::npos;
            });
        };

        // The batch stops there: a broken access point sets aside one document per batch.
        EXPECT_EQ(dmi->SendInvoices(), 0);
        EXPECT_EQ(Names("INBOX"), (std::vector<std::string>{aside, "2.xml", "3.xml"}));
        EXPECT_EQ(Read("INBOX", aside), SmallInvoice("FA-MAYBE"));
        EXPECT_TRUE(Names("SENT").empty());
        ASSERT_EQ(toldAboutIt(*dmi), 1);
        const TBatchNotice& notice = *std::find_if(dmi->BatchNotices.begin(), dmi->BatchNotices.end(),
                                                   [&](const TBatchNotice& n) { return n.Text.find(aside) != std::string::npos; });
        EXPECT_EQ(notice.Title, "Poštár Trelvonu možno prijal.");
        EXPECT_EQ(notice.Text.rfind("1.xml: ", 0), 0u) << notice.Text;
        // What to do comes before the access point's answer.
        EXPECT_LT(notice.Text.find("premenujte"), notice.Text.find("Odpoveď poštára:")) << notice.Text;
        EXPECT_NE(ErrorLogText().find(aside), std::string::npos);

        // Not by the next batches, nor by a program started anew; the others go with the next one.
        PutInInbox("4.xml", SmallInvoice("FA4"));
        EXPECT_EQ(dmi->SendInvoices(), 3);
        EXPECT_EQ(dmi->SendInvoices(), 0);
        EXPECT_EQ(toldAboutIt(*dmi), 0) << "told again";
        TDMI restarted;
        PutInInbox("5.xml", SmallInvoice("FA5"));
        EXPECT_EQ(restarted.SendInvoices(), 1);
        EXPECT_EQ(toldAboutIt(restarted), 0);
        EXPECT_EQ(postsOfIt(), 1);
        EXPECT_EQ(Names("INBOX"), std::vector<std::string>{aside});

        // Renamed back by the user, it goes out again.
        std::filesystem::rename(Folder("INBOX") / aside, Folder("INBOX") / "1.xml");
        EXPECT_EQ(dmi->SendInvoices(), 1);
        EXPECT_EQ(postsOfIt(), 2);
        EXPECT_TRUE(Names("INBOX").empty());
    }
}

// A share mounted through FUSE (a desktop's SMB share, a virtual machine's folder) refuses both
// hard links and RENAME_NOREPLACE, and may refuse exclusive creation too: every accepted document
// still leaves INBOX for good, and the one that may have been taken is set aside; none is posted twice.
TEST_F(SendBatchFaults, ShareWithoutHardLinksOrNoReplaceRenamesPostsEveryDocumentOnce)
{
    struct CallFaultReset {
        ~CallFaultReset() { SetCallFault({}); }
    } reset;
    struct Case {
        const char* what;
        int exclusiveCreation; // errno of open(O_CREAT | O_EXCL), 0: it works
        int plainRename;       // errno of rename(), 0: it works
        std::vector<std::string> sent;
        std::vector<std::string> inbox;
    };
    const Case cases[] = {
        {"exclusive creation works", 0, 0, {"250301_87654321_FA1 (815).xml", "250301_87654321_FA2 (816).xml"}, {"3.xml.unclear"}},
        {"exclusive creation refused", EPERM, 0, {}, {"1.xml.sent", "2.xml.sent", "3.xml.unclear"}},
        // Nothing can be moved: the documents stay, but this program does not post them again.
        {"nothing works", EPERM, EPERM, {}, {"1.xml", "2.xml", "3.xml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearFolders();
        fake.AnswerDocumentsContaining("FA-MAYBE", {200, "{}"});
        PutInInbox("1.xml", SmallInvoice("FA1"));
        PutInInbox("2.xml", SmallInvoice("FA2"));
        PutInInbox("3.xml", SmallInvoice("FA-MAYBE"));
        SetCallFault([&](std::string_view call, const std::filesystem::path&) {
            return call == "renameat2" ? EINVAL
                   : call == "link"    ? EPERM
                   : call == "open"    ? c.exclusiveCreation
                   : call == "rename"  ? c.plainRename
                                       : 0;
        });
        std::vector<TBatchNotice> told;
        for (int batch = 0; batch < 3; ++batch) {
            dmi->SendInvoices();
            told.insert(told.end(), dmi->BatchNotices.begin(), dmi->BatchNotices.end());
        }
        SetCallFault({});
        EXPECT_EQ(fake.RequestsTo("/api/peppol/send").size(), 3u) << "a document was posted twice";
        // Each document that did not reach SENT is told about, once.
        for (const std::string name : {"1.xml", "2.xml", "3.xml"})
            EXPECT_EQ(std::count_if(told.begin(), told.end(),
                                    [&](const TBatchNotice& notice) { return notice.Text.rfind(name, 0) == 0; }),
                      name == "3.xml" || c.sent.empty() ? 1 : 0)
                << name;
        EXPECT_EQ(Names("SENT"), c.sent);
        EXPECT_EQ(Names("INBOX"), c.inbox);
        EXPECT_EQ(ErrorNames(), std::vector<std::string>{});
    }
}

// A power cut while a document is posted must not bring the ones accepted before it back to
// INBOX: each accepted document's move is on the disk, SENT before INBOX, before the next post.
TEST_F(SendBatchFaults, EveryAcceptedDocumentIsOnTheDiskBeforeTheNextPost)
{
    struct FaultReset {
        ~FaultReset() { SetFileFault({}); }
    } reset;
    struct Sync {
        std::string folder;
        std::size_t postsBefore;
    };
    std::vector<Sync> syncs;
    std::mutex mutex;
    SetFileFault([&](const std::filesystem::path& path) {
        for (const char* folder : {"SENT", "INBOX"})
            if (path == Folder(folder)) {
                std::lock_guard lock(mutex);
                syncs.push_back({folder, fake.RequestsTo("/api/peppol/send").size()});
            }
        return 0;
    });
    constexpr int kDocuments = 5;
    for (int i = 1; i <= kDocuments; ++i)
        PutInInbox(std::to_string(i) + ".xml", SmallInvoice("FA" + std::to_string(i)));

    EXPECT_EQ(dmi->SendInvoices(), kDocuments);
    SetFileFault({});
    for (std::size_t posted = 1; posted < kDocuments; ++posted) {
        SCOPED_TRACE("after post " + std::to_string(posted));
        const auto at = [&](const std::string& folder) {
            return std::find_if(syncs.begin(), syncs.end(),
                                [&](const Sync& sync) { return sync.folder == folder && sync.postsBefore == posted; });
        };
        const auto sent = at("SENT");
        const auto inbox = at("INBOX");
        EXPECT_NE(sent, syncs.end()) << "SENT not synced before the next post";
        EXPECT_NE(inbox, syncs.end()) << "INBOX not synced before the next post";
        EXPECT_LT(sent, inbox) << "INBOX synced before SENT";
    }
}

// Where a document is filed as a copy (posted in another form than its bytes, or saved again
// while it went out), the copy's folder is on the disk before the INBOX file goes: a power cut
// leaves it in both folders, never in neither.
TEST_F(SendBatchFaults, FiledCopyIsOnTheDiskBeforeItsInboxFileGoes)
{
    struct FaultReset {
        ~FaultReset() { SetFileFault({}); }
    } reset;
    std::string eightBit = SmallInvoice("FA1");
    // Its letters in the encoding it names.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"UTF-8", "ISO-8859-2"},
                                   {"Dodávateľ", "Dod\xE1vate\xB5"}, {"Košice", "Ko\xB9" "ice"},
                                   {"Odberateľ", "Odberate\xB5"}})
        eightBit.replace(eightBit.find(from), from.size(), to);
    struct Case {
        const char* name;
        std::string bytes;
        bool savedAgain;
    };
    const Case cases[] = {{"posted as UTF-8", eightBit, false}, {"saved again while it went out", SmallInvoice("FA1"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFolders();
        const auto file = PutInInbox("a.xml", c.bytes);
        std::vector<std::filesystem::path> steps;
        std::mutex mutex;
        SetFileFault([&](const std::filesystem::path& path) {
            std::lock_guard lock(mutex);
            steps.push_back(path);
            return 0;
        });
        if (c.savedAgain)
            SendInvoicesChangingDuringTheFirstPost([&] { WriteBytes(file, c.bytes); });
        else
            EXPECT_EQ(dmi->SendInvoices(), 1);
        SetFileFault({});

        EXPECT_TRUE(Names("INBOX").empty());
        ASSERT_EQ(Names("SENT").size(), 1u);
        const auto removal = std::find(steps.rbegin(), steps.rend(), file);
        ASSERT_NE(removal, steps.rend());
        EXPECT_NE(std::find(removal, steps.rend(), Folder("SENT")), steps.rend()) << "SENT not synced before the removal";
    }
}

// The disk reports a failed sync once and then forgets it: the user is told at once that sent
// documents may come back to INBOX after a power cut and go out again.
TEST_F(SendBatchFaults, FailedSyncOfMovedDocumentsIsTold)
{
    struct FaultReset {
        ~FaultReset() { SetFileFault({}); }
    } reset;
    const auto toldSyncFailed = [&] {
        return std::any_of(dmi->BatchNotices.begin(), dmi->BatchNotices.end(), [](const TBatchNotice& notice) {
            return notice.Title == "Presuny Trelvon nie je možné zapísať na disk." &&
                   notice.Text.find("môžu vrátiť do INBOX") != std::string::npos;
        });
    };
    for (const char* failing : {"", "SENT", "INBOX"}) {
        SCOPED_TRACE(failing);
        ClearFolders();
        std::filesystem::remove(HeldDocumentsPath());
        std::filesystem::remove(HeldDocumentsJournalPath(HeldDocumentsPath()));
        PutInInbox("1.xml", SmallInvoice("FA1"));
        PutInInbox("2.xml", SmallInvoice("FA2"));
        SetFileFault([&](const std::filesystem::path& path) {
            return *failing != '\0' && path == Folder(failing) ? EIO : 0;
        });
        EXPECT_EQ(dmi->SendInvoices(), 2);
        SetFileFault({});
        EXPECT_EQ(Names("SENT").size(), 2u);
        EXPECT_EQ(toldSyncFailed(), *failing != '\0');
        // Moves that may not be on the disk keep the records of what the access point answered:
        // back in INBOX after a power cut, the documents are filed, not posted again.
        EXPECT_EQ(ReadHeldDocuments(HeldDocumentsPath()).size(), *failing != '\0' ? 2u : 0u);
        if (*failing != '\0') {
            EXPECT_NE(ErrorLogText().find("môžu vrátiť do INBOX"), std::string::npos);
        }
    }
}

// An accepted document the XML layer rewrote before posting is filed as a copy; when the INBOX
// file cannot be removed after that, the copy must not stay beside it, or the document ends up
// filed in several folders at once.
TEST_F(SendBatchFaults, AcceptedRewrittenDocumentWhoseInboxFileStaysIsFiledOnce)
{
    struct FaultReset {
        ~FaultReset() { SetFileFault({}); }
    } reset;
    // Written in windows-1250 throughout: a UTF-8 letter left among its bytes would be refused.
    std::string text = SmallInvoice("FA1");
    const std::string declared = "encoding=\"UTF-8\"";
    ASSERT_NE(text.find(declared), std::string::npos);
    text.replace(text.find(declared), declared.size(), "encoding=\"windows-1250\"");
    const std::string bytes = EightBitText(text, "windows-1250");
    PutInInbox("1.xml", bytes);
    const std::filesystem::path inboxFile = Folder("INBOX") / "1.xml";
    SetFileFault([&](const std::filesystem::path& path) { return path == inboxFile ? EACCES : 0; });

    EXPECT_EQ(dmi->SendInvoices(), 1);
    EXPECT_TRUE(std::any_of(dmi->BatchNotices.begin(), dmi->BatchNotices.end(), [](const TBatchNotice& notice) {
        return notice.Text.rfind("1.xml: ", 0) == 0 && notice.Text.find("INBOX") != std::string::npos;
    })) << "the file left in INBOX is not told about";
    // A backup or a virus scanner touching it leaves the very document there: it stays held.
    SetModified(inboxFile, std::chrono::system_clock::now() + 1h);
    dmi->SendInvoices();
    SetFileFault({});

    EXPECT_EQ(fake.RequestsTo("/api/peppol/send").size(), 1u) << "posted twice";
    EXPECT_EQ(Names("SENT").size(), 1u);
    const auto inbox = Names("INBOX");
    const std::size_t copies = Names("SENT").size() + ErrorNames().size() +
                               std::count_if(inbox.begin(), inbox.end(), [](const std::string& name) { return name != "1.xml"; });
    EXPECT_LE(copies, 1u) << "filed more than once";
}
