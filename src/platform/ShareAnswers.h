#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// When calls on the disk or a share last answered for a look that runs off the window thread: the
// window tells a share that does not answer by this, not by how long the whole look takes (a slow
// share answers call after call). Nanoseconds of the steady clock.
using TLastAnswer = std::atomic<std::int64_t>;

// The steady clock now, as TLastAnswer keeps it.
std::int64_t SteadyNowNs() noexcept;

// Notes on the calling thread that a call on the disk or a share answered: the watch of this
// thread, if any, takes the time. Cheap; nothing where no watch is.
void NoteAnswer() noexcept;

// While it lives, NoteAnswer on the thread that made it sets `lastAnswer` (set to now here).
class AnswerWatch {
public:
    explicit AnswerWatch(std::shared_ptr<TLastAnswer> lastAnswer);
    ~AnswerWatch();
    AnswerWatch(const AnswerWatch&) = delete;
    AnswerWatch& operator=(const AnswerWatch&) = delete;

    // The calling thread's watch (null: none), for the threads a look starts to help it.
    static std::shared_ptr<TLastAnswer> OfThisThread();

private:
    std::shared_ptr<TLastAnswer> previous_;
};

// Runs `each(i)` for every i below `count`, on up to `threads` threads at once (the calling one
// among them), each watched as the calling thread is: a share answers calls made side by side as
// fast as one alone, so a look at many files costs the round trips of a few. The calling thread
// goes alone while the calls answer at once (a local disk); the others are kept threads
// (platform::Workers). Rethrows the first thing `each` threw, after all ended.
void ForEachSideBySide(std::size_t count, const std::function<void(std::size_t)>& each, std::size_t threads = 16);

} // namespace platform
