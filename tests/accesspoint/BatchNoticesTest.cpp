/*
 * Tests how a send or receive batch reports why it stopped. The first two tests check
 * CombineNotices, which folds title/text notices into one. With none it returns empty fields, and
 * with one it returns that notice as is. With several it titles them with their count, joins them
 * with blank lines and cuts them off after a limit. BatchWaits gives each case fresh work folders
 * holding two invoices to send and one waiting document. A case then plants a lock or installs
 * look or call faults before one batch runs. Every case expects nothing handled, no request made
 * and exactly one notice saying why and when the exchange goes on.
 */
#include "BatchFixture.h"

#include "accesspoint/BatchLock.h"
#include "accesspoint/FileSteps.h"
#include "accesspoint/TDMI.h"
#include "platform/DateTime.h"

#include <cerrno>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

TEST(BatchNotices, OneMessageForTheWholeBatch)
{
    // With no notices both fields are empty, so a caller has nothing to show.
    EXPECT_EQ(CombineNotices({}).Title, "");
    EXPECT_EQ(CombineNotices({}).Text, "");

    const TBatchNotice single = CombineNotices({{"Chyba vo vstupných XML datách.", "a.xml: zlé XML"}});
    EXPECT_EQ(single.Title, "Chyba vo vstupných XML datách.");
    EXPECT_EQ(single.Text, "a.xml: zlé XML");

    const TBatchNotice plain = CombineNotices({{"", "odpoveď sa nedá zapísať"}});
    EXPECT_EQ(plain.Title, "");
    EXPECT_EQ(plain.Text, "odpoveď sa nedá zapísať");

    // Two notices get a count title, and each text follows its title (if any) on the next CRLF
    // line: "Prvá\r\na", then a blank line, then "b".
    const TBatchNotice two = CombineNotices({{"Prvá", "a"}, {"", "b"}});
    EXPECT_EQ(two.Title, "Počas komunikácie s poštárom nastali chyby: 2");
    EXPECT_EQ(two.Text, "Prvá\r\na\r\n\r\nb");
}

TEST(BatchNotices, ManyAreCutWithAPointerToTheLog)
{
    std::vector<TBatchNotice> notices;
    for (int i = 0; i < 12; ++i)
        notices.push_back({"T", std::to_string(i)});
    // With a limit of 10 for 12 notices, notices 0 to 9 are kept, so "T\r\n9" appears and
    // "T\r\n10" does not; the title still counts all 12, and the other 2 are summarised with a
    // pointer to the error log.
    const TBatchNotice combined = CombineNotices(notices, 10);
    EXPECT_EQ(combined.Title, "Počas komunikácie s poštárom nastali chyby: 12");
    EXPECT_NE(combined.Text.find("T\r\n9"), std::string::npos);
    EXPECT_EQ(combined.Text.find("T\r\n10"), std::string::npos);
    EXPECT_NE(combined.Text.find("… a ďalšie: 2 (errorLog.txt v priečinku ERROR)"), std::string::npos);
}

namespace {

class BatchWaits : public BatchFixture {
protected:
    // Work folders of their own for one case, with a document to send and one to receive.
    void Afresh(const std::string& what)
    {
        // Each case gets its own folders under scratch, so files left by an earlier case cannot
        // change its outcome.
        WorkingPath = scratch / "cases" / what;
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            std::filesystem::create_directories(WorkingPath / folder);
        PutInInbox("1.xml", SmallInvoice("FA1"));
        PutInInbox("2.xml", SmallInvoice("FA2"));
        FakeWaitingDocument document;
        document.xml = SmallInvoice("PR1");
        fake.AddWaitingDocument(document);
        // Records are cleared after setup, so the later checks of sent documents and requests see
        // only the batch's own calls.
        fake.ClearRecords();
    }
    // Writes raw bytes at the lock path, as though another holder had taken the lock.
    static void Plant(const std::string& bytes) { std::ofstream(GetLockFilePath(), std::ios::binary) << bytes; }
};

// A machine id not this machine's.
const char* const kOtherMachine = "0123456789abcdef0123456789abcdef";

} // namespace

// Every way a batch returns without its work, or stops before its end, tells why and when the
// exchange goes on; a share's error is told as the share's, never as another copy's doing.
TEST_F(BatchWaits, EveryBatchThatDoesNotRunOrStopsSaysWhyAndWhenItGoesOn)
{
    using namespace std::chrono;
    // The parent process is alive on this boot and is not the test itself, so a mark with its pid
    // reads as a running copy.
    const long otherProcess = static_cast<long>(::getppid());
    const std::string thisBoot = TBatchLock::BootId();
    ASSERT_FALSE(thisBoot.empty()) << "the system tells no boot id";
    struct Case {
        const char* what;
        std::function<void()> plant; // before the batch
        std::vector<std::string> says;
        std::string never = "iná kópia programu ju mohla považovať";
        std::function<void(const std::string&)> check = {}; // of the text, beyond `says`
    };
    // When a crashed batch's lock is removed: once left unwritten for long by the folder's clock.
    const auto goesOnWhenUnwrittenLong = [](const std::string& text) {
        struct stat info {};
        ASSERT_EQ(::stat(GetLockFilePath().c_str(), &info), 0);
        const auto written = system_clock::time_point(duration_cast<system_clock::duration>(
            seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec)));
        // The expected time is the lock's mtime plus UnwrittenMinutes, rounded up to a minute and
        // shown to minute precision (16 characters). The next minute is also accepted, as the
        // batch may compute it a moment later; with a mtime of 10:03:20 and 30 minutes, "po
        // …10:34." or "…10:35." passes.
        const auto minute = ceil<minutes>(written + minutes(TBatchLock::UnwrittenMinutes));
        const auto shown = [](system_clock::time_point at) {
            return "po " + platform::FormatLogStamp(platform::FromTimePoint(at)).substr(0, 16) + ".";
        };
        EXPECT_TRUE(text.find(shown(minute)) != std::string::npos || text.find(shown(minute + minutes(1))) != std::string::npos)
            << text;
    };
    // Each case says what to plant, the parts its notice must contain, a phrase it must not
    // contain and an optional extra check.
    const std::vector<Case> cases = {
        {"live batch of another copy on this PC",
         [&] { Plant(TBatchLock::OwnerMark(otherProcess, thisBoot)); },
         {"patrí výmene inej kópie programu Viverada na tomto počítači", "po jej skončení"}},
        {"batch of another PC",
         [] { Plant(TBatchLock::OwnerMark(4242, "0b1d2c3e-0000-4000-8000-000000000009", kOtherMachine)); },
         {"na inom počítači (proces 4242)", "po jej skončení"}},
        {"crashed batch of another boot, being timed",
         [] { Plant(TBatchLock::OwnerMark(4242, "0b1d2c3e-0000-4000-8000-000000000009", TBatchLock::MachineId())); },
         {"pred jeho reštartom", "Ak ho dovtedy nikto neprepíše, výmena pokračuje pri prvej komunikácii po "},
         "iná kópia programu ju mohla považovať",
         goesOnWhenUnwrittenLong},
        {"batch of an earlier version",
         [] { Plant(TBatchLock::OwnerMark(4242, "0b1d2c3e-0000-4000-8000-000000000009", TBatchLock::MachineId(), false)); },
         {"staršej verzie programu Viverada", "po jeho odstránení"}},
        {"another program's lock", [] { Plant("LOCK\n"); }, {"vytvoril iný program", "po jeho odstránení"}},
        {"lock the share cannot read",
         [] {
             Plant("LOCK\n");
             // EIO on looking at the lock path means a lock exists but cannot be read.
             SetLookFault([](const std::filesystem::path& path) { return path == GetLockFilePath() ? EIO : 0; });
         },
         {"nie je možné čítať", "chybu pracovného priečinka alebo zdieľaného disku", "keď pracovný priečinok odpovie"}},
        {"lock taken between the look and the take",
         [&] {
             SetCallFault([&](std::string_view call, const std::filesystem::path& path) {
                 // On the batch's write of its lock, another copy's live mark is planted first,
                 // but only while no lock exists, so the race is staged once.
                 if (call == "write" && path == GetLockFilePath() && !TBatchLock::Exists(path))
                     Plant(TBatchLock::OwnerMark(otherProcess, thisBoot));
                 return 0;
             });
         },
         {"patrí výmene inej kópie programu Viverada na tomto počítači", "po jej skončení"}},
        {"lock's name showing nothing to the share while it stands",
         [] {
             // ENOENT on each look makes the batch's own lock seem absent while it stands.
             SetLookFault([](const std::filesystem::path& path) { return path == GetLockFilePath() ? ENOENT : 0; });
         },
         {"Výmena nenašla svoj súbor zámku", "chybu pracovného priečinka alebo zdieľaného disku",
          "Pokračuje pri ďalšej komunikácii, keď bude pracovný priečinok dostupný."}},
        {"lock removed by another copy while it stands",
         [] {
             SetLookFault([](const std::filesystem::path& path) {
                 // Each look deletes the real lock, so the batch finds it gone; its notice must
                 // blame another copy, not the folder.
                 if (path == GetLockFilePath())
                     std::filesystem::remove(path);
                 return 0;
             });
         },
         {"už nepatrí tejto výmene", "iná kópia programu", "Pokračuje pri ďalšej komunikácii."},
         "chybu pracovného priečinka"},
    };
    // Every case runs once for receiving and once for sending.
    for (const bool send : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(send ? "send: " : "receive: ") + c.what);
            Afresh(std::string(send ? "send-" : "receive-") + c.what);
            c.plant();
            TDMI pc;
            const int handled = send ? pc.SendInvoices() : pc.ReceiveInvoices();
            // Faults are cleared before the checks and the removal below, so those file operations
            // see the real folder.
            SetLookFault({});
            SetCallFault({});
            EXPECT_EQ(handled, 0);
            EXPECT_TRUE(fake.SentDocuments().empty());
            EXPECT_TRUE(fake.RequestsTo("/api/peppol/receive").empty());
            EXPECT_EQ(pc.BatchNotices.size(), 1u);
            // Guards the [0] index when the expected single notice is missing.
            if (pc.BatchNotices.empty())
                continue;
            const TBatchNotice& notice = pc.BatchNotices[0];
            EXPECT_NE((notice.Title + notice.Text).find("Výmena s poštárom "), std::string::npos) << notice.Text;
            for (const std::string& part : c.says)
                EXPECT_NE(notice.Text.find(part), std::string::npos) << notice.Text;
            EXPECT_EQ(notice.Text.find(c.never), std::string::npos) << notice.Text;
            if (c.check)
                c.check(notice.Text);
            // Removes the lock so the next case starts without one.
            std::filesystem::remove(GetLockFilePath());
        }
}
