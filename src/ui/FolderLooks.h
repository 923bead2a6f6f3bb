#pragma once

#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// How long a look may take before the window tells that the work folder does not answer.
inline constexpr std::chrono::milliseconds kFolderAnswerBound{2500};
// How long the window waits for a look before it goes on and takes its findings when they come.
inline constexpr std::chrono::milliseconds kFolderLookWait{500};

// "Pracovný priečinok … nie je dostupný." when `workFolder` or its `inbox` is not there, is no
// folder, or cannot be looked at (a share unmounted or cut off); "" when both are there. Looks at
// the disk: off the window thread.
std::string WorkFolderTrouble(const std::filesystem::path& workFolder, const std::filesystem::path& inbox);
// "Pracovný priečinok … neodpovedá.": a look at it has not ended within kFolderAnswerBound.
std::string WorkFolderSilentText(const std::filesystem::path& workFolder);

// Looks at the work folders for the window, off the window thread: a share that hangs holds the
// look, never the window. One look at a time; a look that does not end is left to itself, never
// waited for, also when the program ends.
class TFolderLooks : public QObject {
    Q_OBJECT

public:
    // What a look found, applied on the window thread.
    using TApply = std::function<void()>;
    // The look itself: runs on a thread of its own, touches no widget, and returns what applies
    // its findings.
    using TLook = std::function<TApply()>;

    explicit TFolderLooks(QObject* parent = nullptr);
    ~TFolderLooks() override;

    // Starts `look` and waits for it at most `wait`: ended by then, what it found is applied
    // before this returns (true); otherwise it is applied on the window thread once the look
    // ends, if this still exists then (false). False, starting nothing, while a look runs.
    bool Run(TLook look, std::chrono::milliseconds wait);
    // True while a look has not ended.
    bool InFlight() const { return inFlight; }
    // Whether the look now running started more than `bound` ago.
    bool RunningLongerThan(std::chrono::milliseconds bound) const;

signals:
    // A look ended and what it found was applied (also one waited for).
    void Ended();

private:
    struct TShared;
    void Applied(const TApply& apply);

    bool inFlight = false;
    std::chrono::steady_clock::time_point startedAt;
    std::shared_ptr<TShared> running;
    // Cleared when this goes: a look ending later posts nothing.
    std::shared_ptr<struct TReceiver> receiver;
};
