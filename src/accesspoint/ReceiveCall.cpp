// The receive call: one document from the access point into RECEIVE and IMPORT.

#include "accesspoint/ArchiveNames.h"
#include "accesspoint/BatchFiles.h"
#include "accesspoint/ExchangeLog.h"
#include "accesspoint/FlatJsonReader.h"
#include "accesspoint/TDMI.h"
#include "accesspoint/Timestamp.h"
#include "config/WorkFolders.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"
#include "platform/XmlDocument.h"

namespace {

std::string ApiErrorText(int status, const std::string& answer)
{
    return "Chyba komunikácie s Peppol API. Kód: " + platform::FormatInt(status) + ", Odpoveď: " + answer;
}

// A received file that would replace another one is written beside it; the error log says so.
void SaveReceived(const std::filesystem::path& target, const std::string& bytes)
{
    const std::filesystem::path where = WriteFileKeepingOthers(target, bytes);
    if (where == target)
        return;
    try {
        ErrorLog("ReceiveInvoices()\r\n", "Súbor " + target.string() + " už existuje s iným obsahom; prijatá Trelvona je uložená ako " +
                 where.string());
    } catch (const platform::Exception&) {
        // The document is safe; only the note about its name is missing.
    }
}

} // namespace

std::string TDMI::ReceiveDocument(std::int32_t documentId, std::string& errorText, bool flat, bool* unreadable)
{
    errorText.clear();
    if (unreadable)
        *unreadable = false;
    std::string documentText;
    try {
        const std::string token = GetToken();
        if (token.empty())
            return "0";
        try {
            ExecuteRequest(flat ? "/api/peppol/receiveFlat" : "/api/peppol/receive", platform::RestMethod::Get,
                           {{"Authorization", "Bearer " + token},
                            {"X-PEPPOL-DOCUMENT-ID", platform::FormatInt(documentId)},
                            {"Accept", "application/xml; charset=utf-8"},
                            {"Accept-Charset", "utf-8"}});
        } catch (...) {
            RestReqToken.ClearParams();
            throw;
        }
        RestReqToken.ClearParams(); // the token is not kept beyond the call

        const int status = RestRespToken.StatusCode;
        // An empty answer must not read as a received document.
        if (status != 200) {
            errorText = RestRespToken.Content.empty() ? ApiErrorText(status, "") : RestRespToken.Content;
            return {};
        }
        TFlatJsonReader reader(RestRespToken.Content);
        if (reader.Parse() == 0) {
            errorText = RestRespToken.Content.empty() ? ApiErrorText(status, "") : RestRespToken.Content;
            return {};
        }
        platform::StrToInt(reader.GetValue("statusCode", true));
        documentText = reader.GetValue("document", true);
        ParseTimestamp(reader.GetValue("timestamp", true));
        if (documentText.empty()) {
            errorText = "Odpoveď poštára neobsahuje dokument " + platform::FormatInt(documentId) + ".";
            return {};
        }

        std::string saved;
        try {
            saved = platform::XmlDocument::Parse(documentText).SaveToString();
        } catch (const platform::Exception& failure) {
            // The access point may count it as downloaded already: it must not be dropped.
            errorText = "Dokument " + platform::FormatInt(documentId) + ": " + failure.what();
            const std::filesystem::path where =
                WriteFileKeepingOthers(GetErrorPath() / ArchiveFileName(kUnreadableArchiveName, documentId), documentText);
            errorText += "\r\nDokument je uložený ako " + where.string();
            if (unreadable)
                *unreadable = true;
            return documentText;
        }
        const std::string name = ArchiveFileName(MakeArchiveName({}, documentText, false), documentId);
        // Both copies are tried. The access point counts the document as downloaded now, so when
        // either cannot be written, a copy is kept in ERROR as well.
        std::string failures;
        for (const std::filesystem::path& folder : {GetReceivePath(), GetImportPath()}) {
            try {
                SaveReceived(folder / name, saved);
            } catch (const platform::Exception& failure) {
                failures += (failures.empty() ? "" : "\r\n") + std::string(failure.what());
            }
        }
        if (!failures.empty()) {
            errorText = failures;
            const std::filesystem::path where = WriteFileKeepingOthers(GetErrorPath() / name, saved);
            errorText += "\r\nDokument je uložený ako " + where.string();
        }
    } catch (const platform::Exception& failure) {
        errorText += errorText.empty() ? failure.what() : "\r\n" + std::string(failure.what());
    }
    return documentText;
}
