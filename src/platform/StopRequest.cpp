#include "platform/StopRequest.h"

#include <atomic>
#include <csignal>

#include <unistd.h>

namespace platform {
namespace {

// Lock-free atomics are what a signal handler may touch.
std::atomic<bool> stopRequested{false};
std::atomic<bool> deadlineArmed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnDeadline(int)
{
    // The clean way out did not finish in time: end as the stop signal would have ended us.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGTERM, &fallback, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(SIGTERM);
    _exit(143);
}

} // namespace

void RequestStop() noexcept
{
    stopRequested.store(true);
}

bool StopRequested() noexcept
{
    return stopRequested.load();
}

void ResetStopRequest() noexcept
{
    stopRequested.store(false);
}

void ArmStopDeadline(unsigned seconds) noexcept
{
    if (deadlineArmed.exchange(true))
        return;
    struct sigaction action {};
    action.sa_handler = OnDeadline;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    alarm(seconds);
}

} // namespace platform
