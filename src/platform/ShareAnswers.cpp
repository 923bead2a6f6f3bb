#include "platform/ShareAnswers.h"

#include "platform/Workers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>

namespace platform {

namespace {

thread_local std::shared_ptr<TLastAnswer> watched;

// Longer than a local disk takes for a look at a few hundred names; shorter than one name's look
// on a share across a town's network.
constexpr std::chrono::milliseconds kAloneFor{20};
// What each thread is given of a look that waits on a share: a look ends within about a quarter
// of a second where threads can make it, so a share in the same room that answers a tick's look
// in that time is looked at with no thread more.
constexpr std::chrono::milliseconds kEachThreadFor{250};

} // namespace

std::int64_t SteadyNowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void NoteAnswer() noexcept
{
    if (watched)
        watched->store(SteadyNowNs());
}

AnswerWatch::AnswerWatch(std::shared_ptr<TLastAnswer> lastAnswer) : previous_(std::move(watched))
{
    watched = std::move(lastAnswer);
    NoteAnswer();
}

AnswerWatch::~AnswerWatch()
{
    watched = std::move(previous_);
}

std::shared_ptr<TLastAnswer> AnswerWatch::OfThisThread()
{
    return watched;
}

void ForEachSideBySide(std::size_t count, const std::function<void(std::size_t)>& each, std::size_t threads)
{
    std::mutex mutex;
    std::size_t next = 0;
    std::exception_ptr failure;
    // One item; false when none was left.
    const auto one = [&] {
        std::size_t i = 0;
        {
            const std::lock_guard lock(mutex);
            if (next >= count || failure)
                return false;
            i = next++;
        }
        try {
            each(i);
        } catch (...) {
            const std::lock_guard lock(mutex);
            if (!failure)
                failure = std::current_exception();
        }
        return true;
    };
    const auto work = [&] {
        while (one()) {
        }
    };
    // Alone while the calls answer at once, as the local disk does: threads there would cost
    // more than they save, and an idle program keeps none for them.
    const auto alone = std::chrono::steady_clock::now();
    std::size_t done = 0;
    while (std::chrono::steady_clock::now() - alone < kAloneFor && one())
        ++done;
    const std::size_t left = count - next;
    if (left == 0 || failure) {
        if (failure)
            std::rethrow_exception(failure);
        return;
    }
    // Threads enough to share out what is left by the time the calls took so far, each thread
    // about kEachThreadFor of it.
    const auto took = std::chrono::steady_clock::now() - alone;
    const double leftTime = static_cast<double>(took.count()) / static_cast<double>(std::max<std::size_t>(done, 1)) *
                            static_cast<double>(left);
    const double share =
        static_cast<double>(std::chrono::duration_cast<std::chrono::steady_clock::duration>(kEachThreadFor).count());
    const std::size_t wanted = static_cast<std::size_t>(std::ceil(leftTime / share));
    const std::size_t sideBySide = std::min({threads, left, std::max<std::size_t>(wanted, 1)});
    const std::shared_ptr<TLastAnswer> watch = AnswerWatch::OfThisThread();
    // The helpers are the program's kept threads: a look every scan tick starts none.
    struct THelpers {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t running = 0;
    };
    const auto helpers = std::make_shared<THelpers>();
    for (std::size_t t = 1; t < sideBySide; ++t) {
        {
            const std::lock_guard lock(helpers->mutex);
            ++helpers->running;
        }
        try {
            Workers().Run([&work, watch, helpers] {
                {
                    std::unique_ptr<AnswerWatch> helperWatch;
                    if (watch)
                        helperWatch = std::make_unique<AnswerWatch>(watch);
                    work();
                }
                const std::lock_guard lock(helpers->mutex);
                --helpers->running;
                helpers->ended.notify_all();
            });
        } catch (const std::system_error&) {
            const std::lock_guard lock(helpers->mutex);
            --helpers->running;
            break; // fewer threads: the calling one does the rest
        }
    }
    work();
    std::unique_lock lock(helpers->mutex);
    helpers->ended.wait(lock, [&] { return helpers->running == 0; });
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace platform
