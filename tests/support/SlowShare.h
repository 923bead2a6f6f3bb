#pragma once

// A share of the test's own on the local disk: every call the process makes on a path under its
// folder (a look at a name, an open, a listing, a folder made, a rename) takes a round trip, or,
// while the share is stopped, waits as on a share whose server stopped. The calls of the C
// library are taken over for the whole executable, so whatever touches the folder, on whatever
// thread, meets the share. Include this header in one source file of an executable only.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace slowshare {

struct TState {
    std::mutex mutex;
    std::condition_variable resumed;
    std::string folder; // "" while no share is served
    std::chrono::microseconds roundTrip{0};
    bool stopped = false;
    std::thread::id watched;     // the thread whose calls are counted (the window's)
    int watchedCalls = 0;        // calls on the share made by that thread
    std::atomic<int> calls{0};   // all calls on the share
    std::set<pid_t> callers;     // the threads that made them, by the kernel's id
};

inline TState& State()
{
    static TState state;
    return state;
}
inline std::atomic<bool>& Serving()
{
    static std::atomic<bool> serving{false};
    return serving;
}

// Calls on paths under `folder` take `roundTrip` each. The calling thread's calls are counted
// apart (WatchedCalls): the window's thread in a window test.
inline void Serve(const std::filesystem::path& folder, std::chrono::microseconds roundTrip)
{
    TState& state = State();
    {
        const std::lock_guard lock(state.mutex);
        state.folder = folder.lexically_normal().string();
        while (state.folder.size() > 1 && state.folder.back() == '/')
            state.folder.pop_back();
        state.roundTrip = roundTrip;
        state.stopped = false;
        state.watched = std::this_thread::get_id();
        state.watchedCalls = 0;
        state.callers.clear();
    }
    Serving() = true;
}
// The share's server stopped: calls wait until Resume, 4 s at most each, so that a test whose window
// waits for the share fails instead of stalling.
inline void Stop()
{
    const std::lock_guard lock(State().mutex);
    State().stopped = true;
}
inline void Resume()
{
    {
        const std::lock_guard lock(State().mutex);
        State().stopped = false;
    }
    State().resumed.notify_all();
}
// Calls pass straight to the disk again.
inline void End()
{
    Resume();
    Serving() = false;
    const std::lock_guard lock(State().mutex);
    State().folder.clear();
}
inline int WatchedCalls()
{
    const std::lock_guard lock(State().mutex);
    return State().watchedCalls;
}
inline int Calls()
{
    return State().calls.load();
}
// The threads that made calls on the share since Serve.
inline std::set<pid_t> Callers()
{
    const std::lock_guard lock(State().mutex);
    return State().callers;
}

inline bool Under(const std::string& path)
{
    TState& state = State();
    const std::lock_guard lock(state.mutex);
    if (state.folder.empty() || path.compare(0, state.folder.size(), state.folder) != 0)
        return false;
    return path.size() == state.folder.size() || path[state.folder.size()] == '/';
}

// The path an open descriptor stands for ("" when none).
inline std::string PathOf(int fd)
{
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

inline std::string PathAt(int dirfd, const char* path)
{
    if (path == nullptr)
        return {};
    if (path[0] == '/' || dirfd == AT_FDCWD)
        return path;
    const std::string folder = PathOf(dirfd);
    return folder.empty() ? std::string() : folder + "/" + path;
}

// One round trip of the share, for a call on `path`.
inline void Answer(const std::string& path)
{
    if (!Serving() || path.empty() || !Under(path))
        return;
    TState& state = State();
    ++state.calls;
    std::chrono::microseconds roundTrip{};
    {
        std::unique_lock lock(state.mutex);
        if (std::this_thread::get_id() == state.watched)
            ++state.watchedCalls;
        state.callers.insert(::gettid());
        state.resumed.wait_for(lock, std::chrono::seconds(4), [&] { return !state.stopped; });
        roundTrip = state.roundTrip;
    }
    if (roundTrip.count() > 0)
        std::this_thread::sleep_for(roundTrip);
}

inline void AnswerFor(const char* path)
{
    if (path != nullptr)
        Answer(path);
}

template <typename F>
F Real(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace slowshare

extern "C" {

int stat(const char* __restrict path, struct stat* __restrict info) noexcept
{
    static const auto real = slowshare::Real<int (*)(const char*, struct stat*)>("stat");
    slowshare::AnswerFor(path);
    return real(path, info);
}

int lstat(const char* __restrict path, struct stat* __restrict info) noexcept
{
    static const auto real = slowshare::Real<int (*)(const char*, struct stat*)>("lstat");
    slowshare::AnswerFor(path);
    return real(path, info);
}

int fstatat(int dirfd, const char* __restrict path, struct stat* __restrict info, int flags) noexcept
{
    static const auto real = slowshare::Real<int (*)(int, const char*, struct stat*, int)>("fstatat");
    slowshare::Answer(slowshare::PathAt(dirfd, path));
    return real(dirfd, path, info, flags);
}

int open(const char* path, int flags, ...)
{
    static const auto real = slowshare::Real<int (*)(const char*, int, ...)>("open");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    slowshare::AnswerFor(path);
    return real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    static const auto real = slowshare::Real<int (*)(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    slowshare::Answer(slowshare::PathAt(dirfd, path));
    return real(dirfd, path, flags, mode);
}

DIR* opendir(const char* path)
{
    static const auto real = slowshare::Real<DIR* (*)(const char*)>("opendir");
    slowshare::AnswerFor(path);
    return real(path);
}

int mkdir(const char* path, mode_t mode) noexcept
{
    static const auto real = slowshare::Real<int (*)(const char*, mode_t)>("mkdir");
    slowshare::AnswerFor(path);
    return real(path, mode);
}

int rename(const char* from, const char* to) noexcept
{
    static const auto real = slowshare::Real<int (*)(const char*, const char*)>("rename");
    slowshare::AnswerFor(from);
    return real(from, to);
}

int unlink(const char* path) noexcept
{
    static const auto real = slowshare::Real<int (*)(const char*)>("unlink");
    slowshare::AnswerFor(path);
    return real(path);
}

int statx(int dirfd, const char* __restrict path, int flags, unsigned int mask, struct statx* __restrict info) noexcept
{
    static const auto real = slowshare::Real<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    slowshare::Answer(slowshare::PathAt(dirfd, path));
    return real(dirfd, path, flags, mask, info);
}

int access(const char* path, int mode) noexcept
{
    static const auto real = slowshare::Real<int (*)(const char*, int)>("access");
    slowshare::AnswerFor(path);
    return real(path, mode);
}

} // extern "C"
