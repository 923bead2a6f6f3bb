#include "BatchFixture.h"

#include "accesspoint/AwaitingDecision.h"
#include "accesspoint/BatchFiles.h"
#include "accesspoint/HeldDocuments.h"
#include "platform/AtomicFile.h"
#include "platform/Digest.h"
#include "platform/FileSnapshot.h"
#include "platform/TextEncoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Documents the access point has or may have: set aside one per batch, never posted again by
// this process or the next, whatever their name and whoever touches them, and no crash leaves an
// empty file under a document's name.

namespace {

// How often a file was written whole, taking its name by a rename (as every atomic write does),
// by what inotify saw since the last count.
class WritesOf {
public:
    explicit WritesOf(const std::filesystem::path& file)
        : name_(file.filename().string()), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // The temporary names' events too: inotify merges an event into the one queued before it
        // when they look alike.
        if (fd_ < 0 || ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE) < 0)
            throw std::runtime_error("no inotify watch on " + file.parent_path().string());
    }
    ~WritesOf() { ::close(fd_); }
    WritesOf(const WritesOf&) = delete;
    WritesOf& operator=(const WritesOf&) = delete;

    int Count()
    {
        int count = 0;
        alignas(inotify_event) char buffer[65536];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_Q_OVERFLOW)
                    throw std::runtime_error("inotify lost events");
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && name_ == event->name)
                    ++count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

private:
    std::string name_;
    int fd_;
};

class SendBatchSetAside : public BatchFixture {
protected:
    void TearDown() override
    {
        SetCallFault({});
        SetFileFault({});
        dmi.reset(); // its checks of held files end with it, before the probe goes
        SetHeldDigestProbe({});
        platform::SetReadCut({});
        BatchFixture::TearDown();
    }

    // The documents of INBOX that wait for a decision, as "<name> <kind>".
    std::vector<std::string> Awaiting(const THeldDocuments& holds) const
    {
        std::vector<std::string> awaiting;
        for (const TAwaitingDocument& document : ListAwaitingDecision(Folder("INBOX"), &holds))
            awaiting.push_back(document.Name + " " + std::to_string(static_cast<int>(document.Kind)));
        return awaiting;
    }
    static std::string Kind(TAwaitingKind kind) { return std::to_string(static_cast<int>(kind)); }

    // Empty INBOX, SENT and ERROR, no holds, no posts recorded: a table's next row.
    void StartAfresh()
    {
        for (const char* folder : {"INBOX", "SENT", "ERROR"}) {
            std::filesystem::remove_all(Folder(folder));
            std::filesystem::create_directories(Folder(folder));
        }
        std::filesystem::remove(HeldDocumentsPath());
        std::filesystem::remove(HeldDocumentsJournalPath(HeldDocumentsPath()));
        fake.ClearRecords();
    }

    // INBOX as a share this program may read but not change: nothing is written to it, renamed
    // in it, taken from it or removed from it.
    void MakeInboxReadOnly() const { MakeReadOnly({Folder("INBOX")}); }
    void MakeReadOnly(const std::vector<std::filesystem::path>& folders) const
    {
        const auto refused = [folders](const std::filesystem::path& path) {
            return std::find(folders.begin(), folders.end(), path.parent_path()) != folders.end() ? EACCES : 0;
        };
        SetFileFault(refused);
        SetCallFault([refused](std::string_view, const std::filesystem::path& path) { return refused(path); });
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
        ASSERT_EQ(dmi->BatchNotices.size(), 1u);
        EXPECT_NE(dmi->BatchNotices.front().Text.find("\r\nOstatné Trelvony z INBOX odídu pri ďalšej komunikácii."),
                  std::string::npos)
            << dmi->BatchNotices.front().Text;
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
        std::filesystem::remove(HeldDocumentsJournalPath(HeldDocumentsPath()));
    }
}

// A kill between claiming an archive name and placing the document there (a share without hard
// links or no-replace renames) leaves no empty file under the name: the next batch takes it back,
// and files the document the access point accepted under it without posting it again.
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

    EXPECT_EQ(dmi->SendInvoices(), 0); // the one in flight at the kill is filed, not posted again
    SetCallFault({});
    EXPECT_TRUE(EmptyFiles().empty());
    EXPECT_EQ(fake.RequestsTo("/api/peppol/send").size(), 1u);
    EXPECT_EQ(Names("SENT"), std::vector<std::string>{"250301_87654321_FA1 (815).xml"});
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
    // Gone at one look, the document may be back the next moment: its hold stays, marked on the
    // disk as missing since then.
    const auto holds = ReadHeldDocuments(HeldDocumentsPath());
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_TRUE(holds[0].NotFoundSince.has_value()) << "the look that found the document gone is not on the disk";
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

// A read of the holds cut short (a share that reconnects gives the first part of the file) is no
// list of holds: whatever answer it would lose, no document is posted again, the user is told the
// list could not be read, and the holds stay on the disk as they were, read whole at a later batch.
TEST_F(SendBatchSetAside, HoldsReadCutShortPostsNothingAndLeavesTheHoldsAsTheyWere)
{
    const std::filesystem::path holds = HeldDocumentsPath();
    const std::filesystem::path journal = HeldDocumentsJournalPath(holds);
    const std::filesystem::path refusing = platform::TemporaryPathFor(holds);
    struct Case {
        const char* what;
        bool journaled; // the answers are in the journal, not yet folded into the holds file
        std::function<std::uintmax_t(const std::string& bytes)> cut;
    };
    // Each answer's hold is journaled again once its copy is in SENT: its first line is where it begins.
    const auto beforeNewest = [](const std::string& bytes) { return bytes.find("\n{\"entry\":\"hold\",\"name\":\"2.xml\"") + 1; };
    const Case cases[] = {
        {"the journal, before the newest answer's lines", true, beforeNewest},
        {"the journal, within the newest answer's first line", true, [&](const std::string& bytes) { return beforeNewest(bytes) + 40; }},
        {"the journal, its last byte", true, [](const std::string& bytes) { return bytes.size() - 1; }},
        {"the journal, all of it", true, [](const std::string&) { return 0u; }},
        {"the holds file, at its half", false, [](const std::string& bytes) { return bytes.size() / 2; }},
        {"the holds file, its last byte", false, [](const std::string& bytes) { return bytes.size() - 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAfresh();
        std::filesystem::remove_all(refusing);
        if (c.journaled)
            WriteBytes(refusing / "planted", ""); // the fold into the holds file fails: the journal stays
        PutInInbox("1.xml", SmallInvoice("FA1"));
        PutInInbox("2.xml", SmallInvoice("FA2"));
        MakeInboxReadOnly(); // answered, they stay held in INBOX
        // A batch stops at the first document it cannot take from INBOX: the other goes next time.
        for (int batch = 0; batch < 3 && PostsOf("FA2") + PostsOf("FA1") < 2; ++batch) {
            TDMI first;
            first.SendInvoices();
        }
        ASSERT_EQ(PostsOf("FA1"), 1u);
        ASSERT_EQ(PostsOf("FA2"), 1u);
        SetCallFault({});
        SetFileFault({}); // INBOX answers again: read whole, the holds file both without a post
        const std::filesystem::path read = c.journaled ? journal : holds;
        ASSERT_TRUE(Exists(read));
        const std::string journalBefore = ReadBytes(journal);
        const std::string holdsBefore = ReadBytes(holds);
        const std::uintmax_t cutAt = c.cut(ReadBytes(read));
        platform::SetReadCut([&](const std::filesystem::path& path) {
            return path == read ? std::optional<std::uintmax_t>(cutAt) : std::nullopt;
        });
        TDMI restarted;
        EXPECT_EQ(restarted.SendInvoices(), 0);
        platform::SetReadCut({});
        EXPECT_EQ(PostsOf("FA1"), 1u);
        EXPECT_EQ(PostsOf("FA2"), 1u);
        const TBatchNotice told = restarted.BatchNotices.empty() ? TBatchNotice{} : restarted.BatchNotices.front();
        EXPECT_EQ(told.Title, "Zoznam zadržaných Trelvon nie je možné čítať.");
        EXPECT_NE(told.Text.find(read.filename().string()), std::string::npos) << told.Text;
        EXPECT_NE(told.Text.find("zdieľaný priečinok"), std::string::npos) << told.Text; // the share's error
        EXPECT_EQ(ReadBytes(journal), journalBefore);
        EXPECT_EQ(ReadBytes(holds), holdsBefore);
        EXPECT_TRUE(Exists(Folder("INBOX") / "1.xml"));
        EXPECT_TRUE(Exists(Folder("INBOX") / "2.xml"));
        // Read whole again, the holds file both.
        TDMI later;
        later.SendInvoices();
        EXPECT_EQ(PostsOf("FA1"), 1u);
        EXPECT_EQ(PostsOf("FA2"), 1u);
        EXPECT_FALSE(Exists(Folder("INBOX") / "1.xml"));
        EXPECT_FALSE(Exists(Folder("INBOX") / "2.xml"));
    }
    std::filesystem::remove_all(refusing);
}

// A held document's name taken by what is no document is a file missing: nothing is posted or
// listed, and the hold waits for the held bytes to come back.
TEST_F(SendBatchSetAside, HeldNameTakenByNoDocumentPostsNothingAndListsNothing)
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
        EXPECT_EQ(ReadHeldDocuments(HeldDocumentsPath()).size(), 1u);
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

// Where INBOX cannot be changed, a rejected document is posted once, held with its answer in
// ERROR, and the documents after it go in the same batch; each accepted one goes once too.
TEST_F(SendBatchSetAside, ReadOnlyInboxPostsEachDocumentOnceWhateverItsAnswer)
{
    struct Case {
        const char* what;
        bool errorReadOnly;
    };
    const Case cases[] = {{"ERROR takes the rejected copy", false}, {"ERROR refuses it too", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAfresh();
        PutInInbox("1.xml", SmallInvoice("FA1"));
        PutInInbox("2.xml", SmallInvoice("FA2"));
        PutInInbox("3.xml", SmallInvoice("FA3"));
        fake.SetAnswer("/api/peppol/send", {200, R"({"statusCode":400,"message":"BR-01"})"}, 1);
        if (c.errorReadOnly)
            MakeReadOnly({Folder("INBOX"), Folder("ERROR")});
        else
            MakeInboxReadOnly();

        dmi->SendInvoices();
        EXPECT_EQ(PostsOf("FA1"), 1u);
        EXPECT_EQ(PostsOf("FA2"), 1u) << "the rejected document held up the next one";
        const auto rejected = std::find_if(dmi->BatchNotices.Items().begin(), dmi->BatchNotices.Items().end(),
                                           [](const TBatchNotice& notice) { return notice.Title == "Poštár Trelvonu odmietol."; });
        ASSERT_NE(rejected, dmi->BatchNotices.Items().end());
        EXPECT_NE(rejected->Text.find("BR-01"), std::string::npos) << rejected->Text;
        // Removed from INBOX, a document ERROR did not take would be gone from sight.
        EXPECT_NE(rejected->Text.find(c.errorReadOnly ? "Presuňte súbor do ERROR" : "Odstráňte súbor z INBOX"),
                  std::string::npos)
            << rejected->Text;
        EXPECT_EQ(rejected->Awaiting, 1);
        EXPECT_EQ(rejected->Waiting, std::vector<std::string>{(Folder("INBOX") / "1.xml").string()});
        for (int start = 0; start < 3; ++start) {
            TDMI restarted;
            restarted.SendInvoices();
        }
        for (const char* number : {"FA1", "FA2", "FA3"})
            EXPECT_EQ(PostsOf(number), 1u) << number;
        if (!c.errorReadOnly) {
            EXPECT_EQ(ErrorNames(), (std::vector<std::string>{"1.json", "1.xml"}));
            EXPECT_EQ(Read("ERROR", "1.xml"), SmallInvoice("FA1"));
            EXPECT_NE(Read("ERROR", "1.json").find("BR-01"), std::string::npos);
        }
        TDMI restarted;
        EXPECT_EQ(Awaiting(restarted.HeldDocuments),
                  (std::vector<std::string>{"1.xml " + Kind(TAwaitingKind::HeldRejected), "2.xml " + Kind(TAwaitingKind::HeldAccepted),
                                            "3.xml " + Kind(TAwaitingKind::HeldAccepted)}));
        const std::string advice = AwaitingAdvice(ListAwaitingDecision(Folder("INBOX"), &restarted.HeldDocuments).front());
        EXPECT_NE(advice.find(c.errorReadOnly ? "Presuňte súbor do ERROR" : "Odstráňte súbor z INBOX"), std::string::npos)
            << advice;
        if (!c.errorReadOnly) {
            // The copy gone since, the file in INBOX is the only one again.
            std::filesystem::remove(Folder("ERROR") / "1.xml");
            const std::string without = AwaitingAdvice(ListAwaitingDecision(Folder("INBOX"), &restarted.HeldDocuments).front());
            EXPECT_NE(without.find("Presuňte súbor do ERROR"), std::string::npos) << without;
        }
        SetCallFault({});
        SetFileFault({});
    }
}

// A rejected document that ERROR alone refuses could have left INBOX: what the batch and the
// window say of it must not blame INBOX.
TEST_F(SendBatchSetAside, RejectedDocumentErrorRefusesIsNotSaidToBeStuckInInbox)
{
    PutInInbox("1.xml", SmallInvoice("FA1"));
    fake.SetAnswer("/api/peppol/send", {200, R"({"statusCode":400,"message":"BR-01"})"}, 1);
    MakeReadOnly({Folder("ERROR")});

    dmi->SendInvoices();
    std::vector<std::string> told;
    for (const TBatchNotice& notice : dmi->BatchNotices.Items())
        told.push_back(notice.Text);
    for (const TAwaitingDocument& document : ListAwaitingDecision(Folder("INBOX"), &dmi->HeldDocuments))
        told.push_back(AwaitingAdvice(document));
    ASSERT_FALSE(told.empty());
    for (const std::string& text : told)
        EXPECT_EQ(text.find("nemôže súbor z INBOX odstrániť"), std::string::npos) << text;
    SetCallFault({});
    SetFileFault({});
}

// A file touched while it is filed (same bytes, a new time: a backup, a sync tool) is the
// document that went out, not a newer version: it is filed, or held, and never posted again.
TEST_F(SendBatchSetAside, DocumentTouchedWhileFiledIsNotTakenForANewerVersion)
{
    struct Case {
        const char* what;
        bool rejected;
        bool readOnlyInbox;
        std::vector<std::string> inbox; // after the batch
    };
    const Case cases[] = {
        {"accepted, INBOX read-only", false, true, {"1.xml " + Kind(TAwaitingKind::HeldAccepted)}},
        {"rejected, INBOX read-only", true, true, {"1.xml " + Kind(TAwaitingKind::HeldRejected)}},
        {"accepted", false, false, {}},
        {"rejected", true, false, {}},
    };
    const std::filesystem::path file = Folder("INBOX") / "1.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAfresh();
        PutInInbox("1.xml", SmallInvoice("FA1"));
        FakeAnswer answer{200, ""};
        answer.takes = !c.rejected;
        answer.bodyFor = [&](const std::string&) {
            SetModified(file, std::chrono::system_clock::now() + std::chrono::hours(1));
            return std::string(c.rejected ? R"({"statusCode":400,"message":"BR-01"})" : R"({"statusCode":200,"message":"{id}"})");
        };
        fake.SetAnswer("/api/peppol/send", answer, 1);
        if (c.readOnlyInbox)
            MakeInboxReadOnly();

        dmi->SendInvoices();
        for (const TBatchNotice& notice : dmi->BatchNotices.Items())
            EXPECT_EQ(notice.Text.find("Novšia verzia"), std::string::npos) << notice.Text;
        TDMI restarted;
        EXPECT_EQ(restarted.SendInvoices(), 0);
        EXPECT_EQ(PostsOf("FA1"), 1u);
        EXPECT_EQ(Awaiting(restarted.HeldDocuments), c.inbox);
        if (c.rejected) {
            EXPECT_EQ(ErrorNames(), (std::vector<std::string>{"1.json", "1.xml"}));
        } else {
            const auto sent = Names("SENT");
            EXPECT_EQ(sent.size(), 1u);
            for (const std::string& name : sent)
                EXPECT_EQ(Read("SENT", name), SmallInvoice("FA1"));
        }
        SetCallFault({});
        SetFileFault({});
    }
}

// A hold belongs to its INBOX: a batch over another work folder keeps it, and going back posts
// nothing again.
TEST_F(SendBatchSetAside, HoldsOfOneInboxOutliveBatchesOverAnother)
{
    PutInInbox("1.xml", SmallInvoice("FA1"));
    MakeInboxReadOnly();
    EXPECT_EQ(dmi->SendInvoices(), 1);

    const std::filesystem::path first = WorkingPath;
    WorkingPath = scratch / "other";
    for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
        std::filesystem::create_directories(WorkingPath / folder);
    PutInInbox("2.xml", SmallInvoice("FA2"));
    EXPECT_EQ(dmi->SendInvoices(), 1);
    EXPECT_TRUE(ListAwaitingDecision(Folder("INBOX"), &dmi->HeldDocuments).empty());

    WorkingPath = first;
    TDMI restarted;
    EXPECT_EQ(restarted.SendInvoices(), 0);
    EXPECT_EQ(PostsOf("FA1"), 1u);
    EXPECT_EQ(Awaiting(restarted.HeldDocuments), std::vector<std::string>{"1.xml " + Kind(TAwaitingKind::HeldAccepted)});
}

namespace {

// A command's exit status; its output goes nowhere.
// A mount or unmount that hangs fails the test instead of stalling it.
int RunQuietly(const std::string& command)
{
    return std::system(("timeout 20 " + command + " >/dev/null 2>&1").c_str());
}

std::string Quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

// `folder` mounted again at `at` while it lives: by `mount --bind` (the same inodes) or by bindfs
// (FUSE: another device, inodes of its own). Mounted() is false where this machine allows neither.
class SecondPath {
public:
    SecondPath(const std::filesystem::path& folder, const std::filesystem::path& at, bool fuse) : at_(at), fuse_(fuse)
    {
        std::filesystem::create_directories(at);
        mounted_ = RunQuietly((fuse ? "bindfs " : "mount --bind ") + Quoted(folder) + " " + Quoted(at)) == 0;
    }
    ~SecondPath() { Unmount(); }
    SecondPath(const SecondPath&) = delete;
    SecondPath& operator=(const SecondPath&) = delete;

    bool Mounted() const { return mounted_; }
    // Unmounted, the folder behind it is out of reach there.
    void Unmount()
    {
        if (!mounted_)
            return;
        if (RunQuietly((fuse_ ? "fusermount -u " : "umount ") + Quoted(at_)) != 0)
            RunQuietly("umount -l " + Quoted(at_));
        mounted_ = false;
    }

private:
    std::filesystem::path at_;
    bool fuse_ = false;
    bool mounted_ = false;
};

} // namespace

// The share of a read-only INBOX reached by another path than the one its documents were held
// under: mounted again elsewhere, remounted at a new place, or the work folder pointed at the
// share's other name. A held document is the same one there and goes out once; the window lists
// it as held from the start. The same bytes under the same name in another work folder are a
// document the access point has as well.
TEST_F(SendBatchSetAside, HeldDocumentReachedByAnotherPathIsNotPostedAgain)
{
    enum TReach { BindMount, Bindfs, Remounted, Copied };
    struct Case {
        const char* what;
        TReach reach;
    };
    const Case cases[] = {
        {"the work folder bind-mounted at another place", BindMount},
        {"the work folder through bindfs, other device and inodes", Bindfs},
        {"held through a mount, then mounted at a new place", Remounted},
        {"the same document in a copy of the work folder", Copied},
    };
    const std::filesystem::path home = WorkingPath;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkingPath = home;
        StartAfresh();
        dmi = std::make_unique<TDMI>();
        PutInInbox("1.xml", SmallInvoice("FA1"));
        const auto skipped = [&](const char* tool) {
            std::cout << "[  SKIPPED ] " << c.what << ": " << tool << " is not allowed here\n";
        };
        std::optional<SecondPath> first, second;
        if (c.reach == Remounted) {
            first.emplace(home, scratch / "first", false);
            if (!first->Mounted()) {
                skipped("mount --bind");
                continue;
            }
            WorkingPath = scratch / "first";
        }
        MakeInboxReadOnly();
        ASSERT_EQ(dmi->SendInvoices(), 1);
        SetCallFault({});
        SetFileFault({});
        if (c.reach == Copied) {
            WorkingPath = scratch / "copy";
            std::filesystem::remove_all(WorkingPath);
            std::filesystem::copy(home, WorkingPath, std::filesystem::copy_options::recursive);
        } else {
            if (first)
                first->Unmount();
            second.emplace(home, scratch / "second", c.reach == Bindfs);
            if (!second->Mounted()) {
                skipped(c.reach == Bindfs ? "bindfs" : "mount --bind");
                continue;
            }
            WorkingPath = scratch / "second";
        }
        ASSERT_EQ(Names("INBOX"), std::vector<std::string>{"1.xml"});
        MakeInboxReadOnly();
        {
            THeldDocuments restarted;
            EXPECT_EQ(Awaiting(restarted), std::vector<std::string>{"1.xml " + Kind(TAwaitingKind::HeldAccepted)})
                << "not listed as held before a batch over the other path";
        }
        for (int batch = 0; batch < 2; ++batch) {
            TDMI restarted;
            EXPECT_EQ(restarted.SendInvoices(), 0);
            EXPECT_TRUE(restarted.BatchNotices.empty());
            EXPECT_EQ(Awaiting(restarted.HeldDocuments), std::vector<std::string>{"1.xml " + Kind(TAwaitingKind::HeldAccepted)});
        }
        EXPECT_EQ(PostsOf("FA1"), 1u);
        SetCallFault({});
        SetFileFault({});
    }
    WorkingPath = home;
}

// heldDocuments.json may be written by another copy, or planted: a hold names a file of its own
// INBOX only, and one for a reason this copy does not know still holds its document.
TEST_F(SendBatchSetAside, PlantedHoldsOpenNothingOutsideTheirInbox)
{
    const std::filesystem::path inbox = Folder("INBOX");
    WriteBytes(Folder("SENT") / "x.xml", SmallInvoice("FA-SENT"));
    WriteBytes(scratch / "secret.xml", SmallInvoice("FA-SECRET"));
    std::filesystem::create_directories(inbox / "sub");
    WriteBytes(inbox / "sub" / "1.xml", SmallInvoice("FA-SUB"));
    PutInInbox("a\\b.xml", SmallInvoice("FA-BACKSLASH"));
    PutInInbox("5.xml", SmallInvoice("FA5"));
    PutInInbox("6.xml", SmallInvoice("FA6"));
    const auto hold = [&](const std::string& name, const std::string& bytes, const char* outcome) {
        return "{\"name\":" + nlohmann::json(name).dump() + ",\"sha256\":\"" + platform::Sha256Hex(bytes) +
               "\",\"outcome\":\"" + outcome + "\",\"filedAs\":\"\",\"inbox\":" + nlohmann::json(InboxKey(inbox)).dump() + "}";
    };
    WriteBytes(HeldDocumentsPath(), "[" + hold("../SENT/x.xml", SmallInvoice("FA-SENT"), "accepted") + "," +
                                        hold((scratch / "secret.xml").string(), SmallInvoice("FA-SECRET"), "accepted") + "," +
                                        hold("sub/1.xml", SmallInvoice("FA-SUB"), "maybeTaken") + "," +
                                        hold("..", SmallInvoice("FA-SUB"), "accepted") + "," +
                                        hold("a\\b.xml", SmallInvoice("FA-BACKSLASH"), "accepted") + "," +
                                        hold("5.xml", SmallInvoice("FA5"), "forwarded") + "]");
    std::mutex mutex; // checks run off the listing's thread
    std::vector<std::filesystem::path> hashed;
    SetHeldDigestProbe([&](const std::filesystem::path& file) {
        const std::lock_guard lock(mutex);
        hashed.push_back(file);
    });

    {
        TDMI restarted; // its checks end with it
        EXPECT_EQ(Awaiting(restarted.HeldDocuments), std::vector<std::string>{"5.xml " + Kind(TAwaitingKind::HeldMaybeTaken)});
        EXPECT_EQ(restarted.SendInvoices(), 2);
        EXPECT_TRUE(restarted.BatchNotices.empty());
        EXPECT_EQ(PostsOf("FA5"), 0u);
        EXPECT_EQ(PostsOf("FA6"), 1u);
        EXPECT_EQ(PostsOf("FA-BACKSLASH"), 1u);
        EXPECT_EQ(Awaiting(restarted.HeldDocuments), std::vector<std::string>{"5.xml " + Kind(TAwaitingKind::HeldMaybeTaken)});
        EXPECT_NE(ReadBytes(HeldDocumentsPath()).find("\"forwarded\""), std::string::npos) << "a newer copy's hold was changed";
    }
    SetHeldDigestProbe({});
    for (const std::filesystem::path& file : hashed)
        EXPECT_EQ(file.parent_path(), inbox) << file;
}

// Held documents may be many and large: a batch hashes each once, and a look from the window
// reads none of them on its own thread, at start too; one changed since is checked off it.
TEST_F(SendBatchSetAside, HeldDocumentsAreHashedOncePerBatchAndNeverByTheListingItself)
{
    for (const char* number : {"1", "2", "3"})
        PutInInbox(std::string(number) + ".xml", SmallInvoice(std::string("FA") + number));
    MakeInboxReadOnly();
    for (int batch = 0; batch < 3; ++batch)
        EXPECT_EQ(dmi->SendInvoices(), 1); // each accepted one that cannot leave ends its batch
    ASSERT_EQ(ListAwaitingDecision(Folder("INBOX"), &dmi->HeldDocuments).size(), 3u);

    std::mutex mutex;
    std::map<std::string, int> here, aside; // hashes by file: on this thread, on another
    const std::thread::id self = std::this_thread::get_id();
    SetHeldDigestProbe([&](const std::filesystem::path& file) {
        const std::lock_guard lock(mutex);
        ++(std::this_thread::get_id() == self ? here : aside)[file.filename().string()];
    });
    const auto hashes = [&] {
        const std::lock_guard lock(mutex);
        return std::make_pair(here, aside);
    };
    EXPECT_EQ(dmi->SendInvoices(), 0);
    EXPECT_EQ(hashes().first, (std::map<std::string, int>{{"1.xml", 1}, {"2.xml", 1}, {"3.xml", 1}}));

    here.clear();
    auto restarted = std::make_unique<TDMI>();
    for (int look = 0; look < 3; ++look)
        EXPECT_EQ(ListAwaitingDecision(Folder("INBOX"), &restarted->HeldDocuments).size(), 3u);
    EXPECT_EQ(hashes(), std::make_pair(std::map<std::string, int>{}, std::map<std::string, int>{}))
        << "the holds' files were read though none changed";

    // A backup touches one; another document of the same size replaces another.
    SetModified(Folder("INBOX") / "1.xml", std::chrono::system_clock::now() + std::chrono::hours(1));
    SetCallFault({});
    SetFileFault({});
    PutInInbox("2.xml", SmallInvoice("FA9"));
    MakeInboxReadOnly();
    std::vector<std::string> names;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        names.clear();
        for (const TAwaitingDocument& document : ListAwaitingDecision(Folder("INBOX"), &restarted->HeldDocuments))
            names.push_back(document.Name);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (names.size() != 2 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(names, (std::vector<std::string>{"1.xml", "3.xml"}));
    restarted.reset();
    const auto [onThisThread, offIt] = hashes();
    EXPECT_TRUE(onThisThread.empty());
    EXPECT_EQ(offIt, (std::map<std::string, int>{{"1.xml", 1}, {"2.xml", 1}}));
}

// A sync or backup tool that deletes a held file and writes it again, or rewrites it in place
// (cut short, then written anew), leaves its held bytes away for moments: a batch that looks
// meanwhile, of this process or the next, keeps the hold, and the file back with the held bytes
// is not posted again. Only held bytes not found at every batch's look since one 20 hours ago end
// the hold, and only where looks no more than a few hours apart spanned hours between them: two
// looks a day apart (a laptop asleep, a clock set wrong and then right) may both have met a sync
// tool's gap. The window stops listing the file at once. Another document under the name goes out
// once, and its own hold replaces the old one.
TEST_F(SendBatchSetAside, HeldFileAwayAtALookStaysHeldUntilAwayADay)
{
    enum TAct {
        Away,
        Back,
        OtherBytes,
        Cut,
        Zeros,
        Batch,
        BatchesTo, // a batch every 4 hours from the last one's clock to `hours`
        OlderCopyWritesBack, // the holds written back by a copy that knows only when a mark began
        BatchAwayAtItsLook,
        BatchAwayAtItsTurn,
        BatchCutAtItsLook,
        BatchCutAtItsTurn
    };
    struct Step {
        TAct act;
        int hours = 0; // the clock ahead of now for a batch (behind when negative)
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::size_t posts; // of the held document, the first post included
        bool inMemory = false; // the program's folder takes no holds: they last while it runs
    };
    const Case cases[] = {
        {"deleted and written again between batches", {{Away}, {Batch}, {Back}, {Batch}}, 1},
        {"away while the batch's look, back for its turn", {{BatchAwayAtItsLook}, {Batch}}, 1},
        {"away at looks for less than 20 hours", {{Away}, {Batch}, {BatchesTo, 19}, {Back}, {Batch, 19}}, 1},
        {"away at every look for a day", {{Away}, {Batch}, {BatchesTo, 24}, {Back}, {Batch, 24}}, 2},
        {"back between looks: the day starts again",
         {{Away}, {Batch}, {Back}, {Batch, 4}, {Away}, {BatchesTo, 25}, {Back}, {Batch, 25}}, 1},
        {"a gap at one look, another at the next look 25 hours later",
         {{Away}, {Batch}, {Back}, {Away}, {Batch, 25}, {Back}, {Batch, 25}}, 1},
        {"away at looks for a day with a gap of 8 hours among them: the looks around it count",
         {{Away}, {Batch}, {BatchesTo, 8}, {Batch, 16}, {BatchesTo, 24}, {Back}, {Batch, 24}}, 2},
        {"away at looks over a day spanning 5 hours between them",
         {{Away}, {Batch}, {Batch, 1}, {Batch, 20}, {Batch, 24}, {Back}, {Batch, 24}}, 1},
        {"clock set forward, then right", {{Away}, {Batch}, {Batch, 48}, {Batch, 1}, {Back}, {Batch, 1}}, 1},
        {"clock set forward, then right, then away a day of looks",
         {{Away}, {Batch}, {Batch, 48}, {Batch, 1}, {BatchesTo, 25}, {Back}, {Batch, 25}}, 2},
        {"clock behind at one look, right at the next", {{Away}, {Batch, -30}, {Batch}, {Back}, {Batch}}, 1},
        {"clock set back: the day counts from the look after",
         {{Away}, {Batch}, {Batch, -48}, {BatchesTo, -30}, {Back}, {Batch, -30}}, 1},
        {"clock set back, then away a day from the look after",
         {{Away}, {Batch}, {Batch, -48}, {BatchesTo, -24}, {Back}, {Batch, -24}}, 2},
        {"a mark written back by an older copy: the time across looks starts again",
         {{Away}, {Batch}, {BatchesTo, 16}, {OlderCopyWritesBack}, {BatchesTo, 22}, {Back}, {Batch, 22}}, 1},
        {"back with other bytes", {{Away}, {Batch}, {OtherBytes}, {Batch}, {Back}, {Batch}}, 2},
        {"held in memory, deleted and written again", {{Away}, {Batch}, {Back}, {Batch}}, 1, true},
        {"held in memory, away at every look for a day",
         {{Away}, {Batch}, {BatchesTo, 24}, {Back}, {Batch, 24}}, 2, true},
        {"held in memory, a gap at one look, another 25 hours later",
         {{Away}, {Batch}, {Back}, {Away}, {Batch, 25}, {Back}, {Batch, 25}}, 1, true},
        {"rewritten in place, cut short at the batch's look", {{BatchCutAtItsLook}, {Batch}}, 1},
        {"rewritten in place, cut short at its turn", {{BatchCutAtItsTurn}, {Batch}}, 1},
        {"held in memory, cut short at the batch's look", {{BatchCutAtItsLook}, {Batch}}, 1, true},
        {"held in memory, cut short at its turn", {{BatchCutAtItsTurn}, {Batch}}, 1, true},
        {"cut short at looks for less than 20 hours", {{Cut}, {Batch}, {BatchesTo, 19}, {Back}, {Batch, 19}}, 1},
        {"cut short at every look for a day", {{Cut}, {Batch}, {BatchesTo, 24}, {Back}, {Batch, 24}}, 2},
        {"cut short at one look, again at the next 25 hours later", {{Cut}, {Batch}, {Batch, 25}, {Back}, {Batch, 25}}, 1},
        {"other bytes of its size less than 20 hours", {{Zeros}, {Batch}, {BatchesTo, 19}, {Back}, {Batch, 19}}, 1},
        {"other bytes of its size for a day", {{Zeros}, {Batch}, {BatchesTo, 24}, {Back}, {Batch, 24}}, 2},
        {"held in memory, cut short for a day", {{Cut}, {Batch}, {BatchesTo, 24}, {Back}, {Batch, 24}}, 2, true},
        {"back at a look, away at its turn: the count starts again at the next look that misses it",
         {{Away}, {Batch}, {Back}, {BatchAwayAtItsTurn}, {Away}, {Batch, 4}, {BatchesTo, 23}, {Back}, {Batch, 23}}, 1},
        {"held in memory, back at a look, away at its turn",
         {{Away}, {Batch}, {Back}, {BatchAwayAtItsTurn}, {Away}, {Batch, 4}, {BatchesTo, 23}, {Back}, {Batch, 23}}, 1,
         true},
    };
    const std::string heldBytes = SmallInvoice("FA1");
    const std::string cutBytes = heldBytes.substr(0, heldBytes.size() / 2);
    const std::filesystem::path refusing = platform::TemporaryPathFor(HeldDocumentsPath());
    const std::filesystem::path held = Folder("INBOX") / "1.xml";
    const Case* current = nullptr;
    const auto listed = [&] {
        THeldDocuments restarted; // as a restarted window sees them, where the disk keeps them
        std::vector<std::string> names;
        for (const TAwaitingDocument& document :
             ListAwaitingDecision(Folder("INBOX"), current->inMemory ? &dmi->HeldDocuments : &restarted))
            names.push_back(document.Name);
        return std::find(names.begin(), names.end(), "1.xml") != names.end();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        current = &c;
        StartAfresh();
        std::filesystem::remove_all(refusing);
        if (c.inMemory)
            WriteBytes(refusing / "planted", "");
        dmi = std::make_unique<TDMI>();
        PutInInbox("1.xml", SmallInvoice("FA1"));
        MakeInboxReadOnly();
        if (c.inMemory) {
            // Nor does the journal beside the holds file take the hold.
            const std::filesystem::path journal = HeldDocumentsJournalPath(HeldDocumentsPath());
            SetFileFault([journal, inbox = Folder("INBOX")](const std::filesystem::path& path) {
                return path == journal ? ENOSPC : path.parent_path() == inbox ? EACCES : 0;
            });
        }
        ASSERT_EQ(dmi->SendInvoices(), 1);
        ASSERT_NE(Exists(HeldDocumentsPath()), c.inMemory);
        ASSERT_TRUE(listed());

        int other = 0; // each batch while the held file is away has another document to post
        int lastHours = 0; // the clock of the last batch, ahead of now
        const auto batchAt = [&](int hours) {
            if (!Exists(held)) {
                ++other;
                PutInInbox(std::to_string(other + 1) + ".xml", SmallInvoice("FX" + std::to_string(other)));
            }
            platform::SetClock([&] { return std::chrono::system_clock::now() + std::chrono::hours(hours); });
            if (c.inMemory) {
                dmi->SendInvoices();
            } else {
                TDMI restarted;
                restarted.SendInvoices();
            }
            platform::SetClock({});
            lastHours = hours;
        };
        for (const Step& step : c.steps) {
            switch (step.act) {
            case Away:
                std::filesystem::remove(held);
                EXPECT_FALSE(listed()) << "a removed held file is still listed";
                break;
            case Back:
                WriteBytes(held, SmallInvoice("FA1"));
                break;
            case OtherBytes:
                WriteBytes(held, SmallInvoice("FA1-OTHER"));
                break;
            case Cut:
                WriteBytes(held, cutBytes);
                EXPECT_FALSE(listed()) << "a held file cut short is still listed";
                break;
            case Zeros:
                WriteBytes(held, std::string(heldBytes.size(), '\0'));
                break;
            case Batch:
                batchAt(step.hours);
                break;
            case BatchesTo:
                for (int hours = lastHours + 4; hours < step.hours; hours += 4)
                    batchAt(hours);
                batchAt(step.hours);
                break;
            case OlderCopyWritesBack: {
                nlohmann::json holds = nlohmann::json::parse(ReadBytes(HeldDocumentsPath()));
                for (nlohmann::json& hold : holds) {
                    hold.erase("missingAtLastLook");
                    hold.erase("missingAcrossLooks");
                }
                WriteBytes(HeldDocumentsPath(), holds.dump());
                break;
            }
            case BatchAwayAtItsLook:
            case BatchAwayAtItsTurn:
            case BatchCutAtItsLook:
            case BatchCutAtItsTurn: {
                // The file is listed, then gone or cut short once the lock is taken (before the
                // batch's look at the holds) or once the document before it is posted (before its
                // own turn), and whole again once that post is answered or the batch is over.
                const bool atTurn = step.act == BatchCutAtItsTurn || step.act == BatchAwayAtItsTurn;
                const auto spoil = [&] {
                    if (step.act == BatchAwayAtItsLook || step.act == BatchAwayAtItsTurn)
                        std::filesystem::remove(held);
                    else
                        WriteBytes(held, cutBytes);
                };
                // INBOX takes changes again, but for the held file: else the batch files it.
                const auto keepsHeld = [&](const std::filesystem::path& path) { return path == held ? EACCES : 0; };
                SetFileFault(keepsHeld);
                SetCallFault([&](std::string_view, const std::filesystem::path& path) { return keepsHeld(path); });
                PutInInbox("0.xml", SmallInvoice("FA0"));
                FakeAnswer answer{200, ""};
                answer.takes = true;
                answer.bodyFor = [&](const std::string&) {
                    if (atTurn)
                        spoil();
                    else
                        WriteBytes(held, heldBytes);
                    return std::string(R"({"statusCode":200,"message":"{id}"})");
                };
                fake.SetAnswer("/api/peppol/send", answer, 1);
                SetCallFault([&](std::string_view call, const std::filesystem::path& path) {
                    if (!atTurn && call == "write" && path == GetLockFilePath())
                        spoil();
                    return keepsHeld(path);
                });
                if (c.inMemory) {
                    dmi->SendInvoices();
                } else {
                    TDMI restarted;
                    restarted.SendInvoices();
                }
                SetCallFault({});
                EXPECT_EQ(PostsOf("FA0"), 1u);
                if (atTurn)
                    WriteBytes(held, heldBytes);
                MakeInboxReadOnly();
                break;
            }
            }
        }
        EXPECT_EQ(PostsOf("FA1"), c.posts);
        EXPECT_TRUE(listed()) << "the held document back is not in sight";
        SetCallFault({});
        SetFileFault({});
    }
    std::filesystem::remove_all(refusing);
}

// The first batch after a share was mounted again, or its files copied back, finds held documents
// under new inode numbers, or by another path: it notes them all with one write of the holds,
// not one per held document, and a batch after it has nothing to note.
TEST_F(SendBatchSetAside, HeldDocumentsFoundAnewAreNotedInOneWrite)
{
    constexpr int kHeld = 300;
    struct Case {
        const char* what;
        bool otherPath; // else new inode numbers
    };
    const Case cases[] = {{"files copied back", false}, {"the share by another path", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAfresh();
        std::vector<THeldDocument> holds;
        for (int i = 0; i < kHeld; ++i) {
            const std::string name = std::to_string(i) + ".xml", bytes = SmallInvoice("FA" + std::to_string(i));
            const platform::TFileSnapshot read = platform::ReadFileSnapshot(PutInInbox(name, bytes), 1 << 20);
            holds.push_back({name, platform::Sha256Hex(bytes), THoldReason::Accepted, {},
                             c.otherPath ? "/mnt/before/INBOX" : InboxKey(Folder("INBOX")),
                             THoldStamp{read.Bytes.size(), c.otherPath ? read.Inode : read.Inode + 1000000, read.ModifiedNs}});
        }
        WriteHeldDocuments(HeldDocumentsPath(), holds);
        WritesOf writes(HeldDocumentsPath());
        EXPECT_EQ(TDMI().SendInvoices(), 0);
        EXPECT_LE(writes.Count(), 2) << "the holds were written once per held document";
        for (const THeldDocument& hold : ReadHeldDocuments(HeldDocumentsPath())) {
            const platform::TFileSnapshot read = platform::ReadFileSnapshot(Folder("INBOX") / hold.Name, 1 << 20);
            ASSERT_EQ(hold.Stamp, (THoldStamp{read.Bytes.size(), read.Inode, read.ModifiedNs})) << hold.Name;
            ASSERT_EQ(hold.Inbox, InboxKey(Folder("INBOX"))) << hold.Name;
        }
        EXPECT_EQ(TDMI().SendInvoices(), 0);
        EXPECT_EQ(writes.Count(), 0) << "a batch wrote the holds though nothing changed";
        EXPECT_TRUE(fake.RequestsTo("/api/peppol/send").empty());
    }
}

// heldDocuments.json is read up to a bound, and the program never writes it past that bound. A
// file filled to it by another copy: a document whose hold could not be kept is not posted (were
// its filing to fail, every new start would post it again), and told with what to do. The looks
// still mark the holds of files gone, shedding what those holds need no more, so that they end
// after a day and make room; the document then goes out once. Holds of another INBOX, which no
// look here ends, keep every document here from going out.
namespace {

struct BoundCase {
    const char* what;
    bool ofThisInbox;   // the planted holds' files gone from this INBOX, else holds of another
    bool oneLargeHold;  // most of the file one hold's advice, else many small holds
    bool roomAtOnce;    // the first look's marks shed enough for the document's hold
    int postsInTheEnd;  // of the documents put in INBOX, one a batch, after a day of looks; -1: any
};

// Each case writes and reads a holds file at its 16 MiB bound a dozen times: one test each.
class SendBatchSetAsideAtTheBound : public SendBatchSetAside, public ::testing::WithParamInterface<BoundCase> {};

} // namespace

TEST_P(SendBatchSetAsideAtTheBound, HoldsFileAtItsBoundPostsNothingItCouldNotHoldAndItsHoldsOfFilesGoneEnd)
{
    using Case = BoundCase;
    const auto plant = [&](const Case& c) {
        const auto hold = [&](int i) {
            char name[32];
            std::snprintf(name, sizeof name, "gone-%07d.xml", i);
            return THeldDocument{name, std::string(64, 'a'), THoldReason::Accepted, {},
                                 c.ofThisInbox ? InboxKey(Folder("INBOX")) : "/mnt/before/INBOX",
                                 THoldStamp{4000, 1000000 + static_cast<std::uint64_t>(i), 1767225600000000000}};
        };
        const auto sizeOf = [&](const std::vector<THeldDocument>& holds) {
            WriteHeldDocuments(HeldDocumentsPath(), holds);
            return std::filesystem::file_size(HeldDocumentsPath());
        };
        std::vector<THeldDocument> holds{hold(0)};
        const std::uintmax_t one = sizeOf(holds);
        holds.push_back(hold(1));
        const std::uintmax_t each = sizeOf(holds) - one;
        holds.clear();
        const std::uintmax_t room = c.oneLargeHold ? 1000 * each : MaxHeldDocumentsBytes - 100;
        for (int i = 0; one + (i + 1) * each <= room; ++i)
            holds.push_back(hold(i));
        holds.back().FiledAs = std::string(MaxHeldDocumentsBytes - 20 - one - (holds.size() - 1) * each, 'x');
        EXPECT_EQ(sizeOf(holds), MaxHeldDocumentsBytes - 20);
        return holds.size();
    };
    {
        const Case& c = GetParam();
        SCOPED_TRACE(c.what);
        StartAfresh();
        dmi = std::make_unique<TDMI>();
        const std::size_t planted = plant(c);
        // Looks no more than a few hours apart, a day of them.
        for (int hours = 0, batch = 1; hours <= 25; hours += 5, ++batch) {
            SCOPED_TRACE(hours);
            PutInInbox(std::to_string(batch) + ".xml", SmallInvoice("FA" + std::to_string(batch)));
            platform::SetClock([&] { return std::chrono::system_clock::now() + std::chrono::hours(hours); });
            dmi->SendInvoices();
            platform::SetClock({});
            if (Exists(HeldDocumentsPath()))
                EXPECT_LE(std::filesystem::file_size(HeldDocumentsPath()), MaxHeldDocumentsBytes);
            for (int number = 1; number <= batch; ++number)
                EXPECT_LE(PostsOf("FA" + std::to_string(number)), 1u);
            if (hours == 0) {
                EXPECT_EQ(PostsOf("FA1"), c.roomAtOnce ? 1u : 0u) << "posted though its hold could not be kept";
                if (!c.roomAtOnce) {
                    ASSERT_FALSE(dmi->BatchNotices.empty());
                    EXPECT_NE(dmi->BatchNotices.back().Text.find("1.xml: Trelvona neodišla a zostáva v INBOX."),
                              std::string::npos)
                        << dmi->BatchNotices.back().Text;
                }
                const auto holds = ReadHeldDocuments(HeldDocumentsPath());
                EXPECT_EQ(std::count_if(holds.begin(), holds.end(),
                                        [](const THeldDocument& hold) { return hold.NotFoundSince.has_value(); }) > 0,
                          c.ofThisInbox)
                    << "no mark of a file gone was written";
            }
        }
        const std::size_t left = ReadHeldDocuments(HeldDocumentsPath()).size();
        if (c.ofThisInbox)
            EXPECT_LT(left, planted) << "no hold of a file gone ended";
        else
            EXPECT_EQ(left, planted);
        if (c.postsInTheEnd >= 0)
            EXPECT_EQ(fake.RequestsTo("/api/peppol/send").size(), static_cast<std::size_t>(c.postsInTheEnd));
    }
}

INSTANTIATE_TEST_SUITE_P(Holds, SendBatchSetAsideAtTheBound,
                         ::testing::Values(BoundCase{"many small holds of files gone", true, false, false, -1},
                                           BoundCase{"holds of files gone, one of them with long advice", true, true,
                                                     true, 6},
                                           BoundCase{"holds of another INBOX", false, false, false, 0}));

// Where INBOX cannot be changed, the clerk may put another document under a held name: it goes
// out once and is held in place of the old one, one hold per name as every copy of the program
// reads them. A version cut short on its way there is no document: it is not held and leaves the
// old hold as it was.
TEST_F(SendBatchSetAside, NewDocumentUnderAHeldNameGoesOnceAndItsHoldReplacesTheOld)
{
    const std::filesystem::path held = Folder("INBOX") / "1.xml";
    const std::string second = SmallInvoice("FA2");
    PutInInbox("1.xml", SmallInvoice("FA1"));
    MakeInboxReadOnly();
    ASSERT_EQ(dmi->SendInvoices(), 1);

    WriteBytes(held, second.substr(0, second.size() - 40));
    for (int batch = 0; batch < 2; ++batch) {
        platform::SetClock([&] { return std::chrono::system_clock::now() + std::chrono::hours(batch); });
        EXPECT_EQ(TDMI().SendInvoices(), 0);
        platform::SetClock({});
    }
    auto holds = ReadHeldDocuments(HeldDocumentsPath());
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_EQ(holds[0].Digest, platform::Sha256Hex(SmallInvoice("FA1"))) << "the cut-short version took the hold";
    EXPECT_TRUE(holds[0].NotFoundSince.has_value());

    WriteBytes(held, second);
    for (int batch = 0; batch < 3; ++batch)
        TDMI().SendInvoices();
    EXPECT_EQ(PostsOf("FA2"), 1u);
    holds = ReadHeldDocuments(HeldDocumentsPath());
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_EQ(holds[0].Name, "1.xml");
    EXPECT_EQ(holds[0].Digest, platform::Sha256Hex(second));
    EXPECT_FALSE(holds[0].NotFoundSince.has_value());
    EXPECT_EQ(Awaiting(dmi->HeldDocuments), std::vector<std::string>{"1.xml " + Kind(TAwaitingKind::HeldAccepted)});
    EXPECT_EQ(PostsOf("FA1"), 1u);
}

namespace {

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 2;
    }
}

} // namespace

// A document set aside after an answer without a verdict is waiting, not failed: its notice quotes
// the answer as the text a reader would see on the page, on lines of its own, never its markup,
// and no token the page echoes.
TEST_F(SendBatchSetAside, AnswerWithoutVerdictIsQuotedAsReadableTextAndNotAsAnError)
{
    const std::string proxyPage =
        "<!DOCTYPE html>\n<html><head><title>Prístup zablokovaný</title>\n<style>body { color: red; }</style>"
        "<script>var t = \"{bearer}\";</script></head>\n<body><h1>Stránka&nbsp;je   zablokovaná</h1>\n"
        "<p>Požiadavku zastavil proxy server &amp; správca &lt;IT&gt;.</p><p>Token {bearer}</p></body></html>";
    struct Case {
        const char* what;
        FakeAnswer answer;
        std::vector<std::string> lines; // of the notice, each whole
    };
    const Case cases[] = {
        {"proxy page", {200, proxyPage, "text/html"},
         {"Prístup zablokovaný", "Stránka je zablokovaná", "Požiadavku zastavil proxy server & správca <IT>."}},
        {"{}", {200, "{}"}, {"{}"}},
        {"no body", {204, ""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Folder("INBOX"));
        std::filesystem::create_directories(Folder("INBOX"));
        PutInInbox("1.xml", SmallInvoice("FA1"));
        fake.SetAnswer("/api/peppol/send", c.answer, 1);

        EXPECT_EQ(dmi->SendInvoices(), 0);
        ASSERT_EQ(dmi->BatchNotices.size(), 1u);
        const TBatchNotice& notice = dmi->BatchNotices.front();
        EXPECT_EQ(notice.Awaiting, 1);
        EXPECT_EQ(notice.Waiting, std::vector<std::string>{(Folder("INBOX") / "1.xml.unclear").string()});
        const std::string told = notice.Title + "\r\n" + notice.Text;
        for (const char* wrong : {"<html", "<!DOCTYPE", "<p>", "</", "<style", "\\n", "Chyba", "chyba", "body {", "var t"})
            EXPECT_EQ(told.find(wrong), std::string::npos) << wrong << " in: " << told;
        for (const std::string& token : fake.IssuedTokens())
            EXPECT_EQ(told.find(token), std::string::npos) << told;
        const std::vector<std::string> lines = SplitLines(told);
        for (const std::string& line : c.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << " in: " << told;
        EXPECT_NE(told.find("Odpoveď poštára"), std::string::npos) << told;
    }
}
