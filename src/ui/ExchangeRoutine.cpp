#include "ui/ExchangeRoutine.h"

#include "accesspoint/AwaitingDecision.h"
#include "accesspoint/BatchFiles.h"
#include "accesspoint/FailureAdvice.h"
#include "accesspoint/SecretMask.h"
#include "config/Settings.h"
#include "config/WorkFolders.h"
#include "ui/FolderLooks.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/StopRequest.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {


// Clears the running flag however the exchange ends.
class TRunningGuard {
public:
    explicit TRunningGuard(bool& flag) : flag(flag) { flag = true; }
    ~TRunningGuard() { flag = false; }
    TRunningGuard(const TRunningGuard&) = delete;
    TRunningGuard& operator=(const TRunningGuard&) = delete;

private:
    bool& flag;
};

// The failure's message: it may quote names, answers and the system's messages, so it is masked.
std::string MessageOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return MaskOutsideText(e.what());
    } catch (...) {
        return "Neočakávaná chyba.";
    }
}

std::string JoinLines(const std::vector<std::string>& lines, const std::string& separator)
{
    std::string joined;
    for (const std::string& line : lines)
        joined += (joined.empty() ? "" : separator) + line;
    return joined;
}

// "1 dokument", "3 dokumenty", "5 dokumentov": the noun as Slovak counts it.
std::string CountedText(int n, const char* one, const char* few, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : n >= 2 && n <= 4 ? few : many);
}

// A notice as the user reads it: its title, then its text.
std::string Told(const TBatchNotice& notice)
{
    return notice.Title.empty() ? notice.Text : notice.Title + "\r\n" + notice.Text;
}

std::size_t CharCount(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

// A notice that tells only batches that did not run, held off by another's lock, and when they go on.
bool WaitsOnly(const TBatchNotice& notice)
{
    return notice.Waits > 0 && notice.Waits >= std::max(notice.Count, 1);
}

// A notice that says itself what becomes of its document (a file still being written), of no
// document refused or waiting for a decision: nothing failed.
bool TellsItsOwnCourse(const TBatchNotice& notice)
{
    return !notice.Step.empty() && notice.Refused == 0 && notice.Awaiting == 0;
}

// The other notices a batch's notice tells, but those of documents set aside for a decision, of
// documents refused before they went out and of those that say what becomes of them.
int ProblemsOf(const TBatchNotice& notice)
{
    const int ownCourse = notice.Parts.empty()
                              ? (TellsItsOwnCourse(notice) ? 1 : 0)
                              : static_cast<int>(std::count_if(notice.Parts.begin(), notice.Parts.end(), TellsItsOwnCourse));
    return std::max(std::max(notice.Count, 1) - notice.Rejected - notice.Awaiting - notice.Refused - ownCourse, 0);
}

// What to do about a notice, as the status line tells it after the notice's first line: nothing
// for a document set aside (its notice and the tree say it), the step a notice gives itself, else
// the general advice for its text; for joined notices, the steps of those parts that give one and
// the general advice for the others.
std::vector<std::string> AdviceOf(const TBatchNotice& notice)
{
    if (notice.Parts.empty()) {
        if (!notice.Step.empty())
            return {notice.Step};
        if (notice.Awaiting > 0 && notice.Count <= 1)
            return {};
        return {FailureAdvice(Told(notice))};
    }
    std::vector<std::string> advice;
    std::string others;
    for (const TBatchNotice& part : notice.Parts) {
        if (!part.Step.empty())
            advice.push_back(part.Step);
        else
            others += Told(part) + "\r\n";
    }
    advice.push_back(FailureAdvice(others));
    return advice;
}

// A notice as far as it still stands: what it says of documents waiting for a decision only while
// one of them `waits`; joined notices part by part, the others as they were.
std::optional<TBatchNotice> StandingNotice(const TBatchNotice& notice, const std::function<bool(const std::string&)>& waits)
{
    const auto stands = [&](const TBatchNotice& part) {
        return part.Waiting.empty() || std::any_of(part.Waiting.begin(), part.Waiting.end(), waits);
    };
    if (notice.Parts.empty())
        return stands(notice) ? std::optional<TBatchNotice>(notice) : std::nullopt;
    std::vector<TBatchNotice> parts;
    std::copy_if(notice.Parts.begin(), notice.Parts.end(), std::back_inserter(parts), stands);
    if (parts.size() == notice.Parts.size())
        return notice;
    if (parts.empty())
        return std::nullopt;
    return CombineNotices(parts);
}

// How many RunOffWindowThread calls wait on the window thread (the only thread that touches it).
int waitingForBodies = 0;

// Windows to close when the last wait ends.
std::vector<QPointer<QWidget>>& ClosedAtTheEnd()
{
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}

void CloseThoseWaitingForTheEnd()
{
    std::vector<QPointer<QWidget>> windows;
    windows.swap(ClosedAtTheEnd());
    for (const QPointer<QWidget>& window : windows)
        if (window)
            window->close();
}

class TWaitingForBody {
public:
    TWaitingForBody() { ++waitingForBodies; }
    ~TWaitingForBody()
    {
        if (--waitingForBodies == 0)
            CloseThoseWaitingForTheEnd();
    }
    TWaitingForBody(const TWaitingForBody&) = delete;
    TWaitingForBody& operator=(const TWaitingForBody&) = delete;
};

} // namespace

std::string FittedToBalloon(const std::string& text)
{
    if (CharCount(text) <= kBalloonChars)
        return text;
    static const std::string pointer = " …\r\nČo treba urobiť, je v hlavnom okne.";
    static const std::string renameBack = "späť na";
    const std::size_t room = kBalloonChars - CharCount(pointer) - CharCount(" .xml");
    std::size_t end = 0;
    for (std::size_t chars = 0; end < text.size() && chars <= room; ++end)
        chars += (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 ? 1 : 0;
    const std::size_t space = text.find_last_of(" \r\n", end - 1);
    std::string fitted = text.substr(0, space == std::string::npos ? 0 : space);
    fitted.erase(fitted.find_last_not_of(" \r\n:;,") + 1);
    if (fitted.ends_with(renameBack))
        fitted += " .xml";
    return fitted + pointer;
}

bool IsRunningOffWindowThread()
{
    return waitingForBodies > 0;
}

void CloseWhenOffWindowThreadEnds(QWidget* window)
{
    if (waitingForBodies == 0)
        window->close();
    else
        ClosedAtTheEnd().emplace_back(window);
}

void HideForTheEnd()
{
    // Hiding may delete another window at once (a tray icon deletes the balloon it shows): each
    // is looked at through a guard, never through the list taken before.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        windows.emplace_back(window);
    for (const QPointer<QWidget>& window : windows) {
        if (window.isNull())
            continue;
        for (QSystemTrayIcon* tray : window->findChildren<QSystemTrayIcon*>())
            tray->hide();
        if (!window.isNull())
            window->hide();
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void RunOffWindowThread(const std::function<void()>& body)
{
    // Without an event loop to keep serving (a test without application) there is nothing to gain.
    if (!QCoreApplication::instance()) {
        body();
        return;
    }
    const TWaitingForBody waiting;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    QEventLoop loop;
    std::thread worker([&] {
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Paints, the window manager's pings, timers and tray keep being served meanwhile.
    if (!done)
        loop.exec();
    if (!done) {
        // The event loop was told to end: the program is ending and the batch must not hold it.
        // A batch held by a share that hangs may keep the process until the stop deadline: its
        // windows and tray icon go at once.
        HideForTheEnd();
        platform::RequestStop();
        platform::ArmStopDeadline(platform::StopDeadlineSeconds);
    }
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

int CountFiles(const std::filesystem::path& folder, const std::string& extension)
{
    // The send batch's own listing: what it would skip (a link, a FIFO) starts no exchange.
    try {
        return static_cast<int>(ListDocumentFiles(folder, extension).size());
    } catch (const platform::Exception&) {
        return 0;
    }
}

TExchangeRoutine::TExchangeRoutine(IExchangeView& view, IExchange* exchange) : view(view), exchange(exchange) {}

void TExchangeRoutine::SetExchange(IExchange* newExchange)
{
    exchange = newExchange;
}

void TExchangeRoutine::SetWorkFolderOpener(TWorkFolderOpener opener)
{
    workFolderOpener = std::move(opener);
}

bool TExchangeRoutine::OpenWorkFolders(TReport& report)
{
    if (!workFolderOpener)
        return true;
    const std::filesystem::path work = WorkingPath;
    TWorkFolderOpening opening;
    RunOffWindowThread([&] { opening = workFolderOpener(work); });
    view.WorkFoldersOpened(work, opening);
    const auto tell = [&report](TBatchNotice notice) {
        if (report.Titles.empty())
            report.Titles.push_back("Pracovný priečinok");
        ++report.Problems;
        report.Notices.push_back(std::move(notice));
    };
    if (!opening.Told.empty())
        tell({"", opening.Told});
    // Hidden below a mount, what was filed there is told until it is seen moved.
    if (!opening.StandInsUnder.empty())
        tell({"", WorkFolderStandInsText(work, opening.StandInsUnder)});
    if (opening.Verdict == TWorkFolderVerdict::Make)
        return true;
    // The documents wait at the access point, and INBOX's where they are, until the folders are there.
    TBatchNotice notice{"", WorkFolderHeldBackText(work, opening.Verdict)};
    notice.Step = WorkFolderHeldBackStep(opening.Verdict);
    tell(notice);
    return false;
}

IExchange& TExchangeRoutine::Batches()
{
    if (!exchange)
        throw platform::Exception("Komunikácia s poštárom nie je k dispozícii.");
    return *exchange;
}

bool TExchangeRoutine::ProcessMailbox(bool send, bool receive, bool asked)
{
    if (running)
        return false;
    TRunningGuard guard(running);
    view.StopTimers();
    view.SetTrayBusy(true);
    TReport report;
    std::exception_ptr failure;
    try {
        if (OpenWorkFolders(report)) {
            if (receive)
                RunBatch(false, report);
            if (send)
                RunBatch(true, report, true);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed exchange must not switch automation off for good.
    view.RestartTimers();
    view.SetTrayBusy(false);
    // Still marked running: see RunAlone.
    Finish(report, failure, asked);
    return true;
}

bool TExchangeRoutine::RunSendAlone()
{
    return RunAlone(true);
}

bool TExchangeRoutine::RunReceiveAlone()
{
    return RunAlone(false);
}

bool TExchangeRoutine::RunAlone(bool send)
{
    if (running)
        return false;
    // The failure is shown while still marked running, so a timer tick during the dialog
    // cannot stack a second exchange and a second dialog on top of it.
    TRunningGuard guard(running);
    TReport report;
    std::exception_ptr failure;
    try {
        if (OpenWorkFolders(report))
            RunBatch(send, report);
    } catch (...) {
        failure = std::current_exception();
    }
    Finish(report, failure, true);
    return true;
}

bool TExchangeRoutine::RunAccessPointCalls(const std::function<void()>& calls)
{
    if (running)
        return false;
    // The access point module serves one caller at a time: no exchange meanwhile.
    TRunningGuard guard(running);
    view.SetTrayBusy(true);
    std::exception_ptr failure;
    try {
        RunOffWindowThread(calls);
    } catch (...) {
        failure = std::current_exception();
    }
    view.SetTrayBusy(false);
    if (failure)
        std::rethrow_exception(failure);
    return true;
}

void TExchangeRoutine::RunBatch(bool send, TReport& report, bool onlyWithDocuments)
{
    IExchange& batches = Batches();
    int n = 0;
    TBatchNotice notice;
    const std::filesystem::path work = WorkingPath;
    const std::filesystem::path inbox = GetInboxPath();
    RunOffWindowThread([&] {
        // Looked at off the window thread too: a share that hangs holds the batch, not the window.
        if (onlyWithDocuments) {
            // A work folder out of reach is no empty INBOX: the send asked for says so.
            if (const std::string trouble = WorkFolderTrouble(work, inbox); !trouble.empty()) {
                notice = {"", trouble};
                return;
            }
            if (CountFiles(inbox, ".xml") == 0)
                return;
        }
        n = send ? batches.SendInvoices() : batches.ReceiveInvoices();
        notice = batches.TakeNotice();
    });
    const bool hasNotice = !notice.Title.empty() || !notice.Text.empty();
    if (n == 0 && !hasNotice)
        return;
    report.Handled += n;
    report.Titles.push_back(send ? "Stav odoslania Trelvon" : "Stav príjmu Trelvon");
    // A batch that did not run counted nothing: its notice says why.
    if (n > 0 || !WaitsOnly(notice))
        report.Counts.push_back((send ? "Počet odoslaných: " : "Počet prijatých: ") + std::to_string(n));
    if (!hasNotice)
        return;
    report.Waits += notice.Waits;
    report.Rejected += notice.Rejected;
    report.Refused += notice.Refused;
    report.Problems += ProblemsOf(notice);
    // Both batches meet a failure of the access point or of the login alike: its text is told
    // once, under both titles, also when libcurl timed it differently.
    const auto told = std::find_if(report.Notices.begin(), report.Notices.end(),
                                   [&](const TBatchNotice& earlier) { return SameFailure(earlier.Text, notice.Text); });
    if (told != report.Notices.end() && !notice.Text.empty()) {
        if (!notice.Title.empty())
            told->Title += (told->Title.empty() ? "" : "\r\n") + notice.Title;
        return;
    }
    report.Notices.push_back(notice);
}

std::string TExchangeRoutine::Headline(const TReport& report, bool failed, TAwaitingCount awaiting)
{
    std::vector<std::string> parts;
    // "Failed" only for an exchange that did not happen; otherwise what happened. A document set
    // aside did not fail: it may have gone, and waits for the user. Nor did one refused before it
    // went out: the access point was reached, and the fault is the document's.
    const int refused = report.Rejected + report.Refused;
    if (failed || (report.Handled == 0 && refused == 0 && report.Problems > 0)) {
        parts.push_back("Komunikácia zlyhala");
    } else {
        if (refused > 0)
            parts.push_back(CountedText(refused, "dokument odmietnutý", "dokumenty odmietnuté", "dokumentov odmietnutých"));
        if (report.Problems > 0)
            parts.push_back(CountedText(report.Problems, refused > 0 ? "ďalšia chyba" : "chyba",
                                        refused > 0 ? "ďalšie chyby" : "chyby", refused > 0 ? "ďalších chýb" : "chýb"));
        // Held off by another's lock: nothing failed, and nothing moved.
        if (parts.empty() && report.Waits > 0)
            parts.push_back("Výmena s poštárom čaká");
    }
    if (awaiting.Total() > 0)
        parts.push_back(AwaitingCountText(awaiting));
    if (parts.empty()) // a notice that is no failure, of a document since resolved
        parts.push_back(CountedText(static_cast<int>(report.Notices.size()), "upozornenie", "upozornenia", "upozornení"));
    return JoinLines(parts, ", ");
}

void TExchangeRoutine::ShowAwaitingDecision()
{
    awaiting = view.AwaitingNow();
    if (awaiting.Total() == 0)
        return;
    lastReport = {};
    lastFailed = false;
    lastFailure.clear();
    toldAt = platform::NowTimePoint();
    view.ShowBalloon(platform::DialogKind::Warning, "Viverada", AwaitingCountText(awaiting) + ".\r\n" + AwaitingWhereText(awaiting.Total()));
    ShowOutcome();
}

void TExchangeRoutine::AwaitingChanged(TAwaitingCount now)
{
    // Another work folder may hold documents of the same names.
    if (running || (now == awaiting && GetInboxPath() == toldInbox))
        return;
    awaiting = std::move(now);
    // Told first now, by no exchange: from now on. Told before: at the time it was told.
    if (!outcomeShown)
        toldAt = platform::NowTimePoint();
    ShowOutcome();
}

void TExchangeRoutine::Finish(const TReport& report, std::exception_ptr failure, bool asked)
{
    // Other programs drop documents into the folders too, and a failed batch may have moved some.
    // Until the user decides, every report says how many documents wait: as many as the tree marks.
    awaiting = view.AwaitingNow();
    // What the last wait's balloon said no longer holds once an exchange does not wait so.
    if (!waitText.empty() && (report.Waits == 0 || asked)) {
        view.WithdrawBalloon(waitTitle, waitText);
        waitTitle.clear();
        waitText.clear();
    }
    // The trigger file asks again at every scan tick while a lock holds the batches off, the timer
    // at every interval: a wait they meet is kept in sight, not shown again and again.
    const bool onlyWaits = !failure && report.Handled == 0 && !report.Notices.empty() &&
                           std::all_of(report.Notices.begin(), report.Notices.end(), WaitsOnly);
    if (!report.Titles.empty() && (asked || !onlyWaits)) {
        // Both batches in one balloon: a second balloon would replace the first unread.
        const std::string title =
            report.Titles.size() == 1 ? report.Titles.front() : std::string("Stav príjmu a odoslania Trelvon");
        std::string text = JoinLines(report.Counts, "\r\n");
        if (awaiting.Total() > 0)
            text += "\r\n" + AwaitingCountText(awaiting) + (awaiting.Sent == 0 ? " (INBOX)" : "");
        for (const TBatchNotice& notice : report.Notices)
            text += (text.empty() ? "" : "\r\n\r\n") + Told(notice);
        view.ShowBalloon(report.Notices.empty() && awaiting.Total() == 0 ? platform::DialogKind::Information
                                                                  : platform::DialogKind::Warning,
                         title, text);
        if (report.Waits > 0) {
            waitTitle = title;
            waitText = text;
        }
    }
    lastReport = report;
    lastFailed = failure != nullptr;
    lastFailure = failure ? MessageOf(failure) : std::string();
    toldAt = platform::NowTimePoint();
    ShowOutcome();
    if (failure)
        view.ShowFailure(WithAdvice(lastFailure));
}

TExchangeRoutine::TReport TExchangeRoutine::Standing() const
{
    const std::filesystem::path inbox = GetInboxPath();
    const auto waits = [&](const std::string& file) {
        const std::filesystem::path path = std::filesystem::path(file).lexically_normal();
        return !inbox.empty() && std::any_of(awaiting.Names.begin(), awaiting.Names.end(), [&](const std::string& name) {
                   return (inbox / name).lexically_normal() == path;
               });
    };
    TReport standing = lastReport;
    standing.Notices.clear();
    for (const TBatchNotice& notice : lastReport.Notices) {
        const std::optional<TBatchNotice> kept = StandingNotice(notice, waits);
        standing.Rejected += (kept ? kept->Rejected : 0) - notice.Rejected;
        standing.Refused += (kept ? kept->Refused : 0) - notice.Refused;
        standing.Problems += (kept ? ProblemsOf(*kept) : 0) - ProblemsOf(notice);
        if (kept)
            standing.Notices.push_back(*kept);
    }
    return standing;
}

void TExchangeRoutine::ShowOutcome()
{
    toldInbox = GetInboxPath();
    const bool failed = lastFailed;
    // Decided on the disk since, documents set aside are told no more.
    const TReport report = Standing();
    // What went wrong first, in a line, and what to do about it.
    const std::string detail = failed ? lastFailure : report.Notices.empty() ? std::string() : Told(report.Notices.front());
    outcomeShown = !detail.empty() || awaiting.Total() > 0;
    if (!outcomeShown) {
        view.ShowExchangeOutcome("", "", toldAt);
        return;
    }
    std::string outcome;
    const auto tell = [&outcome](const std::string& text, const std::vector<std::string>& advice) {
        outcome += (outcome.empty() ? "" : "\r\n") + FirstLine(text);
        for (const std::string& step : advice)
            if (!step.empty() && outcome.find(step) == std::string::npos)
                outcome += "\r\n" + step;
    };
    if (!detail.empty())
        tell(detail, failed ? std::vector<std::string>{FailureAdvice(detail)} : AdviceOf(report.Notices.front()));
    // The tray's balloon is cut to fit and points here: the other notices are named here too.
    for (std::size_t i = failed ? 0 : 1; i < report.Notices.size(); ++i)
        tell(Told(report.Notices[i]), AdviceOf(report.Notices[i]));
    if (awaiting.Total() > 0)
        outcome += (outcome.empty() ? "" : "\r\n") + AwaitingWhereText(awaiting.Total());
    view.ShowExchangeOutcome(Headline(report, failed, awaiting), outcome, toldAt);
}
