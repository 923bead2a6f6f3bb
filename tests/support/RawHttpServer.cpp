/*
 * Runs one background thread that accepts loopback connections, reads each request's head and
 * body, and sends the handler's answer verbatim. Serve loops over connections and ServeRequest
 * over the requests on one. Both check stopping_, which the destructor sets before joining.
 */
#include "RawHttpServer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

RawHttpServer::RawHttpServer(Handler handler) : LoopbackListener(16), handler_(std::move(handler))
{
    // No thread starts when the listener failed, so the destructor's join is skipped too.
    if (Port() > 0)
        thread_ = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

std::string RawHttpServer::HeaderOf(const std::string& head, const std::string& name)
{
    // Both the name and a lowered copy of the head are searched. Lowering keeps each byte's
    // position, so offsets found in the copy index the original. The leading "\r\n" skips the
    // request line; e.g. a line "Content-Length: 12" after it gives "12".
    const std::string wanted = "\r\n" + Lower(name) + ":";
    const auto at = Lower(head).find(wanted);
    if (at == std::string::npos)
        return {};
    const auto end = head.find("\r\n", at + wanted.size());
    const auto start = head.find_first_not_of(' ', at + wanted.size());
    return start >= end ? std::string() : head.substr(start, end - start);
}

void RawHttpServer::Serve()
{
    while (!stopping_) {
        const int client = Accept(50);
        if (client < 0)
            continue;
        while (!stopping_ && ServeRequest(client)) {
        }
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }
}

bool RawHttpServer::ServeRequest(int client)
{
    const std::string request = ReadHead(client);
    const auto headEnd = request.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return false;
    // The body is read too: a connection closed with unread bytes is reset, answer and all.
    const std::string head = request.substr(0, headEnd + 2);
    // Content-Length minus the body bytes already read with the head, floored at 0: e.g. 10
    // declared and 4 received leaves 6. A missing header parses as 0.
    std::size_t unread = std::strtoul(HeaderOf(head, "Content-Length").c_str(), nullptr, 10);
    unread -= std::min(unread, request.size() - headEnd - 4);
    char buffer[4096];
    pollfd reading{client, POLLIN, 0};
    while (unread > 0 && ::poll(&reading, 1, 5000) == 1) {
        const ssize_t got = ::recv(client, buffer, std::min(sizeof buffer, unread), 0);
        if (got <= 0)
            break;
        unread -= static_cast<std::size_t>(got);
    }
    const std::string answer = handler_(head);
    for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t wrote = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0)
            return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return !answer.empty() && Lower(HeaderOf(answer.substr(0, answer.find("\r\n\r\n")), "Connection")) != "close";
}
