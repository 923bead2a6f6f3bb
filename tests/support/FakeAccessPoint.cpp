#include "FakeAccessPoint.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>

namespace {

// Every resource of the fake lives under this prefix; BaseUrl and RequestsTo add it, and the
// handler answers 404 to paths without "/accesspoint/".
const std::string kPrefix = "/accesspoint";

// Casts to unsigned char before tolower, so bytes above 127 are not passed as negative values;
// used for case-insensitive header names and file extensions.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// UTC to the second with no zone suffix, always 19 characters, so the 32-byte buffer suffices.
std::string UtcNowIso()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    return buffer;
}

// Resumes searching after the inserted value, so a value that itself contains the placeholder is
// not replaced again; "a{id}b{id}" with "7" gives "a7b7".
std::string Substitute(std::string text, const std::string& placeholder, const std::string& value)
{
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// The envelope the fake wraps its own answers in; `message` may be a string or an array, as in the
// document lists.
std::string JsonAnswer(int statusCode, const nlohmann::json& message)
{
    return nlohmann::json{{"statusCode", statusCode}, {"message", message}, {"timestamp", UtcNowIso()}}.dump();
}

} // namespace

// Linear scan in arrival order, so with repeated headers the first wins.
std::string FakeRequest::Header(const std::string& name) const
{
    const std::string wanted = Lower(name);
    for (const auto& [key, value] : headers)
        if (Lower(key) == wanted)
            return value;
    return {};
}

bool FakeRequest::HasHeader(const std::string& name) const
{
    const std::string wanted = Lower(name);
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return Lower(h.first) == wanted; });
}

// Holds the server, its thread and all recorded and configured state; every field below is guarded
// by `mutex`.
struct FakeAccessPoint::Impl {
    httplib::Server server;
    std::thread thread;

    // Mutable so the const readers of FakeAccessPoint can lock it.
    mutable std::mutex mutex;
    // Paired with `stopping`, so that delayed handlers wake when Stop() runs.
    std::condition_variable stopped;
    bool stopping = false;
    std::map<std::string, std::string> users;
    // Path without prefix, mapped to the fixed answer and its remaining uses: 0 means used up,
    // negative means for ever.
    std::map<std::string, std::pair<FakeAnswer, int>> answers;
    int delayMs = 0;
    std::vector<std::string> rejectTexts;
    // Checked in insertion order before rejectTexts; the first text found in a body wins.
    std::vector<std::pair<std::string, FakeAnswer>> textAnswers;
    bool whoamiRequiresToken = false;
    bool singleUseTokens = true;
    // Tokens still accepted; a single-use token is erased here on use, while issuedTokens keeps
    // every token for the tests to read.
    std::set<std::string> validTokens;
    std::vector<std::string> issuedTokens;
    std::string tokenSuffix;
    std::vector<FakeWaitingDocument> waiting;
    std::vector<FakeSentDocument> sent;
    std::vector<FakeRequest> requests;
    std::vector<std::string> violations;
    int nextWaitingId = 1;
    // Ids of accepted documents count up from here, independently of the waiting documents' ids,
    // so the two kinds may overlap.
    int nextSentId = 815;
    // Seeded per run, so tokens differ between runs and a client cannot rely on a fixed value.
    std::mt19937_64 random{std::random_device{}()};

    // Everything below runs with the mutex held.

    void Violation(httplib::Response& res, const std::string& what)
    {
        // Records the complaint and answers 400 with the same text as the message, so a test sees
        // it both in Violations() and in the client's error.
        violations.push_back(what);
        res.status = 400;
        res.set_content(JsonAnswer(400, what), "application/json");
    }

    bool CheckHeader(const httplib::Request& req, httplib::Response& res, const std::string& name,
                     const std::string& expected)
    {
        // An absent header reads as "", so the recorded complaint shows an empty value; the
        // comparison is exact and case-sensitive.
        const std::string value = req.get_header_value(name);
        if (!req.has_header(name) || value != expected) {
            Violation(res, req.path + ": header " + name + " is \"" + value + "\", expected \"" + expected + "\"");
            return false;
        }
        return true;
    }

    // A valid bearer token, used up when tokens serve one request only.
    bool CheckToken(const httplib::Request& req, httplib::Response& res)
    {
        // Only an exact "Bearer " prefix at the start counts; anything else leaves the token
        // empty, which is always refused.
        const std::string value = req.get_header_value("Authorization");
        const std::string prefix = "Bearer ";
        const std::string token = value.rfind(prefix, 0) == 0 ? value.substr(prefix.size()) : std::string();
        const auto found = validTokens.find(token);
        // A refused token gives 401 and is recorded as a violation, unlike a wrong password at
        // login.
        if (token.empty() || found == validTokens.end()) {
            violations.push_back(req.path + ": no valid bearer token");
            res.status = 401;
            res.set_content(JsonAnswer(401, "Unauthorized"), "application/json");
            return false;
        }
        if (singleUseTokens)
            validTokens.erase(found);
        return true;
    }

    std::string NewToken()
    {
        // Gives "tok<n>-<hex><hex><suffix>", with n the count of tokens issued so far plus one, so
        // the first is "tok1-…"; the hex parts are unpadded 64-bit randoms.
        std::ostringstream text;
        text << "tok" << issuedTokens.size() + 1 << "-" << std::hex << random() << random() << tokenSuffix;
        issuedTokens.push_back(text.str());
        validTokens.insert(text.str());
        return text.str();
    }

    void Auth(const httplib::Request& req, httplib::Response& res)
    {
        // A wrong Content-Type is only recorded; the login still proceeds if the body is right.
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
            violations.push_back("/api/auth: Content-Type is \"" + req.get_header_value("Content-Type") + "\"");
        // Parsing without exceptions yields a discarded value on malformed JSON, which the check
        // below turns into a 400.
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("username") || !body.contains("password") ||
            !body["username"].is_string() || !body["password"].is_string()) {
            Violation(res, "/api/auth: the body is not {\"username\":...,\"password\":...}");
            return;
        }
        const auto user = users.find(body["username"].get<std::string>());
        // Unknown user or wrong password answers 401 without recording a violation, since sending
        // wrong credentials is allowed.
        if (user == users.end() || user->second != body["password"].get<std::string>()) {
            res.status = 401;
            res.set_content(JsonAnswer(401, "Nesprávne meno alebo heslo"), "application/json");
            return;
        }
        res.set_content(JsonAnswer(200, NewToken()), "application/json");
    }

    void Whoami(const httplib::Request& req, httplib::Response& res)
    {
        // Accept is checked before the token, so a wrong Accept does not use up a single-use
        // token.
        if (!CheckHeader(req, res, "Accept", "*/*"))
            return;
        if (whoamiRequiresToken && !CheckToken(req, res))
            return;
        res.set_content(JsonAnswer(200, "Viverada fake access point"), "application/json");
    }

    void Send(const httplib::Request& req, httplib::Response& res, const std::string& resource)
    {
        // The token is checked and consumed first, so a request that then fails a header check has
        // still spent it.
        if (!CheckToken(req, res))
            return;
        if (!CheckHeader(req, res, "Accept", "application/json") ||
            !CheckHeader(req, res, "Content-Type", "application/xml; charset=utf-8"))
            return;
        const std::string receiver = req.get_header_value("X-PEPPOL-RECEIVER");
        const std::string docType = req.get_header_value("X-PEPPOL-DOC-TYPE");
        if (receiver.find(':') == std::string::npos) {
            Violation(res, resource + ": X-PEPPOL-RECEIVER \"" + receiver + "\" is not scheme:id");
            return;
        }
        if (docType.rfind("Generic.", 0) != 0) {
            Violation(res, resource + ": X-PEPPOL-DOC-TYPE \"" + docType + "\" does not start with Generic.");
            return;
        }
        // Fixed text answers and rejections are both checked before acceptance, and neither
        // records the document as sent.
        for (const auto& [text, answer] : textAnswers) {
            if (req.body.find(text) != std::string::npos) {
                res.status = answer.status;
                res.set_content(answer.body, answer.contentType);
                return;
            }
        }
        for (const std::string& text : rejectTexts) {
            if (req.body.find(text) != std::string::npos) {
                res.status = 400;
                res.set_content(JsonAnswer(400, "Dokument bol odmietnutý: obsahuje " + text), "application/json");
                return;
            }
        }
        // Only a document that passed every check gets an id; the answer's message carries it as a
        // string.
        const int id = nextSentId++;
        sent.push_back({id, resource, receiver, docType, req.body});
        res.set_content(JsonAnswer(200, std::to_string(id)), "application/json");
    }

    void Undownloaded(const httplib::Request& req, httplib::Response& res)
    {
        // Lists only documents not yet received; a GET here must still carry Content-Type
        // "application/xml".
        if (!CheckToken(req, res) || !CheckHeader(req, res, "Accept", "*/*") ||
            !CheckHeader(req, res, "Content-Type", "application/xml"))
            return;
        nlohmann::json list = nlohmann::json::array();
        for (const FakeWaitingDocument& document : waiting)
            if (!document.downloaded)
                list.push_back({{"id", document.id},
                                {"sender", document.sender},
                                {"resolvedDocumentFileType", document.resolvedDocumentFileType},
                                {"documentTypeIdentifier", document.documentTypeIdentifier},
                                {"processTypeIdentifier", document.processTypeIdentifier}});
        res.set_content(JsonAnswer(200, list), "application/json");
    }

    void Receive(const httplib::Request& req, httplib::Response& res, bool flat)
    {
        if (!CheckToken(req, res) || !CheckHeader(req, res, "Accept", "application/xml; charset=utf-8") ||
            !CheckHeader(req, res, "Accept-Charset", "utf-8"))
            return;
        const std::string idText = req.get_header_value("X-PEPPOL-DOCUMENT-ID");
        int id = 0;
        try {
            std::size_t used = 0;
            // `used` must cover the whole header, so "12a" is rejected (used 2 of 3); out-of-range
            // or non-numeric text also throws into the same violation.
            id = std::stoi(idText, &used);
            if (used != idText.size())
                throw std::invalid_argument("trailing");
        } catch (const std::exception&) {
            Violation(res, req.path + ": X-PEPPOL-DOCUMENT-ID \"" + idText + "\" is not an integer");
            return;
        }
        // The first document with that id is served and marked downloaded, which removes it from
        // the undownloaded list; an unknown id gives 404 without a violation.
        for (FakeWaitingDocument& document : waiting) {
            if (document.id != id)
                continue;
            document.downloaded = true;
            // The flat resource falls back to the plain xml when no flat form was given.
            const std::string& xml = flat && !document.flatXml.empty() ? document.flatXml : document.xml;
            // Unlike JsonAnswer, this answer carries the XML under "document" and the document's
            // own timestamp when one was set.
            res.set_content(nlohmann::json{{"statusCode", 200},
                                           {"document", xml},
                                           {"timestamp", document.timestamp.empty() ? UtcNowIso() : document.timestamp},
                                           {"documentType", document.documentTypeIdentifier}}
                                .dump(),
                            "application/json");
            return;
        }
        res.status = 404;
        res.set_content(JsonAnswer(404, "Dokument " + idText + " neexistuje"), "application/json");
    }

    void Documents(const httplib::Request& req, httplib::Response& res)
    {
        // Sent documents come first as direction 1 and status 1, then waiting ones as direction 0
        // with status 2 once downloaded; every entry gets the same current time.
        if (!CheckToken(req, res) || !CheckHeader(req, res, "Accept", "*/*"))
            return;
        nlohmann::json list = nlohmann::json::array();
        const std::string now = UtcNowIso();
        for (const FakeSentDocument& document : sent)
            list.push_back({{"id", document.id}, {"status", 1}, {"direction", 1},
                            {"documentType", document.docType}, {"processType", ""},
                            {"instanceUuid", ""}, {"transmissionMessageUUID", ""},
                            {"senderId", ""}, {"receiverId", document.receiver},
                            {"c1CountryCode", "SK"}, {"c4CountryCode", "SK"},
                            {"dtCreated", now}, {"dtUpdated", now},
                            {"c2seatid", ""}, {"c3seatid", ""}, {"subjectId", 1}});
        for (const FakeWaitingDocument& document : waiting)
            list.push_back({{"id", document.id}, {"status", document.downloaded ? 2 : 1}, {"direction", 0},
                            {"documentType", document.documentTypeIdentifier},
                            {"processType", document.processTypeIdentifier},
                            {"instanceUuid", ""}, {"transmissionMessageUUID", ""},
                            {"senderId", document.sender}, {"receiverId", ""},
                            {"c1CountryCode", "SK"}, {"c4CountryCode", "SK"},
                            {"dtCreated", now}, {"dtUpdated", now},
                            {"c2seatid", ""}, {"c3seatid", ""}, {"subjectId", 1}});
        res.set_content(JsonAnswer(200, list), "application/json");
    }
};

FakeAccessPoint::FakeAccessPoint(int port) : impl_(std::make_unique<Impl>())
{
    Impl& impl = *impl_;
    httplib::Server& server = impl.server;
    // Read and write timeouts of 10 s bound how long a stuck client can hold a worker.
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    server.set_tcp_nodelay(true);
    // One request per connection: no connection lingers, so Stop() is immediate and refuses
    // every later request at once.
    server.set_keep_alive_max_count(1);

    // One handler for every request: records it, applies the per-test controls, then serves
    // the resource (the body is read by then, unlike in a pre-routing handler).
    auto handle = [&impl](const httplib::Request& req, httplib::Response& res) {
        // The record is built before locking, so copying a large body does not block other
        // requests.
        FakeRequest record;
        record.method = req.method;
        record.path = req.path;
        const auto question = req.target.find('?');
        record.query = question == std::string::npos ? std::string() : req.target.substr(question + 1);
        // The server lists the connection's addresses and ports among the headers; dropping them
        // leaves only what the client sent.
        for (const auto& [name, value] : req.headers)
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
                record.headers.emplace_back(name, value);
        record.body = req.body;

        // Fixed answers are looked up by the stripped path; a path outside the prefix is looked up
        // as it came.
        std::string path = req.path;
        const bool ours = path.rfind(kPrefix + "/", 0) == 0;
        if (ours)
            path.erase(0, kPrefix.size());
        int delayMs = 0;
        std::optional<FakeAnswer> fixed;
        {
            std::lock_guard lock(impl.mutex);
            impl.requests.push_back(record);
            delayMs = impl.delayMs;
            const auto found = impl.answers.find(path);
            // A count of 0 is skipped and a positive count drops by one, so with times 2 the third
            // request gets the fake's own answer; negative counts never change.
            if (found != impl.answers.end() && found->second.second != 0) {
                fixed = found->second.first;
                if (found->second.second > 0)
                    --found->second.second;
            }
        }
        // The global and per-answer delays add up: 100 ms set by SetDelayMs plus an answer's 50 ms
        // waits 150 ms.
        if (fixed)
            delayMs += fixed->delayMs;
        if (delayMs > 0) {
            // Stop() cuts the wait short, so that a test ends as soon as its client gave up.
            std::unique_lock lock(impl.mutex);
            // wait_for releases the mutex while it waits, so other requests proceed, and returns
            // at once when stopping is already set.
            impl.stopped.wait_for(lock, std::chrono::milliseconds(delayMs), [&impl] { return impl.stopping; });
        }
        if (fixed) {
            std::string id;
            // Only a taking answer gets an id; otherwise "{id}" is replaced by "".
            if (fixed->takes) {
                std::lock_guard lock(impl.mutex);
                id = std::to_string(impl.nextSentId);
                impl.sent.push_back({impl.nextSentId++, path, req.get_header_value("X-PEPPOL-RECEIVER"),
                                     req.get_header_value("X-PEPPOL-DOC-TYPE"), req.body});
            }
            if (fixed->serves) {
                std::lock_guard lock(impl.mutex);
                for (FakeWaitingDocument& document : impl.waiting)
                    if (std::to_string(document.id) == req.get_header_value("X-PEPPOL-DOCUMENT-ID"))
                        document.downloaded = true;
            }
            const std::string authorization = req.get_header_value("Authorization");
            // 7 is the length of "Bearer ".
            const std::string bearer = authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : "";
            res.status = fixed->status;
            for (const auto& [name, value] : fixed->headers)
                res.set_header(name, Substitute(value, "{bearer}", bearer));
            const std::string body =
                Substitute(Substitute(fixed->bodyFor ? fixed->bodyFor(bearer) : fixed->body, "{bearer}", bearer), "{id}", id);
            if (fixed->cutsOff) {
                // The head promises the body; the provider's refusal closes the connection instead.
                res.set_content_provider(body.size() + 1, fixed->contentType,
                                         [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                return;
            }
            res.set_content(body, fixed->contentType);
            return;
        }

        // The fake's own resources are served with the mutex held throughout, so each sees and
        // changes the state atomically; PUT and DELETE reach here only to be recorded and answered
        // 404.
        std::lock_guard lock(impl.mutex);
        const bool get = req.method == "GET", post = req.method == "POST";
        if (!ours)
            res.status = 404;
        else if (post && path == "/api/auth")
            impl.Auth(req, res);
        else if (get && path == "/api/auth/whoami")
            impl.Whoami(req, res);
        else if (post && (path == "/api/peppol/send" || path == "/api/peppol/sendFlat"))
            impl.Send(req, res, path);
        else if (get && path == "/api/peppol/undownloaded")
            impl.Undownloaded(req, res);
        else if (get && (path == "/api/peppol/receive" || path == "/api/peppol/receiveFlat"))
            impl.Receive(req, res, path == "/api/peppol/receiveFlat");
        else if (get && path == "/api/peppol/documents")
            impl.Documents(req, res);
        else
            res.status = 404;
    };
    server.Get(".*", handle);
    server.Post(".*", handle);
    server.Put(".*", handle);
    server.Delete(".*", handle);

    if (port == 0) {
        // With port 0 the system chooses a free port and bind_to_any_port returns it, or a
        // negative value on failure.
        port_ = server.bind_to_any_port("127.0.0.1");
    } else if (server.bind_to_port("127.0.0.1", port)) {
        port_ = port;
    } else {
        port_ = -1;
    }
    if (port_ <= 0)
        throw std::runtime_error("the fake access point cannot listen on 127.0.0.1:" + std::to_string(port));
    // The socket listens from here on; connections wait in its queue until the loop runs.
    impl.thread = std::thread([&server] { server.listen_after_bind(); });
}

FakeAccessPoint::~FakeAccessPoint()
{
    // Safe to run after an explicit Stop(): the thread is no longer joinable, so only the flag and
    // notify repeat.
    Stop();
}

std::string FakeAccessPoint::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + kPrefix;
}

void FakeAccessPoint::Stop()
{
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the lock so a handler's wait predicate cannot miss it between its check and
        // its sleep.
        impl_->stopping = true;
    }
    impl_->stopped.notify_all();
    if (impl_->thread.joinable()) {
        // stop() is not heard before the accept loop runs; wait for it briefly.
        for (int i = 0; i < 200 && !impl_->server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        impl_->server.stop();
        impl_->thread.join();
    }
}

int FakeAccessPoint::RefusedPort()
{
    // Bound but never listening: connections are refused. The socket stays open for the whole
    // test run, so no server of a test running beside this one can take the port meanwhile.
    static const int port = [] {
        // Port 0 lets the system pick a free loopback port; getsockname reads back which one. On
        // success the socket is kept open for the rest of the process.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            return static_cast<int>(ntohs(address.sin_port));
        if (fd >= 0)
            ::close(fd);
        return 9; // discard: nothing listens there on a test machine
    }();
    return port;
}

void FakeAccessPoint::AddUser(const std::string& user, const std::string& password)
{
    std::lock_guard lock(impl_->mutex);
    impl_->users[user] = password;
}

// Replaces any earlier answer and count for that path; times 0 stores an answer that is never
// used.
void FakeAccessPoint::SetAnswer(const std::string& path, FakeAnswer answer, int times)
{
    std::lock_guard lock(impl_->mutex);
    impl_->answers[path] = {std::move(answer), times};
}

// Rejection texts stay in force; only fixed and text-matched answers are dropped.
void FakeAccessPoint::ClearAnswers()
{
    std::lock_guard lock(impl_->mutex);
    impl_->answers.clear();
    impl_->textAnswers.clear();
}

void FakeAccessPoint::SetDelayMs(int delayMs)
{
    std::lock_guard lock(impl_->mutex);
    impl_->delayMs = delayMs;
}

void FakeAccessPoint::RejectDocumentsContaining(const std::string& text)
{
    std::lock_guard lock(impl_->mutex);
    impl_->rejectTexts.push_back(text);
}

void FakeAccessPoint::AnswerDocumentsContaining(const std::string& text, FakeAnswer answer)
{
    std::lock_guard lock(impl_->mutex);
    impl_->textAnswers.emplace_back(text, std::move(answer));
}

void FakeAccessPoint::SetWhoamiRequiresToken(bool required)
{
    std::lock_guard lock(impl_->mutex);
    impl_->whoamiRequiresToken = required;
}

void FakeAccessPoint::SetTokenSuffix(const std::string& suffix)
{
    std::lock_guard lock(impl_->mutex);
    impl_->tokenSuffix = suffix;
}

void FakeAccessPoint::SetSingleUseTokens(bool singleUse)
{
    std::lock_guard lock(impl_->mutex);
    impl_->singleUseTokens = singleUse;
}

int FakeAccessPoint::AddWaitingDocument(FakeWaitingDocument document)
{
    std::lock_guard lock(impl_->mutex);
    // An explicit id also advances the counter: adding id 5 makes the next automatic id 6, though
    // a repeated explicit id is accepted as it is.
    if (document.id == 0)
        document.id = impl_->nextWaitingId;
    impl_->nextWaitingId = std::max(impl_->nextWaitingId, document.id + 1);
    impl_->waiting.push_back(document);
    return document.id;
}

int FakeAccessPoint::SeedFromFolder(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    // Only the folder itself is read, not its subfolders; ".XML" matches too because the extension
    // is lowered.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && Lower(entry.path().extension().string()) == ".xml")
            files.push_back(entry.path());
    // Sorting the paths fixes the order, and so the ids, independently of directory order.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        FakeWaitingDocument document;
        document.xml = xml;
        pugi::xml_document parsed;
        // A file that does not parse keeps the default type identifiers but is still served with
        // its raw text.
        if (parsed.load_buffer(xml.data(), xml.size())) {
            const pugi::xml_node root = parsed.document_element();
            std::string name = root.name();
            const auto colon = name.find(':');
            const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
            // For "ubl:Invoice" the declaration looked for is "xmlns:ubl"; for "Invoice" it is
            // "xmlns". Without it the document counts as flat.
            const std::string nsAttribute = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
            document.documentTypeIdentifier = local;
            if (std::string(root.attribute(nsAttribute.c_str()).value()).empty())
                document.resolvedDocumentFileType = "FLAT";
        }
        AddWaitingDocument(document);
    }
    // Counts every file added, the unparsable ones included.
    return static_cast<int>(files.size());
}

std::vector<FakeRequest> FakeAccessPoint::Requests() const
{
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, so the caller reads it without holding the lock while requests keep
    // arriving.
    return impl_->requests;
}

std::vector<FakeRequest> FakeAccessPoint::RequestsTo(const std::string& path) const
{
    std::lock_guard lock(impl_->mutex);
    std::vector<FakeRequest> matching;
    for (const FakeRequest& request : impl_->requests)
        if (request.path == kPrefix + path)
            matching.push_back(request);
    return matching;
}

std::vector<FakeSentDocument> FakeAccessPoint::SentDocuments() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->sent;
}

std::vector<FakeWaitingDocument> FakeAccessPoint::WaitingDocuments() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->waiting;
}

std::vector<std::string> FakeAccessPoint::IssuedTokens() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->issuedTokens;
}

std::vector<std::string> FakeAccessPoint::Violations() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->violations;
}

void FakeAccessPoint::ClearRecords()
{
    std::lock_guard lock(impl_->mutex);
    // Sent and waiting documents and issued tokens are kept; only requests and violations are
    // forgotten.
    impl_->requests.clear();
    impl_->violations.clear();
}
