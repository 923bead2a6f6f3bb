/*
 * Tests that configuration start-up loads the settings and install defaults, makes the work
 * folders, removes a stale batch lock and old temporary files, and reports every failure as one
 * message instead of throwing. The fixture writes a defaults file, a settings file that points at
 * a work folder, and mount tables that put that folder on a mounted share. FakeMainWindow is
 * driven by start-up: it records the order of its calls and snapshots the folders, the lock and
 * the scan timeout at each call. Run joins start-up's message with what the folder opener told, so
 * each test checks one string.
 */
#include "accesspoint/BatchLock.h"
#include "accesspoint/LeftClaims.h"
#include "accesspoint/WorkFolderCleanUp.h"
#include "config/ConfigStartup.h"
#include "config/Settings.h"
#include "config/WindowPlacement.h"
#include "config/WorkFolderPlace.h"
#include "config/WorkFolders.h"
#include "platform/FileSnapshot.h"
#include "platform/InstanceLock.h"
#include "platform/TextEncoding.h"

#include "ChildLockHolder.h"
#include "SettingsFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Six work folders, one of them nested, so RECEIVE always holds a PDF subfolder besides its files.
const char* const kWorkFolders[] = {"RECEIVE", "RECEIVE/PDF", "ERROR", "INBOX", "SENT", "IMPORT"};

// Records what the world looked like when start-up called the main window.
class FakeMainWindow : public IMainWindowControl {
public:
    // Records the call first and throws last, so a failing window still shows "timers;" in calls.
    void RestartTimers() override
    {
        calls += "timers;";
        foldersAtTimers = std::filesystem::is_directory(GetImportPath()) && std::filesystem::is_directory(GetInboxPath());
        lockAtTimers = std::filesystem::exists(GetLockFilePath());
        // Takes the global timeout as the timers see it: 3 from FTIMEOUT=3, or 0 when the settings
        // could not be read.
        scanTimeoutAtTimers = ScanTimeout;
        if (failTimers)
            throw std::runtime_error("timers broke");
    }
    void RestoreWindowPlacement() override { calls += "placement;"; }
    // As the main window does, before any exchange (here at once, on this thread).
    void OpenWorkFolders(TWorkFolderOpener opener) override
    {
        calls += "open;";
        // Calls the opener at once with the loaded work path and keeps its verdict and the text it
        // told.
        const TWorkFolderOpening opening = opener(WorkingPath);
        verdict = opening.Verdict;
        told = opening.Told;
        // Snapshots only after the opener ran, so true here means the opener made IMPORT and
        // INBOX.
        foldersAtOpen = std::filesystem::is_directory(GetImportPath()) && std::filesystem::is_directory(GetInboxPath());
        lockAtOpen = std::filesystem::exists(GetLockFilePath());
    }

    std::string calls;
    std::string told;
    TWorkFolderVerdict verdict = TWorkFolderVerdict::Unsure;
    bool foldersAtOpen = false;
    // Starts true (and the timeout at -1) so that a test expecting false or a real value proves
    // the call happened and saw no lock.
    bool lockAtOpen = true;
    bool foldersAtTimers = false;
    bool lockAtTimers = true;
    std::int32_t scanTimeoutAtTimers = -1;
    bool failTimers = false;
};

class ConfigStartup : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // Install defaults with an access point URL and a configuration password; tests expect
        // ApiServerUrl to come from here.
        WriteBytes(ProgramFolder() / "viverada-defaults.ini",
                   "[ACCESSPOINT]\nURL=https://ap.example.sk/accesspoint\n[SECRETS]\nPSWCFG=rootKestrel\n");
        // Settings with a scan timeout of 3 and the work path under the mounted folder.
        WriteBytes(Ini(), "[PRG]\nFTIMEOUT=3\nPATH=" + Work().string() + "\n");
        // The work folder lies on a share that is mounted.
        std::filesystem::create_directories(folder / "work");
        // The second mountinfo line mounts folder/work, so Work() lies on a share while the root
        // is a local disk.
        WriteBytes(folder / "mountinfo", "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                         "50 21 0:52 / " + (folder / "work").string() + " rw - fuse.sshfs nas:/firma rw\n");
        WriteBytes(folder / "fstab", "");
        // Start-up reads these tables instead of the system's; fstab is empty.
        SetMountTables({folder / "mountinfo", folder / "fstab", std::vector<std::filesystem::path>{}});
    }
    void TearDown() override
    {
        // Cleared so that later tests see no fake mount tables.
        SetMountTables({});
        SettingsFixture::TearDown();
    }

    std::filesystem::path Work() const { return folder / "work" / "peppol"; }
    std::filesystem::path StaleLock() const { return Work() / "IMPORT" / "processing.lck"; }

    // The lock a batch of ours left when the program was killed in this boot: no flock is held on
    // it. (One of another boot written now may be a live batch of a PC made from the same image.)
    void MakeStaleLock() const
    {
        std::filesystem::create_directories(Work() / "IMPORT");
        // The mark names a process of this boot but no flock is held on the file; by these tests,
        // a mark of this boot with no flock on it is enough for start-up to remove the file.
        WriteBytes(StaleLock(), TBatchLock::OwnerMark(4242, TBatchLock::BootId()));
    }

    // What start-up tells, with what opening the work folders told after it.
    std::string Run(const platform::InstanceLock* instanceLock = nullptr)
    {
        // Cleared so that an earlier Run's told text cannot leak into this result.
        window.told.clear();
        const std::string message = RunConfigurationStartup(window, ProgramFolder(), instanceLock, CleanUpWorkFolders);
        // A blank CRLF line goes between the two parts only when both have text, e.g. message "A"
        // and told "" give "A".
        return message + (message.empty() || window.told.empty() ? "" : "\r\n\r\n") + window.told;
    }

    FakeMainWindow window;
};

} // namespace

// The timers start with the settings; the window runs no exchange before it opened the folders.
TEST_F(ConfigStartup, LoadsSettingsAndCreatesEveryFolderWhenTheWindowOpensThem)
{
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(IniFilePath, Ini());
    EXPECT_EQ(ApiServerUrl, "https://ap.example.sk/accesspoint");
    EXPECT_EQ(WorkingPath, Work());
    for (const char* name : kWorkFolders)
        EXPECT_TRUE(std::filesystem::is_directory(Work() / name)) << name;
    // Timers and placement come before the opener, and the opener runs once.
    EXPECT_EQ(window.calls, "timers;placement;open;");
    EXPECT_TRUE(window.foldersAtOpen);
    // No folder existed, so the opener's verdict is to make them.
    EXPECT_EQ(window.verdict, TWorkFolderVerdict::Make);
    EXPECT_EQ(window.scanTimeoutAtTimers, 3);
}

TEST_F(ConfigStartup, PresentFoldersAreLeftAsTheyAre)
{
    for (const char* name : kWorkFolders)
        std::filesystem::create_directories(Work() / name);
    WriteBytes(Work() / "INBOX" / "faktura.xml", "<Invoice/>");
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(ReadBytes(Work() / "INBOX" / "faktura.xml"), "<Invoice/>");
}

TEST_F(ConfigStartup, WithoutAPathTheFoldersLieBesideTheProgram)
{
    // An empty PATH makes start-up put the folders in the program's own folder.
    WriteBytes(Ini(), "[PRG]\nPATH=\n");
    EXPECT_EQ(Run(), "");
    EXPECT_TRUE(std::filesystem::is_directory(ProgramFolder() / "INBOX"));
}

TEST_F(ConfigStartup, StaleLockIsGoneBeforeTheTimersStart)
{
    MakeStaleLock();
    EXPECT_EQ(Run(), "");
    EXPECT_FALSE(std::filesystem::exists(StaleLock()));
    // The lock was already gone when the opener ran.
    EXPECT_FALSE(window.lockAtOpen);
}

TEST_F(ConfigStartup, StaleLockGoesWhenWeHoldTheInstanceLock)
{
    MakeStaleLock();
    // Holding the instance lock ourselves still lets the stale lock go.
    platform::InstanceLock ours(InstanceLockPath(ProgramFolder()));
    ASSERT_TRUE(ours.Held());
    EXPECT_EQ(Run(&ours), "");
    EXPECT_FALSE(std::filesystem::exists(StaleLock()));
}

TEST_F(ConfigStartup, LockHeldByAnotherProcessIsLeftAlone)
{
    MakeStaleLock();
    // Another process holds a flock on the lock file, as a live batch does, so the file stays.
    ChildLockHolder batch(StaleLock());
    ASSERT_TRUE(batch.Locked());
    EXPECT_EQ(Run(), "");
    EXPECT_TRUE(std::filesystem::exists(StaleLock()));
}

TEST_F(ConfigStartup, LockStaysWhileAnotherCopyOfTheProgramRuns)
{
    MakeStaleLock();
    // Another process holds the instance lock, so another copy may own the batch; the lock stays
    // whether or not start-up gets an InstanceLock.
    ChildLockHolder otherCopy(InstanceLockPath(ProgramFolder()));
    ASSERT_TRUE(otherCopy.Locked());
    EXPECT_EQ(Run(), "");
    EXPECT_TRUE(std::filesystem::exists(StaleLock()));

    platform::InstanceLock ours(InstanceLockPath(ProgramFolder()));
    EXPECT_EQ(ours.State(), platform::InstanceLock::TState::HeldElsewhere);
    EXPECT_EQ(Run(&ours), "");
    EXPECT_TRUE(std::filesystem::exists(StaleLock()));
}

TEST_F(ConfigStartup, EveryFolderIsTriedAndFailuresAreReportedOnce)
{
    std::filesystem::create_directories(Work());
    // Files where SENT and RECEIVE belong make those folders impossible to create.
    WriteBytes(Work() / "SENT", "a file where a folder belongs");
    WriteBytes(Work() / "RECEIVE", "another one");
    MakeStaleLock();

    const std::string message = Run();
    EXPECT_NE(message.find("Pracovné priečinky nie je možné vytvoriť:"), std::string::npos) << message;
    EXPECT_NE(message.find((Work() / "SENT").string()), std::string::npos) << message;
    EXPECT_NE(message.find((Work() / "RECEIVE").string()), std::string::npos) << message;
    // Searching again from position 1 finds nothing, so the heading stands first in the message
    // and appears only once for both failures.
    EXPECT_EQ(message.find("Pracovné priečinky", 1), std::string::npos) << message;
    for (const char* name : {"ERROR", "INBOX", "IMPORT"})
        EXPECT_TRUE(std::filesystem::is_directory(Work() / name)) << name;
    // Folder failures do not stop the lock step that follows them.
    EXPECT_FALSE(std::filesystem::exists(StaleLock())); // the lock step still ran
    EXPECT_EQ(window.calls, "timers;placement;open;");
}

TEST_F(ConfigStartup, LockThatIsNotOursOrStillLivesStays)
{
    // The forked child exits at once and is reaped, so its pid belongs to a process of this boot
    // that no longer runs.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string boot = TBatchLock::BootId();
    struct Case {
        const char* what;
        std::string content;
        bool removed;
        bool flockHeld = false;
    };
    // Only a mark of this boot with no flock held is removed, even when its pid now belongs to a
    // live process (the parent of the test); a foreign mark, an empty file or foreign text stays.
    const Case cases[] = {
        {"ours, of a batch killed in this boot", TBatchLock::OwnerMark(child, boot), true},
        {"ours, its process id since taken by another process", TBatchLock::OwnerMark(::getppid(), boot), true},
        {"ours, of a copy that runs a batch", TBatchLock::OwnerMark(::getppid(), boot), false, true},
        {"of a copy on another machine", TBatchLock::OwnerMark(child, "0b1d2c3e-0000-4000-8000-000000000000",
                                                               "0123456789abcdef0123456789abcdef"), false},
        {"an empty file another program made", "", false},
        {"another program's note", "import in progress\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(Work() / "IMPORT");
        WriteBytes(StaleLock(), c.content);
        // The holder is reset before the file is removed, so the child lets go of the file before
        // the next case writes it again.
        std::optional<ChildLockHolder> batch;
        if (c.flockHeld) {
            batch.emplace(StaleLock());
            ASSERT_TRUE(batch->Locked());
        }
        EXPECT_EQ(Run(), "");
        EXPECT_EQ(std::filesystem::exists(StaleLock()), !c.removed);
        batch.reset();
        std::filesystem::remove(StaleLock());
    }

    // Not a file at all: a folder, or a link to our own dead lock, is another program's doing.
    std::filesystem::create_directories(StaleLock() / "inside");
    EXPECT_EQ(Run(), "");
    EXPECT_TRUE(std::filesystem::is_directory(StaleLock()));
    std::filesystem::remove_all(StaleLock());
    WriteBytes(Work() / "marked", TBatchLock::OwnerMark(child, boot));
    // A symlink stays even though its target carries a mark that would be removed as a plain file;
    // is_symlink checks the link itself.
    std::filesystem::create_symlink(Work() / "marked", StaleLock());
    EXPECT_EQ(Run(), "");
    EXPECT_TRUE(std::filesystem::is_symlink(StaleLock()));
}

TEST_F(ConfigStartup, UnreadableSettingsTouchNoFolderAndAreReported)
{
    std::filesystem::remove(Ini());
    // A folder in place of the settings file makes the read fail.
    std::filesystem::create_directory(Ini());
    const std::string message = Run();
    EXPECT_NE(message.find("Nastavenia nie je možné načítať"), std::string::npos) << message;
    EXPECT_TRUE(WorkingPath.empty());
    EXPECT_FALSE(std::filesystem::exists(Work()));
    // No "open;" follows, so the opener, which would make the folders, never runs.
    EXPECT_EQ(window.calls, "timers;placement;");
    EXPECT_EQ(window.scanTimeoutAtTimers, 0);
}

// peppol.ini read cut short (it may lie on a share that reconnects) is no settings file: start-up
// tells the share's error and takes neither the part read nor the defaults, so no folder is made
// and workFolders.json is not written over; a save over such a read leaves the file as it was.
TEST_F(ConfigStartup, SettingsReadCutShortAreToldAndNeitherTakenNorSavedOver)
{
    // The UTF-8 city and the WINDOW section lie after or around PATH, so each cut loses data that
    // a save would otherwise drop.
    const std::string settings =
        "[USER]\nCITY=Ko\xC5\xA1ice\n[PRG]\nFTIMEOUT=3\nPATH=" + Work().string() + "\n[WINDOW]\nWIDTH=900\n";
    WriteBytes(Ini(), settings);
    // A first full start writes the work folder record that the cut starts must leave unchanged.
    ASSERT_EQ(Run(), "");
    const std::filesystem::path record = WorkFolderRecordPath(ProgramFolder());
    const std::string recordBefore = ReadBytes(record);
    ASSERT_FALSE(recordBefore.empty());
    struct Case {
        const char* what;
        std::uintmax_t at;
    };
    // Cuts at 0 bytes, just before the work path, and one byte short of the end.
    const Case cases[] = {
        {"nothing of it", 0},
        {"up to its work path", settings.find("PATH=")},
        {"all but its last byte", settings.size() - 1},
    };
    // The destructor clears the cut even when an ASSERT leaves the test early.
    struct Reset {
        ~Reset() { platform::SetReadCut({}); }
    } reset;
    const auto cutAt = [&](std::uintmax_t at) {
        platform::SetReadCut([this, at](const std::filesystem::path& path) {
            // Only reads of the settings file are cut to the given byte count; nullopt leaves
            // every other file whole.
            return path == Ini() ? std::optional<std::uintmax_t>(at) : std::nullopt;
        });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the loaded globals so each case starts from nothing.
        ResetSettings(); // a new start
        window.calls.clear();
        cutAt(c.at);
        const std::string message = Run();
        // Cleared at once so the checks below read the whole file.
        platform::SetReadCut({});
        EXPECT_NE(message.find("Nastavenia nie je možné načítať"), std::string::npos) << message;
        EXPECT_NE(message.find("zdieľaný priečinok"), std::string::npos) << message; // the share's error
        EXPECT_TRUE(WorkingPath.empty()) << WorkingPath;
        EXPECT_EQ(window.calls, "timers;placement;");
        EXPECT_EQ(window.scanTimeoutAtTimers, 0);
        // Without the PATH line, start-up would fall back to the program's folder as in the empty
        // PATH test.
        EXPECT_FALSE(std::filesystem::exists(ProgramFolder() / "INBOX")) << "the program's folder taken for the work folder";
        EXPECT_EQ(ReadBytes(record), recordBefore);
        EXPECT_EQ(ReadBytes(Ini()), settings);

        // Saved over a read cut short, the settings and the window's place would lose the rest.
        ASSERT_TRUE(LoadSettings(Ini()));
        cutAt(c.at);
        TSettingsReport report;
        EXPECT_FALSE(SaveSettings(Ini(), &report));
        EXPECT_NE(report.Error.find("zdieľaný priečinok"), std::string::npos) << report.Error;
        std::string error;
        EXPECT_FALSE(SaveWindowPlacement(Ini(), TWindowPlacement{}, &error));
        platform::SetReadCut({});
        EXPECT_EQ(ReadBytes(Ini()), settings);
    }
}

// viverada-defaults.ini read cut short is not taken in part: a part without its password line
// would open "Konfigurácia" to anyone. The share's error is told, and no access point is used.
TEST_F(ConfigStartup, InstallDefaultsReadCutShortAreToldAndNotTakenInPart)
{
    const std::filesystem::path defaults = ProgramFolder() / "viverada-defaults.ini";
    const std::string text = "[ACCESSPOINT]\nURL=https://ap.example.sk/accesspoint\n[SECRETS]\nPSWCFG=rootKestrel\n";
    WriteBytes(defaults, text);
    struct Reset {
        ~Reset() { platform::SetReadCut({}); }
    } reset;
    // Cuts at 0, at the start of [SECRETS] (URL read, password not), and one byte short of the
    // end.
    for (const std::uintmax_t at : {std::uintmax_t{0}, text.find("[SECRETS]"), text.size() - 1}) {
        SCOPED_TRACE("cut after " + std::to_string(at) + " bytes");
        ResetSettings();
        // Resets the process-wide defaults so a part taken in an earlier case cannot pass this
        // one.
        InstallDefaults() = {};
        platform::SetReadCut([&](const std::filesystem::path& path) {
            return path == defaults ? std::optional<std::uintmax_t>(at) : std::nullopt;
        });
        const std::string message = Run();
        platform::SetReadCut({});
        EXPECT_NE(message.find(defaults.string()), std::string::npos) << message;
        EXPECT_NE(message.find("zdieľaný priečinok"), std::string::npos) << message;
        EXPECT_NE(message.find("Bez adresy poštára"), std::string::npos) << message;
        EXPECT_TRUE(ApiServerUrl.empty()) << ApiServerUrl;
        EXPECT_FALSE(InstallDefaults().ConfigPasswordSet) << "a part of the defaults was taken";
        EXPECT_TRUE(InstallDefaults().ApiServerUrl.empty()) << "a part of the defaults was taken";
        EXPECT_EQ(ReadBytes(defaults), text);
    }
}

TEST_F(ConfigStartup, ReportsTheDamagedPasswordAndTheMissingDefaultsTogether)
{
    std::filesystem::remove(ProgramFolder() / "viverada-defaults.ini");
    // A damaged password and missing defaults are both reported, and the folders are still made.
    WriteBytes(Ini(), "[USER]\nPSW=###\n[PRG]\nPATH=" + Work().string() + "\n");
    const std::string message = Run();
    EXPECT_NE(message.find("viverada-defaults.ini"), std::string::npos) << message;
    EXPECT_NE(message.find("Chyba ochrany hesla: "), std::string::npos) << message;
    EXPECT_TRUE(std::filesystem::is_directory(Work() / "INBOX"));
}

TEST_F(ConfigStartup, SettingsSavedAsUtf16AreRead)
{
    const std::string text = "[USER]\r\nCITY=Ko\xC5\xA1ice\r\n[PRG]\r\nFTIMEOUT=3\r\nPATH=" + Work().string() + "\r\n";
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        // A byte order mark then the same text as UTF-16 in the matching byte order; both orders
        // must decode the city and path.
        WriteBytes(Ini(), (bigEndian ? "\xFE\xFF" : "\xFF\xFE") + platform::Utf8ToUtf16(text, bigEndian));
        EXPECT_EQ(Run(), "");
        EXPECT_EQ(CurrentSender.Address.CityName, "Košice");
        EXPECT_EQ(WorkingPath, Work());
        EXPECT_EQ(window.scanTimeoutAtTimers, 3);
    }
}

TEST_F(ConfigStartup, SettingsFilesThatCannotBeReadAreToldAtOnce)
{
    struct Case {
        const char* what;
        std::function<void()> make;
        std::vector<std::string> told;
    };
    // An ASSERT failure here returns only from the lambda, and the case still runs.
    const auto fifo = [](const std::filesystem::path& path) {
        std::filesystem::remove(path);
        // Opening a FIFO with no writer for reading blocks, so start-up must report it without
        // waiting on a read.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); // nobody ever writes into it
    };
    const auto defaults = ProgramFolder() / "viverada-defaults.ini";
    const Case cases[] = {
        {"settings in a FIFO", [&] { fifo(Ini()); }, {"Nastavenia nie je možné načítať", "nie je obyčajný súbor"}},
        {"defaults without the access point",
         [&] { WriteBytes(defaults, "[SECRETS]\nPSWCFG=rootKestrel\n"); },
         {"URL v sekcii [ACCESSPOINT]", defaults.string()}},
        {"defaults in a FIFO", [&] { fifo(defaults); }, {"nie je obyčajný súbor", "Bez adresy poštára"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(Ini());
        std::filesystem::remove(defaults);
        // Each case starts from valid files and cleared state, and then breaks one of them.
        WriteBytes(defaults, "[ACCESSPOINT]\nURL=https://ap.example.sk/accesspoint\n");
        WriteBytes(Ini(), "[PRG]\nPATH=" + Work().string() + "\n");
        ApiServerUrl.clear();
        window.calls.clear();
        c.make();
        const std::string message = Run();
        for (const std::string& part : c.told)
            EXPECT_NE(message.find(part), std::string::npos) << part << " not in: " << message;
        // Only the first two calls are checked, since the opener may follow.
        EXPECT_TRUE(window.calls.starts_with("timers;placement;")) << window.calls;
    }
}

TEST_F(ConfigStartup, FailingMainWindowIsReportedNotThrown)
{
    window.failTimers = true;
    std::string message;
    // The window's exception is caught and its text joins the message.
    EXPECT_NO_THROW(message = Run());
    EXPECT_NE(message.find("timers broke"), std::string::npos);
    // Placement and the opener still run after the timers threw.
    EXPECT_EQ(window.calls, "timers;placement;open;");
}

TEST_F(ConfigStartup, TemporaryFilesLeftInWorkFoldersForADayAreRemoved)
{
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const char* name : kWorkFolders) {
        SCOPED_TRACE(name);
        for (const char* file : {".viverada-Q1w2E3", ".viverada-a.xml.tmp", ".notes.tmp", ".FV001.xml.tmp"}) {
            WriteBytes(Work() / name / file, "");
            // Made 25 hours old, over a day.
            std::filesystem::last_write_time(Work() / name / file, now - std::chrono::hours(25));
        }
        // Recent, so it stays even with the program's prefix.
        WriteBytes(Work() / name / ".viverada-R1w2E3", "");
    }
    EXPECT_EQ(Run(), "");
    for (const char* name : kWorkFolders) {
        SCOPED_TRACE(name);
        // Only names this program makes go; other people's hidden files stay, however old.
        EXPECT_EQ(FileNames(Work() / name).size(), std::string(name) == "RECEIVE" ? 4u : 3u); // PDF, the recent file
        EXPECT_TRUE(std::filesystem::exists(Work() / name / ".viverada-R1w2E3"));
        EXPECT_TRUE(std::filesystem::exists(Work() / name / ".notes.tmp"));
        EXPECT_TRUE(std::filesystem::exists(Work() / name / ".FV001.xml.tmp"));
    }
}

// A copy cut short by a crash, written from a temporary file left over a day ago: judged only
// under the batch lock, so not while a batch of another copy holds it, and before old temporary
// files go, so that it is taken back and never kept as a document.
TEST_F(ConfigStartup, ClaimLeftByACrashIsJudgedUnderTheBatchLockBeforeOldTemporaryFilesGo)
{
    MakeStaleLock();
    for (const char* name : kWorkFolders)
        std::filesystem::create_directories(Work() / name);
    const auto temporary = Work() / "RECEIVE" / ".viverada-Q1w2E3";
    WriteBytes(temporary, "<Invoice/>");
    std::filesystem::last_write_time(temporary, std::filesystem::file_time_type::clock::now() - std::chrono::hours(25));
    const auto copy = Work() / "RECEIVE" / "250301_1_FA1 (5).xml";
    const auto note = Work() / "RECEIVE" / ".viverada-claim-Ab12Cd";
    // The note ties the copy's folder and name to the temporary file it was written from.
    WriteBytes(note, ClaimNoteText(copy.parent_path(), copy.filename().string(), temporary));
    // The copy holds only part of the document, as after a crash.
    WriteBytes(copy, "<Inv");
    {
        // With another process holding the batch lock, nothing in RECEIVE may be judged, not even
        // the day-old temporary file.
        ChildLockHolder otherBatch(StaleLock());
        ASSERT_TRUE(otherBatch.Locked());
        EXPECT_EQ(Run(), "");
        EXPECT_EQ(FileNames(Work() / "RECEIVE"),
                  (std::vector<std::string>{".viverada-Q1w2E3", ".viverada-claim-Ab12Cd", "250301_1_FA1 (5).xml", "PDF"}));
    }
    // With the lock free, the claim is judged and the copy is taken back before old temporary
    // files go.
    EXPECT_EQ(Run(), "");
    EXPECT_FALSE(std::filesystem::exists(copy)) << "a copy cut short was kept";
    EXPECT_FALSE(std::filesystem::exists(note));
    EXPECT_FALSE(std::filesystem::exists(temporary)); // then an old temporary file as any other
    EXPECT_FALSE(std::filesystem::exists(StaleLock()));
}
