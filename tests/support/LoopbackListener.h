#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// A socket listening on 127.0.0.1 at a free port (Port() 0 when it could not be opened), with
// the accepting and reading the raw test servers share.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, backlog) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener()
    {
        if (listener_ >= 0)
            ::close(listener_);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    int Port() const { return port_; }

protected:
    // A connection that came within `timeoutMs`; -1 when none did.
    int Accept(int timeoutMs) const
    {
        pollfd waiting{listener_, POLLIN, 0};
        return ::poll(&waiting, 1, timeoutMs) == 1 ? ::accept(listener_, nullptr, nullptr) : -1;
    }

    // A request's head from the connection, read up to its empty line; what came when the
    // connection closed or stayed silent for a few seconds before that.
    static std::string ReadHead(int client)
    {
        std::string request;
        char buffer[4096];
        pollfd reading{client, POLLIN, 0};
        while (request.find("\r\n\r\n") == std::string::npos && ::poll(&reading, 1, 5000) == 1) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        return request;
    }

private:
    int listener_ = -1;
    int port_ = 0;
};
