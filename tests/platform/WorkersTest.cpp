#include "platform/ShareAnswers.h"
#include "platform/Workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// The window looks at the work folders every scan tick, off its thread; a share answers many
// looks side by side as fast as one. The threads for it are kept, not started at every tick,
// and one stuck on a share that hangs never holds another look.

namespace {

constexpr auto kBound = std::chrono::seconds(10);

// A share that hangs until the test lets it go: a look on it blocks there.
class Gate {
public:
    void Wait()
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait_for(lock, kBound, [&] { return open_; });
    }
    bool AwaitWaiting(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] { return waiting_ >= count; });
    }
    void Open()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// The kernel's id of the calling thread: a new thread gets a new one, where std::thread::id may be reused.
pid_t ThreadId()
{
    return ::gettid();
}

bool ThreadLives(pid_t thread)
{
    return std::filesystem::exists("/proc/self/task/" + std::to_string(thread));
}

// The threads ForEachSideBySide looks with at 17 names on a share: the first answers after a
// round trip, the others are held until 16 are underway, so that each thread takes one.
std::set<pid_t> SideBySideThreads()
{
    constexpr std::size_t kThreads = 16;
    std::mutex mutex;
    std::condition_variable arrived;
    std::set<pid_t> threads;
    platform::ForEachSideBySide(kThreads + 1, [&](std::size_t i) {
        if (i == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return;
        }
        std::unique_lock lock(mutex);
        threads.insert(ThreadId());
        arrived.notify_all();
        arrived.wait_for(lock, kBound, [&] { return threads.size() == kThreads; });
    });
    return threads;
}

} // namespace

TEST(SideBySideLooks, ATickLooksWithTheThreadsOfTheTickBefore)
{
    const std::set<pid_t> first = SideBySideThreads();
    ASSERT_EQ(first.size(), 16U) << "the looks did not go side by side";
    for (int tick = 0; tick < 3; ++tick) {
        // Ticks come seconds apart: the helpers of the last one are idle again by then.
        for (auto until = std::chrono::steady_clock::now() + kBound;
             platform::Workers().Idle() < 15 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::set<pid_t> next = SideBySideThreads();
        EXPECT_EQ(next.size(), 16U);
        for (const pid_t thread : next)
            EXPECT_TRUE(first.count(thread) == 1) << "tick " << tick << " started thread " << thread;
    }
}

TEST(SideBySideLooks, GoAloneWhileTheCallsAnswerAtOnceAndSideBySideOnceTheyWait)
{
    const struct {
        const char* what;
        std::chrono::microseconds call;
        bool sideBySide;
    } cases[] = {
        {"a local disk", std::chrono::microseconds(0), false},
        {"a share in the same room, 0.2 ms a look", std::chrono::microseconds(200), false},
        {"a share across a town, 10 ms a look", std::chrono::microseconds(10000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex mutex;
        std::set<pid_t> threads;
        int looked = 0;
        platform::ForEachSideBySide(100, [&](std::size_t) {
            std::this_thread::sleep_for(c.call);
            const std::lock_guard lock(mutex);
            threads.insert(ThreadId());
            ++looked;
        });
        EXPECT_EQ(looked, 100);
        EXPECT_EQ(threads.size() > 1, c.sideBySide) << threads.size() << " threads";
    }
}

TEST(SideBySideLooks, OneStuckOnAShareThatHangsHoldsOnlyItsOwnLook)
{
    Gate hung;
    // A look whose every name hangs, on a thread of its own as the window's looks are.
    auto stuck = std::async(std::launch::async, [&] {
        platform::ForEachSideBySide(20, [&](std::size_t i) {
            if (i == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            else
                hung.Wait();
        });
    });
    ASSERT_TRUE(hung.AwaitWaiting(16));
    // The kept threads all wait on the share; the next look still gets threads, and ends.
    auto next = std::async(std::launch::async, [] { return SideBySideThreads(); });
    ASSERT_EQ(next.wait_for(kBound), std::future_status::ready) << "a look waited for one stuck on the share";
    EXPECT_EQ(next.get().size(), 16U);
    EXPECT_EQ(stuck.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    hung.Open();
    EXPECT_EQ(stuck.wait_for(kBound), std::future_status::ready);
}

TEST(SideBySideLooks, WhatALookThrowsOnAnotherThreadReachesItsCallerAndTheThreadsServeOn)
{
    const pid_t caller = ThreadId();
    std::atomic<bool> thrown{false};
    EXPECT_THROW(platform::ForEachSideBySide(100,
                                             [&](std::size_t) {
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                                 if (ThreadId() != caller && !thrown.exchange(true))
                                                     throw std::runtime_error("share gone");
                                             }),
                 std::runtime_error);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(SideBySideThreads().size(), 16U);
}

// A send batch forked from the program (as the tests of two installations do) finds none of the
// threads that stood idle in the program.
TEST(SideBySideLooks, AChildForkedFromTheProgramLooksWithThreadsOfItsOwn)
{
    SideBySideThreads();
    ASSERT_GE(platform::Workers().Idle(), 1U);
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(SideBySideThreads().size() == 16 ? 0 : 1);
    ASSERT_GT(child, 0);
    int status = 0;
    for (auto until = std::chrono::steady_clock::now() + kBound;
         ::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(child, &status, WNOHANG) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the child waited for threads it does not have";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Workers, ATaskGoesToAThreadIdleThereAndOneIdleLongerThanItsLingerEnds)
{
    // Both ways of the linger: kept across ticks a moment apart, gone after a long quiet.
    platform::TWorkers workers(std::chrono::milliseconds(300));
    const auto runAndTell = [&] {
        std::promise<pid_t> ran;
        workers.Run([&] { ran.set_value(ThreadId()); });
        auto told = ran.get_future();
        EXPECT_EQ(told.wait_for(kBound), std::future_status::ready);
        return told.get();
    };
    const pid_t first = runAndTell();
    const auto idleAgain = [&] {
        for (auto until = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < until;) {
            if (workers.Idle() == 1)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    ASSERT_TRUE(idleAgain());
    EXPECT_EQ(runAndTell(), first);
    ASSERT_TRUE(idleAgain());

    for (auto until = std::chrono::steady_clock::now() + kBound; ThreadLives(first) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(ThreadLives(first)) << "an idle thread stays for good";
    EXPECT_EQ(workers.Idle(), 0U);
    EXPECT_NE(runAndTell(), first);
}

TEST(Workers, ATaskGivenWhileTheOnlyThreadHangsGetsAThreadOfItsOwn)
{
    platform::TWorkers workers(std::chrono::seconds(60));
    Gate hung;
    workers.Run([&] { hung.Wait(); });
    ASSERT_TRUE(hung.AwaitWaiting(1));
    std::promise<void> ran;
    workers.Run([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(kBound), std::future_status::ready);
    hung.Open();
}

TEST(Workers, AThreadWhoseTaskThrewServesTheNext)
{
    platform::TWorkers workers(std::chrono::seconds(60));
    std::promise<pid_t> threw;
    workers.Run([&] {
        threw.set_value(ThreadId());
        throw std::runtime_error("share gone");
    });
    const pid_t thread = threw.get_future().get();
    for (auto until = std::chrono::steady_clock::now() + kBound; workers.Idle() == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::promise<pid_t> next;
    workers.Run([&] { next.set_value(ThreadId()); });
    auto told = next.get_future();
    ASSERT_EQ(told.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(told.get(), thread);
}
