#include "platform/ShareAnswers.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

thread_local std::shared_ptr<TLastAnswer> watched;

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
    const auto work = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                const std::lock_guard lock(mutex);
                if (next >= count || failure)
                    return;
                i = next++;
            }
            try {
                each(i);
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    };
    const std::shared_ptr<TLastAnswer> watch = AnswerWatch::OfThisThread();
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads && t < count; ++t) {
        try {
            helpers.emplace_back([&work, watch] {
                std::unique_ptr<AnswerWatch> helperWatch;
                if (watch)
                    helperWatch = std::make_unique<AnswerWatch>(watch);
                work();
            });
        } catch (const std::system_error&) {
            break; // fewer threads: the calling one does the rest
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace platform
