#include "BatchFixture.h"

#include "accesspoint/AwaitingDecision.h"
#include "accesspoint/FileSteps.h"
#include "accesspoint/HeldDocuments.h"
#include "platform/FileSnapshot.h"

#include "SshfsMount.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

// The work folders' share goes away right after the access point answered a post: what the access
// point has, may have or refused is held, and goes out no second time once the share is back;
// only a file seen gone from an INBOX that can be read is taken as moved away by the user.

namespace {

class SendBatchShareGone : public BatchFixture {
protected:
    void TearDown() override
    {
        SetFileFault({});
        SetCallFault({});
        SetLookFault({});
        platform::SetReadCut({});
        BatchFixture::TearDown();
    }

    std::size_t PostsOf(const std::string& number) const
    {
        const auto posts = fake.RequestsTo("/api/peppol/send");
        return static_cast<std::size_t>(std::count_if(posts.begin(), posts.end(), [&](const FakeRequest& post) {
            return post.body.find("<cbc:ID>" + number + "</cbc:ID>") != std::string::npos;
        }));
    }

    static bool IsHeld(const std::string& name)
    {
        const auto holds = ReadHeldDocuments(HeldDocumentsPath());
        return std::any_of(holds.begin(), holds.end(), [&](const THeldDocument& hold) { return hold.Name == name; });
    }

    // The documents of INBOX waiting for a decision, as "<name> <what they wait for>".
    std::vector<std::string> Awaiting(const THeldDocuments& holds) const
    {
        std::vector<std::string> awaiting;
        for (const TAwaitingDocument& document : ListAwaitingDecision(Folder("INBOX"), &holds))
            awaiting.push_back(document.Name + " " + AwaitingLabel(document.Kind));
        return awaiting;
    }

    // The notice that tells of `name`; null when none does.
    static const TBatchNotice* NoticeOf(const TDMI& module, const std::string& name)
    {
        for (const TBatchNotice& notice : module.BatchNotices.Items())
            if (notice.Text.starts_with(name))
                return &notice;
        return nullptr;
    }

    // Fresh work folders holding 2.xml (FA2), no holds, and an access point that answers `body`
    // and leaves the file `answered` as it does: a forked batch's faults start from there.
    void StartOverAnswering(const std::filesystem::path& answered, const std::string& body)
    {
        const std::filesystem::path work = WorkingPath;
        std::filesystem::remove_all(work);
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            std::filesystem::create_directories(work / folder);
        std::filesystem::remove(HeldDocumentsPath());
        std::filesystem::remove(HeldDocumentsJournalPath(HeldDocumentsPath()));
        std::filesystem::remove(answered);
        fake.ClearRecords();
        fake.ClearAnswers();
        PutInInbox("2.xml", SmallInvoice("FA2"));
        FakeAnswer answer{200, body};
        answer.bodyFor = [answered, body](const std::string&) -> std::string {
            WriteBytes(answered, "");
            return body;
        };
        fake.SetAnswer("/api/peppol/send", answer);
    }

    static std::string AllNotices(const TDMI& module)
    {
        std::string all;
        for (const TBatchNotice& notice : module.BatchNotices.Items())
            all += notice.Title + "\n" + notice.Text + "\n---\n";
        return all;
    }
};

// How the access point answers the post after which the share goes.
struct Outcome {
    const char* what;
    const char* body;
    TAwaitingKind kind;  // how the held document waits
    std::string step;    // what to do once the share is back, the document filed nowhere
    std::string stepFiled; // the same where a copy was filed before INBOX went
};

const Outcome kOutcomes[] = {
    {"accepted", R"({"statusCode":200,"message":"{id}"})", TAwaitingKind::HeldAccepted,
     "presuňte súbor 2.xml z INBOX do SENT.", "odstráňte súbor 2.xml z INBOX."},
    {"maybe taken", "{}", TAwaitingKind::HeldMaybeTaken,
     "overte u poštára, či ju má: ak áno, presuňte súbor 2.xml do SENT; ak nie, uložte ho do INBOX pod menom "
     "2-2.xml a odíde pri ďalšej komunikácii.",
     "overte u poštára, či ju má: ak áno, presuňte súbor 2.xml do SENT; ak nie, uložte ho do INBOX pod menom "
     "2-2.xml a odíde pri ďalšej komunikácii."},
    {"rejected", R"({"statusCode":400,"message":"BR-01"})", TAwaitingKind::HeldRejected,
     "presuňte súbor 2.xml z INBOX do ERROR; opravenú Trelvonu uložte do INBOX znova a odíde pri ďalšej komunikácii.",
     "odstráňte súbor 2.xml z INBOX; opravenú Trelvonu uložte do INBOX znova a odíde pri ďalšej komunikácii."},
};

} // namespace

// The second of three documents is answered, and at that moment the share fails every step and
// look with an error, or its folders go. The document is held whatever the answer, told with
// what to do once the share is back, and posted once over that batch, the next one and a restart.
// A file taken out of an INBOX that can be read is not held.
TEST_F(SendBatchShareGone, DocumentAnsweredAsTheShareGoesIsHeldUnlessInboxShowsItGone)
{
    enum class TGone { Errors, WorkFolderAway, WorkFolderReplaced, InboxAway, FileTakenOut };
    struct Case {
        const char* what;
        TGone gone;
        int error;   // what every step (and for Errors every look) in the work folder fails with
        bool held;
        bool copied; // a copy is filed before INBOX is missed
    };
    const Case cases[] = {
        {"the share's server gone", TGone::Errors, ENOTCONN, true, false},
        {"input/output errors", TGone::Errors, EIO, true, false},
        {"a stale share", TGone::Errors, ESTALE, true, false},
        {"access refused", TGone::Errors, EACCES, true, false},
        {"the work folder gone, as a share unmounted", TGone::WorkFolderAway, 0, true, false},
        {"empty folders of the same names below, as a share unmounted over them", TGone::WorkFolderReplaced, 0, true, true},
        {"INBOX gone, SENT and ERROR still there", TGone::InboxAway, 0, true, true},
        {"the file taken out of INBOX, the folders refusing every change", TGone::FileTakenOut, EACCES, false, false},
    };
    const std::filesystem::path work = WorkingPath;
    const std::filesystem::path away = scratch / "away";
    for (const Case& c : cases) {
        for (const Outcome& outcome : kOutcomes) {
            SCOPED_TRACE(std::string(c.what) + ", " + outcome.what);
            std::filesystem::remove_all(work);
            std::filesystem::remove_all(away);
            for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
                std::filesystem::create_directories(work / folder);
            std::filesystem::remove(HeldDocumentsPath());
            std::filesystem::remove(HeldDocumentsJournalPath(HeldDocumentsPath()));
            fake.ClearRecords();
            for (int i = 1; i <= 3; ++i)
                PutInInbox(std::to_string(i) + ".xml", SmallInvoice("FA" + std::to_string(i)));

            std::atomic<bool> gone{false};
            const auto failing = [&gone, &c, work](const std::filesystem::path& path) {
                const auto relative = path.lexically_relative(work);
                return gone && !relative.empty() && *relative.begin() != ".." ? c.error : 0;
            };
            SetFileFault(failing);
            SetCallFault([failing](std::string_view, const std::filesystem::path& path) { return failing(path); });
            if (c.gone == TGone::Errors)
                SetLookFault(failing);
            int posts = 0;
            FakeAnswer answer{200, ""};
            answer.bodyFor = [&](const std::string&) -> std::string {
                if (++posts != 2)
                    return R"({"statusCode":200,"message":"1"})";
                if (c.gone == TGone::WorkFolderAway || c.gone == TGone::WorkFolderReplaced)
                    std::filesystem::rename(work, away);
                if (c.gone == TGone::WorkFolderReplaced)
                    for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
                        std::filesystem::create_directories(work / folder);
                if (c.gone == TGone::InboxAway)
                    std::filesystem::rename(work / "INBOX", away);
                if (c.gone == TGone::FileTakenOut)
                    std::filesystem::remove(work / "INBOX" / "2.xml");
                gone = c.gone == TGone::Errors || c.gone == TGone::FileTakenOut;
                return outcome.body;
            };
            fake.SetAnswer("/api/peppol/send", answer);

            TDMI module;
            module.SendInvoices();
            EXPECT_EQ(PostsOf("FA2"), 1u);
            EXPECT_EQ(IsHeld("2.xml"), c.held);
            const TBatchNotice* notice = NoticeOf(module, "2.xml");
            ASSERT_NE(notice, nullptr) << AllNotices(module);
            if (c.held) {
                const std::string told = "Trelvona je zadržaná: program ju znova neodošle, ani po novom spustení. Keď bude "
                                         "INBOX znova dostupný, " + (c.copied ? outcome.stepFiled : outcome.step);
                EXPECT_NE(notice->Text.find(told), std::string::npos) << notice->Text;
                EXPECT_EQ(notice->Awaiting, 1);
                EXPECT_EQ(notice->Waiting, std::vector<std::string>{(work / "INBOX" / "2.xml").string()});
            } else {
                EXPECT_TRUE(notice->Waiting.empty()) << notice->Text;
            }

            // The share is back.
            gone = false;
            if (c.gone == TGone::WorkFolderReplaced)
                std::filesystem::remove_all(work);
            if (c.gone == TGone::WorkFolderAway || c.gone == TGone::WorkFolderReplaced)
                std::filesystem::rename(away, work);
            if (c.gone == TGone::InboxAway)
                std::filesystem::rename(away, work / "INBOX");
            // The holding installation files the held document before it posts anything.
            bool heldInInboxAtAPost = false;
            FakeAnswer later{200, R"({"statusCode":200,"message":"{id}"})"};
            later.bodyFor = [&](const std::string&) -> std::string {
                heldInInboxAtAPost = heldInInboxAtAPost || std::filesystem::exists(work / "INBOX" / "2.xml");
                return R"({"statusCode":200,"message":"{id}"})";
            };
            fake.SetAnswer("/api/peppol/send", later);
            module.SendInvoices();
            EXPECT_FALSE(heldInInboxAtAPost) << "a held document was still in INBOX at a post";
            TDMI restarted;
            restarted.SendInvoices();
            // Another installation over the same work folder, with holds of its own, finds nothing to post.
            platform::SetExecutableDir(scratch / "other-installation");
            TDMI().SendInvoices();
            platform::SetExecutableDir(scratch / "bin");
            for (const char* number : {"FA1", "FA2", "FA3"})
                EXPECT_EQ(PostsOf(number), 1u) << number;
            EXPECT_FALSE(std::filesystem::exists(work / "INBOX" / "2.xml"));
            if (c.held) {
                const auto in = [&](const char* folder) {
                    int copies = 0;
                    for (const std::string& name : FileNames(work / folder))
                        copies += ReadBytes(work / folder / name) == SmallInvoice("FA2") ? 1 : 0;
                    return copies;
                };
                EXPECT_EQ(in("SENT"), outcome.kind == TAwaitingKind::HeldAccepted ? 1 : 0);
                EXPECT_EQ(in("ERROR"), outcome.kind == TAwaitingKind::HeldRejected ? 1 : 0);
                if (outcome.kind == TAwaitingKind::HeldRejected)
                    EXPECT_NE(ReadBytes(work / "ERROR" / "2.json").find("BR-01"), std::string::npos);
                EXPECT_EQ(Awaiting(restarted.HeldDocuments),
                          outcome.kind == TAwaitingKind::HeldMaybeTaken
                              ? std::vector<std::string>{"2.xml.unclear " + AwaitingLabel(TAwaitingKind::MaybeTaken)}
                              : std::vector<std::string>{});
                EXPECT_FALSE(IsHeld("2.xml"));
            }
            SetFileFault({});
            SetCallFault({});
            SetLookFault({});
            fake.ClearAnswers();
        }
    }
}

// A held document whose file the share fails to read at the next batch (sshfs reconnecting: the
// read fails, a rename would not) stays held in INBOX: never set aside in ERROR as a broken one,
// where an accepted document would wait to be sent again by hand. Once it reads, it is filed as
// the access point answered, and posted once.
TEST_F(SendBatchShareGone, HeldDocumentThatCannotBeReadAtTheNextBatchStaysHeldInInbox)
{
    const std::filesystem::path work = WorkingPath;
    const std::filesystem::path file = work / "INBOX" / "1.xml";
    const auto copies = [&](const char* folder) {
        int found = 0;
        for (const std::string& name : FileNames(work / folder))
            found += ReadBytes(work / folder / name) == SmallInvoice("FA1") ? 1 : 0;
        return found;
    };
    for (const Outcome& outcome : kOutcomes)
        for (const bool cutShort : {false, true}) {
            SCOPED_TRACE(std::string(outcome.what) + (cutShort ? ", its read cut short" : ", an input/output error"));
            std::filesystem::remove_all(work);
            for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
                std::filesystem::create_directories(work / folder);
            std::filesystem::remove(HeldDocumentsPath());
            std::filesystem::remove(HeldDocumentsJournalPath(HeldDocumentsPath()));
            fake.ClearRecords();
            PutInInbox("1.xml", SmallInvoice("FA1"));
            std::atomic<bool> gone{false};
            std::atomic<bool> unreadable{false};
            const auto failing = [&gone, work](const std::filesystem::path& path) {
                const auto relative = path.lexically_relative(work);
                return gone && !relative.empty() && *relative.begin() != ".." ? ENOTCONN : 0;
            };
            SetFileFault(failing);
            SetCallFault([failing](std::string_view, const std::filesystem::path& path) { return failing(path); });
            SetLookFault([&](const std::filesystem::path& path) {
                return unreadable && !cutShort && path == file ? EIO : failing(path);
            });
            // A read that ends at its half, its size as it was: of a held file, a digest that differs.
            platform::SetReadCut([&](const std::filesystem::path& path) {
                return unreadable && cutShort && path == file ? std::optional<std::uintmax_t>(SmallInvoice("FA1").size() / 2)
                                                              : std::nullopt;
            });
            FakeAnswer answer{200, ""};
            answer.bodyFor = [&](const std::string&) -> std::string {
                gone = true;
                return outcome.body;
            };
            fake.SetAnswer("/api/peppol/send", answer);
            TDMI module;
            module.SendInvoices();
            ASSERT_TRUE(IsHeld("1.xml")) << AllNotices(module);

            gone = false;
            unreadable = true;
            fake.SetAnswer("/api/peppol/send", {200, R"({"statusCode":200,"message":"{id}"})"});
            module.SendInvoices();
            EXPECT_EQ(Names("INBOX"), std::vector<std::string>{"1.xml"});
            EXPECT_EQ(copies("ERROR"), 0) << AllNotices(module);
            EXPECT_TRUE(IsHeld("1.xml"));
            const TBatchNotice* notice = NoticeOf(module, "1.xml");
            ASSERT_NE(notice, nullptr) << AllNotices(module);
            EXPECT_EQ(notice->Title, "Súbor v INBOX teraz nie je možné čítať.");
            EXPECT_NE(notice->Text.find("program ho spracuje pri ďalšej komunikácii"), std::string::npos) << notice->Text;

            unreadable = false;
            module.SendInvoices();
            TDMI().SendInvoices();
            EXPECT_EQ(PostsOf("FA1"), 1u);
            EXPECT_FALSE(IsHeld("1.xml"));
            EXPECT_EQ(copies("SENT"), outcome.kind == TAwaitingKind::HeldAccepted ? 1 : 0);
            EXPECT_EQ(copies("ERROR"), outcome.kind == TAwaitingKind::HeldRejected ? 1 : 0);
            EXPECT_EQ(Names("INBOX"), outcome.kind == TAwaitingKind::HeldMaybeTaken ? std::vector<std::string>{"1.xml.unclear"}
                                                                                     : std::vector<std::string>{});
            SetFileFault({});
            SetCallFault({});
            SetLookFault({});
            platform::SetReadCut({});
            fake.ClearAnswers();
        }
}

// The access point answered, and the program ends at a look or a step of the filing (a stop while
// the filing hangs on the share, which ends the program, or a kill): the next start posts it no second
// time, and files it as the answer says before it posts anything; another installation over the
// same work folder then finds nothing of it to post.
TEST_F(SendBatchShareGone, DocumentAnsweredIsPostedOnceWhereTheProgramEndsAtAnyFilingStep)
{
    const std::filesystem::path work = WorkingPath;
    const std::filesystem::path answered = scratch / "answered";
    for (const Outcome& outcome : kOutcomes) {
        for (int step = 1; step <= 150; ++step) {
            SCOPED_TRACE(std::string(outcome.what) + ", ended at filing step " + std::to_string(step));
            StartOverAnswering(answered, outcome.body);
            const pid_t child = ::fork();
            if (child == 0) {
                // Each look, write, move, removal and sync in INBOX, SENT or ERROR once the access
                // point has answered is a step.
                int steps = 0;
                const auto ending = [&](const std::filesystem::path& path) {
                    for (const char* folder : {"INBOX", "SENT", "ERROR"})
                        if ((path == work / folder || path.parent_path() == work / folder) &&
                            std::filesystem::exists(answered) && ++steps == step)
                            ::_exit(9);
                    return 0;
                };
                SetFileFault(ending);
                SetCallFault([&](std::string_view, const std::filesystem::path& path) { return ending(path); });
                SetLookFault(ending);
                try {
                    TDMI().SendInvoices();
                } catch (...) {
                }
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            const bool ended = WEXITSTATUS(status) == 9;
            std::filesystem::remove(GetLockFilePath());

            PutInInbox("3.xml", SmallInvoice("FA3"));
            bool heldInInboxAtAPost = false;
            FakeAnswer later{200, R"({"statusCode":200,"message":"{id}"})"};
            later.bodyFor = [&](const std::string&) -> std::string {
                heldInInboxAtAPost = heldInInboxAtAPost || std::filesystem::exists(work / "INBOX" / "2.xml");
                return R"({"statusCode":200,"message":"{id}"})";
            };
            fake.SetAnswer("/api/peppol/send", later);
            TDMI next;
            next.SendInvoices();
            platform::SetExecutableDir(scratch / "other-installation");
            TDMI().SendInvoices();
            platform::SetExecutableDir(scratch / "bin");

            EXPECT_EQ(PostsOf("FA2"), 1u) << AllNotices(next);
            EXPECT_EQ(PostsOf("FA3"), 1u);
            EXPECT_FALSE(heldInInboxAtAPost) << "a held document was still in INBOX at a post";
            const auto copies = [&](const char* folder) {
                int found = 0;
                for (const std::string& name : FileNames(work / folder))
                    found += ReadBytes(work / folder / name) == SmallInvoice("FA2") ? 1 : 0;
                return found;
            };
            EXPECT_EQ(copies("SENT"), outcome.kind == TAwaitingKind::HeldAccepted ? 1 : 0);
            EXPECT_EQ(copies("ERROR"), outcome.kind == TAwaitingKind::HeldRejected ? 1 : 0);
            if (outcome.kind == TAwaitingKind::HeldRejected)
                EXPECT_NE(ReadBytes(work / "ERROR" / "2.json").find("BR-01"), std::string::npos);
            EXPECT_EQ(Names("INBOX"), outcome.kind == TAwaitingKind::HeldMaybeTaken
                                          ? std::vector<std::string>{"2.xml.unclear"}
                                          : std::vector<std::string>{});
            // Ended before its record was dropped, the hold stays for a file filed already: it
            // waits for nothing, and ends once looks have missed the file for a day.
            EXPECT_EQ(Awaiting(next.HeldDocuments), outcome.kind == TAwaitingKind::HeldMaybeTaken
                                                        ? std::vector<std::string>{"2.xml.unclear " +
                                                                                   AwaitingLabel(TAwaitingKind::MaybeTaken)}
                                                        : std::vector<std::string>{});
            if (!ended)
                break;
        }
    }
}

// The same on a real sshfs mount, as a user mounts it (no options), over an sshd of the test's
// own: six documents, the share gone right after the access point accepted the third, then back.
// Every document goes out once, the third is held, and the batch posts nothing it cannot file.
TEST_F(SendBatchShareGone, DocumentAcceptedAsAnSshfsShareGoesIsPostedOnce)
{
    struct Case {
        const char* what;
        std::function<void(SshfsMount&)> vanish;
    };
    const Case cases[] = {
        {"the share's server gone", [](SshfsMount& mount) { mount.CutOff(); }},
        {"the share unmounted lazily", [](SshfsMount& mount) { mount.UnmountLazily(); }},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++row;
        const std::string suffix = std::to_string(row);
        SshfsMount mount(scratch / ("share" + suffix), scratch / ("mounted" + suffix), scratch / ("ssh" + suffix));
        if (!mount.Mounted())
            GTEST_SKIP() << "no sshfs share here: " << mount.Why() << "; a share that goes is tested through the seams only";
        UseFakeAccessPoint(fake, kUser, kPassword, scratch / ("mounted" + suffix) / "work");
        std::filesystem::remove(HeldDocumentsPath());
        std::filesystem::remove(HeldDocumentsJournalPath(HeldDocumentsPath()));
        fake.ClearRecords();
        for (int i = 1; i <= 6; ++i)
            PutInInbox(std::to_string(i) + ".xml", SmallInvoice("FA" + std::to_string(i)));
        int posts = 0;
        FakeAnswer answer{200, R"({"statusCode":200,"message":"{id}"})"};
        answer.takes = true;
        answer.bodyFor = [&](const std::string&) -> std::string {
            if (++posts == 3)
                c.vanish(mount);
            return R"({"statusCode":200,"message":"{id}"})";
        };
        fake.SetAnswer("/api/peppol/send", answer);

        TDMI module;
        module.SendInvoices();
        EXPECT_EQ(fake.RequestsTo("/api/peppol/send").size(), 3u) << "posted while nothing could be filed";
        EXPECT_TRUE(IsHeld("3.xml"));
        const TBatchNotice* notice = NoticeOf(module, "3.xml");
        ASSERT_NE(notice, nullptr) << AllNotices(module);
        EXPECT_NE(notice->Text.find("Trelvona je zadržaná: program ju znova neodošle, ani po novom spustení. Keď bude "
                                    "INBOX znova dostupný, presuňte súbor 3.xml z INBOX do SENT."),
                  std::string::npos)
            << notice->Text;

        ASSERT_TRUE(mount.MountAgain()) << "the share did not come back";
        module.SendInvoices();
        TDMI restarted;
        restarted.SendInvoices();
        for (int i = 1; i <= 6; ++i)
            EXPECT_EQ(PostsOf("FA" + std::to_string(i)), 1u) << i;
        // Filed by the next batch once the share is back, as the access point has it.
        EXPECT_EQ(Names("INBOX"), std::vector<std::string>{});
        EXPECT_EQ(Names("SENT").size(), 6u);
        EXPECT_EQ(Awaiting(restarted.HeldDocuments), std::vector<std::string>{});
        fake.ClearAnswers();
        WorkingPath = scratch / "work";
    }
}

// The same with the share's server stopped right after the access point accepted the second of
// three documents, so that its filing hangs, and the program ended meanwhile by a stop signal (as
// "Ukončenie programu" ends it while an exchange hangs): the next start, the server going again,
// files the document without posting it again.
TEST_F(SendBatchShareGone, DocumentAcceptedWhileAnSshfsShareHangsIsPostedOnceAfterAStop)
{
    SshfsMount mount(scratch / "share", scratch / "mounted", scratch / "ssh");
    if (!mount.Mounted())
        GTEST_SKIP() << "no sshfs share here: " << mount.Why() << "; a stop during a hung filing is tested through the seams only";
    const std::filesystem::path work = scratch / "mounted" / "work";
    UseFakeAccessPoint(fake, kUser, kPassword, work);
    std::filesystem::remove(HeldDocumentsPath());
    std::filesystem::remove(HeldDocumentsJournalPath(HeldDocumentsPath()));
    fake.ClearRecords();
    for (int i = 1; i <= 3; ++i)
        PutInInbox(std::to_string(i) + ".xml", SmallInvoice("FA" + std::to_string(i)));
    const char* const accepted = R"({"statusCode":200,"message":"{id}"})";
    std::atomic<int> posts{0};
    FakeAnswer answer{200, accepted};
    answer.takes = true;
    answer.bodyFor = [&](const std::string&) -> std::string {
        if (++posts == 2)
            mount.Freeze();
        return accepted;
    };
    fake.SetAnswer("/api/peppol/send", answer);
    // Thawed however the test ends: a stopped server must not outlive it.
    struct Thawed {
        SshfsMount& mount;
        ~Thawed() { mount.Thaw(); }
    } thawed{mount};

    const pid_t child = ::fork();
    if (child == 0) {
        try {
            TDMI().SendInvoices();
        } catch (...) {
        }
        ::_exit(0);
    }
    const auto within = [](std::chrono::seconds limit, const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };
    int status = 0;
    bool reaped = false;
    const auto ended = [&] { return reaped = reaped || ::waitpid(child, &status, WNOHANG) == child; };
    // A batch that never got as far as the test expects is not left running behind a failure.
    struct Killed {
        pid_t child;
        const std::function<bool()>& ended;
        ~Killed()
        {
            if (ended())
                return;
            ::kill(child, SIGKILL);
            for (int i = 0; i < 250 && !ended(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    const std::function<bool()> endedCheck = ended;
    const Killed killed{child, endedCheck};
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return posts >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // its filing waits on the share
    EXPECT_FALSE(ended()) << "the filing did not wait on the stopped share";
    ::kill(child, SIGTERM);
    // A process waiting in the kernel on a share ends only once the share answers: the server
    // goes again, and the process ends at its next step.
    within(std::chrono::seconds(2), ended);
    mount.Thaw();
    if (!within(std::chrono::seconds(20), ended)) {
        ::kill(child, SIGKILL);
        FAIL() << "the stopped batch did not end once the share answered";
    }
    std::filesystem::remove(GetLockFilePath());

    bool heldInInboxAtAPost = false;
    FakeAnswer later{200, accepted};
    later.bodyFor = [&](const std::string&) -> std::string {
        heldInInboxAtAPost = heldInInboxAtAPost || std::filesystem::exists(work / "INBOX" / "2.xml");
        return accepted;
    };
    fake.SetAnswer("/api/peppol/send", later);
    TDMI next;
    next.SendInvoices();
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(PostsOf("FA" + std::to_string(i)), 1u) << i << "\n" << AllNotices(next);
    EXPECT_FALSE(heldInInboxAtAPost) << "a held document was still in INBOX at a post";
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{});
    EXPECT_EQ(Names("SENT").size(), 3u);
    fake.ClearAnswers();
    WorkingPath = scratch / "work";
}

// The access point answered, and the first step the batch then takes in the work folders (a look
// at INBOX, a write, a move) hangs, as on a share whose server stopped; the program is ended
// there by a stop signal (log-out, shutdown, "Ukončenie programu" while the exchange hangs). The
// answer was on record before that step: the next start files the document and posts it no
// second time.
TEST_F(SendBatchShareGone, DocumentAnsweredIsPostedOnceWhereTheProgramEndsWhileItsFirstStepAfterTheAnswerHangs)
{
    const std::filesystem::path work = WorkingPath;
    const std::filesystem::path answered = scratch / "answered";
    const std::filesystem::path hanging = scratch / "hanging";
    for (const Outcome& outcome : kOutcomes) {
        SCOPED_TRACE(outcome.what);
        StartOverAnswering(answered, outcome.body);
        std::filesystem::remove(hanging);
        const pid_t child = ::fork();
        if (child == 0) {
            // Every look, write, move, removal and sync in the work folders waits, once the
            // access point has answered, as on a share that hangs.
            const auto hang = [&](const std::filesystem::path& path) {
                const auto relative = path.lexically_relative(work);
                if (!relative.empty() && *relative.begin() != ".." && std::filesystem::exists(answered)) {
                    WriteBytes(hanging, path.string());
                    for (;;)
                        ::pause();
                }
                return 0;
            };
            SetFileFault(hang);
            SetCallFault([&](std::string_view, const std::filesystem::path& path) { return hang(path); });
            SetLookFault(hang);
            try {
                TDMI().SendInvoices();
            } catch (...) {
            }
            ::_exit(0);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(hanging) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool hung = std::filesystem::exists(hanging);
        ::kill(child, hung ? SIGTERM : SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(hung) << "the batch never took a step in the work folders after the answer";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        std::filesystem::remove(GetLockFilePath());

        bool heldInInboxAtAPost = false;
        FakeAnswer later{200, R"({"statusCode":200,"message":"{id}"})"};
        later.bodyFor = [&](const std::string&) -> std::string {
            heldInInboxAtAPost = heldInInboxAtAPost || std::filesystem::exists(work / "INBOX" / "2.xml");
            return R"({"statusCode":200,"message":"{id}"})";
        };
        fake.SetAnswer("/api/peppol/send", later);
        TDMI next;
        next.SendInvoices();
        EXPECT_EQ(PostsOf("FA2"), 1u) << "hung at " << ReadBytes(hanging) << "\n" << AllNotices(next);
        EXPECT_FALSE(heldInInboxAtAPost) << "a held document was still in INBOX at a post";
        EXPECT_EQ(Names("INBOX"), outcome.kind == TAwaitingKind::HeldMaybeTaken ? std::vector<std::string>{"2.xml.unclear"}
                                                                                 : std::vector<std::string>{});
        EXPECT_FALSE(IsHeld("2.xml"));
    }
}

// The record of what the access point answered stands until the filing that ends it is on the
// disk: at every sync of a work folder after the answer, the document is still held, and it is
// not held once the batch ends. With the program's folder and the work folders on two file
// systems, a power cut between the drop and those syncs would bring the document back to INBOX
// with no record, and the next start would post it again. The same for a held document filed by
// a later batch.
TEST_F(SendBatchShareGone, RecordOfAnAnswerIsDroppedOnlyOnceItsFilingIsOnTheDisk)
{
    const std::filesystem::path work = WorkingPath;
    struct Case {
        const char* what;
        const char* body;          // the access point's answer; none: held before, filed by this batch
        std::string to;            // the folder the document goes to
    };
    const Case cases[] = {
        {"accepted", R"({"statusCode":200,"message":"{id}"})", "SENT"},
        {"rejected", R"({"statusCode":400,"message":"BR-01"})", "ERROR"},
        {"maybe taken", "{}", "INBOX"},
        {"held before, filed by this batch", nullptr, "SENT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(work);
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            std::filesystem::create_directories(work / folder);
        std::filesystem::remove(HeldDocumentsPath());
        std::filesystem::remove(HeldDocumentsJournalPath(HeldDocumentsPath()));
                fake.ClearRecords();
        fake.ClearAnswers();
        PutInInbox("2.xml", SmallInvoice("FA2"));
        std::atomic<bool> answered{false};
        if (c.body) {
            FakeAnswer answer{200, c.body};
            answer.bodyFor = [&](const std::string&) -> std::string {
                answered = true;
                return c.body;
            };
            fake.SetAnswer("/api/peppol/send", answer);
        } else {
            std::string failure;
            const auto file = work / "INBOX" / "2.xml";
            ASSERT_TRUE(THeldDocuments().Hold(file, platform::ReadFileSnapshot(file, 1 << 20), THoldReason::Accepted, {},
                                              failure, {}, "FA2_sent.xml"))
                << failure;
            answered = true;
        }
        std::vector<std::string> syncs; // "<folder> held" or "<folder> dropped", after the answer
        SetFileFault([&](const std::filesystem::path& path) {
            for (const char* folder : {"INBOX", "SENT", "ERROR"})
                if (answered && path == work / folder)
                    syncs.push_back(std::string(folder) + (IsHeld("2.xml") ? " held" : " dropped"));
            return 0;
        });
        TDMI module;
        module.SendInvoices();
        SetFileFault({});
        EXPECT_EQ(PostsOf("FA2"), c.body ? 1u : 0u);
        EXPECT_TRUE(std::find(syncs.begin(), syncs.end(), c.to + " held") != syncs.end()) << testing::PrintToString(syncs);
        EXPECT_TRUE(std::find(syncs.begin(), syncs.end(), "INBOX held") != syncs.end()) << testing::PrintToString(syncs);
        for (const std::string& sync : syncs)
            EXPECT_TRUE(sync.ends_with(" held")) << testing::PrintToString(syncs);
        EXPECT_FALSE(IsHeld("2.xml")) << AllNotices(module);
        EXPECT_FALSE(std::filesystem::exists(work / "INBOX" / "2.xml"));
    }
}
