#include "RawHttpServer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Reads until the head and the body its Content-Length names are in, or 5 s pass.
bool ReadRequest(int fd, std::string& head, std::string& body)
{
    std::string data;
    char buffer[4096];
    for (int waited = 0; waited < 50;) {
        const auto end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = data.substr(0, end);
            const std::string length = RawHttpServer::HeaderOf(head, "Content-Length");
            const std::size_t wanted = length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10);
            if (data.size() >= end + 4 + wanted) {
                body = data.substr(end + 4, wanted);
                return true;
            }
        }
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) {
            ++waited;
            continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return false;
}

} // namespace

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("RawHttpServer: cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer()
{
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string RawHttpServer::HeaderOf(const std::string& head, const std::string& name)
{
    const std::string wanted = "\r\n" + Lower(name) + ":";
    const std::string lower = Lower(head);
    const auto at = lower.find(wanted);
    if (at == std::string::npos)
        return {};
    auto start = at + wanted.size();
    const auto end = head.find("\r\n", start);
    while (start < head.size() && head[start] == ' ')
        ++start;
    return head.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void RawHttpServer::Serve()
{
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::string head, body;
        if (ReadRequest(fd, head, body)) {
            const std::string answer = handler_(head, body);
            for (std::size_t sent = 0; sent < answer.size();) {
                const ssize_t wrote = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (wrote <= 0)
                    break;
                sent += static_cast<std::size_t>(wrote);
            }
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}
