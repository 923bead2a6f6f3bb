#pragma once

#include "accesspoint/AwaitingDecision.h"
#include "accesspoint/TDMI.h"
#include "config/ConfigStartup.h"
#include "platform/Dialogs.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <exception>
#include <cstddef>
#include <string>
#include <vector>

class QWidget;

// The two exchange batches as the main window uses them; each returns how many documents it
// handled and throws when a batch fails as a whole. They run off the window thread, one at a
// time, and touch no widget.
class IExchange {
public:
    virtual ~IExchange() = default;
    // Sends what waits in INBOX; the number of documents the access point accepted.
    virtual int SendInvoices() = 0;
    // Fetches what waits at the access point; the number of documents received.
    virtual int ReceiveInvoices() = 0;
    // What the last batch collected for the user as one message, then forgotten; empty title and
    // text when there is nothing.
    virtual TBatchNotice TakeNotice() { return {}; }
};

// What the exchange routine needs of the main window.
class IExchangeView {
public:
    virtual ~IExchangeView() = default;
    // Switches both timers off.
    virtual void StopTimers() = 0;
    // Applies the current timer settings to both timers.
    virtual void RestartTimers() = 0;
    // Shows the busy (true) or the idle (false) state, on the tray icon or, without a tray, in the
    // window; the busy state is painted before this returns.
    virtual void SetTrayBusy(bool busy) = 0;
    // Brings the document tree up to date with the folders, keeping the selected document; returns
    // how many documents the tree marks as waiting for the user's decision, the count every report
    // tells.
    virtual TAwaitingCount RefreshDocumentTree() = 0;
    // RefreshDocumentTree, for a report that tells the count: how many documents wait for a
    // decision as the disk has them now, also where the tree follows later.
    virtual TAwaitingCount AwaitingNow() { return RefreshDocumentTree(); }
    // Reports a batch's outcome, Information or Warning, without waiting for the user (a tray
    // balloon for ten seconds, or the window's own notice).
    virtual void ShowBalloon(platform::DialogKind kind, const std::string& title, const std::string& text) = 0;
    // Shows a failure that ended an exchange.
    virtual void ShowFailure(const std::string& message) = 0;
    // Keeps the outcome of the last exchange in sight (tray icon and tooltip, and the status
    // bar): `headline` says what happened in a few words ("Komunikácia zlyhala" only for an
    // exchange that did not happen, else e.g. "1 dokument odmietnutý"); `detail` what went wrong
    // first in a line, then what to do when that is known. Both "" after an exchange that went
    // well. `toldAt`: when the exchange (or the start) told it, shown with the headline.
    virtual void ShowExchangeOutcome(const std::string& headline, const std::string& detail,
                                     std::chrono::system_clock::time_point toldAt) = 0;
    // What an exchange's opening of the work folders under `work` found (the exchange tells it).
    virtual void WorkFoldersOpened(const std::filesystem::path& /*work*/, const TWorkFolderOpening& /*opening*/) {}
    // A balloon shown before (ShowBalloon's title and text) that no longer holds: where it stays
    // in sight (the window's notice box), it goes.
    virtual void WithdrawBalloon(const std::string& /*title*/, const std::string& /*text*/) {}
};

// Number of the files ListDocumentFiles gives for the folder (regular files whose name ends in
// the extension, compared without regard to case: no folder, link or FIFO); 0 for a folder that
// cannot be read.
int CountFiles(const std::filesystem::path& folder, const std::string& extension);

// Runs `body` on a thread of its own and returns when it has ended, rethrowing what it threw;
// meanwhile the calling (window) thread keeps serving its events, so the window repaints and
// answers the window manager. When the event loop is told to end meanwhile (the program ends), a
// stop is requested so that the body ends promptly. `body` must touch no widget.
void RunOffWindowThread(const std::function<void()>& body);

// What a tray balloon shows on common desktops before they cut the rest, in characters.
constexpr std::size_t kBalloonChars = 200;

// A balloon's text as a tray shows it: a longer one is cut at a word, never inside a name (a name
// to rename a file back to that does not fit is said without it, ".xml"), and ends pointing to
// the main window, which shows what to do whole.
std::string FittedToBalloon(const std::string& text);

// True while RunOffWindowThread waits on the window thread for its body. A modal dialog opened
// meanwhile would run its event loop on top of the waiting one and hold the exchange until the
// user closes it.
bool IsRunningOffWindowThread();

// Closes `window` once no body runs off the window thread any more: at the end of the exchange
// during which it was opened, or at once when none runs.
void CloseWhenOffWindowThreadEnds(QWidget* window);

// Hides every window and tray icon at once, for a program that is ending while something it
// cannot wait for (a share that hangs) may keep its process a while.
void HideForTheEnd();

// Said, in the status bar or a box, to the user of a command refused while an exchange runs.
inline constexpr const char* RefusedWhileExchangingText = "Prebieha komunikácia s poštárom: skúste to po jej skončení.";

// The exchange routine behind both timers and the tray's exchange commands. The batches run off
// the window thread while it keeps serving events. One exchange at a time: a call while one runs
// (from a timer or a command served meanwhile) does nothing.
class TExchangeRoutine {
public:
    TExchangeRoutine(IExchangeView& view, IExchange* exchange);

    // Replaces the batches used (not owned). Without batches an exchange reports a failure.
    void SetExchange(IExchange* exchange);
    // What opens the work folders before every exchange, off the window thread: folders held back
    // (a share not mounted) run no batch, and that is told. Without one, the batches run as they are.
    void SetWorkFolderOpener(TWorkFolderOpener opener);

    // Timers off and busy icon, receive (when asked), send when INBOX holds an *.xml file (when
    // asked), then timers, tree and idle icon restored, also after a failure, which is then
    // shown. One balloon tells what both batches did: each batch's count and what it collected
    // for the user; a batch that handled nothing and collected nothing adds nothing, and an
    // exchange with nothing to tell shows no balloon. The outcome stays in sight until the next
    // exchange. A batch that did not run because another's lock is in its way (a notice that only
    // waits) is kept in sight, and shown in a balloon only where the user `asked` for the exchange:
    // a timer or the trigger file would show it at every tick. False when another exchange was
    // running and nothing was done.
    bool ProcessMailbox(bool send, bool receive, bool asked = false);

    // One batch alone, without touching timers or icon; its failure is shown. False when an
    // exchange was running.
    bool RunSendAlone();
    bool RunReceiveAlone();

    // Other calls to the access point (a connection test), run off the window thread as the
    // batches are, with the busy state shown; they touch no widget. A timer's exchange waits for
    // the next tick meanwhile. False, with nothing run, while an exchange or other calls run;
    // rethrows what `calls` threw.
    bool RunAccessPointCalls(const std::function<void()>& calls);

    // True while an exchange, a lone batch or other access point calls run.
    bool IsRunning() const { return running; }

    // At start: when documents wait for the user's decision, says how many (a balloon) and keeps
    // it in sight as the lasting outcome, as every exchange after it does.
    void ShowAwaitingDecision();

    // The user decided about waiting documents between exchanges: the lasting outcome tells the
    // count the tree now marks, and of what the last exchange told about such documents only what
    // still waits, at the time it was told; without a balloon. Nothing when those documents are
    // already told, or while an exchange runs (its end tells it).
    void AwaitingChanged(TAwaitingCount awaiting);

private:
    // What the batches of one exchange have to tell.
    struct TReport {
        std::vector<std::string> Titles;
        std::vector<std::string> Counts;
        std::vector<TBatchNotice> Notices;
        int Handled = 0;  // documents sent or received
        int Rejected = 0; // documents the access point rejected
        int Refused = 0;  // documents of our own refused before they went out
        int Problems = 0; // other notices, but those of documents set aside for the user's decision
        int Waits = 0;    // notices that only tell a batch did not run (another's lock) and when it goes on
    };
    // What the exchange did, in a few words, for an exchange with something to tell, and how many
    // documents wait for a decision.
    static std::string Headline(const TReport& report, bool failed, TAwaitingCount awaiting);
    // The send (true) or the receive batch; what it tells is added to the report. With
    // `onlyWithDocuments`, only when INBOX holds an *.xml file; a work folder out of reach is told.
    void RunBatch(bool send, TReport& report, bool onlyWithDocuments = false);
    // Tree, balloon and lasting outcome after the batches; the failure that ended them, if any.
    // `asked`: by the user, who is told also what only waits.
    void Finish(const TReport& report, std::exception_ptr failure, bool asked);
    // The lasting outcome of the last exchange, with the count of documents waiting now.
    void ShowOutcome();
    // The last exchange's report as far as it still stands: its notices about documents waiting
    // for a decision only while one of them is still marked in the current INBOX.
    TReport Standing() const;
    IExchange& Batches();
    bool RunAlone(bool send);
    // Opens the work folders; false, with the report telling why, where no batch may run.
    bool OpenWorkFolders(TReport& report);

    IExchangeView& view;
    IExchange* exchange;
    TWorkFolderOpener workFolderOpener;
    bool running = false;
    // What the lasting outcome tells: the last exchange's report, whether a failure ended it and
    // its message, and the documents waiting for a decision.
    TReport lastReport;
    bool lastFailed = false;
    std::string lastFailure;
    TAwaitingCount awaiting;
    // When what the lasting outcome tells was told, whether it tells anything, and the INBOX it
    // was told for.
    std::chrono::system_clock::time_point toldAt;
    bool outcomeShown = false;
    std::filesystem::path toldInbox;
    // The balloon that told the last exchange's wait, withdrawn once an exchange no longer waits.
    std::string waitTitle;
    std::string waitText;
};
