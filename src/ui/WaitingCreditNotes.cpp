#include "ui/WaitingCreditNotes.h"

#include "accesspoint/ArchiveNames.h"
#include "accesspoint/BatchFiles.h"
#include "accesspoint/FileSteps.h"
#include "accesspoint/TDMI.h"
#include "model/CreditNote.h"
#include "platform/DataProtection.h"
#include "platform/Exception.h"
#include "platform/FileSnapshot.h"
#include "platform/ShareAnswers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kWriting = ".writing";
// Larger than any credit note the program writes.
constexpr std::uintmax_t kMaxCreditNoteBytes = 64u << 20;
// The seal after a kept credit note's text; stored on the disk: do not change.
constexpr std::string_view kSealStart = "<!-- viverada-kept ";
constexpr std::string_view kSealEnd = " -->\n";
constexpr std::size_t kTagHexSize = 64;
constexpr std::string_view kSealPurpose = "crednote";

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error)
{
    throw platform::Exception(what + " " + path.string() + ": " + std::strerror(error));
}

std::string SealedData(const std::string& name, std::string_view text)
{
    return name + '\0' + std::string(text);
}

// `text` as it is kept under `name`: sealed by this account's key.
std::string Sealed(const std::string& name, const std::string& text)
{
    return text + std::string(kSealStart) + platform::AuthenticationTag(kSealPurpose, SealedData(name, text)) +
           std::string(kSealEnd);
}

// The text of a file kept under `name`, where its seal is this account's for that name; nothing for
// anything else (no seal, another name's, another key's, another text's).
std::optional<std::string> Unsealed(const std::string& name, const std::string& bytes)
{
    const std::size_t sealSize = kSealStart.size() + kTagHexSize + kSealEnd.size();
    if (bytes.size() <= sealSize || !bytes.ends_with(kSealEnd))
        return std::nullopt;
    const std::string_view seal = std::string_view(bytes).substr(bytes.size() - sealSize);
    if (!seal.starts_with(kSealStart))
        return std::nullopt;
    const std::string_view tag = seal.substr(kSealStart.size(), kTagHexSize);
    std::string text = bytes.substr(0, bytes.size() - sealSize);
    if (!platform::IsAuthenticationTag(kSealPurpose, SealedData(name, text), tag))
        return std::nullopt;
    return text;
}

// True for a name the program keeps a credit note under: CreditNoteFileName's.
bool IsKeptName(const std::string& name)
{
    constexpr std::string_view extension = ".xml";
    return name.size() > extension.size() && name.ends_with(extension) &&
           ArchiveNamePart(std::string_view(name).substr(0, name.size() - extension.size())) + std::string(extension) == name;
}

// The credit notes' folder, opened as itself: what follows works relative to it, so that nothing
// put in its place meanwhile is reached. No descriptor where it does not exist or is not used.
struct TKeptFolder {
    TKeptFolder() = default;
    TKeptFolder(const TKeptFolder&) = delete;
    TKeptFolder& operator=(const TKeptFolder&) = delete;
    ~TKeptFolder()
    {
        if (Fd >= 0)
            ::close(Fd);
    }

    std::filesystem::path Path;
    int Fd = -1;
    std::string Trouble;
};

std::unique_ptr<TKeptFolder> OpenKeptFolder(const std::filesystem::path& folder, bool create)
{
    auto kept = std::make_unique<TKeptFolder>();
    kept->Path = folder;
    if (create) {
        std::filesystem::create_directories(folder.parent_path());
        if (::mkdir(folder.c_str(), 0777) == 0)
            SyncFolder(folder.parent_path()); // a power cut must not take the folder with the notes kept in it
        else if (errno != EEXIST)
            Fail("Priečinok nie je možné vytvoriť:", folder, errno);
    }
    kept->Fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (kept->Fd >= 0)
        return kept;
    const int error = errno;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return kept;
        Fail("Priečinok nie je možné čítať:", folder, errno);
    }
    // Beside the program, where others may write too: what it would reach is none of its own.
    if (S_ISLNK(info.st_mode))
        kept->Trouble = "Priečinok " + folder.string() +
                        " je odkaz na iné miesto, nie vlastný priečinok programu: program ho nepoužije, nič z neho "
                        "nezapíše do INBOX a nič v ňom neodstráni. Odkaz odstráňte alebo premenujte; program si "
                        "priečinok vytvorí sám.";
    else if (!S_ISDIR(info.st_mode))
        kept->Trouble = "Na mieste priečinka " + folder.string() +
                        " je niečo iné ako priečinok: program ho nepoužije. Odstráňte to alebo premenujte; program "
                        "si priečinok vytvorí sám.";
    else
        Fail("Priečinok nie je možné čítať:", folder, error);
    return kept;
}

// The names in the open folder (hidden ones left out: temporary names of a keeping cut short).
std::vector<std::string> NamesAt(const TKeptFolder& folder)
{
    const int fd = ::dup(folder.Fd);
    DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!listing) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        Fail("Priečinok nie je možné čítať:", folder.Path, error);
    }
    ::rewinddir(listing);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(listing);
    if (error != 0)
        Fail("Priečinok nie je možné čítať:", folder.Path, error);
    std::sort(names.begin(), names.end());
    return names;
}

// The INBOX name of the kept file `name`: without ".writing".
std::string InboxName(const std::string& name)
{
    const std::size_t writing = std::char_traits<char>::length(kWriting);
    return name.ends_with(kWriting) ? name.substr(0, name.size() - writing) : name;
}

// The credit note's text the file `name` holds where this program kept it; nothing for what it did
// not keep or cannot read now, and for a name gone meanwhile (`gone` set then).
std::optional<std::string> KeptText(const TKeptFolder& folder, const std::string& name, bool& gone)
{
    gone = false;
    const std::string inboxName = InboxName(name);
    if (!IsKeptName(inboxName))
        return std::nullopt;
    try {
        return Unsealed(inboxName, platform::ReadFileSnapshotAt(folder.Fd, name, folder.Path / name, kMaxCreditNoteBytes).Bytes);
    } catch (const platform::FileReadError& failure) {
        gone = failure.Kind() == platform::FileReadError::TKind::Missing;
        return std::nullopt;
    }
}

TWaitingCreditNotes LookAt(const TKeptFolder& folder)
{
    TWaitingCreditNotes look;
    look.Trouble = folder.Trouble;
    if (folder.Fd < 0)
        return look;
    for (const std::string& name : NamesAt(folder)) {
        bool gone = false;
        std::optional<std::string> text;
        try {
            text = KeptText(folder, name, gone);
        } catch (const platform::Exception& failure) {
            // The key cannot be read now: nothing there can be told ours, nor not ours.
            return {{}, {}, "Dobropisy v priečinku " + folder.Path.string() + " teraz nie je možné overiť: " + failure.what()};
        }
        if (text) {
            look.Kept.push_back(InboxName(name));
        } else if (!gone) {
            look.NotKept.push_back(name);
        }
    }
    std::sort(look.Kept.begin(), look.Kept.end());
    look.Kept.erase(std::unique(look.Kept.begin(), look.Kept.end()), look.Kept.end());
    return look;
}

bool PresentAt(const TKeptFolder& folder, const std::string& name)
{
    struct stat info {};
    if (::fstatat(folder.Fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        Fail("Súbor nie je možné čítať:", folder.Path / name, errno);
    return false;
}

void SyncAt(const TKeptFolder& folder)
{
    if (::fsync(folder.Fd) != 0 && errno != EINVAL && errno != ENOTSUP)
        Fail("Priečinok nie je možné zapísať na disk:", folder.Path, errno);
}

void Forget(const TKeptFolder& folder, const std::string& name)
{
    if (::unlinkat(folder.Fd, name.c_str(), 0) != 0 && errno != ENOENT)
        Fail("Súbor nie je možné odstrániť:", folder.Path / name, errno);
    SyncAt(folder);
}

// Keeps the credit note (KeepCreditNote); throws saying what stood in the way.
void Keep(const std::filesystem::path& folder, const std::string& name, const std::string& text)
{
    const std::unique_ptr<TKeptFolder> kept = OpenKeptFolder(folder, true);
    if (!kept->Trouble.empty())
        throw platform::Exception(kept->Trouble);
    if (kept->Fd < 0)
        Fail("Priečinok nie je možné otvoriť:", folder, ENOENT);
    const std::string sealed = Sealed(name, text);
    for (const std::string& taken : {name, name + kWriting}) {
        if (!PresentAt(*kept, taken))
            continue;
        bool gone = false;
        if (KeptText(*kept, taken, gone))
            throw platform::Exception("dobropis s týmto číslom už čaká na uloženie do priečinka INBOX; druhý raz sa nevytvorí.");
        throw platform::Exception("v priečinku " + folder.string() + " je súbor " + taken +
                                  ", ktorý program neodložil. Zadajte iné číslo dobropisu, alebo ten súbor odstráňte.");
    }
    // A name of this keeping's own, then placed only where the name is free.
    std::random_device random;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 10; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        temporary = ".viverada-keep-" + std::string(suffix);
        fd = ::openat(kept->Fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            Fail("Súbor nie je možné zapísať:", folder / temporary, errno);
    }
    if (fd < 0)
        Fail("Súbor nie je možné zapísať:", folder / temporary, EEXIST);
    // Once: after that the name may be another writer's temporary file.
    bool dropped = false;
    const auto drop = [&] {
        if (!std::exchange(dropped, true))
            ::unlinkat(kept->Fd, temporary.c_str(), 0);
    };
    if (const int error = WriteSyncedAndClose(fd, sealed)) {
        drop();
        Fail("Súbor nie je možné zapísať:", folder / temporary, error);
    }
    int error = ::renameat2(kept->Fd, temporary.c_str(), kept->Fd, name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (error == EINVAL || error == ENOSYS) {
        error = ::linkat(kept->Fd, temporary.c_str(), kept->Fd, name.c_str(), 0) == 0 ? 0 : errno;
        drop();
    }
    if (error != 0) {
        drop();
        if (error == EEXIST)
            throw platform::Exception("dobropis s týmto číslom už čaká na uloženie do priečinka INBOX; druhý raz sa nevytvorí.");
        Fail("Súbor nie je možné zapísať:", folder / name, error);
    }
    SyncAt(*kept);
}

// The text of the file at `path` (never through a link); nothing when no file is there. Throws when
// it cannot be looked at: a share that hangs up is no answer.
std::optional<std::string> TextAt(const std::filesystem::path& path)
{
    try {
        std::string bytes = platform::ReadFileSnapshot(path, kMaxCreditNoteBytes).Bytes;
        platform::NoteAnswer();
        return bytes;
    } catch (const platform::FileReadError& failure) {
        platform::NoteAnswer();
        if (failure.Kind() == platform::FileReadError::TKind::Missing)
            return std::nullopt;
        if (failure.Kind() == platform::FileReadError::TKind::Failed)
            throw;
        return std::string(); // a folder, a link, a giant: another file, never ours
    }
}

std::vector<std::string> NamesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    platform::NoteAnswer();
    return names;
}

// Where a copy of the credit note `name` with `text` was filed, if a write of it may have ended
// unseen: in INBOX under another name (set aside by a batch), in ERROR with the same text, or in
// SENT under its archive name, which a batch gives it as it posted it, perhaps written anew.
std::optional<std::filesystem::path> FiledCopy(TDMI& dmi, const std::string& name, const std::string& text,
                                               const std::filesystem::path& inbox, const std::filesystem::path& sent,
                                               const std::filesystem::path& error)
{
    const std::string stem = std::filesystem::path(name).stem().string();
    for (const auto& folder : {inbox, error})
        for (const std::string& other : NamesIn(folder))
            if (other != name && other.starts_with(stem) && TextAt(folder / other) == text)
                return folder / other;
    std::string failure;
    const TInvoiceDocument document = dmi.LoadDocument({}, text, failure);
    if (!failure.empty())
        return std::nullopt;
    const std::string archiveStem = ArchiveNameStem(document, true);
    for (const std::string& other : NamesIn(sent))
        if (other.starts_with(archiveStem))
            return sent / other;
    return std::nullopt;
}

} // namespace

std::filesystem::path WaitingCreditNotesFolder(const std::filesystem::path& executableFolder)
{
    // Beside peppol.ini: written by this installation only, and not on the work folders' share.
    return executableFolder / "pendingCreditNotes";
}

TWaitingCreditNotes LookAtWaitingCreditNotes(const std::filesystem::path& folder)
{
    return LookAt(*OpenKeptFolder(folder, false));
}

std::vector<std::string> WaitingCreditNotes(const std::filesystem::path& folder)
{
    return LookAtWaitingCreditNotes(folder).Kept;
}

void KeepCreditNote(const std::filesystem::path& folder, const std::string& name, const std::string& text)
{
    try {
        Keep(folder, name, text);
    } catch (const std::exception& failure) {
        // Whatever failed, the clerk learns that the credit note is not kept: never "saved".
        throw platform::Exception("Dobropis " + name + " nebol uložený: " + failure.what());
    }
}

TCreditNotesPlaced PlaceWaitingCreditNotes(TDMI& dmi, const std::filesystem::path& folder, const std::filesystem::path& inbox,
                                           const std::filesystem::path& sent, const std::filesystem::path& error)
{
    // The clerk's write and the one that follows the work folder may meet: one at a time, so that
    // neither takes the other's written copy for a foreign file.
    static std::mutex placing;
    const std::lock_guard lock(placing);
    TCreditNotesPlaced placed;
    const std::unique_ptr<TKeptFolder> kept = OpenKeptFolder(folder, false);
    TWaitingCreditNotes look = LookAt(*kept);
    placed.NotKept = std::move(look.NotKept);
    placed.Trouble = std::move(look.Trouble);
    for (const std::string& name : look.Kept) {
        const std::filesystem::path target = inbox / name;
        const std::string writing = name + kWriting;
        const bool begun = PresentAt(*kept, writing);
        std::string keptName = begun ? writing : name;
        try {
            bool gone = false;
            const std::optional<std::string> text = KeptText(*kept, keptName, gone);
            if (!text)
                continue; // gone meanwhile, or put there by another hand: never written
            // INBOX holding the same text has it, whoever wrote it: a second copy would go out twice.
            const std::optional<std::string> there = TextAt(target);
            if (there == text) {
                Forget(*kept, keptName);
                placed.FoundFiled.push_back(target);
                placed.Gone.push_back(name);
                continue;
            }
            if (there) {
                placed.Refused.push_back(name);
                placed.Waiting.push_back(name);
                continue;
            }
            if (begun) {
                // Killed while it was written: a batch may have taken it from INBOX since.
                if (const auto copy = FiledCopy(dmi, name, *text, inbox, sent, error)) {
                    Forget(*kept, keptName);
                    placed.FoundFiled.push_back(*copy);
                    placed.Gone.push_back(name);
                    continue;
                }
            } else {
                if (::renameat(kept->Fd, name.c_str(), kept->Fd, writing.c_str()) != 0)
                    Fail("Súbor nie je možné premenovať:", folder / name, errno);
                SyncAt(*kept);
                keptName = writing;
            }
            // The name taken meanwhile (another PC's credit note of that number): by this text, or by
            // another file, which stays as it is.
            if (!WriteNewFile(target, *text) && TextAt(target) != text) {
                placed.Refused.push_back(name);
                placed.Waiting.push_back(name);
                continue;
            }
            platform::NoteAnswer();
            // On the disk there before it stops waiting here: a power cut must not lose both.
            SyncFolder(inbox);
            Forget(*kept, keptName);
            placed.Written.push_back(target);
            placed.Gone.push_back(name);
        } catch (const std::exception& failure) {
            placed.Waiting.push_back(name);
            if (placed.Failure.empty())
                placed.Failure = failure.what();
        }
    }
    return placed;
}
