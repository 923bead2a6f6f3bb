#include "platform/FileSnapshot.h"

#include "ScratchFolder.h"
#include "SshfsMount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

// A read that ends before the size the file had is no file: whatever byte it ends at, it fails
// as a read that could not be done now; one that ends later, or at a file that grew, reads.
TEST(FileSnapshot, ReadEndingBeforeTheSizeItHadFailsAndOneOfAFileThatGrewReads)
{
    ScratchFolder scratch("viverada-read-cut");
    // Past one read() of the reader, so that a cut between reads is swept too.
    std::string bytes(70000, 'x');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    const auto file = scratch.Write("cut.xml", bytes);
    struct Reset {
        ~Reset() { platform::SetReadCut({}); }
    } reset;
    std::vector<std::uintmax_t> cuts;
    for (std::uintmax_t at = 0; at < 70; ++at)
        cuts.push_back(at);
    for (std::uintmax_t at : {65535u, 65536u, 65537u, 69999u, 70000u, 70001u, 1000000u})
        cuts.push_back(at);
    for (const std::uintmax_t at : cuts) {
        SCOPED_TRACE("cut after " + std::to_string(at) + " bytes");
        platform::SetReadCut([&](const std::filesystem::path& path) -> std::optional<std::uintmax_t> {
            return path == file ? std::optional<std::uintmax_t>(at) : std::nullopt;
        });
        try {
            const auto snapshot = platform::ReadFileSnapshot(file, 1 << 20);
            EXPECT_GE(at, bytes.size()) << "a cut read was taken for the file";
            EXPECT_EQ(snapshot.Bytes, bytes);
        } catch (const FileReadError& failure) {
            EXPECT_LT(at, bytes.size()) << failure.what();
            EXPECT_EQ(failure.Kind(), FileReadError::TKind::Failed) << failure.what();
            EXPECT_NE(std::string(failure.what()).find(file.string()), std::string::npos) << failure.what();
        }
        EXPECT_EQ(ReadBytes(file), bytes) << "the file was touched";
    }

    // Changed by another writer between the look at its size and the read: cut, it fails; grown,
    // it is read as it grew.
    struct Change {
        const char* name;
        std::string after;
        bool reads;
    };
    const Change changes[] = {
        {"cut to nothing", "", false},
        {"cut by one byte", bytes.substr(0, bytes.size() - 1), false},
        {"grown by one byte", bytes + "!", true},
        {"grown past a read", bytes + bytes, true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        WriteBytes(file, bytes);
        platform::SetReadCut([&](const std::filesystem::path&) -> std::optional<std::uintmax_t> {
            std::filesystem::resize_file(file, 0);
            std::ofstream(file, std::ios::binary | std::ios::app) << change.after;
            return std::nullopt;
        });
        try {
            EXPECT_EQ(platform::ReadFileSnapshot(file, 1 << 20).Bytes, change.after);
            EXPECT_TRUE(change.reads);
        } catch (const FileReadError& failure) {
            EXPECT_FALSE(change.reads) << failure.what();
            EXPECT_EQ(failure.Kind(), FileReadError::TKind::Failed) << failure.what();
        }
    }
}

// On a real share: sshfs keeps a file's size a while (its attribute cache). A file rewritten
// shorter on the server meanwhile is then read cut short: the share's view ends before the size
// it gives, and what was read may be the new file or the first part of a longer one. That read
// fails; the share learns the size from it, and the next read reads the file whole.
TEST(FileSnapshotOnAShare, FileRewrittenShorterOnTheServerIsReadCutShortOnceAndThenWhole)
{
    const ScratchFolder scratch("viverada-read-share");
    SshfsMount share(scratch.Path() / "share", scratch.Path() / "mnt", scratch.Path() / "ssh");
    if (!share.Mounted())
        GTEST_SKIP() << share.Why();
    const std::string longer(20000, 'a');
    const std::string shorter = "<Invoice/>\n";
    WriteBytes(scratch.Path() / "share" / "heldDocuments.journal", longer);
    const std::filesystem::path file = scratch.Path() / "mnt" / "heldDocuments.journal";
    ASSERT_EQ(platform::ReadFileSnapshot(file, 1 << 20).Bytes, longer);
    // Rewritten in place on the server, as another PC appends and folds.
    {
        std::ofstream out(scratch.Path() / "share" / "heldDocuments.journal", std::ios::binary | std::ios::in);
        out.write(shorter.data(), static_cast<std::streamsize>(shorter.size()));
    }
    std::filesystem::resize_file(scratch.Path() / "share" / "heldDocuments.journal", shorter.size());
    struct stat seen {};
    ASSERT_EQ(::stat(file.c_str(), &seen), 0);
    if (seen.st_size != static_cast<off_t>(longer.size()))
        GTEST_SKIP() << "sshfs here keeps no size a while: nothing is cut short";
    try {
        platform::ReadFileSnapshot(file, 1 << 20);
        ADD_FAILURE() << "a read that ended before the size the share gave was taken for the file";
    } catch (const FileReadError& failure) {
        EXPECT_EQ(failure.Kind(), FileReadError::TKind::Failed) << failure.what();
        EXPECT_NE(std::string(failure.what()).find("zdieľaný priečinok"), std::string::npos) << failure.what();
    }
    EXPECT_EQ(platform::ReadFileSnapshot(file, 1 << 20).Bytes, shorter);
}
