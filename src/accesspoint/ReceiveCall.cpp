// The receive call: one document from the access point into RECEIVE and IMPORT. The document is
// stored as it arrived before anything else may fail, and filed from that copy.

#include "accesspoint/ArchiveNames.h"
#include "accesspoint/BatchFiles.h"
#include "accesspoint/ExchangeLog.h"
#include "accesspoint/FlatJsonReader.h"
#include "accesspoint/ReceivedStore.h"
#include "accesspoint/SecretMask.h"
#include "accesspoint/TDMI.h"
#include "platform/Timestamp.h"
#include "config/Settings.h"
#include "config/WorkFolders.h"
#include "platform/Digest.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"
#include "platform/XmlDocument.h"

#include <optional>
#include <set>

namespace {

const char* const kLogTitle = "ReceiveInvoices()\r\n";
const char* const kAnswerTitle = "Chybná odpoveď poštára na príjem Trelvony.";
const char* const kFailureTitle = "Chyba počas príjmu Trelvon od poštára.";

// `holdsOthers`: the fault is the folder's, which no other document would get past either.
std::string NotStoredText(std::int32_t documentId, const std::string& reason, bool holdsOthers = true)
{
    return "Trelvonu " + platform::FormatInt(documentId) + " nie je možné uložiť: " + reason +
           (holdsOthers ? "\r\nĎalšie Trelvony sa neprijímajú, kým ju nebude možné uložiť."
                        : "\r\nUloží sa pri ďalšej komunikácii; ďalšie Trelvony sa prijímajú.");
}

// A copy that took another name, because its own holds other bytes, is noted in the error log.
void NoteOtherName(const std::filesystem::path& target, const std::filesystem::path& where)
{
    if (where == target)
        return;
    try {
        ErrorLog(kLogTitle + ("Súbor " + ShownPath(target) + " už existuje s iným obsahom; prijatá Trelvona je uložená ako " +
                              ShownPath(where)));
    } catch (const platform::Exception&) {
        // The document is safe; only the note about its name is missing.
    }
}

const char* const kForeignTitle = "Pod menom prijatej Trelvony je v IMPORT cudzí súbor.";

enum class TEntries {
    Clear,  // nothing but the store's own files under the id's names
    Stuck,  // a stranger's entry that could not be set aside stays
    Unread, // an entry could not be looked at now: nothing is known of it
};

// Sets aside whatever lies under the id's store names without being the store's own file, and
// tells each. A look that fails says nothing of the entry: it stays, and `unread` tells why.
TEntries SetAsideForeign(TBatchNotices& notices, const TReceivedStore& store, std::int32_t id, std::string& unread)
{
    TEntries entries = TEntries::Clear;
    for (const std::filesystem::path& path : {store.Arrived(id), store.Ready(id), store.Record(id)}) {
        std::string reason;
        try {
            reason = store.ForeignReason(path);
        } catch (const platform::Exception& failure) {
            unread = ShownText(failure.what());
            return TEntries::Unread;
        }
        if (reason.empty())
            continue;
        std::string text = "Trelvona " + platform::FormatInt(id) + ": " + ShownPath(path) + " " + ShownText(reason) + ".";
        try {
            text += "\r\nJe odložený ako " + ShownPath(store.SetAside(path)) + "; program ho nezaradil.";
        } catch (const platform::Exception& failure) {
            text += "\r\n" + ShownText(failure.what());
            entries = TEntries::Stuck;
        }
        ReportProblem(notices, kLogTitle, kForeignTitle, text);
    }
    return entries;
}

// The IMPORT copy stands, but is not known to hold the document: it is not filed again.
std::string UnconfirmedText(std::int32_t id, const std::filesystem::path& copy, const std::string& unread)
{
    return "Trelvona " + platform::FormatInt(id) + " je uložená ako " + ShownPath(copy) +
           ", ale tento súbor teraz nie je možné čítať späť: " + unread +
           "\r\nZnova sa neukladá; program ho overí pri ďalšej komunikácii.";
}

// Waits: the staged file could not be read, or changed while it was filed; a fault of this
// document alone, which waits staged while the others go on.
// Placed: in IMPORT, but not read back yet (told, never filed again).
enum class TFiled { Filed, Placed, Unreadable, NotStored, Waits, SetAside };

// Files a received document: staged under its store name in IMPORT, copied into RECEIVE, and
// renamed from the store into its IMPORT name. Every step can be repeated after a crash: a copy
// already holding the same bytes is left as it is, and the IMPORT copy appears by one rename,
// which also takes away the note that the document was asked for. Disk syncs: the staged file
// and, when it came with an answer, its folder; the RECEIVE copy and its folder; the IMPORT
// folder after the rename. A power cut before the last leaves the document staged.
class TFiling {
public:
    TFiling(TDMI& dmi, std::int32_t id, std::string& errorText)
        : dmi_(dmi), store_(GetImportPath()), id_(id), errorText_(errorText)
    {
    }

    // A document as it came with an answer, held in memory only: when it cannot be staged it
    // waits in UnstoredDocuments.
    TFiled FromAnswer(const std::string& arrived) { return File(arrived, nullptr); }

    // The document an earlier exchange staged under the store's name, as it arrived or filed.
    TFiled FromArrived()
    {
        TFileSnapshot staged;
        try {
            staged = ReadFileSnapshot(store_.Arrived(id_), TReceivedStore::StoreLimit());
        } catch (const std::exception& failure) {
            return NotStored(ShownText(failure.what()), false);
        }
        return File(staged.Bytes, &staged);
    }

    // A filed form an earlier version of the program left under the ".ready" name: a complete
    // document is filed from it, anything else set aside.
    TFiled FromReady()
    {
        const std::filesystem::path ready = store_.Ready(id_);
        TFileSnapshot read;
        try {
            read = ReadFileSnapshot(ready, TReceivedStore::StoreLimit());
        } catch (const std::exception& failure) {
            return NotStored(ShownText(failure.what()), false);
        }
        try {
            platform::XmlDocument::Parse(read.Bytes);
        } catch (const std::exception& failure) {
            return SetAside(ready, "nie je úplný dokument: " + ShownText(failure.what()));
        }
        try {
            const TFiled filed = Place(ArchiveFileName(dmi_.MakeArchiveName({}, read.Bytes, false), id_), ready, read);
            if ((filed == TFiled::Filed || filed == TFiled::Placed) &&
                std::filesystem::exists(std::filesystem::symlink_status(store_.Arrived(id_)))) {
                // What it was filed from, left too: gone for good, or it would be filed again.
                RemoveFile(store_.Arrived(id_));
                SyncFolder(GetImportPath());
            }
            return filed;
        } catch (const std::exception& failure) {
            return NotStored(ShownText(failure.what()));
        }
    }

private:
    // `staged`: what the store's file held when read; null when the document is in memory only.
    TFiled File(const std::string& arrived, const TFileSnapshot* staged)
    {
        std::string filed;
        std::string name;
        try {
            try {
                // The text came in a JSON string: UTF-8, whatever its declaration says. It is
                // filed, and named, as UTF-8 that says so.
                platform::XmlReadOptions decoded;
                decoded.decodedText = true;
                filed = platform::XmlDocument::Parse(arrived, decoded).SaveToString();
            } catch (const platform::Exception& failure) {
                return Unreadable(ShownText(failure.what()), arrived, staged);
            }
            if (filed.size() > TReceivedStore::StoreLimit())
                return Unreadable("Dokument je väčší ako " +
                                      platform::FormatInt(static_cast<long long>(TReceivedStore::StoreLimit())) + " bajtov.",
                                  arrived, staged);
            name = ArchiveFileName(dmi_.MakeArchiveName({}, filed, false), id_);
        } catch (const std::exception& failure) {
            return Waiting(ShownText(failure.what()), arrived, staged);
        }

        TFileSnapshot written;
        const TFileSnapshot* current = staged;
        if (!staged || staged->Bytes != filed) {
            // Staged before anything else may fail: the filed form replaces the note, or the
            // document as it arrived, in one rename.
            try {
                written = store_.Keep(id_, filed);
            } catch (const std::exception& failure) {
                return Waiting(ShownText(failure.what()), arrived, staged);
            }
            if (!staged) {
                dmi_.UnstoredDocuments.erase(id_);
                // On disk before its RECEIVE copy: a power cut must not leave that copy beside
                // the empty note, which the next exchange would forget on "already downloaded".
                try {
                    SyncFolder(GetImportPath());
                } catch (const std::exception& failure) {
                    return NotStored(ShownText(failure.what()));
                }
            }
            written.Bytes = std::move(filed);
            current = &written;
        }
        try {
            return Place(name, store_.Arrived(id_), *current);
        } catch (const std::exception& failure) {
            return NotStored(ShownText(failure.what()));
        }
    }

    // The RECEIVE copy, then the IMPORT copy by renaming `stored`, which still holds `read`. A copy
    // of the document that cannot be read now stops the filing: unread, it may be this document,
    // which must not land a second time beside it.
    TFiled Place(const std::string& name, const std::filesystem::path& stored, const TFileSnapshot& read)
    {
        try {
            return PlaceCopies(name, stored, read);
        } catch (const platform::FileReadError& failure) {
            return NotStored(ShownText(failure.what()), false);
        }
    }

    TFiled PlaceCopies(const std::string& name, const std::filesystem::path& stored, const TFileSnapshot& read)
    {
        if (FiledBefore(read.Bytes)) {
            // Served again while its IMPORT copy waits to be seen: that copy is this document.
            RemoveFile(stored);
            SyncFolder(GetImportPath());
            return TFiled::Filed;
        }
        const std::filesystem::path receive = GetReceivePath() / name;
        const std::filesystem::path received = WriteFileUnlessPresent(receive, read.Bytes);
        NoteOtherName(receive, received);
        SyncFolder(GetReceivePath());
        // Only the file read goes into IMPORT, never what was put in its place meanwhile.
        std::string unread;
        if (!IsUnchanged(stored, read)) {
            const std::string reason = "Súbor " + ShownPath(stored) + " sa zmenil počas ukladania";
            const std::optional<bool> holds = HoldsDocument(stored, read.Bytes, unread);
            // Not read now, it stays as it is: the next exchange files it from there, as one only
            // touched that still holds the document.
            if (!holds)
                return NotStored(unread, false);
            if (*holds)
                return NotStored(reason + ".", false);
            return StageAgain(stored, read, reason + " a dokument v ňom už nie je");
        }
        const std::filesystem::path import = GetImportPath() / name;
        const std::filesystem::path placed = MoveFileUnlessPresent(stored, import, read.Bytes);
        // Something may have taken the staging name between the check and the rename: only a
        // regular file holding the document read stays in IMPORT.
        const std::optional<bool> holds = HoldsDocument(placed, read.Bytes, unread, TMissing::Unknown);
        if (!holds)
            return Unconfirmed(placed, received, read, unread);
        if (!*holds)
            return StageAgain(placed, read, "pod menom " + ShownPath(stored) + " bol počas ukladania cudzí súbor");
        NoteOtherName(import, placed);
        SyncFolder(GetImportPath());
        return TFiled::Filed;
    }

    // True when the record of an IMPORT copy not yet seen holds these very bytes.
    bool FiledBefore(const std::string& bytes) const
    {
        std::optional<TFiledRecord> record;
        try {
            record = store_.ReadRecord(id_);
        } catch (const platform::FileReadError&) {
            throw; // not read now: nothing is filed until it is
        } catch (const platform::Exception&) {
            // No record of this program's: the next exchange sets it aside.
        }
        return record && record->Size == bytes.size() && record->Sha256 == platform::Sha256Hex(bytes) &&
               Unvouched(*record, bytes).empty();
    }

    // Why `record` does not show these bytes filed in RECEIVE and IMPORT, so that a staged copy of
    // them must stay; "" when it does: its RECEIVE copy, read whole, holds them, and the record is
    // this installation's (its IMPORT copy was placed; the importer may have taken it since) or,
    // from the version before, which anyone could have written, its IMPORT copy holds them too.
    // Throws platform::FileReadError when a copy cannot be read now: unread, it shows nothing.
    static std::string Unvouched(const TFiledRecord& record, const std::string& bytes)
    {
        const auto holds = [&bytes](const std::filesystem::path& path) {
            try {
                return ReadFileSnapshot(path, bytes.size()).Bytes == bytes;
            } catch (const platform::FileReadError& failure) {
                using TKind = platform::FileReadError::TKind;
                if (failure.Kind() == TKind::Failed)
                    throw;
                return false;
            }
        };
        const std::filesystem::path import = GetImportPath() / record.ImportName;
        if (!record.Own && !holds(import))
            return "záznam staršej verzie programu nemá overenie a súbor " + ShownPath(import) + " ju neobsahuje";
        const std::filesystem::path receive = GetReceivePath() / record.ReceiveName;
        if (!holds(receive))
            return "súbor " + ShownPath(receive) + " ju neobsahuje";
        return {};
    }

    // The IMPORT copy was placed, by a rename of the file read, but cannot be read back now. It is
    // most likely the document, and the importing program may take it at any moment: it is never
    // filed again. What it was filed as is kept on the disk, so that the next exchange sees that
    // copy hold the document, or seen taken away, before it forgets it.
    TFiled Unconfirmed(const std::filesystem::path& placed, const std::filesystem::path& received,
                       const TFileSnapshot& read, const std::string& unread)
    {
        errorText_ = UnconfirmedText(id_, placed, unread);
        try {
            // The rename on the disk before the record: a record never outlives the copy it tells.
            SyncFolder(GetImportPath());
            store_.KeepRecord(id_, {placed.filename().string(), received.filename().string(), read.Bytes.size(),
                                    platform::Sha256Hex(read.Bytes)});
        } catch (const std::exception& failure) {
            errorText_ += "\r\nZáznam o jej uložení nie je možné zapísať: " + ShownText(failure.what());
        }
        return TFiled::Placed;
    }

public:
    // The document whose IMPORT copy an earlier exchange placed and could not read back: done once
    // that copy is seen holding it or seen gone (the importing program took it). A copy staged
    // again of the same bytes (served again meanwhile) is this document too, and goes where the
    // record shows it filed (Unvouched); else the record is set aside and the copy filed.
    TFiled FromRecord(const TFiledRecord& record)
    {
        const std::filesystem::path import = GetImportPath() / record.ImportName;
        bool ours = false;
        bool gone = false;
        try {
            const TFileSnapshot found = ReadFileSnapshot(import, record.Size);
            ours = found.Bytes.size() == record.Size && platform::Sha256Hex(found.Bytes) == record.Sha256;
        } catch (const platform::FileReadError& failure) {
            using TKind = platform::FileReadError::TKind;
            if (failure.Kind() != TKind::Missing && failure.Kind() != TKind::NotRegular && failure.Kind() != TKind::TooLarge) {
                errorText_ = UnconfirmedText(id_, import, ShownText(failure.what()));
                return TFiled::Waits;
            }
            if (failure.Kind() == TKind::Missing) {
                // A share that reconnects may say "no such file" too: gone only when seen gone.
                const std::optional<TFolderIdentity> folder = FolderIdentityOf(GetImportPath());
                gone = folder && SeenGoneFrom(import, *folder);
                if (!gone) {
                    errorText_ = UnconfirmedText(id_, import, ShownText(failure.what()));
                    return TFiled::Waits;
                }
            }
        }
        try {
            if (store_.HasArrived(id_)) {
                const TFileSnapshot staged = ReadFileSnapshot(store_.Arrived(id_), TReceivedStore::StoreLimit());
                if (staged.Bytes.size() == record.Size && platform::Sha256Hex(staged.Bytes) == record.Sha256) {
                    const std::string unvouched = Unvouched(record, staged.Bytes);
                    if (!unvouched.empty())
                        return NotVouched(unvouched);
                    // Gone on the disk before the record: a power cut never leaves it unrecorded.
                    RemoveFile(store_.Arrived(id_));
                    SyncFolder(GetImportPath());
                }
            }
            RemoveFile(store_.Record(id_));
            SyncFolder(GetImportPath());
        } catch (const std::exception& failure) {
            errorText_ = NotStoredText(id_, ShownText(failure.what()), false);
            return TFiled::Waits;
        }
        if (ours || gone)
            return TFiled::Filed;
        // Another file under its name now: the importing program's, or one put there, is left as
        // it is. Filed again, the document could be imported twice; the user decides.
        errorText_ = "Trelvona " + platform::FormatInt(id_) + ": súbor " + ShownPath(import) +
                     " už nie je dokument, ktorý program uložil. Trelvona je uložená v RECEIVE ako " +
                     ShownPath(GetReceivePath() / record.ReceiveName) +
                     "; ak ju účtovný program neprevzal, skopírujte ju odtiaľ do IMPORT.";
        return TFiled::Waits;
    }

private:
    // The record would have the staged document go, but does not show it filed: the record is set
    // aside, told, and the document is filed from where it is staged. Filed, with the notice in
    // the error text; Waits where the record stays.
    TFiled NotVouched(const std::string& why)
    {
        errorText_ = "Trelvona " + platform::FormatInt(id_) + ": záznam " + ShownPath(store_.Record(id_)) +
                     " neukazuje, že je uložená v RECEIVE aj IMPORT: " + why + ".";
        try {
            errorText_ += "\r\nZáznam je odložený ako " + ShownPath(store_.SetAside(store_.Record(id_))) +
                          "; program ho nezaradil. Trelvona sa ukladá z " + ShownPath(store_.Arrived(id_)) + ".";
        } catch (const std::exception& failure) {
            errorText_ += "\r\n" + ShownText(failure.what()) + "\r\nTrelvona čaká na uloženie ako " +
                          ShownPath(store_.Arrived(id_));
            return TFiled::Waits;
        }
        return TFiled::Filed;
    }

    // `found` is not the document read: it is set aside, never filed, and the document read is
    // staged again for the next exchange.
    TFiled StageAgain(const std::filesystem::path& found, const TFileSnapshot& read, std::string reason)
    {
        std::error_code missing;
        if (std::filesystem::exists(std::filesystem::symlink_status(found, missing))) {
            try {
                reason += "; je odložený ako " + ShownPath(store_.SetAside(found)) + ", program ho nezaradil.";
            } catch (const std::exception& failure) {
                reason += " a nie je možné ho odložiť z " + ShownPath(found) + ": " + ShownText(failure.what());
            }
        }
        store_.Keep(id_, read.Bytes);
        SyncFolder(GetImportPath());
        return NotStored(reason, false);
    }

    // Whether `path` holds `bytes`: false only for a file seen to be another (no regular file, or
    // larger); nothing when it cannot be read now (a share reconnecting), which says nothing of
    // what it holds, and `unread` tells why. `missing`: what a file reported missing tells; right
    // after it got its name, a watching importer may have taken it, or a share may say so falsely.
    enum class TMissing { Other, Unknown };
    static std::optional<bool> HoldsDocument(const std::filesystem::path& path, const std::string& bytes,
                                             std::string& unread, TMissing missing = TMissing::Other)
    {
        try {
            return ReadFileSnapshot(path, bytes.size()).Bytes == bytes;
        } catch (const platform::FileReadError& failure) {
            using TKind = platform::FileReadError::TKind;
            if (failure.Kind() == TKind::NotRegular || failure.Kind() == TKind::TooLarge ||
                (failure.Kind() == TKind::Missing && missing == TMissing::Other))
                return false;
            unread = ShownText(failure.what());
            return std::nullopt;
        } catch (const std::exception& failure) {
            unread = ShownText(failure.what());
            return std::nullopt;
        }
    }

    // Not XML: kept in ERROR as it came; the note, or what was staged, goes.
    TFiled Unreadable(const std::string& reason, const std::string& arrived, const TFileSnapshot* staged)
    {
        errorText_ = "Dokument " + platform::FormatInt(id_) + ": " + reason;
        try {
            const auto where = WriteFileKeepingOthers(GetErrorPath() / ArchiveFileName(kUnreadableArchiveName, id_), arrived);
            SyncFolder(GetErrorPath());
            RemoveFile(store_.Arrived(id_));
            if (!staged)
                dmi_.UnstoredDocuments.erase(id_);
            errorText_ += "\r\nDokument je uložený ako " + ShownPath(where);
            return TFiled::Unreadable;
        } catch (const std::exception& failure) {
            const std::string text = errorText_;
            Waiting(ShownText(failure.what()), arrived, staged);
            errorText_ = text + "\r\n" + errorText_;
            return TFiled::NotStored;
        }
    }

    // A step failed before the document was filed: it waits staged for the next exchange, or,
    // when not even that can be written, in the program's memory.
    TFiled Waiting(const std::string& reason, const std::string& arrived, const TFileSnapshot* staged)
    {
        if (staged)
            return NotStored(reason);
        try {
            store_.Keep(id_, arrived);
            dmi_.UnstoredDocuments.erase(id_);
            return NotStored(reason);
        } catch (const platform::Exception& failure) {
            dmi_.UnstoredDocuments[id_] = arrived;
            errorText_ = NotStoredText(id_, reason + "\r\n" + ShownText(failure.what())) + "\r\nTrelvona je zatiaľ len v pamäti programu.";
            return TFiled::NotStored;
        }
    }

    TFiled SetAside(const std::filesystem::path& path, const std::string& reason)
    {
        errorText_ = "Trelvona " + platform::FormatInt(id_) + ": " + ShownPath(path) + " " + reason;
        try {
            errorText_ += "\r\nJe odložený ako " + ShownPath(store_.SetAside(path)) + "; program ho nezaradil.";
        } catch (const std::exception& failure) {
            errorText_ += "\r\n" + ShownText(failure.what());
        }
        return TFiled::SetAside;
    }

    TFiled NotStored(const std::string& reason, bool holdsOthers = true)
    {
        errorText_ = NotStoredText(id_, reason, holdsOthers);
        std::error_code missing;
        const auto waiting = std::filesystem::exists(std::filesystem::symlink_status(store_.Ready(id_), missing))
                                 ? store_.Ready(id_)
                                 : store_.Arrived(id_);
        // It waits there: on disk for good, as far as the disk still takes anything.
        try {
            SyncFolder(GetImportPath());
        } catch (const platform::Exception&) {
        }
        errorText_ += "\r\nTrelvona čaká na uloženie ako " + ShownPath(waiting);
        return holdsOthers ? TFiled::NotStored : TFiled::Waits;
    }

    TDMI& dmi_;
    TReceivedStore store_;
    std::int32_t id_;
    std::string& errorText_;
};

// Files a document that arrived with an answer.
TReceiveOutcome FileArrived(TDMI& dmi, std::int32_t documentId, const std::string& documentText, std::string& errorText,
                            TFlatJsonReader& reader)
{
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
            oddFields += "\r\n\"" + std::string(key) + "\": " + ShownText(failure.what());
        }
    }
    if (!oddFields.empty())
        ReportProblem(dmi.BatchNotices, kLogTitle, kAnswerTitle,
                      "Trelvona " + platform::FormatInt(documentId) + " je prijatá, hoci odpoveď poštára je chybná:" + oddFields);

    switch (TFiling(dmi, documentId, errorText).FromAnswer(documentText)) {
    case TFiled::Filed: return TReceiveOutcome::Received;
    case TFiled::Placed:
        ReportProblem(dmi.BatchNotices, kLogTitle, kFailureTitle, errorText);
        errorText.clear();
        return TReceiveOutcome::Received;
    case TFiled::Unreadable: return TReceiveOutcome::Unreadable;
    case TFiled::NotStored: return TReceiveOutcome::Stopped;
    case TFiled::Waits:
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
            errorText += "\r\n" + ShownText(failure.what());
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
            errorText += "\r\nOdpoveď poštára je uložená ako " +
                         ShownPath(WriteFileKeepingOthers(where, MaskOutsideText(answer)));
        } catch (const platform::Exception& failure) {
            errorText += "\r\nOdpoveď poštára nie je možné uložiť: " + ShownText(failure.what());
        }
    };
    try {
        const std::string token = GetToken();
        if (token.empty())
            return "0";
        // A foreign entry that stays under its name keeps this document out, and no other.
        std::string unread;
        const TEntries entries = SetAsideForeign(BatchNotices, store, documentId, unread);
        if (entries != TEntries::Clear) {
            errorText = entries == TEntries::Stuck
                            ? "Trelvonu " + id + " nie je možné prijať: pod jej menom v priečinku IMPORT je cudzí súbor, "
                                                 "ktorý nie je možné odložiť."
                            : "Trelvonu " + id + " teraz nie je možné prijať: " + unread;
            if (outcome)
                *outcome = TReceiveOutcome::Later;
            return {};
        }
        try {
            store.Expect(documentId);
        } catch (const platform::Exception& failure) {
            errorText = "Trelvonu " + id + " nie je možné prijať, lebo ju nie je možné uložiť: " + ShownText(failure.what()) +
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
        // Logged and shown only on failure, masked there.
        const std::string& shown = RestRespToken.Content;
        // An empty answer must not read as a received document.
        const std::string told = shown.empty() ? ApiErrorText(status, "") : ShownAnswer(shown);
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
                unreadableAnswer = ShownText(failure.what());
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
                ended = FileArrived(*this, documentId, documentText, errorText, reader);
            }
        }
    } catch (const std::exception& failure) {
        errorText += (errorText.empty() ? "" : "\r\n") + ShownText(failure.what());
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
        errorText = ShownText(failure.what());
        return 0;
    }
    for (const auto& [id, text] : UnstoredDocuments)
        ids.insert(id);

    int count = 0;
    for (const std::int32_t id : ids) {
        // What is not the store's own is told and left aside; the documents after it go on.
        std::string unread;
        switch (SetAsideForeign(BatchNotices, store, id, unread)) {
        case TEntries::Clear: break;
        case TEntries::Stuck: continue;
        case TEntries::Unread:
            ReportProblem(BatchNotices, kLogTitle, kFailureTitle,
                          NotStoredText(id, unread, false) + "\r\nTrelvona čaká na uloženie v priečinku " +
                              ShownPath(GetImportPath()) + ".");
            continue;
        }
        std::string problem;
        // An IMPORT copy placed by an earlier exchange and not yet seen comes first: until it is,
        // the document is not filed again.
        try {
            if (const std::optional<TFiledRecord> record = store.ReadRecord(id)) {
                // Counted when it was placed.
                const TFiled seen = TFiling(*this, id, problem).FromRecord(*record);
                if (seen != TFiled::Filed) {
                    ReportProblem(BatchNotices, kLogTitle, kFailureTitle, problem);
                    continue;
                }
                // A record set aside: the document staged is filed below.
                if (!problem.empty())
                    ReportProblem(BatchNotices, kLogTitle, kForeignTitle, problem);
                problem.clear();
            }
        } catch (const platform::FileReadError& failure) {
            ReportProblem(BatchNotices, kLogTitle, kFailureTitle, NotStoredText(id, ShownText(failure.what()), false));
            continue;
        } catch (const platform::Exception& failure) {
            std::string text = "Trelvona " + platform::FormatInt(id) + ": " + ShownText(failure.what());
            try {
                text += "\r\nJe odložený ako " + ShownPath(store.SetAside(store.Record(id))) + "; program ho nezaradil.";
            } catch (const platform::Exception& setAside) {
                text += "\r\n" + ShownText(setAside.what());
                ReportProblem(BatchNotices, kLogTitle, kForeignTitle, text);
                continue;
            }
            ReportProblem(BatchNotices, kLogTitle, kForeignTitle, text);
        }
        if (!store.HasEntry(id) && UnstoredDocuments.count(id) == 0)
            continue;
        TFiled filed = TFiled::Filed;
        std::error_code missing;
        bool arrived = false;
        try {
            arrived = store.HasArrived(id);
        } catch (const platform::FileReadError& failure) {
            // Not looked at, it is neither filed nor asked for again.
            ReportProblem(BatchNotices, kLogTitle, kFailureTitle, NotStoredText(id, ShownText(failure.what()), false));
            continue;
        }
        if (const auto unstored = UnstoredDocuments.find(id); unstored != UnstoredDocuments.end()) {
            const std::string text = unstored->second;
            filed = TFiling(*this, id, problem).FromAnswer(text);
        } else if (std::filesystem::exists(std::filesystem::symlink_status(store.Ready(id), missing))) {
            filed = TFiling(*this, id, problem).FromReady();
        } else if (arrived) {
            filed = TFiling(*this, id, problem).FromArrived();
        } else {
            // Asked for when an exchange was cut short, or without an answer that held it: maybe
            // served, so asked for again, after the documents that have not failed.
            askAgain.push_back(id);
            continue;
        }
        switch (filed) {
        case TFiled::Filed: ++count; break;
        case TFiled::Placed:
            ++count;
            ReportProblem(BatchNotices, kLogTitle, kFailureTitle, problem);
            break;
        case TFiled::NotStored: errorText = problem; return count;
        case TFiled::Waits: ReportProblem(BatchNotices, kLogTitle, kFailureTitle, problem); break;
        case TFiled::SetAside: ReportProblem(BatchNotices, kLogTitle, kForeignTitle, problem); break;
        case TFiled::Unreadable: ReportProblem(BatchNotices, kLogTitle, "Chyba vo vstupných XML datách.", problem); break;
        }
    }
    return count;
}
