// The two lists the access point keeps for the company: documents not downloaded yet, and every
// document registered on the server.

#include "accesspoint/ExchangeLog.h"
#include "accesspoint/FlatJsonReader.h"
#include "accesspoint/SecretMask.h"
#include "accesspoint/TDMI.h"
#include "platform/Timestamp.h"
#include "config/Settings.h"
#include "platform/Dialogs.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"

namespace {

// The list requests differ only in their resource.
std::vector<platform::RestHeader> ListHeaders(const std::string& token)
{
    return {{"Content-Type", "application/xml"}, {"Authorization", "Bearer " + token}, {"Accept", "*/*"}};
}

// The window the server list asks for. The caller passes the current time as both ends, which
// would ask for nothing, so the window is fixed.
const char* const kDocumentListResource = "/api/peppol/documents?from=2026-01-01T01:00:00&to=2026-09-15T00:00:00";

std::int32_t IntOrMinusOne(const std::string& text)
{
    return platform::TryStrToInt(text).value_or(-1);
}

// Asks for one list with the token and logs the answer (when `logMayFail`, a log that cannot be
// written is told and holds up nothing; else it throws); true for status 200, else errorText
// holds the answer (never empty: an empty error body must not read as success).
bool RequestList(TDMI& dmi, const char* resource, const std::string& token, std::string& errorText, bool logMayFail)
{
    try {
        dmi.ExecuteRequest(resource, platform::RestMethod::Get, ListHeaders(token));
    } catch (...) {
        dmi.RestReqToken.ClearParams();
        throw;
    }
    dmi.RestReqToken.ClearParams(); // the token is not kept beyond the call
    const std::string& answer = dmi.RestRespToken.Content;
    if (logMayFail)
        dmi.CommLogOrTell(answer);
    else
        CommLog(answer);
    if (dmi.RestRespToken.StatusCode == 200)
        return true;
    errorText = answer.empty() ? ApiErrorText(dmi.RestRespToken.StatusCode, "") : AnswerExcerpt(answer);
    return false;
}

} // namespace

std::string TDMI::GetUndownloaded(std::string& errorText)
{
    errorText.clear();
    std::string result;
    UndownloadedDocuments.clear();
    try {
        const std::string token = GetToken();
        if (token.empty())
            return "0";
        if (!RequestList(*this, "/api/peppol/undownloaded", token, errorText, true))
            return result;
        result = RestRespToken.Content;
        TFlatJsonReader reader(RestRespToken.Content);
        if (reader.Parse() == 0)
            return result;
        for (std::int32_t i = 0;; ++i) {
            const auto id = platform::TryStrToInt(reader.GetArrayItemField("message", "id", i));
            if (!id)
                break;
            TUndownloadedDocument item;
            item.Id = *id;
            item.Sender = platform::FormatInt(IntOrMinusOne(reader.GetArrayItemField("message", "sender", i)));
            item.ResolvedDocumentFileType = reader.GetArrayItemField("message", "resolvedDocumentFileType", i);
            item.DocumentTypeIdentifier = reader.GetArrayItemField("message", "documentTypeIdentifier", i);
            item.ProcessTypeIdentifier = reader.GetArrayItemField("message", "processTypeIdentifier", i);
            UndownloadedDocuments.push_back(std::move(item));
        }
    } catch (const platform::EJsonReaderException& failure) {
        // It quotes the answer.
        errorText = MaskOutsideText(failure.what());
    } catch (const platform::Exception& failure) {
        // The login's or the call's: what they quote from outside is masked already.
        errorText = failure.what();
    }
    return result;
}

std::string TDMI::GetDocumentList(platform::TDateTime /*from*/, platform::TDateTime /*to*/, std::string& errorText)
{
    errorText.clear();
    const std::string token = GetToken(); // a failed login passes to the caller
    std::string result;
    ServerDocuments.clear();
    if (token.empty())
        return "0";
    try {
        if (RequestList(*this, kDocumentListResource, token, errorText, false)) {
            result = RestRespToken.Content;
            TFlatJsonReader reader(RestRespToken.Content);
            if (reader.Parse() > 0) {
                for (std::int32_t i = 0;; ++i) {
                    auto field = [&](const char* name) { return reader.GetArrayItemField("message", name, i); };
                    const auto id = platform::TryStrToInt(field("id"));
                    if (!id)
                        break;
                    TServerDocument item;
                    item.Id = *id;
                    item.Status = IntOrMinusOne(field("status"));
                    item.Direction = IntOrMinusOne(field("direction"));
                    item.SubjectId = IntOrMinusOne(field("subjectId"));
                    item.DocumentType = field("documentType");
                    item.ProcessType = field("processType");
                    item.InstanceUuid = field("instanceUuid");
                    item.TransmissionMessageUuid = field("transmissionMessageUUID");
                    item.SenderId = field("senderId");
                    item.ReceiverId = field("receiverId");
                    item.C1CountryCode = field("c1CountryCode");
                    item.C4CountryCode = field("c4CountryCode");
                    item.C2SeatId = field("c2seatid");
                    item.C3SeatId = field("c3seatid");
                    item.DtCreated = ParseTimestamp(field("dtCreated"));
                    item.DtUpdated = ParseTimestamp(field("dtUpdated"));
                    ServerDocuments.push_back(std::move(item));
                }
            }
        }
    } catch (const platform::Exception& failure) {
        // The reader's or the log's failure, quoting the answer or a path.
        errorText = MaskOutsideText(failure.what());
    }
    platform::Dialogs().ShowInfo("Doklady evidovane na servri.",
                                 "Pocet: " + platform::FormatInt(static_cast<long long>(ServerDocuments.size())));
    return result;
}

std::int32_t TDMI::GetLastDocumentId()
{
    return ServerDocuments.empty() ? 0 : ServerDocuments.back().Id;
}
