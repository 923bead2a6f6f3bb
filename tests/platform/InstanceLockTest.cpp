/*
 * Checks the exclusive lock file through its results alone. A second InstanceLock on the same
 * path, whether taken in this process or held by a child process, reports HeldElsewhere, and
 * IsFileLockedElsewhere agrees. Each test works inside its own ScratchFolder. Leaving the holder's
 * scope releases the lock but leaves the file on disk, so a fresh InstanceLock gets it. A path
 * that cannot be opened gives Failed with a non-empty Error.
 */
#include "platform/Exception.h"
#include "platform/InstanceLock.h"

#include "ChildLockHolder.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

using platform::InstanceLock;

TEST(InstanceLock, SecondHolderLearnsTheFirstIsThere)
{
    ScratchFolder folder;
    const auto path = folder / "viverada.lock";
    {
        InstanceLock first(path);
        ASSERT_TRUE(first.Held()) << first.Error();
        // The lock file is expected to be created readable and writable by its owner only.
        EXPECT_EQ(FileMode(path), 0600u);
        InstanceLock second(path);
        EXPECT_EQ(second.State(), InstanceLock::TState::HeldElsewhere);
        EXPECT_TRUE(platform::IsFileLockedElsewhere(path));
    }
    // Releasing does not delete the file: it stays and is simply no longer locked.
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(platform::IsFileLockedElsewhere(path));
    EXPECT_TRUE(InstanceLock(path).Held());
}

TEST(InstanceLock, LockOfAnotherProcessIsSeen)
{
    ScratchFolder folder;
    const auto path = folder / "viverada.lock";
    {
        ChildLockHolder other(path);
        ASSERT_TRUE(other.Locked());
        EXPECT_EQ(InstanceLock(path).State(), InstanceLock::TState::HeldElsewhere);
        EXPECT_TRUE(platform::IsFileLockedElsewhere(path));
    }
    EXPECT_TRUE(InstanceLock(path).Held()); // the lock ends with the process
}

TEST(InstanceLock, FileThatCannotBeOpenedFails)
{
    ScratchFolder folder;
    WriteBytes(folder / "file", "");
    // A regular file stands where a folder is needed, so the lock path below it cannot be opened.
    InstanceLock lock(folder / "file" / "viverada.lock");
    EXPECT_EQ(lock.State(), InstanceLock::TState::Failed);
    EXPECT_FALSE(lock.Error().empty());
}

TEST(InstanceLock, MissingFileIsNotLocked)
{
    ScratchFolder folder;
    EXPECT_FALSE(platform::IsFileLockedElsewhere(folder / "none.lck"));
    WriteBytes(folder / "plain.lck", "");
    EXPECT_FALSE(platform::IsFileLockedElsewhere(folder / "plain.lck"));
}
