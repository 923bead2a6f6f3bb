#include "accesspoint/AwaitingDecision.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The window stamps INBOX every few seconds to follow the user's decisions: a stamp that finds
// nothing changed lists no INBOX, whatever it holds, and a change is still seen within a tick.

namespace {

using namespace std::chrono_literals;

// A folder time the file system keeps, in whole seconds long past.
constexpr std::int64_t kFolderTime = 1'700'000'000;

// Sets the folder's modification time to `seconds`, as a clock of that granularity shows it.
void SetFolderTime(const std::filesystem::path& folder, std::int64_t seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

// A document's name as a stamp lists it: with the kind of entry.
std::string ListedFile(const std::string& name)
{
    return name + '\0' + std::to_string(static_cast<int>(std::filesystem::file_type::regular));
}

// An INBOX with a document, a held one and a file the window does not list, stamped by a stamper
// on a steady clock the test moves.
struct Scene {
    explicit Scene(bool coarseTimes) : coarse(coarseTimes)
    {
        WriteBytes(inbox / "1.xml", "<Invoice/>");
        WriteBytes(inbox / "held.xml", "<Invoice/>");
        WriteBytes(inbox / "notes.txt", "");
        SetFolderTime(inbox, kFolderTime);
    }

    // A stamp at `at` seconds of the steady clock, the held document watched.
    TInboxStamp StampAt(double at, bool listAnyway = false)
    {
        now = std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(at)));
        return stamper.Stamp(inbox, {"held.xml"}, folder.Path() / "heldDocuments.json", checksEnded, listAnyway);
    }

    ScratchFolder folder{"viverada-inbox-stamper"};
    std::filesystem::path inbox = folder.Path() / "INBOX";
    std::chrono::steady_clock::time_point now;
    std::uint64_t checksEnded = 0;
    // A file system whose folder times have a granularity: the test sets them, and it shows no
    // change time apart from them (as FAT keeps none).
    bool coarse = false;
    TInboxStamper stamper{[this] { return now; },
                          [this](const std::filesystem::path& path) {
                              auto status = FolderStatus(path);
                              if (status && coarse)
                                  status->ChangedNs = 0;
                              return status;
                          }};
};

} // namespace

// Ticks a second apart over a folder that does not change: listed until two listings kSettle
// apart saw it alike, then not again.
TEST(InboxStamper, UnchangedFolderIsListedNoMoreOnceSettled)
{
    for (const bool coarse : {false, true}) {
        SCOPED_TRACE(coarse ? "coarse folder times" : "folder times in ns");
        Scene scene(coarse);
        const TInboxStamp first = scene.StampAt(0);
        for (int second = 1; second <= 20; ++second)
            EXPECT_EQ(scene.StampAt(second), first) << second;
        EXPECT_EQ(scene.stamper.Listings(), 3u); // at 0, 1 and 2 s
    }
}

// Each case changes the disk after the folder was stamped at 0 s (and, when `settled`, stamped
// alike until trusted), then stamps 3 s on: the change is seen, and listed when it is INBOX's.
TEST(InboxStamper, ChangeIsSeenByTheNextStamp)
{
    struct Case {
        const char* what;
        bool coarse;
        bool settled;
        std::function<void(Scene&)> change;
        bool listed; // the stamp lists INBOX
    };
    const Case cases[] = {
        // The name came within the time unit of the listing that saw the old names: the folder's
        // status is the same, and a single listing must not be trusted.
        {"name added in the listing's second", true, false,
         [](Scene& t) {
             WriteBytes(t.inbox / "2.xml", "<Invoice/>");
             SetFolderTime(t.inbox, kFolderTime);
         },
         true},
        {"name added later", true, true,
         [](Scene& t) {
             WriteBytes(t.inbox / "2.xml", "<Invoice/>");
             SetFolderTime(t.inbox, kFolderTime + 4);
         },
         true},
        {"name added, times in ns", false, true, [](Scene& t) { WriteBytes(t.inbox / "2.xml", "<Invoice/>"); },
         true},
        {"name removed", false, true, [](Scene& t) { std::filesystem::remove(t.inbox / "1.xml"); }, true},
        {"folder planted under a document's name", false, true,
         [](Scene& t) {
             std::filesystem::remove(t.inbox / "1.xml");
             std::filesystem::create_directory(t.inbox / "1.xml");
         },
         true},
        // Another folder put in INBOX's place, with the same time: only its inode tells.
        {"folder replaced", true, true,
         [](Scene& t) {
             std::filesystem::rename(t.inbox, t.folder.Path() / "INBOX.old");
             std::filesystem::create_directories(t.inbox);
             WriteBytes(t.inbox / "held.xml", "<Invoice/>");
             SetFolderTime(t.inbox, kFolderTime);
         },
         true},
        {"folder gone", false, true, [](Scene& t) { std::filesystem::remove_all(t.inbox); }, true},
        // A held file is looked at on every stamp, INBOX not listed for it.
        {"held document saved over", true, true,
         [](Scene& t) {
             WriteBytes(t.inbox / "held.xml", "<Invoice>another</Invoice>");
             SetFolderTime(t.inbox, kFolderTime);
         },
         false},
        {"holds written", true, true, [](Scene& t) { WriteBytes(t.folder.Path() / "heldDocuments.json", "[]"); },
         false},
        {"a hold added to the journal", true, true,
         [](Scene& t) { WriteBytes(t.folder.Path() / "heldDocuments.journal", "\n{}"); }, false},
        {"check of a held file ended", true, true, [](Scene& t) { ++t.checksEnded; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene(c.coarse);
        const TInboxStamp before = scene.StampAt(0);
        double at = 0;
        if (c.settled) {
            for (at = 1; at <= 3; ++at)
                ASSERT_EQ(scene.StampAt(at), before);
            ASSERT_EQ(scene.stamper.Listings(), 3u);
        }
        c.change(scene);
        const std::uint64_t listings = scene.stamper.Listings();
        EXPECT_NE(scene.StampAt(at + 3), before);
        EXPECT_EQ(scene.stamper.Listings() - listings, c.listed ? 1u : 0u);
    }
}

// A folder that cannot be listed, or whose status once stood still while its names changed (seen
// by a listing the window's rebuild asked for), is listed at every stamp.
TEST(InboxStamper, FolderNotToBeTrustedIsListedEveryStamp)
{
    struct Case {
        const char* what;
        std::function<void(Scene&)> change;
    };
    const Case cases[] = {
        {"folder missing", [](Scene& t) { std::filesystem::remove_all(t.inbox); }},
        {"status stood still",
         [](Scene& t) {
             WriteBytes(t.inbox / "2.xml", "<Invoice/>");
             SetFolderTime(t.inbox, kFolderTime);
             EXPECT_EQ(t.StampAt(3), t.StampAt(2)); // trusted: not listed
             EXPECT_EQ(t.stamper.Listings(), 3u);
             const TInboxStamp listed = t.StampAt(4, true);
             EXPECT_NE(std::find(listed.Names->begin(), listed.Names->end(), ListedFile("2.xml")), listed.Names->end());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene(true);
        for (int second = 0; second <= 2; ++second)
            scene.StampAt(second);
        c.change(scene);
        const TInboxStamp first = scene.StampAt(10);
        for (int second = 11; second <= 20; ++second) {
            const std::uint64_t listings = scene.stamper.Listings();
            EXPECT_EQ(scene.StampAt(second), first) << second;
            EXPECT_EQ(scene.stamper.Listings(), listings + 1) << second;
        }
    }
}

// The work folder pointed at another one: its INBOX is listed afresh, and trusted only as any is.
TEST(InboxStamper, AnotherInboxIsListedAfresh)
{
    Scene scene(false);
    for (int second = 0; second <= 2; ++second)
        scene.StampAt(second);
    ScratchFolder other{"viverada-inbox-stamper-other"};
    WriteBytes(other / "INBOX" / "9.xml", "<Invoice/>");
    scene.inbox = other / "INBOX";
    const TInboxStamp first = scene.StampAt(3);
    ASSERT_EQ(scene.stamper.Listings(), 4u);
    EXPECT_EQ(*first.Names, std::vector<std::string>{ListedFile("9.xml")});
    for (int second = 4; second <= 10; ++second)
        EXPECT_EQ(scene.StampAt(second), first);
    EXPECT_EQ(scene.stamper.Listings(), 6u); // at 3, 4 and 5 s
}

// Where INBOX's status tells nothing, the tick looks at the few names a waiting document's row and
// advice rest on: any change of one that the listing would show is seen, and nothing else counts.
TEST(StandsAsListed, SeesEveryChangeOfTheNamesARowAndItsAdviceRestOn)
{
    struct Case {
        const char* what;
        TAwaitingDocument listed;
        std::function<void(const std::filesystem::path& inbox)> change;
        bool stands;
    };
    const TAwaitingDocument unclear{"1.xml.unclear", TAwaitingKind::MaybeTaken, {}, "1.xml"};
    const TAwaitingDocument numbered{"2.xml.unclear", TAwaitingKind::MaybeTaken, {}, "2-2.xml"}; // 2.xml taken
    const TAwaitingDocument sent{"3.xml.sent", TAwaitingKind::AcceptedUnfiled, {}, {}};
    const TAwaitingDocument held{"4.xml", TAwaitingKind::HeldMaybeTaken, {}, "4-2.xml"};
    const auto file = [](const char* name) { return [name](const std::filesystem::path& inbox) { WriteBytes(inbox / name, "x"); }; };
    const auto gone = [](const char* name) { return [name](const std::filesystem::path& inbox) { std::filesystem::remove(inbox / name); }; };
    const auto folder = [](const char* name) {
        return [name](const std::filesystem::path& inbox) {
            std::filesystem::remove(inbox / name);
            std::filesystem::create_directory(inbox / name);
        };
    };
    const auto link = [](const char* name, const char* to) {
        return [name, to](const std::filesystem::path& inbox) {
            std::filesystem::remove(inbox / name);
            std::filesystem::create_symlink(inbox / to, inbox / name);
        };
    };
    const Case cases[] = {
        {"nothing changed", unclear, [](const std::filesystem::path&) {}, true},
        {"the file saved over", unclear, file("1.xml.unclear"), true},
        {"a name the advice does not rest on taken", unclear, file("1-2.xml"), true},
        {"renamed back", unclear, [](const std::filesystem::path& inbox) { std::filesystem::rename(inbox / "1.xml.unclear", inbox / "1.xml"); }, false},
        {"moved away", unclear, gone("1.xml.unclear"), false},
        {"a folder in its place", unclear, folder("1.xml.unclear"), false},
        {"a link in its place", unclear, link("1.xml.unclear", "4.xml"), false},
        {"its name to go out under taken by a file", unclear, file("1.xml"), false},
        {"its name to go out under taken by a folder", unclear, folder("1.xml"), false},
        {"its name to go out under taken by a link to nowhere", unclear, link("1.xml", "nowhere.xml"), false},
        {"a numbered name still the first free", numbered, file("2-3.xml"), true},
        {"a numbered name taken", numbered, file("2-2.xml"), false},
        {"a name before the numbered one freed", numbered, gone("2.xml"), false},
        {"accepted: the name without its suffix taken", sent, file("3.xml"), true},
        {"accepted: moved to SENT", sent, gone("3.xml.sent"), false},
        {"held: its name to go out under taken", held, file("4-2.xml"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch{"viverada-stands-as-listed"};
        const std::filesystem::path inbox = scratch.Path() / "INBOX";
        for (const char* name : {"1.xml.unclear", "2.xml.unclear", "2.xml", "3.xml.sent", "4.xml"})
            WriteBytes(inbox / name, "<Invoice/>");
        ASSERT_TRUE(StandsAsListed(inbox, c.listed));
        c.change(inbox);
        EXPECT_EQ(StandsAsListed(inbox, c.listed), c.stands);
    }
}

// A name is seen missing only where the file system says so; whatever else stands there is no
// missing file, and a FIFO planted under the name is never opened (a writer waiting on it would
// be let through).
TEST(SeenMissing, IsToldOnlyByNoSuchFileAndOpensNothingButAFile)
{
    ScratchFolder scratch{"viverada-seen-missing"};
    const std::filesystem::path inbox = scratch.Path() / "INBOX";
    WriteBytes(inbox / "file.xml.unclear", "<Invoice/>");
    std::filesystem::create_directory(inbox / "folder.xml.unclear");
    std::filesystem::create_symlink(inbox / "nowhere.xml", inbox / "link.xml.unclear");
    ASSERT_EQ(::mkfifo((inbox / "fifo.xml.unclear").c_str(), 0600), 0);
    const struct {
        const char* name;
        bool missing;
    } cases[] = {
        {"gone.xml.unclear", true},  {"file.xml.unclear", false}, {"folder.xml.unclear", false},
        {"link.xml.unclear", false}, {"fifo.xml.unclear", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SeenMissing(inbox / c.name), c.missing);
    }

    // A writer waiting for a reader of the FIFO stays waiting.
    std::atomic<bool> through{false};
    std::thread writer([&] {
        const int fd = ::open((inbox / "fifo.xml.unclear").c_str(), O_WRONLY | O_CLOEXEC);
        through = true;
        if (fd >= 0)
            ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(SeenMissing(inbox / "fifo.xml.unclear"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(through);
    // Lets the writer end.
    const int reader = ::open((inbox / "fifo.xml.unclear").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0)
        ::close(reader);
}
