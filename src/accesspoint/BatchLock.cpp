#include "accesspoint/BatchLock.h"

#include "accesspoint/BatchFiles.h"
#include "accesspoint/ExchangeLog.h"
#include "accesspoint/FileSteps.h"
#include "accesspoint/TDMI.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/ExecutablePath.h"
#include "platform/InstanceLock.h"
#include "platform/Workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

constexpr const char* kMarkWord = "viverada";
// Ends a mark whose batch writes it again on a timer.
constexpr const char* kRewrittenWord = "rewritten";

// What a mark of this program tells; read back only from the exact text OwnerMark writes.
struct TMark {
    long pid = 0;
    std::string bootId;
    std::string machineId;
    bool rewritten = false;
};

std::optional<TMark> ReadMark(const std::string& text)
{
    std::istringstream fields(text);
    std::string word;
    TMark mark;
    if (!(fields >> word >> mark.pid) || word != kMarkWord || mark.pid <= 0)
        return std::nullopt;
    std::vector<std::string> ids;
    for (std::string id; ids.size() < 4 && fields >> id;)
        ids.push_back(id);
    if (ids.size() == 3 && ids[2] == kRewrittenWord) {
        mark.rewritten = true;
        mark.bootId = ids[0] == "-" ? "" : ids[0];
        mark.machineId = ids[1] == "-" ? "" : ids[1];
    } else if (ids.size() <= 2) {
        mark.bootId = ids.empty() ? "" : ids[0];
        mark.machineId = ids.size() < 2 ? "" : ids[1];
    } else {
        return std::nullopt;
    }
    // Anything more or less is not a mark we wrote.
    if (text != TBatchLock::OwnerMark(mark.pid, mark.bootId, mark.machineId, mark.rewritten))
        return std::nullopt;
    return mark;
}

// How long before this boot a lock must have been written for start-up to take it for a dead
// batch's: a noted lock of a batch that writes it on a timer needs only two writings to spare (a
// disk copied while it ran carries the note, yet its batch would have written it since); any
// other, the clocks' margin.
std::chrono::seconds BootMargin(bool noted, const std::optional<TMark>& mark)
{
    if (noted && mark && mark->rewritten)
        return std::chrono::seconds(TBatchLock::NotedUnwrittenSeconds);
    return std::chrono::minutes(TBatchLock::ClockMarginMinutes);
}

// The lock file that holds batches off at the moment, and since when; one per process. Told
// apart by what it holds and its time, not by its inode number, which a share may number anew
// at any look (sshfs).
struct THoldOff {
    std::filesystem::path path;
    std::string text;
    std::int64_t modifiedNs = 0;
    platform::TDateTime since = 0;
    bool told = false;
    // When the lock was last written, on this program's clock, once the wait's notice has read the
    // folder's clock for it: every held-off look tells it, and reading that clock writes a file.
    std::optional<std::chrono::system_clock::time_point> written;
    std::int64_t writtenNs = 0; // the lock's own time `written` was read for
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

std::optional<TBatchLock::TFolderClock> ReadFolderClock(const std::filesystem::path& folder);
bool RemoveIfLeftUnwritten(const std::filesystem::path& path, const std::string& mark, std::int64_t modifiedNs,
                           std::int64_t writtenNs, std::chrono::seconds limit);
std::string HostName();
bool WrittenBeforeThisBoot(const std::filesystem::path& path, std::int64_t writtenNs, std::chrono::seconds margin);

// How many locks this process holds now. Batches of one process take turns, so while one lock
// is held, a lock file with this process's mark is that lock.
std::atomic<int>& LocksHeldHere()
{
    static std::atomic<int> held{0};
    return held;
}

// The machine and boot a test plays; none: the system's own.
std::optional<TBatchLock::TThisMachine>& PlayedMachine()
{
    static std::optional<TBatchLock::TThisMachine> played;
    return played;
}

// The mark this process writes; the system's boot and machine ids are read once, as they never
// change while it runs (its process id does, in a forked child).
std::string OwnMark()
{
    const long pid = static_cast<long>(::getpid());
    if (const auto& played = PlayedMachine())
        return TBatchLock::OwnerMark(pid, played->BootId, played->MachineId);
    static const std::string bootId = TBatchLock::BootId();
    static const std::string machineId = TBatchLock::MachineId();
    return TBatchLock::OwnerMark(pid, bootId, machineId);
}

// True when `text` is the mark this process writes. Without a boot id it tells nothing. Another
// process may write the same mark: a twin of one container image (the same process id in a pid
// namespace of its own, the same boot id and machine id).
bool IsOwnMark(const std::string& text)
{
    return !TBatchLock::BootId().empty() && text == OwnMark();
}

// True when the file is a regular file holding exactly the mark this process writes.
bool HoldsOwnMark(const std::filesystem::path& path)
{
    std::string text;
    return ReadSmallFile(path, text, 256) && IsOwnMark(text);
}

// The notes beside the executable (TBatchLock::NotesPath): the marks of the locks this
// installation placed and did not remove, oldest first; past the bound the oldest goes (its lock
// is then judged by its times, as an earlier version's).
constexpr std::size_t kMaxNotes = 16;
constexpr std::size_t kMaxNotesBytes = 64 * 1024;

// The lock a note names: its mark without the line end and its path as noted.
std::pair<std::string, std::string> NotedLock(const std::filesystem::path& lock, const std::string& mark)
{
    std::string line = mark;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return {line, lock.lexically_normal().string()};
}

// The notes' line for a lock at `lock` holding `mark`; "" for a path that would break the line.
std::string NoteLine(const std::filesystem::path& lock, const std::string& mark)
{
    const auto [noted, where] = NotedLock(lock, mark);
    if (where.empty() || where.find_first_of("\t\r\n") != std::string::npos)
        return {};
    return noted + "\t" + where + "\t" + TBatchLock::MachineName();
}

// One line of the notes, read back: the lock's mark and path, and the machine it names (none in an
// earlier version's line). std::nullopt for a line of another shape, which is kept as it is.
struct TNote {
    std::string mark;
    std::string lock;
    std::optional<std::string> machine;
};

std::optional<TNote> ReadNote(const std::string& line)
{
    const auto first = line.find('\t');
    if (first == std::string::npos)
        return std::nullopt;
    const auto second = line.find('\t', first + 1);
    TNote note{line.substr(0, first), line.substr(first + 1, second == std::string::npos ? second : second - first - 1), {}};
    if (second != std::string::npos) {
        note.machine = line.substr(second + 1);
        if (note.machine->find('\t') != std::string::npos)
            return std::nullopt;
    }
    return note;
}

// True when `line` notes the lock at `lock` holding `mark`, whatever machine it names.
bool NotesLock(const std::string& line, const std::pair<std::string, std::string>& lock)
{
    const std::optional<TNote> note = ReadNote(line);
    return note && note->mark == lock.first && note->lock == lock.second;
}

// The notes' lines; none where there is no file; std::nullopt where the file did not read whole
// (a read cut short, an error, anything but a small regular file): nothing can be told of it then,
// and writing it anew would lose the notes it holds.
std::optional<std::vector<std::string>> ReadNoteLines()
{
    std::string text;
    try {
        text = ReadFileSnapshot(TBatchLock::NotesPath(), kMaxNotesBytes).Bytes;
    } catch (const platform::FileReadError& error) {
        if (error.Kind() != platform::FileReadError::TKind::Missing)
            return std::nullopt;
    } catch (const platform::Exception&) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// One process's notes are changed one at a time.
std::mutex& NotesMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Writes the notes as `lines` (none: removes them), through a temporary file and a rename, so
// that a kill leaves them as before or after, and on the disk before it returns. False when they
// could not be written.
bool WriteNoteLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& each : lines)
        text += each + "\n";
    const std::filesystem::path file = TBatchLock::NotesPath();
    if (lines.empty()) {
        if (::unlink(file.c_str()) != 0)
            return false;
        try {
            SyncFolder(file.parent_path());
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }
    const std::string temporary = file.string() + ".new";
    // O_NONBLOCK: a FIFO under the name fails at once instead of waiting for a reader.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (WriteSyncedAndClose(fd, text) != 0 || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    try {
        SyncFolder(file.parent_path());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Changes the notes beside the executable for the lock at `lock` holding `mark`: `noted` adds
// its line where none notes it, else drops every line that does (an earlier version's too). A note
// that cannot be changed is let be, and so are notes that did not read whole: a batch not noted
// leaves its lock to be judged by its times alone, as a twin's; a note not dropped stays, harmless,
// as its lock is gone (a lock of that mark is this process's or a copied disk's original's).
void ChangeNote(const std::filesystem::path& lock, const std::string& mark, bool noted) noexcept
{
    try {
        const std::string line = NoteLine(lock, mark);
        if (line.empty())
            return;
        const auto named = NotedLock(lock, mark);
        const std::lock_guard guard(NotesMutex());
        std::optional<std::vector<std::string>> lines = ReadNoteLines();
        if (!lines)
            return;
        const auto notesIt = [&named](const std::string& each) { return NotesLock(each, named); };
        if (noted == std::any_of(lines->begin(), lines->end(), notesIt))
            return;
        if (noted) {
            lines->push_back(line);
            if (lines->size() > kMaxNotes)
                lines->erase(lines->begin(), lines->end() - kMaxNotes);
        } else {
            std::erase_if(*lines, notesIt);
        }
        WriteNoteLines(*lines);
    } catch (const std::exception&) {
        // Left as it was.
    }
}

// Notes `mark` for the lock at `lock`, on the disk before the lock is placed: a power cut never
// leaves a lock whose note is lost.
void NoteOwnLock(const std::filesystem::path& lock, const std::string& mark) noexcept
{
    ChangeNote(lock, mark, true);
}

// Drops the note of a lock once the lock is removed: a copy of this disk made later (an image
// for another PC) carries no note of a lock that may be placed again under the same mark (every
// batch of one process writes the same).
void UnnoteOwnLock(const std::filesystem::path& lock, const std::string& mark) noexcept
{
    ChangeNote(lock, mark, false);
}

// The locks this process could not remove when their batch ended (the share did not answer):
// only this process knows them for its own, as a twin writes the same mark.
struct TLeftBehind {
    std::mutex mutex;
    // Each with the folder it was made in, where that could be looked at.
    std::map<std::filesystem::path, std::optional<TFolderIdentity>> paths;
};

TLeftBehind& LeftBehind()
{
    static TLeftBehind left;
    return left;
}

void RememberLeftBehind(const std::filesystem::path& path, const std::optional<TFolderIdentity>& folder) noexcept
{
    TLeftBehind& left = LeftBehind();
    const std::lock_guard guard(left.mutex);
    try {
        left.paths.insert_or_assign(path, folder);
    } catch (const std::exception&) {
        // Out of memory: the lock is told after an hour like any other.
    }
}

// Removes the lock this process left at `path` while the name still shows its mark; true when
// it did. Forgets it once the name shows anything else: its own lock is gone then.
bool RemoveLeftBehind(const std::filesystem::path& path, bool regular, const std::string& text)
{
    TLeftBehind& left = LeftBehind();
    const std::lock_guard guard(left.mutex);
    if (!left.paths.contains(path))
        return false;
    if (!regular || !IsOwnMark(text)) {
        left.paths.erase(path);
        return false;
    }
    if (InjectedCallFault("unlink", path) != 0 || ::unlink(path.c_str()) != 0)
        return false; // still unanswered: the next batch tries again
    left.paths.erase(path);
    UnnoteOwnLock(path, text);
    return true;
}

// Forgets the lock left at `path` once it is seen gone from the folder it was made in; a share
// not mounted shows no lock there and says nothing of it.
void ForgetLeftBehindIfGone(const std::filesystem::path& path)
{
    TLeftBehind& left = LeftBehind();
    const std::lock_guard guard(left.mutex);
    const auto found = left.paths.find(path);
    if (found != left.paths.end() && found->second && SeenGoneFrom(path, *found->second))
        left.paths.erase(found);
}

// True where every process that opens the file reaches one inode, so that the flock of a live
// batch shows to all: local file systems. Not on shares: sshfs gives every name and every mount
// an inode of its own, and other machines see no flock at all; nor where the type is not told.
bool FlocksShowToAll(const std::filesystem::path& path)
{
    if (InjectedCallFault("statfs", path) != 0)
        return false;
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0)
        return false;
    // ext2/3/4, XFS, Btrfs, tmpfs, ramfs, F2FS, FAT, exFAT, NTFS (ntfs3), ZFS, ReiserFS, JFS,
    // bcachefs, NILFS, HFS+, overlayfs.
    constexpr unsigned long kLocal[] = {0xEF53,     0x58465342, 0x9123683E, 0x01021994, 0x858458F6, 0xF2F52010,
                                        0x4D44,     0x2011BAB0, 0x7366746E, 0x2FC12FC1, 0x52654973, 0x3153464A,
                                        0xCA451A4E, 0x3434,     0x482B,     0x794C7630};
    const auto type = static_cast<unsigned long>(info.f_type);
    return std::find(std::begin(kLocal), std::end(kLocal), type) != std::end(kLocal);
}

// True in the machine's own pid namespace: there a process id names one process of the whole
// machine. In a container's (or a sandbox's) it says nothing of the processes of another one
// that shares the boot id and the machine id.
bool InInitialPidNamespace()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/ns/pid", error).string() == "pid:[4026531836]";
}

// The process's command name (its executable's, cut to 15 bytes), readable for any user's
// process; "" when it cannot be read.
std::string CommandName(long pid)
{
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
}

// When the process began, in seconds since the epoch; 0 when it cannot be told.
std::time_t StartTime(long pid)
{
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    long long bootTime = 0;
    std::ifstream system("/proc/stat");
    for (std::string line; std::getline(system, line);)
        if (line.starts_with("btime "))
            bootTime = std::atoll(line.c_str() + 6);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!fields || bootTime <= 0 || ticksPerSecond <= 0 || (ticks = std::strtoull(field.c_str(), nullptr, 10)) == 0)
        return 0;
    return static_cast<std::time_t>(bootTime + static_cast<long long>(ticks / ticksPerSecond));
}

// True only when this process knows that `pid` runs no batch that wrote, at `written`, a lock of
// this machine and boot: no process has that id, or it is this process, holding no lock, or the
// process that has it is another program begun well after the lock was written (its id taken
// since). A process of the same name is taken for a copy of this program, even when it began
// later: a second installation renamed apart is the one it would miss, and a lock kept too long
// is told, while a batch run twice posts documents twice.
bool ProcessIsGone(long pid, std::time_t written)
{
    if (pid <= 0 || !InInitialPidNamespace())
        return false;
    if (pid == static_cast<long>(::getpid()))
        return LocksHeldHere() == 0; // left by a process of our id that has ended, or by us
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return true;
    static const std::string ownName = CommandName(::getpid());
    const std::string name = CommandName(pid);
    if (name.empty() || ownName.empty() || name == ownName)
        return false;
    // The clocks of a share's server and of this machine may differ a little.
    constexpr std::time_t kClockSlack = 60;
    const std::time_t began = StartTime(pid);
    return began != 0 && began > written + kClockSlack;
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

// The note of a lock being placed, from before it is placed until this ends, where the lock was
// not kept: a note that stays names a lock this installation's batch may have left.
class TNoteWhilePlaced {
public:
    TNoteWhilePlaced(const std::filesystem::path& lock, const std::string& mark) : lock_(lock), mark_(mark)
    {
        NoteOwnLock(lock_, mark_);
    }
    ~TNoteWhilePlaced()
    {
        if (!kept_)
            UnnoteOwnLock(lock_, mark_);
    }
    TNoteWhilePlaced(const TNoteWhilePlaced&) = delete;
    TNoteWhilePlaced& operator=(const TNoteWhilePlaced&) = delete;
    // The lock may stand under its name: the note stays until the lock is removed.
    void Keep() { kept_ = true; }

private:
    const std::filesystem::path& lock_;
    const std::string& mark_;
    bool kept_ = false;
};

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
    TNoteWhilePlaced note(path_, mark);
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
    if (placed == 0 && LockName(mark)) {
        note.Keep();
        Began(mark);
        return;
    }
    ::close(fd_);
    fd_ = -1;
    // Placed, yet the name did not read back as this lock (a short read on a share): the file may
    // be this lock's, left under the name; the next batch removes it if it still holds the mark.
    if (placed == 0) {
        note.Keep();
        RememberLeftBehind(path_, FolderIdentityOf(path_.parent_path()));
    }
    if (placed == 0 || placed == EEXIST)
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
    note.Keep();
    Began(mark);
}

namespace {

std::atomic<long long>& RewritePeriodMs()
{
    static std::atomic<long long> period{0};
    return period;
}

} // namespace

void TBatchLock::SetRewritePeriod(std::chrono::milliseconds period)
{
    RewritePeriodMs() = period.count();
}

struct TBatchLock::TRewriter {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool ended = false;
};

void TBatchLock::Began(const std::string& mark)
{
    state_ = TState::Held;
    mark_ = mark;
    folder_ = FolderIdentityOf(path_.parent_path());
    ++LocksHeldHere();
    // The timer writes through a descriptor of its own, so that a write hung on a share that
    // stopped answering never holds up the batch's end: the task then ends on its own.
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return; // written at every document only
    const long long setMs = RewritePeriodMs();
    const std::chrono::milliseconds period(setMs > 0 ? setMs : RewriteSeconds * 1000LL);
    try {
        auto rewriter = std::make_shared<TRewriter>();
        // On a kept thread: locks taken in a row start no thread each, and one stuck holds no other.
        platform::Workers().Run([rewriter, fd, mark, period] {
            std::unique_lock guard(rewriter->mutex);
            while (!rewriter->wake.wait_for(guard, period, [&] { return rewriter->stop; })) {
                guard.unlock();
                // The bytes are the ones there already: a reader, a kill or a power cut meanwhile sees the mark.
                (void)!::pwrite(fd, mark.data(), mark.size(), 0);
                guard.lock();
            }
            ::close(fd);
            rewriter->ended = true;
            rewriter->wake.notify_all();
        });
        rewriter_ = std::move(rewriter);
    } catch (const std::exception&) {
        ::close(fd); // no thread to be had: written at every document only
    }
}

void TBatchLock::StopRewriting() noexcept
{
    if (!rewriter_)
        return;
    std::unique_lock guard(rewriter_->mutex);
    rewriter_->stop = true;
    rewriter_->wake.notify_all();
    // A write hung on a share is left to end by itself.
    rewriter_->wake.wait_for(guard, std::chrono::seconds(2), [this] { return rewriter_->ended; });
}

bool TBatchLock::LockName(const std::string& mark)
{
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT && errno != ELOOP; // unanswered: held, as a lock of the early flock alone
    struct stat own {};
    struct stat named {};
    if (::fstat(fd_, &own) == 0 && ::fstat(fd, &named) == 0 && own.st_dev == named.st_dev && own.st_ino == named.st_ino) {
        ::close(fd); // the name shows the file locked already
        return true;
    }
    std::string text(mark.size() + 1, '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
    // Anything but our mark: another batch took the name in the moment between.
    if (!S_ISREG(named.st_mode) || got != static_cast<ssize_t>(mark.size()) || text.substr(0, mark.size()) != mark) {
        ::close(fd);
        return false;
    }
    ::flock(fd, LOCK_EX | LOCK_NB);
    nameFd_ = fd;
    return true;
}

bool TBatchLock::ShowsThisLock(const struct stat& present) const
{
    bool answered = false;
    for (const int fd : {fd_, nameFd_}) {
        struct stat own {};
        if (fd < 0 || ::fstat(fd, &own) != 0)
            continue;
        answered = true;
        if (own.st_dev == present.st_dev && own.st_ino == present.st_ino)
            return true;
    }
    // The share was mounted anew under the batch: its files no longer answer, and the name
    // shows only what the file holds. Batches of one process take turns, so it is this one's.
    return !answered && S_ISREG(present.st_mode) && LocksHeldHere() == 1 && HoldsOwnMark(path_);
}

TBatchLock::~TBatchLock()
{
    if (fd_ < 0)
        return;
    StopRewriting();
    // Remove only the file this lock created: it may have been deleted meanwhile and a new lock
    // of another batch put in its place, with the very same mark where a twin wrote it.
    struct stat present {};
    bool left = false;
    if (::lstat(path_.c_str(), &present) != 0) {
        // The share does not answer, or went with its folders: the next batch sees.
        left = errno != ENOENT || !folder_ || !SeenGoneFrom(path_, *folder_);
    } else if (ShowsThisLock(present)) {
        int error = InjectedCallFault("unlink", path_);
        if (error == 0 && ::unlink(path_.c_str()) != 0)
            error = errno;
        left = error != 0 && (error != ENOENT || !folder_ || !SeenGoneFrom(path_, *folder_));
    }
    if (left)
        RememberLeftBehind(path_, folder_);
    else
        UnnoteOwnLock(path_, mark_);
    if (nameFd_ >= 0)
        ::close(nameFd_);
    ::close(fd_); // releases the flock
    --LocksHeldHere();
}

void TBatchLock::Refresh() noexcept
{
    if (fd_ < 0 || mark_.empty())
        return;
    // The bytes are the ones there already: a reader, a kill or a power cut meanwhile sees the mark.
    (void)!::pwrite(fd_, mark_.data(), mark_.size(), 0);
}

bool TBatchLock::StillStands() const noexcept
{
    const TStanding standing = Standing();
    return standing == TStanding::Stands || standing == TStanding::Unanswered;
}

TBatchLock::TStanding TBatchLock::Standing(std::string* failure) const noexcept
{
    if (fd_ < 0 || mark_.empty())
        return TStanding::Taken;
    try {
        // By its bytes: a share may number the name anew at any look (sshfs).
        return ReadFileSnapshot(path_, 256).Bytes == mark_ ? TStanding::Stands : TStanding::Taken;
    } catch (const platform::FileReadError& error) {
        if (failure)
            *failure = error.what();
        if (error.Kind() == platform::FileReadError::TKind::Failed)
            return TStanding::Unanswered;
        if (error.Kind() != platform::FileReadError::TKind::Missing)
            return TStanding::Taken; // something else under the name
        // "No such file" also comes from a share that went or was mounted anew under the batch:
        // only the very folder the lock was made in, listed without it, tells it was taken.
        return folder_ && SeenGoneFrom(path_, *folder_) ? TStanding::Taken : TStanding::Unreachable;
    } catch (const std::exception&) {
        return TStanding::Unanswered;
    }
}

bool TBatchLock::Exists(const std::filesystem::path& path)
{
    std::error_code error;
    // A dangling link counts too: creating the file through it would fail.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

namespace {

constexpr const char* kWaitText = "Výmena s poštárom je pozastavená: ";

// A moment as a message names it, to the minute: "dd.mm.yyyy hh:nn".
std::string MinuteStamp(std::chrono::system_clock::time_point at)
{
    return platform::FormatLogStamp(platform::FromTimePoint(at)).substr(0, 16);
}

// How long the exchanges must have seen a lock of another boot unwritten, and the folder's clock
// put its last writing back, before they take it for a killed batch's: for one this installation
// noted, two writings of its timer missed; for a twin's, minutes.
struct TUnwrittenLimits {
    std::chrono::seconds seen;
    std::chrono::seconds unwritten;
};

TUnwrittenLimits UnwrittenLimits(bool noted)
{
    using namespace std::chrono;
    if (noted)
        return {seconds(TBatchLock::NotedUnwrittenSeconds), seconds(TBatchLock::NotedUnwrittenSeconds)};
    return {minutes(TBatchLock::SeenUnwrittenMinutes), minutes(TBatchLock::UnwrittenMinutes)};
}

// The reason and step for a lock of this program `ours`, last written `written` on this program's
// clock, in the way of batches since `since`, taken for a killed batch's after `limits`.
std::pair<std::string, std::string> WrittenReason(const std::string& ours, std::chrono::system_clock::time_point written,
                                                  platform::TDateTime since, const TUnwrittenLimits& limits)
{
    using namespace std::chrono;
    const auto goesOn = std::max(platform::ToTimePoint(since) + limits.seen, written + limits.unwritten);
    // To the next whole minute: the exchange at the minute named finds it removable.
    const auto shown = ceil<minutes>(goesOn);
    return {ours + "; naposledy bol zapísaný " + MinuteStamp(floor<minutes>(written)) +
                ". Ak sa táto výmena už skončila, program ho odstráni.",
            "Ak ho dovtedy nikto neprepíše, výmena pokračuje pri prvej komunikácii po " + MinuteStamp(shown) + "."};
}

// Why the lock at `path`, in the way of batches since `since`, holds them off, and when they go
// on, in the user's words: the reason and the step. Looks only, but for the folder's clock, which
// is read once for the lock `holdOff` judges while that lock stays as it was.
std::pair<std::string, std::string> WaitReason(const std::filesystem::path& path, platform::TDateTime since,
                                               THoldOff* holdOff)
{
    const std::string lock = "súbor zámku " + ShownPath(path);
    const std::string afterItsEnd = "Výmena pokračuje pri najbližšej komunikácii po jej skončení.";
    const std::string afterRemoval = "Výmena pokračuje pri najbližšej komunikácii po jeho odstránení.";
    platform::TFileSnapshot snapshot;
    try {
        snapshot = ReadFileSnapshot(path, 256);
    } catch (const platform::FileReadError& error) {
        using TKind = platform::FileReadError::TKind;
        if (error.Kind() == TKind::Failed)
            return {lock + " nie je možné čítať, ide o chybu pracovného priečinka alebo zdieľaného disku (" +
                        ShownText(error.what()) + ").",
                    "Výmena pokračuje pri najbližšej komunikácii, keď pracovný priečinok odpovie."};
        if (error.Kind() == TKind::Missing)
            return {lock + " medzitým vytvorila a odstránila iná výmena.", "Výmena pokračuje pri najbližšej komunikácii."};
        return {lock + " nie je súbor zámku programu Viverada; program ho neodstráni.", afterRemoval};
    } catch (const std::exception& error) {
        return {lock + " nie je možné čítať: " + ShownText(error.what()) + ".",
                "Výmena pokračuje pri najbližšej komunikácii, keď pracovný priečinok odpovie."};
    }
    const std::optional<TMark> mark = ReadMark(snapshot.Bytes);
    if (!mark)
        return {lock + " vytvoril iný program; program Viverada ho neodstráni.", afterRemoval};
    const std::string process = " (proces " + std::to_string(mark->pid) + ")";
    if (!mark->machineId.empty() && mark->machineId != TBatchLock::MachineId())
        return {lock + " patrí výmene programu Viverada na inom počítači" + process + ".", afterItsEnd};
    if (!mark->bootId.empty() && mark->bootId == TBatchLock::BootId()) {
        if (IsOwnMark(snapshot.Bytes))
            return {lock + " zostal po predchádzajúcej výmene tohto programu a zatiaľ ho nie je možné odstrániť.",
                    "Program ho skúsi odstrániť pri najbližšej komunikácii."};
        return {lock + " patrí výmene inej kópie programu Viverada na tomto počítači" + process + ".", afterItsEnd};
    }
    const std::string otherBoot = " na tomto počítači pred jeho reštartom alebo na počítači nainštalovanom z toho "
                                  "istého obrazu disku" + process;
    if (!mark->rewritten)
        return {lock + " patrí výmene staršej verzie programu Viverada" + otherBoot + ".", afterRemoval};
    const std::string ours = lock + " patrí výmene programu Viverada" + otherBoot;
    try {
        if (platform::IsFileLockedElsewhere(path))
            return {ours + "; táto výmena stále beží.", afterItsEnd};
    } catch (const platform::Exception&) {
        // No flock on this file system to tell by: the lock's time tells.
    }
    // Removed at the first look once this process has seen it unwritten and the folder's clock
    // puts its last writing back, each for as long as UnwrittenLimits says.
    const TUnwrittenLimits limits = UnwrittenLimits(TBatchLock::IsNotedOwnOfAnotherBoot(path, snapshot.Bytes));
    using namespace std::chrono;
    const std::int64_t writtenNs = std::max(snapshot.ModifiedNs, snapshot.ChangedNs);
    const bool judged = holdOff && holdOff->text == snapshot.Bytes && holdOff->modifiedNs == snapshot.ModifiedNs;
    if (!judged || !holdOff->written || holdOff->writtenNs != writtenNs) {
        const auto folder = ReadFolderClock(path.parent_path());
        if (!folder)
            return {ours + ". Program ho nemôže odstrániť, kým nemôže zapisovať do priečinka IMPORT.", afterRemoval};
        // How long ago by the folder's clock, taken back from this program's.
        const auto at = platform::NowTimePoint() - nanoseconds(std::max<std::int64_t>(folder->StampNs - writtenNs, 0));
        if (!judged)
            return WrittenReason(ours, at, since, limits);
        holdOff->written = at;
        holdOff->writtenNs = writtenNs;
    }
    return WrittenReason(ours, *holdOff->written, since, limits);
}

} // namespace

void TBatchLock::TellWait(const std::filesystem::path& path, TBatchNotices& notices)
{
    THoldOff& holdOff = CurrentHoldOff();
    const bool judged = holdOff.path == path;
    const platform::TDateTime since = judged ? holdOff.since : platform::Now();
    TBatchNotice notice;
    const auto [why, step] = WaitReason(path, since, judged ? &holdOff : nullptr);
    // Untitled: the status line's first line then says why, and the step when it goes on.
    notice.Text = kWaitText + why + "\r\n" + step;
    notice.Step = step;
    notice.Waits = 1;
    notices.push_back(std::move(notice));
}

bool TBatchLock::HoldsOff(const std::filesystem::path& path, TBatchNotices& notices)
{
    THoldOff& holdOff = CurrentHoldOff();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (!Exists(path)) {
            ForgetLeftBehindIfGone(path);
            holdOff = {};
            return false;
        }
        info = {};
    }
    std::string mark;
    try {
        if (S_ISREG(info.st_mode))
            mark = ReadFileSnapshot(path, 256).Bytes;
    } catch (const platform::FileReadError& error) {
        // A share may answer a look from what it kept of a name for seconds (sshfs): opened, the
        // lock is gone, and the batch's own try tells the truth.
        if (error.Kind() == platform::FileReadError::TKind::Missing) {
            holdOff = {};
            return false;
        }
    } catch (const std::exception&) {
        // Unread: held off as any lock.
    }
    // A lock this process left, when it could not remove it at its batch's end.
    if (LocksHeldHere() == 0 && RemoveLeftBehind(path, S_ISREG(info.st_mode), mark)) {
        holdOff = {};
        return false;
    }
    const std::int64_t modifiedNs = platform::NanosecondsOf(info.st_mtim);
    const std::int64_t writtenNs = std::max(modifiedNs, platform::NanosecondsOf(info.st_ctim));
    const bool noted = S_ISREG(info.st_mode) && IsNotedOwnOfAnotherBoot(path, mark);
    const bool seen = holdOff.path == path && holdOff.text == mark && holdOff.modifiedNs == modifiedNs;
    // One this installation's batch left when its PC went down, written before this boot began:
    // it is not waited for. Judged as it first shows: its time only moves on, away from the boot.
    if (noted && !seen && WrittenBeforeThisBoot(path, writtenNs, BootMargin(noted, ReadMark(mark))) &&
        TBatchLock::RemoveIfStillSame(path, mark, modifiedNs)) {
        holdOff = {};
        return false;
    }
    const platform::TDateTime now = platform::Now();
    if (!seen)
        holdOff = {path, mark, modifiedNs, now, false};
    const long long heldSeconds = std::llround((now - holdOff.since) * 24 * 3600);
    // Judged again at every look: a lock that a killed batch of another boot left within minutes
    // of this boot is not known dead at start, and would hold exchanges off for good. A noted one
    // is this installation's, and where it runs on (a disk copied from a PC while it ran), its
    // timer writes it every RewriteSeconds: two writings missed tell it gone.
    const TUnwrittenLimits limits = UnwrittenLimits(noted);
    if (S_ISREG(info.st_mode) && heldSeconds >= limits.seen.count() &&
        RemoveIfLeftUnwritten(path, mark, modifiedNs, writtenNs, limits.unwritten)) {
        holdOff = {};
        return false;
    }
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
    TellWait(path, notices);
    return true;
}

std::string TBatchLock::OwnerMark(long pid, const std::string& bootId, const std::string& machineId, bool rewritten)
{
    std::string mark = std::string(kMarkWord) + " " + std::to_string(pid) + " ";
    if (rewritten)
        return mark + (bootId.empty() ? "-" : bootId) + " " + (machineId.empty() ? "-" : machineId) + " " + kRewrittenWord + "\n";
    mark += bootId;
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

// The machine's host name, one word; "" when the system tells none.
std::string HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    const std::string host(name);
    return host.find_first_of(" \t\r\n") == std::string::npos ? host : std::string();
}

std::chrono::nanoseconds& FolderClockAhead()
{
    static std::chrono::nanoseconds ahead{0};
    return ahead;
}

// The clock that stamps the files of `folder`, read by making a file there and removing it; the
// earlier of its two stamps counts, which puts a lock later. std::nullopt when no file can be made
// (a share gone, a folder this program may not change, where it could not remove a lock either).
std::optional<TBatchLock::TFolderClock> ReadFolderClock(const std::filesystem::path& folder)
{
    TBatchLock::TFolderClock clock;
    clock.Before = std::chrono::system_clock::now();
    if (InjectedCallFault("clock", folder) != 0)
        return std::nullopt;
    std::string name = (folder / ".viverada-XXXXXX").string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    const bool stamped = ::fstat(fd, &info) == 0;
    clock.After = std::chrono::system_clock::now();
    ::unlink(name.c_str());
    ::close(fd);
    if (!stamped)
        return std::nullopt;
    clock.StampNs = std::min(platform::NanosecondsOf(info.st_mtim), platform::NanosecondsOf(info.st_ctim)) + FolderClockAhead().count();
    return clock;
}

// True when the folder's clock, read now, puts the lock at `path`, last written at `writtenNs`,
// before this boot began with `margin` to spare (TBatchLock::WrittenBeforeBoot); false where
// either cannot be told.
bool WrittenBeforeThisBoot(const std::filesystem::path& path, std::int64_t writtenNs, std::chrono::seconds margin)
{
    const auto began = TBatchLock::BootBegan();
    const auto folder = ReadFolderClock(path.parent_path());
    return began && folder && TBatchLock::WrittenBeforeBoot(writtenNs, *folder, *began, margin);
}

} // namespace

std::string TBatchLock::BootId()
{
    if (const auto& played = PlayedMachine())
        return played->BootId;
    return SystemId("/proc/sys/kernel/random/boot_id");
}

std::string TBatchLock::MachineId()
{
    if (const auto& played = PlayedMachine())
        return played->MachineId;
    std::string id = SystemId("/etc/machine-id");
    if (id.empty())
        id = SystemId("/var/lib/dbus/machine-id");
    return id;
}

std::optional<std::chrono::system_clock::time_point> TBatchLock::BootBegan()
{
    using namespace std::chrono;
    if (const auto& played = PlayedMachine())
        return played->BootBegan;
    // Both follow this machine's clock as set now: a step of the clock moves the boot with it, and
    // each reading may differ from the other by a second. The earlier of the two counts.
    std::optional<system_clock::time_point> began;
    const auto earliest = [&began](system_clock::time_point at) {
        if (at.time_since_epoch() > seconds(0) && (!began || at < *began))
            began = at;
    };
    timespec now {};
    timespec sinceBoot {};
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0 && ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) == 0)
        earliest(system_clock::time_point(duration_cast<system_clock::duration>(
            nanoseconds(platform::NanosecondsOf(now) - platform::NanosecondsOf(sinceBoot)))));
    std::ifstream system("/proc/stat");
    for (std::string line; std::getline(system, line);)
        if (line.starts_with("btime "))
            earliest(system_clock::time_point(seconds(std::atoll(line.c_str() + 6))));
    return began;
}

void TBatchLock::SetThisMachine(std::optional<TThisMachine> machine)
{
    PlayedMachine() = std::move(machine);
}

bool TBatchLock::WrittenBeforeBoot(std::int64_t writtenNs, const TFolderClock& folder,
                                   std::chrono::system_clock::time_point bootBegan, std::chrono::seconds margin)
{
    using namespace std::chrono;
    // A share that tells no time answers 0 or thereabouts; no lock of ours is that old.
    constexpr std::int64_t kYear2000Ns = 946'684'800LL * 1'000'000'000;
    if (writtenNs < kYear2000Ns)
        return false;
    // The folder's clock runs ahead of this machine's by at least the stamp of the file made less
    // the moment it was surely made: taking that least lead puts the lock as late as it can be.
    const auto ns = [](system_clock::time_point at) { return duration_cast<nanoseconds>(at.time_since_epoch()).count(); };
    const long double latestWritten = static_cast<long double>(writtenNs) - folder.StampNs + ns(folder.After);
    const long double spare = static_cast<long double>(margin.count()) * 1'000'000'000;
    return latestWritten + spare < static_cast<long double>(ns(bootBegan));
}

void TBatchLock::SetFolderClockAhead(std::chrono::nanoseconds ahead)
{
    FolderClockAhead() = ahead;
}

bool TBatchLock::LeftUnwrittenLong(std::int64_t writtenNs, std::int64_t folderNowNs, std::chrono::seconds limit)
{
    constexpr std::int64_t kYear2000Ns = 946'684'800LL * 1'000'000'000;
    if (writtenNs < kYear2000Ns || folderNowNs < kYear2000Ns)
        return false;
    return folderNowNs - writtenNs > std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
}

std::filesystem::path TBatchLock::NotesPath()
{
    return platform::ExecutableDir() / "batchLocks.txt";
}

std::string TBatchLock::MachineName()
{
    const std::string machine = MachineId();
    const std::string host = HostName();
    return (machine.empty() ? "-" : machine) + " " + (host.empty() ? "-" : host);
}

bool TBatchLock::IsNotedOwnOfAnotherBoot(const std::filesystem::path& path, const std::string& text)
{
    try {
        // A boot id is drawn anew at every boot: no process of that boot runs on this PC now,
        // though one may on the PC whose disk this is a copy of.
        const std::optional<TMark> mark = ReadMark(text);
        const std::string thisBoot = BootId();
        if (!mark || mark->bootId.empty() || thisBoot.empty() || mark->bootId == thisBoot)
            return false;
        // Another machine's lock is never ours, whatever the notes say: the program's folder may
        // be one that two PCs share.
        if (!mark->machineId.empty() && mark->machineId != MachineId())
            return false;
        const std::optional<std::vector<std::string>> lines = ReadNoteLines();
        if (!lines)
            return false;
        const auto named = NotedLock(path, text);
        const std::string machine = MachineName();
        const bool noted = std::any_of(lines->begin(), lines->end(), [&](const std::string& line) {
            const std::optional<TNote> note = ReadNote(line);
            return note && note->mark == named.first && note->lock == named.second &&
                   (!note->machine || *note->machine == machine);
        });
        if (!noted)
            return false;
        // A flock that shows is a live batch's, whatever the notes say (a disk image copied from
        // a PC in the middle of a batch carries its notes).
        try {
            return !platform::IsFileLockedElsewhere(path);
        } catch (const platform::Exception&) {
            return true; // no flock on this file system to tell by
        }
    } catch (const std::exception&) {
        return false;
    }
}

bool TBatchLock::IsOwnDeadLock(const std::filesystem::path& path)
{
    // One look: its bytes and its time come from the same file.
    platform::TFileSnapshot lock;
    try {
        lock = ReadFileSnapshot(path, 256);
    } catch (const platform::Exception&) {
        return false;
    }
    const std::optional<TMark> mark = ReadMark(lock.Bytes);
    if (!mark)
        return false;
    const bool noted = IsNotedOwnOfAnotherBoot(path, lock.Bytes);
    const long pid = mark->pid;
    const std::string& bootId = mark->bootId;
    const std::string& machineId = mark->machineId;
    // A copy on another machine sharing the folder may hold it, its flock unseen from here.
    if (!machineId.empty() && machineId != MachineId())
        return false;
    // Every live batch holds the flock on its lock, under its name too: one that is held is never
    // stale.
    bool flockKnown = true;
    try {
        if (platform::IsFileLockedElsewhere(path))
            return false;
    } catch (const platform::Exception&) {
        flockKnown = false; // no flock on this file system to tell by
    }
    // A boot id is drawn anew at every boot of every machine: only this boot of this machine
    // writes this one.
    if (bootId.empty() || bootId != BootId()) {
        // An earlier boot of this machine, or another machine: a PC made from the same disk image
        // writes our machine id, and a mark without one may be anybody's. Its flock does not show
        // here even on our own disk, where that machine reaches it over a share. Only a lock
        // written before this boot began is surely an earlier boot's. One noted here is too, but
        // a disk copied while its batch ran carries the note: a batch that went on writes its lock
        // every RewriteSeconds, so that the margin covers the clocks only.
        return WrittenBeforeThisBoot(path, std::max(lock.ModifiedNs, lock.ChangedNs), BootMargin(noted, mark));
    }
    // Ours, from this machine and this boot, and no flock held where every live batch's flock
    // shows: stale whatever its process id (which may now belong to another process).
    if (flockKnown && FlocksShowToAll(path))
        return true;
    // On a share a live batch's flock may not show here: only its process tells.
    return ProcessIsGone(pid, static_cast<std::time_t>(lock.ModifiedNs / 1'000'000'000));
}

namespace {

// True when `mark`, at `path` and last written at `writtenNs`, is a lock that a batch of another
// boot of this machine or of a PC made from the same image writes again on a timer, none holds
// its flock where that shows, and the folder's clock puts its last writing more than `limit`
// back (long for a twin's lock; two writings of the timer for a noted one). A batch
// stuck on a share that does not answer it for that long is taken for dead too: its documents
// wait at its next look. A mark of another machine, of this boot (judged at start, by its flock
// or its process) or of an earlier version (never rewritten while its batch waits on a call) is
// never judged so.
bool IsLeftUnwritten(const std::filesystem::path& path, const std::string& text, std::int64_t writtenNs,
                     std::chrono::seconds limit)
{
    const std::optional<TMark> mark = ReadMark(text);
    if (!mark || !mark->rewritten)
        return false;
    if (!mark->machineId.empty() && mark->machineId != TBatchLock::MachineId())
        return false;
    if (!mark->bootId.empty() && mark->bootId == TBatchLock::BootId())
        return false;
    try {
        if (platform::IsFileLockedElsewhere(path))
            return false;
    } catch (const platform::Exception&) {
        // No flock on this file system to tell by: the folder's clock tells.
    }
    const auto folder = ReadFolderClock(path.parent_path());
    return folder && TBatchLock::LeftUnwrittenLong(writtenNs, folder->StampNs, limit);
}

// Removes the lock at `path` when it is left unwritten (IsLeftUnwritten). True when removed.
bool RemoveIfLeftUnwritten(const std::filesystem::path& path, const std::string& mark, std::int64_t modifiedNs,
                           std::int64_t writtenNs, std::chrono::seconds limit)
{
    return IsLeftUnwritten(path, mark, writtenNs, limit) && TBatchLock::RemoveIfStillSame(path, mark, modifiedNs);
}

} // namespace

bool TBatchLock::RemoveIfStillSame(const std::filesystem::path& path, const std::string& mark, std::int64_t modifiedNs)
{
    std::string aside = (path.parent_path() / ".viverada-XXXXXX").string();
    const int fd = ::mkostemp(aside.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(aside.c_str()); // a free name for the rename, which a share may not let replace a file
    if (InjectedCallFault("rename", path) != 0 || ::rename(path.c_str(), aside.c_str()) != 0)
        return false;
    bool same = false;
    try {
        const platform::TFileSnapshot taken = ReadFileSnapshot(aside, 256);
        same = taken.Bytes == mark && taken.ModifiedNs == modifiedNs;
    } catch (const platform::Exception&) {
        // Unread: given back.
    }
    if (same) {
        ::unlink(aside.c_str());
        UnnoteOwnLock(path, mark); // where it was this installation's
        return true;
    }
    bool linked = false;
    if (PlaceNoReplace(aside, path, linked) == 0 && linked)
        ::unlink(aside.c_str());
    return false;
}
