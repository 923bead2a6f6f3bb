#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One request as the fake received it.
struct FakeRequest {
    std::string method;
    std::string path;   // without the query, "/accesspoint/api/auth"
    std::string query;  // "from=...&to=..." or ""
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order
    std::string body;

    // The first header of that name (any case); "" when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// A fixed answer that replaces the fake's own for one resource. In the body and the header values,
// "{bearer}" stands for the request's bearer token (as error pages that quote the request show
// it) and "{id}" for the id of the document taken.
struct FakeAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers; // e.g. {"Location", url}
    int delayMs = 0;
    bool takes = false; // a posted document is recorded as accepted before this answer is given
    bool serves = false; // the document asked for (X-PEPPOL-DOCUMENT-ID) counts as downloaded from here on
    bool cutsOff = false; // the connection closes after the answer's head, before its body
    // When set, makes the body from the request's bearer token instead of `body`.
    std::function<std::string(const std::string& bearer)> bodyFor;
};

// A document the fake holds for the company.
struct FakeWaitingDocument {
    int id = 0;                     // 0: the fake assigns one
    std::string xml;                // what "/api/peppol/receive" delivers
    std::string flatXml;            // what "/api/peppol/receiveFlat" delivers; xml when empty
    std::string sender = "1";
    std::string documentTypeIdentifier = "Invoice";
    std::string processTypeIdentifier = "urn:fdc:peppol.eu:2017:poacc:billing:01:1.0";
    std::string resolvedDocumentFileType = "BIS3";
    std::string timestamp;          // "" gives the time of the answer
    bool downloaded = false;
};

// A document posted to the send resources and accepted.
struct FakeSentDocument {
    int id = 0;
    std::string resource;  // "/api/peppol/send" or "/api/peppol/sendFlat"
    std::string receiver;  // X-PEPPOL-RECEIVER
    std::string docType;   // X-PEPPOL-DOC-TYPE
    std::string body;
};

// An access point on 127.0.0.1 for tests and trials. It serves the resources under
// "/accesspoint", checks the headers and bearer tokens the client must send, issues a fresh
// token per login, records every request, holds documents to be received, and can be told to
// answer anything, to wait, to stop listening, or to reject chosen documents. Thread-safe.
class FakeAccessPoint {
public:
    // Starts listening on 127.0.0.1 at `port` (0: any free port).
    explicit FakeAccessPoint(int port = 0);
    ~FakeAccessPoint();
    FakeAccessPoint(const FakeAccessPoint&) = delete;
    FakeAccessPoint& operator=(const FakeAccessPoint&) = delete;

    // The port it listens on.
    int Port() const { return port_; }
    // "http://127.0.0.1:<port>/accesspoint": what ApiServerUrl should hold.
    std::string BaseUrl() const;

    // Stops listening: later connections are refused. The recorded state stays readable.
    void Stop();

    // A port on 127.0.0.1 where nothing listens.
    static int RefusedPort();

    // Accepts these credentials at "api/auth" (several users may be added).
    void AddUser(const std::string& user, const std::string& password);

    // Answers requests to `path` (e.g. "/api/auth", without "/accesspoint" and query) with
    // `answer`, for the next `times` requests or for ever when `times` is negative.
    void SetAnswer(const std::string& path, FakeAnswer answer, int times = -1);
    // Back to the fake's own answers everywhere.
    void ClearAnswers();

    // Waits this long before answering any request.
    void SetDelayMs(int delayMs);

    // Rejects (400, JSON with "statusCode" 400) every posted document whose body contains `text`.
    void RejectDocumentsContaining(const std::string& text);

    // Answers every posted document whose body contains `text` with `answer` (its status, body
    // and content type; the document is not taken), before any rejection.
    void AnswerDocumentsContaining(const std::string& text, FakeAnswer answer);

    // "api/auth/whoami" answers 401 without a valid bearer token.
    void SetWhoamiRequiresToken(bool required);

    // A token serves one request only (default), so a client must log in before every call.
    void SetSingleUseTokens(bool singleUse);

    // Appended to every token issued from now on, e.g. "+/Zq==" for tokens in the Base64 style.
    void SetTokenSuffix(const std::string& suffix);

    // Adds a document to be received; returns its id.
    int AddWaitingDocument(FakeWaitingDocument document);

    // Adds every *.xml file of a folder (in name order) as a document to be received; returns
    // how many. A file whose root has no namespace is served as a flat document.
    int SeedFromFolder(const std::filesystem::path& folder);

    // Every request received, in order.
    std::vector<FakeRequest> Requests() const;
    // Requests to one path (with the "/accesspoint" prefix left out).
    std::vector<FakeRequest> RequestsTo(const std::string& path) const;
    // Documents accepted at the send resources, in order.
    std::vector<FakeSentDocument> SentDocuments() const;
    // Documents to be received, downloaded ones marked.
    std::vector<FakeWaitingDocument> WaitingDocuments() const;
    // Every token handed out by a login, in order.
    std::vector<std::string> IssuedTokens() const;
    // What a client sent wrongly (a missing or wrong header, a bad token); empty when all was right.
    std::vector<std::string> Violations() const;
    // Forgets the recorded requests and violations.
    void ClearRecords();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};
