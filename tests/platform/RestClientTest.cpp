/*
 * Runs RestClient against local servers. FakeAccessPoint gives ordinary answers and records the
 * requests it gets. The small LoopbackListener servers written here send raw bytes or drop a
 * connection after a request, to reach cases an ordinary server never shows. RestClientCall points
 * a client at the fake with short limits, and FailureOf turns the ERESTException message into a
 * value, so a case can check both the message and the response filled in before the throw. A stop
 * stays in force for later calls, so tests that call RequestStop clear it with ResetStopRequest
 * before going on.
 */
#include "FakeAccessPoint.h"
#include "LoopbackListener.h"

#include "platform/CurlOnDemand.h"
#include "platform/RestClient.h"
#include "platform/StopRequest.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using platform::ERESTException;
using platform::RestClient;
using platform::RestMethod;
using platform::RestRequest;
using platform::RestResponse;

namespace {

class RestClientCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        client.BaseURL = fake.BaseUrl();
        // Short limits keep every call in these tests to seconds; single tests lower or raise them
        // for their own case.
        client.Limits.ConnectTimeoutMs = 2000;
        client.Limits.ReadTimeoutMs = 5000;
        client.Limits.TotalTimeoutMs = 10000;
    }

    RestRequest Get(const std::string& resource)
    {
        RestRequest request;
        request.Resource = resource;
        return request;
    }

    // The message of the ERESTException a call throws; "" when it throws none.
    std::string FailureOf(const RestRequest& request)
    {
        try {
            client.Execute(request, response);
        } catch (const ERESTException& failure) {
            return failure.what();
        }
        return {};
    }

    FakeAccessPoint fake;
    RestClient client;
    RestResponse response;
};

// Answers one request on 127.0.0.1 with the given bytes as they stand, then closes (after
// holding the connection open up to `holdMs`, or until the client closes it); gives up after a
// few seconds without a client.
class RawAnswerServer : public LoopbackListener {
public:
    explicit RawAnswerServer(std::string answer, int holdMs = 0)
        : LoopbackListener(1), answer_(std::move(answer)), holdMs_(holdMs)
    {
        // When Port() is not positive no thread starts; tests check Port() before using the
        // server.
        if (Port() > 0)
            thread_ = std::thread([this] { Serve(); });
    }
    ~RawAnswerServer()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Serve()
    {
        // Waits up to 5000 ms for a client; when none comes the thread returns, so the
        // destructor's join still ends.
        const int client = Accept(5000);
        if (client < 0)
            return;
        // The request is read in full before the answer goes out; its content is not looked at.
        ReadHead(client);
        (void)::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        if (holdMs_ > 0) {
            char buffer[4096];
            pollfd closing{client, POLLIN, 0};
            // Drains whatever the client sends until it closes (recv gives 0) or holdMs passes
            // with nothing arriving. A half-sent answer therefore stays stalled for the client.
            while (::poll(&closing, 1, holdMs_) == 1 && ::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
        }
        ::close(client);
    }

    std::string answer_;
    int holdMs_ = 0;
    std::thread thread_;
};

// Serves the first request of a connection and keeps it open; reads the second request on it and
// closes the connection without a byte of answer, as when a server acted on a request and then
// lost the connection. A request on a new connection after that is answered 401, as for a spent
// token. Counts every request.
class ServedThenClosedServer : public LoopbackListener {
public:
    ServedThenClosedServer() : LoopbackListener(4)
    {
        if (Port() > 0)
            thread_ = std::thread([this] { Serve(); });
    }
    ~ServedThenClosedServer()
    {
        if (thread_.joinable())
            thread_.join();
    }
    int Requests() const { return requests_; }

private:
    bool Counted(int client)
    {
        // A request counts only when its whole head, up to the blank line, arrived; a connection
        // the client closed gives a partial head and no count.
        if (ReadHead(client).find("\r\n\r\n") == std::string::npos)
            return false;
        ++requests_;
        return true;
    }

    void Serve()
    {
        const int first = Accept(5000);
        if (first < 0)
            return;
        if (Counted(first)) {
            const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
            (void)::send(first, ok.data(), ok.size(), MSG_NOSIGNAL);
            // The second request on the kept connection is read and counted, and then the
            // connection is closed with no answer.
            Counted(first);
        }
        ::close(first);
        // Only a client that opens a new connection within 500 ms gets here; a silent repeat of
        // the lost request would land here, be counted and get the 401.
        const int second = Accept(500);
        if (second < 0)
            return;
        if (Counted(second)) {
            const std::string denied = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)::send(second, denied.data(), denied.size(), MSG_NOSIGNAL);
        }
        ::close(second);
    }

    // Atomic because Requests() reads it from the test thread while Serve is still running.
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Answers the first request of every connection and keeps the connection open; a second request
// on it is read and the connection closed without a byte of answer, as when a server acted on a
// request and then lost the connection. Keeps the request line of every request it read.
class OneAnswerPerConnectionServer : public LoopbackListener {
public:
    OneAnswerPerConnectionServer() : LoopbackListener(8)
    {
        if (Port() > 0)
            acceptor_ = std::thread([this] { Serve(); });
    }
    ~OneAnswerPerConnectionServer()
    {
        // Stopping ends the accept loop within one 50 ms wait. Handlers are joined only after the
        // shutdown below wakes any of them still blocked in ReadHead.
        stopping_ = true;
        if (acceptor_.joinable())
            acceptor_.join();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (int connection : connections_)
                ::shutdown(connection, SHUT_RDWR); // ends a wait for a request the client never sends
        }
        for (std::thread& handler : handlers_)
            handler.join();
        // Descriptors are closed only after every handler has joined, so none of them is still in
        // use.
        for (int connection : connections_)
            ::close(connection);
    }
    std::vector<std::string> RequestLines() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return requestLines_;
    }

private:
    void Serve()
    {
        while (!stopping_) {
            const int connection = Accept(50);
            if (connection < 0)
                continue;
            // Held so that the destructor's pass over connections_ and the pushes here do not
            // overlap.
            const std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(connection);
            handlers_.emplace_back([this, connection] { Handle(connection); });
        }
    }

    void Handle(int connection)
    {
        // At most two requests per connection: the first is answered and the second only recorded.
        // The loop stops early when the client closes.
        for (int request = 0; request < 2; ++request) {
            const std::string head = ReadHead(connection);
            if (head.find("\r\n\r\n") == std::string::npos)
                break;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                requestLines_.push_back(head.substr(0, head.find("\r\n")));
            }
            if (request == 0) {
                const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
                (void)::send(connection, ok.data(), ok.size(), MSG_NOSIGNAL);
            }
        }
        ::shutdown(connection, SHUT_RDWR);
    }

    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::thread> handlers_;
    std::vector<std::string> requestLines_;
    std::thread acceptor_;
};

// Lifts a refusal of RefuseCurlOptionForTests when the test ends.
struct RefusedCurlOption {
    // Passing 0 lifts the refusal; the destructor does that even when a failed ASSERT leaves the
    // test early.
    explicit RefusedCurlOption(int option) { platform::RefuseCurlOptionForTests(option); }
    ~RefusedCurlOption() { platform::RefuseCurlOptionForTests(0); }
};

} // namespace

TEST(RestClientUrl, JoinsBaseAndResourceWithOneSlash)
{
    RestClient client;
    client.BaseURL = "https://ap.example/accesspoint";
    // A leading slash on the resource and a trailing slash on the base are each dropped, so
    // exactly one slash joins them.
    EXPECT_EQ(client.RequestUrl("api/auth"), "https://ap.example/accesspoint/api/auth");
    EXPECT_EQ(client.RequestUrl("/api/peppol/documents?from=1"), "https://ap.example/accesspoint/api/peppol/documents?from=1");
    client.BaseURL += "/";
    EXPECT_EQ(client.RequestUrl("api/auth"), "https://ap.example/accesspoint/api/auth");
}

TEST_F(RestClientCall, DefaultAcceptHeadersUnlessTheCallNamesItsOwn)
{
    fake.SetAnswer("/r", {200, "{}"});
    client.Execute(Get("r"), response);
    // A call that names its own Accept headers gets them in place of the defaults.
    RestRequest own = Get("r");
    own.Headers = {{"Accept", "*/*"}, {"Accept-Charset", "utf-8"}};
    client.Execute(own, response);

    const auto requests = fake.RequestsTo("/r");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Accept"), "application/json, text/plain; q=0.9, text/html;q=0.8,");
    EXPECT_EQ(requests[0].Header("Accept-Charset"), "utf-8, *;q=0.8");
    EXPECT_EQ(requests[1].Header("Accept"), "*/*");
    EXPECT_EQ(requests[1].Header("Accept-Charset"), "utf-8");
}

TEST_F(RestClientCall, HeadersAndBodyGoOutUnchangedAndDoNotCarryOver)
{
    fake.SetAnswer("/r", {200, "{}"});
    RestRequest post = Get("r");
    post.Method = RestMethod::Post;
    post.Headers = {{"Authorization", "Bearer a/b:c;d e"}, {"X-PEPPOL-RECEIVER", "0245:123"}};
    post.Body = "<a>á</a>";
    post.BodyContentType = "application/xml; charset=utf-8";
    client.Execute(post, response);
    // The plain GET right after shows that nothing of the POST's headers or body stays in the
    // client.
    client.Execute(Get("r"), response);

    const auto requests = fake.RequestsTo("/r");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer a/b:c;d e");
    EXPECT_EQ(requests[0].Header("X-PEPPOL-RECEIVER"), "0245:123");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/xml; charset=utf-8");
    EXPECT_FALSE(requests[0].HasHeader("Expect"));
    EXPECT_EQ(requests[0].body, "<a>á</a>");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_FALSE(requests[1].HasHeader("Authorization"));
    EXPECT_EQ(requests[1].body, "");
}

TEST_F(RestClientCall, StatusesBelow500AreAnswersAndFromThereOnFailures)
{
    struct Case { int status; bool throws; };
    const Case cases[] = {{200, false}, {204, false}, {400, false}, {401, false}, {404, false},
                          {499, false}, {500, true}, {502, true}, {503, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A 204 carries no body; every other status gets a small JSON body, so Content can be
        // checked.
        const std::string body = c.status == 204 ? "" : "{\"statusCode\":" + std::to_string(c.status) + "}";
        fake.SetAnswer("/r", {c.status, body});
        const std::string failure = FailureOf(Get("r"));
        // The response is filled in either case, so that a caller can still read the answer.
        EXPECT_EQ(response.StatusCode, c.status);
        EXPECT_EQ(response.Content, body);
        if (c.throws) {
            // For 503 the message starts with "HTTP/1.1 503 " and goes on with the reason phrase.
            EXPECT_EQ(failure.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << failure;
        } else {
            EXPECT_EQ(failure, "");
        }
    }
}

TEST_F(RestClientCall, ServerErrorCarriesTheStatusLineAndUrl)
{
    fake.SetAnswer("/r", {503, "busy"});
    try {
        client.Execute(Get("r"), response);
        FAIL() << "no exception";
    } catch (const ERESTException& failure) {
        // The message is the status line alone; the status code and the URL come from their own
        // accessors.
        EXPECT_STREQ(failure.what(), "HTTP/1.1 503 Service Unavailable");
        EXPECT_EQ(failure.StatusCode(), 503);
        EXPECT_EQ(failure.Url(), fake.BaseUrl() + "/r");
    }
}

TEST_F(RestClientCall, EveryCallStartsFromAClearedResponse)
{
    fake.SetAnswer("/r", {200, "{\"message\":\"old\"}"});
    client.Execute(Get("r"), response);
    // Once the fake stops, the second call cannot connect. StatusCode 0 and empty Content show
    // that the earlier answer was cleared, not left in place.
    fake.Stop();
    EXPECT_NE(FailureOf(Get("r")), "");
    EXPECT_EQ(response.StatusCode, 0);
    EXPECT_EQ(response.Content, "");
}

TEST_F(RestClientCall, UnreachableServerFailsWithinTheConnectTimeout)
{
    // With nothing accepting the connection, the call must still end within 3 s and name the full
    // request URL.
    client.BaseURL = "http://127.0.0.1:" + std::to_string(FakeAccessPoint::RefusedPort()) + "/accesspoint";
    const auto started = std::chrono::steady_clock::now();
    const std::string failure = FailureOf(Get("api/auth"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(failure.rfind("REST request failed: ", 0), 0u) << failure;
    EXPECT_NE(failure.find(client.BaseURL + "/api/auth"), std::string::npos) << failure;
}

TEST_F(RestClientCall, SlowAnswerFailsAtTheTotalTimeout)
{
    fake.SetAnswer("/slow", {200, "{}", "application/json", {}, 5000});
    // Only the total limit is lowered, so it alone can end the call before the 2500 ms bound.
    client.Limits.TotalTimeoutMs = 300;
    const auto started = std::chrono::steady_clock::now();
    const std::string failure = FailureOf(Get("slow"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    EXPECT_EQ(failure.rfind("REST request failed: ", 0), 0u) << failure;
}

TEST_F(RestClientCall, StopRequestAbortsAStalledCallAndStartsNoOther)
{
    client.Limits.ReadTimeoutMs = 30000;
    client.Limits.TotalTimeoutMs = 60000;
    fake.SetAnswer("/stalled", {200, "{}", "application/json", {}, 30000});
    // Sends a head that promises 1000 bytes but sends only a few, then holds the connection for 30
    // s, so the client is stuck inside the body.
    RawAnswerServer halfAnswer("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"part\":", 30000);
    struct Case {
        const char* what;
        std::string url;
    };
    const Case cases[] = {
        {"no answer yet", fake.BaseUrl()},
        {"answer stalled in its body", "http://127.0.0.1:" + std::to_string(halfAnswer.Port()) + "/accesspoint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client.BaseURL = c.url;
        // The stop arrives about 300 ms into the call.
        std::thread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            platform::RequestStop();
        });
        const auto started = std::chrono::steady_clock::now();
        const std::string failure = FailureOf(Get("stalled"));
        const auto took = std::chrono::steady_clock::now() - started;
        stopper.join();
        // 3000 ms is far below the 30000 ms read limit, so only the stop can have ended the call
        // this soon.
        EXPECT_LT(took, std::chrono::milliseconds(3000)) << "a stalled call outlived the stop by far";
        EXPECT_NE(failure.find("REST request failed: the program is ending"), std::string::npos) << failure;

        // Stopped: the next call fails at once, and the server never hears of it.
        const std::size_t heard = fake.Requests().size();
        client.BaseURL = fake.BaseUrl();
        EXPECT_NE(FailureOf(Get("api/auth")).find("the program is ending"), std::string::npos);
        EXPECT_EQ(fake.Requests().size(), heard);
        // The stop lasts until it is reset; without this the next case would fail at once.
        platform::ResetStopRequest();
    }
}

TEST_F(RestClientCall, AnswerOverTheSizeLimitFails)
{
    fake.SetAnswer("/big", {200, std::string(5000, 'x'), "text/plain"});
    // 5000 bytes against a 4096 limit fails. Raising the limit to exactly 5000 then succeeds, so a
    // body the size of the limit is accepted.
    client.Limits.MaxResponseBytes = 4096;
    const std::string failure = FailureOf(Get("big"));
    EXPECT_NE(failure.find("larger than 4096 bytes"), std::string::npos) << failure;
    client.Limits.MaxResponseBytes = 5000;
    EXPECT_EQ(FailureOf(Get("big")), "");
    EXPECT_EQ(response.Content.size(), 5000u);
}

TEST_F(RestClientCall, SameOriginRedirectIsFollowed)
{
    fake.SetAnswer("/old", {302, "", "text/plain", {{"Location", fake.BaseUrl() + "/new"}}});
    fake.SetAnswer("/new", {200, "{\"at\":\"new\"}"});
    // A Location given as a path stays on the same origin.
    fake.SetAnswer("/keep", {307, "", "text/plain", {{"Location", "/accesspoint/new"}}});

    RestRequest post = Get("old");
    post.Method = RestMethod::Post;
    post.Body = "{}";
    post.BodyContentType = "application/json";
    client.Execute(post, response);
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.Content, "{\"at\":\"new\"}");

    post.Resource = "keep";
    client.Execute(post, response);
    const auto landed = fake.RequestsTo("/new");
    ASSERT_EQ(landed.size(), 2u);
    EXPECT_EQ(landed[0].method, "GET");  // 302 after a POST asks again with GET
    EXPECT_EQ(landed[1].method, "POST"); // 307 keeps method and body
    EXPECT_EQ(landed[1].body, "{}");
}

TEST_F(RestClientCall, RedirectToAnotherOriginIsNotFollowed)
{
    FakeAccessPoint other;
    other.SetAnswer("/steal", {200, "{}"});
    // The other fake listens on a different port and so is another origin. The 302 comes back as
    // the answer, not as an error, and the body never reaches the other server.
    fake.SetAnswer("/r", {302, "moved", "text/plain", {{"Location", other.BaseUrl() + "/steal"}}});
    RestRequest post = Get("r");
    post.Method = RestMethod::Post;
    post.Body = "{\"password\":\"x\"}";
    post.BodyContentType = "application/json";
    EXPECT_EQ(FailureOf(post), "");
    EXPECT_EQ(response.StatusCode, 302);
    EXPECT_TRUE(other.Requests().empty());
}

TEST_F(RestClientCall, SixthRedirectInARowFails)
{
    fake.SetAnswer("/loop", {302, "", "text/plain", {{"Location", fake.BaseUrl() + "/loop"}}});
    const std::string failure = FailureOf(Get("loop"));
    EXPECT_EQ(failure.rfind("REST request failed: ", 0), 0u) << failure;
    // The first request and five followed redirects reach /loop; the next redirect is refused, so
    // six requests arrive.
    EXPECT_EQ(fake.RequestsTo("/loop").size(), 6u);
}

TEST_F(RestClientCall, RefusesPlainHttpBeyondThisComputer)
{
    struct Case { const char* base; bool allowed; };
    const Case cases[] = {
        {"http://ap.example.invalid/accesspoint", false},
        {"http://10.0.0.1:1/accesspoint", false},
        {"http://127.0.0.1.example.invalid/accesspoint", false},
        {"ftp://127.0.0.1/accesspoint", false},
        {"not a url", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        client.BaseURL = c.base;
        const std::string failure = FailureOf(Get("api/auth"));
        EXPECT_EQ(failure.rfind("REST request failed: ", 0), 0u) << failure;
        EXPECT_EQ(response.StatusCode, 0);
    }
    // The loopback fake itself is reachable over http.
    client.BaseURL = fake.BaseUrl();
    fake.SetAnswer("/r", {200, "{}"});
    EXPECT_EQ(FailureOf(Get("r")), "");
}

TEST_F(RestClientCall, TlsFailureIsATransportFailure)
{
    // The fake speaks plain HTTP: a TLS handshake with it cannot succeed.
    client.BaseURL = "https://127.0.0.1:" + std::to_string(fake.Port()) + "/accesspoint";
    const std::string failure = FailureOf(Get("api/auth"));
    EXPECT_EQ(failure.rfind("REST request failed: ", 0), 0u) << failure;
}

TEST_F(RestClientCall, HeaderWithALineBreakIsRefusedBeforeSending)
{
    for (const char* value : {"Bearer x\r\nX-Evil: 1", "0245:1\n2", "a\rb"}) {
        SCOPED_TRACE(value);
        RestRequest request = Get("r");
        request.Headers = {{"X-PEPPOL-RECEIVER", value}};
        const std::string failure = FailureOf(request);
        EXPECT_EQ(failure.rfind("REST request failed: ", 0), 0u) << failure;
        EXPECT_EQ(failure.find(value), std::string::npos); // the value itself is never quoted
    }
    // None of the refused requests reached the fake.
    EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(RestClientCall, BodyInANamedCharsetIsReadAsUtf8)
{
    // Bytes in the named charset are converted, so Content matches the UTF-8 text that /utf8
    // serves with no charset given.
    fake.SetAnswer("/latin2", {200, "\xbe\x6c\x74\xfd", "text/plain; charset=iso-8859-2"});
    fake.SetAnswer("/utf8", {200, "žltý", "text/plain"});
    client.Execute(Get("latin2"), response);
    EXPECT_EQ(response.Content, "žltý");
    client.Execute(Get("utf8"), response);
    EXPECT_EQ(response.Content, "žltý");
}

TEST_F(RestClientCall, CookiesComeBackForTheClientsLife)
{
    fake.SetAnswer("/set", {200, "{}", "application/json", {{"Set-Cookie", "sid=abc; Path=/"}}});
    fake.SetAnswer("/r", {200, "{}"});
    fake.SetAnswer("/moved", {307, "", "text/plain", {{"Location", "/accesspoint/r"}}});
    client.Execute(Get("set"), response);
    // Every later call carries it, of either method, behind a redirect, not only the next one.
    RestRequest post = Get("r");
    post.Method = RestMethod::Post;
    post.Body = "{}";
    post.BodyContentType = "application/json";
    client.Execute(Get("r"), response);
    client.Execute(post, response);
    client.Execute(Get("moved"), response);
    client.Execute(Get("r"), response);
    const auto requests = fake.RequestsTo("/r");
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests)
        EXPECT_EQ(request.Header("Cookie"), "sid=abc") << request.method;

    // A new client starts with no cookies; the cookies belong to one RestClient object.
    RestClient fresh;
    fresh.BaseURL = fake.BaseUrl();
    fresh.Execute(Get("r"), response);
    EXPECT_FALSE(fake.RequestsTo("/r").back().HasHeader("Cookie"));
}

// HTTP/2 has no reason phrases and HTTP/1.1 servers may leave them out: the messages made from
// the status line still name the status.
TEST(RestClientStatusLine, MissingReasonPhraseIsCompleted)
{
    struct Case { const char* statusLine; const char* expected; bool throws; };
    const Case cases[] = {
        {"HTTP/1.1 401", "HTTP/1.1 401 Unauthorized", false},
        {"HTTP/1.1 404 ", "HTTP/1.1 404 Not Found", false},
        {"HTTP/1.1 403 Nie", "HTTP/1.1 403 Nie", false},
        {"HTTP/1.1 299", "HTTP/1.1 299", false},
        {"HTTP/1.1 503", "HTTP/1.1 503 Service Unavailable", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine);
        // RawAnswerServer sends the status line exactly as given, with or without a phrase.
        RawAnswerServer server(std::string(c.statusLine) + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
        ASSERT_GT(server.Port(), 0);
        RestClient client;
        client.BaseURL = "http://127.0.0.1:" + std::to_string(server.Port()) + "/accesspoint";
        client.Limits.ConnectTimeoutMs = 2000;
        client.Limits.ReadTimeoutMs = 5000;
        client.Limits.TotalTimeoutMs = 10000;
        RestRequest request;
        request.Resource = "api/auth";
        RestResponse response;
        std::string failure;
        try {
            client.Execute(request, response);
        } catch (const ERESTException& error) {
            failure = error.what();
        }
        EXPECT_EQ(response.StatusLine, c.expected);
        EXPECT_EQ(response.Content, "no");
        EXPECT_EQ(failure, c.throws ? c.expected : "");
    }
}

// A request the server may have acted on is never sent a second time behind the caller's back,
// not even when the connection it went out on closed before the answer.
TEST_F(RestClientCall, RequestLostWithItsConnectionIsNotSentAgain)
{
    ServedThenClosedServer server;
    ASSERT_GT(server.Port(), 0);
    // This base has no path, so the resources go straight under the root.
    client.BaseURL = "http://127.0.0.1:" + std::to_string(server.Port());
    client.Execute(Get("first"), response);
    EXPECT_EQ(response.Content, "ok");

    // The second request goes out on the kept connection, which the server closes without an
    // answer; the client must fail instead of repeating the request on a new connection.
    const std::string failure = FailureOf(Get("second"));
    EXPECT_EQ(failure.rfind("REST request failed: ", 0), 0u) << failure;
    EXPECT_NE(failure.find("not sent again"), std::string::npos) << failure;
    EXPECT_EQ(response.StatusCode, 0);
    EXPECT_EQ(server.Requests(), 2); // a repeat would have been answered before the call returned
}

// A body goes out once, also on a libcurl too old to let the client refuse its repeat of a request
// lost with a reused connection: there a request with a body gets a connection of its own.
TEST_F(RestClientCall, BodyLostWithAReusedConnectionIsNeverSentTwice)
{
    struct Case {
        const char* what;
        bool guardRefused;
        bool answered;
    };
    // Either way the POST reaches the server exactly once. With the hook it goes out on the reused
    // connection, is lost and fails. Without it, the POST gets a fresh connection, where it is the
    // first request and is answered.
    const Case cases[] = {
        {"libcurl refuses the repeat on our word", false, false},
        {"libcurl without the hook to refuse it", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Refusing CURLOPT_PREREQFUNCTION makes the client act as it would on a libcurl without
        // that hook; 0 refuses nothing.
        RefusedCurlOption refused(c.guardRefused ? CURLOPT_PREREQFUNCTION : 0);
        OneAnswerPerConnectionServer server;
        ASSERT_GT(server.Port(), 0);
        client.BaseURL = "http://127.0.0.1:" + std::to_string(server.Port());
        client.Execute(Get("first"), response);
        EXPECT_EQ(response.Content, "ok");

        RestRequest post;
        post.Resource = "document";
        post.Method = RestMethod::Post;
        post.Body = "<Invoice/>";
        post.BodyContentType = "application/xml";
        std::string failure;
        try {
            client.Execute(post, response);
        } catch (const ERESTException& error) {
            failure = error.what();
        }
        if (c.answered) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(response.Content, "ok");
        } else {
            EXPECT_NE(failure.find("not sent again"), std::string::npos) << failure;
        }
        const std::vector<std::string> lines = server.RequestLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "POST /document HTTP/1.1"), 1);
    }
}


TEST_F(RestClientCall, StopAfterTheBodyWentOutWaitsBrieflyForTheAnswer)
{
    client.Limits.ReadTimeoutMs = 30000;
    client.Limits.TotalTimeoutMs = 60000;
    struct Case {
        const char* what;
        int answerAfterMs; // after the body arrived
        bool answered;
    };
    const Case cases[] = {
        {"answer within the wait", 900, true},
        {"no answer within the wait", 30000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.ClearRecords();
        // The answer comes 900 ms after the body arrived in one case and 30 s after it in the
        // other.
        fake.SetAnswer("/late", {200, R"({"statusCode":200,"message":"7"})", "application/json", {}, c.answerAfterMs});
        RestRequest post;
        post.Resource = "late";
        post.Method = RestMethod::Post;
        post.Body = "<Invoice/>";
        post.BodyContentType = "application/xml; charset=utf-8";
        // Stops once the server holds the whole request.
        std::thread stopper([this] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Polls until the fake has recorded the POST, for up to 10 s, so the stop falls after
            // the body went out.
            while (fake.RequestsTo("/late").empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            platform::RequestStop();
        });
        const auto started = std::chrono::steady_clock::now();
        bool sentWhole = false;
        std::string failure;
        try {
            client.Execute(post, response);
        } catch (const ERESTException& error) {
            failure = error.what();
            // RequestSent reports that the whole request had gone out before the call ended.
            sentWhole = error.RequestSent();
        }
        const auto took = std::chrono::steady_clock::now() - started;
        stopper.join();
        platform::ResetStopRequest();
        // With the 900 ms answer the call keeps waiting after the stop and returns normally. With
        // 30 s it gives up, throws and marks the request as sent.
        if (c.answered) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(response.StatusCode, 200);
            EXPECT_EQ(response.Content, R"({"statusCode":200,"message":"7"})");
        } else {
            EXPECT_TRUE(sentWhole) << failure;
            EXPECT_NE(failure.find("the request went out whole"), std::string::npos) << failure;
        }
        // Within the time the program has to end after a stop signal.
        EXPECT_LT(took, std::chrono::milliseconds(3500)) << "the wait outlived the stop deadline";
    }
}
