#pragma once

#include "ChildProcess.h"
#include "FuseMount.h"

#include <arpa/inet.h>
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
#include <string>
#include <thread>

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
        // sshd needs its privilege separation folder even for a login of its own user.
        std::error_code ignored;
        std::filesystem::create_directories("/run/sshd", ignored);
        const int port = FreePort();
        std::ofstream(keys / "sshd_config") << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << k
                                            << "/host\nAuthorizedKeysFile " << k
                                            << "/authorized_keys\nStrictModes no\nPasswordAuthentication no\n"
                                               "KbdInteractiveAuthentication no\nUsePAM no\nPermitRootLogin yes\n"
                                               "PidFile none\nSubsystem sftp /usr/lib/openssh/sftp-server\n";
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
        const std::string command = "timeout 30 sshfs -F '" + k + "/ssh_config' -p " + std::to_string(port) + " '" + login +
                                    "@127.0.0.1:" + source.string() + "' '" + mountPoint.string() + "' >'" + k +
                                    "/sshfs.log' 2>&1";
        mounted_ = MountedBy(command, source, mountPoint);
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

private:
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

    std::filesystem::path mountPoint_;
    std::unique_ptr<ChildProcess> sshd_;
    bool mounted_ = false;
    std::string why_;
};
