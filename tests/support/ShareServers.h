#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The server side of an SshfsMount, to stop it (SIGSTOP) as a network drop or a server that hangs
// leaves the share: sshfs's calls then wait, and return once it is resumed.

// The processes serving sftp under the sshd started with `sshdConfig`: the share's server side
// (an sftp-server, or sshd's own session process where sftp is served inside sshd).
inline std::vector<pid_t> ShareServers(const std::filesystem::path& sshdConfig)
{
    const auto parentOf = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name in parentheses may hold blanks: the fields after it are counted from its end.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        return parent;
    };
    const auto commandOf = [](pid_t pid) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    std::vector<pid_t> servers;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        const std::string command = commandOf(pid);
        if (command.find("sftp-server") == std::string::npos && command.find("@notty") == std::string::npos)
            continue;
        for (pid_t up = parentOf(pid); up > 1; up = parentOf(up))
            if (commandOf(up).find(sshdConfig.string()) != std::string::npos) {
                servers.push_back(pid);
                break;
            }
    }
    return servers;
}

// The share's servers stopped (SIGSTOP) while this lives, and resumed 8 s later whatever happens:
// whatever waits for the share must fail, not stall.
struct StoppedServers {
    std::vector<pid_t> servers;
    std::mutex mutex;
    std::condition_variable changed;
    bool now = false;
    std::thread watchdog;
    explicit StoppedServers(std::vector<pid_t> stopped) : servers(std::move(stopped))
    {
        for (const pid_t pid : servers)
            ::kill(pid, SIGSTOP);
        watchdog = std::thread([this] {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(8), [this] { return now; });
            for (const pid_t pid : servers)
                ::kill(pid, SIGCONT);
        });
    }
    void Resume()
    {
        {
            const std::lock_guard lock(mutex);
            now = true;
        }
        changed.notify_all();
    }
    ~StoppedServers()
    {
        Resume();
        watchdog.join();
    }
};
