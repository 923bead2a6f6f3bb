// The two exchange batches and the archive name they file documents under. Nothing in here shows
// a dialog: what the user should see is logged and collected in BatchNotices for the caller.

#include "accesspoint/ArchiveNames.h"
#include "accesspoint/AwaitingDecision.h"
#include "accesspoint/BatchFiles.h"
#include "accesspoint/BatchLock.h"
#include "accesspoint/ExchangeLog.h"
#include "accesspoint/FailureAdvice.h"
#include "accesspoint/HoldingStart.h"
#include "accesspoint/LeftClaims.h"
#include "accesspoint/ReadableAnswer.h"
#include "accesspoint/SecretMask.h"
#include "accesspoint/TDMI.h"
#include "config/Settings.h"
#include "config/WorkFolders.h"
#include "platform/Exception.h"
#include "platform/DateTime.h"
#include "platform/Digest.h"
#include "platform/NumberText.h"
#include "xml/UblReader.h"

#include <algorithm>
#include <future>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

namespace {

const char* const kSendLogTitle = "SendInvoice()\r\n";
const char* const kReceiveLogTitle = "ReceiveInvoices()\r\n";
const char* const kArchiveNameLogTitle = "MakeArchiveName()\r\n";
const char* const kUnreadableTitle = "Chyba vo vstupných XML datách.";
const char* const kPartlyReadTitle = "Chyba vo vstupnej štruktúre Trelvony.";
const char* const kReceiveFailureTitle = "Chyba počas príjmu Trelvon od poštára.";
const char* const kAcceptedFailureTitle = "Trelvonu poštár prijal, ale nastala chyba.";
const char* const kFilingTitle = "Odoslanú Trelvonu nie je možné uložiť do SENT.";
const char* const kLeftInInboxTitle = "Odoslanú Trelvonu nie je možné odstrániť z INBOX.";
const char* const kRejectedTitle = "Poštár Trelvonu odmietol.";
const char* const kSendFailureTitle = "Chyba počas odosielania Trelvon poštárovi.";
const char* const kMaybeAcceptedTitle = "Poštár Trelvonu možno prijal.";
const char* const kTokenTitle = "Chyba pri získaní tokenu z API servera.";
const char* const kChangedTitle = "Trelvona sa počas odosielania zmenila.";
const char* const kInterruptedTitle = "Prerušený príjem Trelvony.";
const char* const kStillWrittenTitle = "Súbor v INBOX stále nie je dopísaný.";
const char* const kNotReadNowTitle = "Súbor v INBOX teraz nie je možné čítať.";
const char* const kSyncFailureTitle = "Presuny Trelvon nie je možné zapísať na disk.";
const char* const kHoldsUnreadableTitle = "Zoznam zadržaných Trelvon nie je možné čítať.";
const char* const kHoldsFullTitle = "Trelvonu nie je možné odoslať: zoznam zadržaných Trelvon je plný.";
const char* const kLockTakenTitle = "Výmena s poštárom bola prerušená.";
const char* const kHeldLeftTitle = "Zadržané Trelvony zostali v INBOX.";

// True while the batch's lock still stands; else tells that the batch stops. A batch that stalled
// for long (its share or its PC stopped) may have been taken for a killed one by a PC made from
// the same image, whose batch may take the same documents now.
bool LockStillStands(const TBatchLock& lock, TBatchNotices& notices, const std::string& logTitle)
{
    std::string failure;
    const TBatchLock::TStanding standing = lock.Standing(&failure);
    if (standing == TBatchLock::TStanding::Stands || standing == TBatchLock::TStanding::Unanswered)
        return true;
    // A share gone or mounted anew under the batch shows no lock either: no other copy is known to run.
    if (standing == TBatchLock::TStanding::Unreachable)
        ReportProblem(notices, logTitle, kLockTakenTitle,
                      ShownText(failure) + "\r\nVýmena nenašla svoj súbor zámku " + ShownPath(GetLockFilePath()) +
                          ", hoci jeho priečinok ho neukazuje ako odstránený: ide o chybu pracovného priečinka alebo "
                          "zdieľaného disku. Pokračuje pri ďalšej komunikácii, keď bude pracovný priečinok dostupný.");
    else
        ReportProblem(notices, logTitle, kLockTakenTitle,
                      "Súbor zámku " + ShownPath(GetLockFilePath()) +
                          " už nepatrí tejto výmene: výmena čakala príliš dlho a iná kópia programu ju mohla "
                          "považovať za ukončenú. Pokračuje pri ďalšej komunikácii.");
    return false;
}

// The disk reports a failed sync once and then forgets it: the user is told at once that moved
// documents may be back where they were after a power cut.
void TellSyncFailed(TBatchNotices& notices, const std::string& failure)
{
    ReportProblem(notices, kSendLogTitle, kSyncFailureTitle,
                  failure + "\r\nPo výpadku napájania sa odoslané Trelvony môžu vrátiť do INBOX a odísť znova.");
}

bool PathExists(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

enum class TTurn { Next, Stop };

// What a document of our own was refused for before it went out: a fault of its XML (or anything
// else the send call refuses; nothing), or bytes against the encoding it declares (the conflict,
// whose step depends on it).
using TRefusal = std::optional<platform::XmlEncodingConflict>;

// What the access point answered when it gave no verdict, for a notice that must not read as a
// failure: the answer's readable text on lines of its own, or why none came.
std::string AnswerQuote(const EOutcomeUnknown& outcome)
{
    if (outcome.Status() == 0)
        return "Odpoveď poštára neprišla: " + ShownText(outcome.what());
    std::string quote = "Odpoveď poštára (HTTP " + platform::FormatInt(outcome.Status()) + ")";
    const std::vector<std::string> lines = ReadableAnswerLines(outcome.Answer());
    if (lines.empty())
        return quote + " bola prázdna.";
    quote += ":";
    for (const std::string& line : lines)
        quote += "\r\n" + line;
    return quote;
}

// Removes INBOX/download.now when the receive batch ends, however it ends.
class TTriggerRemover {
public:
    explicit TTriggerRemover(TBatchNotices& notices) : notices_(notices) {}
    ~TTriggerRemover()
    {
        if (keep_)
            return;
        try {
            const std::filesystem::path trigger = GetTriggerFilePath();
            std::error_code error;
            if (!std::filesystem::remove(trigger, error) && error)
                ReportProblem(notices_, kReceiveLogTitle, "Súbor " + ShownPath(trigger) + " nie je možné odstrániť.",
                              ShownText(error.message()));
        } catch (...) {
            // Runs while the batch ends, maybe by an exception; the next exchange tries again.
        }
    }
    TTriggerRemover(const TTriggerRemover&) = delete;
    TTriggerRemover& operator=(const TTriggerRemover&) = delete;
    void Keep() { keep_ = true; }

private:
    TBatchNotices& notices_;
    bool keep_ = false;
};

} // namespace

void TBatchNotices::push_back(TBatchNotice notice)
{
    items_.push_back(std::move(notice));
}

TBatchNotice CombineNotices(const std::vector<TBatchNotice>& notices, std::size_t maxShown)
{
    const auto isRejected = [](const TBatchNotice& notice) { return notice.Title == kRejectedTitle; };
    const int rejected = static_cast<int>(std::count_if(notices.begin(), notices.end(), isRejected));
    int awaiting = 0;
    int refused = 0;
    std::vector<std::string> waiting;
    for (const TBatchNotice& notice : notices) {
        awaiting += notice.Awaiting;
        refused += notice.Refused;
        waiting.insert(waiting.end(), notice.Waiting.begin(), notice.Waiting.end());
    }
    if (notices.size() <= 1) {
        TBatchNotice single = notices.empty() ? TBatchNotice{{}, {}, 0, 0} : notices.front();
        single.Rejected = rejected;
        return single;
    }
    TBatchNotice combined{"Počas komunikácie s poštárom nastali chyby: " +
                              platform::FormatInt(static_cast<long long>(notices.size())),
                          {}, static_cast<int>(notices.size()), rejected, awaiting, std::move(waiting), notices, refused};
    for (const TBatchNotice& notice : notices)
        combined.Waits += notice.Waits;
    // Joined again without some of them, each part counts as it did here.
    for (TBatchNotice& part : combined.Parts)
        part.Rejected = isRejected(part) ? 1 : 0;
    for (std::size_t i = 0; i < notices.size() && i < maxShown; ++i) {
        if (!combined.Text.empty())
            combined.Text += "\r\n\r\n";
        combined.Text += notices[i].Title.empty() ? notices[i].Text : notices[i].Title + "\r\n" + notices[i].Text;
    }
    if (notices.size() > maxShown)
        combined.Text += "\r\n\r\n… a ďalšie: " + platform::FormatInt(static_cast<long long>(notices.size() - maxShown)) +
                         " (errorLog.txt v priečinku ERROR)";
    return combined;
}

namespace {

// Writes the entry to errorLog.txt; "" when written, else why not, in the user's words: what the
// batch has to say reaches the user anyway, only without its record.
std::string TryErrorLog(const std::string& text)
{
    try {
        ErrorLog(text);
        return {};
    } catch (const platform::Exception& failure) {
        const std::string what = failure.what();
        const auto says = [&what](const char* part) { return what.find(part) != std::string::npos; };
        const char* why = says("Read-only file system") ? ": disk je len na čítanie."
                          : says("Permission denied")   ? ": chýba právo zápisu."
                          : says("No space left")       ? ": disk je plný."
                          : says("No such file") || says("work folder is not set") ? ": priečinok ERROR neexistuje."
                          : says("It is a link.") || says("It is not a regular file.") ? ": pod jeho menom je iný objekt ako súbor."
                                                                     : ".";
        return std::string("Záznam do errorLog.txt nie je možné zapísať") + why;
    }
}

} // namespace

void LogBatchError(TBatchNotices& notices, const std::string& heading, const std::string& text)
{
    if (const std::string unlogged = TryErrorLog(heading + text); !unlogged.empty() && notices.FirstUnlogged())
        notices.push_back({"", unlogged});
}

void LogForLastNotice(TBatchNotices& notices, const std::string& heading, const std::string& text)
{
    if (const std::string unlogged = TryErrorLog(heading + text); !unlogged.empty() && notices.FirstUnlogged())
        notices.AppendToLast(unlogged);
}

void ReportProblem(TBatchNotices& notices, const std::string& logTitle, const std::string& title,
                   const std::string& text, bool awaitsDecision, const std::filesystem::path& waiting)
{
    notices.push_back({title, text, 1, 0, awaitsDecision ? 1 : 0,
                       waiting.empty() ? std::vector<std::string>{} : std::vector<std::string>{waiting.string()}});
    LogForLastNotice(notices, logTitle + title + "\r\n", text);
}

std::string TDMI::MakeArchiveName(const std::filesystem::path& fileName, const std::string& xmlText, bool customer)
{
    try {
        std::string failure;
        const TInvoiceDocument document = LoadDocument(fileName, xmlText, failure);
        if (!failure.empty())
            ReportProblem(BatchNotices, kArchiveNameLogTitle, kPartlyReadTitle, ShownText(failure));
        return ArchiveNameStem(document, customer);
    } catch (const platform::Exception& failure) {
        ReportProblem(BatchNotices, kArchiveNameLogTitle, kUnreadableTitle, ShownText(failure.what()));
        return kUnreadableArchiveName;
    }
}

namespace {

// How one INBOX file ends its turn; the batch's member functions stay few.
class TSendTurn {
public:
    // `inbox`: the INBOX folder as the batch listed it; nothing when it could not be looked at.
    TSendTurn(TDMI& dmi, const std::filesystem::path& file, TFolderSyncs& syncs,
              const std::optional<TFolderIdentity>& inbox)
        : dmi_(dmi), file_(file), syncs_(syncs), inbox_(inbox)
    {
    }

    // Reads the file once, sends what was read and files exactly that; `sent` tells whether it
    // was accepted and left INBOX.
    TTurn Run(bool& sent)
    {
        TFileSnapshot read; // outlives the turn: the record is settled by it
        const TTurn turn = Turn(sent, read);
        Settle();
        return turn;
    }

    // A document held by an earlier batch, whose INBOX answers again, filed as the access point's
    // answer says: an accepted one to SENT, a rejected one to ERROR with its answer, one that may
    // have been taken set aside. True when it left INBOX; false when it is not the held bytes, or
    // INBOX or the folder it goes to still fails (`fails`; it stays held, as the hold was).
    bool FileHeld(const THeldDocument& hold, bool& fails)
    {
        fails = false;
        const bool copied = !hold.FiledAs.empty();
        const bool accepted = hold.Reason == THoldReason::Accepted && (copied || !hold.ArchiveName.empty());
        const bool rejected = hold.Reason == THoldReason::Rejected;
        const bool maybeTaken = hold.Reason == THoldReason::MaybeTaken;
        // An accepted hold that names neither where it was filed nor its archive name waits for the user.
        if (!accepted && !rejected && !maybeTaken)
            return false;
        TFileSnapshot read;
        try {
            try {
                read = ReadFileSnapshot(file_, MaxDocumentBytes);
            } catch (const platform::FileReadError& failure) {
                // Gone meanwhile, or no such document: its turn tells. Any other failure is the share's.
                if (LeftAfter(failure) == TLeft::Unknown)
                    throw;
                return false;
            }
            if (platform::Sha256Hex(read.Bytes) != hold.Digest)
                return false;
            std::optional<std::filesystem::path> where;
            // Its copy filed (as posted: the XML layer may have written it anew) stands for it;
            // a copy gone since leaves the document itself to file.
            // The holds file is read back: a copy it names counts only in SENT or ERROR, or set aside
            // in INBOX under another name, never a file elsewhere or the document itself.
            const std::filesystem::path sent = GetSentPath();
            const std::filesystem::path errorFolder = GetErrorPath();
            const auto filedIn = [](const std::filesystem::path& copy, std::initializer_list<std::filesystem::path> folders) {
                return IsPlainFileName(copy.filename().string()) &&
                       std::find(folders.begin(), folders.end(), copy.parent_path()) != folders.end();
            };
            const bool copyFiled = accepted && copied && hold.FiledAs != file_ &&
                                   filedIn(hold.FiledAs, {sent, errorFolder, file_.parent_path()}) &&
                                   std::filesystem::is_regular_file(std::filesystem::symlink_status(hold.FiledAs));
            if (copyFiled) {
                if (RemoveFileIfUnchanged(file_, read))
                    where = hold.FiledAs;
            } else if (accepted && !hold.ArchiveName.empty()) {
                where = MoveFileIfUnchanged(file_, sent / hold.ArchiveName, read, false);
            } else if (rejected) {
                if (!hold.Answer.empty()) {
                    // The answer first: a crash between the two must not leave it in ERROR without its reason.
                    WriteFileReplacing(errorFolder / AnswerFileName(file_), hold.Answer);
                    SyncFolder(errorFolder);
                }
                if (!hold.ErrorCopy.empty() && filedIn(hold.ErrorCopy, {errorFolder}) && SameBytes(hold.ErrorCopy, read.Bytes)) {
                    if (RemoveFileIfUnchanged(file_, read))
                        where = hold.ErrorCopy;
                } else {
                    where = MoveFileIfUnchanged(file_, errorFolder / file_.filename(), read, true);
                }
            } else if (maybeTaken) {
                where = MoveFileIfUnchanged(file_, InboxName(".unclear"), read, false);
            }
            if (!where)
                return false;
            Left(*where);
            recorded_ = &read;
            Settle();
            if (maybeTaken)
                ReportProblem(dmi_.BatchNotices, kSendLogTitle, kMaybeAcceptedTitle,
                              Name() + ": Trelvona odišla celá, no odpoveď poštára nepotvrdila ani neodmietla jej "
                                       "prijatie: poštár ju možno prijal.\r\n" + AsideAdvice(*where),
                              true, *where);
            else
                LogBatchError(dmi_.BatchNotices, kSendLogTitle,
                              Name() + ": zadržaná Trelvona je uložená ako " + ShownPath(*where));
            return true;
        } catch (const std::exception&) {
            // It stays held, and the next batch tries again.
            fails = true;
            return false;
        }
    }

private:
    // Sends the file as Run says; what the access point answered is recorded before the filing.
    TTurn Turn(bool& sent, TFileSnapshot& read)
    {
        sent = false;
        try {
            read = ReadFileSnapshot(file_, MaxDocumentBytes);
        } catch (const platform::FileReadError& failure) {
            using TKind = platform::FileReadError::TKind;
            // Too large, or no regular file: the document's own matter. Any other failure tells
            // nothing of its bytes, and a missing file is gone only where INBOX shows it gone.
            if (failure.Kind() == TKind::TooLarge || failure.Kind() == TKind::NotRegular)
                return Unreadable(ShownText(failure.what()));
            if (failure.Kind() == TKind::Missing && GoneFromInbox()) {
                LogBatchError(dmi_.BatchNotices, kSendLogTitle,
                              ShownText(failure.what()) + "\r\nSúbor " + ShownPath(file_) + " už neexistuje.");
                return TTurn::Next;
            }
            return NotReadNow(ShownText(failure.what()));
        } catch (const platform::Exception& failure) {
            return NotReadNow(ShownText(failure.what()));
        }
        // Told when it was held; kept in sight until the user takes it out of INBOX.
        if (dmi_.HeldDocuments.IsHeld(file_, read))
            return TTurn::Next;
        // An exporter may create the file before it writes it: empty, it waits as any other file
        // that does not read as a document yet.
        if (read.Bytes.empty())
            return NotADocument("Súbor je prázdny.", read);
        // Judged before it is read: what a reading would make of such bytes (letters garbled,
        // bytes replaced) is not what the file says, and it goes nowhere anyway.
        try {
            RefuseEncodingConflict(read.Bytes);
        } catch (const EUnsendableDocument& failure) {
            dmi_.UnreadableWatches.erase(file_);
            return SetAside(ShownText(failure.what()), read, RefusalOf(failure));
        }
        TInvoiceDocument document;
        std::string partly; // told once the document is not refused as a whole
        try {
            document = dmi_.LoadDocument({}, read.Bytes, partly);
        } catch (const platform::Exception& failure) {
            return NotADocument(ShownText(failure.what()), read);
        }
        const auto tellPartly = [&] {
            if (!partly.empty())
                ReportProblem(dmi_.BatchNotices, kSendLogTitle, kPartlyReadTitle, Name() + ": " + ShownText(partly));
            partly.clear();
        };
        dmi_.UnreadableWatches.erase(file_);
        // Named before sending, so that nothing can stop an accepted document from being filed.
        const std::string stem = ArchiveNameStem(document, true);
        // Were its filing to fail, the document would be held: one whose hold could not be kept
        // does not go out, or every new start of the program would post it again.
        std::string noRoom;
        if (!dmi_.HeldDocuments.HasRoomFor(file_, ArchiveFileName(stem, std::numeric_limits<std::int32_t>::min()), noRoom))
            return NoRoomToHold(noRoom);

        bool rejected = false;
        std::int32_t documentId = -1;
        std::string posted;
        try {
            documentId = Post(document, read, rejected, posted, tellPartly);
        } catch (const EUnsendableDocument& failure) {
            return SetAside(ShownText(failure.what()), read, RefusalOf(failure));
        } catch (const EOutcomeUnknown& failure) {
            return MaybeTaken(failure, read);
        } catch (const platform::Exception& failure) {
            if (rejected)
                return Rejected(failure.what(), read);
            if (dmi_.LastSendResult.Success)
                return AcceptedDespite(ShownText(failure.what()), stem, posted, read, sent);
            return Unclear(ShownText(failure.what()));
        } catch (const std::exception& failure) {
            // Out of memory, say: an accepted document is still filed before the batch stops.
            if (dmi_.LastSendResult.Success)
                return AcceptedDespite(ShownText(failure.what()), stem, posted, read, sent);
            return Unclear(ShownText(failure.what()));
        }
        if (!dmi_.LastSendResult.Success)
            return Unclear("Odpoveď poštára nepotvrdila prijatie Trelvony.");
        return Accepted(stem, documentId, posted, read, sent);
    }

    // The file's name as messages show it.
    std::string Name() const { return ShownPath(file_.filename()); }

    static TRefusal RefusalOf(const EUnsendableDocument& failure)
    {
        if (const platform::XmlEncodingConflict* conflict = EncodingConflictOf(failure))
            return *conflict;
        // Bytes found no UTF-8 only while read: no conflict of their own.
        return dynamic_cast<const EEncodingConflict*>(&failure) ? TRefusal(platform::XmlEncodingConflict{}) : TRefusal();
    }

    // SendDocument, with what earlier posts filed on the disk before this one goes out: a power
    // cut during the post must not bring them back to INBOX. The folders are synced while the
    // send call logs in, which takes a round trip to the access point anyway. `beforePost` runs
    // right before the post, once the document is known to go out.
    std::int32_t Post(const TInvoiceDocument& document, const TFileSnapshot& read, bool& rejected, std::string& posted,
                      const std::function<void()>& beforePost)
    {
        std::future<void> flush;
        if (!syncs_.Empty()) {
            try {
                flush = std::async(std::launch::async, [this] { syncs_.Flush(); });
            } catch (const std::system_error&) {
                flush = std::async(std::launch::deferred, [this] { syncs_.Flush(); }); // no thread: synced below
            }
        }
        // On this thread, before the post; also when the call ends before it (a failed login),
        // as the filing after the call notes more folders.
        const auto flushed = [&] {
            if (!flush.valid())
                return;
            try {
                flush.get();
            } catch (const std::exception& failure) {
                TellSyncFailed(dmi_.BatchNotices, ShownText(failure.what()));
            }
        };
        std::int32_t documentId = -1;
        try {
            documentId = dmi_.SendDocument(document.Customer.EndpointSchemeId, document.Customer.EndpointId,
                                           read.Bytes, {}, rejected, &posted, [&] {
                                               beforePost();
                                               flushed();
                                           });
        } catch (...) {
            flushed();
            throw;
        }
        flushed();
        return documentId;
    }

    // The file left INBOX for `where`: both folders go to the disk, the new one first, so that a
    // power cut neither brings a filed document back to INBOX nor leaves it in neither place.
    void Left(const std::filesystem::path& where)
    {
        try {
            syncs_.Add(where.parent_path(), TFolderSyncs::TRole::Target);
            syncs_.Add(file_.parent_path(), TFolderSyncs::TRole::Source);
        } catch (const platform::Exception& failure) {
            TellSyncFailed(dmi_.BatchNotices, ShownText(failure.what()));
        }
    }

    // What the access point answered is kept beside the program before the share is touched to
    // file the document: a stop, an end, a kill or a share that hangs at any filing step then
    // never lets this installation post it again. It is dropped once the document is filed.
    void Record(const TFileSnapshot& read, THoldReason reason)
    {
        std::string failure; // kept in memory then, and told if the filing fails too
        dmi_.HeldDocuments.Hold(file_, read, reason, {}, failure, {}, archiveName_, answer_);
        recorded_ = &read;
    }

    // Drops the record where the document was not kept held and INBOX shows it gone or another
    // version under its name, once the folders it left and went to are synced: a power cut before
    // would bring it back to INBOX with no record. The same bytes still there, or a file that
    // cannot be looked at, keep the record as its hold: the next batch files it.
    void Settle()
    {
        const TFileSnapshot* recorded = std::exchange(recorded_, nullptr);
        if (!recorded || kept_)
            return;
        try {
            const TLeft left = LookAgain(*recorded);
            if (left != TLeft::Gone && left != TLeft::Other)
                return;
            THeldDocuments& holds = dmi_.HeldDocuments;
            syncs_.AfterSynced([&holds, file = file_, digest = platform::Sha256Hex(recorded->Bytes)] {
                holds.Release(file, digest);
            });
        } catch (const std::exception&) {
            // Kept: the batch tells a failed sync at its end, and the share's failure at its next look.
        }
    }

    // The document would go out while a hold of it could not be kept: it waits, and the batch
    // stops, as every document would need one.
    TTurn NoRoomToHold(const std::string& failure)
    {
        ReportProblem(dmi_.BatchNotices, kSendLogTitle, kHoldsFullTitle,
                      Name() + ": Trelvona neodišla a zostáva v INBOX. Keby ju poštár prijal a program ju nemohol "
                               "uložiť, nemal by si ju kde zapamätať a odoslal by ju znova.\r\n" + ShownText(failure) +
                          "\r\nVyriešte Trelvony, ktoré program zadržal v INBOX, a presuňte ich z INBOX; ich záznamy "
                          "sa potom do dňa skončia a Trelvona odíde pri ďalšej komunikácii.");
        return TTurn::Stop;
    }

    // What to do with a document set aside as `where` because it may have been taken.
    std::string AsideAdvice(const std::filesystem::path& where) const
    {
        return "Je odložená ako " + ShownPath(where) +
               " a sama znova neodíde. Overte u poštára, či ju má: ak áno, presuňte ju do SENT; ak nie, "
               "premenujte ju späť na " + ShownPath(SendAgainName(where.filename().string(), where.parent_path())) +
               " a odíde pri ďalšej komunikácii.";
    }

    // A failure that ends the batch; this file and the ones after it stay in INBOX.
    TTurn Stopped(const std::string& failure, const char* title = kSendFailureTitle)
    {
        dmi_.BatchNotices.push_back({title, Name() + ": " + failure});
        LogForLastNotice(dmi_.BatchNotices, kSendLogTitle, failure);
        return TTurn::Stop;
    }

    // The send did not end in an answer that accepts or rejects the document, and the access
    // point did not get it whole or said it failed. The batch stops: when the access point is
    // broken, that spares the other documents. Should the failure be about this document alone,
    // the next batches send it after all the others. It goes to the end of that list even when
    // already in it, so that several such documents take turns.
    TTurn Unclear(const std::string& failure)
    {
        auto& unclear = dmi_.UnclearDocuments;
        std::erase(unclear, file_);
        unclear.push_back(file_);
        Stopped(failure + "\r\nPri ďalšej komunikácii sa táto Trelvona odošle až po ostatných.");
        return TTurn::Stop;
    }

    // The whole document went out and no answer tells whether the access point took it: sent
    // again it might reach the customer twice. It is set aside in INBOX under a name no batch
    // takes, which outlives a restart, and the user decides. The batch stops: an access point
    // that answers so sets aside one document per batch, not all of them.
    TTurn MaybeTaken(const EOutcomeUnknown& outcome, const TFileSnapshot& read)
    {
        std::erase(dmi_.UnclearDocuments, file_);
        Record(read, THoldReason::MaybeTaken);
        // What to do comes first; the access point's answer after it.
        std::string text = Name() + ": Trelvona odišla celá, no odpoveď poštára nepotvrdila ani neodmietla jej "
                                    "prijatie: poštár ju možno prijal.";
        std::filesystem::path waiting;
        try {
            bool left = false;
            const std::filesystem::path where =
                SetAsideInInbox(InboxName(".unclear"), read.Bytes, read, THoldReason::MaybeTaken, left);
            Left(where);
            waiting = where;
            text += "\r\n" + AsideAdvice(where);
            if (left)
                text += "\r\nNovšia verzia súboru zostala v INBOX a odíde pri ďalšej komunikácii.";
        } catch (const std::exception& setAside) {
            bool held = false;
            text += "\r\n" + Held(read, THoldReason::MaybeTaken, {}, &held) + "\r\n" + ShownText(setAside.what());
            if (held)
                waiting = file_;
        }
        text += "\r\n" + AnswerQuote(outcome);
        ReportProblem(dmi_.BatchNotices, kSendLogTitle, kMaybeAcceptedTitle, text, true, waiting);
        return TTurn::Stop;
    }

    // The file's path in INBOX with `suffix` after its whole name, which no batch lists; a name
    // too long for that is shortened, with room left for a numbered variant.
    std::filesystem::path InboxName(const char* suffix) const
    {
        return file_.parent_path() / SetAsideFileName(file_.filename().string(), suffix);
    }

    // Archive() to a name in INBOX, and where every way that never replaces a file fails (a share
    // that refuses even exclusive creation, a full disk), a plain rename to a free name.
    std::filesystem::path SetAsideInInbox(const std::filesystem::path& target, const std::string& bytes,
                                          const TFileSnapshot& read, THoldReason reason, bool& left)
    {
        try {
            return Archive(target, bytes, read, reason, left);
        } catch (const std::exception&) {
            if (!IsUnchanged(file_, read))
                throw;
            left = false;
            return RenameToFreeName(file_, target);
        }
    }

    // What stands under the file's name now.
    enum class TLeft {
        Same,    // the version read, by its bytes: a file only touched since (a backup, a sync tool) is it
        Other,   // another version, or something else than a file
        Gone,    // INBOX shows it gone
        Unknown, // it cannot be looked at (a share gone, a failing disk)
    };
    TLeft LookAgain(const TFileSnapshot& read) const
    {
        if (IsUnchanged(file_, read))
            return TLeft::Same;
        try {
            return ReadFileSnapshot(file_, read.Bytes.size()).Bytes == read.Bytes ? TLeft::Same : TLeft::Other;
        } catch (const platform::FileReadError& failure) {
            return LeftAfter(failure);
        }
    }

    // What a failed read of the file tells of it: too large or no file is another version; missing
    // is gone only where INBOX shows it gone; anything else says nothing.
    TLeft LeftAfter(const platform::FileReadError& failure) const
    {
        using TKind = platform::FileReadError::TKind;
        if (failure.Kind() == TKind::TooLarge || failure.Kind() == TKind::NotRegular)
            return TLeft::Other;
        return failure.Kind() == TKind::Missing && GoneFromInbox() ? TLeft::Gone : TLeft::Unknown;
    }

    // True only where the INBOX the batch listed shows the file gone: a share unmounted, or one
    // whose server went, fails every look just the same, and the file is still there behind it.
    bool GoneFromInbox() const { return inbox_ && SeenGoneFrom(file_, *inbox_); }

    // The access point has, may have or refused the document and it could go nowhere: this program
    // does not post it again while the file holds it, also after a restart. Only a file seen gone
    // from INBOX, or another version under its name, is not held. The text for the user; `held`
    // tells whether the file stays held.
    std::string Held(const TFileSnapshot& read, THoldReason reason, const std::filesystem::path& filedAs,
                     bool* held = nullptr, const std::filesystem::path& errorCopy = {})
    {
        if (held)
            *held = false;
        const TLeft left = LookAgain(read);
        if (left == TLeft::Gone)
            return "";
        if (left == TLeft::Other)
            return "Novšia verzia súboru zostala v INBOX a odíde pri ďalšej komunikácii.";
        if (held)
            *held = true;
        kept_ = true;
        std::string failure;
        if (!dmi_.HeldDocuments.Hold(file_, read, reason, filedAs, failure, errorCopy, archiveName_, answer_))
            return "Súbor zostal v INBOX; kým program beží, znova ho neodošle. Presuňte ho z INBOX sami, inak po "
                   "ďalšom spustení programu odíde znova.\r\n" + ShownText(failure);
        if (left == TLeft::Unknown)
            return UnreachableAdvice(reason, filedAs, errorCopy);
        // Where it is filed decides what the user is to do: removed when filed nowhere, it would be gone.
        return "Súbor zostal v INBOX. " +
               AwaitingAdvice({file_.filename().string(), HeldKind(reason), filedAs.string(), {}, errorCopy.string()});
    }

    // What a document held while its file could not be looked at waits for, and what to do once
    // INBOX answers again: the window's advice comes only then, as it needs a look at INBOX.
    std::string UnreachableAdvice(THoldReason reason, const std::filesystem::path& filedAs,
                                  const std::filesystem::path& errorCopy) const
    {
        std::string what;
        std::string step;
        switch (HeldKind(reason)) {
        case TAwaitingKind::HeldAccepted:
            what = filedAs.empty() ? "Poštár Trelvonu prijal. Súbor " + Name() + " v INBOX teraz nie je dostupný, "
                                         "a tak ho program nemohol uložiť do SENT."
                                   : "Poštár Trelvonu prijal a je uložená ako " + ShownPath(filedAs) + ". Súbor " +
                                         Name() + " v INBOX teraz nie je dostupný, a tak ho program nemohol odstrániť.";
            step = filedAs.empty() ? "presuňte súbor " + Name() + " z INBOX do SENT."
                                   : "odstráňte súbor " + Name() + " z INBOX.";
            break;
        case TAwaitingKind::HeldRejected:
            what = "Poštár Trelvonu odmietol." +
                   (filedAs.empty() ? std::string() : " Odpoveď poštára je v súbore " + ShownPath(filedAs) + ".") +
                   (errorCopy.empty() ? std::string() : " Jej kópia je uložená ako " + ShownPath(errorCopy) + ".") +
                   " Súbor " + Name() + " v INBOX teraz nie je dostupný, a tak ho program nemohol presunúť do ERROR.";
            // Without its copy in ERROR, the file in INBOX is the only one: removed, it would be gone.
            step = (errorCopy.empty() ? "presuňte súbor " + Name() + " z INBOX do ERROR"
                                      : "odstráňte súbor " + Name() + " z INBOX") +
                   "; opravenú Trelvonu uložte do INBOX znova a odíde pri ďalšej komunikácii.";
            break;
        default:
            // The notice has said already that the access point may have it.
            what = "Súbor " + Name() + " v INBOX teraz nie je dostupný, a tak ho program nemohol odložiť.";
            step = "overte u poštára, či ju má: ak áno, presuňte súbor " + Name() + " do SENT; ak nie, uložte ho do "
                   "INBOX pod menom " + ShownPath(SendAgainName(file_.filename().string())) +
                   " a odíde pri ďalšej komunikácii.";
            break;
        }
        return what + " Trelvona je zadržaná: program ju znova neodošle, ani po novom spustení. Keď bude INBOX "
                      "znova dostupný, " + step;
    }

    // A file that is no document (too large, no regular file) goes to ERROR as its own matter:
    // no failed exchange is told for it.
    TTurn Unreadable(const std::string& reason)
    {
        if (GoneFromInbox()) {
            LogBatchError(dmi_.BatchNotices, kSendLogTitle, reason + "\r\nSúbor " + ShownPath(file_) + " už neexistuje.");
            return TTurn::Next;
        }
        try {
            const auto where = MoveFileKeepingOthers(file_, GetErrorPath() / file_.filename());
            Left(where);
            ReportProblem(dmi_.BatchNotices, kSendLogTitle, kUnreadableTitle,
                          Name() + ": " + reason + "\r\nSúbor je presunutý do " + ShownPath(where));
        } catch (const platform::Exception& failure) {
            ReportProblem(dmi_.BatchNotices, kSendLogTitle, kUnreadableTitle,
                          Name() + ": " + reason + "\r\n" + ShownText(failure.what()));
        }
        dmi_.BatchNotices.SetLastRefused(true);
        return TTurn::Next;
    }

    // A file that cannot be read now (a share reconnecting, a file another program keeps locked or
    // this one may not read) says nothing of its document: it stays in INBOX and the next batches
    // try it after the other files, so that one that never reads holds up none of them. This batch
    // stops: on a share that fails, every file after it would fail alike, each maybe after a timeout.
    TTurn NotReadNow(const std::string& reason)
    {
        auto& later = dmi_.UnclearDocuments;
        std::erase(later, file_);
        later.push_back(file_);
        // A held one is filed as its answer says, not posted.
        const bool held = !dmi_.HeldDocuments.Named(file_.filename().string()).empty();
        const std::string step = std::string("Súbor zostáva v INBOX a ") +
                                 (held ? "program ho spracuje" : "odíde") +
                                 " pri ďalšej komunikácii, keď ho bude možné čítať. Ak sa to opakuje, overte, či je "
                                 "pracovný priečinok dostupný a či má program právo súbor čítať.";
        ReportProblem(dmi_.BatchNotices, kSendLogTitle, kNotReadNowTitle,
                      Name() + ": " + reason + "\r\nNejde o chybu Trelvony: pracovný priečinok súbor teraz nevydal "
                                               "(napríklad sieťový disk, ktorý sa práve znova pripája), alebo program "
                                               "nemá právo ho čítať.\r\n" + step);
        dmi_.BatchNotices.SetLastStep(step);
        return TTurn::Stop;
    }

    // A file that does not read as a document may be one a slow writer (on a share, maybe) is not
    // done with: it goes to ERROR only once it has stopped changing; the batch goes on.
    TTurn NotADocument(const std::string& reason, const TFileSnapshot& read)
    {
        TUnreadableWatch& watch = dmi_.UnreadableWatches[file_];
        const auto tellAfter = std::max<std::chrono::system_clock::duration>(std::chrono::minutes(ScanServerTimeout),
                                                                             2 * kStillWrittenWithin);
        switch (JudgeUnreadable(watch, read, platform::NowTimePoint(), tellAfter)) {
        case TUnreadableStep::Wait:
            return TTurn::Next;
        case TUnreadableStep::TellWaiting: {
            // It says itself what becomes of it: advice for a broken document someone sent us would not fit.
            const std::string next = "Súbor sa od " + platform::FormatLogStamp(platform::FromTimePoint(watch.WaitingSince)) +
                                     " stále mení; odošle sa alebo presunie do ERROR, keď sa prestane meniť.";
            ReportProblem(dmi_.BatchNotices, kSendLogTitle, kStillWrittenTitle, Name() + ": " + reason + "\r\n" + next);
            dmi_.BatchNotices.SetLastStep(next);
            return TTurn::Next;
        }
        case TUnreadableStep::SetAside:
            break;
        }
        dmi_.UnreadableWatches.erase(file_);
        return SetAside(reason, read, TRefusal());
    }

    // A document that cannot go out for a reason of its own goes to ERROR; the batch goes on. It
    // is told as that document's fault, with what to do about it where it was written.
    TTurn SetAside(const std::string& reason, const TFileSnapshot& read, const TRefusal& refusal)
    {
        try {
            // A file changed since it was read is judged again by the next batch.
            if (const auto where = MoveFileIfUnchanged(file_, GetErrorPath() / file_.filename(), read, false)) {
                Left(*where);
                TellRefused(Name() + ": " + reason + "\r\nSúbor je presunutý do " + ShownPath(*where),
                            OwnDocumentStep(Name(), refusal ? &*refusal : nullptr, TOwnDocumentPlace::SetAside));
            }
        } catch (const platform::Exception& failure) {
            // Still in INBOX, it is refused again by the next batch until it is replaced; what kept
            // it there (a missing ERROR, say) is told too. Gone from there all the same, it is to be
            // saved there again.
            const std::string advice = FailureAdvice(failure.what());
            TellRefused(Name() + ": " + reason + "\r\n" + ShownText(failure.what()),
                        OwnDocumentStep(Name(), refusal ? &*refusal : nullptr,
                                        PathExists(file_) ? TOwnDocumentPlace::Inbox : TOwnDocumentPlace::SetAside) +
                            (advice.empty() ? "" : "\r\n" + advice));
        }
        return TTurn::Next;
    }

    void TellRefused(const std::string& text, const std::string& step)
    {
        dmi_.BatchNotices.push_back({kUnreadableTitle, text + "\r\n" + step, 1, 0, 0, {}, {}, 1, step});
        LogForLastNotice(dmi_.BatchNotices, kSendLogTitle + std::string(kUnreadableTitle) + "\r\n", text);
    }

    // The version that was rejected goes to ERROR with the access point's answer beside it, both
    // replacing older ones; a newer version saved meanwhile stays in INBOX. The answer is written
    // first: a crash between the two must not leave the document in ERROR without its reason.
    TTurn Rejected(const std::string& answer, const TFileSnapshot& read)
    {
        const std::filesystem::path errorFolder = GetErrorPath();
        const std::filesystem::path target = errorFolder / file_.filename();
        const std::filesystem::path answerFile = errorFolder / AnswerFileName(file_);
        // The rejection itself stays out of errorLog.txt: the answer beside the file says it all.
        const std::string& reason = dmi_.LastSendResult.Message.empty() ? answer : dmi_.LastSendResult.Message;
        answer_ = MaskOutsideTextStart(answer, MaxHeldAnswerBytes);
        Record(read, THoldReason::Rejected);
        std::string where = "Odpoveď poštára je v ERROR v súbore " + ShownPath(answerFile.filename());
        bool answered = false;
        try {
            WriteFileReplacing(answerFile, MaskOutsideText(answer));
            answered = true;
            try {
                SyncFolder(errorFolder); // a power cut must not keep the move and lose the answer
            } catch (const platform::Exception& failure) {
                TellSyncFailed(dmi_.BatchNotices, ShownText(failure.what()));
            }
        } catch (const platform::Exception& failure) {
            std::error_code ignored;
            std::filesystem::remove(answerFile, ignored); // an older answer does not belong to this file
            LogBatchError(dmi_.BatchNotices, kSendLogTitle, Name() + ": " + ShownAnswer(reason) + "\r\n" +
                                                                ShownText(failure.what()));
            where = ShownText(failure.what());
        }
        bool changed = false;
        bool held = false;
        try {
            if (!MoveFileIfUnchanged(file_, target, read, true)) {
                // Changed since it was read, or only touched: the version read goes as a copy.
                WriteFileReplacing(target, read.Bytes);
                changed = !RemoveIfSavedAgainAsRead(target, read);
            }
            Left(target);
        } catch (const platform::Exception& failure) {
            // It cannot leave INBOX (a share this program may read but not change): posted again it
            // would be refused again and hold up the documents after it. The version read goes to
            // ERROR as a copy where it can (the file in INBOX stays the one that counts), and the
            // file is held.
            LogBatchError(dmi_.BatchNotices, kSendLogTitle, Name() + ": " + ShownText(failure.what()));
            where += "\r\n" + ShownText(failure.what());
            std::filesystem::path copied = target;
            try {
                if (!SameBytes(target, read.Bytes))
                    WriteFileReplacing(target, read.Bytes);
            } catch (const platform::Exception& copy) {
                where += "\r\n" + ShownText(copy.what());
                copied.clear();
            }
            const std::string text =
                Held(read, THoldReason::Rejected, answered ? answerFile : std::filesystem::path(), &held, copied);
            if (!text.empty())
                where += "\r\n" + text;
        }
        if (changed)
            where += "\r\nNovšia verzia súboru zostala v INBOX.";
        dmi_.BatchNotices.push_back(
            {kRejectedTitle, Name() + ": " + ShownAnswer(reason) + "\r\n" + where, 1, 0, held ? 1 : 0,
             held ? std::vector<std::string>{file_.string()} : std::vector<std::string>{}});
        return TTurn::Next;
    }

    // The access point accepted the document, yet the call failed after its answer: filed as sent,
    // the failure reported, and the batch ends as after any other failure.
    TTurn AcceptedDespite(const std::string& failure, const std::string& stem, const std::string& posted,
                          const TFileSnapshot& read, bool& sent)
    {
        const std::int32_t documentId = platform::TryStrToInt(dmi_.LastSendResult.Message).value_or(-1);
        Accepted(stem, documentId, posted, read, sent, failure);
        return TTurn::Stop;
    }

    // An exporter may save the very document again while it goes out, a backup may touch it: the
    // file then is the one read, not a newer version, and it goes with `archived`, its copy.
    // Removed only while it still holds those bytes; true when nothing is left under its name.
    // Throws platform::Exception when it holds them and cannot be removed, or cannot be looked at
    // and is not seen gone from INBOX: it is then to be held, never taken for a newer version.
    bool RemoveIfSavedAgainAsRead(const std::filesystem::path& archived, const TFileSnapshot& read)
    {
        TFileSnapshot again;
        try {
            again = ReadFileSnapshot(file_, MaxDocumentBytes);
        } catch (const platform::FileReadError& failure) {
            switch (LeftAfter(failure)) {
            case TLeft::Other:
                return false; // told as a file left in INBOX
            case TLeft::Gone:
                return true;
            default:
                throw;
            }
        }
        if (again.Bytes != read.Bytes)
            return false;
        SyncFolder(archived.parent_path()); // never in neither folder after a power cut
        return RemoveFileIfUnchanged(file_, again);
    }

    // Files the posted bytes at `target`: the INBOX file itself when it still holds them, else a
    // copy. Returns where they went and whether the INBOX file is left (it changed meanwhile);
    // one that cannot leave is held for `reason`.
    std::filesystem::path Archive(const std::filesystem::path& target, const std::string& posted,
                                  const TFileSnapshot& read, THoldReason reason, bool& left)
    {
        left = false;
        if (posted == read.Bytes)
            if (const auto moved = MoveFileIfUnchanged(file_, target, read, false))
                return *moved;
        // Posted as the XML layer wrote it, or the file changed or was touched since it was read.
        return ArchiveCopy(target, posted, read, reason, left);
    }

    // Archive() by a copy of the posted bytes, the INBOX file then removed; when it cannot be, it
    // is held, and the copy stays.
    std::filesystem::path ArchiveCopy(const std::filesystem::path& target, const std::string& posted,
                                      const TFileSnapshot& read, THoldReason reason, bool& left)
    {
        const auto where = WriteFileKeepingOthers(target, posted);
        try {
            SyncFolder(where.parent_path()); // a power cut then leaves it in both folders, never in neither
            left = !RemoveFileIfUnchanged(file_, read) && !RemoveIfSavedAgainAsRead(where, read);
        } catch (const std::exception& failure) {
            // Filed already: the file left in INBOX is neither filed nor posted a second time.
            bool held = false;
            const std::string heldText = Held(read, reason, where, &held);
            ReportProblem(dmi_.BatchNotices, kSendLogTitle, kLeftInInboxTitle,
                          Name() + ": Trelvona je uložená ako " + ShownPath(where) + "\r\n" + heldText + "\r\n" +
                              ShownText(failure.what()),
                          true, held ? file_ : std::filesystem::path());
        }
        return where;
    }

    // The access point has the document: it leaves INBOX whatever happens, or it would be sent twice.
    // `failure`: what failed after the answer, told once the answer is on record (the log is in ERROR).
    TTurn Accepted(const std::string& stem, std::int32_t documentId, const std::string& posted,
                   const TFileSnapshot& read, bool& sent, const std::string& failure = {})
    {
        const std::string name = ArchiveFileName(stem, documentId);
        archiveName_ = name;
        Record(read, THoldReason::Accepted);
        if (!failure.empty())
            ReportProblem(dmi_.BatchNotices, kSendLogTitle, kAcceptedFailureTitle,
                          Name() + " (" + platform::FormatInt(documentId) + "): " + failure);
        // Where it goes when SENT does not take it: ERROR under the archive name, else a name in
        // INBOX that no batch takes.
        const std::filesystem::path targets[] = {GetSentPath() / name, GetErrorPath() / name, InboxName(".sent")};
        std::string failures;
        for (const auto& target : targets) {
            std::filesystem::path where;
            bool left = false;
            try {
                where = target == targets[2] ? SetAsideInInbox(target, posted, read, THoldReason::Accepted, left)
                                              : Archive(target, posted, read, THoldReason::Accepted, left);
            } catch (const std::exception& failure) {
                // Whatever failed, the document is the access point's now: try the next place.
                failures += (failures.empty() ? "" : "\r\n") + ShownText(failure.what());
                continue;
            }
            sent = true;
            Left(where);
            if (left)
                ReportProblem(dmi_.BatchNotices, kSendLogTitle, kChangedTitle,
                              Name() + " (" + platform::FormatInt(documentId) + "): odoslaná verzia je uložená ako " +
                                  ShownPath(where) + "; novšia verzia zostala v INBOX a odíde pri ďalšej komunikácii.");
            if (target == targets[0]) {
                if (where != target)
                    LogBatchError(dmi_.BatchNotices, kSendLogTitle,
                                  "Súbor " + ShownPath(target) + " už existuje; odoslaná Trelvona je uložená ako " +
                                      ShownPath(where));
                return TTurn::Next;
            }
            const bool aside = target == targets[2];
            ReportProblem(dmi_.BatchNotices, kSendLogTitle, kFilingTitle,
                          Name() + " (" + platform::FormatInt(documentId) + "): Súbor je uložený ako " + ShownPath(where) +
                              (aside ? "\r\n" + AwaitingAdvice({where.filename().string(), TAwaitingKind::AcceptedUnfiled, {}})
                                     : std::string()) +
                              "\r\n" + failures,
                          aside, aside ? where : std::filesystem::path());
            return TTurn::Stop;
        }
        // The file cannot leave INBOX (a share this program may read but not change): a copy keeps
        // the acceptance on record, and the file is held.
        for (const auto& target : {targets[0], targets[1]}) {
            try {
                bool left = false;
                const auto where = ArchiveCopy(target, posted, read, THoldReason::Accepted, left);
                sent = true;
                Left(where);
                return TTurn::Stop;
            } catch (const std::exception& failure) {
                failures += "\r\n" + ShownText(failure.what());
            }
        }
        bool held = false;
        const std::string heldText = Held(read, THoldReason::Accepted, {}, &held);
        ReportProblem(dmi_.BatchNotices, kSendLogTitle, kFilingTitle,
                      Name() + " (" + platform::FormatInt(documentId) + "): " + heldText + "\r\n" + failures, true,
                      held ? file_ : std::filesystem::path());
        return TTurn::Stop;
    }

    TDMI& dmi_;
    const std::filesystem::path& file_;
    TFolderSyncs& syncs_;
    const std::optional<TFolderIdentity>& inbox_;
    const TFileSnapshot* recorded_ = nullptr; // the version whose answer is recorded, until settled
    bool kept_ = false;       // the document stays held: the record is its hold
    std::string archiveName_; // an accepted one's name in SENT, kept with its hold
    std::string answer_;      // a rejected one's answer, kept with its hold
};

// The files in the order they go out: those whose last send had no clear answer last, in the
// order they had it. `unclear` keeps only the files that are still there.
std::vector<std::filesystem::path> SendOrder(const std::vector<std::filesystem::path>& files,
                                             std::vector<std::filesystem::path>& unclear)
{
    std::erase_if(unclear, [&](const auto& file) { return std::find(files.begin(), files.end(), file) == files.end(); });
    std::vector<std::filesystem::path> order;
    for (const auto& file : files)
        if (std::find(unclear.begin(), unclear.end(), file) == unclear.end())
            order.push_back(file);
    order.insert(order.end(), unclear.begin(), unclear.end());
    return order;
}

// Prunes the holds before a batch files or posts: a hold ends when its bytes have been gone from
// under its name for a day (touched alone, or away or cut short for moments by a sync tool writing
// it anew, it is the same one). False, told, where they cannot be read: which documents went out
// already is unknown, so none goes until they can.
bool PruneHolds(TDMI& dmi)
{
    try {
        dmi.HeldDocuments.Prune(GetInboxPath());
        return true;
    } catch (const platform::Exception& failure) {
        ReportProblem(dmi.BatchNotices, kSendLogTitle, kHoldsUnreadableTitle,
                      ShownText(failure.what()) + "\r\nKým ho program nemôže čítať, neodošle žiadnu Trelvonu.");
        return false;
    }
}

// What the turns' looks note in the holds is written once, on every way out of the batch.
struct TFlushHoldsAtEnd {
    THeldDocuments& holds;
    ~TFlushHoldsAtEnd() { holds.Flush(); }
};

// What filing the held documents among INBOX's `files` left: the files to send, and whether the
// lock was taken from the batch meanwhile (then none may go).
struct THeldFiling {
    std::vector<std::filesystem::path> toSend;
    bool lockTaken = false;
    int filed = 0;
};

// Files the held documents among `files` whose INBOX answers again, under `lock`: no batch of
// another installation over the work folder finds them in INBOX once this one could file them. A
// share still failing fails them all: the first that stays ends the filing.
THeldFiling FileHeldDocuments(TDMI& dmi, TBatchLock& lock, const std::vector<std::filesystem::path>& files,
                              TFolderSyncs& syncs, const std::optional<TFolderIdentity>& inbox)
{
    THeldFiling filing;
    bool filingOn = true;
    for (const std::filesystem::path& file : files) {
        bool filed = false;
        lock.Refresh(); // each held file costs round trips on a share
        if (filingOn)
            for (const THeldDocument& hold : dmi.HeldDocuments.Named(file.filename().string())) {
                if (!LockStillStands(lock, dmi.BatchNotices, kSendLogTitle)) {
                    filingOn = false;
                    filing.lockTaken = true;
                    break;
                }
                bool fails = false;
                filed = TSendTurn(dmi, file, syncs, inbox).FileHeld(hold, fails);
                filingOn = !fails;
                if (filed || fails)
                    break;
            }
        if (filed)
            ++filing.filed;
        else
            filing.toSend.push_back(file);
    }
    return filing;
}

// True for a hold that a batch of this installation files once its INBOX answers.
bool FiledOnceInboxAnswers(const THeldDocument& hold)
{
    return hold.Reason == THoldReason::Rejected || hold.Reason == THoldReason::MaybeTaken ||
           (hold.Reason == THoldReason::Accepted && (!hold.FiledAs.empty() || !hold.ArchiveName.empty()));
}

// The lock of another batch for which TellHeldLeftInInbox told last: told once a lock; none
// since this installation's own lock, or where the start tells whatever was told before.
std::optional<std::string>& HeldToldForLock()
{
    static std::optional<std::string> lock;
    return lock;
}

// How many documents a batch of this installation would file lie in INBOX. Throws when the
// holds or INBOX cannot be read.
int CountHeldInInbox()
{
    const std::vector<THeldDocument> holds = ReadHeldDocuments(HeldDocumentsPath());
    if (holds.empty())
        return 0;
    int left = 0;
    for (const std::filesystem::path& file : ListDocumentFiles(GetInboxPath(), ".xml"))
        for (const THeldDocument& hold : holds)
            if (hold.Name == file.filename().string() && FiledOnceInboxAnswers(hold)) {
                ++left;
                break;
            }
    return left;
}

} // namespace

int TDMI::HeldInInbox()
{
    try {
        return CountHeldInInbox();
    } catch (const std::exception&) {
        return 0;
    }
}

void TDMI::TellHeldLeftInInbox(const std::filesystem::path& lockPath)
{
    try {
        std::string lock;
        try {
            lock = ReadFileSnapshot(lockPath, 256).Bytes;
        } catch (const platform::Exception&) {
            // Told once for a lock that cannot be read, as for any other.
        }
        if (HeldToldForLock() == lock)
            return;
        HeldToldForLock() = lock;
        const int left = CountHeldInInbox();
        if (left == 0)
            return;
        // This installation's own lock of before a restart is no other's exchange, yet its batch
        // may still run where this disk was copied from: it goes once nothing rewrites it.
        const bool own = TBatchLock::IsNotedOwnOfAnotherBoot(lockPath, lock);
        const std::string whose =
            own ? " zostal po výmene tejto inštalácie programu spred jej reštartu (alebo jej kópie na počítači, "
                  "z ktorého bol disk skopírovaný): zadržané Trelvony v INBOX ("
                : " patrí inej výmene (inej kópie programu alebo iného programu): zadržané Trelvony v INBOX (";
        const std::string when =
            own ? ") program teraz nepresunul. Presunie ich pri prvej komunikácii, keď sa ukáže, že výmena, ktorá "
                  "zámok zanechala, už nebeží (zámok sa už vyše minúty neobnovuje); dovtedy "
                : ") program teraz nepresunul. Presunie ich pri ďalšej komunikácii po tejto výmene; dovtedy ";
        ReportProblem(BatchNotices, kSendLogTitle, kHeldLeftTitle,
                      "Zámok " + ShownPath(lockPath) + whose + platform::FormatInt(left) + when +
                          "ich iná inštalácia nad týmto pracovným priečinkom môže odoslať znova. Ak to nechcete, "
                          "presuňte ich z INBOX ručne, ako hovorí ich oznam.");
    } catch (const std::exception&) {
        // Holds or INBOX that cannot be read now: the batch that can read them tells.
    }
}

int TDMI::FileHeldAtStart(TBatchLock& lock)
{
    BatchNotices.clear();
    if (!lock.Held()) {
        // The start never leaves them untold, whatever an exchange told before or the lock shows now.
        HeldToldForLock().reset();
        TellHeldLeftInInbox(GetLockFilePath());
        return 0;
    }
    HeldToldForLock().reset(); // the lock is this installation's: the next one of another batch is told
    const std::vector<std::filesystem::path> files = ListDocumentFiles(GetInboxPath(), ".xml");
    if (files.empty())
        return 0;
    const std::optional<TFolderIdentity> inbox = FolderIdentityOf(GetInboxPath());
    TFolderSyncs syncs;
    if (!PruneHolds(*this))
        return 0;
    const TFlushHoldsAtEnd flushHolds{HeldDocuments};
    const int filed = FileHeldDocuments(*this, lock, files, syncs, inbox).filed;
    try {
        syncs.Flush();
    } catch (const platform::Exception& failure) {
        TellSyncFailed(BatchNotices, ShownText(failure.what()));
    }
    return filed;
}

int TDMI::SendInvoices()
{
    BatchNotices.clear();
    const std::filesystem::path lockPath = GetLockFilePath();
    LetHoldingStartGoFirst(lockPath, BatchNotices);
    // While another batch holds the lock every scan tick comes here: no login for nothing.
    if (TBatchLock::HoldsOff(lockPath, BatchNotices)) {
        TellHeldLeftInInbox(lockPath);
        return 0;
    }
    try {
        GetToken(); // every send logs in by itself; this one only proves the access point is there
    } catch (const platform::Exception& failure) {
        ReportProblem(BatchNotices, "", kTokenTitle, ShownText(failure.what()));
        return 0;
    }
    const std::vector<std::filesystem::path> files = ListDocumentFiles(GetInboxPath(), ".xml");
    // A document is taken for moved away by the user only where this very folder shows it gone.
    const std::optional<TFolderIdentity> inbox = FolderIdentityOf(GetInboxPath());
    std::erase_if(UnreadableWatches,
                  [&](const auto& watch) { return std::find(files.begin(), files.end(), watch.first) == files.end(); });
    if (files.empty())
        return 0;
    // A batch that took the lock during the login: this one waits for the next tick.
    LetHoldingStartGoFirst(lockPath, BatchNotices);
    TBatchLock lock(lockPath);
    if (!lock.Held()) {
        TBatchLock::TellWait(lockPath, BatchNotices);
        TellHeldLeftInInbox(lockPath);
        return 0;
    }
    HeldToldForLock().reset(); // the next time another batch's lock keeps this one off is told again

    TFolderSyncs syncs; // before the lock goes: the next batch must find the files where they are now
    RemoveLeftClaims(LeftClaimFolders(), lock);
    if (!PruneHolds(*this))
        return 0;
    const TFlushHoldsAtEnd flushHolds{HeldDocuments};
    // Held documents whose INBOX answers again are filed first.
    const THeldFiling filing = FileHeldDocuments(*this, lock, files, syncs, inbox);
    int count = 0;
    // Where the lock was taken none goes; what was moved is still synced.
    const std::vector<std::filesystem::path> order =
        filing.lockTaken ? std::vector<std::filesystem::path>{} : SendOrder(filing.toSend, UnclearDocuments);
    for (auto file = order.begin(); file != order.end(); ++file) {
        lock.Refresh(); // the lock's time tells that this batch still runs
        if (!LockStillStands(lock, BatchNotices, kSendLogTitle))
            break;
        bool sent = false;
        const std::size_t told = BatchNotices.size();
        const TTurn turn = TSendTurn(*this, *file, syncs, inbox).Run(sent);
        if (sent)
            ++count;
        if (turn == TTurn::Stop) {
            // A document set aside, or a file that cannot be read now, stops this batch, not the ones behind it.
            if (std::next(file) != order.end() && BatchNotices.size() > told &&
                (BatchNotices.back().Awaiting > 0 || BatchNotices.back().Title == kNotReadNowTitle))
                BatchNotices.AppendToLast("Ostatné Trelvony z INBOX odídu pri ďalšej komunikácii.");
            break;
        }
    }
    try {
        syncs.Flush();
    } catch (const platform::Exception& failure) {
        TellSyncFailed(BatchNotices, ShownText(failure.what()));
    }
    return count;
}

int TDMI::ReceiveInvoices()
{
    BatchNotices.clear();
    const std::filesystem::path lockPath = GetLockFilePath();
    LetHoldingStartGoFirst(lockPath, BatchNotices);
    if (TBatchLock::HoldsOff(lockPath, BatchNotices))
        return 0; // download.now stays for the next exchange
    TTriggerRemover trigger(BatchNotices);

    std::optional<TBatchLock> lock;
    int count = 0;
    std::string errorText;
    std::vector<std::int32_t> askAgain;
    // What earlier exchanges were given comes first; until it is stored nothing more is fetched.
    if (HasUnfiledReceived()) {
        LetHoldingStartGoFirst(lockPath, BatchNotices);
        lock.emplace(lockPath);
        if (!lock->Held()) {
            trigger.Keep();
            TBatchLock::TellWait(lockPath, BatchNotices);
            return 0;
        }
        RemoveLeftClaims(LeftClaimFolders(), *lock);
        count = FileLeftReceived(errorText, askAgain);
        if (!errorText.empty()) {
            ReportProblem(BatchNotices, kReceiveLogTitle, kReceiveFailureTitle, errorText);
            return count;
        }
    }

    const std::string list = GetUndownloaded(errorText);
    if (!errorText.empty()) {
        // Masked where the answer or a failure quoting it was put in; kept on one line.
        errorText = EscapeLogText(errorText);
        BatchNotices.push_back({kReceiveFailureTitle, errorText});
        LogForLastNotice(BatchNotices, kReceiveLogTitle, errorText);
    }
    // The listed documents first; those asked for before without a document coming (which the
    // list may name too) after them, so that none of them holds up the others.
    std::vector<std::int32_t> order;
    const std::set<std::int32_t> later(askAgain.begin(), askAgain.end());
    std::set<std::int32_t> listed;
    for (const TUndownloadedDocument& document : UndownloadedDocuments)
        if (later.count(document.Id) == 0 && listed.insert(document.Id).second)
            order.push_back(document.Id);
    order.insert(order.end(), askAgain.begin(), askAgain.end());
    if (order.empty())
        return count;

    if (!lock) {
        LetHoldingStartGoFirst(lockPath, BatchNotices);
        lock.emplace(lockPath);
        if (!lock->Held()) {
            trigger.Keep();
            TBatchLock::TellWait(lockPath, BatchNotices);
            return 0;
        }
        RemoveLeftClaims(LeftClaimFolders(), *lock);
    }
    for (const std::int32_t id : order) {
        lock->Refresh(); // the lock's time tells that this batch still runs
        if (!LockStillStands(*lock, BatchNotices, kReceiveLogTitle))
            return count;
        TReceiveOutcome outcome = TReceiveOutcome::Later;
        ReceiveDocument(id, errorText, XmlFormat == 1, &outcome);
        const std::string name = "Trelvona " + platform::FormatInt(id) + ": ";
        switch (outcome) {
        case TReceiveOutcome::Received:
            ++count;
            break;
        case TReceiveOutcome::Unreadable:
            ReportProblem(BatchNotices, kReceiveLogTitle, kUnreadableTitle, errorText);
            break;
        case TReceiveOutcome::Absent:
            if (later.count(id) != 0 && listed.count(id) == 0)
                ReportProblem(BatchNotices, kReceiveLogTitle, kInterruptedTitle,
                              name + "príjem bol prerušený a poštár ju znova nevydal; ak ju prijal, je potrebné ju "
                                     "vyžiadať u neho.\r\n" + errorText);
            else
                ReportProblem(BatchNotices, kReceiveLogTitle, kReceiveFailureTitle, name + errorText);
            break;
        case TReceiveOutcome::Later:
            ReportProblem(BatchNotices, kReceiveLogTitle, kReceiveFailureTitle,
                          name + errorText + "\r\nBude vyžiadaná znova pri ďalšej komunikácii.");
            break;
        case TReceiveOutcome::Stopped:
            ReportProblem(BatchNotices, kReceiveLogTitle, kReceiveFailureTitle, errorText);
            return count;
        }
    }
    return count;
}
