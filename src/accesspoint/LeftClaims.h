#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class TBatchLock;

// The notes that stand beside a name a move by claim works on (PlaceByClaim in BatchFiles.cpp,
// the way on shares with neither no-replace renames nor hard links), and the taking back of what
// such a move cut short by a kill or a power cut left. The work folders are a share others can
// write to: a note is acted on only where this program's own move could have written it.

// The prefix of the notes' names. Stored names; do not rename.
inline constexpr std::string_view kClaimNotePrefix = ".viverada-claim-";

// The work folders documents are moved between, each by the part it plays in the moves.
struct TClaimFolders {
    std::filesystem::path Inbox;
    std::filesystem::path Sent;
    std::filesystem::path Error;
    std::filesystem::path Receive;
    std::filesystem::path Import;
};
// INBOX, SENT, ERROR, RECEIVE and IMPORT of the current work path.
TClaimFolders LeftClaimFolders();

// The text of the note written in `folder` before `from` is moved to `targetName` there: its
// format, the name, the source's path, what tells the source's present version (size,
// modification and change time) and a MAC under this installation's key over all of them and
// `folder`, each ended by a NUL, the one byte no file name holds. Read back by later runs; do not
// change. Makes the key when there is none. Throws platform::Exception when `from` cannot be
// looked at or the key cannot be read or made: nothing may then be claimed, since a note no key
// verifies is never acted on and its claim would stay.
std::string ClaimNoteText(const std::filesystem::path& folder, const std::string& targetName, const std::filesystem::path& from);

// A note in the target's folder, written and synced before the name `to` is claimed for `from`:
// a claim that a kill or a power cut leaves behind is known by it, and RemoveLeftClaims takes the
// claim back. Removed once the move is done or undone. Throws platform::Exception when it cannot
// be written, nothing then left.
class TClaimNote {
public:
    TClaimNote(const std::filesystem::path& from, const std::filesystem::path& to);
    // The move is done, or undone with the claim removed: the note goes. A note that stays is
    // taken care of by RemoveLeftClaims.
    ~TClaimNote();
    TClaimNote(const TClaimNote&) = delete;
    TClaimNote& operator=(const TClaimNote&) = delete;
    void Done() { done_ = true; }

private:
    std::filesystem::path path_;
    bool done_ = false;
};

// Takes back, while `lock` is held, what a move by claim cut short left in the work folders: an
// empty file under the claimed name, or a copy there that its source holds (the source stays the
// one copy): in part, shorter than the source was, or whole while the source is still the version
// the note tells. The note then goes, as it does once the move is seen done. A note that names
// anything its move could not have (a name that is no file name of that folder, a source outside
// the work folders or not moved into that folder by this program, the claimed name itself), and
// one whose MAC this installation's key does not verify (cut short, of an earlier version,
// planted, another installation's, or any while the key is missing or unusable), is left as it
// is, and nothing it names is looked at. Never throws: what cannot be done now is tried by the
// next batch. Returns the sources of the claims that stay to be judged, and the temporaries of
// its own folder any note names (another installation may spell the folder otherwise), which must
// stay where they are until then.
std::vector<std::filesystem::path> RemoveLeftClaims(const TClaimFolders& folders, const TBatchLock& lock);
