#pragma once

#include "LoopbackListener.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// A server on 127.0.0.1 that answers each request with the exact bytes its handler returns, for
// what a well-behaved HTTP library cannot send (a status line of one's own). One request per
// connection, handled one after another; stops when destroyed.
class RawHttpServer : public LoopbackListener {
public:
    // Gets the request's head (request line and headers, up to the empty line); returns the
    // whole answer.
    using Handler = std::function<std::string(const std::string& head)>;

    explicit RawHttpServer(Handler handler);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    // The value of a header in a request head; "" when absent.
    static std::string HeaderOf(const std::string& head, const std::string& name);

private:
    void Serve();

    Handler handler_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
