#include "platform/FileSnapshot.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <sys/stat.h>

using platform::FileReadError;
using platform::TLinks;

TEST(FileSnapshot, ReadsRegularFilesAndSaysWhyAnythingElseDoesNotRead)
{
    ScratchFolder scratch("viverada-read");
    const auto file = scratch.Write("a.xml", "<a/>\r\n");
    std::filesystem::create_symlink(file, scratch / "link.xml");
    std::filesystem::create_directory(scratch / "folder.xml");
    ASSERT_EQ(::mkfifo((scratch / "fifo.xml").c_str(), 0600), 0); // nobody ever writes into it
    using TKind = FileReadError::TKind;
    struct Case {
        const char* name;
        TLinks links;
        std::size_t maxBytes;
        std::optional<TKind> failure; // none: it reads
    };
    const Case cases[] = {
        {"a.xml", TLinks::Refuse, 6, std::nullopt},
        {"a.xml", TLinks::Refuse, 5, TKind::TooLarge},
        {"link.xml", TLinks::Refuse, 100, TKind::NotRegular},
        {"link.xml", TLinks::Follow, 100, std::nullopt},
        {"folder.xml", TLinks::Follow, 100, TKind::NotRegular},
        {"fifo.xml", TLinks::Follow, 100, TKind::NotRegular}, // and returns at once
        {"gone.xml", TLinks::Refuse, 100, TKind::Missing},
        {"a.xml/inside", TLinks::Refuse, 100, TKind::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.links == TLinks::Follow ? ", following links" : ""));
        try {
            const auto snapshot = platform::ReadFileSnapshot(scratch / c.name, c.maxBytes, c.links);
            EXPECT_FALSE(c.failure.has_value()) << "read";
            EXPECT_EQ(snapshot.Bytes, "<a/>\r\n");
            struct stat info {};
            ASSERT_EQ(::stat(file.c_str(), &info), 0);
            EXPECT_EQ(snapshot.Inode, info.st_ino);
            EXPECT_EQ(snapshot.Modified(), std::chrono::system_clock::time_point(std::chrono::duration_cast<
                                               std::chrono::system_clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                                    std::chrono::nanoseconds(info.st_mtim.tv_nsec))));
        } catch (const FileReadError& failure) {
            ASSERT_TRUE(c.failure.has_value()) << failure.what();
            EXPECT_EQ(failure.Kind(), *c.failure) << failure.what();
            EXPECT_NE(std::string(failure.what()).find((scratch / c.name).string()), std::string::npos) << failure.what();
        }
    }
}
