#include "platform/StopRequest.h"

#include <atomic>
#include <csignal>
#include <ctime>

#include <unistd.h>

namespace platform {
namespace {

// Lock-free atomics are what a signal handler may touch.
std::atomic<bool> stopRequested{false};
std::atomic<bool> deadlineArmed{false};
std::atomic<long long> stopRequestedAtMs{0};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<long long>::is_always_lock_free);

// clock_gettime is one of the calls a signal handler may make.
long long MonotonicMs() noexcept
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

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
    long long none = 0;
    stopRequestedAtMs.compare_exchange_strong(none, MonotonicMs());
    stopRequested.store(true);
}

bool StopRequested() noexcept
{
    return stopRequested.load();
}

void ResetStopRequest() noexcept
{
    stopRequested.store(false);
    stopRequestedAtMs.store(0);
}

long long MillisecondsSinceStop() noexcept
{
    const long long at = stopRequestedAtMs.load();
    return at == 0 ? 0 : MonotonicMs() - at;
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
