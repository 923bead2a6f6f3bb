#include "config/WorkFolderPlace.h"

#include "config/WorkFolders.h"
#include "platform/AtomicFile.h"
#include "platform/Exception.h"
#include "platform/FileSnapshot.h"
#include "platform/Json.h"
#include "platform/NumberText.h"
#include "platform/ShareAnswers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <string_view>
#include <system_error>

namespace {

constexpr const char* kLineBreak = "\r\n";
// A record is a few paths; anything larger is not one.
constexpr std::uintmax_t kRecordBytes = 64 * 1024;

std::mutex tablesMutex;
TMountTables tables;

TMountTables Tables()
{
    const std::lock_guard lock(tablesMutex);
    TMountTables used = tables;
    if (used.MountInfo.empty())
        used.MountInfo = "/proc/self/mountinfo";
    if (used.Fstab.empty())
        used.Fstab = "/etc/fstab";
    if (!used.UnitFolders)
        used.UnitFolders = std::vector<std::filesystem::path>{"/etc/systemd/system", "/run/systemd/system"};
    return used;
}

// The file's text; nullopt when there is none, or it is no table (no regular file, larger than
// `bound`). A file that cannot be read now, or is read cut short, tells nothing of what it holds:
// that throws platform::FileReadError, and nothing may be decided on it.
std::optional<std::string> ReadText(const std::filesystem::path& file, std::uintmax_t bound)
{
    try {
        return platform::ReadFileSnapshot(file, bound, platform::TLinks::Follow).Bytes;
    } catch (const platform::FileReadError& failure) {
        if (failure.Kind() == platform::FileReadError::TKind::Failed)
            throw;
        return std::nullopt;
    }
}

// The kernel and fstab write a blank, a tab, a line break and a backslash in a path as octal escapes.
std::string Unescaped(const std::string& field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1, field.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// The lines of a table, without their line breaks.
std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        lines.push_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

// The fields of a line, as blanks of any kind part them.
std::vector<std::string> Fields(std::string_view line)
{
    constexpr std::string_view kBlanks = " \t\r\v\f";
    std::vector<std::string> fields;
    for (std::size_t start = line.find_first_not_of(kBlanks); start != std::string_view::npos;) {
        const std::size_t end = std::min(line.find_first_of(kBlanks, start), line.size());
        fields.emplace_back(line.substr(start, end - start));
        start = line.find_first_not_of(kBlanks, end);
    }
    return fields;
}

// The mounts in the order they were made (a later one at the same point lies over the earlier).
std::optional<std::vector<TFolderPlace>> Mounts(const TMountTables& used)
{
    std::optional<std::string> text;
    try {
        text = ReadText(used.MountInfo, 16 * 1024 * 1024);
    } catch (const platform::Exception&) {
        // Unread, where each mount lies is unknown. The kernel's table gives no size to read it
        // against, and lies on no share to cut it short.
    }
    if (!text)
        return std::nullopt;
    std::vector<TFolderPlace> mounts;
    for (const std::string_view line : Lines(*text)) {
        const std::vector<std::string> fields = Fields(line);
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || std::distance(dash, fields.end()) < 3)
            continue;
        mounts.push_back({*(dash + 1), Unescaped(*(dash + 2)), OnePath(Unescaped(fields[4]))});
    }
    if (mounts.empty())
        return std::nullopt;
    return mounts;
}

// True when `path` is `base` or lies below it, compared name by name however either is written.
bool AtOrBelow(const std::filesystem::path& path, const std::filesystem::path& base)
{
    const std::filesystem::path one = OnePath(path);
    const std::filesystem::path oneBase = OnePath(base);
    auto p = one.begin();
    for (auto b = oneBase.begin(); b != oneBase.end(); ++b, ++p)
        if (p == one.end() || *p != *b)
            return false;
    return true;
}

bool StrictlyBelow(const std::filesystem::path& path, const std::filesystem::path& base)
{
    return AtOrBelow(path, base) && OnePath(path) != OnePath(base);
}

// A mount made since at a point inside the recorded mount, over what lay there, that holds the
// work folders now: they are there, or it is a share (where they are made).
bool MountedOver(const TWorkFolderLook& look)
{
    return look.Recorded && look.Place && StrictlyBelow(look.Place->MountPoint, look.Recorded->MountPoint) &&
           (look.Present > 0 || IsShareFileSystem(look.Place->FileSystem));
}

std::filesystem::path Absolute(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return OnePath(error ? path : absolute);
}

// The path with links resolved as far as it exists.
std::filesystem::path Resolved(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? Absolute(path) : OnePath(resolved);
}

std::filesystem::path NearestExisting(const std::filesystem::path& folder)
{
    std::filesystem::path existing = Absolute(folder);
    std::error_code error;
    while (!std::filesystem::exists(existing, error) && existing.has_relative_path())
        existing = existing.parent_path();
    return existing;
}

std::optional<TFolderPlace> PlaceIn(const std::vector<TFolderPlace>& mounts, const std::filesystem::path& resolved)
{
    const TFolderPlace* best = nullptr;
    std::size_t bestDepth = 0;
    for (const TFolderPlace& mount : mounts) {
        if (!AtOrBelow(resolved, mount.MountPoint))
            continue;
        const auto depth = static_cast<std::size_t>(std::distance(mount.MountPoint.begin(), mount.MountPoint.end()));
        if (!best || depth >= bestDepth) {
            best = &mount;
            bestDepth = depth;
        }
    }
    return best ? std::optional<TFolderPlace>(*best) : std::nullopt;
}

// What a mount or automount unit's file name tells of its mount point. systemd names such a unit
// after its mount point ("/" written "-", other bytes "\xNN") and refuses one whose Where= says
// another, so the name tells where it mounts: no unit need be read, and one holding a share's
// password is kept for root. A mount point too long for a file name gets a name of its start and
// a hash ("…_0123456789abcdef.mount"): only the unit's Where= tells it whole.
struct TUnitName {
    std::string Path;    // the mount point; of a hashed name, how it begins
    bool Hashed = false;
};

TUnitName UnitNameOf(std::string_view stem)
{
    constexpr std::size_t kHashLength = 16;
    const auto hashDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    TUnitName name{"/"};
    if (stem.size() > kHashLength && stem[stem.size() - kHashLength - 1] == '_' &&
        std::all_of(stem.end() - kHashLength, stem.end(), hashDigit)) {
        name.Hashed = true;
        stem.remove_suffix(kHashLength + 1);
    }
    for (std::size_t i = 0; i < stem.size(); ++i) {
        const bool escaped = stem[i] == '\\' && i + 3 < stem.size() && stem[i + 1] == 'x' &&
                             std::isxdigit(static_cast<unsigned char>(stem[i + 2])) &&
                             std::isxdigit(static_cast<unsigned char>(stem[i + 3]));
        if (escaped) {
            name.Path += static_cast<char>(std::stoi(std::string(stem.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        } else if (stem[i] == '\\' && name.Hashed && i + 4 > stem.size()) {
            break; // an escape the hashed name's start cuts
        } else {
            name.Path += stem[i] == '-' ? '/' : stem[i];
        }
    }
    return name;
}

// A unit systemd takes as masked (a link to /dev/null, an empty file) or finds none of (a link to
// what is gone): it expects no mount. Looked at, not read; one that cannot be looked at counts.
bool MasksItsMount(const std::filesystem::path& unit)
{
    struct stat info {};
    if (::stat(unit.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    return !S_ISREG(info.st_mode) || info.st_size == 0;
}

// The mount point a unit's [Mount] or [Automount] section sets last in Where=; nullopt for none.
std::optional<std::string> WhereOf(std::string_view unit)
{
    std::optional<std::string> where;
    bool section = false;
    for (const std::string_view written : Lines(unit)) {
        const std::string_view line = platform::TrimView(written);
        const std::size_t equals = line.find('=');
        if (line.starts_with('['))
            section = line == "[Mount]" || line == "[Automount]";
        else if (section && equals != std::string_view::npos && platform::TrimView(line.substr(0, equals)) == "Where")
            where = platform::Trim(line.substr(equals + 1));
    }
    return where;
}

bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return Absolute(a) == Absolute(b) || Resolved(a) == Resolved(b);
}

// True when the work folders under `work` hold no file: none of them is there, or each is empty
// but for the folders within. False when one cannot be looked at.
bool StandInsEmptied(const std::filesystem::path& work)
{
    for (const auto& folder : WorkFolderNames()) {
        std::error_code error;
        std::filesystem::directory_iterator entries(work / folder, error);
        if (error == std::errc::no_such_file_or_directory)
            continue;
        for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
            const std::filesystem::path name = entries->path().lexically_relative(work);
            if (std::find(WorkFolderNames().begin(), WorkFolderNames().end(), name) == WorkFolderNames().end())
                return false;
        }
        if (error)
            return false;
    }
    return true;
}

std::string CreateFolders(const std::filesystem::path& work)
{
    std::string failures;
    for (const auto& folder : WorkFolderNames()) {
        const auto path = work / folder;
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            continue;
        std::filesystem::create_directories(path, ec);
        if (ec || !std::filesystem::is_directory(path, ec))
            failures += kLineBreak + ("- " + path.string() + ": " + (ec ? ec.message() : "nie je priečinok"));
    }
    if (failures.empty())
        return {};
    return "Pracovné priečinky nie je možné vytvoriť:" + failures;
}

} // namespace

std::filesystem::path OnePath(const std::filesystem::path& path)
{
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool TFolderPlace::operator==(const TFolderPlace& other) const
{
    return FileSystem == other.FileSystem && Source == other.Source && OnePath(MountPoint) == OnePath(other.MountPoint);
}

bool IsShareFileSystem(const std::string& fileSystem)
{
    static const char* const shares[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "glusterfs", "afs",
                                         "davfs", "ncpfs", "lustre", "gpfs", "beegfs", "sshfs"};
    if (fileSystem.starts_with("fuse.") || fileSystem == "fuse" || fileSystem == "fuseblk")
        return fileSystem != "fuseblk"; // fuseblk is a local disk (NTFS, exFAT) through FUSE
    return std::find(std::begin(shares), std::end(shares), fileSystem) != std::end(shares);
}

std::optional<TFolderPlace> PlaceOf(const std::filesystem::path& folder)
{
    const std::optional<std::vector<TFolderPlace>> mounts = Mounts(Tables());
    if (!mounts)
        return std::nullopt;
    return PlaceIn(*mounts, Resolved(NearestExisting(folder)));
}

std::optional<std::uint64_t> DeviceOf(const std::filesystem::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_dev);
}

std::vector<std::filesystem::path> AbsentMountsAbove(const std::filesystem::path& folder)
{
    const TMountTables used = Tables();
    const std::optional<std::vector<TFolderPlace>> mounts = Mounts(used);
    if (!mounts)
        return {};
    const std::filesystem::path plain = Absolute(folder);
    const std::filesystem::path resolved = Resolved(folder);
    // At the folder or above it (but "/"), and not mounted now.
    const auto absentAbove = [&](const std::filesystem::path& point) {
        return point.is_absolute() && point.has_relative_path() && (AtOrBelow(plain, point) || AtOrBelow(resolved, point)) &&
               std::none_of(mounts->begin(), mounts->end(),
                            [&](const TFolderPlace& mount) { return OnePath(mount.MountPoint) == point; });
    };
    std::vector<std::filesystem::path> absent;
    const auto expect = [&](const std::string& written) {
        const std::filesystem::path point = OnePath(written);
        if (absentAbove(point) && std::find(absent.begin(), absent.end(), point) == absent.end())
            absent.push_back(point);
    };
    if (const std::optional<std::string> fstab = ReadText(used.Fstab, 1024 * 1024)) {
        for (const std::string_view line : Lines(*fstab)) {
            const std::vector<std::string> fields = Fields(line);
            if (fields.size() >= 3 && fields[0][0] != '#' && fields[2] != "swap")
                expect(Unescaped(fields[1]));
        }
    }
    for (const std::filesystem::path& unitFolder : *used.UnitFolders) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(unitFolder, error), end; !error && it != end; it.increment(error)) {
            const std::string file = it->path().filename().string();
            std::string_view stem = file;
            if (stem.ends_with(".mount"))
                stem.remove_suffix(6);
            else if (stem.ends_with(".automount"))
                stem.remove_suffix(10);
            else
                continue;
            const TUnitName name = UnitNameOf(stem);
            if (!name.Hashed) {
                if (absentAbove(OnePath(name.Path)) && !MasksItsMount(it->path()))
                    expect(name.Path);
                continue;
            }
            // Only a hashed name whose start the folder's path begins with may stand for a mount
            // above it; that one is read, and one that cannot be read now holds back.
            if (!plain.string().starts_with(name.Path) && !resolved.string().starts_with(name.Path))
                continue;
            if (const std::optional<std::string> unit = ReadText(it->path(), 64 * 1024))
                expect(WhereOf(*unit).value_or(""));
        }
    }
    return absent;
}

void SetMountTables(const TMountTables& replacement)
{
    const std::lock_guard lock(tablesMutex);
    tables = replacement;
}

std::filesystem::path WorkFolderRecordPath(const std::filesystem::path& executableFolder)
{
    return executableFolder / "workFolders.json";
}

std::optional<TWorkFolderRecord> ReadWorkFolderRecord(const std::filesystem::path& executableFolder)
{
    const std::optional<std::string> text = ReadText(WorkFolderRecordPath(executableFolder), kRecordBytes);
    if (!text)
        return std::nullopt;
    const std::optional<platform::JsonValue> json = platform::JsonValue::Parse(*text);
    if (!json || !json->IsObject())
        return std::nullopt;
    const auto member = [&](const char* name) { return json->Member(name).AsString(); };
    TWorkFolderRecord record{member("workingPath"), {member("fileSystem"), member("source"), member("mountPoint")}, {}};
    if (record.WorkingPath.empty() || record.Place.FileSystem.empty() || record.Place.MountPoint.empty())
        return std::nullopt;
    // Written by this version only; an older record has none.
    TFolderPlace standIns{member("standInsFileSystem"), member("standInsSource"), member("standInsMountPoint")};
    if (!standIns.FileSystem.empty() && !standIns.MountPoint.empty())
        record.StandIns = standIns;
    return record;
}

void WriteWorkFolderRecord(const std::filesystem::path& executableFolder, const TWorkFolderRecord& record)
{
    std::vector<std::pair<std::string, std::string>> members{{"workingPath", record.WorkingPath.string()},
                                                             {"fileSystem", record.Place.FileSystem},
                                                             {"source", record.Place.Source},
                                                             {"mountPoint", record.Place.MountPoint.string()}};
    if (record.StandIns) {
        members.emplace_back("standInsFileSystem", record.StandIns->FileSystem);
        members.emplace_back("standInsSource", record.StandIns->Source);
        members.emplace_back("standInsMountPoint", record.StandIns->MountPoint.string());
    }
    platform::WriteFileAtomically(WorkFolderRecordPath(executableFolder), platform::JsonStringObject(members) + "\n");
    // The rename on the disk too: a share learnt and lost again in a power cut would leave the
    // folders below it looking like the work folders at the next start, before the share is mounted.
    const int folder = ::open(executableFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folder >= 0 && (::fsync(folder) == 0 || errno == EINVAL);
    const int error = errno;
    if (folder >= 0)
        ::close(folder);
    if (!synced)
        throw platform::Exception("Záznam pracovných priečinkov " + WorkFolderRecordPath(executableFolder).string() +
                                  " nie je možné uložiť: " + std::generic_category().message(error));
}

TWorkFolderVerdict WorkFolderVerdictOf(const TWorkFolderLook& look)
{
    if (look.OwnFolder)
        return TWorkFolderVerdict::Make;
    if (!look.AbsentMounts.empty())
        return TWorkFolderVerdict::Missing;
    if (look.Chosen)
        return TWorkFolderVerdict::Make;
    if (look.Recorded) {
        // A mount put over the recorded place since: the share mounted over folders left on the
        // disk below it. The record learns it, so one gone from over it leaves those again.
        if (MountedOver(look))
            return TWorkFolderVerdict::Make;
        if (look.Present == 0)
            return TWorkFolderVerdict::Missing;
        if (!look.Place || *look.Place == *look.Recorded)
            return TWorkFolderVerdict::Make;
        return TWorkFolderVerdict::Missing;
    }
    if (look.Present > 0)
        return TWorkFolderVerdict::Make;
    // Nothing there and nothing recorded (a copy of an earlier version, a path written by hand):
    // only a share that is there now tells that this is no bare mount point.
    if (look.Place && IsShareFileSystem(look.Place->FileSystem))
        return TWorkFolderVerdict::Make;
    return TWorkFolderVerdict::Unsure;
}

TWorkFolderPreparation PrepareWorkFolders(const std::filesystem::path& work, const std::filesystem::path& executableFolder,
                                          bool chosen, bool make)
{
    TWorkFolderPreparation prepared;
    try {
        TWorkFolderLook look;
        look.Chosen = chosen;
        for (const auto& folder : WorkFolderNames()) {
            std::error_code ec;
            look.Present += std::filesystem::is_directory(work / folder, ec) ? 1 : 0;
            // A slow share answers call after call: only one that stops answering is told so.
            platform::NoteAnswer();
        }
        look.Place = PlaceOf(work);
        look.AbsentMounts = AbsentMountsAbove(work);
        // Inside the program's folder, on its mount: the installation's own, as the program's folder is.
        look.OwnFolder = SameFolder(work, executableFolder) ||
                         (AtOrBelow(Resolved(work), Resolved(executableFolder)) && look.Place &&
                          look.Place == PlaceOf(executableFolder) && look.AbsentMounts.empty());
        std::optional<TWorkFolderRecord> record = ReadWorkFolderRecord(executableFolder);
        if (record && !SameFolder(record->WorkingPath, work))
            record.reset();
        if (record)
            look.Recorded = record->Place;
        prepared.Verdict = WorkFolderVerdictOf(look);
        if (MountedOver(look)) {
            // Learnt before anything is filed on it: a drop of this mount must never again leave
            // the folders below it looking like the place the record saw.
            record = TWorkFolderRecord{record->WorkingPath, *look.Place, record->StandIns.value_or(record->Place)};
            prepared.MountedOver = true;
            try {
                WriteWorkFolderRecord(executableFolder, *record);
            } catch (const std::exception& error) {
                prepared.Verdict = TWorkFolderVerdict::Unsure;
                prepared.Failures = error.what();
                return prepared;
            }
        } else if (record && record->StandIns && look.Place && *look.Place == *record->StandIns &&
                   StandInsEmptied(work)) {
            // The mount is away and nothing is left below it: the user moved what was filed there.
            record->StandIns.reset();
            try {
                WriteWorkFolderRecord(executableFolder, *record);
            } catch (const std::exception&) {
                // Told again at the next look, which tries again.
            }
        }
        if (record && record->StandIns)
            prepared.StandInsUnder = record->Place.MountPoint;
        // The folders on a mount found put over them are made at once: the record now holds them there.
        if (prepared.Verdict != TWorkFolderVerdict::Make || !(make || prepared.MountedOver))
            return prepared;
        prepared.Failures = CreateFolders(work);
        if (!prepared.Failures.empty())
            return prepared;
        const std::optional<TFolderPlace> place = PlaceOf(work);
        if (place && (!record || record->Place != *place)) {
            // Chosen anew where the hidden folders lie, they are the work folders again.
            std::optional<TFolderPlace> standIns = record ? record->StandIns : std::nullopt;
            if (standIns && *standIns == *place)
                standIns.reset();
            try {
                WriteWorkFolderRecord(executableFolder, {work, *place, standIns});
            } catch (const std::exception&) {
                // Without a record (a program folder the user may not write) a later start holds
                // back where it cannot tell a share from a bare mount point: nothing is lost.
            }
        }
    } catch (const platform::FileReadError& error) {
        // Looked at again at the next opening: unread, nothing tells where the folders belong.
        prepared.Verdict = TWorkFolderVerdict::Unread;
        prepared.Failures = error.what();
    } catch (const std::exception& error) {
        prepared.Failures = error.what();
    }
    return prepared;
}
