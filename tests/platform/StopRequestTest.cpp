#include "platform/StopRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `stall` in a child process after arming the deadline; the child's wait status, or -1
// when it still runs after `within` (it is then killed).
int StatusOfStalledChild(unsigned deadlineSeconds, void (*stall)(), std::chrono::milliseconds within)
{
    const pid_t child = ::fork();
    if (child == 0) {
        platform::ArmStopDeadline(deadlineSeconds);
        platform::ArmStopDeadline(60); // a later stop signal does not push the deadline out
        stall();
        ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + within;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

void ReadAPipeNobodyWrites()
{
    int fds[2];
    if (::pipe(fds) != 0)
        ::_exit(2);
    char byte;
    (void)!::read(fds[0], &byte, 1);
    ::_exit(3);
}

void IgnoreTermAndSleep()
{
    // Even a stop signal that was blocked meanwhile cannot keep the process.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    ::sleep(30);
    ::_exit(3);
}

} // namespace

TEST(StopRequest, DeadlineEndsAProcessThatStallsWhereNothingCanBeAborted)
{
    for (void (*stall)() : {ReadAPipeNobodyWrites, IgnoreTermAndSleep}) {
        const int status = StatusOfStalledChild(1, stall, std::chrono::seconds(5));
        ASSERT_NE(status, -1) << "the process outlived its deadline";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
}
