#pragma once

#include "LoopbackListener.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// A server on 127.0.0.1 that answers each request with the exact bytes its handler returns, for
// what a well-behaved HTTP library cannot send (a status line of one's own, a connection dropped
// without an answer). Requests are handled one after another. A connection stays open for the
// next request unless the answer says "Connection: close"; an empty answer closes it without
// any. Stops when destroyed (after up to a few seconds when a client keeps a connection idle).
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
    // Answers the connection's next request; true when the connection stays open for another.
    bool ServeRequest(int client);

    Handler handler_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
