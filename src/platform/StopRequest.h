#pragma once

namespace platform {

// The program was asked to end (SIGTERM and the like): no new access point request starts and a
// running one is aborted within about a second. Safe to call from a signal handler.
void RequestStop() noexcept;

// True once RequestStop was called.
bool StopRequested() noexcept;

// Milliseconds since RequestStop was first called (by the monotonic clock); 0 when it was not.
long long MillisecondsSinceStop() noexcept;

// Forgets a stop request; for tests.
void ResetStopRequest() noexcept;

// Makes the process end by SIGTERM's default action `seconds` from now, unless it has ended by
// then: the bound on stopping when something blocks that cannot be aborted (a name lookup, a
// stalled disk). Safe to call from a signal handler; a second call keeps the first deadline.
void ArmStopDeadline(unsigned seconds) noexcept;

// How long the program may take to end after a stop signal.
inline constexpr unsigned StopDeadlineSeconds = 4;

} // namespace platform
