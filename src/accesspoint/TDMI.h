#pragma once

#include "accesspoint/BatchFiles.h"
#include "accesspoint/HeldDocuments.h"
#include "model/InvoiceDocument.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/RestClient.h"
#include "platform/XmlEncoding.h"
#include "xml/UblReader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The longest login token taken, in bytes: real bearer tokens, JWTs with many claims included,
// stay far below, and masking a longer one in every later text would cost seconds.
inline constexpr std::size_t kMaxTokenBytes = 16 * 1024;

// Outcome of the latest send call.
struct TSendResult {
    bool Success = false;            // the answer's "statusCode" was 200
    std::int32_t StatusCode = -1;    // the answer's "statusCode" when it is an integer
    std::string Message;             // the answer's "message": the document id when accepted
    std::string Response;            // the raw answer when its HTTP status carries no JSON answer
    platform::TDateTime Timestamp = platform::Now(); // the answer's "timestamp", local time
};

// Back to a freshly constructed record (Timestamp: now).
void ResetSendResult(TSendResult& result);

// The send call's failure for a document that cannot go out at all (not XML, no root element,
// larger than MaxDocumentBytes, bytes that contradict the encoding it declares, a receiver that
// cannot stand in a request header): nothing was sent, and a later try would fail the same way.
class EUnsendableDocument : public platform::Exception {
public:
    using Exception::Exception;
};

// The send call's refusal of a document whose bytes are not in the encoding it declares (or in
// the UTF-8 a document without a declaration is in): saved in UTF-8, or declared as it is, it goes.
class EEncodingConflict : public EUnsendableDocument {
public:
    explicit EEncodingConflict(const std::string& message,
                               std::optional<platform::XmlEncodingConflict> conflict = std::nullopt)
        : EUnsendableDocument(message), conflict_(std::move(conflict))
    {
    }
    // The conflict told, for the step that mends it; nothing for bytes found no UTF-8 while read.
    const std::optional<platform::XmlEncodingConflict>& Conflict() const { return conflict_; }

private:
    std::optional<platform::XmlEncodingConflict> conflict_;
};

// Throws EEncodingConflict, naming the conflict, when the bytes of a document contradict the
// encoding it declares (platform::FindXmlEncodingConflict): posted, it would reach the customer
// with other letters, or as no XML at all; EUnsendableDocument for a declaration that is not at
// the start. The send call's own test, for callers that judge a document before reading it.
void RefuseEncodingConflict(std::string_view bytes);

// The send call's failure after the whole document went out when no answer says whether the
// access point took it: none came (a stop, a time-out, a lost connection), a 2xx one holds no
// verdict (a proxy's page, "{}"), or a gateway gave up waiting for the access point (504).
class EOutcomeUnknown : public platform::Exception {
public:
    using Exception::Exception;
    // An answer came, with this HTTP status and body, that tells nothing.
    EOutcomeUnknown(const std::string& message, int status, std::string answer)
        : Exception(message), status_(status), answer_(std::move(answer))
    {
    }
    // The HTTP status of the answer that came; 0 when none came.
    int Status() const { return status_; }
    // The answer's body as it came (not masked); "" when none came.
    const std::string& Answer() const { return answer_; }

private:
    int status_ = 0;
    std::string answer_;
};

// One document the access point holds that was not downloaded yet.
struct TUndownloadedDocument {
    std::int32_t Id = -1;
    std::string Sender;
    std::string ResolvedDocumentFileType;
    std::string DocumentTypeIdentifier;
    std::string ProcessTypeIdentifier;
};

// One document of the access point's list of the company's documents.
struct TServerDocument {
    std::int32_t Id = -1;
    std::string DocumentType;
    std::string ProcessType;
    std::string InstanceUuid;
    std::string TransmissionMessageUuid;
    std::string SenderId;
    std::string ReceiverId;
    std::string C1CountryCode;
    std::string C4CountryCode;
    std::int32_t Status = -1;
    platform::TDateTime DtCreated = 0;
    platform::TDateTime DtUpdated = 0;
    std::int32_t Direction = -1;
    std::string C2SeatId;
    std::string C3SeatId;
    std::int32_t SubjectId = -1;
};

// How one receive call ended, for the receive batch.
enum class TReceiveOutcome {
    Received,   // filed in RECEIVE and IMPORT
    Unreadable, // arrived, but is not XML: kept in ERROR as it came
    Absent,     // the access point said it does not have it
    Later,      // no document came with the answer (a failure, an answer without one): asked for
                // again at the next exchange, after the others
    Stopped,    // what arrived, or would, cannot be stored: nothing more is to be fetched
};

// What the connection test's availability request found, as the dialog that tells it.
struct TServerProbe {
    bool Available = false; // the access point answered with status 200
    std::string Title;
    std::string Text;
};

// A message a batch collected for the user instead of showing a dialog while it ran.
struct TBatchNotice {
    std::string Title; // "" for a plain message without title
    std::string Text;
    int Count = 1;    // how many notices it tells (CombineNotices joins several)
    int Rejected = 0; // of them, how many tell a document the access point rejected
    int Awaiting = 0; // of them, how many tell a document set aside for the user's decision; such a
                      // notice says itself what to do
    // Where the documents it tells as waiting for the user's decision wait (paths in INBOX), for
    // those found waiting when told: what it says of them stands while one of them still waits.
    std::vector<std::string> Waiting;
    // The notices CombineNotices joined, each with its Rejected and Waiting; empty for one notice.
    std::vector<TBatchNotice> Parts;
    int Refused = 0; // of them, how many tell a document of our own refused before it was posted: a
                     // fault of that document, not of the exchange
    // What the user is to do, when the notice says it itself (its text ends with it); "" leaves
    // that to FailureAdvice, whose words are not all meant for our own documents.
    std::string Step;
    // Of them, how many tell only that a batch did not run (another's lock in its way) and when it
    // goes on, with that in Step: no failure, said where the exchange was asked for and kept in sight.
    int Waits = 0;
};

// What a batch has for the user, to be shown once after it. Titles are the program's own; a text
// puts what it quotes from outside (an answer, a name, a failure) in with ShownText or ShownPath,
// so that the program's own words are never masked.
class TBatchLock;

class TBatchNotices {
public:
    void push_back(TBatchNotice notice);
    void clear()
    {
        items_.clear();
        unloggedTold_ = false;
    }
    // True the first time in a batch (since clear()) that errorLog.txt could not be written: the
    // user is told that once.
    bool FirstUnlogged() { return !std::exchange(unloggedTold_, true); }
    // Adds a line to the text of the last notice; there must be one.
    void AppendToLast(const std::string& line) { items_.back().Text += "\r\n" + line; }
    // Notes that the last notice says itself what to do, in `step`, its text's end; there must be one.
    void SetLastStep(const std::string& step) { items_.back().Step = step; }
    // Notes whether the last notice tells a document of our own refused before it was posted; there must be one.
    void SetLastRefused(bool refused) { items_.back().Refused = refused ? 1 : 0; }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    const TBatchNotice& operator[](std::size_t i) const { return items_[i]; }
    const TBatchNotice& front() const { return items_.front(); }
    const TBatchNotice& back() const { return items_.back(); }
    std::vector<TBatchNotice>::const_iterator begin() const { return items_.begin(); }
    std::vector<TBatchNotice>::const_iterator end() const { return items_.end(); }
    const std::vector<TBatchNotice>& Items() const { return items_; }
    operator const std::vector<TBatchNotice>&() const { return items_; }

private:
    std::vector<TBatchNotice> items_;
    bool unloggedTold_ = false;
};

// The notices of one batch as one message, to be shown once: a single notice as it is, several
// under one title with each title and text, at most `maxShown` of them and a pointer to
// errorLog.txt for the rest, with their Count, Rejected, Awaiting, Waiting and Refused, and
// themselves as Parts. Empty title and text, Count 0, when there are none.
TBatchNotice CombineNotices(const std::vector<TBatchNotice>& notices, std::size_t maxShown = 10);

// Writes an entry to errorLog.txt: the heading, then the text, both the program's own with their
// line breaks; whatever they quote from outside (names, answers, failures quoting them) is put in
// with ShownText or ShownPath. When even that fails, a notice of its own says so, once a batch.
void LogBatchError(TBatchNotices& notices, const std::string& heading, const std::string& text);

// The same for the notice pushed last, which tells what the entry records: when errorLog.txt cannot
// be written, that notice says so (once a batch).
void LogForLastNotice(TBatchNotices& notices, const std::string& heading, const std::string& text);

// A problem the user should see: logged now under `logTitle` and `title`, shown after the batch;
// when errorLog.txt cannot be written, the notice says so too (once a batch). `text` as for
// LogBatchError. `awaitsDecision`: it tells a document set aside for the user's
// decision, and says what to do; `waiting`: where that document waits for it, when it does.
void ReportProblem(TBatchNotices& notices, const std::string& logTitle, const std::string& title,
                   const std::string& text, bool awaitsDecision = false, const std::filesystem::path& waiting = {});

// The failure text of an access point answer with an unexpected status; quotes the answer's excerpt
// (AnswerExcerpt).
std::string ApiErrorText(int status, const std::string& answer);

// The access point data module: every call to the access point goes through its one client,
// request and response. No login state is kept: every call that needs a token logs in anew.
// Not thread-safe; calls never overlap, as the main window's exchange routine lets one caller in
// at a time: the batches and the connection test's calls (ProbeServer, GetToken, RequestToken)
// run off the window thread while it waits, and the window's commands that call in on it
// (GetDocumentList) are refused meanwhile. Calls that show a dialog (TestServer, GetDocumentList)
// belong on the window thread. LoadDocument touches no member and may run on the window thread
// while a batch runs.
class TDMI {
public:
    TDMI();
    ~TDMI();
    TDMI(const TDMI&) = delete;
    TDMI& operator=(const TDMI&) = delete;

    // Logs in with CurrentSender's API user id and password and returns the bearer token. Throws
    // platform::Exception when the login fails; an answer without a token is a failed login.
    std::string GetToken();

    // Logs in with the given credentials (POST "api/auth") and returns a non-empty token of at
    // most kMaxTokenBytes; throws as GetToken. Neither the password nor the answer ever reaches a message, log or file.
    std::string RequestToken(const std::string& userId, const std::string& password);

    // Asks "api/auth/whoami" without token and shows the outcome in one information or warning
    // dialog. `log` becomes the base URL, "\r\n" and the failure's message. True for status 200.
    bool TestServer(std::string& log);
    // The same request, its dialog returned instead of shown: touches no window, so it may run
    // off the window thread.
    TServerProbe ProbeServer(std::string& log);

    // Posts one document (the file when it exists, else `xmlText`; its own bytes when they are
    // UTF-8, else as the XML layer writes it in UTF-8) to "api/peppol/send", or to
    // "api/peppol/sendFlat" when its root has no namespace, after a login of its own; appends the
    // answer to comm_Log.txt (a log that cannot be written adds to BatchNotices and changes
    // nothing else) and keeps it in LastSendResult; its texts may quote the answer, which the
    // logs, files and notices that take them mask (MaskOutsideText). Returns the access point's document id, -1 when the
    // accepting answer names none; only an answer whose "statusCode" is 200 accepts. Throws
    // EUnsendableDocument before any request when the document cannot go out, EOutcomeUnknown
    // when the document went out whole and no answer tells whether it was taken, and
    // platform::Exception on every other failure, with `rejected` set when the access point
    // rejected the document (the message is then its answer). `posted`, when given, receives the
    // body as it was posted. `beforePost`, when given, is called after the login, right before
    // the document is posted; it must not throw.
    std::int32_t SendDocument(std::string receiverSchemeId, std::string receiverEndpointId, const std::string& xmlText,
                              std::filesystem::path fileName, bool& rejected, std::string* posted = nullptr,
                              const std::function<void()>& beforePost = {});

    // The send batch over INBOX under the batch lock: every document is filed in SENT (the bytes
    // posted, only when accepted), in ERROR (rejected, or unsendable for a reason of its own),
    // set aside in INBOX as "<name>.unclear" when the access point may have taken it (never
    // posted again unless the user renames it back; the batch stops there), held in INBOX when
    // the access point has or may have it and it can be moved nowhere (HeldDocuments), or stays
    // in INBOX (changed since it was read, unreadable but changed within the last minute, or
    // behind a failure of the access point before it had the whole document). Claims a crash
    // left in the work folders are taken back first (RemoveLeftClaims); holds that cannot be
    // read stop the batch before any post. Documents accepted earlier in the batch are on
    // the disk in their new place before the next one is posted. Returns the number filed in SENT; 0 when the
    // lock file exists (tested before the login; BatchNotices says whose it is and when the exchange
    // goes on), the login fails or INBOX holds no *.xml. Every failure (the login's too)
    // goes to errorLog.txt and BatchNotices; every rejected document to BatchNotices. Throws when
    // INBOX cannot be read or the lock cannot be created.
    int SendInvoices();
    // What a start does under the lock it took (`lock`, held) before any exchange: files the held
    // documents whose INBOX answers again as SendInvoices does first, so that no batch of another
    // installation finds them in INBOX. Where `lock` is another's, tells the held documents it
    // leaves in INBOX (TellHeldLeftInInbox), whatever an exchange told of that lock before and
    // whatever the lock shows by now. Returns how many left INBOX; what the user should see
    // goes to BatchNotices. Throws when INBOX cannot be read.
    int FileHeldAtStart(TBatchLock& lock);
    // Tells in BatchNotices, once while another batch's lock at `lockPath` keeps this
    // installation's batches off, how many of its held documents that a batch of its own would
    // file stay in INBOX meanwhile, where another installation may post them again. Never throws.
    void TellHeldLeftInInbox(const std::filesystem::path& lockPath);
    // How many of this installation's held documents that a batch of its own would file lie in
    // INBOX; 0 also where the holds or INBOX cannot be read now. Never throws.
    static int HeldInInbox();
    // The receive batch into RECEIVE and IMPORT under the batch lock; removes INBOX/download.now.
    // Returns the number of documents received; 0 when the lock file exists (told as by SendInvoices). Files first what
    // earlier exchanges were given, then fetches the listed documents, and last those asked for
    // before without a document in the answer. A document that fails is told (errorLog.txt and
    // BatchNotices) and holds up no other; an unreadable one goes to ERROR. Only a document that
    // cannot be stored stops the batch. A failed list call (the login's too) is told the same way.
    // Throws only when the lock cannot be created.
    int ReceiveInvoices();
    // The list of documents not downloaded yet into UndownloadedDocuments; the answer's text
    // ("" after a failure, then described in errorText; "0" without a token).
    std::string GetUndownloaded(std::string& errorText);
    // Fetches one document and writes it to RECEIVE and IMPORT under its archive name; returns
    // its XML text. errorText is "" on success, else the failure; `outcome` (when given) tells how
    // it ended. Before asking, it notes in IMPORT that it asked; the note goes only once the
    // document is filed or the access point answered 404 or 410, so that a document served with
    // a lost or unusable answer is asked for again. A document that arrived is stored on disk
    // before anything else, and when it cannot be filed it waits there (or, when not even that
    // can be written, in UnstoredDocuments) for FileLeftReceived. An answer that cannot be read,
    // or only with invalid characters replaced, is kept in ERROR as it came. A "statusCode" or
    // "timestamp" that does not convert is told in BatchNotices. Never throws.
    std::string ReceiveDocument(std::int32_t documentId, std::string& errorText, bool flat,
                                TReceiveOutcome* outcome = nullptr);
    // True when an earlier receive left something in IMPORT: a document to be filed, or a note.
    bool HasUnfiledReceived() const;
    // Files what earlier receives were given but did not file (a crash, a full disk); `askAgain`
    // receives the ids that were asked for without a document coming, ascending. Returns how
    // many were filed; errorText is "" unless one cannot be stored yet, and then no further
    // document should be fetched.
    int FileLeftReceived(std::string& errorText, std::vector<std::int32_t>& askAgain);
    // The access point's list of the company's documents into ServerDocuments and shows their
    // number; the answer's text. errorText is "" on success. Throws when the login fails.
    std::string GetDocumentList(platform::TDateTime from, platform::TDateTime to, std::string& errorText);
    // Id of the last record of ServerDocuments; 0 when there is none.
    std::int32_t GetLastDocumentId();
    // The archive name stem of a document read from the file, else the text ("yymmdd_<endpoint
    // id>_<number> ("), of the customer or else of the supplier; "ErrorIvoices.txt" when the
    // document cannot be read. Problems are logged and added to BatchNotices.
    std::string MakeArchiveName(const std::filesystem::path& fileName, const std::string& xmlText, bool customer);
    // Reads a UBL Invoice or CreditNote from the file (when it exists) or else from xmlText.
    // `failure` is "" after a complete reading, else the message of the failure that stopped it
    // (the document then holds what was read so far). Throws platform::Exception when the input
    // cannot be parsed as XML at all (with file name, status and offset), is too large, holds a
    // DOCTYPE, or holds UTF-8 letters under an 8-bit encoding's name (`reading` says how a
    // document that went out is read).
    TInvoiceDocument LoadDocument(const std::filesystem::path& fileName, const std::string& xmlText, std::string& failure,
                                  TEightBitReading reading = TEightBitReading::Checked);

    // The request frame every call follows: base URL, redirects, resource and method, no header
    // or body of an earlier call, the call's headers in order, its body, execution. The response
    // is cleared first. Throws platform::ERESTException as RestClient::Execute does.
    void ExecuteRequest(const std::string& resource, platform::RestMethod method,
                        std::vector<platform::RestHeader> headers, const std::string& body = {},
                        const std::string& bodyContentType = {}, bool setRedirects = true);

    // The base URL of every call: the installation's access point URL.
    static std::string BaseUrl();

    // Appends the answer to comm_Log.txt. A log that cannot be written changes nothing else: the
    // first failure after a success (or since start) goes to errorLog.txt and BatchNotices.
    void CommLogOrTell(const std::string& answer);

    platform::RestClient RestClient;
    platform::RestRequest RestReqToken;
    platform::RestResponse RestRespToken;

    std::vector<TUndownloadedDocument> UndownloadedDocuments;
    std::vector<TServerDocument> ServerDocuments;
    TSendResult LastSendResult;
    // Documents that arrived but could not even be stored, by id, until a later exchange stores them.
    std::map<std::int32_t, std::string> UnstoredDocuments;
    // INBOX files that did not read as documents, as the send batches saw them, until they read
    // or leave INBOX.
    std::map<std::filesystem::path, TUnreadableWatch> UnreadableWatches;
    // INBOX files whose last send ended without an answer that accepted or rejected them, or that
    // could not be read, in that order: the send batch tries them after every other file, so that
    // none holds up the others.
    std::vector<std::filesystem::path> UnclearDocuments;
    // INBOX files the access point has or may have that could be moved nowhere: not posted again
    // while they hold the same document, also after a restart.
    THeldDocuments HeldDocuments;
    // What the last batch has for the user, to be shown once after it; each batch empties it.
    TBatchNotices BatchNotices;

private:
    bool commLogFailing_ = false; // told already; told again only after it worked once
};

// The one access point data module; created by the program at start-up, null before.
extern TDMI* DMI;
