#include "accesspoint/BatchFiles.h"
#include "platform/Exception.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>


#include <unistd.h>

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
        {".viverada-Ab3xYz", true, true},         // a batch's temporary file
        {".250301_1_FA1 (7).xml.tmp", true, true}, // a writer's temporary file
        {".viverada-Ab3xY0", false, false},       // maybe still being written
        {".INV1.xml.tmp", false, false},
        {".received-7", true, false},             // a received document waiting to be filed
        {".received-7.ready", true, false},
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

TEST(BatchFiles, FileMayStillBeWrittenWithinAMinuteOfItsLastChange)
{
    using namespace std::chrono_literals;
    const auto now = std::chrono::system_clock::now();
    struct Case {
        std::chrono::system_clock::duration age;
        bool stillWritten;
    };
    const Case cases[] = {{0s, true}, {59s, true}, {60s, false}, {1h, false}, {-10min, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(c.age).count());
        EXPECT_EQ(MayStillBeWritten(now - c.age, now), c.stillWritten);
    }
}
