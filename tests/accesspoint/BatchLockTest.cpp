#include "accesspoint/BatchLock.h"
#include "platform/Exception.h"
#include "platform/InstanceLock.h"

#include "ChildLockHolder.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

TEST(BatchLock, HeldFromCreationToTheEndOfTheBatch)
{
    ScratchFolder scratch("viverada-lock");
    const auto path = scratch / "processing.lck";
    {
        TBatchLock lock(path);
        ASSERT_TRUE(lock.Held());
        EXPECT_TRUE(TBatchLock::Exists(path));
        // Start-up tells a live batch's lock from a stale one by the flock.
        EXPECT_TRUE(platform::IsFileLockedElsewhere(path));
        TBatchLock second(path);
        EXPECT_EQ(second.State(), TBatchLock::TState::Busy);
    }
    EXPECT_FALSE(TBatchLock::Exists(path));
}

TEST(BatchLock, LockOfAnotherProgramIsLeftAlone)
{
    ScratchFolder scratch("viverada-lock");
    const auto path = scratch / "processing.lck";
    {
        ChildLockHolder other(path);
        ASSERT_TRUE(other.Locked());
        {
            TBatchLock lock(path);
            EXPECT_FALSE(lock.Held());
        }
        EXPECT_TRUE(TBatchLock::Exists(path));
    }
    // A file nobody holds (left by a killed batch) still stops batches; start-up removes it.
    TBatchLock lock(path);
    EXPECT_FALSE(lock.Held());
    EXPECT_TRUE(TBatchLock::Exists(path));
}

TEST(BatchLock, NeverRemovesALockItDidNotCreate)
{
    ScratchFolder scratch("viverada-lock");
    const auto path = scratch / "processing.lck";
    {
        TBatchLock lock(path);
        ASSERT_TRUE(lock.Held());
        // Somebody removes ours and another batch creates its own meanwhile.
        std::filesystem::remove(path);
        scratch.Write("processing.lck", "theirs");
    }
    EXPECT_EQ(ReadBytes(path), "theirs");
}

TEST(BatchLock, DanglingLinkCountsAsALock)
{
    ScratchFolder scratch("viverada-lock");
    const auto path = scratch / "processing.lck";
    std::filesystem::create_symlink(scratch / "nowhere", path);
    EXPECT_TRUE(TBatchLock::Exists(path));
    TBatchLock lock(path);
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(std::filesystem::exists(scratch / "nowhere"));
}

TEST(BatchLock, MissingFolderIsAFailure)
{
    ScratchFolder scratch("viverada-lock");
    EXPECT_THROW(TBatchLock(scratch / "IMPORT" / "processing.lck"), platform::Exception);
}
