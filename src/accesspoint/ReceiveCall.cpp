// The receive call: one document from the access point into RECEIVE and IMPORT. The document is
// stored as it arrived before anything else may fail, and filed from that copy.

#include "accesspoint/ArchiveNames.h"
#include "accesspoint/BatchFiles.h"
#include "accesspoint/ExchangeLog.h"
#include "accesspoint/FlatJsonReader.h"
#include "accesspoint/ReceivedStore.h"
#include "accesspoint/SecretMask.h"
#include "accesspoint/TDMI.h"
#include "accesspoint/Timestamp.h"
#include "config/Settings.h"
#include "config/WorkFolders.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"
#include "platform/XmlDocument.h"

#include <set>

namespace {

const char* const kLogTitle = "ReceiveInvoices()\r\n";
const char* const kAnswerTitle = "Chybná odpoveď poštára na príjem Trelvony.";
const char* const kInterruptedTitle = "Prerušený príjem Trelvony.";

std::string ApiErrorText(int status, const std::string& answer)
{
    return "Chyba komunikácie s Peppol API. Kód: " + platform::FormatInt(status) + ", Odpoveď: " + answer;
}

std::string NotStoredText(std::int32_t documentId, const std::string& reason)
{
    return "Trelvonu " + platform::FormatInt(documentId) + " nie je možné uložiť: " + reason +
           "\r\nĎalšie Trelvony sa neprijímajú, kým ju nebude možné uložiť.";
}

// A copy that took another name, because its own holds other bytes, is noted in the error log.
void NoteOtherName(const std::filesystem::path& target, const std::filesystem::path& where)
{
    if (where == target)
        return;
    try {
        ErrorLog(kLogTitle, "Súbor " + target.string() + " už existuje s iným obsahom; prijatá Trelvona je uložená ako " +
                                where.string());
    } catch (const platform::Exception&) {
        // The document is safe; only the note about its name is missing.
    }
}

enum class TFiled { Filed, Unreadable, NotStored };

// Files a stored document. Every step can be repeated after a crash: a copy already holding the
// same bytes is left as it is, and the IMPORT copy appears by a rename, exactly once.
class TFiling {
public:
    TFiling(TDMI& dmi, std::int32_t id, std::string& errorText)
        : dmi_(dmi), store_(GetImportPath()), id_(id), errorText_(errorText)
    {
    }

    // From the document as it arrived: laid out as the XML layer writes it, or, when it is not
    // XML, moved to ERROR as it came.
    TFiled FromArrived()
    {
        std::string text;
        try {
            text = ReadWholeFile(store_.Arrived(id_));
        } catch (const std::exception& failure) {
            return NotStored(failure.what());
        }
        std::string filed;
        try {
            filed = platform::XmlDocument::Parse(text).SaveToString();
        } catch (const std::exception& failure) {
            return Unreadable(failure.what(), text);
        }
        try {
            const std::string name = ArchiveFileName(dmi_.MakeArchiveName({}, text, false), id_);
            text = std::string();
            store_.KeepReady(id_, filed);
            RemoveFile(store_.Arrived(id_));
            return FromReady(name);
        } catch (const std::exception& failure) {
            return NotStored(failure.what());
        }
    }

    // From the filed form: the RECEIVE copy, then the IMPORT copy by renaming the stored file.
    TFiled FromReady(std::string name = {})
    {
        try {
            const std::string filed = ReadWholeFile(store_.Ready(id_));
            if (name.empty())
                name = ArchiveFileName(dmi_.MakeArchiveName({}, filed, false), id_);
            const std::filesystem::path receive = GetReceivePath() / name;
            NoteOtherName(receive, WriteFileKeepingOthers(receive, filed));
            const std::filesystem::path import = GetImportPath() / name;
            NoteOtherName(import, MoveFileUnlessPresent(store_.Ready(id_), import, filed));
            return TFiled::Filed;
        } catch (const std::exception& failure) {
            return NotStored(failure.what());
        }
    }

private:
    // `arrived`: the stored document's bytes as read.
    TFiled Unreadable(const std::string& reason, const std::string& arrived)
    {
        errorText_ = "Dokument " + platform::FormatInt(id_) + ": " + reason;
        try {
            const auto where = MoveFileUnlessPresent(
                store_.Arrived(id_), GetErrorPath() / ArchiveFileName(kUnreadableArchiveName, id_), arrived);
            errorText_ += "\r\nDokument je uložený ako " + where.string();
            return TFiled::Unreadable;
        } catch (const std::exception& failure) {
            errorText_ += "\r\n" + NotStoredText(id_, failure.what());
            return TFiled::NotStored;
        }
    }

    TFiled NotStored(const std::string& reason)
    {
        errorText_ = NotStoredText(id_, reason);
        std::error_code missing;
        const auto waiting = std::filesystem::exists(store_.Ready(id_), missing) ? store_.Ready(id_) : store_.Arrived(id_);
        errorText_ += "\r\nTrelvona čaká na uloženie ako " + waiting.string();
        return TFiled::NotStored;
    }

    TDMI& dmi_;
    TReceivedStore store_;
    std::int32_t id_;
    std::string& errorText_;
};

} // namespace

std::string TDMI::ReceiveDocument(std::int32_t documentId, std::string& errorText, bool flat, bool* unreadable)
{
    errorText.clear();
    if (unreadable)
        *unreadable = false;
    std::string documentText;
    const TReceivedStore store(GetImportPath());
    // Nothing usable came: the document was not served, so the next list names it again.
    auto notServed = [&](const std::string& text) {
        errorText = text;
        try {
            store.Forget(documentId);
        } catch (const platform::Exception& failure) {
            errorText += "\r\n" + std::string(failure.what());
        }
        return std::string();
    };
    try {
        const std::string token = GetToken();
        if (token.empty())
            return "0";
        try {
            store.Expect(documentId);
        } catch (const platform::Exception& failure) {
            errorText = "Trelvonu " + platform::FormatInt(documentId) + " nie je možné prijať, lebo ju nie je možné uložiť: " +
                        failure.what() + "\r\nĎalšie Trelvony sa neprijímajú, kým to nebude možné.";
            return {};
        }
        try {
            ExecuteRequest(flat ? "/api/peppol/receiveFlat" : "/api/peppol/receive", platform::RestMethod::Get,
                           {{"Authorization", "Bearer " + token},
                            {"X-PEPPOL-DOCUMENT-ID", platform::FormatInt(documentId)},
                            {"Accept", "application/xml; charset=utf-8"},
                            {"Accept-Charset", "utf-8"}});
        } catch (const platform::Exception& failure) {
            RestReqToken.ClearParams();
            // With an answer the access point kept the document; without one it may have served
            // it, so the note stays and the next exchange asks again.
            if (RestRespToken.StatusCode != 0)
                return notServed(failure.what());
            throw;
        }
        RestReqToken.ClearParams(); // the token is not kept beyond the call

        const int status = RestRespToken.StatusCode;
        // An error page may quote the request: no secret is shown.
        const std::string shown = MaskSecrets(RestRespToken.Content, {token, CurrentSender.ApiPassword});
        // An empty answer must not read as a received document.
        if (status != 200)
            return notServed(shown.empty() ? ApiErrorText(status, "") : shown);
        TFlatJsonReader reader(RestRespToken.Content);
        try {
            if (reader.Parse() == 0)
                return notServed(shown.empty() ? ApiErrorText(status, "") : shown);
        } catch (const platform::Exception& failure) {
            return notServed(failure.what());
        }
        documentText = reader.GetValue("document", true);
        if (documentText.empty())
            return notServed("Odpoveď poštára neobsahuje dokument " + platform::FormatInt(documentId) + ".");

        // The access point counts it as downloaded now: stored before anything else may fail.
        try {
            store.Keep(documentId, documentText);
            UnstoredDocuments.erase(documentId);
        } catch (const platform::Exception& failure) {
            UnstoredDocuments[documentId] = documentText;
            errorText = NotStoredText(documentId, failure.what()) + "\r\nTrelvona je zatiaľ len v pamäti programu.";
            return documentText;
        }

        // These fields are not used: a value that does not convert is told, the document is kept.
        std::string oddFields;
        for (const char* key : {"statusCode", "timestamp"}) {
            try {
                const std::string value = reader.GetValue(key, true);
                if (std::string(key) == "statusCode")
                    platform::StrToInt(value);
                else
                    ParseTimestamp(value);
            } catch (const platform::Exception& failure) {
                oddFields += "\r\n\"" + std::string(key) + "\": " + failure.what();
            }
        }
        if (!oddFields.empty())
            ReportProblem(BatchNotices, kLogTitle, kAnswerTitle,
                          "Trelvona " + platform::FormatInt(documentId) + " je prijatá, hoci odpoveď poštára je chybná:" + oddFields);

        if (TFiling(*this, documentId, errorText).FromArrived() == TFiled::Unreadable && unreadable)
            *unreadable = true;
    } catch (const std::exception& failure) {
        errorText += errorText.empty() ? failure.what() : "\r\n" + std::string(failure.what());
    }
    return documentText;
}

bool TDMI::HasUnfiledReceived() const
{
    if (!UnstoredDocuments.empty())
        return true;
    try {
        return !TReceivedStore(GetImportPath()).Ids().empty();
    } catch (const platform::Exception&) {
        return true; // FileLeftReceived tells what is wrong
    }
}

int TDMI::FileLeftReceived(std::string& errorText)
{
    errorText.clear();
    const TReceivedStore store(GetImportPath());
    std::set<std::int32_t> ids;
    try {
        for (const std::int32_t id : store.Ids())
            ids.insert(id);
    } catch (const platform::Exception& failure) {
        errorText = failure.what();
        return 0;
    }
    for (const auto& [id, text] : UnstoredDocuments)
        ids.insert(id);

    int count = 0;
    for (const std::int32_t id : ids) {
        std::string problem;
        TFiled filed = TFiled::Filed;
        if (const auto unstored = UnstoredDocuments.find(id); unstored != UnstoredDocuments.end()) {
            try {
                store.Keep(id, unstored->second);
                UnstoredDocuments.erase(unstored);
            } catch (const platform::Exception& failure) {
                errorText = NotStoredText(id, failure.what());
                return count;
            }
        }
        if (store.HasArrived(id)) {
            filed = TFiling(*this, id, problem).FromArrived();
        } else if (std::error_code missing; std::filesystem::exists(store.Ready(id), missing)) {
            filed = TFiling(*this, id, problem).FromReady();
        } else {
            // Asked for when an exchange was cut short: maybe served, so asked for again.
            bool unreadable = false;
            ReceiveDocument(id, problem, XmlFormat == 1, &unreadable);
            std::error_code ignored;
            const bool waiting = std::filesystem::exists(store.Arrived(id), ignored) || UnstoredDocuments.count(id) != 0;
            if (problem.empty() && waiting)
                return count; // no token: nothing was asked for, and nothing more will be
            if (!problem.empty() && !unreadable) {
                if (waiting) {
                    errorText = problem;
                    return count;
                }
                ReportProblem(BatchNotices, kLogTitle, kInterruptedTitle,
                              "Trelvona " + platform::FormatInt(id) +
                                  ": príjem bol prerušený a poštár ju znova nevydal; ak ju prijal, je potrebné ju vyžiadať u neho.\r\n" +
                                  problem);
                continue;
            }
            filed = unreadable ? TFiled::Unreadable : TFiled::Filed;
        }
        if (filed == TFiled::NotStored) {
            errorText = problem;
            return count;
        }
        if (filed == TFiled::Unreadable)
            ReportProblem(BatchNotices, kLogTitle, "Chyba vo vstupných XML datách.", problem);
        else
            ++count;
    }
    return count;
}
