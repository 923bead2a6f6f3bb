#include "config/ConfigStartup.h"
#include "config/WorkFolderPlace.h"
#include "config/WorkFolders.h"
#include "platform/FileSnapshot.h"

#include "MountUnits.h"
#include "SettingsFixture.h"
#include "SshfsMount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Work folders are made, and documents filed, only where they belong: never on the local disk
// under a mount point whose share is not mounted yet.

namespace {

const char* const kWorkFolders[] = {"RECEIVE", "RECEIVE/PDF", "ERROR", "INBOX", "SENT", "IMPORT"};

std::vector<std::string> Names(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const TFolderPlace kRoot{"ext4", "/dev/sda1", "/"};
const TFolderPlace kShare{"fuse.sshfs", "nas:/firma", "/mnt/nas"};
const TFolderPlace kHome{"ext4", "/dev/sda2", "/home"};
const TFolderPlace kOtherShare{"nfs4", "other:/x", "/mnt/nas"};

TFolderPlace WrittenAs(TFolderPlace place, const char* mountPoint)
{
    place.MountPoint = mountPoint;
    return place;
}

} // namespace

TEST(WorkFolderVerdict, HoldsBackWhatNoSignTellsAndLetsTheHonestCasesThrough)
{
    using V = TWorkFolderVerdict;
    struct Case {
        const char* what;
        TWorkFolderLook look;
        V verdict;
    };
    const std::vector<std::filesystem::path> absent{"/mnt/nas"};
    const Case cases[] = {
        {"the README's first run: the program's own folder", {.OwnFolder = true, .Place = kRoot}, V::Make},
        {"a folder chosen in Konfigurácia", {.Chosen = true, .Place = kRoot}, V::Make},
        {"chosen under a mount fstab expects and that is not there",
         {.Chosen = true, .Place = kRoot, .AbsentMounts = absent}, V::Missing},
        {"first start on a share that is mounted", {.Place = kShare}, V::Make},
        {"first start of an earlier version's copy, bare mount point", {.Place = kRoot}, V::Unsure},
        {"bare mount point on a local /home partition", {.Place = kHome}, V::Unsure},
        {"mount table unreadable, nothing there", {}, V::Unsure},
        {"earlier version's copy whose folders stand", {.Present = 6, .Place = kShare}, V::Make},
        {"its stand-ins under a mount fstab expects", {.Present = 6, .Place = kRoot, .AbsentMounts = absent}, V::Missing},
        {"had its folders, finds none (share not mounted)", {.Place = kRoot, .Recorded = kShare}, V::Missing},
        {"had its folders, finds none on the mounted share", {.Place = kShare, .Recorded = kShare}, V::Missing},
        {"had them on the share, finds stand-ins on the local disk", {.Present = 6, .Place = kRoot, .Recorded = kShare},
         V::Missing},
        {"another share mounted at the same point", {.Present = 6, .Place = TFolderPlace{"nfs4", "other:/x", "/mnt/nas"},
                                                     .Recorded = kShare}, V::Missing},
        {"partly there on the real share", {.Present = 2, .Place = kShare, .Recorded = kShare}, V::Make},
        {"recorded on the stand-ins, the share mounted over them since",
         {.Present = 6, .Place = kShare, .Recorded = kRoot}, V::Make},
        {"mount table unreadable, recorded folders stand", {.Present = 6, .Recorded = kShare}, V::Make},
        // Since it was recorded, a mount was put over the stand-ins' place: a share counts as there
        // even before its folders are made, another local disk does not.
        {"recorded on the stand-ins, an empty share mounted over them since", {.Place = kShare, .Recorded = kRoot}, V::Make},
        {"recorded on the stand-ins, a local disk mounted over them since", {.Place = kHome, .Recorded = kRoot}, V::Missing},
        {"recorded on the stand-ins, a local disk with folders mounted over them",
         {.Present = 6, .Place = kHome, .Recorded = kRoot}, V::Make},
        // A mount point written another way is the same point: neither a mount over it nor another one.
        {"the recorded share written with a trailing slash", {.Present = 6, .Place = kShare,
                                                              .Recorded = WrittenAs(kShare, "/mnt/nas/")}, V::Make},
        {"the share found written with doubled and '.' parts", {.Present = 6, .Place = WrittenAs(kShare, "//mnt/./nas/"),
                                                                .Recorded = kShare}, V::Make},
        {"another share at the recorded point, written with a trailing slash",
         {.Present = 6, .Place = WrittenAs(kOtherShare, "/mnt/nas/"), .Recorded = kShare}, V::Missing},
        {"another share at the recorded point, recorded with a trailing slash",
         {.Present = 6, .Place = kOtherShare, .Recorded = WrittenAs(kShare, "/mnt/nas/.")}, V::Missing},
        {"the recorded share gone, recorded with a trailing slash", {.Present = 6, .Place = kRoot,
                                                                     .Recorded = WrittenAs(kShare, "/mnt/nas/")}, V::Missing},
        {"none on the recorded share, found written with a trailing slash",
         {.Place = WrittenAs(kShare, "/mnt/nas//"), .Recorded = kShare}, V::Missing},
        {"the root written twice over", {.Present = 6, .Place = WrittenAs(kRoot, "//"), .Recorded = kRoot}, V::Make},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WorkFolderVerdictOf(c.look), c.verdict);
    }
}

TEST(WorkFolderPlace, ReadsTheMountTablesAsTheSystemWritesThem)
{
    const ScratchFolder folder;
    const std::filesystem::path root = folder.Path();
    std::filesystem::create_directories(root / "nas share" / "firma");
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "scans");
    std::string spaced = (root / "nas share").string();
    spaced.replace(spaced.find(' '), 1, "\\040");
    WriteBytes(root / "mountinfo", "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                   "30 21 0:40 / " + spaced + " rw - nfs4 nas:/old rw\n"
                                   "31 30 0:41 / " + spaced + " rw,nosuid shared:9 master:2 - fuse.sshfs nas:/firma rw\n"
                                   "32 21 0:42 / " + root.string() + "//scans/ rw - nfs4 nas:/scans rw\n");
    WriteBytes(root / "fstab", "# <file system> <mount point> <type>\n"
                               "/dev/sda1 / ext4 defaults 0 1\n"
                               "/dev/sda3 none swap sw 0 0\n"
                               "nas:/firma " + spaced + "/ nfs4 noauto,user 0 0\n"
                               "nas:/firma " + (root / ".").string() + "/nas\\040share// nfs4 noauto,user 0 0\n"
                               "nas:/data " + (root / "data").string() + " nfs4 _netdev 0 0\n"
                               "nas:/scans " + (root / "scans").string() + " nfs4 _netdev 0 0\n");
    std::filesystem::create_directories(root / "units");
    WriteBytes(root / "units" / UnitNameOf(root / "archive", ".automount"), "[Automount]\nWhere=" + (root / "archive").string() + "/\n");
    WriteBytes(root / "units" / UnitNameOf(root / "nas share"), "[Mount]\nWhere=" + (root / "nas share").string() + "/./\n");
    WriteBytes(root / "units" / "other.service", "[Service]\nWhere=" + (root / "work").string() + "\n");
    SetMountTables({root / "mountinfo", root / "fstab", std::vector<std::filesystem::path>{root / "units"}});

    // The mount made last at a point lies over the others; a missing folder is placed by the one above it.
    const TFolderPlace share{"fuse.sshfs", "nas:/firma", root / "nas share"};
    EXPECT_EQ(PlaceOf(root / "nas share" / "firma"), share);
    EXPECT_EQ(PlaceOf(root / "nas share" / "firma" / "INBOX" / "not yet"), share);
    EXPECT_EQ(PlaceOf(root / "data"), (TFolderPlace{"ext4", "/dev/sda1", "/"}));
    EXPECT_FALSE(IsShareFileSystem("ext4"));
    EXPECT_FALSE(IsShareFileSystem("fuseblk"));
    EXPECT_TRUE(IsShareFileSystem("fuse.sshfs"));
    EXPECT_TRUE(IsShareFileSystem("cifs"));

    // fstab and mount units expect mounts; only those not mounted now, at the folder or above it.
    // A mount point is one however fstab, a unit or the user writes it.
    EXPECT_TRUE(AbsentMountsAbove(root / "nas share" / "firma").empty());
    EXPECT_TRUE(AbsentMountsAbove(root / "nas share" / "firma" / "").empty());
    EXPECT_TRUE(AbsentMountsAbove(root / "nas share//").empty());
    EXPECT_TRUE(AbsentMountsAbove(root / "scans" / "firma").empty());
    EXPECT_EQ(PlaceOf(root / "scans" / "firma"), (TFolderPlace{"nfs4", "nas:/scans", root / "scans"}));
    EXPECT_EQ(PlaceOf(root / "nas share" / "." / "firma" / ""), share);
    EXPECT_EQ(AbsentMountsAbove(root / "data" / "firma"), std::vector<std::filesystem::path>{root / "data"});
    EXPECT_EQ(AbsentMountsAbove(root / "archive"), std::vector<std::filesystem::path>{root / "archive"});
    EXPECT_EQ(AbsentMountsAbove(root / "archive/"), std::vector<std::filesystem::path>{root / "archive"});
    EXPECT_TRUE(AbsentMountsAbove(root / "database").empty());
    EXPECT_TRUE(AbsentMountsAbove(root / "work").empty());

    WriteBytes(root / "mountinfo", "");
    EXPECT_EQ(PlaceOf(root / "data"), std::nullopt);
    EXPECT_TRUE(AbsentMountsAbove(root / "data").empty());
    SetMountTables({});
}


// A unit's file name is its mount point as systemd escapes it: only a unit named at the work
// folder or above it, for a mount point not mounted now, holds the folder back. Units that hold
// a share's password are kept for root only: one the user may not read, or one a failing disk
// cannot give now, is judged by its name, never taken for a table that cannot be read.
TEST(WorkFolderPlace, MountUnitsAreJudgedByTheirNamesWithoutReadingThem)
{
    enum class Kind { File, Empty, NullLink, Dangling, LinkElsewhere, DropIn };
    struct Case {
        const char* what;
        std::string work;
        std::string unit; // its file name in the units folder
        std::string where;
        Kind kind;
        int failure; // what reading the unit fails with; 0: it reads
        std::vector<std::string> mounted;
        std::vector<std::filesystem::path> absent;
    };
    const std::string data = "/mnt/data/firma";
    const std::string scan = "/mnt/scan/firma";
    const std::vector<std::string> none;
    const std::vector<std::string> scanMounted{"/mnt/scan"};
    const std::vector<std::filesystem::path> noneAbsent;
    const std::vector<std::filesystem::path> scanAbsent{"/mnt/scan"};
    const Case cases[] = {
        {"another share's unit the user may not read", data, "mnt-scan.mount", "/mnt/scan", Kind::File, EACCES, none, noneAbsent},
        {"another share's unit the user may not read (EPERM)", data, "mnt-scan.mount", "/mnt/scan", Kind::File, EPERM, none,
         noneAbsent},
        {"another share's unit on a failing disk", data, "mnt-scan.mount", "/mnt/scan", Kind::File, EIO, none, noneAbsent},
        {"another share's automount unit the user may not read", data, "mnt-scan.automount", "/mnt/scan", Kind::File, EACCES,
         none, noneAbsent},
        {"another share's unit, the work folder its name's neighbour", "/mnt/scanner/firma", "mnt-scan.mount", "/mnt/scan",
         Kind::File, EACCES, none, noneAbsent},
        {"a unit below the work folder", "/mnt", "mnt-scan.mount", "/mnt/scan", Kind::File, EACCES, none, noneAbsent},
        {"another share's drop-in the user may not read", data, "mnt-scan.mount.d", "/mnt/scan", Kind::DropIn, EACCES, none,
         noneAbsent},
        {"the root's unit", data, "-.mount", "/", Kind::File, EACCES, none, noneAbsent},
        {"the unit above, readable, not mounted", scan, "mnt-scan.mount", "/mnt/scan", Kind::File, 0, none, scanAbsent},
        {"the unit above, readable, mounted", scan, "mnt-scan.mount", "/mnt/scan", Kind::File, 0, scanMounted, noneAbsent},
        {"the unit above, not to be read, mounted", scan, "mnt-scan.mount", "/mnt/scan", Kind::File, EACCES, scanMounted,
         noneAbsent},
        {"the unit above, not to be read, not mounted", scan, "mnt-scan.mount", "/mnt/scan", Kind::File, EACCES, none,
         scanAbsent},
        {"the unit above, its disk failing, mounted", scan, "mnt-scan.mount", "/mnt/scan", Kind::File, EIO, scanMounted,
         noneAbsent},
        {"the unit above, its disk failing, not mounted", scan, "mnt-scan.mount", "/mnt/scan", Kind::File, EIO, none,
         scanAbsent},
        {"the automount unit above, not to be read", scan, "mnt-scan.automount", "/mnt/scan", Kind::File, EACCES, none,
         scanAbsent},
        {"the unit at the work folder itself", "/mnt/scan/", "mnt-scan.mount", "/mnt/scan", Kind::File, EACCES, none,
         scanAbsent},
        {"the work folder written with doubled and '.' parts", "//mnt/./scan//firma/", "mnt-scan.mount", "/mnt/scan",
         Kind::File, EACCES, none, scanAbsent},
        {"a linked unit not to be read", scan, "mnt-scan.mount", "/mnt/scan", Kind::LinkElsewhere, EACCES, none, scanAbsent},
        {"a masked unit", scan, "mnt-scan.mount", "", Kind::NullLink, 0, none, noneAbsent},
        {"an empty unit (masked)", scan, "mnt-scan.mount", "", Kind::Empty, 0, none, noneAbsent},
        {"a link to a unit no longer there", scan, "mnt-scan.mount", "", Kind::Dangling, 0, none, noneAbsent},
        // systemd refuses a unit whose Where= is not its name's: it mounts nothing where Where= says.
        {"a unit named for another mount point than its Where=", data, "mnt-scan.mount", "/mnt/data", Kind::File, 0, none,
         noneAbsent},
        {"a unit whose Where= is not its name's, above", scan, "mnt-scan.mount", "/mnt/data", Kind::File, 0, none, scanAbsent},
        // "-" in a name parts folders; a "-" of the path is "\x2d".
        {"an escaped dash", "/mnt/scan-old/firma", "mnt-scan\\x2dold.mount", "/mnt/scan-old", Kind::File, EACCES, none,
         {"/mnt/scan-old"}},
        {"an escaped dash in capitals", "/mnt/scan-old/firma", "mnt-scan\\x2Dold.mount", "/mnt/scan-old", Kind::File, EACCES,
         none, {"/mnt/scan-old"}},
        {"an escaped dash, the work folder under the parted name", "/mnt/scan/old/firma", "mnt-scan\\x2dold.mount",
         "/mnt/scan-old", Kind::File, EACCES, none, noneAbsent},
        {"a parted name, the work folder under the dashed one", "/mnt/scan-old/firma", "mnt-scan-old.mount", "/mnt/scan/old",
         Kind::File, EACCES, none, noneAbsent},
        {"a blank and letters beyond ASCII", "/mnt/nás firma/doklady", "mnt-n\\xc3\\xa1s\\x20firma.mount", "/mnt/nás firma",
         Kind::File, EACCES, none, {"/mnt/nás firma"}},
        {"a leading dot", "/.sklad/a/firma", "\\x2esklad-a.mount", "/.sklad/a", Kind::File, EACCES, none, {"/.sklad/a"}},
        {"a leading dot, another mount", "/sklad/a/firma", "\\x2esklad-a.mount", "/.sklad/a", Kind::File, EACCES, none,
         noneAbsent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchFolder folder;
        const std::filesystem::path units = folder.Path() / "units";
        std::filesystem::create_directories(units);
        const std::filesystem::path unit = units / c.unit;
        const std::string text = "[Unit]\nDescription=Skeny\n\n[Mount]\nWhat=//nas/scan\nWhere=" + c.where +
                                 "\nType=cifs\nOptions=username=skener,password=Tajne.Heslo1\n";
        switch (c.kind) {
        case Kind::File:
            WriteBytes(unit, text);
            break;
        case Kind::Empty:
            WriteBytes(unit, "");
            break;
        case Kind::NullLink:
            std::filesystem::create_symlink("/dev/null", unit);
            break;
        case Kind::Dangling:
            std::filesystem::create_symlink(folder.Path() / "gone.mount", unit);
            break;
        case Kind::LinkElsewhere:
            WriteBytes(folder.Path() / c.unit, text);
            std::filesystem::create_symlink(folder.Path() / c.unit, unit);
            break;
        case Kind::DropIn:
            std::filesystem::create_directories(unit);
            WriteBytes(unit / "password.conf", "[Mount]\nOptions=password=Tajne.Heslo1\n");
            break;
        }
        std::string mountinfo = "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
        for (const std::string& point : c.mounted)
            mountinfo += "40 21 0:40 / " + point + " rw - cifs //nas/scan rw\n";
        WriteBytes(folder.Path() / "mountinfo", mountinfo);
        WriteBytes(folder.Path() / "fstab", "");
        SetMountTables({folder.Path() / "mountinfo", folder.Path() / "fstab", std::vector<std::filesystem::path>{units}});
        FailingReads reads([&](const std::filesystem::path& path) { return path.parent_path() == units ? c.failure : 0; });
        std::vector<std::filesystem::path> absent;
        try {
            absent = AbsentMountsAbove(c.work);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "held back as unread: " << error.what();
        }
        EXPECT_EQ(absent, c.absent);
        for (const std::filesystem::path& asked : reads.asked)
            EXPECT_FALSE(asked.string().starts_with(units.string())) << "read: " << asked;
        SetMountTables({});
    }
}

// A mount point too long for a file name gives its unit a name of its start and a hash: only its
// Where= tells the mount point. Such a unit is read only where that start may lie above the work
// folder; one that cannot be read then holds back, for what it says is unknown.
TEST(WorkFolderPlace, MountUnitNamedByAHashIsReadOnlyWhereItMayLieAbove)
{
    // Cut inside the "\x2d" of "-tail": the name ends "…aaa\x", an escape it cuts short.
    const std::string along = "/mnt/" + std::string(226, 'a');
    const std::filesystem::path point = along + "-tail/" + std::string(40, 'b');
    const std::string unitName = HashedUnitNameOf(point, 4 + 226 + 2);
    ASSERT_EQ(unitName.size(), 255U);
    ASSERT_TRUE(unitName.starts_with("mnt-aaa") && unitName.find("\\x_") != std::string::npos) << unitName;
    const std::filesystem::path work = point / "firma";
    struct Case {
        const char* what;
        std::filesystem::path work;
        std::string where; // "" for none
        int failure;
        bool mounted;
        std::vector<std::filesystem::path> absent;
        bool read;
        bool unread; // held back: what it says is unknown
    };
    const std::vector<std::filesystem::path> none;
    const Case cases[] = {
        {"its mount point above, not mounted", work, point.string(), 0, false, {point}, true, false},
        {"its mount point above, mounted", work, point.string(), 0, true, none, true, false},
        {"its mount point written with a trailing slash", work, point.string() + "/", 0, false, {point}, true, false},
        {"another mount point of the same start", along + "/firma", point.string(), 0, false, none, true, false},
        {"no Where=: systemd cannot tell its mount point", work, "", 0, false, none, true, false},
        {"above, the user may not read it", work, point.string(), EACCES, false, none, true, true},
        {"above, its disk failing", work, point.string(), EIO, false, none, true, true},
        {"another share's, the user may not read it", "/mnt/data/firma", point.string(), EACCES, false, none, false, false},
        {"another share's, its disk failing", "/mnt/data/firma", point.string(), EIO, false, none, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchFolder folder;
        const std::filesystem::path units = folder.Path() / "units";
        std::filesystem::create_directories(units);
        WriteBytes(units / unitName, "[Mount]\nWhat=//nas/scan\n" + (c.where.empty() ? "" : "Where=" + c.where + "\n") +
                                         "Type=cifs\nOptions=password=Tajne.Heslo1\n");
        WriteBytes(folder.Path() / "mountinfo", "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n" +
                                                    (c.mounted ? "40 21 0:40 / " + point.string() + " rw - cifs //nas/scan rw\n"
                                                               : std::string()));
        WriteBytes(folder.Path() / "fstab", "");
        SetMountTables({folder.Path() / "mountinfo", folder.Path() / "fstab", std::vector<std::filesystem::path>{units}});
        FailingReads reads([&](const std::filesystem::path& path) { return path.parent_path() == units ? c.failure : 0; });
        std::vector<std::filesystem::path> absent;
        std::string unread;
        try {
            absent = AbsentMountsAbove(c.work);
        } catch (const platform::FileReadError& error) {
            unread = error.what();
        }
        EXPECT_EQ(absent, c.absent);
        EXPECT_EQ(!unread.empty(), c.unread) << unread;
        if (c.unread) {
            EXPECT_NE(unread.find(unitName), std::string::npos) << unread;
        }
        EXPECT_EQ(std::count(reads.asked.begin(), reads.asked.end(), units / unitName), c.read ? 1 : 0);
        SetMountTables({});
    }
}

namespace {

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); 0 when not told.
long StatusKb(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return 0;
}

} // namespace

// The program reads the mount table at start and at every opening of the work folders, and then
// idles in the tray: what it keeps resident is the table's size, not the most it would read.
TEST(WorkFolderPlace, ReadsTheMountTablesInMemoryOfTheirSizeNotOfTheirBound)
{
    const ScratchFolder folder;
    const std::filesystem::path root = folder.Path();
    std::filesystem::create_directories(root / "nas" / "firma");
    // A machine with containers: thousands of mounts, the work folder's share the last of them.
    std::string mountinfo = "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    for (int i = 0; i < 5000; ++i)
        mountinfo += std::to_string(100 + i) + " 21 0:" + std::to_string(50 + i) + " / /run/container/" + std::to_string(i) +
                     " rw,nosuid - overlay overlay rw\n";
    mountinfo += "9000 21 0:40 / " + (root / "nas").string() + " rw - fuse.sshfs nas:/firma rw\n";
    ASSERT_GT(mountinfo.size(), 200U * 1024U);
    WriteBytes(root / "mountinfo", mountinfo);
    WriteBytes(root / "fstab", "nas:/firma " + (root / "nas").string() + " fuse.sshfs noauto 0 0\n");
    SetMountTables({root / "mountinfo", root / "fstab", std::vector<std::filesystem::path>{}});

    if (!(std::ofstream("/proc/self/clear_refs") << "5").flush())
        GTEST_SKIP() << "the peak resident memory cannot be reset here";
    const long before = StatusKb("VmRSS");
    EXPECT_EQ(PlaceOf(root / "nas" / "firma"), (TFolderPlace{"fuse.sshfs", "nas:/firma", root / "nas"}));
    EXPECT_TRUE(AbsentMountsAbove(root / "nas" / "firma").empty());
    EXPECT_LT(StatusKb("VmHWM") - before, 4 * 1024) << "reading the tables took a buffer of their bound";

    // Past its bound a table is no table: told as unknown, never read in part.
    WriteBytes(root / "mountinfo", mountinfo + std::string(16 * 1024 * 1024, '#'));
    EXPECT_EQ(PlaceOf(root / "nas" / "firma"), std::nullopt);
    SetMountTables({});
}

namespace {

// A share that a test mounts and unmounts by its mount table alone: while "mounted" its files lie
// in the mount point, while not they lie aside and the mount point is a folder of the local disk,
// whose files lie hidden below the share while it is mounted.
class PretendShare : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        std::filesystem::create_directories(MountPoint());
        std::filesystem::create_directories(Aside());
        std::filesystem::create_directories(Below());
        WriteBytes(folder / "fstab", "");
        Unmount();
    }
    void TearDown() override
    {
        SetMountTables({});
        SettingsFixture::TearDown();
    }

    std::filesystem::path MountPoint() const { return folder / "mnt"; }
    std::filesystem::path Aside() const { return folder / "share"; }
    std::filesystem::path Below() const { return folder / "below"; }

    void Mount(const std::string& fileSystem = "fuse.sshfs")
    {
        Move(MountPoint(), Below());
        Move(Aside(), MountPoint());
        Table(true, fileSystem);
    }
    void Unmount()
    {
        Move(MountPoint(), Aside());
        Move(Below(), MountPoint());
        Table(false);
    }
    static void Move(const std::filesystem::path& from, const std::filesystem::path& to)
    {
        for (const std::string& name : Names(from))
            std::filesystem::rename(from / name, to / name);
    }
    void Table(bool mounted, const std::string& fileSystem = "fuse.sshfs")
    {
        WriteBytes(folder / "mountinfo", "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n" +
                                             (mounted ? "50 21 0:52 / " + MountPoint().string() + " rw - " + fileSystem +
                                                            " nas:/firma rw\n"
                                                      : std::string()));
        SetMountTables({folder / "mountinfo", folder / "fstab", unitFolders});
    }

    // A start of the program: a gate of its own, counting its clean-ups.
    TWorkFolderGate Start()
    {
        return TWorkFolderGate(ProgramFolder(), nullptr, [this](const std::function<bool()>&) {
            ++cleanUps;
            return std::string();
        });
    }

    int cleanUps = 0;
    std::vector<std::filesystem::path> unitFolders; // none unless a test gives them
};

} // namespace

// The work folder a folder of the share, and the share's mount point itself.
TEST_F(PretendShare, StartBeforeTheShareIsMountedMakesNothingThereAndGoesOnOnceItIs)
{
    for (const std::string& below : {"firma", ""}) {
        SCOPED_TRACE(below.empty() ? "the mount point itself" : "a folder of the share");
        std::filesystem::remove(WorkFolderRecordPath(ProgramFolder()));
        std::filesystem::remove_all(Aside());
        std::filesystem::create_directories(Aside());
        const std::filesystem::path work = below.empty() ? MountPoint() : MountPoint() / below;
        cleanUps = 0;

        Mount();
        {
            TWorkFolderGate first = Start();
            EXPECT_EQ(first.Open(work).Verdict, TWorkFolderVerdict::Make);
            for (const char* name : kWorkFolders)
                EXPECT_TRUE(std::filesystem::is_directory(work / name)) << name;
            EXPECT_EQ(cleanUps, 1);
        }
        Unmount();

        TWorkFolderGate later = Start();
        for (int exchange = 0; exchange < 2; ++exchange) {
            const TWorkFolderOpening opening = later.Open(work);
            EXPECT_EQ(opening.Verdict, TWorkFolderVerdict::Missing);
            EXPECT_TRUE(Names(MountPoint()).empty()) << "made under the bare mount point";
        }
        EXPECT_EQ(cleanUps, 1) << "the clean-up ran over the bare mount point";

        // Folders an earlier version left there are no share.
        for (const char* name : kWorkFolders)
            std::filesystem::create_directories(work / name);
        EXPECT_EQ(later.Open(work).Verdict, TWorkFolderVerdict::Missing);
        for (const std::string& name : Names(MountPoint()))
            std::filesystem::remove_all(MountPoint() / name);

        // Mounted, the same run goes on: the clean-up that could not run runs now, once.
        Mount();
        std::filesystem::remove_all(work / "SENT");
        EXPECT_EQ(later.Open(work).Verdict, TWorkFolderVerdict::Make);
        EXPECT_TRUE(std::filesystem::is_directory(work / "SENT")) << "a folder missing on the share is made";
        EXPECT_EQ(later.Open(work).Verdict, TWorkFolderVerdict::Make);
        EXPECT_EQ(cleanUps, 2);
        Unmount();
    }
}

// An installation of an earlier version keeps no record: before its share is mounted nothing tells
// the bare mount point from an empty share, and it holds back until told.
TEST_F(PretendShare, WithoutARecordABareMountPointIsHeldBackUntilChosen)
{
    const std::filesystem::path work = MountPoint() / "firma";
    struct Case {
        const char* what;
        std::string record; // "" for none
    };
    const Case cases[] = {
        {"no record", ""},
        {"a record cut short", "{\"workingPath\":\""},
        {"a record of another work folder", "{\"workingPath\":\"/elsewhere\",\"fileSystem\":\"ext4\",\"source\":\"/dev/sda1\","
                                            "\"mountPoint\":\"/\"}"},
        {"a record without its place", "{\"workingPath\":\"" + work.string() + "\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(WorkFolderRecordPath(ProgramFolder()));
        if (!c.record.empty())
            WriteBytes(WorkFolderRecordPath(ProgramFolder()), c.record);
        for (const std::filesystem::path& path : {work, MountPoint()})
            EXPECT_EQ(Start().Open(path).Verdict, TWorkFolderVerdict::Unsure) << path;
        EXPECT_TRUE(Names(MountPoint()).empty());
        EXPECT_EQ(cleanUps, 0);

        // Folders an earlier version left on the disk under a mount fstab expects are no share either.
        for (const char* name : kWorkFolders)
            std::filesystem::create_directories(work / name);
        WriteBytes(folder / "fstab", "nas:/firma " + MountPoint().string() + " nfs4 noauto 0 0\n");
        EXPECT_EQ(Start().Open(work).Verdict, TWorkFolderVerdict::Missing);
        WriteBytes(folder / "fstab", "");
        std::filesystem::remove_all(work);

        // Chosen by the user, it is made; from then on the record holds it.
        Mount();
        EXPECT_EQ(PrepareWorkFolders(work, ProgramFolder(), true).Verdict, TWorkFolderVerdict::Make);
        EXPECT_TRUE(std::filesystem::is_directory(work / "INBOX"));
        Unmount();
        EXPECT_EQ(Start().Open(work).Verdict, TWorkFolderVerdict::Missing);
        EXPECT_TRUE(Names(MountPoint()).empty());
        std::filesystem::remove_all(Aside() / "firma");
        cleanUps = 0;
    }
}

// An earlier version, started before the share was mounted, made its folders under the bare mount
// point and filed there. Upgraded and started again before the mount, nothing local tells those
// from the share's and they are taken. Once the share was seen mounted over them, the record holds
// the share: a drop never lets them be used again, in the same run or later, and what lies hidden
// below the share is told until it is seen moved away.
TEST_F(PretendShare, StandInsOnceTheShareWasSeenOverThemAreNeverUsedAgainAndToldUntilMoved)
{
    const std::filesystem::path work = MountPoint() / "firma";
    for (const bool onTheShare : {true, false}) {
        SCOPED_TRACE(onTheShare ? "the share has its folders" : "the share has none yet");
        std::filesystem::remove(WorkFolderRecordPath(ProgramFolder()));
        for (const std::filesystem::path& place : {MountPoint(), Aside(), Below()})
            for (const std::string& name : Names(place))
                std::filesystem::remove_all(place / name);
        cleanUps = 0;
        for (const char* name : kWorkFolders) {
            std::filesystem::create_directories(work / name);
            if (onTheShare)
                std::filesystem::create_directories(Aside() / "firma" / name);
        }
        WriteBytes(work / "RECEIVE" / "FA1.xml", "<Invoice/>");

        TWorkFolderGate gate = Start();
        const TWorkFolderOpening upgraded = gate.Open(work);
        EXPECT_EQ(upgraded.Verdict, TWorkFolderVerdict::Make);
        EXPECT_TRUE(upgraded.StandInsUnder.empty());
        WriteBytes(work / "INBOX" / "DB1.xml", "<CreditNote/>");

        Mount();
        const TWorkFolderOpening mounted = gate.Open(work);
        EXPECT_EQ(mounted.Verdict, TWorkFolderVerdict::Make);
        EXPECT_EQ(OnePath(mounted.StandInsUnder), MountPoint());
        for (const char* name : kWorkFolders)
            EXPECT_TRUE(std::filesystem::is_directory(work / name)) << name << " not made on the share";
        EXPECT_EQ(cleanUps, 2) << "the share's folders were not cleaned up before their first use";
        const std::optional<TWorkFolderRecord> record = ReadWorkFolderRecord(ProgramFolder());
        ASSERT_TRUE(record);
        EXPECT_EQ(record->Place.FileSystem, "fuse.sshfs");
        EXPECT_EQ(record->StandIns, (TFolderPlace{"ext4", "/dev/sda1", "/"}));
        EXPECT_EQ(gate.Open(work).StandInsUnder, mounted.StandInsUnder) << "told at one opening only";
        EXPECT_EQ(cleanUps, 2);

        // Dropped, in the same run and at a later start.
        Unmount();
        TWorkFolderGate later = Start();
        for (TWorkFolderGate* start : {&gate, &later}) {
            const TWorkFolderOpening dropped = start->Open(work);
            EXPECT_EQ(dropped.Verdict, TWorkFolderVerdict::Missing);
            EXPECT_EQ(dropped.StandInsUnder, mounted.StandInsUnder);
        }
        EXPECT_EQ(Names(work / "INBOX"), std::vector<std::string>{"DB1.xml"});
        EXPECT_EQ(cleanUps, 2);

        // Told until nothing is left below the share; then the share goes on, told no more.
        std::filesystem::remove(work / "INBOX" / "DB1.xml");
        EXPECT_EQ(later.Open(work).StandInsUnder, mounted.StandInsUnder) << "a file is still there";
        std::filesystem::remove(work / "RECEIVE" / "FA1.xml");
        const TWorkFolderOpening moved = later.Open(work);
        EXPECT_EQ(moved.Verdict, TWorkFolderVerdict::Missing);
        EXPECT_TRUE(moved.StandInsUnder.empty());
        Mount();
        const TWorkFolderOpening back = later.Open(work);
        EXPECT_EQ(back.Verdict, TWorkFolderVerdict::Make);
        EXPECT_TRUE(back.StandInsUnder.empty());
        EXPECT_EQ(ReadWorkFolderRecord(ProgramFolder())->Place.FileSystem, "fuse.sshfs");
        Unmount();
    }

    // A local disk with no work folders mounted over them is no place of theirs: nothing is learnt.
    std::filesystem::remove(WorkFolderRecordPath(ProgramFolder()));
    std::filesystem::remove_all(Aside() / "firma");
    EXPECT_EQ(Start().Open(work).Verdict, TWorkFolderVerdict::Make);
    Mount("vfat");
    const TWorkFolderOpening stick = Start().Open(work);
    EXPECT_EQ(stick.Verdict, TWorkFolderVerdict::Missing);
    EXPECT_TRUE(stick.StandInsUnder.empty());
    Unmount();
    const std::optional<TWorkFolderRecord> kept = ReadWorkFolderRecord(ProgramFolder());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Place, (TFolderPlace{"ext4", "/dev/sda1", "/"}));
    EXPECT_EQ(kept->StandIns, std::nullopt);
    EXPECT_EQ(Start().Open(work).Verdict, TWorkFolderVerdict::Make);
}

// The record and the work path are one folder however either is written; a record an earlier
// version wrote (without what lies below a share) reads as it did.
TEST_F(PretendShare, TheRecordKnowsItsWorkFolderHoweverEitherIsWritten)
{
    const std::string work = (MountPoint() / "firma").string();
    const std::string spellings[] = {work, work + "/", MountPoint().string() + "//firma", MountPoint().string() + "/./firma/."};
    for (const std::string& recorded : spellings) {
        WriteBytes(WorkFolderRecordPath(ProgramFolder()), "{\"workingPath\":\"" + recorded +
                                                              "\",\"fileSystem\":\"fuse.sshfs\",\"source\":\"nas:/firma\","
                                                              "\"mountPoint\":\"" + MountPoint().string() + "/\"}\n");
        const std::optional<TWorkFolderRecord> record = ReadWorkFolderRecord(ProgramFolder());
        ASSERT_TRUE(record);
        EXPECT_EQ(record->StandIns, std::nullopt);
        for (const std::string& typed : spellings) {
            SCOPED_TRACE(recorded + " recorded, " + typed + " set");
            EXPECT_EQ(Start().Open(typed).Verdict, TWorkFolderVerdict::Missing);
            EXPECT_TRUE(Names(MountPoint()).empty());
        }
    }
    // Written back with what lies below the share, read back the same.
    const TWorkFolderRecord written{work, {"fuse.sshfs", "nas:/firma", MountPoint()}, TFolderPlace{"ext4", "/dev/sda1", "/"}};
    WriteWorkFolderRecord(ProgramFolder(), written);
    const std::optional<TWorkFolderRecord> read = ReadWorkFolderRecord(ProgramFolder());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->WorkingPath, written.WorkingPath);
    EXPECT_EQ(read->Place, written.Place);
    EXPECT_EQ(read->StandIns, written.StandIns);
}

// The program's own folder, and a folder inside it, are the installation's: made at a first start.
TEST_F(PretendShare, TheProgramsOwnFolderIsMadeAtTheFirstStart)
{
    for (const std::filesystem::path& work : {ProgramFolder(), ProgramFolder() / "doklady"}) {
        SCOPED_TRACE(work.string());
        std::filesystem::remove(WorkFolderRecordPath(ProgramFolder()));
        EXPECT_EQ(Start().Open(work).Verdict, TWorkFolderVerdict::Make);
        EXPECT_TRUE(std::filesystem::is_directory(work / "IMPORT"));
        EXPECT_EQ(ReadWorkFolderRecord(ProgramFolder())->WorkingPath, work);
    }
}

// The record or a mount table read cut short (a share that reconnects gives the first part of
// the file) tells nothing of where the folders belong: the look holds back and says why, and
// nothing is made or recorded. Read whole, each of them holds the folders below the bare mount
// point back; read in part, each let them be taken.
TEST_F(PretendShare, RecordOrTableReadCutShortHoldsBackAndMakesOrWritesNothing)
{
    const std::filesystem::path work = MountPoint() / "firma";
    const std::filesystem::path record = WorkFolderRecordPath(ProgramFolder());
    const std::filesystem::path fstab = folder / "fstab";
    // Named by a hash, only its Where= tells the mount point: it is read.
    const std::filesystem::path unit = folder / "units" / HashedUnitNameOf(MountPoint(), UnitNameOf(MountPoint(), "").size() - 2);
    struct Case {
        const char* what;
        bool recorded; // the record saw the folders on the share; else `cut` expects the share
        std::filesystem::path cut;
        std::function<std::uintmax_t(std::uintmax_t size)> at;
    };
    const auto nothing = [](std::uintmax_t) -> std::uintmax_t { return 0; };
    const auto half = [](std::uintmax_t size) { return size / 2; };
    const auto allButOne = [](std::uintmax_t size) { return size - 1; };
    const Case cases[] = {
        {"the record, nothing of it", true, record, nothing},
        {"the record, its first half", true, record, half},
        {"the record, all but its last byte", true, record, allButOne},
        {"fstab, nothing of it", false, fstab, nothing},
        {"fstab, all but its last byte", false, fstab, allButOne},
        {"a mount unit named by a hash, its first half", false, unit, half},
    };
    struct Reset {
        ~Reset() { platform::SetReadCut({}); }
    } reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(record);
        std::filesystem::remove_all(Aside() / "firma");
        std::filesystem::remove_all(work);
        WriteBytes(fstab, "");
        if (c.recorded) {
            Mount();
            ASSERT_EQ(Start().Open(work).Verdict, TWorkFolderVerdict::Make);
            Unmount();
        } else if (c.cut == fstab) {
            WriteBytes(fstab, "nas:/firma " + MountPoint().string() + " nfs4 noauto 0 0\n");
        } else {
            WriteBytes(unit, "[Mount]\nWhat=nas:/firma\nWhere=" + MountPoint().string() + "\nType=nfs4\n");
            SetMountTables({folder / "mountinfo", fstab, std::vector<std::filesystem::path>{unit.parent_path()}});
        }
        // Folders an earlier version left on the disk below the mount point.
        for (const char* name : {"INBOX", "SENT"})
            std::filesystem::create_directories(work / name);
        ASSERT_EQ(Start().Open(work).Verdict, TWorkFolderVerdict::Missing);
        const std::string recordBefore = ReadBytes(record);
        const std::vector<std::string> before = Names(work);

        const std::uintmax_t at = c.at(std::filesystem::file_size(c.cut));
        platform::SetReadCut([&](const std::filesystem::path& path) {
            return path == c.cut ? std::optional<std::uintmax_t>(at) : std::nullopt;
        });
        cleanUps = 0;
        const TWorkFolderOpening opening = Start().Open(work);
        platform::SetReadCut({});
        EXPECT_EQ(opening.Verdict, TWorkFolderVerdict::Unread);
        EXPECT_NE(opening.Told.find(c.cut.string()), std::string::npos) << opening.Told;
        EXPECT_NE(opening.Told.find("zdieľaný priečinok"), std::string::npos) << opening.Told;
        EXPECT_EQ(cleanUps, 0);
        EXPECT_EQ(Names(work), before) << "folders made below the bare mount point";
        EXPECT_EQ(ReadBytes(record), recordBefore);
        // Read whole, it holds back as before.
        EXPECT_EQ(Start().Open(work).Verdict, TWorkFolderVerdict::Missing);
        Table(false); // no unit folder
    }
    WriteBytes(fstab, "");
}

// The office's case: the administrator keeps another share's unit, its password in Options=, for
// root only. It holds back no work folder, wherever it lies. A unit named for the work folder's
// own mount point holds it back as that share not mounted, read or not; one named by a hash that
// may stand for it and cannot be read now holds back until it reads.
TEST_F(PretendShare, AnotherSharesUnitTheUserMayNotReadHoldsNothingBack)
{
    const std::filesystem::path units = folder / "units";
    std::filesystem::create_directories(units);
    unitFolders = {units};
    const std::string password = "Type=cifs\nOptions=username=skener,password=Tajne.Heslo1\n";
    WriteBytes(units / "mnt-scan.mount", "[Mount]\nWhat=//nas/scan\nWhere=/mnt/scan\n" + password);
    const std::filesystem::path work = MountPoint() / "firma";
    for (const int failure : {EACCES, EIO}) {
        SCOPED_TRACE(failure == EACCES ? "kept for root" : "its disk failing");
        std::filesystem::remove(WorkFolderRecordPath(ProgramFolder()));
        FailingReads reads([&](const std::filesystem::path& path) { return path.parent_path() == units ? failure : 0; });
        const TWorkFolderOpening own = Start().Open(ProgramFolder() / "doklady");
        EXPECT_EQ(own.Verdict, TWorkFolderVerdict::Make);
        EXPECT_EQ(own.Told, "");
        Mount();
        const TWorkFolderOpening shared = Start().Open(work);
        EXPECT_EQ(shared.Verdict, TWorkFolderVerdict::Make);
        EXPECT_EQ(shared.Told, "");
        Unmount();
        EXPECT_EQ(Start().Open(work).Verdict, TWorkFolderVerdict::Missing);
        for (const auto& asked : reads.asked)
            EXPECT_NE(asked.parent_path(), units) << asked;
    }

    // Folders an earlier version left below the bare mount point, and no record: taken, unless a
    // unit names that mount point. Its name tells it: unread, it holds back as the share not mounted.
    std::filesystem::remove(WorkFolderRecordPath(ProgramFolder()));
    for (const char* name : {"INBOX", "SENT"})
        std::filesystem::create_directories(work / name);
    const std::filesystem::path own = units / UnitNameOf(MountPoint());
    WriteBytes(own, "[Mount]\nWhat=//nas/firma\nWhere=" + MountPoint().string() + "\n" + password);
    {
        FailingReads reads([&](const std::filesystem::path& path) { return path.parent_path() == units ? EACCES : 0; });
        const TWorkFolderOpening held = Start().Open(work);
        EXPECT_EQ(held.Verdict, TWorkFolderVerdict::Missing);
        EXPECT_EQ(held.Told, "");
        EXPECT_EQ(Names(work), (std::vector<std::string>{"INBOX", "SENT"})) << "made below the bare mount point";
    }
    std::filesystem::remove(own);

    // Named by a hash, it may stand for the work folder's mount point: held back while it cannot
    // be read, told with its name, and gone on with once it reads.
    const std::filesystem::path hashed = units / HashedUnitNameOf(MountPoint(), UnitNameOf(MountPoint(), "").size() - 3);
    WriteBytes(hashed, "[Mount]\nWhat=//nas/firma\nWhere=" + MountPoint().string() + "\n" + password);
    cleanUps = 0;
    {
        FailingReads reads([&](const std::filesystem::path& path) { return path == hashed ? EIO : 0; });
        const TWorkFolderOpening unread = Start().Open(work);
        EXPECT_EQ(unread.Verdict, TWorkFolderVerdict::Unread);
        EXPECT_NE(unread.Told.find(hashed.string()), std::string::npos) << unread.Told;
        EXPECT_EQ(Names(work), (std::vector<std::string>{"INBOX", "SENT"})) << "made below the bare mount point";
        EXPECT_EQ(cleanUps, 0);
    }
    EXPECT_EQ(Start().Open(work).Verdict, TWorkFolderVerdict::Missing);
    Mount();
    EXPECT_EQ(Start().Open(work).Verdict, TWorkFolderVerdict::Make);
}

// On a real share: sshfs over an sshd of the test's own, unmounted and mounted again.
TEST(WorkFolderGateOnAShare, StartBeforeTheSshfsShareIsMountedMakesNothingAndGoesOnOnceItIs)
{
    const ScratchFolder scratch;
    SshfsMount share(scratch.Path() / "share", scratch.Path() / "mnt", scratch.Path() / "ssh");
    if (!share.Mounted())
        GTEST_SKIP() << "no sshfs share here: " << share.Why();
    const std::filesystem::path program = scratch.Path() / "program";
    std::filesystem::create_directories(program);
    const std::filesystem::path work = scratch.Path() / "mnt" / "firma";
    int cleanUps = 0;
    const auto start = [&] {
        return TWorkFolderGate(program, nullptr, [&](const std::function<bool()>&) {
            ++cleanUps;
            return std::string();
        });
    };

    EXPECT_EQ(start().Open(work).Verdict, TWorkFolderVerdict::Make);
    EXPECT_TRUE(std::filesystem::is_directory(scratch.Path() / "share" / "firma" / "INBOX"));

    share.UnmountLazily();
    ASSERT_TRUE(Names(scratch.Path() / "mnt").empty()) << "still mounted";
    TWorkFolderGate later = start();
    EXPECT_EQ(later.Open(work).Verdict, TWorkFolderVerdict::Missing);
    EXPECT_TRUE(Names(scratch.Path() / "mnt").empty()) << "made under the bare mount point";
    EXPECT_EQ(cleanUps, 1);

    ASSERT_TRUE(share.MountAgain());
    EXPECT_EQ(later.Open(work).Verdict, TWorkFolderVerdict::Make);
    EXPECT_EQ(cleanUps, 2);
}

// On a real share: stand-ins an earlier version made under the bare mount point, taken at the
// upgraded version's first start before the mount, are never used again once sshfs was mounted over them.
TEST(WorkFolderGateOnAShare, StandInsBelowTheSshfsMountAreNeverUsedAgainOnceItWasSeen)
{
    const ScratchFolder scratch;
    SshfsMount share(scratch.Path() / "share", scratch.Path() / "mnt", scratch.Path() / "ssh");
    if (!share.Mounted())
        GTEST_SKIP() << "no sshfs share here: " << share.Why();
    const std::filesystem::path program = scratch.Path() / "program";
    std::filesystem::create_directories(program);
    const std::filesystem::path work = scratch.Path() / "mnt" / "firma";
    const auto start = [&] { return TWorkFolderGate(program, nullptr, {}); };

    for (const char* name : kWorkFolders)
        std::filesystem::create_directories(work / name);
    share.UnmountLazily();
    ASSERT_TRUE(Names(scratch.Path() / "mnt").empty()) << "still mounted";
    for (const char* name : kWorkFolders)
        std::filesystem::create_directories(work / name);
    WriteBytes(work / "RECEIVE" / "FA1.xml", "<Invoice/>");
    TWorkFolderGate gate = start();
    EXPECT_EQ(gate.Open(work).Verdict, TWorkFolderVerdict::Make);

    ASSERT_TRUE(share.MountAgain());
    const TWorkFolderOpening mounted = gate.Open(work);
    EXPECT_EQ(mounted.Verdict, TWorkFolderVerdict::Make);
    EXPECT_EQ(OnePath(mounted.StandInsUnder), scratch.Path() / "mnt");
    EXPECT_TRUE(std::filesystem::is_directory(scratch.Path() / "share" / "firma" / "INBOX"));

    share.UnmountLazily();
    ASSERT_TRUE(std::filesystem::exists(work / "RECEIVE" / "FA1.xml")) << "still mounted";
    EXPECT_EQ(gate.Open(work).Verdict, TWorkFolderVerdict::Missing);
    const TWorkFolderOpening restarted = start().Open(work);
    EXPECT_EQ(restarted.Verdict, TWorkFolderVerdict::Missing);
    EXPECT_EQ(restarted.StandInsUnder, mounted.StandInsUnder);
}
