#pragma once

#include "ChildProcess.h"
#include "FuseMount.h"

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// `source` shown at `mountPoint` by sshfs with no options, as a user mounts a share: over an sshd
// of its own on 127.0.0.1, logged in with a key made for it. Why() tells what is missing where it
// could not mount (sshd, sshfs, FUSE).
class SshfsMount {
public:
    SshfsMount(const std::filesystem::path& source, const std::filesystem::path& mountPoint, const std::filesystem::path& keys)
        : mountPoint_(mountPoint)
    {
        std::filesystem::create_directories(source);
        std::filesystem::create_directories(mountPoint);
        std::filesystem::create_directories(keys);
        if (!std::filesystem::exists("/usr/sbin/sshd") || std::system("command -v sshfs >/dev/null 2>&1") != 0) {
            why_ = "sshd or sshfs is missing (Debian packages openssh-server and sshfs)";
            return;
        }
        const std::string k = keys.string();
        if (std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + k + "/host' && ssh-keygen -q -t ed25519 -N '' -f '" + k +
                         "/user' && cp '" + k + "/user.pub' '" + k + "/authorized_keys'")
                            .c_str()) != 0) {
            why_ = "ssh-keygen failed";
            return;
        }
        // sshd needs its privilege separation folder even for a login of its own user. sftp is
        // served inside sshd: an external sftp-server starts through the user's login shell, which
        // on some machines takes longer than sshfs waits.
        std::error_code ignored;
        std::filesystem::create_directories("/run/sshd", ignored);
        const int port = FreePort();
        std::ofstream(keys / "sshd_config") << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << k
                                            << "/host\nAuthorizedKeysFile " << k
                                            << "/authorized_keys\nStrictModes no\nPasswordAuthentication no\n"
                                               "KbdInteractiveAuthentication no\nUsePAM no\nPermitRootLogin yes\n"
                                               "PidFile none\nSubsystem sftp internal-sftp\n";
        std::ofstream(keys / "ssh_config") << "Host *\n  IdentityFile " << k
                                           << "/user\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n"
                                              "  LogLevel ERROR\n  BatchMode yes\n  ConnectTimeout 10\n";
        sshd_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", k + "/sshd_config"},
                                               keys, false);
        if (!sshd_->Started() || !WaitForPort(port)) {
            why_ = "sshd did not start on 127.0.0.1 (it needs /run/sshd)";
            return;
        }
        const passwd* user = ::getpwuid(::getuid());
        const std::string login = user != nullptr ? user->pw_name : "root";
        command_ = "timeout 30 sshfs -F '" + k + "/ssh_config' -p " + std::to_string(port) + " '" + login +
                                    "@127.0.0.1:" + source.string() + "' '" + mountPoint.string() + "' >'" + k +
                                    "/sshfs.log' 2>&1";
        source_ = source;
        mounted_ = MountedBy(command_, source, mountPoint);
        if (!mounted_)
            why_ = "sshfs could not mount (FUSE is needed: /dev/fuse and fusermount)";
    }
    ~SshfsMount()
    {
        if (mounted_)
            UnmountFuse(mountPoint_);
    }
    SshfsMount(const SshfsMount&) = delete;
    SshfsMount& operator=(const SshfsMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }

    // The share's server gone, as when its sshd is restarted: the processes this sshd started for
    // the mount (its login and sftp-server) are killed, the sshd itself stays for MountAgain.
    // sshfs with no options does not reconnect: it ends, and the mount with it. Returns once the
    // mount point no longer shows the share ("not connected", or the folder below), or after 5 s.
    void CutOff()
    {
        if (!sshd_ || sshd_->Pid() <= 0)
            return;
        struct stat share {};
        ::stat(mountPoint_.c_str(), &share);
        for (const pid_t child : Descendants(sshd_->Pid()))
            ::kill(child, SIGKILL);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        struct stat info {};
        while (std::chrono::steady_clock::now() < until && ::stat(mountPoint_.c_str(), &info) == 0 &&
               info.st_dev == share.st_dev)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The share's server stopped (SIGSTOP), as a server that hangs: every step on the mount that
    // needs it waits until Thaw.
    void Freeze() { SignalServer(SIGSTOP); }
    void Thaw() { SignalServer(SIGCONT); }
    // The share unmounted lazily, as `umount -l` takes it while files on it are open.
    void UnmountLazily()
    {
        (void)std::system(("timeout 20 umount -l '" + mountPoint_.string() + "' >/dev/null 2>&1").c_str());
    }
    // The share mounted again after CutOff or UnmountLazily; true when it is.
    bool MountAgain()
    {
        UnmountFuse(mountPoint_);
        mounted_ = MountedBy(command_, source_, mountPoint_);
        return mounted_;
    }

private:
    void SignalServer(int signal)
    {
        if (!sshd_ || sshd_->Pid() <= 0)
            return;
        for (const pid_t child : Descendants(sshd_->Pid()))
            ::kill(child, signal);
    }
    static int FreePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        if (fd >= 0)
            ::close(fd);
        return port;
    }
    static bool WaitForPort(int port)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (open)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Every process below `parent`, by the parent ids of /proc.
    static std::vector<pid_t> Descendants(pid_t parent)
    {
        std::vector<std::pair<pid_t, pid_t>> processes; // pid, parent
        std::error_code error;
        for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream stat(it->path() / "stat");
            std::string line;
            std::getline(stat, line);
            // "pid (command) state ppid ...": the command may hold blanks and parentheses.
            const std::size_t close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(line.substr(close + 1));
            std::string state;
            long ppid = 0;
            if (rest >> state >> ppid)
                processes.emplace_back(static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(ppid));
        }
        std::vector<pid_t> found{parent};
        for (std::size_t i = 0; i < found.size(); ++i)
            for (const auto& [pid, ppid] : processes)
                if (ppid == found[i])
                    found.push_back(pid);
        found.erase(found.begin());
        return found;
    }

    std::filesystem::path mountPoint_;
    std::filesystem::path source_;
    std::string command_;
    std::unique_ptr<ChildProcess> sshd_;
    bool mounted_ = false;
    std::string why_;
};
