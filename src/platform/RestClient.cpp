#include "platform/RestClient.h"

#include "platform/StopRequest.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// Sent when a call names no header of its own for them.
const char* const kDefaultAccept = "application/json, text/plain; q=0.9, text/html;q=0.8,";
const char* const kDefaultAcceptCharset = "utf-8, *;q=0.8";

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    return Lower(a) == Lower(b);
}

std::string TrimLineEnd(std::string line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

[[noreturn]] void Fail(const std::string& what, const std::string& url, bool requestSent = false)
{
    throw ERESTException("REST request failed: " + what + " (" + url + ")", url, 0, requestSent);
}

struct UrlParts {
    std::string scheme, host, port;
};

UrlParts ParseUrl(const std::string& url)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        Fail("the URL is not valid", url);
    UrlParts parts;
    auto get = [&](CURLUPart part, std::string& out, unsigned flags) {
        char* value = nullptr;
        if (curl_url_get(handle.get(), part, &value, flags) == CURLUE_OK && value) {
            out = value;
            curl_free(value);
        }
    };
    get(CURLUPART_SCHEME, parts.scheme, 0);
    get(CURLUPART_HOST, parts.host, 0);
    get(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT);
    parts.scheme = Lower(parts.scheme);
    parts.host = Lower(parts.host);
    return parts;
}

bool IsLoopback(const std::string& host)
{
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8 written as a dotted quad.
    if (host.rfind("127.", 0) != 0)
        return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return dots == 3;
}

// https always; plain http only where the traffic never leaves the computer.
void CheckUrlAllowed(const std::string& url)
{
    const UrlParts parts = ParseUrl(url);
    if (parts.scheme == "https")
        return;
    if (parts.scheme == "http" && IsLoopback(parts.host))
        return;
    Fail("only https is allowed, plain http only to this computer", url);
}

bool SameOrigin(const std::string& a, const std::string& b)
{
    const UrlParts pa = ParseUrl(a), pb = ParseUrl(b);
    return pa.scheme == pb.scheme && pa.host == pb.host && pa.port == pb.port;
}

bool IsHeaderNameChar(unsigned char c)
{
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c);
}

void CheckHeader(const RestHeader& header, const std::string& url)
{
    if (header.Name.empty() ||
        !std::all_of(header.Name.begin(), header.Name.end(),
                     [](char c) { return IsHeaderNameChar(static_cast<unsigned char>(c)); }))
        Fail("the header name \"" + header.Name + "\" is not valid", url);
    // A line break would let the value add headers of its own; the value is not quoted (a token).
    if (header.Value.find_first_of("\r\n", 0) != std::string::npos || header.Value.find('\0') != std::string::npos)
        Fail("the value of the header \"" + header.Name + "\" holds a line break", url);
}

std::string CharsetOf(const std::string& contentType)
{
    const std::string lower = Lower(contentType);
    const auto at = lower.find("charset=");
    if (at == std::string::npos)
        return {};
    std::string charset = contentType.substr(at + 8);
    const auto end = charset.find_first_of("; ");
    if (end != std::string::npos)
        charset.erase(end);
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
        charset = charset.substr(1, charset.size() - 2);
    return charset;
}

// The body in UTF-8; a body in another named charset is converted, one that does not convert
// stays as it came.
std::string DecodeBody(const std::string& body, const std::string& contentType)
{
    const std::string charset = Lower(CharsetOf(contentType));
    if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii" || body.empty())
        return body;
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return body;
    std::string out(body.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(body.data());
    std::size_t inLeft = body.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1))
        return body;
    out.resize(out.size() - outLeft);
    return out;
}

struct Transfer {
    std::string body;
    std::string statusLine;
    std::string contentType;
    std::size_t limit = 0;
    bool overLimit = false;
    bool requestSent = false; // the body has gone out whole
};

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->limit) {
        transfer->overLimit = true;
        return 0; // makes libcurl stop with a write error
    }
    transfer->body.append(data, bytes);
    return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const std::string line = TrimLineEnd(std::string(data, bytes));
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (after an interim 1xx): only the last one counts.
        transfer->statusLine = line;
        transfer->contentType.clear();
    } else if (line.size() > 13 && EqualsNoCase(line.substr(0, 13), "content-type:")) {
        std::string value = line.substr(13);
        value.erase(0, value.find_first_not_of(" \t"));
        transfer->contentType = value;
    }
    return bytes;
}

// HTTP/2 answers and some HTTP/1.1 servers state no reason phrase; the messages built from the
// status line should still say what the code means.
const char* StandardReasonPhrase(long status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
    }
}

// Called by libcurl about once a second even while nothing arrives: a stop aborts the transfer,
// unless the whole answer is in already (an accepted document must be known as accepted), or the
// whole body is out and the stop is recent: the server is at work on it, and only its answer
// tells whether it took it.
int OnProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
               curl_off_t uploaded)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (uploadTotal > 0 && uploaded >= uploadTotal)
        transfer.requestSent = true;
    if (!StopRequested())
        return 0;
    const bool answerComplete = downloadTotal > 0 && downloaded >= downloadTotal;
    if (answerComplete)
        return 0;
    if (transfer.requestSent && MillisecondsSinceStop() < RestClient::AnswerWaitAfterStopMs)
        return 0;
    return 1;
}

const char* const kStopping = "the program is ending";
const char* const kStoppedAfterSending = "the program is ending; the request went out whole and its answer did not come";

// libcurl sends a request once more by itself, on a new connection, when a reused connection
// closes before any byte of the answer came. The access point may have acted on the first one
// (served a document, spending the token): a call is sent once, and such a loss is a failure.
int OnRequestAboutToGo(void* user, char*, char*, int, int)
{
    int& sent = *static_cast<int*>(user);
    return ++sent > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

const char* const kNotRepeated = "the connection closed before the answer; the request was not sent again";

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

void AppendLine(HeaderList& list, const std::string& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown)
        throw std::bad_alloc();
    (void)list.release();
    list.reset(grown);
}

void Append(HeaderList& list, const std::string& name, const std::string& value)
{
    // "Name;" is libcurl's way to send a header with an empty value.
    AppendLine(list, value.empty() ? name + ";" : name + ": " + value);
}

bool HasHeader(const RestRequest& request, const std::string& name)
{
    return std::any_of(request.Headers.begin(), request.Headers.end(),
                       [&](const RestHeader& h) { return EqualsNoCase(h.Name, name); });
}

} // namespace

std::string RestResponse::ReasonPhrase() const
{
    // "HTTP/1.1 404 Not Found": the text after the second blank.
    const auto first = StatusLine.find(' ');
    if (first == std::string::npos)
        return {};
    const auto second = StatusLine.find(' ', first + 1);
    return second == std::string::npos ? std::string() : StatusLine.substr(second + 1);
}

// The HTTP library (and its TLS library) starts at the first request: a program idle in the
// tray should not carry it.
RestClient::RestClient() = default;

RestClient::~RestClient()
{
    if (curl_)
        curl_easy_cleanup(static_cast<CURL*>(curl_));
}

std::string RestClient::UserAgent()
{
#ifdef VIVERADA_VERSION
    return std::string("Viverada/") + VIVERADA_VERSION;
#else
    return "Viverada";
#endif
}

std::string RestClient::RequestUrl(const std::string& resource) const
{
    std::string base = BaseURL;
    if (!base.empty() && base.back() == '/')
        base.pop_back();
    if (!resource.empty() && resource.front() == '/')
        return base + resource;
    return base + "/" + resource;
}

void RestClient::Execute(const RestRequest& request, RestResponse& response)
{
    response.Clear();
    if (!curl_) {
        GlobalInit();
        curl_ = curl_easy_init();
        if (!curl_)
            throw Exception("REST request failed: the HTTP library could not be started");
        // Cookies are kept for the handle's life. The handle is never reset: a reset loses the
        // list of cookie files this option makes without freeing it, and the engine would have
        // to be turned on again, a small leak at every call.
        curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_COOKIEFILE, "");
    }
    CURL* curl = static_cast<CURL*>(curl_);

    std::string url = RequestUrl(request.Resource);
    for (const RestHeader& header : request.Headers)
        CheckHeader(header, url);

    RestMethod method = request.Method;
    bool withBody = method == RestMethod::Post;
    Transfer transfer;
    long status = 0;
    const auto started = std::chrono::steady_clock::now();

    for (int redirects = 0;; ++redirects) {
        CheckUrlAllowed(url);
        if (StopRequested())
            Fail(kStopping, url);

        HeaderList headers(nullptr, curl_slist_free_all);
        if (!HasHeader(request, "Accept"))
            Append(headers, "Accept", kDefaultAccept);
        if (!HasHeader(request, "Accept-Charset"))
            Append(headers, "Accept-Charset", kDefaultAcceptCharset);
        const bool bodyType = withBody && !request.BodyContentType.empty();
        for (const RestHeader& header : request.Headers)
            if (!(bodyType && EqualsNoCase(header.Name, "Content-Type")))
                Append(headers, header.Name, header.Value);
        if (bodyType)
            Append(headers, "Content-Type", request.BodyContentType);
        if (withBody)
            AppendLine(headers, "Expect:"); // removes libcurl's own: no 100-continue round trip

        const long elapsedMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
        const long remainingMs = Limits.TotalTimeoutMs - elapsedMs;
        if (remainingMs <= 0)
            Fail("the time limit of the call ran out", url);

        transfer = Transfer{};
        transfer.limit = Limits.MaxResponseBytes;
        char errorText[CURL_ERROR_SIZE] = {0};
        int sent = 0;

        // Every option a request depends on is set here for each request, those of the other
        // method included: nothing of an earlier call may remain (the handle is never reset).
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, Limits.ConnectTimeoutMs));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, remainingMs);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (Limits.ReadTimeoutMs + 999) / 1000));
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        // A proxy from the environment serves the real access point, never this computer.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(Limits.MaxResponseBytes));
        const std::string agent = UserAgent();
        curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, &sent);
        const bool canRefuseRepeat = curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnRequestAboutToGo) == CURLE_OK;
        // A libcurl older than 7.80 has no such hook. It repeats a request only when it went out
        // on a reused connection: one with a body then gets a new connection of its own.
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, withBody && !canRefuseRepeat ? 1L : 0L);
        if (withBody) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.Body.data());
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L); // also ends an earlier call's POST
        }

        const CURLcode code = curl_easy_perform(curl);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        if (code != CURLE_OK) {
            // Once the body is out, the server may have acted on it whatever ends the call.
            const bool requestSent = withBody && transfer.requestSent;
            if (code == CURLE_ABORTED_BY_CALLBACK)
                Fail(sent > 1 ? kNotRepeated : requestSent ? kStoppedAfterSending : kStopping, url, requestSent);
            if (transfer.overLimit || code == CURLE_FILESIZE_EXCEEDED)
                Fail("the answer is larger than " + std::to_string(Limits.MaxResponseBytes) + " bytes", url, requestSent);
            Fail(errorText[0] ? TrimLineEnd(errorText) : curl_easy_strerror(code), url, requestSent);
        }
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        char* location = nullptr;
        if (!HandleRedirects || !redirect || curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
            !location)
            break;
        const std::string target = location;
        // Another host or scheme never gets our headers and body: the answer stays as it came.
        if (!SameOrigin(url, target))
            break;
        if (redirects >= Limits.MaxRedirects)
            Fail("more than " + std::to_string(Limits.MaxRedirects) + " redirects in a row", url);
        if (status == 303 || ((status == 301 || status == 302) && method == RestMethod::Post)) {
            method = RestMethod::Get;
            withBody = false;
        }
        url = target;
    }

    response.StatusCode = static_cast<int>(status);
    response.StatusLine = transfer.statusLine;
    if (!response.StatusLine.empty() && response.ReasonPhrase().empty() && *StandardReasonPhrase(status))
        response.StatusLine = TrimLineEnd(response.StatusLine) + " " + StandardReasonPhrase(status);
    response.ContentType = transfer.contentType;
    response.Content = DecodeBody(transfer.body, transfer.contentType);
    if (status >= 500)
        throw ERESTException(response.StatusLine.empty() ? "HTTP " + std::to_string(status) : response.StatusLine,
                             url, static_cast<int>(status));
}

} // namespace platform
