#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// A child process started in `folder` (its standard output readable when captured); ended with
// SIGTERM (SIGKILL when it does not end within 2 s) when the object goes.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> args, const std::filesystem::path& folder, bool captureOutput)
    {
        int out[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (captureOutput && pipe(out) == 0) {
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, out[0]);
        }
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (out[1] >= 0)
            close(out[1]);
        output = out[0];
    }
    ~ChildProcess()
    {
        Stop(std::chrono::seconds(2));
        if (output >= 0)
            close(output);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid > 0; }
    // Its process id while it runs; -1 once it ended.
    pid_t Pid() const { return pid; }

    // True while the process has not ended.
    bool Running()
    {
        if (pid <= 0)
            return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid)
            return true;
        pid = -1;
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }

    // The first output line, "" when none came in time.
    std::string ReadLine(std::chrono::milliseconds within)
    {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd wait{output, POLLIN, 0};
            if (poll(&wait, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t got = ::read(output, buffer, sizeof buffer);
            if (got <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text.substr(0, text.find('\n'));
    }

    // SIGTERM, then waits; the exit status, or -1 when it had to be killed.
    int Stop(std::chrono::milliseconds within)
    {
        if (pid <= 0)
            return exitStatus;
        kill(pid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return exitStatus;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        exitStatus = -1;
        return exitStatus;
    }

private:
    pid_t pid = -1;
    int output = -1;
    int exitStatus = -1;
};
