#include "accesspoint/TDMI.h"

#include "config/AccessPointSettings.h"
#include "accesspoint/BatchFiles.h"
#include "accesspoint/ExchangeLog.h"
#include "accesspoint/FailureAdvice.h"
#include "accesspoint/FlatJsonReader.h"
#include "accesspoint/SecretMask.h"
#include "platform/Timestamp.h"
#include "config/Settings.h"
#include "config/WorkFolders.h"
#include "platform/Dialogs.h"
#include "platform/Exception.h"
#include "platform/Json.h"
#include "platform/NumberText.h"
#include "platform/TextEncoding.h"
#include "platform/XmlDocument.h"
#include "platform/XmlEncoding.h"
#include "platform/XmlWellFormedness.h"
#include "xml/UblReader.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

TDMI* DMI = nullptr;

std::string ApiErrorText(int status, const std::string& answer)
{
    return "Chyba komunikácie s Peppol API. Kód: " + platform::FormatInt(status) + ", Odpoveď: " + AnswerExcerpt(answer);
}

namespace {

// The header check of the REST layer refuses these; a value holding one cannot be sent.
bool HasLineBreak(std::string_view value)
{
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// True when the bytes are what the content type says: UTF-8. Not so with a UTF-16 or UTF-32
// byte order, or another encoding named in the XML declaration.
bool IsUtf8Document(std::string_view xml)
{
    if (xml.starts_with("\xEF\xBB\xBF"))
        xml.remove_prefix(3);
    if (xml.starts_with("\xFE\xFF") || xml.starts_with("\xFF\xFE") ||
        xml.substr(0, 4).find('\0') != std::string_view::npos)
        return false;
    std::string name(platform::DeclaredXmlEncoding(xml));
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.empty() || name == "utf-8" || name == "utf8";
}

// A document made ready for the send request.
struct TOutgoingDocument {
    std::string Body; // what is posted
    std::string Type; // "Generic." and the root's name as written
    bool Flat = false; // the root has no namespace
};

// The document to send from the file when it exists, else from the text. Throws
// EUnsendableDocument when it cannot be sent at all.
TOutgoingDocument PrepareOutgoingDocument(const std::string& xmlText, const std::filesystem::path& fileName)
{
    try {
        std::error_code error;
        const bool fromFile = !fileName.empty() && std::filesystem::exists(fileName, error);
        // The limit the reader applies: what it refuses to read is not sent either.
        platform::XmlReadOptions options;
        options.maxBytes = MaxDocumentBytes;
        options.replaceMalformedUtf8 = true;
        options.refuseBadCharactersAndReferences = true;
        options.refuseNotWellFormed = true;
        // The document goes out byte for byte as it was written (a signature stays valid), unless
        // it is not in the UTF-8 that the content type names: then as the XML layer writes it.
        // Bytes that contradict their declaration go nowhere, nor does a character or a reference
        // that XML does not allow, nor any other text that is no well-formed XML: the customer
        // would read something else than the file says, or no XML.
        TOutgoingDocument outgoing;
        outgoing.Body = fromFile ? ReadFileSnapshot(fileName, MaxDocumentBytes).Bytes : xmlText;
        RefuseEncodingConflict(outgoing.Body);
        const platform::XmlDocument document = platform::XmlDocument::Parse(outgoing.Body, options);
        if (document.MalformedUtf8Replaced() > 0)
            throw EEncodingConflict("Súbor obsahuje bajty, ktoré nie sú v UTF-8: k odberateľovi by neprišiel platný "
                                      "XML dokument.");
        if (!IsUtf8Document(outgoing.Body))
            outgoing.Body = document.SaveToString();
        const platform::XmlNode root = document.DocumentElement();
        if (root.IsEmpty())
            throw platform::Exception("Dokument neobsahuje koreňový element XML" +
                                      (fromFile ? ": " + fileName.string() : std::string()));
        outgoing.Type = "Generic." + std::string(root.NodeName());
        outgoing.Flat = root.NamespaceUri().empty();
        if (HasLineBreak(outgoing.Type))
            throw platform::Exception("Názov koreňového elementu nie je možné zapísať do hlavičky požiadavky.");
        return outgoing;
    } catch (const EUnsendableDocument&) {
        throw;
    } catch (const platform::Exception& failure) {
        throw EUnsendableDocument(failure.what());
    }
}

// Empties the shared response when a login ends, however it ends: the login's answer carries
// the token and is not left for anybody to log or judge.
class ResponseWiper {
public:
    explicit ResponseWiper(platform::RestResponse& response) : response_(response) {}
    ~ResponseWiper() { response_.Clear(); }
    ResponseWiper(const ResponseWiper&) = delete;
    ResponseWiper& operator=(const ResponseWiper&) = delete;

private:
    platform::RestResponse& response_;
};

} // namespace

void RefuseEncodingConflict(std::string_view bytes)
{
    static constexpr const char* kInARow = ", kde dva znaky po troch bajtoch idú za sebou, ako ich píše len UTF-8";
    // A declaration after a blank line names an encoding nothing applies: told as what it is, not
    // as bytes that contradict the UTF-8 a text without a declaration is in.
    try {
        platform::RefuseMisplacedXmlDeclaration(bytes);
    } catch (const platform::XmlParseError& failure) {
        throw EUnsendableDocument(failure.what());
    }
    const std::optional<platform::XmlEncodingConflict> conflict = platform::FindXmlEncodingConflict(bytes);
    if (!conflict)
        return;
    const std::string declares = "Súbor deklaruje kódovanie '" + conflict->Declared + "'";
    using TKind = platform::XmlEncodingConflict::TKind;
    if (conflict->Kind == TKind::Utf8UnderEightBit || conflict->Kind == TKind::MixedWithUtf8) {
        // Both readings of the character that tells of UTF-8 are shown, not only a verdict: honest
        // capitals may be what is meant ("DĹŽKA" in ISO-8859-2 reads "DŮKA").
        using TEvidence = platform::XmlEncodingConflict::TEvidence;
        const std::string_view character = bytes.substr(conflict->Offset, conflict->Length);
        const platform::EightBitTable table =
            platform::EightBitCharacterTable(conflict->Declared).value_or(platform::EightBitTable{});
        std::string telling; // the byte no text in the declared encoding holds, as the evidence says
        for (const char c : character) {
            const char32_t declared = table[static_cast<unsigned char>(c) - 0x80];
            if (telling.empty() && (conflict->Evidence == TEvidence::NoCharacter ? declared == platform::kNoCharacter
                                                                                : platform::IsControlCharacter(declared)))
                telling = platform::HexByte(c);
        }
        // The line only: its column differs between the two readings shown.
        const std::string readings = " (na riadku " + std::to_string(conflict->Line) + " ako '" + conflict->AsUtf8 +
                                     "', podľa deklarácie ako '" + conflict->AsDeclared + "'";
        if (conflict->Kind == TKind::MixedWithUtf8 && conflict->Evidence != TEvidence::HonestWordsToo) {
            // The rest of the file is text as declared: only the part in UTF-8 would be garbled.
            const std::string why = conflict->Evidence == TEvidence::NoCharacter
                                        ? ", kde bajt " + telling + " nie je znakom tohto kódovania"
                                    : conflict->Evidence == TEvidence::ControlCharacter
                                        ? ", kde bajt " + telling + " je riadiaci znak, nie písmeno"
                                    : conflict->Evidence == TEvidence::SequencesInARow ? std::string(kInARow)
                                                                                       : std::string();
            throw EEncodingConflict("Súbor mieša kódovania: väčšina textu je v kódovaní '" + conflict->Declared +
                                      "', ale časť je v UTF-8" + readings + why +
                                      "): táto časť by k odberateľovi prišla skomolená.",
                                      *conflict);
        }
        switch (conflict->Evidence) {
        case TEvidence::NoCharacter:
            throw EEncodingConflict(declares + ", ale jeho bajty sú v UTF-8" + readings + ", kde bajt " + telling +
                                      " nie je znakom tohto kódovania): písmená by k odberateľovi prišli skomolené.",
                                      *conflict);
        case TEvidence::ControlCharacter:
            throw EEncodingConflict(declares + ", ale jeho bajty sa dajú čítať aj ako UTF-8" + readings +
                                      ", kde bajt " + telling +
                                      " je riadiaci znak, nie písmeno): text je zrejme v UTF-8 a k odberateľovi by "
                                      "prišiel skomolený.",
                                      *conflict);
        case TEvidence::SequencesInARow:
            throw EEncodingConflict(declares + ", ale jeho bajty sú v UTF-8" + readings + kInARow +
                                      "): písmená by k odberateľovi prišli skomolené.",
                                      *conflict);
        case TEvidence::OrdinaryText:
        case TEvidence::HonestWordsToo:
            break;
        }
        throw EEncodingConflict(declares + ", ale jeho bajty sa dajú čítať aj ako UTF-8" + readings +
                                  "): nie je isté, ktoré písmená sú myslené, a k odberateľovi by mohli prísť skomolené.",
                                  *conflict);
    }
    const platform::TextPosition at = platform::PositionInText(bytes, conflict->Offset);
    const std::string place = "na riadku " + std::to_string(at.Line) + ", v stĺpci " + std::to_string(at.Column);
    const std::string said =
        conflict->ByteOrderMark     ? "Súbor začína značkou UTF-8 (BOM)"
        : conflict->Declared.empty() ? "Súbor nemá deklarované kódovanie, je teda v UTF-8"
        : conflict->Kind == TKind::NotUtf8UnderUnicode
            ? declares + ", no začína textom v ASCII, je teda v UTF-8"
            : declares;
    throw EEncodingConflict(said + ", ale obsahuje bajty, ktoré nie sú v UTF-8 (prvý z nich, " +
                              platform::HexByte(bytes[conflict->Offset]) + ", " + place +
                              "): k odberateľovi by neprišiel platný XML dokument.",
                              *conflict);
}

void ResetSendResult(TSendResult& result)
{
    result = TSendResult{};
}

TDMI::TDMI() = default;

TDMI::~TDMI() = default;

std::string TDMI::BaseUrl()
{
    return GetApiServerUrl();
}

void TDMI::ExecuteRequest(const std::string& resource, platform::RestMethod method,
                          std::vector<platform::RestHeader> headers, const std::string& body,
                          const std::string& bodyContentType, bool setRedirects)
{
    RestClient.BaseURL = BaseUrl();
    if (setRedirects)
        RestClient.HandleRedirects = true;
    RestClient.Limits.ConnectTimeoutMs = ApiConnectTimeoutMs;
    RestClient.Limits.ReadTimeoutMs = ApiReadTimeoutMs;
    RestClient.Limits.TotalTimeoutMs = ApiTotalTimeoutMs;
    RestClient.Limits.MaxResponseBytes = ApiMaxResponseBytes;

    RestReqToken.Resource = resource;
    RestReqToken.Method = method;
    RestReqToken.ClearParams();
    RestReqToken.Headers = std::move(headers);
    if (method == platform::RestMethod::Post) {
        RestReqToken.Body = body;
        RestReqToken.BodyContentType = bodyContentType;
    }
    try {
        RestClient.Execute(RestReqToken, RestRespToken);
    } catch (const platform::ERESTException& failure) {
        // Its text quotes the URL asked for, a redirect's too, and the answer's status line.
        throw platform::ERESTException(MaskOutsideText(failure.what()), MaskOutsideText(failure.Url()),
                                       failure.StatusCode(), failure.RequestSent());
    }
}

std::string TDMI::GetToken()
{
    return RequestToken(CurrentSender.ApiUserId, CurrentSender.ApiPassword);
}

std::string TDMI::RequestToken(const std::string& userId, const std::string& password)
{
    ResponseWiper wiper(RestRespToken);
    // The password may be one typed for a connection test and not yet saved, which
    // MaskOutsideText does not know: it is masked here in whatever the answer makes us quote.
    std::vector<std::string> given;
    if (!password.empty())
        given = {password, userId + ":" + password};
    const auto mask = [&given](std::string_view text) { return MaskSecrets(MaskOutsideText(text), given); };
    const std::string body = platform::JsonStringObject({{"username", userId}, {"password", password}});
    try {
        ExecuteRequest("api/auth", platform::RestMethod::Post, {}, body, "application/json");
    } catch (const platform::ERESTException& failure) {
        RestReqToken.ClearParams(); // the body holds the password
        // Its text quotes the status line and the URL, a redirect's too.
        throw platform::ERESTException(mask(failure.what()), mask(failure.Url()), failure.StatusCode(),
                                       failure.RequestSent());
    } catch (...) {
        RestReqToken.ClearParams();
        throw;
    }
    RestReqToken.ClearParams();

    // The answer is never quoted in a message: it may carry a token, or echo the credentials.
    if (RestRespToken.StatusCode != 200)
        throw platform::Exception(ApiErrorText(RestRespToken.StatusCode, mask(RestRespToken.ReasonPhrase())));
    std::string token;
    try {
        TFlatJsonReader reader(RestRespToken.Content);
        reader.Parse();
        token = reader.GetValue("message", true);
    } catch (const platform::Exception&) {
        throw platform::Exception("Chyba JSON formatu");
    }
    if (token.empty())
        throw platform::Exception(ApiErrorText(RestRespToken.StatusCode, "prihlásenie nevrátilo token"));
    if (token.size() > kMaxTokenBytes)
        throw platform::Exception(ApiErrorText(RestRespToken.StatusCode,
                                               "prihlásenie vrátilo príliš dlhý token (nad " +
                                                   platform::FormatInt(kMaxTokenBytes / 1024) + " KiB)"));
    RememberToken(token);
    return token;
}

bool TDMI::TestServer(std::string& log)
{
    const TServerProbe probe = ProbeServer(log);
    platform::Dialogs().ShowMessage(probe.Available ? platform::DialogKind::Information : platform::DialogKind::Warning,
                                    probe.Title, probe.Text);
    return probe.Available;
}

TServerProbe TDMI::ProbeServer(std::string& log)
{
    const std::string baseUrl = BaseUrl();
    log = baseUrl + "\r\n";
    TServerProbe probe;
    probe.Title = "Server " + baseUrl;
    try {
        ExecuteRequest("api/auth/whoami", platform::RestMethod::Get, {{"Accept", "*/*"}}, {}, {}, false);
        if (RestRespToken.StatusCode != 200)
            throw platform::Exception("Chyba komunikácie s API serverom.\r\nKód: " +
                                      platform::FormatInt(RestRespToken.StatusCode) +
                                      "\r\nOdpoveď: " + AnswerExcerpt(RestRespToken.Content));
        probe.Available = true;
        probe.Text = "Dostupný\r\nOdpoveď: " + AnswerExcerpt(RestRespToken.Content);
    } catch (const platform::Exception& failure) {
        log += failure.what();
        probe.Text = WithAdvice("Nedostupný\r\n" + log);
    }
    return probe;
}

std::int32_t TDMI::SendDocument(std::string receiverSchemeId, std::string receiverEndpointId,
                                const std::string& xmlText, std::filesystem::path fileName, bool& rejected,
                                std::string* posted, const std::function<void()>& beforePost)
{
    ResetSendResult(LastSendResult);
    LastSendResult.Message = "-1";
    rejected = false;
    std::string failure;
    // Only an answer to this call's own request is judged, never one a login or an earlier
    // call left behind.
    bool ownAnswer = false;
    bool answerLost = false; // the document went out whole, no answer came
    bool unknown = false;    // an answer came that does not tell whether the document was taken
    RestRespToken.Clear();

    // The document's own faults come first: they cost no login, and no retry would mend them.
    const TOutgoingDocument document = PrepareOutgoingDocument(xmlText, fileName);
    const std::string receiver = receiverSchemeId + ":" + receiverEndpointId;
    if (HasLineBreak(receiver))
        throw EUnsendableDocument("Identifikátor príjemcu obsahuje zalomenie riadku: do hlavičky požiadavky "
                                  "X-PEPPOL-RECEIVER ho nie je možné zapísať.");
    if (posted)
        *posted = document.Body;

    try {
        const std::string token = RequestToken(CurrentSender.ApiUserId, CurrentSender.ApiPassword);
        if (beforePost)
            beforePost();
        try {
            ExecuteRequest(document.Flat ? "api/peppol/sendFlat" : "api/peppol/send", platform::RestMethod::Post,
                           {{"X-PEPPOL-RECEIVER", receiver},
                            {"X-PEPPOL-DOC-TYPE", document.Type},
                            {"Authorization", "Bearer " + token},
                            {"Accept", "application/json"}},
                           document.Body, "application/xml; charset=utf-8");
            ownAnswer = true;
        } catch (const platform::ERESTException& lost) {
            ownAnswer = RestRespToken.StatusCode != 0; // 500 and above come with their answer
            answerLost = !ownAnswer && lost.RequestSent();
            throw;
        } catch (const platform::Exception&) {
            ownAnswer = RestRespToken.StatusCode != 0;
            throw;
        }
    } catch (const platform::Exception& caught) {
        failure = caught.what();
    }
    RestReqToken.ClearParams(); // the token is not kept beyond the call

    if (answerLost)
        throw EOutcomeUnknown(failure);
    if (!ownAnswer)
        throw platform::Exception(failure);

    // An error page may quote the request: the logs, the answers kept in ERROR and the notices
    // mask what they take.
    const std::string& answer = RestRespToken.Content;
    // The log is for people: one that cannot be written must not make an accepted document
    // look unsent, or the next batch would send it once more.
    CommLogOrTell(answer);

    const int status = RestRespToken.StatusCode;
    std::string documentId;
    if (status == 200 || status == 400 || status == 502) {
        TFlatJsonReader reader(RestRespToken.Content);
        int values = 0;
        try {
            values = reader.Parse();
        } catch (const platform::Exception&) {
            values = 0; // not JSON: it says nothing about the document
        }
        const auto code = values > 0 ? platform::TryStrToInt(reader.GetValue("statusCode", true)) : std::nullopt;
        if (values > 0 && (code || status != 200)) {
            if (code) {
                LastSendResult.StatusCode = *code;
                LastSendResult.Success = *code == 200;
            }
            documentId = reader.GetValue("message", true);
            LastSendResult.Message = documentId;
            // The time stamp is informative: an unreadable one must not turn an accepted
            // document into a failure that would send it again.
            try {
                LastSendResult.Timestamp = ParseTimestamp(reader.GetValue("timestamp", true));
            } catch (const EDateTimeException&) {
                LastSendResult.Timestamp = platform::Now();
            }
            if (!LastSendResult.Success) {
                rejected = true;
                failure = answer;
            }
        } else {
            // An empty answer, blanks, {} or [], a proxy's page, JSON without a readable
            // "statusCode": nothing says the document was taken, and in a 200 nothing says it was not.
            failure += (failure.empty() ? "" : "\r\n") + ApiErrorText(status, answer);
            unknown = status == 200;
        }
    } else {
        LastSendResult.Response = answer;
        LastSendResult.Success = false;
        LastSendResult.Timestamp = platform::Now();
        failure += (failure.empty() ? "" : "\r\n") + ApiErrorText(status, LastSendResult.Response);
        // Another 2xx is no refusal, and a gateway's time-out came while the access point had
        // the document; every other status says it was not taken.
        unknown = (status >= 200 && status < 300) || status == 504;
    }

    if (!failure.empty() && unknown)
        throw EOutcomeUnknown(failure, status, answer);
    if (!failure.empty())
        throw platform::Exception(failure);
    return platform::TryStrToInt(documentId).value_or(-1);
}

void TDMI::CommLogOrTell(const std::string& answer)
{
    try {
        CommLog(answer);
        commLogFailing_ = false;
    } catch (const platform::Exception& failure) {
        if (commLogFailing_)
            return;
        commLogFailing_ = true;
        ReportProblem(BatchNotices, "CommLog()\r\n", "Záznam do comm_Log.txt nie je možné zapísať.",
                      ShownText(failure.what()));
    }
}
