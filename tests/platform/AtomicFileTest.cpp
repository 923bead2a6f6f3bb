/*
 * Tests the file writers in platform/AtomicFile. WriteNewFileAtomically must create a file only
 * under a name that nothing holds yet. WriteFileAtomically may replace the target but must never
 * write through whatever sits at its temporary name. ScratchFolder gives each case an empty
 * folder. Afterwards, FileNames, ReadBytes and symlink_status check that the target has the right
 * bytes, that whatever held a name is unchanged, and that no temporary file is left. Failures are
 * expected as platform::Exception.
 */
#include "platform/AtomicFile.h"
#include "platform/Exception.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

TEST(AtomicFileNew, WritesAFreeNameAndLeavesNoTemporary)
{
    ScratchFolder dir;
    const auto target = dir / "D-7.xml";
    platform::WriteNewFileAtomically(target, "<CreditNote/>");
    EXPECT_EQ(ReadBytes(target), "<CreditNote/>");
    // The listing holds only the target, so no temporary file remains after a successful write.
    EXPECT_EQ(FileNames(dir.Path()), std::vector<std::string>{"D-7.xml"});
}

TEST(AtomicFileNew, NeverReplacesWhatHoldsTheName)
{
    struct Case {
        const char* name;
        void (*prepare)(const ScratchFolder&, const std::filesystem::path&);
    };
    // Each case first puts something at the target: a file, a folder, or a link pointing at a
    // missing file.
    const Case cases[] = {
        {"File", [](const ScratchFolder& d, const std::filesystem::path&) { d.Write("D-7.xml", "earlier"); }},
        {"Folder", [](const ScratchFolder&, const std::filesystem::path& t) { std::filesystem::create_directory(t); }},
        {"DanglingLink",
         [](const ScratchFolder& d, const std::filesystem::path& t) { std::filesystem::create_symlink(d / "nowhere", t); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder dir;
        const auto target = dir / "D-7.xml";
        c.prepare(dir, target);
        // symlink_status reports a link as a link, so a link that was replaced, or followed to
        // create its target, would show in the type or in the link's target existing.
        const auto before = std::filesystem::symlink_status(target).type();
        try {
            platform::WriteNewFileAtomically(target, "new");
            ADD_FAILURE() << "replaced";
        } catch (const platform::Exception& e) {
            // The error message must name the target file.
            EXPECT_NE(std::string(e.what()).find("D-7.xml"), std::string::npos) << e.what();
        }
        EXPECT_EQ(std::filesystem::symlink_status(target).type(), before);
        if (before == std::filesystem::file_type::regular) {
            EXPECT_EQ(ReadBytes(target), "earlier");
        }
        EXPECT_EQ(FileNames(dir.Path()), std::vector<std::string>{"D-7.xml"}) << "no temporary left";
        // The dangling link's target never comes into being, so the writer did not follow the
        // link.
        EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    }
}

// Another writer of the same file (a second PC) is mid-way through its temporary file: it is never
// removed nor written through, whatever holds it.
TEST(AtomicFileNew, AnotherWritersTemporaryFileStaysItsOwn)
{
    ScratchFolder dir;
    const auto target = dir / "D-7.xml";
    // TemporaryPathFor gives the temporary name another writer of this target would use; a file
    // already there must neither block the write nor be changed.
    const auto others = platform::TemporaryPathFor(target);
    dir.Write(others.filename().string(), "another writer's half");
    platform::WriteNewFileAtomically(target, "<CreditNote/>");
    EXPECT_EQ(ReadBytes(target), "<CreditNote/>");
    EXPECT_EQ(ReadBytes(others), "another writer's half");
    // Both names remain: the new target, and the other writer's file with its bytes intact.
    EXPECT_EQ(FileNames(dir.Path()), (std::vector<std::string>{others.filename().string(), "D-7.xml"}));
}

TEST(AtomicFileNew, MissingFolderFailsWithoutAFile)
{
    ScratchFolder dir;
    // A target in a folder that does not exist throws, and the scratch folder stays empty.
    EXPECT_THROW(platform::WriteNewFileAtomically(dir / "missing" / "D-7.xml", "x"), platform::Exception);
    EXPECT_TRUE(FileNames(dir.Path()).empty());
}

TEST(AtomicFile, WhatHoldsTheTemporaryNameIsNeverWrittenThrough)
{
    struct Case {
        const char* name;
        void (*prepare)(const ScratchFolder&, const std::filesystem::path& temporary);
    };
    // Before the replacing write, the cases place a leftover file, a link to an existing file, or
    // a link to a missing file.
    const Case cases[] = {
        {"LeftoverOfAnInterruptedWrite",
         [](const ScratchFolder& d, const std::filesystem::path&) { d.Write(".F-1.xml.tmp", "half a docu"); }},
        {"LinkToAnotherFile",
         [](const ScratchFolder& d, const std::filesystem::path& t) {
             d.Write("victim.txt", "untouched");
             std::filesystem::create_symlink(d / "victim.txt", t);
         }},
        {"DanglingLink",
         [](const ScratchFolder& d, const std::filesystem::path& t) { std::filesystem::create_symlink(d / "made.txt", t); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder dir;
        const auto target = dir / "F-1.xml";
        const auto temporary = platform::TemporaryPathFor(target);
        // The temporary is a hidden name in the target's own folder, built from the target's file
        // name.
        ASSERT_EQ(temporary, dir / ".viverada-F-1.xml.tmp");
        c.prepare(dir, temporary);
        platform::WriteFileAtomically(target, "<Invoice/>");
        EXPECT_EQ(ReadBytes(target), "<Invoice/>");
        // After the write the target is a regular file, nothing is left at the temporary name even
        // as a link, the missing link target was not created, and the linked file keeps its bytes.
        EXPECT_EQ(std::filesystem::symlink_status(target).type(), std::filesystem::file_type::regular);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
        EXPECT_FALSE(std::filesystem::exists(dir / "made.txt"));
        if (std::filesystem::exists(dir / "victim.txt")) {
            EXPECT_EQ(ReadBytes(dir / "victim.txt"), "untouched");
        }
    }
}
