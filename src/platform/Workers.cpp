#include "platform/Workers.h"

#include <condition_variable>
#include <pthread.h>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Longer than the scan tick's usual interval, so that a tick finds its threads still there.
constexpr std::chrono::seconds kProgramLinger{30};

struct TSlot {
    std::condition_variable wake;
    std::function<void()> task;
};

} // namespace

struct TWorkers::TState {
    explicit TState(std::chrono::milliseconds linger) : linger(linger) {}
    const std::chrono::milliseconds linger;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<TSlot>> idle; // the latest idle last: it is taken first
    bool closing = false;
};

namespace {

void Serve(const std::shared_ptr<TWorkers::TState>& state, const std::shared_ptr<TSlot>& slot)
{
    for (;;) {
        try {
            slot->task();
        } catch (...) {
            // The task's own business: the thread serves the next one.
        }
        slot->task = nullptr;
        std::unique_lock lock(state->mutex);
        if (state->closing)
            return;
        state->idle.push_back(slot);
        const bool given = slot->wake.wait_for(lock, state->linger, [&] { return slot->task != nullptr || state->closing; });
        if (!given || !slot->task) {
            std::erase(state->idle, slot);
            return;
        }
    }
}

} // namespace

TWorkers::TWorkers(std::chrono::milliseconds linger) : state_(std::make_shared<TState>(linger)) {}

TWorkers::~TWorkers()
{
    const std::lock_guard lock(state_->mutex);
    state_->closing = true;
    for (const std::shared_ptr<TSlot>& slot : state_->idle)
        slot->wake.notify_one();
}

void TWorkers::Run(std::function<void()> task)
{
    {
        const std::lock_guard lock(state_->mutex);
        if (!state_->idle.empty()) {
            // Taken off the idle list under the lock: no other Run can give it a second task.
            const std::shared_ptr<TSlot> slot = std::move(state_->idle.back());
            state_->idle.pop_back();
            slot->task = std::move(task);
            slot->wake.notify_one();
            return;
        }
    }
    auto slot = std::make_shared<TSlot>();
    slot->task = std::move(task);
    std::thread(Serve, state_, slot).detach();
}

std::size_t TWorkers::Idle() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->idle.size();
}

TWorkers& Workers()
{
    static TWorkers* const workers = [] {
        auto* made = new TWorkers(kProgramLinger);
        // A child forked from the program has none of its threads: what stood idle there is
        // forgotten, and taken under the lock so that no thread held it at the fork.
        static TWorkers::TState* forked = made->state_.get();
        ::pthread_atfork([] { forked->mutex.lock(); }, [] { forked->mutex.unlock(); },
                         [] {
                             forked->idle.clear();
                             forked->mutex.unlock();
                         });
        return made;
    }();
    return *workers;
}

} // namespace platform
