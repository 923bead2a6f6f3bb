#pragma once

#include "config/WorkFolderPlace.h"
#include "platform/ShareAnswers.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTimer;

// How long the calls of a look at the work folders may go without an answer before the window
// tells that the work folder does not answer. A share that answers slowly keeps answering call
// after call, however long the whole look takes.
inline constexpr std::chrono::milliseconds kFolderAnswerBound{2500};

// "Pracovný priečinok … nie je dostupný." when `workFolder` or its `inbox` is not there, is no
// folder, or cannot be looked at (a share unmounted or cut off); "" when both are there. Looks at
// the disk: off the window thread.
// `device`, when given, gets the device INBOX lies on (nullopt when it is not there).
std::string WorkFolderTrouble(const std::filesystem::path& workFolder, const std::filesystem::path& inbox,
                              std::optional<std::uint64_t>* device = nullptr);
// "Pracovný priečinok … nie je dostupný.": the text of WorkFolderTrouble.
std::string WorkFolderMissingText(const std::filesystem::path& workFolder);
// "Pracovný priečinok … neodpovedá.": a look's calls there have not answered for kFolderAnswerBound.
std::string WorkFolderSilentText(const std::filesystem::path& workFolder);
// What to do about a work folder held back by `verdict` (Missing, Unsure or Unread); "" for Make.
std::string WorkFolderHeldBackStep(TWorkFolderVerdict verdict);
// WorkFolderMissingText, then WorkFolderHeldBackStep; "" for Make.
std::string WorkFolderHeldBackText(const std::filesystem::path& workFolder, TWorkFolderVerdict verdict);
// What lies hidden on the local disk under `mountPoint` since a share was mounted over the work
// folders the program used before, and what to do; "" when `mountPoint` is empty.
std::string WorkFolderStandInsText(const std::filesystem::path& workFolder, const std::filesystem::path& mountPoint);

// Looks at the work folders for the window, off the window thread: a share that hangs holds the
// look, never the window, which never waits for a look. One look at a time; a look that does not
// end is left to itself, never waited for, also when the program ends.
class TFolderLooks : public QObject {
    Q_OBJECT

public:
    // What a look found, applied on the window thread.
    using TApply = std::function<void()>;
    // The look itself: runs on a thread of its own, touches no widget, notes its calls' answers
    // (platform::NoteAnswer), and returns what applies its findings.
    using TLook = std::function<TApply()>;

    explicit TFolderLooks(QObject* parent = nullptr);
    ~TFolderLooks() override;

    // Starts `look` and returns at once: what it found is applied on the window thread once it
    // ends, if this still exists then. False, starting nothing, while a look runs.
    bool Run(TLook look);
    // True while a look has not ended.
    bool InFlight() const { return inFlight; }
    // True while a running look's calls have not answered for kFolderAnswerBound.
    bool Silent() const { return silent; }

    // Test seam: Run waits up to `wait` for its look and applies what it found before it returns,
    // for tests that read the window right after an action; zero (the program's): never.
    static void SetSettleForTests(std::chrono::milliseconds wait);

signals:
    // A look ended and what it found was applied.
    void Ended();
    // A running look's calls stopped answering for kFolderAnswerBound (true), or answer again (false).
    void SilenceChanged(bool silent);

private:
    struct TReceiver;
    struct TShared;
    void Applied(const TApply& apply);
    void FollowAnswers();

    bool inFlight = false;
    bool silent = false;
    // When the running look's calls last answered.
    std::shared_ptr<platform::TLastAnswer> lastAnswer;
    QTimer* answers = nullptr;
    // Cleared when this goes: a look ending later posts nothing.
    std::shared_ptr<TReceiver> receiver;
};
