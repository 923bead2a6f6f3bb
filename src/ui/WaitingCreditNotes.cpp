#include "ui/WaitingCreditNotes.h"

#include "accesspoint/ArchiveNames.h"
#include "accesspoint/FileSteps.h"
#include "accesspoint/TDMI.h"
#include "model/CreditNote.h"
#include "platform/AtomicFile.h"
#include "platform/Exception.h"
#include "platform/FileSnapshot.h"
#include "platform/ShareAnswers.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace {

constexpr const char* kWriting = ".writing";
// Larger than any credit note the program writes.
constexpr std::uintmax_t kMaxCreditNoteBytes = 64u << 20;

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

void Forget(const std::filesystem::path& kept, const std::filesystem::path& folder)
{
    std::filesystem::remove(kept);
    SyncFolder(folder);
}

} // namespace

std::filesystem::path WaitingCreditNotesFolder(const std::filesystem::path& executableFolder)
{
    // Beside peppol.ini: written by this installation only, and not on the work folders' share.
    return executableFolder / "pendingCreditNotes";
}

std::vector<std::string> WaitingCreditNotes(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec) && !ec)
        return names;
    for (std::string name : NamesIn(folder)) {
        // Temporary names of a keeping cut short are hidden; nothing else here is.
        if (name.empty() || name[0] == '.')
            continue;
        if (name.ends_with(kWriting))
            name.resize(name.size() - std::char_traits<char>::length(kWriting));
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void KeepCreditNote(const std::filesystem::path& folder, const std::string& name, const std::string& text)
{
    std::filesystem::create_directories(folder);
    std::error_code ec;
    const auto present = [&](const std::filesystem::path& path) {
        return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    };
    if (present(folder / name) || present(folder / (name + kWriting)))
        throw platform::Exception("Dobropis " + name + " už čaká na uloženie do priečinka INBOX; druhý raz sa nevytvorí.");
    platform::WriteNewFileAtomically(folder / name, text);
    SyncFolder(folder);
}

TCreditNotesPlaced PlaceWaitingCreditNotes(TDMI& dmi, const std::filesystem::path& folder, const std::filesystem::path& inbox,
                                           const std::filesystem::path& sent, const std::filesystem::path& error)
{
    // The clerk's write and the one that follows the work folder may meet: one at a time, so that
    // neither takes the other's written copy for a foreign file.
    static std::mutex placing;
    const std::lock_guard lock(placing);
    TCreditNotesPlaced placed;
    for (const std::string& name : WaitingCreditNotes(folder)) {
        const std::filesystem::path target = inbox / name;
        std::filesystem::path kept = folder / (name + kWriting);
        std::error_code ec;
        const bool begun = std::filesystem::exists(std::filesystem::symlink_status(kept, ec));
        if (!begun)
            kept = folder / name;
        try {
            const std::optional<std::string> text = TextAt(kept);
            if (!text || text->empty())
                continue; // not a credit note this program kept
            // INBOX holding the same text has it, whoever wrote it: a second copy would go out twice.
            const std::optional<std::string> there = TextAt(target);
            if (there == text) {
                Forget(kept, folder);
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
                    Forget(kept, folder);
                    placed.FoundFiled.push_back(*copy);
                    placed.Gone.push_back(name);
                    continue;
                }
            } else {
                const std::filesystem::path writing = folder / (name + kWriting);
                std::filesystem::rename(kept, writing);
                SyncFolder(folder);
                kept = writing;
            }
            try {
                platform::WriteNewFileAtomically(target, *text);
            } catch (const std::exception&) {
                // The name taken meanwhile: by this text, or by another file.
                const std::optional<std::string> now = TextAt(target);
                if (!now)
                    throw;
                if (now != text) {
                    placed.Refused.push_back(name);
                    placed.Waiting.push_back(name);
                    continue;
                }
            }
            platform::NoteAnswer();
            // On the disk there before it stops waiting here: a power cut must not lose both.
            SyncFolder(inbox);
            Forget(kept, folder);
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
