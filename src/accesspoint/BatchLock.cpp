#include "accesspoint/BatchLock.h"

#include "accesspoint/BatchFiles.h"
#include "accesspoint/ExchangeLog.h"
#include "accesspoint/TDMI.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/InstanceLock.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kMarkWord = "viverada";

// The lock file that holds batches off at the moment, and since when; one per process. Told
// apart by what it holds and its time, not by its inode number, which a share may number anew
// at any look (sshfs).
struct THoldOff {
    std::filesystem::path path;
    std::string text;
    std::int64_t modifiedNs = 0;
    platform::TDateTime since = 0;
    bool told = false;
};

THoldOff& CurrentHoldOff()
{
    static THoldOff holdOff;
    return holdOff;
}

// A regular file of at most `limit` bytes, never read through a link and never waited on as a FIFO.
bool ReadSmallFile(const std::filesystem::path& path, std::string& text, std::size_t limit)
{
    try {
        text = ReadFileSnapshot(path, limit).Bytes;
        return true;
    } catch (const platform::Exception&) {
        return false;
    }
}

// How many locks this process holds now. Batches of one process take turns, so while one lock
// is held, a lock file with this process's mark is that lock.
std::atomic<int>& LocksHeldHere()
{
    static std::atomic<int> held{0};
    return held;
}

// The mark this process writes; its boot and machine ids are read once, as they never change
// while it runs (its process id does, in a forked child).
std::string OwnMark()
{
    static const std::string bootId = TBatchLock::BootId();
    static const std::string machineId = TBatchLock::MachineId();
    return TBatchLock::OwnerMark(static_cast<long>(::getpid()), bootId, machineId);
}

// True when `text` is the mark this process writes. Only this process writes it (its process id
// in this boot of this machine): without a boot id it tells nothing.
bool IsOwnMark(const std::string& text)
{
    static const bool bootKnown = !TBatchLock::BootId().empty();
    return bootKnown && text == OwnMark();
}

// True when the file is a regular file holding exactly the mark this process writes.
bool HoldsOwnMark(const std::filesystem::path& path)
{
    std::string text;
    return ReadSmallFile(path, text, 256) && IsOwnMark(text);
}

bool ProcessIsGone(long pid)
{
    if (pid <= 0)
        return false;
    if (pid == static_cast<long>(::getpid()))
        return true; // our own batches hold the flock; a mark of our id is from a dead namesake
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

namespace {

// Writes the whole mark and puts it on the disk: after a power cut an empty lock would read as
// another program's and hold every exchange off. The errno when that failed, else 0.
int WriteMark(int fd, const std::string& mark, const std::filesystem::path& lock)
{
    if (const int fault = InjectedCallFault("write", lock))
        return fault;
    if (const int error = WriteFully(fd, mark))
        return error;
    return ::fsync(fd) == 0 ? 0 : errno;
}

// link() answers so on file systems without hard links (FAT, exFAT, many shares).
bool HardLinksRefused(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK || error == EXDEV;
}

[[noreturn]] void CannotCreate(const std::filesystem::path& path, int error)
{
    throw platform::Exception("Súbor zámku " + path.string() + " nie je možné vytvoriť: " + std::strerror(error));
}

} // namespace

TBatchLock::TBatchLock(std::filesystem::path path) : path_(std::move(path))
{
    // The file is marked, synced and locked under a hidden name first and then given its own
    // name, so that a kill or power cut at any moment never leaves an unmarked lock: start-up
    // takes that for another program's and keeps it. Both steps fail when the name exists: of
    // two batches that test at the same moment, only one gets the lock.
    std::string temporary = (path_.parent_path() / ".viverada-XXXXXX").string();
    fd_ = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd_ < 0)
        CannotCreate(path_, errno);
    ::fchmod(fd_, 0644);
    ::flock(fd_, LOCK_EX | LOCK_NB); // a file nobody else knows yet
    const std::string mark = OwnMark();
    auto giveUp = [&](int error) {
        ::unlink(temporary.c_str());
        ::close(fd_);
        fd_ = -1;
        CannotCreate(path_, error);
    };
    if (const int error = WriteMark(fd_, mark, path_))
        giveUp(error);
    bool linked = false;
    const int placed = PlaceNoReplace(temporary, path_, linked);
    if (placed != 0 || linked)
        ::unlink(temporary.c_str());
    if (placed == 0) {
        state_ = TState::Held;
        ++LocksHeldHere();
        return;
    }
    ::close(fd_);
    fd_ = -1;
    if (placed == EEXIST)
        return;
    if (!HardLinksRefused(placed))
        CannotCreate(path_, placed);

    // Neither: the name itself is created exclusively and marked at once. A kill in that moment
    // can leave it unmarked; nothing better exists on such a file system.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        if (errno == EEXIST)
            return;
        CannotCreate(path_, errno);
    }
    ::flock(fd_, LOCK_EX | LOCK_NB);
    if (const int error = WriteMark(fd_, mark, path_)) {
        // A lock without its mark would hold every exchange off for good.
        ::unlink(path_.c_str());
        ::close(fd_);
        fd_ = -1;
        CannotCreate(path_, error);
    }
    state_ = TState::Held;
    ++LocksHeldHere();
}

TBatchLock::~TBatchLock()
{
    if (fd_ < 0)
        return;
    // Remove only the file this lock created: it may have been deleted meanwhile and a new
    // lock of another batch put in its place.
    struct stat own {};
    struct stat present {};
    const bool looked = ::fstat(fd_, &own) == 0 && ::lstat(path_.c_str(), &present) == 0;
    // Some shares give a linked name an inode number of its own (sshfs), so the name need not
    // show the file this lock wrote: then the mark tells, as no other batch of this process runs.
    if (looked && ((own.st_dev == present.st_dev && own.st_ino == present.st_ino) ||
                   (S_ISREG(present.st_mode) && LocksHeldHere() == 1 && HoldsOwnMark(path_))))
        ::unlink(path_.c_str());
    ::close(fd_); // releases the flock
    --LocksHeldHere();
}

bool TBatchLock::Exists(const std::filesystem::path& path)
{
    std::error_code error;
    // A dangling link counts too: creating the file through it would fail.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

bool TBatchLock::HoldsOff(const std::filesystem::path& path, TBatchNotices& notices)
{
    THoldOff& holdOff = CurrentHoldOff();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (!Exists(path)) {
            holdOff = {};
            return false;
        }
        info = {};
    }
    std::string mark;
    if (!S_ISREG(info.st_mode) || !ReadSmallFile(path, mark, 256))
        mark.clear();
    // A lock of this process while it holds none was left by one whose name did not show as its
    // own at its end; nothing else writes this process's mark.
    if (LocksHeldHere() == 0 && IsOwnMark(mark) && ::unlink(path.c_str()) == 0) {
        holdOff = {};
        return false;
    }
    const platform::TDateTime now = platform::Now();
    const std::int64_t modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    if (holdOff.path != path || holdOff.text != mark || holdOff.modifiedNs != modifiedNs)
        holdOff = {path, mark, modifiedNs, now, false};
    const long long heldSeconds = std::llround((now - holdOff.since) * 24 * 3600);
    if (!holdOff.told && heldSeconds >= LongHoldOffMinutes * 60LL) {
        holdOff.told = true;
        const std::string text = "Súbor " + ShownPath(path) + " bráni výmene dokladov od " +
                                 platform::FormatLogStamp(holdOff.since) +
                                 ". Vytvoril ho iný program alebo iná kópia programu Viverada a program ho "
                                 "neodstráni; keď ho už nikto nepotrebuje, odstráňte ho.";
        const std::string title = "Výmena s poštárom je pozastavená.";
        try {
            ErrorLog(title + "\r\n" + text);
        } catch (const std::exception&) {
            // The notice below still tells the user.
        }
        notices.push_back({title, text});
    }
    return true;
}

std::string TBatchLock::OwnerMark(long pid, const std::string& bootId, const std::string& machineId)
{
    std::string mark = std::string(kMarkWord) + " " + std::to_string(pid) + " " + bootId;
    if (!machineId.empty())
        mark += " " + machineId;
    return mark + "\n";
}

namespace {

// The first line of a small system file, without its line end; "" when it cannot be read.
std::string SystemId(const std::filesystem::path& file)
{
    std::string text;
    if (!ReadSmallFile(file, text, 64))
        return {};
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    // One word: a mark is read back by splitting at blanks.
    return text.find(' ') == std::string::npos ? text : std::string();
}

} // namespace

std::string TBatchLock::BootId()
{
    return SystemId("/proc/sys/kernel/random/boot_id");
}

std::string TBatchLock::MachineId()
{
    std::string id = SystemId("/etc/machine-id");
    if (id.empty())
        id = SystemId("/var/lib/dbus/machine-id");
    return id;
}

bool TBatchLock::IsOwnDeadLock(const std::filesystem::path& path)
{
    std::string text;
    if (!ReadSmallFile(path, text, 256))
        return false;
    std::istringstream fields(text);
    std::string word;
    long pid = 0;
    std::string bootId;
    std::string machineId;
    if (!(fields >> word >> pid) || word != kMarkWord || pid <= 0)
        return false;
    fields >> bootId >> machineId;
    if (text != OwnerMark(pid, bootId, machineId))
        return false; // anything more or less is not a mark we wrote
    // A copy on another machine sharing the folder may hold it, its flock unseen from here.
    if (!machineId.empty() && machineId != MachineId())
        return false;
    // Every live batch holds the flock on its lock: one that is held is never stale.
    bool flockKnown = true;
    try {
        if (platform::IsFileLockedElsewhere(path))
            return false;
    } catch (const platform::Exception&) {
        flockKnown = false; // no flock on this file system to tell by
    }
    const std::string currentBoot = BootId();
    if (!bootId.empty() && !currentBoot.empty() && bootId != currentBoot)
        return true; // every process of an earlier boot is gone
    // Ours, from this machine and this boot, and no flock held: stale whatever its process id
    // (which may now belong to another process). Without flocks only the process id can tell.
    return flockKnown || ProcessIsGone(pid);
}
