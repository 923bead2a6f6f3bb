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

const char* const kForeignTitle = "Pod menom prijatej Trelvony je v IMPORT cudzí súbor.";

// Sets aside whatever lies under the id's staging names without being the store's own file, and
// tells each. False when one of them cannot be set aside.
bool SetAsideForeign(std::vector<TBatchNotice>& notices, const TReceivedStore& store, std::int32_t id)
{
    bool clear = true;
    for (const std::filesystem::path& path : {store.Arrived(id), store.Ready(id)}) {
        const std::string reason = TReceivedStore::ForeignReason(path);
        if (reason.empty())
            continue;
        std::string text = "Trelvona " + platform::FormatInt(id) + ": " + path.string() + " " + reason + ".";
        try {
            text += "\r\nJe odložený ako " + store.SetAside(path).string() + "; program ho nezaradil.";
        } catch (const platform::Exception& failure) {
            text += "\r\n" + std::string(failure.what());
            clear = false;
        }
        ReportProblem(notices, kLogTitle, kForeignTitle, text);
    }
    return clear;
}

enum class TFiled { Filed, Unreadable, NotStored, SetAside };

// Files a stored document. Every step can be repeated after a crash: a copy already holding the
// same bytes is left as it is, and the IMPORT copy appears by a rename, exactly once.
class TFiling {
public:
    TFiling(TDMI& dmi, std::int32_t id, std::string& errorText)
        : dmi_(dmi), store_(GetImportPath()), id_(id), errorText_(errorText)
    {
    }

    // From the document as it arrived: laid out as the XML layer writes it, or, when it is not
    // XML, kept in ERROR as it came.
    TFiled FromArrived()
    {
        std::string text;
        try {
            text = TReceivedStore::Read(store_.Arrived(id_));
        } catch (const std::exception& failure) {
            return NotStored(failure.what());
        }
        std::string filed;
        try {
            filed = platform::XmlDocument::Parse(text).SaveToString();
        } catch (const std::exception& failure) {
            return Unreadable(failure.what(), text);
        }
        if (filed.size() > TReceivedStore::StoreLimit())
            return Unreadable("Dokument je väčší ako " +
                                  platform::FormatInt(static_cast<long long>(TReceivedStore::StoreLimit())) + " bajtov.",
                              text);
        try {
            const std::string name = ArchiveFileName(dmi_.MakeArchiveName({}, text, false), id_);
            text = std::string();
            store_.KeepReady(id_, filed);
            RemoveFile(store_.Arrived(id_));
            return FromReady(name, &filed);
        } catch (const std::exception& failure) {
            return NotStored(failure.what());
        }
    }

    // From the filed form: the RECEIVE copy, then the IMPORT copy by renaming the stored file,
    // which must be a complete document (`written`: the bytes just written there, when known).
    TFiled FromReady(std::string name = {}, const std::string* written = nullptr)
    {
        const std::filesystem::path ready = store_.Ready(id_);
        TFileSnapshot read;
        try {
            read = ReadFileSnapshot(ready, TReceivedStore::StoreLimit());
        } catch (const std::exception& failure) {
            return NotStored(failure.what());
        }
        if (!written || read.Bytes != *written) {
            try {
                platform::XmlDocument::Parse(read.Bytes);
            } catch (const std::exception& failure) {
                return SetAside(ready, "nie je úplný dokument: " + std::string(failure.what()));
            }
        }
        try {
            if (name.empty())
                name = ArchiveFileName(dmi_.MakeArchiveName({}, read.Bytes, false), id_);
            const std::filesystem::path receive = GetReceivePath() / name;
            NoteOtherName(receive, WriteFileKeepingOthers(receive, read.Bytes));
            // Only the file read goes into IMPORT, never what was put in its place meanwhile.
            if (!IsUnchanged(ready, read))
                return NotStored("Súbor " + ready.string() + " sa zmenil počas ukladania.");
            const std::filesystem::path import = GetImportPath() / name;
            NoteOtherName(import, MoveFileUnlessPresent(ready, import, read.Bytes));
            return TFiled::Filed;
        } catch (const std::exception& failure) {
            return NotStored(failure.what());
        }
    }

private:
    // `arrived`: the stored document's bytes as read; they are kept in ERROR as they came.
    TFiled Unreadable(const std::string& reason, const std::string& arrived)
    {
        errorText_ = "Dokument " + platform::FormatInt(id_) + ": " + reason;
        try {
            const auto where = WriteFileKeepingOthers(GetErrorPath() / ArchiveFileName(kUnreadableArchiveName, id_), arrived);
            RemoveFile(store_.Arrived(id_));
            errorText_ += "\r\nDokument je uložený ako " + where.string();
            return TFiled::Unreadable;
        } catch (const std::exception& failure) {
            errorText_ += "\r\n" + NotStoredText(id_, failure.what());
            return TFiled::NotStored;
        }
    }

    TFiled SetAside(const std::filesystem::path& path, const std::string& reason)
    {
        errorText_ = "Trelvona " + platform::FormatInt(id_) + ": " + path.string() + " " + reason;
        try {
            errorText_ += "\r\nJe odložený ako " + store_.SetAside(path).string() + "; program ho nezaradil.";
        } catch (const std::exception& failure) {
            errorText_ += "\r\n" + std::string(failure.what());
        }
        return TFiled::SetAside;
    }

    TFiled NotStored(const std::string& reason)
    {
        errorText_ = NotStoredText(id_, reason);
        std::error_code missing;
        const auto waiting = std::filesystem::exists(std::filesystem::symlink_status(store_.Ready(id_), missing))
                                 ? store_.Ready(id_)
                                 : store_.Arrived(id_);
        errorText_ += "\r\nTrelvona čaká na uloženie ako " + waiting.string();
        return TFiled::NotStored;
    }

    TDMI& dmi_;
    TReceivedStore store_;
    std::int32_t id_;
    std::string& errorText_;
};

// Stores a document that arrived, then files it.
TReceiveOutcome StoreArrived(TDMI& dmi, std::int32_t documentId, const std::string& documentText, std::string& errorText,
                             TFlatJsonReader& reader)
{
    const TReceivedStore store(GetImportPath());
    // The access point counts it as downloaded now: stored before anything else may fail.
    try {
        store.Keep(documentId, documentText);
        dmi.UnstoredDocuments.erase(documentId);
    } catch (const platform::Exception& failure) {
        dmi.UnstoredDocuments[documentId] = documentText;
        errorText = NotStoredText(documentId, failure.what()) + "\r\nTrelvona je zatiaľ len v pamäti programu.";
        return TReceiveOutcome::Stopped;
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
        ReportProblem(dmi.BatchNotices, kLogTitle, kAnswerTitle,
                      "Trelvona " + platform::FormatInt(documentId) + " je prijatá, hoci odpoveď poštára je chybná:" + oddFields);

    switch (TFiling(dmi, documentId, errorText).FromArrived()) {
    case TFiled::Filed: return TReceiveOutcome::Received;
    case TFiled::Unreadable: return TReceiveOutcome::Unreadable;
    case TFiled::NotStored: return TReceiveOutcome::Stopped;
    case TFiled::SetAside: break;
    }
    return TReceiveOutcome::Later;
}

} // namespace

std::string TDMI::ReceiveDocument(std::int32_t documentId, std::string& errorText, bool flat, TReceiveOutcome* outcome)
{
    errorText.clear();
    TReceiveOutcome ended = TReceiveOutcome::Later;
    std::string documentText;
    const TReceivedStore store(GetImportPath());
    const std::string id = platform::FormatInt(documentId);
    // The access point said it does not have the document: the note that it was asked for goes.
    auto absent = [&](const std::string& text) {
        errorText = text;
        ended = TReceiveOutcome::Absent;
        try {
            store.Forget(documentId);
        } catch (const platform::Exception& failure) {
            errorText += "\r\n" + std::string(failure.what());
        }
    };
    // An answer that could be read only in part, or not at all, is kept as it came: it may be all
    // there is of a document the access point counts as downloaded. The note stays.
    auto keepAnswer = [&](const std::string& answer, const std::string& reason) {
        errorText = "Trelvona " + id + ": " + reason;
        if (answer.empty())
            return;
        std::filesystem::path where = GetErrorPath() / ArchiveFileName(kUnreadableArchiveName, documentId);
        where.replace_extension(".json");
        try {
            errorText += "\r\nOdpoveď poštára je uložená ako " + WriteFileKeepingOthers(where, answer).string();
        } catch (const platform::Exception& failure) {
            errorText += "\r\nOdpoveď poštára nie je možné uložiť: " + std::string(failure.what());
        }
    };
    try {
        const std::string token = GetToken();
        if (token.empty())
            return "0";
        try {
            if (!SetAsideForeign(BatchNotices, store, documentId))
                throw platform::Exception("Pod jej menom v priečinku IMPORT je cudzí súbor.");
            store.Expect(documentId);
        } catch (const platform::Exception& failure) {
            errorText = "Trelvonu " + id + " nie je možné prijať, lebo ju nie je možné uložiť: " + failure.what() +
                        "\r\nĎalšie Trelvony sa neprijímajú, kým to nebude možné.";
            if (outcome)
                *outcome = TReceiveOutcome::Stopped;
            return {};
        }
        try {
            ExecuteRequest(flat ? "/api/peppol/receiveFlat" : "/api/peppol/receive", platform::RestMethod::Get,
                           {{"Authorization", "Bearer " + token},
                            {"X-PEPPOL-DOCUMENT-ID", id},
                            {"Accept", "application/xml; charset=utf-8"},
                            {"Accept-Charset", "utf-8"}});
        } catch (const platform::Exception&) {
            RestReqToken.ClearParams();
            // No answer, or an error of the access point's own: it may have served the document
            // all the same, so the note stays and the next exchange asks again.
            throw;
        }
        RestReqToken.ClearParams(); // the token is not kept beyond the call

        const int status = RestRespToken.StatusCode;
        // An error page may quote the request: no secret is shown or kept.
        const std::string shown = MaskSecrets(RestRespToken.Content, {token, CurrentSender.ApiPassword});
        // An empty answer must not read as a received document.
        const std::string told = shown.empty() ? ApiErrorText(status, "") : shown;
        if (status == 404 || status == 410) {
            absent(told);
        } else if (status != 200) {
            errorText = told;
        } else {
            TFlatJsonReader reader(RestRespToken.Content);
            int values = 0;
            std::string unreadableAnswer;
            try {
                values = reader.Parse();
            } catch (const platform::Exception& failure) {
                unreadableAnswer = failure.what();
            }
            if (unreadableAnswer.empty() && values > 0)
                documentText = reader.GetValue("document", true);
            if (!unreadableAnswer.empty() || values == 0) {
                keepAnswer(shown, "odpoveď poštára nie je JSON s dokumentom: " +
                                      (unreadableAnswer.empty() ? told : unreadableAnswer));
            } else if (documentText.empty()) {
                keepAnswer(shown, "odpoveď poštára neobsahuje dokument.");
            } else {
                if (reader.ReplacedInvalidUnicode()) {
                    // Kept before anything else: the document is filed with U+FFFD in place of
                    // what could not be read, and the answer as it came is beside it.
                    keepAnswer(shown, "odpoveď poštára obsahuje neplatné znaky (nie UTF-8); Trelvona je prijatá "
                                      "so znakom U+FFFD na ich mieste.");
                    ReportProblem(BatchNotices, kLogTitle, kAnswerTitle, errorText);
                    errorText.clear();
                }
                ended = StoreArrived(*this, documentId, documentText, errorText, reader);
            }
        }
    } catch (const std::exception& failure) {
        errorText += errorText.empty() ? failure.what() : "\r\n" + std::string(failure.what());
    }
    if (outcome)
        *outcome = ended;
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

int TDMI::FileLeftReceived(std::string& errorText, std::vector<std::int32_t>& askAgain)
{
    errorText.clear();
    askAgain.clear();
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
        // What is not the store's own is told and left aside; the documents after it go on.
        if (!SetAsideForeign(BatchNotices, store, id) || (!store.HasEntry(id) && UnstoredDocuments.count(id) == 0))
            continue;
        if (const auto unstored = UnstoredDocuments.find(id); unstored != UnstoredDocuments.end()) {
            try {
                store.Keep(id, unstored->second);
                UnstoredDocuments.erase(unstored);
            } catch (const platform::Exception& failure) {
                errorText = NotStoredText(id, failure.what());
                return count;
            }
        }
        std::string problem;
        TFiled filed = TFiled::Filed;
        if (store.HasArrived(id)) {
            filed = TFiling(*this, id, problem).FromArrived();
        } else if (std::error_code missing; std::filesystem::exists(std::filesystem::symlink_status(store.Ready(id), missing))) {
            filed = TFiling(*this, id, problem).FromReady();
        } else {
            // Asked for when an exchange was cut short, or without an answer that held it: maybe
            // served, so asked for again, after the documents that have not failed.
            askAgain.push_back(id);
            continue;
        }
        switch (filed) {
        case TFiled::Filed: ++count; break;
        case TFiled::NotStored: errorText = problem; return count;
        case TFiled::SetAside: ReportProblem(BatchNotices, kLogTitle, kForeignTitle, problem); break;
        case TFiled::Unreadable: ReportProblem(BatchNotices, kLogTitle, "Chyba vo vstupných XML datách.", problem); break;
        }
    }
    return count;
}
