#pragma once

#include "config/WorkFolderPlace.h"

#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// How long a look may take before the window tells that the work folder does not answer.
inline constexpr std::chrono::milliseconds kFolderAnswerBound{2500};
// How long the window thread waits for a look, serving no event meanwhile, before it goes on and
// takes the look's findings when they come: a look that answers is shown at once.
inline constexpr std::chrono::milliseconds kFolderLookWait{500};

// "Pracovný priečinok … nie je dostupný." when `workFolder` or its `inbox` is not there, is no
// folder, or cannot be looked at (a share unmounted or cut off); "" when both are there. Looks at
// the disk: off the window thread.
std::string WorkFolderTrouble(const std::filesystem::path& workFolder, const std::filesystem::path& inbox);
// "Pracovný priečinok … nie je dostupný.": the text of WorkFolderTrouble.
std::string WorkFolderMissingText(const std::filesystem::path& workFolder);
// "Pracovný priečinok … neodpovedá.": a look at it has not ended within kFolderAnswerBound.
std::string WorkFolderSilentText(const std::filesystem::path& workFolder);
// What to do about a work folder held back by `verdict` (Missing or Unsure); "" for Make.
std::string WorkFolderHeldBackStep(TWorkFolderVerdict verdict);
// WorkFolderMissingText, then WorkFolderHeldBackStep; "" for Make.
std::string WorkFolderHeldBackText(const std::filesystem::path& workFolder, TWorkFolderVerdict verdict);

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

signals:
    // A look ended and what it found was applied (also one waited for).
    void Ended();

private:
    struct TShared;
    struct TReceiver;
    // Runs on the look's own thread: the look, then what it found handed to the window thread.
    static void Look(const std::shared_ptr<TShared>& shared, const TLook& look, const std::shared_ptr<TReceiver>& receiver);
    void Applied(const TApply& apply);

    bool inFlight = false;
    // Cleared when this goes: a look ending later posts nothing.
    std::shared_ptr<TReceiver> receiver;
};
