#include "config/WorkFolderPlace.h"

#include "config/WorkFolders.h"
#include "platform/AtomicFile.h"
#include "platform/Exception.h"
#include "platform/Json.h"
#include "platform/ShareAnswers.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>

namespace {

constexpr const char* kLineBreak = "\r\n";
// A record is a few paths; anything larger is not one.
constexpr std::streamsize kRecordBytes = 64 * 1024;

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

std::optional<std::string> ReadText(const std::filesystem::path& file, std::streamsize bound)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(bound) + 1, '\0');
    in.read(text.data(), bound + 1);
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad() || static_cast<std::streamsize>(text.size()) > bound)
        return std::nullopt;
    return text;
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

std::vector<std::string> Fields(const std::string& line)
{
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// The mounts in the order they were made (a later one at the same point lies over the earlier).
std::optional<std::vector<TFolderPlace>> Mounts(const TMountTables& used)
{
    const std::optional<std::string> text = ReadText(used.MountInfo, 16 * 1024 * 1024);
    if (!text)
        return std::nullopt;
    std::vector<TFolderPlace> mounts;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> fields = Fields(line);
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || std::distance(dash, fields.end()) < 3)
            continue;
        mounts.push_back({*(dash + 1), Unescaped(*(dash + 2)), std::filesystem::path(Unescaped(fields[4])).lexically_normal()});
    }
    if (mounts.empty())
        return std::nullopt;
    return mounts;
}

// True when `path` is `base` or lies below it, compared name by name.
bool AtOrBelow(const std::filesystem::path& path, const std::filesystem::path& base)
{
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty())
            continue; // the empty name after a trailing separator
        if (p == path.end() || *p != *b)
            return false;
    }
    return true;
}

bool StrictlyBelow(const std::filesystem::path& path, const std::filesystem::path& base)
{
    return AtOrBelow(path, base) && path.lexically_normal() != base.lexically_normal();
}

std::filesystem::path Absolute(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

// The path with links resolved as far as it exists.
std::filesystem::path Resolved(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? Absolute(path) : resolved.lexically_normal();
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

std::vector<std::filesystem::path> ExpectedMounts(const TMountTables& used)
{
    std::vector<std::filesystem::path> expected;
    const auto add = [&](const std::string& point) {
        const std::filesystem::path path = std::filesystem::path(point).lexically_normal();
        if (path.is_absolute() && path.has_relative_path())
            expected.push_back(path);
    };
    if (const std::optional<std::string> fstab = ReadText(used.Fstab, 1024 * 1024)) {
        std::istringstream lines(*fstab);
        for (std::string line; std::getline(lines, line);) {
            const std::vector<std::string> fields = Fields(line);
            if (fields.size() >= 3 && fields[0][0] != '#' && fields[2] != "swap")
                add(Unescaped(fields[1]));
        }
    }
    for (const std::filesystem::path& folder : *used.UnitFolders) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (!name.ends_with(".mount") && !name.ends_with(".automount"))
                continue;
            const std::optional<std::string> unit = ReadText(it->path(), 64 * 1024);
            std::istringstream lines(unit.value_or(""));
            for (std::string line; std::getline(lines, line);)
                if (line.starts_with("Where="))
                    add(line.substr(6, line.find_last_not_of(" \t\r") - 5));
        }
    }
    return expected;
}

bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return Absolute(a) == Absolute(b) || Resolved(a) == Resolved(b);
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

std::vector<std::filesystem::path> AbsentMountsAbove(const std::filesystem::path& folder)
{
    const TMountTables used = Tables();
    const std::optional<std::vector<TFolderPlace>> mounts = Mounts(used);
    if (!mounts)
        return {};
    const std::filesystem::path plain = Absolute(folder);
    const std::filesystem::path resolved = Resolved(folder);
    std::vector<std::filesystem::path> absent;
    for (const std::filesystem::path& point : ExpectedMounts(used)) {
        if (!AtOrBelow(plain, point) && !AtOrBelow(resolved, point))
            continue;
        const bool mounted = std::any_of(mounts->begin(), mounts->end(),
                                         [&](const TFolderPlace& mount) { return mount.MountPoint == point; });
        if (!mounted && std::find(absent.begin(), absent.end(), point) == absent.end())
            absent.push_back(point);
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
    TWorkFolderRecord record{member("workingPath"), {member("fileSystem"), member("source"), member("mountPoint")}};
    if (record.WorkingPath.empty() || record.Place.FileSystem.empty() || record.Place.MountPoint.empty())
        return std::nullopt;
    return record;
}

void WriteWorkFolderRecord(const std::filesystem::path& executableFolder, const TWorkFolderRecord& record)
{
    platform::WriteFileAtomically(WorkFolderRecordPath(executableFolder),
                                  platform::JsonStringObject({{"workingPath", record.WorkingPath.string()},
                                                              {"fileSystem", record.Place.FileSystem},
                                                              {"source", record.Place.Source},
                                                              {"mountPoint", record.Place.MountPoint.string()}}) +
                                      "\n");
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
        if (look.Present == 0)
            return TWorkFolderVerdict::Missing;
        if (!look.Place || *look.Place == *look.Recorded)
            return TWorkFolderVerdict::Make;
        // A mount put over the recorded place since: the share mounted over folders an earlier
        // version left on the disk below it. One gone from over it leaves those again.
        if (StrictlyBelow(look.Place->MountPoint, look.Recorded->MountPoint))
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
        const std::optional<TWorkFolderRecord> record = ReadWorkFolderRecord(executableFolder);
        if (record && SameFolder(record->WorkingPath, work))
            look.Recorded = record->Place;
        prepared.Verdict = WorkFolderVerdictOf(look);
        if (prepared.Verdict != TWorkFolderVerdict::Make || !make)
            return prepared;
        prepared.Failures = CreateFolders(work);
        if (!prepared.Failures.empty())
            return prepared;
        const std::optional<TFolderPlace> place = PlaceOf(work);
        if (place && (!record || record->WorkingPath != work || record->Place != *place)) {
            try {
                WriteWorkFolderRecord(executableFolder, {work, *place});
            } catch (const std::exception&) {
                // Without a record (a program folder the user may not write) a later start holds
                // back where it cannot tell a share from a bare mount point: nothing is lost.
            }
        }
    } catch (const std::exception& error) {
        prepared.Failures = error.what();
    }
    return prepared;
}
