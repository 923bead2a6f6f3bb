#include "accesspoint/AwaitingDecision.h"

#include "accesspoint/BatchFiles.h"
#include "accesspoint/ExchangeLog.h"
#include "config/WorkFolders.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"
#include "platform/ShareAnswers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <system_error>

namespace {

// Size and modification time of a file, without following a link; "-" when there is none.
std::string SizeAndTime(const std::filesystem::path& file)
{
    struct stat info {};
    const int looked = ::lstat(file.c_str(), &info);
    platform::NoteAnswer();
    if (looked != 0)
        return "-";
    return std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_mode);
}

// "FA.xml-2": the numbered variant of a set-aside name, without its suffix.
bool IsNumberedXmlName(const std::string& name, std::size_t& dash)
{
    dash = name.rfind('-');
    if (dash == std::string::npos || dash + 1 == name.size() || !EndsWithNoCase(name.substr(0, dash), ".xml"))
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dash) + 1, name.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// True when `copy` is a file, not a link, of the held document's size. A look at the entry, no
// read: told to remove the file from INBOX after its copy went, the clerk would remove the only one.
bool IsKeptCopy(const std::filesystem::path& copy, const THeldDocument& hold)
{
    struct stat info {};
    const int looked = ::lstat(copy.c_str(), &info);
    platform::NoteAnswer();
    return looked == 0 && S_ISREG(info.st_mode) &&
           (!hold.Stamp || static_cast<std::uint64_t>(info.st_size) == hold.Stamp->Size);
}

// A held rejected document's copy in ERROR, while it is where this program writes it and kept;
// "" for a path the holds name elsewhere.
std::string KeptErrorCopy(const THeldDocument& hold)
{
    const std::filesystem::path copy = GetErrorPath() / hold.Name;
    if (hold.ErrorCopy.empty() || std::filesystem::path(hold.ErrorCopy) != copy || !IsKeptCopy(copy, hold))
        return {};
    return hold.ErrorCopy;
}

// A held accepted document's filed copy, while it is kept in SENT or ERROR, where the send batch
// files it; "" for a path the holds name elsewhere.
std::string KeptFiledCopy(const THeldDocument& hold)
{
    const std::filesystem::path filed(hold.FiledAs);
    if (hold.FiledAs.empty() || (filed.parent_path() != GetSentPath() && filed.parent_path() != GetErrorPath()) ||
        !IsKeptCopy(filed, hold))
        return {};
    return hold.FiledAs;
}

// The names of `inbox` the window lists (".xml" and set-aside names) with the kind of entry,
// sorted; with a line telling the failure, and `failed` set, when it cannot be listed whole.
std::vector<std::string> StampedNames(const std::filesystem::path& inbox, bool& failed)
{
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(inbox, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        platform::NoteAnswer();
        const std::string name = it->path().filename().string();
        if (!EndsWithNoCase(name, ".xml") && !IsSetAsideName(name))
            continue;
        std::error_code typeError;
        // The entry's kind comes with the listing: a document and a folder planted under its name differ.
        const auto type = ListedType(*it, typeError);
        names.push_back(name + '\0' + std::to_string(static_cast<int>(type)));
    }
    failed = static_cast<bool>(ec);
    if (ec)
        names.push_back("\x01" + ec.message());
    std::sort(names.begin(), names.end());
    return names;
}

// The size and time of the files in `statted`, of `holdsFile` and of its journal, and the count of
// checks ended.
std::vector<std::string> StampedEntries(const std::filesystem::path& inbox, const std::vector<std::string>& statted,
                                        const std::filesystem::path& holdsFile, std::uint64_t heldChecksEnded)
{
    std::vector<std::string> entries;
    for (const std::string& name : statted)
        entries.push_back("\x02" + name + '\0' + SizeAndTime(inbox / name));
    entries.push_back("\x03" + SizeAndTime(holdsFile));
    // A document held while the batch runs is in the journal alone until the batch's end.
    entries.push_back("\x05" + SizeAndTime(HeldDocumentsJournalPath(holdsFile)));
    entries.push_back("\x04" + std::to_string(heldChecksEnded));
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace

bool IsSetAsideName(const std::string& name)
{
    return EndsWithNoCase(name, ".unclear") || EndsWithNoCase(name, ".sent");
}

std::string SendAgainName(const std::string& name, const std::filesystem::path& inbox)
{
    std::string base = name;
    int first = 2; // a held document's own name is its own
    if (IsSetAsideName(name)) {
        first = 1;
        base = name.substr(0, name.rfind('.'));
        std::size_t dash = 0;
        if (IsNumberedXmlName(base, dash))
            base = base.substr(0, dash - 4) + base.substr(dash) + base.substr(dash - 4, 4);
        else if (!EndsWithNoCase(base, ".xml"))
            base += ".xml";
    }
    for (int n = first; n <= 1000; ++n) {
        const std::string candidate = n == 1 ? base : NumberedVariant(base, n).string();
        if (inbox.empty())
            return candidate;
        std::error_code ec;
        const bool taken = std::filesystem::exists(std::filesystem::symlink_status(inbox / candidate, ec));
        platform::NoteAnswer();
        if (!taken)
            return candidate;
    }
    return base;
}

namespace {

// What a look at a name's entry and, for a regular file, an open (which asks the share itself)
// tell of it.
enum class TNameLook { Missing, File, Other };

TNameLook LookAtName(const std::filesystem::path& file)
{
    struct stat info {};
    const int looked = ::lstat(file.c_str(), &info);
    const int lookError = errno;
    platform::NoteAnswer();
    if (looked != 0)
        return lookError == ENOENT ? TNameLook::Missing : TNameLook::Other;
    // Only a file is opened: a FIFO or a device planted under the name is not someone's to touch.
    if (!S_ISREG(info.st_mode))
        return TNameLook::Other;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int openError = errno;
    platform::NoteAnswer();
    if (fd >= 0) {
        ::close(fd);
        return TNameLook::File;
    }
    // No right to read it, or the like: it is there all the same.
    return openError == ENOENT ? TNameLook::Missing : TNameLook::File;
}

} // namespace

bool SeenMissing(const std::filesystem::path& file)
{
    return LookAtName(file) == TNameLook::Missing;
}

bool StandsAsListed(const std::filesystem::path& inbox, const TAwaitingDocument& document)
{
    if (document.Kind == TAwaitingKind::MaybeTaken || document.Kind == TAwaitingKind::AcceptedUnfiled) {
        // As ListAwaitingDecision lists them: a regular file, never a link, and one the share
        // itself still has (renamed back on its other side, a cache may show it for seconds).
        if (LookAtName(inbox / document.Name) != TNameLook::File)
            return false;
    }
    // The advice names SendAs: taken meanwhile by anything (a file, a folder, a link), it would
    // send the clerk to overwrite it.
    return document.SendAs.empty() || SendAgainName(document.Name, inbox) == document.SendAs;
}

bool TInboxStamp::operator==(const TInboxStamp& other) const
{
    return Entries == other.Entries &&
           (Names == other.Names || (Names && other.Names && *Names == *other.Names));
}

TInboxStamp StampInbox(const std::filesystem::path& inbox, const std::vector<std::string>& statted,
                       const std::filesystem::path& holdsFile, std::uint64_t heldChecksEnded)
{
    bool failed = false;
    return {std::make_shared<const std::vector<std::string>>(StampedNames(inbox, failed)),
            StampedEntries(inbox, statted, holdsFile, heldChecksEnded)};
}

std::optional<TFolderStatus> FolderStatus(const std::filesystem::path& folder)
{
    struct stat info {};
    const int looked = ::stat(folder.c_str(), &info);
    platform::NoteAnswer();
    if (looked != 0)
        return std::nullopt;
    return TFolderStatus{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                         platform::NanosecondsOf(info.st_mtim), platform::NanosecondsOf(info.st_ctim)};
}

TInboxStamper::TInboxStamper(TClock clock, TFolderLook look) : clock_(std::move(clock)), look_(std::move(look)) {}

TInboxStamp TInboxStamper::Stamp(const std::filesystem::path& inbox, const std::vector<std::string>& statted,
                                 const std::filesystem::path& holdsFile, std::uint64_t heldChecksEnded, bool listAnyway)
{
    // The clock is read before the look: a change after the later of two looks kSettle apart has
    // a time at least kSettle after the status they saw, so another time unit on any such clock.
    const auto now = clock_();
    const std::optional<TFolderStatus> status = look_(inbox);
    const bool unchanged = status && status == status_ && inbox == inbox_;
    if (!unchanged || !trusted_ || listAnyway) {
        bool failed = false;
        std::vector<std::string> names = StampedNames(inbox, failed);
        ++listings_;
        const bool sameNames = names_ && *names_ == names;
        if (unchanged && sameNames && !failed) {
            if (!distrusted_ && now - seenSince_ >= kSettle)
                trusted_ = true;
        } else {
            // Looked at again after the listing, so a change made while it ran is not taken for one
            // the status missed.
            if (trusted_ && unchanged && !sameNames && look_(inbox) == status)
                distrusted_ = true;
            if (inbox != inbox_)
                distrusted_ = false;
            inbox_ = inbox;
            status_ = status;
            seenSince_ = now;
            trusted_ = false;
        }
        if (!sameNames)
            names_ = std::make_shared<const std::vector<std::string>>(std::move(names));
    }
    return {names_, StampedEntries(inbox, statted, holdsFile, heldChecksEnded)};
}

TAwaitingKind HeldKind(THoldReason reason)
{
    switch (reason) {
    case THoldReason::Accepted:
        return TAwaitingKind::HeldAccepted;
    case THoldReason::Rejected:
        return TAwaitingKind::HeldRejected;
    case THoldReason::MaybeTaken:
    case THoldReason::Other: // held by a newer copy for a reason of its own: the careful advice
        break;
    }
    return TAwaitingKind::HeldMaybeTaken;
}

std::vector<TAwaitingDocument> ListAwaitingDecision(const std::filesystem::path& inbox, const THeldDocuments* holds)
{
    // One listing for both suffixes; each file's own looks go side by side, since on a share each
    // costs round trips, and a send batch may set aside hundreds.
    std::vector<std::filesystem::path> files;
    for (std::filesystem::path& file : ListDocumentFiles(inbox, ""))
        if (IsSetAsideName(file.filename().string()))
            files.push_back(std::move(file));
    std::vector<std::optional<TAwaitingDocument>> found(files.size());
    platform::ForEachSideBySide(files.size(), [&](std::size_t i) {
        // The listing may come from a share's cache: a file decided about is no longer waiting.
        if (SeenMissing(files[i]))
            return;
        const std::string name = files[i].filename().string();
        const bool accepted = EndsWithNoCase(name, ".sent");
        found[i] = TAwaitingDocument{name, accepted ? TAwaitingKind::AcceptedUnfiled : TAwaitingKind::MaybeTaken, {},
                                     accepted ? std::string() : SendAgainName(name, inbox)};
    });
    std::vector<TAwaitingDocument> awaiting;
    for (std::optional<TAwaitingDocument>& document : found)
        if (document)
            awaiting.push_back(std::move(*document));
    std::vector<THeldDocument> held;
    try {
        held = holds ? holds->Current(inbox) : THeldDocuments().Current(inbox);
    } catch (const platform::Exception&) {
        // Told by every send batch, which posts nothing until the holds read again.
    }
    for (const THeldDocument& hold : held)
        awaiting.push_back({hold.Name, HeldKind(hold.Reason),
                            hold.Reason == THoldReason::Accepted ? KeptFiledCopy(hold) : hold.FiledAs,
                            hold.Reason == THoldReason::MaybeTaken || hold.Reason == THoldReason::Other
                                ? SendAgainName(hold.Name, inbox)
                                : std::string(),
                            KeptErrorCopy(hold)});
    std::sort(awaiting.begin(), awaiting.end(),
              [](const TAwaitingDocument& a, const TAwaitingDocument& b) { return a.Name < b.Name; });
    return awaiting;
}

std::string AwaitingLabel(TAwaitingKind kind)
{
    switch (kind) {
    case TAwaitingKind::MaybeTaken:
    case TAwaitingKind::HeldMaybeTaken:
        return "možno prijatá poštárom, čaká na overenie";
    case TAwaitingKind::AcceptedUnfiled:
        return "prijatá poštárom, neuložená v SENT";
    case TAwaitingKind::HeldAccepted:
        return "prijatá poštárom, zostala v INBOX";
    case TAwaitingKind::HeldRejected:
        return "odmietnutá poštárom, zostala v INBOX";
    }
    return {};
}

std::string AwaitingAdvice(const TAwaitingDocument& document)
{
    const std::string filed = document.FiledAs.empty() ? std::string() : " Uložená je ako " + ShownPath(document.FiledAs) + ".";
    // The name it goes out under again: a set-aside suffix left on it, or none at all, would leave
    // it where no folder of the window lists it.
    const std::string sendAs = ShownPath(document.SendAs.empty() ? SendAgainName(document.Name) : document.SendAs);
    switch (document.Kind) {
    case TAwaitingKind::MaybeTaken:
        return "Trelvona odišla celá, no odpoveď poštára nepotvrdila ani neodmietla jej prijatie: poštár ju možno "
               "prijal. Sama znova neodíde. Overte u poštára, či ju má: ak áno, presuňte súbor do SENT; ak nie, "
               "premenujte ho späť na " + sendAs + " a odíde pri ďalšej komunikácii.";
    case TAwaitingKind::AcceptedUnfiled:
        return "Poštár Trelvonu prijal, no SENT ani ERROR ju neprevzali. Sama znova neodíde. Presuňte súbor do SENT.";
    case TAwaitingKind::HeldAccepted:
        // Filed nowhere, the file in INBOX is the only copy: removed, it would be gone from sight.
        return "Poštár Trelvonu prijal, no program nemôže súbor z INBOX odstrániť." + filed +
               " Program ju znova neodošle, ani po novom spustení. " +
               (document.FiledAs.empty() ? "Presuňte súbor do SENT." : "Odstráňte súbor z INBOX.");
    case TAwaitingKind::HeldMaybeTaken:
        return "Trelvona odišla celá, no odpoveď poštára nepotvrdila ani neodmietla jej prijatie: poštár ju možno "
               "prijal. Program nemôže súbor v INBOX odložiť ani premenovať, a znova ho neodošle, ani po novom "
               "spustení. Overte u poštára, či ju má: ak áno, presuňte súbor do SENT; ak nie, uložte ho do INBOX "
               "pod menom " + sendAs + " a odíde pri ďalšej komunikácii.";
    case TAwaitingKind::HeldRejected:
        return "Poštár Trelvonu odmietol, no program nemôže súbor presunúť z INBOX do ERROR." +
               (document.FiledAs.empty() ? std::string() : " Odpoveď poštára je v súbore " + ShownPath(document.FiledAs) + ".") +
               " Program ju znova neodošle, ani po novom spustení. " +
               // Without its copy in ERROR, the file in INBOX is the only one: removed, it would be gone.
               (document.ErrorCopy.empty() ? std::string("Presuňte súbor do ERROR")
                                           : "Jej kópia je uložená ako " + ShownPath(document.ErrorCopy) +
                                                 ". Odstráňte súbor z INBOX") +
               "; opravenú Trelvonu uložte do INBOX znova a odíde pri ďalšej komunikácii.";
    }
    return {};
}

TAwaitingCount CountAwaiting(const std::vector<TAwaitingDocument>& documents)
{
    TAwaitingCount count;
    for (const TAwaitingDocument& document : documents) {
        const bool sent = document.Kind == TAwaitingKind::AcceptedUnfiled || document.Kind == TAwaitingKind::HeldAccepted;
        ++(document.Kind == TAwaitingKind::HeldRejected ? count.Rejected : sent ? count.Sent : count.ToCheck);
        count.Names.push_back(document.Name);
    }
    std::sort(count.Names.begin(), count.Names.end());
    return count;
}

std::string AwaitingCountText(TAwaitingCount count)
{
    const auto counted = [](int n, const char* one, const char* few, const char* many) {
        return platform::FormatInt(static_cast<long long>(n)) + (n == 1 ? one : n >= 2 && n <= 4 ? few : many);
    };
    std::string text;
    if (count.ToCheck > 0)
        text = counted(count.ToCheck, " Trelvona čaká", " Trelvony čakajú", " Trelvon čaká") + " na overenie";
    if (count.Sent > 0)
        text += (text.empty() ? "" : ", ") +
                counted(count.Sent, " odoslaná Trelvona zostala", " odoslané Trelvony zostali", " odoslaných Trelvon zostalo") +
                " v INBOX";
    if (count.Rejected > 0)
        text += (text.empty() ? "" : ", ") +
                counted(count.Rejected, " odmietnutá Trelvona zostala", " odmietnuté Trelvony zostali",
                        " odmietnutých Trelvon zostalo") +
                " v INBOX";
    return text;
}

std::string AwaitingWhereText(int total)
{
    return total == 1 ? "Je označená v hlavnom okne medzi neodoslanými faktúrami (INBOX): je pri nej, čo treba urobiť."
                      : "Sú označené v hlavnom okne medzi neodoslanými faktúrami (INBOX): pri každej je, čo treba urobiť.";
}
