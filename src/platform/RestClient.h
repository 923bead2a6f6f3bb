#pragma once

#include "platform/Exception.h"

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// A request that failed in transport ("REST request failed: ..."), or an answer with a status of
// 500 and above (message: the answer's status line). Never carries header values or bodies.
class ERESTException : public Exception {
public:
    ERESTException(const std::string& message, std::string url, int statusCode = 0, bool requestSent = false)
        : Exception(message), url_(std::move(url)), statusCode_(statusCode), requestSent_(requestSent)
    {
    }
    // True when the request with its whole body had gone out before the call failed without an
    // answer: the server may have acted on it.
    bool RequestSent() const { return requestSent_; }
    // The URL asked for when the failure happened.
    const std::string& Url() const { return url_; }
    // The answer's status; 0 when no answer arrived.
    int StatusCode() const { return statusCode_; }

private:
    std::string url_;
    int statusCode_ = 0;
    bool requestSent_ = false;
};

// The HTTP methods the access point calls use.
enum class RestMethod { Get, Post };

// One request header, sent as written (no encoding of any kind).
struct RestHeader {
    std::string Name;
    std::string Value;
};

// What one call sends: resource relative to the client's base URL, method, headers and body.
struct RestRequest {
    std::string Resource;               // "api/auth" or "/api/peppol/documents?from=..."
    RestMethod Method = RestMethod::Get;
    std::vector<RestHeader> Headers;    // sent unchanged in this order; replace defaults of their name
    std::string Body;                   // sent as is with a POST
    std::string BodyContentType;        // becomes the Content-Type of a POST

    // Removes headers and body, so that nothing of an earlier call remains.
    void ClearParams()
    {
        Headers.clear();
        Body.clear();
        BodyContentType.clear();
    }
};

// What one call received. Empty (status 0) until an answer arrived.
struct RestResponse {
    int StatusCode = 0;
    std::string StatusLine;   // "HTTP/1.1 404 Not Found"; a missing reason phrase ("HTTP/2 404") completed
    std::string ContentType;  // as the answer names it
    std::string Content;      // the body as UTF-8 text

    // Back to "no answer".
    void Clear()
    {
        StatusCode = 0;
        StatusLine.clear();
        ContentType.clear();
        Content.clear();
    }
    // The reason phrase of the status line ("Not Found"); "" when the answer had none.
    std::string ReasonPhrase() const;
};

// Bounds of one call.
struct RestLimits {
    long ConnectTimeoutMs = 30000;           // establishing the connection
    long ReadTimeoutMs = 30000;              // no byte arriving for this long
    long TotalTimeoutMs = 120000;            // the whole call, redirects included
    std::size_t MaxResponseBytes = 64u << 20; // decoded body
    int MaxRedirects = 5;
};

// Synchronous HTTP client over libcurl. TLS certificates and host names are always verified;
// plain http is allowed only to a loopback host; redirects are followed only to the same scheme,
// host and port; cookies are kept for the client's life. Not for use from two threads at once.
class RestClient {
public:
    RestClient();
    ~RestClient();
    RestClient(const RestClient&) = delete;
    RestClient& operator=(const RestClient&) = delete;

    std::string BaseURL;          // "https://host/accesspoint", no trailing "/"
    bool HandleRedirects = true;  // follow same-origin redirects
    RestLimits Limits;

    // The URL of a resource: base URL, "/" and the resource ("/" is not doubled).
    std::string RequestUrl(const std::string& resource) const;

    // Sends the request and fills the response, which is cleared first. Statuses below 500 are
    // returned; 500 and above fill the response and then throw ERESTException with the status
    // line; a transport failure, a refused URL or header, a time-out, an answer over the size
    // limit, one redirect too many or a stop request (StopRequested: none starts, a running one
    // ends within about a second, or, once a request with a body has gone out whole, when its
    // answer is in or AnswerWaitAfterStopMs after the stop) throw ERESTException "REST request
    // failed: ...", with RequestSent() telling whether the body had gone out whole.
    void Execute(const RestRequest& request, RestResponse& response);

    // How long after a stop request a call whose body is out whole still waits for its answer,
    // which says what the server did with it; well within StopDeadlineSeconds.
    static constexpr long long AnswerWaitAfterStopMs = 2000;

    // The User-Agent sent with every request.
    static std::string UserAgent();

private:
    void* curl_ = nullptr;
};

} // namespace platform
