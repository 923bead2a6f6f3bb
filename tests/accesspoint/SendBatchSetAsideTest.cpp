#include "BatchFixture.h"

#include "accesspoint/AwaitingDecision.h"
#include "accesspoint/BatchFiles.h"
#include "accesspoint/HeldDocuments.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Documents the access point has or may have: set aside one per batch, never posted again by
// this process or the next, whatever their name and whoever touches them, and no crash leaves an
// empty file under a document's name.

namespace {

class SendBatchSetAside : public BatchFixture {
protected:
    void TearDown() override
    {
        SetCallFault({});
        SetFileFault({});
        BatchFixture::TearDown();
    }

    // INBOX as a share this program may read but not change: nothing is written to it, renamed
    // in it, taken from it or removed from it.
    void MakeInboxReadOnly() const
    {
        const std::filesystem::path inbox = Folder("INBOX");
        SetFileFault([inbox](const std::filesystem::path& path) { return path.parent_path() == inbox ? EACCES : 0; });
        SetCallFault([inbox](std::string_view, const std::filesystem::path& path) {
            return path.parent_path() == inbox ? EACCES : 0;
        });
    }

    std::size_t PostsOf(const std::string& number) const
    {
        const auto posts = fake.RequestsTo("/api/peppol/send");
        return static_cast<std::size_t>(std::count_if(posts.begin(), posts.end(), [&](const FakeRequest& post) {
            return post.body.find("<cbc:ID>" + number + "</cbc:ID>") != std::string::npos;
        }));
    }

    // A send batch of a new process that `armKill` set up to die (Kill(), as by SIGKILL: nothing
    // runs after it) at a step of its choosing; true when it died there.
    static bool RunKilledBatch(const std::function<void()>& armKill)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            armKill();
            try {
                TDMI module;
                module.SendInvoices();
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 9;
    }
    [[noreturn]] static void Kill() { ::_exit(9); }

    // Every empty regular file in the work folders.
    std::vector<std::string> EmptyFiles() const
    {
        std::vector<std::string> empty;
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            for (const std::string& name : Names(folder))
                if (std::filesystem::is_regular_file(Folder(folder) / name) && std::filesystem::file_size(Folder(folder) / name) == 0)
                    empty.push_back(std::string(folder) + "/" + name);
        return empty;
    }
};

} // namespace

// An access point that answers every post without a verdict costs one set-aside document per
// batch; the others wait in INBOX as they were and go once it answers again.
TEST_F(SendBatchSetAside, AccessPointWithoutVerdictsSetsAsideOneDocumentPerBatch)
{
    struct Case {
        const char* what;
        FakeAnswer answer;
    };
    const Case cases[] = {
        {"200 {}", {200, "{}"}},
        {"200 with a block page", {200, "<html><body>Blocked</body></html>", "text/html"}},
        {"204", {204, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* folder : {"INBOX", "SENT"}) {
            std::filesystem::remove_all(Folder(folder));
            std::filesystem::create_directories(Folder(folder));
        }
        fake.ClearAnswers();
        fake.ClearRecords();
        dmi->UnclearDocuments.clear();
        PutInInbox("1.xml", SmallInvoice("FA1"));
        PutInInbox("2.xml", SmallInvoice("FA2"));
        PutInInbox("3.xml", SmallInvoice("FA3"));
        fake.SetAnswer("/api/peppol/send", c.answer);

        EXPECT_EQ(dmi->SendInvoices(), 0);
        EXPECT_EQ(Names("INBOX"), (std::vector<std::string>{"1.xml.unclear", "2.xml", "3.xml"}));
        EXPECT_EQ(dmi->SendInvoices(), 0);
        EXPECT_EQ(Names("INBOX"), (std::vector<std::string>{"1.xml.unclear", "2.xml.unclear", "3.xml"}));

        fake.ClearAnswers();
        EXPECT_EQ(dmi->SendInvoices(), 1);
        EXPECT_EQ(Names("INBOX"), (std::vector<std::string>{"1.xml.unclear", "2.xml.unclear"}));
        EXPECT_EQ(ListAwaitingDecision(Folder("INBOX"), &dmi->HeldDocuments).size(), 2u);
    }
}

// On a share where this program may read INBOX but not change it, an accepted document stays in
// INBOX: its copy in SENT records the acceptance, and no batch posts it again, not after a
// restart, not after a backup touched it, until the file holds another document.
TEST_F(SendBatchSetAside, AcceptedDocumentThatCannotLeaveInboxIsNeverPostedAgain)
{
    PutInInbox("1.xml", SmallInvoice("FA1"));
    MakeInboxReadOnly();

    EXPECT_EQ(dmi->SendInvoices(), 1);
    EXPECT_EQ(Names("SENT"), std::vector<std::string>{"250301_87654321_FA1 (815).xml"});
    EXPECT_EQ(Read("SENT", "250301_87654321_FA1 (815).xml"), SmallInvoice("FA1"));
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"1.xml"});
    ASSERT_FALSE(dmi->BatchNotices.empty());
    EXPECT_NE(dmi->BatchNotices.front().Text.find("Odstráňte súbor z INBOX"), std::string::npos)
        << dmi->BatchNotices.front().Text;

    const std::filesystem::path inboxFile = Folder("INBOX") / "1.xml";
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        SetModified(inboxFile, std::chrono::system_clock::now() + std::chrono::hours(start + 1));
        TDMI restarted;
        EXPECT_EQ(restarted.SendInvoices(), 0);
        EXPECT_TRUE(restarted.BatchNotices.empty());
        const auto awaiting = ListAwaitingDecision(Folder("INBOX"), &restarted.HeldDocuments);
        ASSERT_EQ(awaiting.size(), 1u);
        EXPECT_EQ(awaiting[0].Name, "1.xml");
        EXPECT_EQ(awaiting[0].Kind, TAwaitingKind::HeldAccepted);
    }
    EXPECT_EQ(PostsOf("FA1"), 1u);

    // The exporter writes another document under the name: it goes out.
    SetCallFault({});
    SetFileFault({});
    PutInInbox("1.xml", SmallInvoice("FA1-B"));
    TDMI restarted;
    EXPECT_EQ(restarted.SendInvoices(), 1);
    EXPECT_EQ(PostsOf("FA1-B"), 1u);
    EXPECT_TRUE(ListAwaitingDecision(Folder("INBOX"), &restarted.HeldDocuments).empty());
}

// A document that went out without a verdict and cannot be set aside, because INBOX refuses it,
// or because its name is too long for the set-aside suffix, is not posted again after a restart.
TEST_F(SendBatchSetAside, DocumentMaybeTakenIsNotPostedAgainWhateverItsNameOrFolder)
{
    struct Case {
        const char* what;
        std::string name;
        bool readOnlyInbox;
        TAwaitingKind kind;
    };
    std::string letters = std::string(123, 'a');
    for (int i = 0; i < 61; ++i)
        letters += "š";
    const Case cases[] = {
        {"INBOX may not be changed", "1.xml", true, TAwaitingKind::HeldMaybeTaken},
        {"a 250-byte name", std::string(246, 'f') + ".xml", false, TAwaitingKind::MaybeTaken},
        {"a 249-byte name of two-byte letters", letters + ".xml", false, TAwaitingKind::MaybeTaken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Folder("INBOX"));
        std::filesystem::create_directories(Folder("INBOX"));
        fake.ClearAnswers();
        fake.ClearRecords();
        PutInInbox(c.name, SmallInvoice("FA-MAYBE"));
        fake.SetAnswer("/api/peppol/send", {200, "{}"}, 1);
        if (c.readOnlyInbox)
            MakeInboxReadOnly();

        EXPECT_EQ(dmi->SendInvoices(), 0);
        for (int start = 0; start < 2; ++start) {
            TDMI restarted;
            EXPECT_EQ(restarted.SendInvoices(), 0);
        }
        SetCallFault({});
        SetFileFault({});
        EXPECT_EQ(PostsOf("FA-MAYBE"), 1u);
        const auto awaiting = ListAwaitingDecision(Folder("INBOX"), nullptr);
        ASSERT_EQ(awaiting.size(), 1u);
        EXPECT_EQ(awaiting[0].Kind, c.kind);
        for (const std::string& name : Names("INBOX")) {
            EXPECT_LE(name.size(), 255u);
            EXPECT_TRUE(platform::IsValidUtf8(name)) << name;
        }
        std::filesystem::remove(HeldDocumentsPath());
    }
}

// A kill between claiming an archive name and placing the document there (a share without hard
// links or no-replace renames) leaves no empty file under the name: the next batch takes it back.
TEST_F(SendBatchSetAside, ClaimLeftByAKillIsTakenBackByTheNextBatch)
{
    PutInInbox("1.xml", SmallInvoice("FA1"));
    const auto share = [](std::string_view call, const std::filesystem::path&) {
        return call == "renameat2" ? EINVAL : call == "link" ? EPERM : 0;
    };
    const std::filesystem::path sent = Folder("SENT");
    ASSERT_TRUE(RunKilledBatch([&] {
        SetCallFault([&](std::string_view call, const std::filesystem::path& path) {
            if (call == "rename" && path.parent_path() == sent)
                Kill(); // the name is claimed, the document not yet placed
            return share(call, path);
        });
    }));
    RemoveStaleLock();
    SetCallFault(share);
    ASSERT_EQ(EmptyFiles(), std::vector<std::string>{"SENT/250301_87654321_FA1 (815).xml"}) << "the kill left no claim";

    EXPECT_EQ(dmi->SendInvoices(), 1); // the one in flight at the kill goes again
    SetCallFault({});
    EXPECT_TRUE(EmptyFiles().empty());
    EXPECT_EQ(Names("SENT"), std::vector<std::string>{"250301_87654321_FA1 (816).xml"});
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{});
}

// A rejected document is in ERROR only with its reason beside it, whenever the batch is killed.
TEST_F(SendBatchSetAside, RejectedDocumentNeverStandsInErrorWithoutItsAnswer)
{
    for (const char* killAt : {"1.xml", "1.json"}) {
        SCOPED_TRACE(killAt);
        for (const char* folder : {"INBOX", "ERROR"}) {
            std::filesystem::remove_all(Folder(folder));
            std::filesystem::create_directories(Folder(folder));
        }
        PutInInbox("1.xml", SmallInvoice("FA1"));
        fake.SetAnswer("/api/peppol/send", {200, R"({"statusCode":400,"message":"BR-01"})"}, 1);
        const std::filesystem::path target = Folder("ERROR") / killAt;
        ASSERT_TRUE(RunKilledBatch([&] {
            SetFileFault([&](const std::filesystem::path& path) {
                if (path == target)
                    Kill();
                return 0;
            });
        }));
        RemoveStaleLock();
        if (Exists(Folder("ERROR") / "1.xml"))
            EXPECT_TRUE(Exists(Folder("ERROR") / "1.json")) << "the rejected document lost its reason";
        else
            EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"1.xml"});
    }
}

// What must outlive a power cut right after it: a hold's file with its folder, so that the next
// start does not post the held document again; a rejection's answer before its document moves.
TEST_F(SendBatchSetAside, HoldsAndAnswersAreOnTheDiskBeforeTheirDocumentsMoveOn)
{
    const std::filesystem::path inbox = Folder("INBOX");
    std::vector<std::filesystem::path> steps;
    const auto recording = [&](bool readOnlyInbox) {
        SetFileFault([&steps, inbox, readOnlyInbox](const std::filesystem::path& path) {
            steps.push_back(path);
            return readOnlyInbox && path.parent_path() == inbox ? EACCES : 0;
        });
    };
    const auto at = [&](const std::filesystem::path& path) {
        return std::find(steps.begin(), steps.end(), path) - steps.begin();
    };

    PutInInbox("1.xml", SmallInvoice("FA1"));
    recording(true);
    SetCallFault([inbox](std::string_view, const std::filesystem::path& path) {
        return path.parent_path() == inbox ? EACCES : 0;
    });
    EXPECT_EQ(dmi->SendInvoices(), 1);
    SetCallFault({});
    ASSERT_TRUE(Exists(HeldDocumentsPath()));
    EXPECT_LT(at(HeldDocumentsPath().parent_path()), static_cast<std::ptrdiff_t>(steps.size()))
        << "the folder of heldDocuments.json was not synced";

    std::filesystem::remove(inbox / "1.xml");
    PutInInbox("2.xml", SmallInvoice("FA2"));
    fake.SetAnswer("/api/peppol/send", {200, R"({"statusCode":400,"message":"BR-01"})"}, 1);
    steps.clear();
    recording(false);
    EXPECT_EQ(dmi->SendInvoices(), 0);
    SetFileFault({});
    const std::filesystem::path error = Folder("ERROR");
    EXPECT_LT(at(error / "2.json"), at(error));
    EXPECT_LT(at(error), at(error / "2.xml")) << "the answer may be lost at a power cut while its document is in ERROR";
    EXPECT_FALSE(Exists(HeldDocumentsPath())) << "a hold of a document gone stays";
}

// heldDocuments.json is this program's own: whatever else stands under its name, no document goes
// out, for which ones went out already is unknown, and the user is told.
TEST_F(SendBatchSetAside, HoldsFileThatIsNotOursStopsTheBatchBeforeAnyPost)
{
    const std::filesystem::path holds = HeldDocumentsPath();
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"not JSON", [&] { std::ofstream(holds, std::ios::binary) << "[{\"name\":"; }},
        {"a folder", [&] { std::filesystem::create_directories(holds / "x"); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(holds.c_str(), 0600), 0); }},
        {"a link", [&] {
             std::ofstream(Folder("ERROR") / "target.json") << "[]";
             std::filesystem::create_symlink(Folder("ERROR") / "target.json", holds);
         }},
        {"3 GB", [&] {
             std::ofstream(holds, std::ios::binary) << "[";
             std::filesystem::resize_file(holds, std::uintmax_t{3} << 30); // sparse: nothing is written
         }},
    };
    PutInInbox("1.xml", SmallInvoice("FA1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(holds);
        c.plant();
        EXPECT_EQ(dmi->SendInvoices(), 0);
        EXPECT_TRUE(fake.RequestsTo("/api/peppol/send").empty());
        ASSERT_EQ(dmi->BatchNotices.size(), 1u);
        EXPECT_EQ(dmi->BatchNotices.front().Title, "Zoznam zadržaných Trelvon nie je možné čítať.");
        EXPECT_NE(dmi->BatchNotices.front().Text.find("heldDocuments.json"), std::string::npos)
            << dmi->BatchNotices.front().Text;
    }
    std::filesystem::remove_all(holds);
}

// A held document's name taken by what is no document ends the hold, and nothing is posted.
TEST_F(SendBatchSetAside, HeldNameTakenByNoDocumentEndsTheHoldAndPostsNothing)
{
    const std::filesystem::path held = Folder("INBOX") / "1.xml";
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a folder", [&] { std::filesystem::create_directories(held); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0); }},
        {"a link to the held bytes", [&] {
             std::ofstream(Folder("ERROR") / "copy.xml", std::ios::binary) << SmallInvoice("FA1");
             std::filesystem::create_symlink(Folder("ERROR") / "copy.xml", held);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(held);
        // Another document each time: the same one under the same name would rightly stay held.
        PutInInbox("1.xml", SmallInvoice(std::string("FA-") + c.what));
        fake.ClearRecords();
        MakeInboxReadOnly();
        EXPECT_EQ(dmi->SendInvoices(), 1);
        SetCallFault({});
        SetFileFault({});
        ASSERT_EQ(ListAwaitingDecision(Folder("INBOX"), nullptr).size(), 1u);

        std::filesystem::remove(held);
        c.plant();
        TDMI restarted;
        EXPECT_EQ(restarted.SendInvoices(), 0);
        EXPECT_TRUE(ListAwaitingDecision(Folder("INBOX"), nullptr).empty());
        EXPECT_EQ(fake.RequestsTo("/api/peppol/send").size(), 1u);
        std::filesystem::remove_all(held);
    }
}

// A document set aside beside another of its name gets a numbered name; the name its notice
// tells to rename it back to is one INBOX does not hold, and ends in ".xml", so the renamed file
// is listed and goes out again, and the other one keeps its own.
TEST_F(SendBatchSetAside, NoticeNamesAFreeNameToRenameTheDocumentBackTo)
{
    PutInInbox("1.xml.unclear", SmallInvoice("FA0"));
    PutInInbox("1.xml", SmallInvoice("FA1"));
    fake.SetAnswer("/api/peppol/send", {200, "{}"});
    EXPECT_EQ(dmi->SendInvoices(), 0);
    ASSERT_EQ(Names("INBOX"), (std::vector<std::string>{"1.xml-2.unclear", "1.xml.unclear"}));
    ASSERT_FALSE(dmi->BatchNotices.empty());
    const std::string text = dmi->BatchNotices.back().Text;
    EXPECT_NE(text.find("premenujte ju späť na 1-2.xml a odíde"), std::string::npos) << text;
    const auto awaiting = ListAwaitingDecision(Folder("INBOX"), &dmi->HeldDocuments);
    ASSERT_EQ(awaiting.size(), 2u);
    EXPECT_NE(AwaitingAdvice(awaiting[0]).find("premenujte ho späť na 1-2.xml a odíde"), std::string::npos);
    EXPECT_NE(AwaitingAdvice(awaiting[1]).find("premenujte ho späť na 1.xml a odíde"), std::string::npos);

    // The name the program would have given back is taken meanwhile: the advice names a free one.
    PutInInbox("1.xml", SmallInvoice("FA2"));
    const std::string advice = AwaitingAdvice(ListAwaitingDecision(Folder("INBOX"), nullptr)[1]);
    EXPECT_NE(advice.find("premenujte ho späť na 1-2.xml a odíde"), std::string::npos) << advice;
}
