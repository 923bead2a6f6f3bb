#include "accesspoint/HoldingStart.h"

#include "accesspoint/BatchFiles.h"
#include "accesspoint/ExchangeLog.h"
#include "accesspoint/FileSteps.h"
#include "accesspoint/TDMI.h"
#include "platform/Exception.h"
#include "platform/ShareAnswers.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono;

// Often enough that a start whose met lock goes takes it well before the other's exchange has
// logged in; a look is one round trip on a share.
constexpr milliseconds kLookEvery{50};

std::atomic<long long>& StartWaitMs()
{
    static std::atomic<long long> wait{0};
    return wait;
}

std::atomic<long long>& YieldMs()
{
    static std::atomic<long long> yield{0};
    return yield;
}

// True while something is at the lock's name, or the name cannot be looked at now. Opened, not
// only looked up: a share may answer a look from what it kept of the name (sshfs, for seconds).
bool LockShows(const std::filesystem::path& path)
{
    if (InjectedLookFault(path) != 0)
        return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    // The share answers while the start waits: the window does not take the wait for silence.
    platform::NoteAnswer();
    if (fd >= 0)
        ::close(fd);
    return fd >= 0 || error != ENOENT;
}

// The mark a waiting start puts beside the lock, removed again only while it is still the one
// it wrote (another start may have put its own in place meanwhile).
class THoldingStartMark {
public:
    explicit THoldingStartMark(const std::filesystem::path& lockPath)
        : path_(HoldingStartMarkPath(lockPath)),
          text_(TBatchLock::OwnerMark(static_cast<long>(::getpid()), TBatchLock::BootId(), TBatchLock::MachineId()))
    {
        // Written under a name of its own and renamed: a reader never finds it half written.
        std::string temporary = (path_.parent_path() / ".viverada-XXXXXX").string();
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0)
            return; // the start waits all the same, only unannounced
        ::fchmod(fd, 0644);
        const bool written = WriteFully(fd, text_) == 0;
        ::close(fd);
        placed_ = written && ::rename(temporary.c_str(), path_.c_str()) == 0;
        if (!placed_)
            ::unlink(temporary.c_str());
    }
    ~THoldingStartMark()
    {
        if (!placed_)
            return;
        try {
            const TFileSnapshot present = ReadFileSnapshot(path_, 256);
            if (present.Bytes == text_)
                TBatchLock::RemoveIfStillSame(path_, text_, present.ModifiedNs);
        } catch (const std::exception&) {
            // Left where it cannot be read now: other batches pass it over after a while.
        }
    }
    THoldingStartMark(const THoldingStartMark&) = delete;
    THoldingStartMark& operator=(const THoldingStartMark&) = delete;

private:
    std::filesystem::path path_;
    std::string text_;
    bool placed_ = false;
};

// How long this process waited for each mark it met, and whether it told it.
struct TYielded {
    steady_clock::duration waited{};
    bool told = false;
};

std::map<std::string, TYielded>& YieldedMarks()
{
    static std::map<std::string, TYielded> marks;
    return marks;
}

} // namespace

std::filesystem::path HoldingStartMarkPath(const std::filesystem::path& lockPath)
{
    return lockPath.parent_path() / ("." + lockPath.filename().string() + ".start");
}

void SetHoldingStartWait(milliseconds wait)
{
    StartWaitMs() = wait.count();
}

void SetHoldingStartYield(milliseconds yield)
{
    YieldMs() = yield.count();
}

void TakeLockAtStart(std::optional<TBatchLock>& lock, const std::filesystem::path& lockPath,
                     const std::function<bool()>& holdsDocuments, seconds& waited)
{
    waited = seconds(0);
    lock.emplace(lockPath);
    if (lock->Held() || !holdsDocuments())
        return;
    const long long setMs = StartWaitMs();
    const auto began = steady_clock::now();
    const auto deadline = began + (setMs > 0 ? milliseconds(setMs) : seconds(HoldingStartWaitSeconds));
    const THoldingStartMark mark(lockPath);
    // The lock met may have gone already, even before it was looked at: it is tried again then.
    for (;;) {
        if (!LockShows(lockPath)) {
            lock.reset();
            lock.emplace(lockPath);
            if (lock->Held())
                break;
        }
        if (steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kLookEvery);
    }
    waited = duration_cast<seconds>(steady_clock::now() - began);
}

void LetHoldingStartGoFirst(const std::filesystem::path& lockPath, TBatchNotices& notices)
{
    try {
        const std::filesystem::path markPath = HoldingStartMarkPath(lockPath);
        const std::string own =
            TBatchLock::OwnerMark(static_cast<long>(::getpid()), TBatchLock::BootId(), TBatchLock::MachineId());
        auto last = steady_clock::now();
        for (;;) {
            std::string text;
            try {
                text = ReadFileSnapshot(markPath, 256).Bytes;
            } catch (const platform::Exception&) {
                return; // none, or none to be read now: nothing to wait for
            }
            // A lock there is judged as ever (HoldsOff): the start took it, or another batch did.
            if (text == own || LockShows(lockPath))
                return;
            // Bounded by the mark, not by the exchange: a mark left by a kill or planted holds
            // each process's exchanges off once, for moments.
            // Kept for a few marks: many planted ones each cost their moments once more.
            if (YieldedMarks().size() >= 64 && YieldedMarks().count(text) == 0)
                YieldedMarks().erase(YieldedMarks().begin());
            TYielded& yielded = YieldedMarks()[text];
            const auto now = steady_clock::now();
            yielded.waited += now - last;
            last = now;
            const long long setMs = YieldMs();
            if (yielded.waited >= (setMs > 0 ? milliseconds(setMs) : seconds(HoldingStartYieldSeconds))) {
                if (!yielded.told) {
                    yielded.told = true;
                    const std::string title = "Výmena nečaká na spustenie inej inštalácie.";
                    const std::string told =
                        "Súbor " + ShownPath(markPath) +
                        " hovorí, že iná inštalácia programu Viverada pri spustení čaká na zámok výmeny, aby presunula "
                        "svoje zadržané Trelvony, no zámok si do " + std::to_string(HoldingStartYieldSeconds) +
                        " s nevzala; výmeny pokračujú bez nej. Ak nad týmto pracovným priečinkom žiadna inštalácia "
                        "práve neštartuje, súbor odstráňte.";
                    try {
                        ErrorLog(title + "\r\n" + told);
                    } catch (const std::exception&) {
                        // The notice still tells the user.
                    }
                    notices.push_back({title, told});
                }
                return;
            }
            std::this_thread::sleep_for(kLookEvery);
        }
    } catch (const std::exception&) {
        // Nothing more to wait for: the lock decides.
    }
}
