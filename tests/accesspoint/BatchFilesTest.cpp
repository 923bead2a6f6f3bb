#include "accesspoint/BatchFiles.h"
#include "accesspoint/BatchLock.h"
#include "accesspoint/ClaimKey.h"
#include "accesspoint/LeftClaims.h"
#include "platform/Exception.h"
#include "platform/ExecutablePath.h"

#include "KilledClaim.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Clears the file fault seam when a test ends, however it ends.
struct FaultReset {
    ~FaultReset()
    {
        SetFileFault({});
        SetCallFault({});
    }
};

// The executable's folder, where the key of the claim notes is, in `folder` while the test runs,
// never beside the test program.
struct InstallFolder {
    explicit InstallFolder(const std::filesystem::path& folder)
    {
        std::filesystem::create_directories(folder);
        platform::SetExecutableDir(folder);
    }
    ~InstallFolder() { platform::SetExecutableDir({}); }
    InstallFolder(const InstallFolder&) = delete;
    InstallFolder& operator=(const InstallFolder&) = delete;
};

} // namespace

TEST(BatchFiles, ListsRegularXmlFilesOfAnyCaseInNameOrder)
{
    ScratchFolder scratch("viverada-files");
    const auto inbox = scratch / "INBOX";
    for (const char* name : {"b.xml", "A.XML", "c.Xml", "notes.txt", "x.xml.bak", "download.now", ".hidden.xml"})
        scratch.Write(std::string("INBOX/") + name, "<a/>");
    std::filesystem::create_directories(inbox / "folder.xml");
    std::filesystem::create_symlink(inbox / "b.xml", inbox / "link.xml");
    std::filesystem::create_symlink(scratch / "nowhere.xml", inbox / "dangling.xml");

    std::vector<std::string> listed;
    for (const auto& file : ListDocumentFiles(inbox, ".xml"))
        listed.push_back(file.filename().string());
    EXPECT_EQ(listed, (std::vector<std::string>{".hidden.xml", "A.XML", "b.xml", "c.Xml"}));
    EXPECT_THROW(ListDocumentFiles(scratch / "missing", ".xml"), platform::Exception);
}

TEST(BatchFiles, MoveNeverReplacesAFile)
{
    ScratchFolder scratch("viverada-files");
    std::filesystem::create_directories(scratch / "SENT");
    const auto target = scratch / "SENT" / "250301_1_FA1 (-1).xml";
    scratch.Write("SENT/250301_1_FA1 (-1).xml", "older");
    scratch.Write("SENT/250301_1_FA1 (-1)-2.xml", "older 2");

    EXPECT_EQ(MoveFileKeepingOthers(scratch.Write("a.xml", "newer"), target),
              scratch / "SENT" / "250301_1_FA1 (-1)-3.xml");
    EXPECT_EQ(ReadBytes(target), "older");
    EXPECT_EQ(ReadBytes(scratch / "SENT" / "250301_1_FA1 (-1)-3.xml"), "newer");
    EXPECT_FALSE(std::filesystem::exists(scratch / "a.xml"));

    EXPECT_EQ(MoveFileKeepingOthers(scratch.Write("b.xml", "free"), scratch / "SENT" / "free.xml"),
              scratch / "SENT" / "free.xml");
}

TEST(BatchFiles, FailedMoveLeavesTheFileWhereItWas)
{
    ScratchFolder scratch("viverada-files");
    const auto source = scratch.Write("a.xml", "doc");
    EXPECT_THROW(MoveFileKeepingOthers(source, scratch / "SENT" / "a.xml"), platform::Exception);
    EXPECT_THROW(MoveFileReplacing(source, scratch / "ERROR" / "a.xml"), platform::Exception);
    EXPECT_EQ(ReadBytes(source), "doc");
    EXPECT_THROW(MoveFileKeepingOthers(scratch / "gone.xml", scratch / "b.xml"), platform::Exception);
}

TEST(BatchFiles, ReplacingMoveAndWriteTakeTheName)
{
    ScratchFolder scratch("viverada-files");
    const auto target = scratch.Write("ERROR/a.xml", "older");
    MoveFileReplacing(scratch.Write("INBOX/a.xml", "newer"), target);
    EXPECT_EQ(ReadBytes(target), "newer");
    EXPECT_FALSE(std::filesystem::exists(scratch / "INBOX" / "a.xml"));

    WriteFileReplacing(scratch / "ERROR" / "a.json", "first");
    WriteFileReplacing(scratch / "ERROR" / "a.json", "second");
    EXPECT_EQ(ReadBytes(scratch / "ERROR" / "a.json"), "second");
    EXPECT_EQ(FileNames(scratch / "ERROR"), (std::vector<std::string>{"a.json", "a.xml"}));
}

TEST(BatchFiles, WrittenFileKeepsOtherContentAndRepeatsNothing)
{
    ScratchFolder scratch("viverada-files");
    std::filesystem::create_directories(scratch / "IMPORT");
    const auto target = scratch / "IMPORT" / "250301_1_FA1 (77).xml";

    EXPECT_EQ(WriteFileKeepingOthers(target, "document"), target);
    // The same document received again is already there.
    EXPECT_EQ(WriteFileKeepingOthers(target, "document"), target);
    // Another one under the same name lands beside it.
    EXPECT_EQ(WriteFileKeepingOthers(target, "other"), scratch / "IMPORT" / "250301_1_FA1 (77)-2.xml");
    EXPECT_EQ(ReadBytes(target), "document");
    EXPECT_EQ(FileNames(scratch / "IMPORT"),
              (std::vector<std::string>{"250301_1_FA1 (77)-2.xml", "250301_1_FA1 (77).xml"}));
    EXPECT_THROW(WriteFileKeepingOthers(scratch / "missing" / "a.xml", "x"), platform::Exception);
}

TEST(BatchFiles, ReadOnlyFolderLeavesNoTemporaryFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    ScratchFolder scratch("viverada-files");
    std::filesystem::create_directories(scratch / "RECEIVE");
    std::filesystem::permissions(scratch / "RECEIVE", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_THROW(WriteFileKeepingOthers(scratch / "RECEIVE" / "a.xml", "x"), platform::Exception);
    std::filesystem::permissions(scratch / "RECEIVE", std::filesystem::perms::owner_all);
    EXPECT_TRUE(FileNames(scratch / "RECEIVE").empty());
}

TEST(BatchFiles, OldTemporaryFilesOfCutWritesAreRemovedAndNothingElse)
{
    ScratchFolder scratch("viverada-files");
    const auto folder = scratch / "IMPORT";
    const auto now = std::filesystem::file_time_type::clock::now();
    const auto dayAgo = now - std::chrono::hours(24);
    struct Case {
        const char* name;
        bool old;
        bool removed;
    };
    const Case cases[] = {
        {".viverada-Ab3xYz", true, true},                   // a batch's temporary file
        {".viverada-250301_1_FA1 (7).xml.tmp", true, true}, // a writer's temporary file
        {".viverada-Ab3xY0", false, false},                 // maybe still being written
        {".viverada-INV1.xml.tmp", false, false},
        {".notes.tmp", true, false},                        // a user's
        {".FV001.xml.tmp", true, false},                    // another program's cut write
        {".viverada-.tmp", true, false},
        {".received-7", true, false},             // a received document waiting to be filed
        {".received-7.ready", true, false},
        {"FA1.xml.unclear", true, false},         // set aside for the user: the access point may have it
        {"FA1.xml.sent", true, false},            // accepted, set aside where no folder took it
        {".viverada-toolong", true, false},
        {".hidden.xml", true, false},
        {"visible.tmp", true, false},
        {"250301_1_FA1 (7).xml", true, false},
    };
    for (const Case& c : cases) {
        const auto file = scratch.Write(std::string("IMPORT/") + c.name, "x");
        std::filesystem::last_write_time(file, c.old ? dayAgo - std::chrono::minutes(1) : now - std::chrono::hours(23));
    }
    std::filesystem::create_symlink(folder / "250301_1_FA1 (7).xml", folder / ".viverada-link00");
    std::filesystem::create_directories(folder / ".viverada-dir000");

    RemoveLeftTemporaryFiles(folder, dayAgo);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.removed);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(folder / ".viverada-link00"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / ".viverada-dir000"));
    RemoveLeftTemporaryFiles(scratch / "missing", dayAgo); // nothing to do, nothing thrown
}

TEST(BatchFiles, SnapshotHoldsTheBytesReadAndRefusesWhatIsNoDocumentFile)
{
    ScratchFolder scratch("viverada-files");
    const auto file = scratch.Write("INBOX/a.xml", "<a/>\r\n");
    const TFileSnapshot snapshot = ReadFileSnapshot(file, 6);
    EXPECT_EQ(snapshot.Bytes, "<a/>\r\n");
    EXPECT_TRUE(IsUnchanged(file, snapshot));

    std::filesystem::create_directories(scratch / "INBOX" / "folder.xml");
    std::filesystem::create_symlink(file, scratch / "INBOX" / "link.xml");
    for (const auto& refused : {scratch / "INBOX" / "folder.xml", scratch / "INBOX" / "link.xml",
                                scratch / "INBOX" / "gone.xml"}) {
        SCOPED_TRACE(refused.string());
        EXPECT_THROW(ReadFileSnapshot(refused, 100), platform::Exception);
    }
    try {
        ReadFileSnapshot(file, 5);
        ADD_FAILURE() << "a file over the limit was read";
    } catch (const platform::Exception& failure) {
        EXPECT_NE(std::string(failure.what()).find("MAXDOCSIZE"), std::string::npos) << failure.what();
    }
}

TEST(BatchFiles, OnlyTheVersionReadIsMovedOrRemoved)
{
    struct Case {
        const char* name;
        void (*change)(const std::filesystem::path& file); // after the reading
        bool kept;                                        // the file is not the version read any more
    };
    const Case cases[] = {
        {"unchanged", [](const std::filesystem::path&) {}, false},
        {"rewritten in place", [](const std::filesystem::path& file) { WriteBytes(file, "<b/>\r\n"); }, true},
        {"grown", [](const std::filesystem::path& file) { WriteBytes(file, "<a/>\r\n<!-- more -->"); }, true},
        {"saved beside and renamed over",
         [](const std::filesystem::path& file) {
             WriteBytes(file.string() + ".tmp", "<a/>\r\n");
             std::filesystem::rename(file.string() + ".tmp", file);
         },
         true},
        {"removed", [](const std::filesystem::path& file) { std::filesystem::remove(file); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool replace : {false, true}) {
            ScratchFolder scratch("viverada-files");
            std::filesystem::create_directories(scratch / "SENT");
            const auto file = scratch.Write("INBOX/a.xml", "<a/>\r\n");
            const TFileSnapshot snapshot = ReadFileSnapshot(file, 100);
            c.change(file);
            const std::string now = std::filesystem::exists(file) ? ReadBytes(file) : "";
            const auto where = MoveFileIfUnchanged(file, scratch / "SENT" / "s.xml", snapshot, replace);
            EXPECT_EQ(where.has_value(), !c.kept);
            if (c.kept) {
                EXPECT_TRUE(FileNames(scratch / "SENT").empty());
                if (!now.empty()) {
                    EXPECT_EQ(ReadBytes(file), now);
                }
            } else {
                EXPECT_EQ(where, scratch / "SENT" / "s.xml");
                EXPECT_EQ(ReadBytes(scratch / "SENT" / "s.xml"), "<a/>\r\n");
                EXPECT_FALSE(std::filesystem::exists(file));
            }
        }
        ScratchFolder scratch("viverada-files");
        const auto file = scratch.Write("INBOX/a.xml", "<a/>\r\n");
        const TFileSnapshot snapshot = ReadFileSnapshot(file, 100);
        c.change(file);
        EXPECT_EQ(RemoveFileIfUnchanged(file, snapshot), !c.kept);
        EXPECT_EQ(std::filesystem::exists(file), c.kept && std::string(c.name) != "removed");
    }
}

TEST(BatchFiles, UnreadableFileIsBrokenOnlyOnceThisProgramSawItUnchangedForAMinute)
{
    using namespace std::chrono_literals;
    const auto start = std::chrono::system_clock::now();
    TFileSnapshot version;
    version.Bytes = "<Invoice>";
    version.Device = 1;
    version.Inode = 2;
    version.ModifiedNs = 3;
    TFileSnapshot grown = version;
    grown.Bytes += "<cbc:ID>";
    TFileSnapshot touched = version;
    touched.ModifiedNs = 4;
    TFileSnapshot replaced = version;
    replaced.Inode = 5;
    struct Look {
        std::chrono::seconds at; // after the first look, by this program's clock
        const TFileSnapshot* file;
        TUnreadableStep step;
    };
    struct Case {
        const char* name;
        std::vector<Look> looks;
    };
    const Case cases[] = {
        {"unchanged for a minute", {{0s, &version, TUnreadableStep::Wait}, {60s, &version, TUnreadableStep::SetAside}}},
        {"two looks within the minute", {{0s, &version, TUnreadableStep::Wait}, {59s, &version, TUnreadableStep::Wait},
                                         {61s, &version, TUnreadableStep::SetAside}}},
        // One look, however old the file's own time says it is: it may be a share's lagging clock.
        {"a single look", {{0s, &version, TUnreadableStep::Wait}}},
        {"grew meanwhile", {{0s, &version, TUnreadableStep::Wait}, {70s, &grown, TUnreadableStep::Wait},
                            {130s, &grown, TUnreadableStep::SetAside}}},
        {"touched meanwhile", {{0s, &version, TUnreadableStep::Wait}, {70s, &touched, TUnreadableStep::Wait},
                               {100s, &touched, TUnreadableStep::Wait}, {130s, &touched, TUnreadableStep::SetAside}}},
        {"saved anew meanwhile", {{0s, &version, TUnreadableStep::Wait}, {70s, &replaced, TUnreadableStep::Wait}}},
        {"our clock set back", {{0s, &version, TUnreadableStep::Wait}, {-3600s, &version, TUnreadableStep::Wait},
                                {-3545s, &version, TUnreadableStep::Wait}, {-3540s, &version, TUnreadableStep::SetAside}}},
        // Still changing after the exchange interval (here 5 minutes): told once, and it waits on.
        {"changing for long", {{0s, &version, TUnreadableStep::Wait}, {50s, &grown, TUnreadableStep::Wait},
                               {100s, &version, TUnreadableStep::Wait}, {300s, &grown, TUnreadableStep::TellWaiting},
                               {330s, &version, TUnreadableStep::Wait}, {600s, &grown, TUnreadableStep::Wait},
                               {660s, &grown, TUnreadableStep::SetAside}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TUnreadableWatch watch;
        for (const Look& look : c.looks) {
            SCOPED_TRACE(look.at.count());
            EXPECT_EQ(JudgeUnreadable(watch, *look.file, start + look.at, 5min), look.step);
        }
    }
}

TEST(BatchFiles, MoveBetweenFileSystemsSyncsTheTargetBeforeTheSourceGoes)
{
    ScratchFolder scratch("viverada-files");
    const auto other = ScratchOnOtherFileSystem(scratch.Path(), "viverada-files");
    if (!other)
        GTEST_SKIP() << "no second file system (a writable tmpfs at /dev/shm) on this machine";
    using TMove = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& source,
                                                                     const std::filesystem::path& target)>;
    struct Case {
        const char* name;
        TMove move;
    };
    const Case cases[] = {
        {"keeping others", [](const auto& source, const auto& target) { return MoveFileKeepingOthers(source, target); }},
        {"replacing",
         [](const auto& source, const auto& target) {
             MoveFileReplacing(source, target);
             return std::optional(target);
         }},
        {"if unchanged",
         [](const auto& source, const auto& target) {
             return MoveFileIfUnchanged(source, target, ReadFileSnapshot(source, 100), false);
         }},
        {"unless present",
         [](const auto& source, const auto& target) { return MoveFileUnlessPresent(source, target, "<a/>"); }},
    };
    FaultReset reset;
    for (const ScratchFolder* from : {&scratch, other.get()}) {
        const ScratchFolder* to = from == &scratch ? other.get() : &scratch;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (from == &scratch ? ", disk to tmpfs" : ", tmpfs to disk"));
            const auto source = from->Write("INBOX/a.xml", "<a/>");
            std::filesystem::create_directories(*to / "SENT");
            const auto target = *to / "SENT" / "a.xml";
            std::filesystem::remove(target);
            std::vector<std::filesystem::path> steps;
            SetFileFault([&](const std::filesystem::path& path) {
                steps.push_back(path);
                return 0;
            });
            EXPECT_EQ(c.move(source, target), target);
            SetFileFault({});
            EXPECT_EQ(ReadBytes(target), "<a/>");
            EXPECT_FALSE(std::filesystem::exists(source));
            const auto synced = std::find(steps.begin(), steps.end(), target.parent_path());
            ASSERT_NE(synced, steps.end()) << "the target's folder was never synced";
            EXPECT_NE(std::find(synced, steps.end(), source), steps.end())
                << "the source was removed before the target's folder reached the disk";
        }
    }
}

TEST(BatchFiles, FailedReadOrSyncBetweenFileSystemsLeavesTheFileOnlyWhereItWas)
{
    ScratchFolder scratch("viverada-files");
    const auto other = ScratchOnOtherFileSystem(scratch.Path(), "viverada-files");
    if (!other)
        GTEST_SKIP() << "no second file system (a writable tmpfs at /dev/shm) on this machine";
    FaultReset reset;
    const auto source = scratch.Write("INBOX/a.xml", "<a/>");
    std::filesystem::create_directories(*other / "SENT");
    const auto target = *other / "SENT" / "a.xml";
    struct Case {
        const char* name;
        std::filesystem::path failing;
    };
    for (const Case& c : {Case{"read error", source}, Case{"sync error", target.parent_path()}}) {
        for (const bool replace : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (replace ? ", replacing" : ", keeping others"));
            bool failedOnce = false;
            SetFileFault([&](const std::filesystem::path& path) {
                if (path != c.failing || failedOnce)
                    return 0;
                failedOnce = true;
                return EIO;
            });
            if (replace) {
                EXPECT_THROW(MoveFileReplacing(source, target), platform::Exception);
            } else {
                EXPECT_THROW(MoveFileKeepingOthers(source, target), platform::Exception);
            }
            SetFileFault({});
            EXPECT_TRUE(failedOnce);
            EXPECT_EQ(ReadBytes(source), "<a/>");
            // A copy that might not be on the disk is no second place of the document.
            if (!replace || std::string(c.name) == "read error") {
                EXPECT_FALSE(std::filesystem::exists(target));
            }
            std::filesystem::remove(target);
        }
    }
}

TEST(BatchFiles, FolderSyncsComeInTheOrderNotedAtMostOncePerInterval)
{
    ScratchFolder scratch("viverada-files");
    FaultReset reset;
    std::vector<std::filesystem::path> synced;
    SetFileFault([&](const std::filesystem::path& path) {
        synced.push_back(path);
        return 0;
    });
    for (const char* folder : {"SENT", "INBOX", "ERROR"})
        std::filesystem::create_directories(scratch / folder);
    {
        TFolderSyncs syncs(std::chrono::hours(1));
        for (int i = 0; i < 100; ++i) {
            syncs.Add(scratch / "SENT");
            syncs.Add(scratch / "INBOX");
        }
        syncs.Add(scratch / "ERROR");
        EXPECT_TRUE(synced.empty()) << "synced before the interval was up";
        syncs.Flush();
        EXPECT_EQ(synced, (std::vector{scratch / "SENT", scratch / "INBOX", scratch / "ERROR"}));
        synced.clear();
        syncs.Add(scratch / "INBOX");
    } // the rest goes at the end
    EXPECT_EQ(synced, std::vector{scratch / "INBOX"});

    synced.clear();
    TFolderSyncs every(std::chrono::milliseconds(0));
    every.Add(scratch / "SENT");
    every.Add(scratch / "INBOX");
    EXPECT_EQ(synced, (std::vector{scratch / "SENT", scratch / "INBOX"}));

    // A folder whose sync fails stays noted for the next try.
    SetFileFault([](const std::filesystem::path&) { return EIO; });
    TFolderSyncs failing(std::chrono::hours(1));
    failing.Add(scratch / "SENT");
    EXPECT_THROW(failing.Flush(), platform::Exception);
    SetFileFault({});
    EXPECT_NO_THROW(failing.Flush());
}

// Where renameat2() lacks RENAME_NOREPLACE (NFS) the move links and then removes the source: a
// source that stays would go out again, so a failed removal fails the move and keeps one copy.
TEST(BatchFiles, MoveByHardLinkRemovesTheSourceOrFailsWithOneCopy)
{
    ScratchFolder scratch("viverada-files");
    std::filesystem::create_directories(scratch / "SENT");
    struct Case {
        const char* what;
        int renameError;
        int unlinkError;
    };
    const Case cases[] = {
        {"EINVAL, removed", EINVAL, 0},
        {"ENOSYS, removed", ENOSYS, 0},
        {"EINVAL, removal fails", EINVAL, EIO},
        {"EOPNOTSUPP, removal fails", EOPNOTSUPP, EACCES},
    };
    FaultReset reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto source = scratch.Write("INBOX/a.xml", "<a/>");
        const auto target = scratch / "SENT" / "a.xml";
        std::filesystem::remove(target);
        SetCallFault([&](std::string_view call, const std::filesystem::path& path) {
            if (call == "renameat2")
                return c.renameError;
            return call == "unlink" && path == source ? c.unlinkError : 0;
        });
        if (c.unlinkError == 0) {
            EXPECT_EQ(MoveFileKeepingOthers(source, target), target);
            EXPECT_FALSE(std::filesystem::exists(source));
            EXPECT_EQ(ReadBytes(target), "<a/>");
        } else {
            EXPECT_THROW(MoveFileKeepingOthers(source, target), platform::Exception);
            EXPECT_EQ(ReadBytes(source), "<a/>");
            EXPECT_FALSE(std::filesystem::exists(target)) << "the document is in two places";
        }
        SetCallFault({});
    }
}

// A USB stick (FAT, exFAT) has no hard links, a share may lack RENAME_NOREPLACE: a move from
// another file system into either still files the document once.
TEST(BatchFiles, MoveBetweenFileSystemsWorksWithoutHardLinksOrNoReplaceRenames)
{
    ScratchFolder scratch("viverada-files");
    const auto other = ScratchOnOtherFileSystem(scratch.Path(), "viverada-files");
    if (!other)
        GTEST_SKIP() << "no second file system (a writable tmpfs at /dev/shm) on this machine";
    const InstallFolder install(scratch / "bin");
    struct Case {
        const char* what;
        int renameError; // of renameat2() into the target's folder
        int linkError;
    };
    const Case cases[] = {
        {"no hard links (FAT)", 0, EPERM},
        {"no RENAME_NOREPLACE (NFS)", EINVAL, 0},
    };
    FaultReset reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto source = scratch.Write("INBOX/a.xml", "<a/>");
        std::filesystem::create_directories(*other / "SENT");
        const auto target = *other / "SENT" / "a.xml";
        std::filesystem::remove(target);
        SetCallFault([&](std::string_view call, const std::filesystem::path& path) {
            if (path != target)
                return 0;
            // The first renameat2() (from the source) meets another file system as on the disk.
            if (call == "renameat2")
                return c.renameError;
            return call == "link" ? c.linkError : 0;
        });
        EXPECT_EQ(MoveFileKeepingOthers(source, target), target);
        SetCallFault({});
        EXPECT_FALSE(std::filesystem::exists(source));
        EXPECT_EQ(ReadBytes(target), "<a/>");
        EXPECT_EQ(FileNames(other->Path() / "SENT"), std::vector<std::string>{"a.xml"}) << "a temporary file was left";
        // A name that is taken stays taken.
        const auto again = scratch.Write("INBOX/a.xml", "<b/>");
        SetCallFault([&](std::string_view call, const std::filesystem::path& path) {
            return path == target && call == "link" ? c.linkError : path == target && call == "renameat2" ? c.renameError : 0;
        });
        EXPECT_EQ(MoveFileKeepingOthers(again, target), NumberedVariant(target, 2));
        SetCallFault({});
        EXPECT_EQ(ReadBytes(target), "<a/>");
        std::filesystem::remove_all(*other / "SENT");
    }
}

// A FUSE share (SMB on a desktop, a virtual machine's folder) refuses hard links and
// RENAME_NOREPLACE alike: the name is then claimed by exclusive creation, and the file renamed
// over the claim, or, where a rename may not replace, its bytes written into it. Either way a
// taken name stays taken, the source goes, and nothing temporary is left.
TEST(BatchFiles, MovesWorkWhereTheShareRefusesHardLinksAndNoReplaceRenames)
{
    ScratchFolder scratch("viverada-files");
    const InstallFolder install(scratch / "bin");
    std::filesystem::create_directories(scratch / "SENT");
    struct Case {
        const char* what;
        int renameError; // of a plain rename onto the claimed name
    };
    const Case cases[] = {{"renamed over the claim", 0}, {"written into the claim", EPERM}};
    FaultReset reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(scratch / "SENT");
        std::filesystem::create_directories(scratch / "SENT");
        const auto target = scratch / "SENT" / "a.xml";
        SetCallFault([&](std::string_view call, const std::filesystem::path& path) {
            if (call == "renameat2")
                return EINVAL;
            if (call == "link")
                return EPERM;
            return call == "rename" && path.parent_path() == scratch / "SENT" ? c.renameError : 0;
        });
        auto source = scratch.Write("INBOX/a.xml", "<a/>");
        EXPECT_EQ(MoveFileKeepingOthers(source, target), target);
        EXPECT_FALSE(std::filesystem::exists(source));
        EXPECT_EQ(ReadBytes(target), "<a/>");

        source = scratch.Write("INBOX/a.xml", "<b/>");
        EXPECT_EQ(MoveFileKeepingOthers(source, target), NumberedVariant(target, 2));
        EXPECT_EQ(ReadBytes(target), "<a/>");
        EXPECT_EQ(ReadBytes(NumberedVariant(target, 2)), "<b/>");

        source = scratch.Write("INBOX/a.xml", "<a/>");
        EXPECT_EQ(MoveFileUnlessPresent(source, target, "<a/>"), target);
        EXPECT_FALSE(std::filesystem::exists(source));
        EXPECT_EQ(WriteFileKeepingOthers(scratch / "SENT" / "c.xml", "<c/>"), scratch / "SENT" / "c.xml");
        EXPECT_EQ(ReadBytes(scratch / "SENT" / "c.xml"), "<c/>");
        EXPECT_EQ(FileNames(scratch / "SENT"), (std::vector<std::string>{"a-2.xml", "a.xml", "c.xml"}));
        EXPECT_TRUE(FileNames(scratch / "INBOX").empty());
        SetCallFault({});
    }

    // Not even exclusive creation: the move fails, and the file stays where it was, alone.
    SetCallFault([&](std::string_view call, const std::filesystem::path&) {
        return call == "renameat2" ? EINVAL : call == "link" ? EPERM : call == "open" ? EPERM : 0;
    });
    const auto source = scratch.Write("INBOX/d.xml", "<d/>");
    EXPECT_THROW(MoveFileKeepingOthers(source, scratch / "SENT" / "d.xml"), platform::Exception);
    SetCallFault({});
    EXPECT_EQ(ReadBytes(source), "<d/>");
    EXPECT_FALSE(std::filesystem::exists(scratch / "SENT" / "d.xml"));
}

// A document sent (SENT, INBOX) and a later one rejected (ERROR, INBOX): a power cut between two
// syncs must never find a file gone from INBOX whose new folder is not yet on the disk.
TEST(BatchFiles, FolderSyncsPutEveryTargetOnTheDiskBeforeAnySource)
{
    ScratchFolder scratch("viverada-files");
    using TRole = TFolderSyncs::TRole;
    for (const char* folder : {"SENT", "INBOX", "ERROR", "OUT"})
        std::filesystem::create_directories(scratch / folder);
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, TRole>> noted;
        std::vector<const char*> synced;
    };
    const Case cases[] = {
        {"sent, then rejected",
         {{"SENT", TRole::Target}, {"INBOX", TRole::Source}, {"ERROR", TRole::Target}, {"INBOX", TRole::Source}},
         {"SENT", "ERROR", "INBOX"}},
        {"a source noted first", {{"INBOX", TRole::Source}, {"SENT", TRole::Target}}, {"SENT", "INBOX"}},
        // A folder files left and went to is synced with the sources: after where they went.
        {"a folder both ways",
         {{"ERROR", TRole::Target}, {"INBOX", TRole::Source}, {"INBOX", TRole::Target}, {"OUT", TRole::Target}},
         {"ERROR", "OUT", "INBOX"}},
    };
    FaultReset reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::filesystem::path> synced;
        SetFileFault([&](const std::filesystem::path& path) {
            synced.push_back(path);
            return 0;
        });
        {
            TFolderSyncs syncs(std::chrono::hours(1));
            for (const auto& [folder, role] : c.noted)
                syncs.Add(scratch / folder, role);
            syncs.Flush();
        }
        std::vector<std::filesystem::path> expected;
        for (const char* folder : c.synced)
            expected.push_back(scratch / folder);
        EXPECT_EQ(synced, expected);
        SetFileFault({});
    }
}

// The batch asks before every send: nothing is synced before the interval is up.
TEST(BatchFiles, FolderSyncsAreNotDueBeforeTheIntervalIsUp)
{
    ScratchFolder scratch("viverada-files");
    std::filesystem::create_directories(scratch / "SENT");
    std::filesystem::create_directories(scratch / "INBOX");
    FaultReset reset;
    std::vector<std::filesystem::path> synced;
    SetFileFault([&](const std::filesystem::path& path) {
        synced.push_back(path);
        return 0;
    });
    synced.clear();
    TFolderSyncs hourly(std::chrono::hours(1));
    hourly.Add(scratch / "SENT");
    hourly.Add(scratch / "INBOX", TFolderSyncs::TRole::Source);
    hourly.FlushIfDue();
    EXPECT_TRUE(synced.empty()) << "synced before the interval was up";
    hourly.Flush();
    EXPECT_EQ(synced, (std::vector{scratch / "SENT", scratch / "INBOX"}));
}

namespace {

// Every regular file and link below `folder`, with what it holds (its size alone when large).
std::map<std::string, std::string> Tree(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = std::filesystem::relative(entry.path(), folder).string();
        if (entry.is_symlink())
            tree[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            tree[name] = entry.file_size() > (1u << 20) ? "size " + std::to_string(entry.file_size()) : ReadBytes(entry.path());
    }
    return tree;
}

// Tells whether anything in a folder was opened or read, whoever did it and whatever the
// permissions (tests may run as root): inotify sees every open.
class OpenWatch {
public:
    explicit OpenWatch(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~OpenWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool Works() const { return fd_ >= 0; }
    // True when something was opened or read since the last call.
    bool Opened()
    {
        alignas(inotify_event) char events[4096];
        bool opened = false;
        while (::read(fd_, events, sizeof events) > 0)
            opened = true;
        return opened;
    }

private:
    int fd_;
};

} // namespace

namespace {

// The fields of a note, each ended by a NUL, and back.
std::vector<std::string> NoteFields(const std::string& text)
{
    std::vector<std::string> fields;
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(text.substr(start, end - start));
    return fields;
}

std::string NoteText(const std::vector<std::string>& fields)
{
    std::string text;
    for (const std::string& field : fields)
        text += field + '\0';
    return text;
}

} // namespace

// What a move by claim cut short by a crash left: an empty claim or a copy its source, still the
// version moved, holds goes; a name that holds a finished move or someone else's document stays,
// and the note goes. A note its move could not have written (planted in the share), or that this
// installation's key did not write, is left as it is: nothing it names is removed, and no file
// outside the work folders is ever opened.
TEST(BatchFiles, ClaimsLeftByACrashAreTakenBackAndNothingElse)
{
    enum class TSource {
        Kept,              // as it was when the note was written
        Gone,              // removed since
        Touched,           // given a new time since, by a backup or a sync tool
        SavedAgain,        // moved, and the same bytes saved under its name again later
        SavedLonger,       // moved, and the same bytes and a line break saved under its name later
        SavedAgainAsOld,   // moved, and the same bytes saved under its name again, given the old time
        LinkOutside,       // a link to the private file outside, when the note was written
        SecondNameOutside, // a second name of the private file outside, when the note was written
    };
    enum class TNoteBy {
        ThisInstallation,
        EarlierVersion,    // names only, as earlier versions wrote it
        Planted,           // what anyone who can write the share can write: the names and the source's version
                           // with no MAC, as the version before wrote them, and a note under a key of their own
        WrongMac,          // this installation's, one digit of its MAC changed
        NoMac,             // this installation's, its MAC cut off
        ForAnotherFolder,  // this installation's, written for ERROR and copied here
        OtherInstallation, // of another installation over the same work folders
    };
    struct Case {
        const char* what;
        const char* folder;   // where the note stands
        std::string name;     // the claimed name it gives
        const char* target;   // what stands under that name; nullptr: nothing
        std::string source;   // the source it gives, below the scratch folder
        const char* original; // what the source holds; nullptr: written by no one here
        TSource later;
        bool targetStays;
        bool noteStays = false;
        TNoteBy note = TNoteBy::ThisInstallation;
        std::uintmax_t size = 0; // the target made this large, sparse, when not 0
    };
    const std::string archived = "250301_1_FA1 (5).xml";
    const char* const doc = "<Invoice/>";
    const char* const longer = "<Invoice/><!-- and more -->";
    const std::string secret = std::string(doc) + "<!-- private -->"; // begins as the document does
    const Case cases[] = {
        {"an empty claim, the source there", "SENT", archived, "", "INBOX/1.xml", doc, TSource::Kept, false},
        {"an empty claim, the source gone", "SENT", archived, "", "INBOX/1.xml", doc, TSource::Gone, false},
        {"a copy cut short", "SENT", archived, "<Inv", "INBOX/1.xml", doc, TSource::Kept, false},
        {"a whole copy, the source not yet removed", "SENT", archived, doc, "INBOX/1.xml", doc, TSource::Kept, false},
        {"a copy cut short in ERROR", "ERROR", "1.xml", "<Inv", "INBOX/1.xml", doc, TSource::Kept, false},
        {"a copy cut short, written from a temporary file", "RECEIVE", archived, "<Inv", "RECEIVE/.viverada-Ab12Cd", doc,
         TSource::Kept, false},
        {"a copy cut short, filed from the received store", "IMPORT", archived, "<Inv", "IMPORT/.received-5", doc,
         TSource::Kept, false},
        {"a copy cut short, set aside in INBOX", "INBOX", "1.xml.unclear", "<Inv", "INBOX/1.xml", doc, TSource::Kept, false},
        {"a copy cut short, put back into INBOX", "INBOX", "1.xml", "<Inv", "SENT/" + archived, doc, TSource::Kept, false},
        {"an empty claim of a name with a line break", "SENT", "1\n2.xml", "", "INBOX/1.xml", doc, TSource::Kept, false},

        {"a finished move", "SENT", archived, doc, "INBOX/1.xml", doc, TSource::Gone, true},
        {"another document under the name", "SENT", archived, "<CreditNote/>", "INBOX/1.xml", doc, TSource::Kept, true},
        {"nothing under the name", "SENT", archived, nullptr, "INBOX/1.xml", doc, TSource::Kept, false},
        {"a 3 GB file under the name, never read", "SENT", archived, doc, "INBOX/1.xml", doc, TSource::Kept, true, false,
         TNoteBy::ThisInstallation, std::uintmax_t{3} << 30},
        {"a copy cut short, the source touched since", "SENT", archived, "<Inv", "INBOX/1.xml", doc, TSource::Touched, false},
        {"a whole copy, the source touched since", "SENT", archived, doc, "INBOX/1.xml", doc, TSource::Touched, true},
        {"a finished move whose source holds the same bytes again", "SENT", archived, doc, "INBOX/1.xml", doc,
         TSource::SavedAgain, true},
        {"a finished move whose source holds the same bytes and more again", "SENT", archived, doc, "INBOX/1.xml", doc,
         TSource::SavedLonger, true},
        {"a finished move replayed: the source saved again with the same bytes and time", "SENT", archived, doc,
         "INBOX/1.xml", doc, TSource::SavedAgainAsOld, true},
        {"a note of an earlier version, without the source's version", "SENT", archived, "<Inv", "INBOX/1.xml", doc,
         TSource::Kept, true, true, TNoteBy::EarlierVersion},

        {"a planted temporary file holding the filed document", "RECEIVE", archived, doc, "RECEIVE/.viverada-Zz99Yy", doc,
         TSource::Kept, true, true, TNoteBy::Planted},
        {"a planted temporary file holding the filed document and more", "RECEIVE", archived, doc,
         "RECEIVE/.viverada-Zz99Yy", longer, TSource::Kept, true, true, TNoteBy::Planted},
        {"a planted INBOX file holding the sent document and more", "SENT", archived, doc, "INBOX/1.xml", longer,
         TSource::Kept, true, true, TNoteBy::Planted},
        {"a copy cut short, the note's MAC changed", "SENT", archived, "<Inv", "INBOX/1.xml", doc, TSource::Kept, true, true,
         TNoteBy::WrongMac},
        {"a copy cut short, the note's MAC cut off", "SENT", archived, "<Inv", "INBOX/1.xml", doc, TSource::Kept, true, true,
         TNoteBy::NoMac},
        {"a copy cut short, the note written for ERROR", "SENT", "1.xml", "<Inv", "INBOX/1.xml", doc, TSource::Kept, true,
         true, TNoteBy::ForAnotherFolder},
        {"a copy cut short, the note of another installation", "SENT", archived, "<Inv", "INBOX/1.xml", doc, TSource::Kept,
         true, true, TNoteBy::OtherInstallation},

        {"the RECEIVE copy as source of the IMPORT copy", "IMPORT", archived, doc, "RECEIVE/" + archived, doc,
         TSource::Kept, true, true},
        {"the IMPORT copy as source of the RECEIVE copy", "RECEIVE", archived, doc, "IMPORT/" + archived, doc,
         TSource::Kept, true, true},
        {"a source outside the work folders", "SENT", archived, doc, "private/secret.xml", nullptr, TSource::Kept, true, true},
        {"a source outside, through ..", "SENT", archived, doc, "INBOX/../private/secret.xml", nullptr, TSource::Kept, true,
         true},
        {"the claimed name as its own source", "SENT", archived, doc, "SENT/" + archived, nullptr, TSource::Kept, true, true},
        {"a claimed name in another folder", "SENT", "../IMPORT/" + archived, "", "INBOX/1.xml", doc, TSource::Kept, true,
         true},
        {"a temporary file of another folder", "RECEIVE", archived, "<Inv", "IMPORT/.viverada-Ab12Cd", doc, TSource::Kept,
         true, true},
        {"an INBOX document as source in RECEIVE", "RECEIVE", archived, "<Inv", "INBOX/1.xml", doc, TSource::Kept, true,
         true},
        {"a name no document is filed under", "ERROR", "errorLog.txt", "log", "INBOX/1.xml", "log and more", TSource::Kept,
         true, true},
        {"a source that is a link to a file outside", "SENT", archived, doc, "INBOX/1.xml", nullptr, TSource::LinkOutside,
         true},
        {"a source that is a second name of a file outside", "SENT", archived, doc, "INBOX/1.xml", nullptr,
         TSource::SecondNameOutside, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch("viverada-claims");
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            std::filesystem::create_directories(scratch / folder);
        const InstallFolder install(scratch / "bin");
        const auto outside = scratch.Write("private/secret.xml", secret);
        std::filesystem::permissions(outside, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        const TClaimFolders folders{scratch / "INBOX", scratch / "SENT", scratch / "ERROR", scratch / "RECEIVE",
                                    scratch / "IMPORT"};
        const auto source = scratch / c.source;
        if (c.original) {
            scratch.Write(c.source, c.original);
            // Saved long ago: the same bytes saved again now are another version.
            std::filesystem::last_write_time(source, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        }
        if (c.later == TSource::LinkOutside)
            std::filesystem::create_symlink(outside, source);
        if (c.later == TSource::SecondNameOutside)
            std::filesystem::create_hard_link(outside, source);
        const auto target = scratch / c.folder / c.name;
        if (c.target)
            WriteBytes(target, c.target);
        if (c.size)
            std::filesystem::resize_file(target, c.size);
        // Someone else's empty file, named as the claimed name up to its line break.
        scratch.Write("SENT/1", "");
        const std::string folder = c.folder;
        std::string note = ClaimNoteText(scratch / folder, c.name, source);
        std::vector<std::string> fields = NoteFields(note); // format, name, source, version, MAC
        ASSERT_EQ(fields.size(), 5u);
        switch (c.note) {
        case TNoteBy::ThisInstallation: break;
        case TNoteBy::EarlierVersion: note = NoteText({fields[1], fields[2]}); break;
        case TNoteBy::Planted: note = NoteText({fields[1], fields[2], fields[3]}); break;
        case TNoteBy::WrongMac:
            fields[4][7] = fields[4][7] == '0' ? '1' : '0';
            note = NoteText(fields);
            break;
        case TNoteBy::NoMac: note = NoteText({fields[0], fields[1], fields[2], fields[3]}); break;
        case TNoteBy::ForAnotherFolder: note = ClaimNoteText(scratch / "ERROR", c.name, source); break;
        case TNoteBy::OtherInstallation: break;
        }
        if (c.note == TNoteBy::OtherInstallation || c.note == TNoteBy::Planted) {
            platform::SetExecutableDir(scratch / "other");
            std::filesystem::create_directories(scratch / "other");
            const std::string other = ClaimNoteText(scratch / folder, c.name, source);
            platform::SetExecutableDir(scratch / "bin");
            if (c.note == TNoteBy::OtherInstallation)
                note = other;
            else
                scratch.Write(folder + "/.viverada-claim-Xy34Zw", other);
        }
        scratch.Write(folder + "/.viverada-claim-Ab12Cd", note);
        scratch.Write(folder + "/.viverada-claim-Cut001", note.substr(0, note.size() - 1)); // cut short: never judged
        if (c.later == TSource::Touched)
            std::filesystem::last_write_time(source, std::filesystem::file_time_type::clock::now());
        const bool savedAgain =
            c.later == TSource::SavedAgain || c.later == TSource::SavedLonger || c.later == TSource::SavedAgainAsOld;
        const auto moved = c.original ? std::filesystem::last_write_time(source) : std::filesystem::file_time_type{};
        if (c.later == TSource::Gone || savedAgain)
            std::filesystem::remove(source);
        if (savedAgain)
            scratch.Write(c.source, std::string(c.original) + (c.later == TSource::SavedLonger ? "\n" : ""));
        // Size and modification time as moved: only the change time, which no one can set, tells.
        if (c.later == TSource::SavedAgainAsOld)
            std::filesystem::last_write_time(source, moved);

        const TBatchLock lock(scratch / "IMPORT" / "processing.lck");
        ASSERT_TRUE(lock.Held());
        std::map<std::string, std::string> expected = Tree(scratch.Path());
        OpenWatch watch(scratch / "private");
        ASSERT_TRUE(watch.Works());

        RemoveLeftClaims(folders, lock);

        EXPECT_FALSE(watch.Opened()) << "a file outside the work folders was opened";
        if (!c.targetStays)
            expected.erase(std::filesystem::relative(target, scratch.Path()).string());
        if (!c.noteStays)
            expected.erase(folder + "/.viverada-claim-Ab12Cd");
        EXPECT_EQ(Tree(scratch.Path()), expected);
        EXPECT_EQ(ReadBytes(outside), secret);
        EXPECT_TRUE(watch.Opened()) << "the watch misses opens";
    }
}

// Without the batch lock a claim may be one a batch is placing right now: nothing is taken back.
TEST(BatchFiles, ClaimsAreTakenBackOnlyUnderTheBatchLock)
{
    ScratchFolder scratch("viverada-claims");
    for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
        std::filesystem::create_directories(scratch / folder);
    const InstallFolder install(scratch / "bin");
    const auto source = scratch.Write("INBOX/1.xml", "<Invoice/>");
    scratch.Write("SENT/1.xml", "");
    scratch.Write("SENT/.viverada-claim-Ab12Cd", ClaimNoteText(scratch / "SENT", "1.xml", source));
    const TClaimFolders folders{scratch / "INBOX", scratch / "SENT", scratch / "ERROR", scratch / "RECEIVE", scratch / "IMPORT"};
    const auto lockFile = scratch / "IMPORT" / "processing.lck";
    const TBatchLock other(lockFile);
    ASSERT_TRUE(other.Held());
    const TBatchLock ours(lockFile);
    ASSERT_FALSE(ours.Held());

    RemoveLeftClaims(folders, ours);
    EXPECT_EQ(FileNames(scratch / "SENT"), (std::vector<std::string>{".viverada-claim-Ab12Cd", "1.xml"}));

    RemoveLeftClaims(folders, other);
    EXPECT_TRUE(FileNames(scratch / "SENT").empty());
}

namespace {

// What a share with neither hard links nor no-replace renames answers for `folder`: its moves go
// by claim.
TCallFault ClaimsOnlyIn(const std::filesystem::path& folder)
{
    return [folder](std::string_view call, const std::filesystem::path& path) {
        if (path.parent_path() != folder)
            return 0;
        return call == "renameat2" ? EINVAL : call == "link" ? EPERM : 0;
    };
}

} // namespace

// A move by claim killed with the name claimed leaves its note and the key it was written under;
// another installation over the same work folder (its own key, or none yet) leaves the claim and
// its source alone, and the next start of the killed one takes it back. A copy of that note put
// back after the document was filed, its source saved again with the same bytes and time, removes
// nothing.
TEST(BatchFiles, ClaimKilledInFlightIsTakenBackByItsOwnInstallationOnly)
{
    ScratchFolder scratch("viverada-claims");
    for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
        std::filesystem::create_directories(scratch / folder);
    const TClaimFolders folders{scratch / "INBOX", scratch / "SENT", scratch / "ERROR", scratch / "RECEIVE", scratch / "IMPORT"};
    const InstallFolder install(scratch / "bin");
    const auto source = scratch.Write("INBOX/1.xml", "<Invoice/>");
    const auto moved = std::filesystem::last_write_time(source);
    const auto target = scratch / "SENT" / "1.xml";
    FaultReset reset;

    ASSERT_TRUE(MoveKilledWithTheNameClaimed(source, target, ClaimsOnlyIn(scratch / "SENT"))) << "the move was not killed in flight";
    const std::vector<std::string> left = FileNames(scratch / "SENT");
    ASSERT_EQ(left.size(), 2u);
    ASSERT_EQ(left[1], "1.xml");
    const auto note = scratch / "SENT" / left[0];
    const std::string noteText = ReadBytes(note);
    const TBatchLock lock(scratch / "IMPORT" / "processing.lck");
    ASSERT_TRUE(lock.Held());

    platform::SetExecutableDir(scratch / "other");
    std::filesystem::create_directories(scratch / "other");
    for (const char* key : {"none yet", "its own"}) {
        SCOPED_TRACE(key);
        if (std::string(key) == "its own")
            ClaimNoteText(scratch / "SENT", "2.xml", source); // makes the other installation's key
        EXPECT_EQ(RemoveLeftClaims(folders, lock), std::vector<std::filesystem::path>{source});
        EXPECT_EQ(FileNames(scratch / "SENT"), left);
        EXPECT_EQ(ReadBytes(source), "<Invoice/>");
    }

    platform::SetExecutableDir(scratch / "bin");
    EXPECT_TRUE(RemoveLeftClaims(folders, lock).empty());
    EXPECT_TRUE(FileNames(scratch / "SENT").empty());
    EXPECT_EQ(ReadBytes(source), "<Invoice/>");

    EXPECT_EQ(MoveFileKeepingOthers(source, target), target);
    WriteBytes(note, noteText);
    WriteBytes(source, "<Invoice/>");
    std::filesystem::last_write_time(source, moved);
    RemoveLeftClaims(folders, lock);
    EXPECT_EQ(ReadBytes(target), "<Invoice/>") << "a note put back again removed a filed document";
}

// Another installation reaches the same share under another path (another machine's mount
// point). A claim it was killed in, filled from a temporary of the target's folder, is its own to
// judge: the clean-up of this one must not remove that temporary, or its next start finds the
// source gone and keeps the copy cut short under the document's name.
TEST(BatchFiles, ClaimOfAnInstallationReachingTheShareByAnotherPathKeepsItsSource)
{
    ScratchFolder scratch("viverada-claims");
    const std::filesystem::path real = scratch / "share";
    for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
        std::filesystem::create_directories(real / folder);
    std::filesystem::create_directory_symlink(real, scratch / "mounted");
    const auto foldersOf = [](const std::filesystem::path& work) {
        return TClaimFolders{work / "INBOX", work / "SENT", work / "ERROR", work / "RECEIVE", work / "IMPORT"};
    };
    const TClaimFolders other = foldersOf(real);
    const TClaimFolders ours = foldersOf(scratch / "mounted");
    const std::string invoice = "<Invoice>" + std::string(100, 'x') + "</Invoice>";

    // The other installation, killed while it filled its claim from a temporary of SENT.
    platform::SetExecutableDir({});
    const InstallFolder otherInstall(scratch / "otherBin");
    const auto temporary = scratch.Write("share/SENT/.viverada-Tm9Xy1", invoice);
    scratch.Write("share/SENT/.viverada-claim-Ab12Cd", ClaimNoteText(other.Sent, "1.xml", temporary));
    scratch.Write("share/SENT/1.xml", invoice.substr(0, 20));

    // This installation starts: a day later, its clean-up takes what is old.
    platform::SetExecutableDir(scratch / "bin");
    std::filesystem::create_directories(scratch / "bin");
    const TBatchLock lock(real / "IMPORT" / "processing.lck");
    ASSERT_TRUE(lock.Held());
    const std::vector<std::filesystem::path> keep = RemoveLeftClaims(ours, lock);
    RemoveLeftTemporaryFiles(ours.Sent, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1), keep);

    // The other one starts again.
    platform::SetExecutableDir(scratch / "otherBin");
    RemoveLeftClaims(other, lock);
    if (std::filesystem::exists(real / "SENT" / "1.xml"))
        EXPECT_EQ(ReadBytes(real / "SENT" / "1.xml"), invoice) << "a copy cut short stays under the document's name";
}

// The key of the claim notes stands beside the executable. Anything else under its name (a link,
// a FIFO, a folder, a file of the wrong size or of someone else) is never followed, waited on,
// used or replaced: the notes wait, and a move by claim fails before it claims anything, saying
// why and what to do, the document staying where it was. So does one where no key can be made; a
// missing key is made.
TEST(BatchFiles, ClaimKeyThatIsNoKeyOfThisInstallationIsNeitherUsedNorReplaced)
{
    using TFault = std::function<void(const std::filesystem::path& key, const std::string& bytes)>;
    enum class TBeside { Disk, Share, Refusing }; // what the executable's folder is: refusing new files
    struct Case {
        const char* what;
        TFault fault;
        bool made = false; // a new key is made and the move goes on
        TBeside beside = TBeside::Disk;
        const char* advice = "Po jeho odstránení program vytvorí nový."; // what the refusal tells to do
    };
    const auto sized = [](std::size_t size) {
        return [size](const std::filesystem::path& key, const std::string& bytes) {
            WriteBytes(key, (bytes + bytes).substr(0, size));
            std::filesystem::permissions(key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        };
    };
    const Case cases[] = {
        {"missing", [](const auto& key, const auto&) { std::filesystem::remove(key); }, true},
        {"missing, beside the executable on a share", [](const auto& key, const auto&) { std::filesystem::remove(key); },
         true, TBeside::Share},
        {"missing, and none can be made", [](const auto& key, const auto&) { std::filesystem::remove(key); }, false,
         TBeside::Refusing, "Skontrolujte, či do priečinka"},
        {"a link to the key moved elsewhere",
         [](const auto& key, const auto&) {
             std::filesystem::rename(key, key.parent_path().parent_path() / "moved.key");
             std::filesystem::create_symlink(key.parent_path().parent_path() / "moved.key", key);
         }},
        {"a FIFO",
         [](const auto& key, const auto&) {
             std::filesystem::remove(key);
             ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
         }},
        {"a folder",
         [](const auto& key, const auto&) {
             std::filesystem::remove(key);
             std::filesystem::create_directory(key);
         }},
        {"a byte short", sized(31)},
        {"a byte more", sized(33)},
        {"someone else's", [](const auto& key, const auto&) { ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0); }},
    };
    FaultReset reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "someone else's" && ::geteuid() != 0)
            continue; // only root gives a file away
        ScratchFolder scratch("viverada-claims");
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            std::filesystem::create_directories(scratch / folder);
        const TClaimFolders folders{scratch / "INBOX", scratch / "SENT", scratch / "ERROR", scratch / "RECEIVE",
                                    scratch / "IMPORT"};
        const InstallFolder install(scratch / "bin");
        // A claim a crash left, its note written under the key as it was.
        const auto first = scratch.Write("INBOX/1.xml", "<Invoice/>");
        scratch.Write("SENT/.viverada-claim-Ab12Cd", ClaimNoteText(scratch / "SENT", "1.xml", first));
        scratch.Write("SENT/1.xml", "");
        const auto key = ClaimKeyPath();
        ASSERT_EQ(key.parent_path(), scratch / "bin");
        EXPECT_EQ(FileMode(key), 0600u);
        const std::string bytes = ReadBytes(key);
        ASSERT_EQ(bytes.size(), 32u);
        c.fault(key, bytes);
        const auto kind = std::filesystem::symlink_status(key).type();
        const auto second = scratch.Write("INBOX/2.xml", "<CreditNote/>");
        const TBatchLock lock(scratch / "IMPORT" / "processing.lck");
        ASSERT_TRUE(lock.Held());
        const std::map<std::string, std::string> expected = Tree(scratch.Path());

        RemoveLeftClaims(folders, lock);
        EXPECT_EQ(Tree(scratch.Path()), expected) << "a note no key verifies was acted on";

        const TCallFault sentClaimsOnly = ClaimsOnlyIn(scratch / "SENT");
        SetCallFault([&](std::string_view call, const std::filesystem::path& path) {
            if (c.beside != TBeside::Disk && path.parent_path() == scratch / "bin")
                return call == "renameat2"                                             ? EINVAL
                       : call == "link" || (call == "open" && c.beside == TBeside::Refusing) ? EPERM
                                                                                     : 0;
            return sentClaimsOnly(call, path);
        });
        if (c.made) {
            EXPECT_EQ(MoveFileKeepingOthers(second, scratch / "SENT" / "2.xml"), scratch / "SENT" / "2.xml");
            EXPECT_EQ(ReadBytes(scratch / "SENT" / "2.xml"), "<CreditNote/>");
            // Beside the key, the note of the batch lock held meanwhile.
            EXPECT_EQ(FileNames(scratch / "bin"), (std::vector<std::string>{"batchLocks.txt", "claimNotes.key"}));
            EXPECT_EQ(FileMode(key), 0600u);
            EXPECT_EQ(ReadBytes(key).size(), 32u);
            EXPECT_NE(ReadBytes(key), bytes);
        } else {
            try {
                MoveFileKeepingOthers(second, scratch / "SENT" / "2.xml");
                ADD_FAILURE() << "moved by a claim no note of this installation stands for";
            } catch (const platform::Exception& error) {
                EXPECT_NE(std::string(error.what()).find(key.string()), std::string::npos) << error.what();
                EXPECT_NE(std::string(error.what()).find(c.advice), std::string::npos) << error.what();
            }
            EXPECT_EQ(Tree(scratch.Path()), expected);
            EXPECT_EQ(std::filesystem::symlink_status(key).type(), kind);
        }
        SetCallFault({});
        // The note of the key before still waits.
        RemoveLeftClaims(folders, lock);
        EXPECT_TRUE(std::filesystem::exists(scratch / "SENT" / ".viverada-claim-Ab12Cd"));
        EXPECT_TRUE(std::filesystem::exists(scratch / "SENT" / "1.xml"));
    }
}

TEST(BatchFiles, SetAsideNameFitsAFileNameWithRoomForAVariant)
{
    std::string letters = std::string(120, 'a');
    for (int i = 0; i < 63; ++i)
        letters += "š";
    struct Case {
        std::string name;
        std::string expected; // "" : shortened, checked by its length and ending
    };
    const Case cases[] = {
        {"1.xml", "1.xml.unclear"},
        {std::string(237, 'f') + ".xml", std::string(237, 'f') + ".xml.unclear"}, // 249 bytes
        {std::string(242, 'f') + ".xml", ""},                                      // 254
        {std::string(246, 'f') + ".xml", ""},
        {letters + ".XML", ""},
        {std::string(255, 'f'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = SetAsideFileName(c.name, ".unclear");
        if (!c.expected.empty()) {
            EXPECT_EQ(name, c.expected);
            continue;
        }
        EXPECT_LE(name.size(), 250u);
        EXPECT_TRUE(name.ends_with(".unclear")) << name;
        EXPECT_NE(name.find('~'), std::string::npos) << name;
        const std::size_t dot = c.name.rfind('.');
        if (dot != std::string::npos)
            EXPECT_TRUE(name.ends_with(c.name.substr(dot) + ".unclear")) << name;
        // Cut at a character's end: every byte of a two-byte letter or none.
        EXPECT_EQ(std::count(name.begin(), name.end(), '\xc5'), std::count(name.begin(), name.end(), '\xa1')) << name;
    }
}
