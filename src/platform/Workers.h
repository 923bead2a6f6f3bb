#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

// Threads kept for work that must not wait on the window or on each other (looks at the work
// folders): a task goes to a thread idle here, or to a new one when none is, so a thread stuck
// on a share that hangs holds its own task only. A thread idle for `linger` ends; a tick's looks
// every few seconds thus start no thread at all.
class TWorkers {
public:
    explicit TWorkers(std::chrono::milliseconds linger);
    // Idle threads end at once; busy ones end once their task returns.
    ~TWorkers();
    TWorkers(const TWorkers&) = delete;
    TWorkers& operator=(const TWorkers&) = delete;

    // Runs `task` on a thread of its own and returns at once. What it throws is dropped. Throws
    // std::system_error, starting nothing, when no thread is idle and none can be started.
    void Run(std::function<void()> task);
    // Threads waiting for a task now.
    std::size_t Idle() const;

    struct TState; // shared with the threads, which may outlive this

private:
    friend TWorkers& Workers();
    std::shared_ptr<TState> state_;
};

// The program's workers: never ended, so that threads idle at the program's end wait on nothing freed.
TWorkers& Workers();

} // namespace platform
