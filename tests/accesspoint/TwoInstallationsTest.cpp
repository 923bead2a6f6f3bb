#include "BatchFixture.h"

#include "accesspoint/FileSteps.h"
#include "accesspoint/HeldDocuments.h"
#include "accesspoint/HoldingStart.h"
#include "accesspoint/WorkFolderCleanUp.h"
#include "platform/ExecutablePath.h"

#include "OwnInodeLinks.h"
#include "SshfsMount.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kDocuments = 6;
constexpr int kNoPidNamespace = 77;

// Two installations of the program (each its own program folder) over one work folder: the
// second starts while a batch of the first runs.
class TwoInstallations : public BatchFixture {
protected:
    // The share as two PCs mount it: at "mounted" and at "mounted2", each through an sshd of its own.
    struct TwoMounts {
        explicit TwoMounts(const ScratchFolder& scratch)
            : first(scratch / "share", scratch / "mounted", scratch / "ssh"),
              second(scratch / "share", scratch / "mounted2", scratch / "ssh2")
        {
        }
        bool Mounted() const { return first.Mounted() && second.Mounted(); }
        std::string Why() const
        {
            return !first.Mounted() ? "no sshfs share here: " + first.Why() : "no second sshfs mount here: " + second.Why();
        }
        SshfsMount first;
        SshfsMount second;
    };

    // The machine id of the disk image two PCs are made from: this machine's, or one made up where it tells none.
    static std::string ImageMachineId()
    {
        return TBatchLock::MachineId().empty() ? "0123456789abcdef0123456789abcdef" : TBatchLock::MachineId();
    }
    void TearDown() override
    {
        SetCallFault({});
        TBatchLock::SetThisMachine(std::nullopt);
        platform::SetClock({});
        BatchFixture::TearDown();
    }

    // One installation: a process of its own that sees the work folder at `work` and keeps its
    // files in `program`. A twin runs as process 1 of a pid namespace of its own, as every
    // container of one image does: its mark is the same as every other twin's.
    struct Installation {
        std::filesystem::path work;
        std::filesystem::path program;
        bool twin = false;
        std::optional<TBatchLock::TThisMachine> machine = std::nullopt; // another PC: its boot and ids
    };

    // Starts `body` as `installation`; its exit status is what `body` returns.
    static pid_t Start(const Installation& installation, const std::function<int()>& body)
    {
        const pid_t child = ::fork();
        if (child != 0)
            return child;
        WorkingPath = installation.work;
        std::filesystem::create_directories(installation.program);
        platform::SetExecutableDir(installation.program);
        TBatchLock::SetThisMachine(installation.machine);
        if (installation.twin) {
            if (::unshare(CLONE_NEWPID) != 0)
                ::_exit(kNoPidNamespace);
            const pid_t first = ::fork();
            if (first != 0) {
                int status = 0;
                ::waitpid(first, &status, 0);
                ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
            }
        }
        int result = 100;
        try {
            result = body();
        } catch (...) {
        }
        ::_exit(result);
    }

    // The exit status of `child`, killed when it has not ended within a minute (-1 then).
    static int Wait(pid_t child)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(child, &status, WNOHANG) == child)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }

    static int Batch()
    {
        TDMI dmi;
        return dmi.SendInvoices();
    }

    static constexpr int kCrashed = 9;

    // A batch of `installation` that dies, as in a power cut, at its first step into SENT, the
    // answer on record and its lock left; its exit status (kCrashed).
    static int BatchCrashedAfterAnAnswer(const Installation& installation)
    {
        return Wait(Start(installation, [] {
            SetFileFault([sent = GetSentPath()](const std::filesystem::path& target) {
                if (target.parent_path() == sent)
                    ::_exit(kCrashed);
                return 0;
            });
            return Batch();
        }));
    }

    // What a start of the program does before its first exchange, then that exchange's send.
    static int StartUpAndBatch()
    {
        CleanUpWorkFolders([] { return false; }); // another installation: its own instance lock
        return Batch();
    }

    // The holding installation's exchanges over INBOX's documents, each accepted and none let go
    // by INBOX (its share refusing changes); one a batch, as a document held stops its batch.
    // Returns how many it holds.
    static int HoldEach()
    {
        const auto refused = [inbox = GetInboxPath()](const std::filesystem::path& path) {
            return path.parent_path() == inbox ? EACCES : 0;
        };
        SetFileFault(refused);
        SetCallFault([refused](std::string_view, const std::filesystem::path& path) { return refused(path); });
        for (std::size_t exchange = 0; exchange < ListDocumentFiles(GetInboxPath(), ".xml").size(); ++exchange)
            Batch();
        return static_cast<int>(ReadHeldDocuments(HeldDocumentsPath()).size());
    }

    // The work folders at `holding`'s work path, with three documents in INBOX, numbered `prefix`
    // 1 to 3, that `holding` holds (HoldEach); how often each is to be posted in all: once.
    std::map<std::string, int> HoldThree(const Installation& holding, const std::string& prefix)
    {
        WorkingPath = holding.work;
        for (const char* name : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            std::filesystem::create_directories(WorkingPath / name);
        std::map<std::string, int> expected;
        for (int i = 1; i <= 3; ++i) {
            const std::string number = prefix + std::to_string(i);
            PutInInbox(number + ".xml", SmallInvoice(number));
            expected[number] = 1;
        }
        EXPECT_EQ(Wait(Start(holding, HoldEach)), 3);
        return expected;
    }

    // How often the access point was given each document, by number, after the first `skip` posts.
    std::map<std::string, int> Posts(std::size_t skip) const
    {
        std::map<std::string, int> posts;
        const std::vector<FakeSentDocument> documents = fake.SentDocuments();
        for (auto sent = documents.begin() + static_cast<std::ptrdiff_t>(skip); sent != documents.end(); ++sent) {
            const auto at = sent->body.find("<cbc:ID>");
            ++posts[sent->body.substr(at + 8, sent->body.find('<', at + 8) - at - 8)];
        }
        return posts;
    }

    // The first installation's batch over six documents; the second starts while it runs, and
    // runs another exchange once the first has ended. Every document goes out once and no lock
    // is left. False when the machine cannot run twins (no pid namespaces).
    bool SecondStartsDuringABatch(const Installation& first, const Installation& second)
    {
        const std::size_t before = fake.SentDocuments().size();
        WorkingPath = first.work;
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            std::filesystem::create_directories(WorkingPath / folder);
        std::map<std::string, int> expected;
        for (int i = 1; i <= kDocuments; ++i) {
            const std::string number = "TI" + std::to_string(i);
            PutInInbox(number + ".xml", SmallInvoice(number));
            expected[number] = 1;
        }
        fake.SetDelayMs(150);
        const pid_t batch = Start(first, Batch);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (fake.SentDocuments().size() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GT(fake.SentDocuments().size(), before) << "the first batch sent nothing";
        int status = 0;
        const bool running = ::waitpid(batch, &status, WNOHANG) == 0;
        EXPECT_TRUE(running) << "the first batch had ended before the second started";
        const int started = Wait(Start(second, StartUpAndBatch));
        const int ended = running ? Wait(batch) : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        fake.SetDelayMs(0);
        if (started == kNoPidNamespace || ended == kNoPidNamespace)
            return false;
        EXPECT_EQ(ended, kDocuments) << "the first batch";
        EXPECT_EQ(started, 0) << "the second installation's batch ran beside the first";
        // The second installation's next exchange, once the first batch has ended.
        EXPECT_EQ(Wait(Start(second, Batch)), 0);
        EXPECT_EQ(Posts(before), expected);
        EXPECT_TRUE(Names("INBOX").empty());
        EXPECT_EQ(Names("SENT").size(), static_cast<std::size_t>(kDocuments));
        EXPECT_TRUE(Names("IMPORT").empty()) << "a lock or a temporary file was left";
        return true;
    }
};

// The second installation's start-up tidy-up sees the first batch's lock as live, and its batch
// waits for the next tick; on the local disk also between twins of one container image.
TEST_F(TwoInstallations, SecondStartingDuringABatchLeavesItsLockOnTheLocalDisk)
{
    const struct {
        const char* what;
        bool twins;
        bool ownInodeLinks; // a linked name shows an inode of its own, flocks are per name
    } cases[] = {
        {"two installations", false, false},
        {"twins of one container image", true, false},
        {"two installations, linked names of their own", false, true},
        {"twins, linked names of their own", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto work = scratch / c.what / "work";
        SetCallFault(c.ownInodeLinks ? LinksWithInodesOfTheirOwn(work) : TCallFault{});
        if (!SecondStartsDuringABatch({work, scratch / c.what / "first", c.twins},
                                      {work, scratch / c.what / "second", c.twins}))
            std::printf("[  NOTE    ] %s: no pid namespace can be made here; not tried\n", c.what);
    }
}

// The same on an sshfs share mounted with no options: through one mount, where the first batch's
// flock was on its temporary name only, and through a second mount of the same folder, which
// sees no flock of the first at all.
TEST_F(TwoInstallations, SecondStartingDuringABatchLeavesItsLockOnAnSshfsShare)
{
    const TwoMounts mounts(scratch);
    if (!mounts.Mounted())
        GTEST_SKIP() << mounts.Why() << "; the share is tested through the seam only";
    const struct {
        const char* what;
        const char* secondMount;
        bool twins;
    } cases[] = {
        {"one mount", "mounted", false},
        {"two mounts", "mounted2", false},
        {"one mount, twins", "mounted", true},
        {"two mounts, twins", "mounted2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = std::filesystem::path("work") / c.what;
        if (!SecondStartsDuringABatch({scratch / "mounted" / folder, scratch / "first", c.twins},
                                      {scratch / c.secondMount / folder, scratch / "second", c.twins}))
            std::printf("[  NOTE    ] %s: no pid namespace can be made here; not tried\n", c.what);
    }
    WorkingPath = scratch / "work";
}

// An installation holds documents the access point has, as its INBOX would not let them go; once
// the share takes changes again, the README's step is to start it before the other installation
// exchanges. Its start files them under the lock it takes there, so that the other's exchange
// right after the start, or begun while it starts (its login slower than the start's filing),
// posts none of them again, nor does the holding installation's first exchange. Where another
// batch holds the lock at the start, the start says that they stay in INBOX.
TEST_F(TwoInstallations, HeldDocumentsAreFiledAtTheirInstallationsStartBeforeTheOtherExchanges)
{
    const TwoMounts mounts(scratch);
    if (!mounts.Mounted())
        GTEST_SKIP() << mounts.Why();
    const struct {
        const char* what;
        bool otherDuringTheStart; // else right after it
    } cases[] = {
        {"the other exchanging right after the start", false},
        {"the other exchanging while it starts", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = std::filesystem::path("work") / c.what;
        const Installation holding{scratch / "mounted" / folder, scratch / c.what / "holding"};
        const Installation other{scratch / "mounted2" / folder, scratch / c.what / "other"};
        const std::size_t before = fake.SentDocuments().size();
        const std::map<std::string, int> expected = HoldThree(holding, "HD");
        ASSERT_EQ(Names("INBOX").size(), 3u);
        // The share takes changes again; the holding installation is started.
        const auto startUp = [] {
            return CleanUpWorkFolders([] { return false; }).empty() ? 0 : 1;
        };
        int others = -1;
        if (c.otherDuringTheStart) {
            fake.SetDelayMs(1000);
            const pid_t starting = Start(holding, startUp);
            others = Wait(Start(other, Batch));
            EXPECT_EQ(Wait(starting), 0) << "the start told something";
            fake.SetDelayMs(0);
        } else {
            EXPECT_EQ(Wait(Start(holding, startUp)), 0) << "the start told something";
            others = Wait(Start(other, Batch));
        }
        EXPECT_EQ(others, 0) << "the other installation posted held documents again";
        EXPECT_EQ(Wait(Start(holding, Batch)), 0);
        EXPECT_EQ(Posts(before), expected);
        EXPECT_TRUE(Names("INBOX").empty());
        EXPECT_EQ(Names("SENT").size(), 3u);
        EXPECT_TRUE(Names("IMPORT").empty()) << "a lock or a temporary file was left";
    }
    // Another's batch holds the lock when the holding installation starts: it cannot file them, and says so.
    WorkingPath = scratch / "mounted" / "work" / "held while another exchanges";
    for (const char* name : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
        std::filesystem::create_directories(WorkingPath / name);
    PutInInbox("HL1.xml", SmallInvoice("HL1"));
    const Installation holding{WorkingPath, scratch / "held while another exchanges"};
    ASSERT_EQ(Wait(Start(holding, HoldEach)), 1);
    const std::string anothers = TBatchLock::OwnerMark(4242, "0b1d2c3e-0000-4000-8000-000000000009", "fedcba9876543210fedcba9876543210");
    std::ofstream(GetLockFilePath(), std::ios::binary) << anothers;
    EXPECT_EQ(Wait(Start(holding, [] {
                  SetHoldingStartWait(std::chrono::milliseconds(500)); // the lock stays: the start waits for nothing
                  const std::string told = CleanUpWorkFolders([] { return false; });
                  return told.find("Zadržané Trelvony zostali v INBOX.") != std::string::npos &&
                                 told.find("zadržané Trelvony v INBOX (1)") != std::string::npos
                             ? 0
                             : 1;
              })),
              0)
        << "the start did not tell the held document it left in INBOX";
    // An exchange kept off by that lock tells it too, once while the lock stays; once the lock has
    // gone, the exchange files it.
    EXPECT_EQ(Wait(Start(holding, [] {
                  const auto tells = [] {
                      TDMI dmi;
                      dmi.SendInvoices();
                      return std::count_if(dmi.BatchNotices.begin(), dmi.BatchNotices.end(), [](const TBatchNotice& notice) {
                          return notice.Title == "Zadržané Trelvony zostali v INBOX." &&
                                 notice.Text.find("zadržané Trelvony v INBOX (1)") != std::string::npos;
                      });
                  };
                  if (tells() != 1 || tells() != 0)
                      return 1;
                  std::filesystem::remove(GetLockFilePath());
                  return tells() == 0 ? 0 : 2;
              })),
              0);
    EXPECT_TRUE(Names("INBOX").empty());
    std::filesystem::remove(GetLockFilePath());
    WorkingPath = scratch / "work";
}

// The holding installation's start meets another's lock, which goes at some moment: before the
// start tries it, in the moment between the try and the look at whose it is, during that look, a
// second later with the other's exchange following at once, or only long after. The other is
// another PC's start-up (its first exchange right after it), a short batch of this version, a
// long one, or an older version's, which knows nothing of a start that waits and exchanges after
// its login. Whatever the moment, the start is never silent, nothing held is posted twice, and
// nothing is left in IMPORT.
TEST_F(TwoInstallations, HoldingStartFilesBeforeTheOtherExchangesWhenTheLockItMetGoes)
{
    enum class TOther { StartUp, ShortBatch, LongBatch, OlderVersion };
    enum class TGoes { BeforeTheTry, BetweenTryAndLook, DuringTheLook, SecondLater, LongAfter };
    const struct {
        const char* what;
        TOther other;
        TGoes goes;
    } cases[] = {
        {"start-up gone before the try", TOther::StartUp, TGoes::BeforeTheTry},
        {"start-up gone between the try and the look", TOther::StartUp, TGoes::BetweenTryAndLook},
        {"start-up gone during the look", TOther::StartUp, TGoes::DuringTheLook},
        {"start-up gone a second later", TOther::StartUp, TGoes::SecondLater},
        {"short batch gone between the try and the look", TOther::ShortBatch, TGoes::BetweenTryAndLook},
        {"short batch gone during the look", TOther::ShortBatch, TGoes::DuringTheLook},
        {"short batch gone a second later", TOther::ShortBatch, TGoes::SecondLater},
        {"older version gone between the try and the look", TOther::OlderVersion, TGoes::BetweenTryAndLook},
        {"older version gone a second later", TOther::OlderVersion, TGoes::SecondLater},
        {"long batch gone after the start's wait", TOther::LongBatch, TGoes::LongAfter},
        {"older version gone after the start's wait", TOther::OlderVersion, TGoes::LongAfter},
    };
    const SshfsMount mount(scratch / "share", scratch / "mounted", scratch / "ssh");
    std::optional<SshfsMount> second;
    if (mount.Mounted())
        second.emplace(scratch / "share", scratch / "mounted2", scratch / "ssh2");
    const bool share = second && second->Mounted();
    if (!share)
        std::printf("[  NOTE    ] no sshfs share here (%s): tried on the local disk\n", mount.Why().c_str());
    const TBatchLock::TThisMachine otherPc{"0b1d2c3e-0000-4000-8000-000000000021", "fedcba9876543210fedcba9876543221",
                                           std::nullopt};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = std::filesystem::path("work") / c.what;
        const Installation holding{scratch / (share ? "mounted" : "local") / folder, scratch / c.what / "holding"};
        const Installation other{scratch / (share ? "mounted2" : "local") / folder, scratch / c.what / "other", false,
                                 otherPc};
        const std::size_t before = fake.SentDocuments().size();
        const std::map<std::string, int> expected = HoldThree(holding, "HS");
        ASSERT_EQ(Names("INBOX").size(), 3u);
        const std::filesystem::path lock = GetLockFilePath();
        const std::string othersMark = c.other == TOther::OlderVersion
                                           ? TBatchLock::OwnerMark(4343, otherPc.BootId, otherPc.MachineId, false)
                                           : TBatchLock::OwnerMark(4343, otherPc.BootId, otherPc.MachineId);
        // The holding start: 0 when it filed every held document and told nothing, 1 when it told
        // that they stay in INBOX, 2 when it left them there untold.
        const auto startUp = [] {
            SetHoldingStartWait(std::chrono::milliseconds(1500));
            const std::string told = CleanUpWorkFolders([] { return false; });
            if (told.find("Zadržané Trelvony zostali v INBOX.") != std::string::npos &&
                told.find("zadržané Trelvony v INBOX (3)") != std::string::npos)
                return 1;
            return told.empty() && ListDocumentFiles(GetInboxPath(), ".xml").empty() ? 0 : 2;
        };
        int started = -1;
        int others = -1;
        switch (c.goes) {
        case TGoes::BeforeTheTry:
            ASSERT_EQ(Wait(Start(other, [] { return TBatchLock(GetLockFilePath()).Held() ? 0 : 1; })), 0);
            started = Wait(Start(holding, startUp));
            others = Wait(Start(other, Batch));
            break;
        case TGoes::BetweenTryAndLook:
        case TGoes::DuringTheLook:
            std::ofstream(lock, std::ios::binary) << othersMark;
            started = Wait(Start(holding, [&] {
                // The lock is met at the try: the call that would place it finds its name taken.
                bool tried = false;
                SetCallFault([&](std::string_view call, const std::filesystem::path& path) {
                    if (path != lock || tried || (call != "renameat2" && call != "link" && call != "open"))
                        return 0;
                    tried = true;
                    if (c.goes == TGoes::DuringTheLook)
                        return 0;
                    std::filesystem::remove(lock);
                    return EEXIST;
                });
                // The first look at it after the try finds it gone.
                bool gone = c.goes != TGoes::DuringTheLook;
                SetLookFault([&](const std::filesystem::path& path) {
                    if (tried && !gone && path == lock)
                        gone = std::filesystem::remove(lock);
                    return 0;
                });
                return startUp();
            }));
            others = Wait(Start(other, Batch));
            break;
        case TGoes::SecondLater:
        case TGoes::LongAfter: {
            if (c.other == TOther::OlderVersion)
                fake.SetDelayMs(300); // its login, over the internet
            const bool longAfter = c.goes == TGoes::LongAfter;
            const pid_t exchanging = Start(other, [kind = c.other, othersMark, longAfter] {
                const auto held = std::chrono::seconds(longAfter ? 4 : 1);
                if (kind == TOther::StartUp) {
                    // Its start-up takes a second under its lock, then its first exchange follows at once.
                    bool slowed = false;
                    SetLookFault([&slowed, inbox = GetInboxPath()](const std::filesystem::path& path) {
                        if (path == inbox && !slowed) {
                            slowed = true;
                            std::this_thread::sleep_for(std::chrono::seconds(1));
                        }
                        return 0;
                    });
                    CleanUpWorkFolders([] { return false; });
                    SetLookFault({});
                } else if (kind != TOther::OlderVersion) {
                    TBatchLock lock(GetLockFilePath());
                    std::this_thread::sleep_for(held);
                } else {
                    std::ofstream(GetLockFilePath(), std::ios::binary) << othersMark;
                    std::this_thread::sleep_for(held);
                    std::filesystem::remove(GetLockFilePath());
                    // It knows nothing of a start that waits.
                    SetLookFault([mark = HoldingStartMarkPath(GetLockFilePath())](const std::filesystem::path& path) {
                        return path == mark ? ENOENT : 0;
                    });
                }
                // After a long batch the holding installation exchanges first (below).
                return longAfter ? 0 : Batch();
            });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!TBatchLock::Exists(lock) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            started = Wait(Start(holding, startUp));
            others = Wait(exchanging);
            fake.SetDelayMs(0);
            break;
        }
        }
        if (c.goes == TGoes::LongAfter)
            EXPECT_EQ(started, 1) << "the start did not tell the held documents it left in INBOX (2: silent)";
        else
            EXPECT_EQ(started, 0) << "the start did not file the held documents (1: told they stay, 2: silent)";
        EXPECT_EQ(others, 0) << "the other installation posted held documents again";
        EXPECT_EQ(Wait(Start(holding, Batch)), 0);
        EXPECT_EQ(Wait(Start(other, Batch)), 0);
        EXPECT_EQ(Posts(before), expected);
        EXPECT_TRUE(Names("INBOX").empty());
        EXPECT_EQ(Names("SENT").size(), 3u);
        EXPECT_TRUE(Names("IMPORT").empty()) << "a lock or another file was left";
        std::error_code ignored;
        std::filesystem::remove(lock, ignored);
    }
    WorkingPath = scratch / "work";
}

// Two PCs made from one disk image share a machine id, and an older version writes none: the
// second PC's start-up, its boot begun before the first's batch, takes that batch's lock for none
// of its own earlier boots, on a share through a mount of its own and where the work folder is on
// its own disk (the first PC reaching it over the share), and its batch waits.
TEST_F(TwoInstallations, SecondPcFromOneImageStartingDuringABatchLeavesItsLock)
{
    const TwoMounts mounts(scratch);
    if (!mounts.Mounted())
        GTEST_SKIP() << mounts.Why() << "; two PCs are tested through the seam only";
    const TBatchLock::TThisMachine secondPc{"0b1d2c3e-0000-4000-8000-000000000002", TBatchLock::MachineId(),
                                            std::chrono::system_clock::now() - std::chrono::minutes(10)};
    const TBatchLock::TThisMachine olderVersion{TBatchLock::BootId(), "", TBatchLock::BootBegan()};
    const struct {
        const char* what;
        const char* secondSees; // the folder the second PC reaches the share's files by
        bool firstWritesMachineId;
    } cases[] = {
        {"a mount of its own, the same machine id", "mounted2", true},
        {"a mount of its own, the first writing no machine id", "mounted2", false},
        {"its own disk, the same machine id", "share", true},
        {"its own disk, the first writing no machine id", "share", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = std::filesystem::path("work") / c.what;
        Installation first{scratch / "mounted" / folder, scratch / "first"};
        if (!c.firstWritesMachineId)
            first.machine = olderVersion;
        SecondStartsDuringABatch(first, {scratch / c.secondSees / folder, scratch / "second", false, secondPc});
    }
    // A lock a killed batch left in an earlier boot is still removed at start, the share's clock
    // read through the mount.
    for (const char* sees : {"mounted2", "share"}) {
        SCOPED_TRACE(sees);
        WorkingPath = scratch / sees / "work" / "left in an earlier boot";
        std::filesystem::create_directories(WorkingPath / "IMPORT");
        std::ofstream(GetLockFilePath(), std::ios::binary)
            << TBatchLock::OwnerMark(::getpid(), "0b1d2c3e-0000-4000-8000-000000000001", TBatchLock::MachineId());
        // Its times cannot be put back: the boot is put after its writing instead.
        TBatchLock::SetThisMachine(TBatchLock::TThisMachine{secondPc.BootId, secondPc.MachineId,
                                                            std::chrono::system_clock::now() + std::chrono::hours(1)});
        CleanUpWorkFolders([] { return false; });
        TBatchLock::SetThisMachine(std::nullopt);
        EXPECT_TRUE(Names("IMPORT").empty()) << "the lock or the file its clock was read by was left";
    }
    // A batch's refresh of its lock reaches the share's file through the mount.
    {
        WorkingPath = scratch / "mounted" / "work" / "refreshed";
        std::filesystem::create_directories(WorkingPath / "IMPORT");
        TBatchLock lock(GetLockFilePath());
        ASSERT_TRUE(lock.Held());
        const auto onTheServer = scratch / "share" / "work" / "refreshed" / "IMPORT" / "processing.lck";
        SetModified(onTheServer, std::chrono::system_clock::now() - std::chrono::hours(2));
        const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
        lock.Refresh();
        // sshfs sends a write without waiting for its answer.
        const auto refreshed = [&] {
            struct stat info {};
            return ::stat(onTheServer.c_str(), &info) == 0 &&
                   platform::NanosecondsOf(info.st_mtim) >= std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!refreshed() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(refreshed()) << "the share's file still tells the time it was put back to";
        EXPECT_EQ(ReadBytes(onTheServer), TBatchLock::OwnerMark(::getpid(), TBatchLock::BootId(), TBatchLock::MachineId()));
    }
    // So does its timer's, while the batch waits on a call.
    {
        WorkingPath = scratch / "mounted" / "work" / "rewritten";
        std::filesystem::create_directories(WorkingPath / "IMPORT");
        TBatchLock::SetRewritePeriod(std::chrono::milliseconds(50));
        TBatchLock lock(GetLockFilePath());
        TBatchLock::SetRewritePeriod({});
        ASSERT_TRUE(lock.Held());
        const auto onTheServer = scratch / "share" / "work" / "rewritten" / "IMPORT" / "processing.lck";
        SetModified(onTheServer, std::chrono::system_clock::now() - std::chrono::hours(2));
        const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
        const auto rewritten = [&] {
            struct stat info {};
            return ::stat(onTheServer.c_str(), &info) == 0 &&
                   platform::NanosecondsOf(info.st_mtim) >= std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!rewritten() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(rewritten()) << "the timer's writing did not reach the share's file";
        EXPECT_TRUE(lock.StillStands());
    }
    WorkingPath = scratch / "work";
}

// The same through the seam, on this machine's own disk and on a share, without a second process:
// a lock written since this boot began is kept by start-up, holds the batch off and is told after
// an hour; one written before it is an earlier boot's, and goes.
TEST_F(TwoInstallations, StartUpOfAPcFromOneImageRemovesOnlyALockWrittenBeforeItsBoot)
{
    using namespace std::chrono;
    const std::string firstBoot = "0b1d2c3e-0000-4000-8000-000000000001";
    const std::string image = "0123456789abcdef0123456789abcdef";
    const long running = static_cast<long>(::getppid());
    const struct {
        const char* what;
        std::string mark;
        bool share;
        bool writtenBeforeBoot;
    } cases[] = {
        {"the same machine id, written since its boot, own disk", TBatchLock::OwnerMark(running, firstBoot, image), false, false},
        {"the same machine id, written since its boot, share", TBatchLock::OwnerMark(running, firstBoot, image), true, false},
        {"no machine id, written since its boot, own disk", TBatchLock::OwnerMark(running, firstBoot, ""), false, false},
        {"no machine id, written since its boot, share", TBatchLock::OwnerMark(running, firstBoot, ""), true, false},
        {"the same machine id, written before its boot, own disk", TBatchLock::OwnerMark(running, firstBoot, image), false, true},
        {"no machine id, written before its boot, share", TBatchLock::OwnerMark(running, firstBoot, ""), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkingPath = scratch / "seam" / c.what;
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            std::filesystem::create_directories(WorkingPath / folder);
        const std::size_t before = fake.SentDocuments().size();
        PutInInbox("SP1.xml", SmallInvoice("SP1"));
        PutInInbox("SP2.xml", SmallInvoice("SP2"));
        std::ofstream(GetLockFilePath(), std::ios::binary) << c.mark;
        SetCallFault([&c](std::string_view call, const std::filesystem::path&) { return c.share && call == "statfs" ? EIO : 0; });
        // The lock's times cannot be put back: this boot is put after its writing instead.
        TBatchLock::SetThisMachine(TBatchLock::TThisMachine{"0b1d2c3e-0000-4000-8000-000000000002", image,
                                                            system_clock::now() + (c.writtenBeforeBoot ? hours(1) : -hours(1))});
        CleanUpWorkFolders([] { return false; });
        EXPECT_EQ(TBatchLock::Exists(GetLockFilePath()), !c.writtenBeforeBoot) << "after start-up";
        TDMI pc;
        EXPECT_EQ(pc.SendInvoices(), c.writtenBeforeBoot ? 2 : 0);
        EXPECT_EQ(fake.SentDocuments().size() - before, c.writtenBeforeBoot ? 2u : 0u);
        if (!c.writtenBeforeBoot) {
            EXPECT_EQ(Names("INBOX"), (std::vector<std::string>{"SP1.xml", "SP2.xml"}));
            EXPECT_EQ(ReadBytes(GetLockFilePath()), c.mark);
            // Held off for an hour, it is told.
            const auto later = system_clock::now() + minutes(TBatchLock::LongHoldOffMinutes + 1);
            platform::SetClock([later] { return later; });
            TDMI hourLater;
            EXPECT_EQ(hourLater.SendInvoices(), 0);
            platform::SetClock({});
            // Told once beside the wait every held-off batch tells.
            EXPECT_EQ(hourLater.BatchNotices.size(), 2u);
            if (!hourLater.BatchNotices.empty())
                EXPECT_EQ(hourLater.BatchNotices[0].Title, "Výmena s poštárom je pozastavená.");
            EXPECT_TRUE(TBatchLock::Exists(GetLockFilePath()));
        }
        TBatchLock::SetThisMachine(std::nullopt);
        SetCallFault({});
    }
    WorkingPath = scratch / "work";
}

// Start-up removes only the lock it judged dead: a twin that took the same lock for a killed
// batch's and put its own in its place while start-up was judging keeps its lock.
TEST_F(TwoInstallations, StartUpLeavesALockPutInPlaceOfTheOneItJudgedDead)
{
    using namespace std::chrono;
    const std::string image = "0123456789abcdef0123456789abcdef";
    const std::string killed = TBatchLock::OwnerMark(::getpid(), "0b1d2c3e-0000-4000-8000-000000000001", image);
    const std::string twins = TBatchLock::OwnerMark(::getpid(), "0b1d2c3e-0000-4000-8000-000000000003", image);
    WorkingPath = scratch / "judged";
    for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
        std::filesystem::create_directories(WorkingPath / folder);
    std::ofstream(GetLockFilePath(), std::ios::binary) << killed;
    // Written before this boot began: a killed batch's.
    TBatchLock::SetThisMachine(TBatchLock::TThisMachine{"0b1d2c3e-0000-4000-8000-000000000002", image,
                                                        system_clock::now() + hours(1)});
    bool replaced = false;
    // The folder's clock is read after the lock, as it is judged.
    SetCallFault([&](std::string_view call, const std::filesystem::path& path) {
        if (call == "clock" && path == GetLockFilePath().parent_path() && !replaced) {
            replaced = true;
            std::filesystem::remove(GetLockFilePath());
            std::ofstream(GetLockFilePath(), std::ios::binary) << twins;
        }
        return 0;
    });
    CleanUpWorkFolders([] { return false; });
    SetCallFault({});
    TBatchLock::SetThisMachine(std::nullopt);
    EXPECT_TRUE(replaced) << "the lock was not judged";
    EXPECT_EQ(ReadBytes(GetLockFilePath()), twins) << "the twin's lock was removed";
    EXPECT_EQ(Names("IMPORT"), std::vector<std::string>{"processing.lck"}) << "a file was left aside";
    std::filesystem::remove(GetLockFilePath());
    WorkingPath = scratch / "work";
}

// A PC up again a minute after it crashed during a batch: start-up cannot tell the killed batch's
// lock from a live twin's and keeps it, but the exchanges, looking every 90 seconds, find it left
// unwritten for long and go on within minutes, each document sent once.
TEST_F(TwoInstallations, ExchangesGoOnWithinMinutesOfACrashAndAQuickBoot)
{
    using namespace std::chrono;
    const std::string image = ImageMachineId();
    const std::string killed = TBatchLock::OwnerMark(::getpid(), "0b1d2c3e-0000-4000-8000-000000000001", image);
    for (const bool share : {false, true}) {
        SCOPED_TRACE(share ? "share" : "own disk");
        WorkingPath = scratch / "quick boot" / (share ? "share" : "own disk");
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            std::filesystem::create_directories(WorkingPath / folder);
        const std::size_t before = fake.SentDocuments().size();
        PutInInbox("QB1.xml", SmallInvoice("QB1"));
        PutInInbox("QB2.xml", SmallInvoice("QB2"));
        std::ofstream(GetLockFilePath(), std::ios::binary) << killed;
        SetCallFault([share](std::string_view call, const std::filesystem::path&) { return share && call == "statfs" ? EIO : 0; });
        TBatchLock::SetThisMachine(TBatchLock::TThisMachine{"0b1d2c3e-0000-4000-8000-000000000002", image,
                                                            system_clock::now() + minutes(1)});
        CleanUpWorkFolders([] { return false; });
        EXPECT_TRUE(TBatchLock::Exists(GetLockFilePath())) << "start-up cannot know it for dead";
        // Each exchange held off names the minute after which it goes on: five minutes after
        // the lock's last writing, rounded up.
        struct stat planted {};
        ASSERT_EQ(::stat(GetLockFilePath().c_str(), &planted), 0);
        const auto written = system_clock::time_point(duration_cast<system_clock::duration>(
            seconds(planted.st_mtim.tv_sec) + nanoseconds(planted.st_mtim.tv_nsec)));
        const auto goesOn = ceil<minutes>(written + minutes(TBatchLock::UnwrittenMinutes));
        // The folder's clock is read a moment after the lock's time: the minute may be one earlier.
        const auto told = [](system_clock::time_point at) {
            return "pri prvej komunikácii po " + platform::FormatLogStamp(platform::FromTimePoint(at)).substr(0, 16) + ".";
        };
        system_clock::time_point now = system_clock::now();
        platform::SetClock([&now] { return now; });
        int sentAt = -1;
        system_clock::time_point lastHeldOff;
        for (int look = 0; look < 10 && sentAt < 0; ++look) {
            now += seconds(90);
            TBatchLock::SetFolderClockAhead(seconds(90) * (look + 1));
            TDMI pc;
            const int sent = pc.SendInvoices();
            if (sent > 0) {
                EXPECT_EQ(sent, 2);
                sentAt = look;
                EXPECT_TRUE(pc.BatchNotices.empty()) << pc.BatchNotices.front().Text;
                // The minute told lies between the last exchange held off and the one that ran.
                EXPECT_LT(lastHeldOff, goesOn);
                EXPECT_GE(now, goesOn);
            } else {
                lastHeldOff = now;
                ASSERT_EQ(pc.BatchNotices.size(), 1u) << look;
                EXPECT_EQ(pc.BatchNotices[0].Waits, 1);
                const std::string& text = pc.BatchNotices[0].Text;
                EXPECT_TRUE(text.find(told(goesOn)) != std::string::npos ||
                            text.find(told(goesOn - minutes(1))) != std::string::npos)
                    << text;
            }
        }
        platform::SetClock({});
        TBatchLock::SetFolderClockAhead({});
        TBatchLock::SetThisMachine(std::nullopt);
        SetCallFault({});
        // Five minutes unwritten by the folder's clock, and seen so for two.
        EXPECT_EQ(sentAt, 3);
        EXPECT_EQ(fake.SentDocuments().size() - before, 2u);
        EXPECT_TRUE(Names("INBOX").empty());
        EXPECT_FALSE(TBatchLock::Exists(GetLockFilePath()));
        EXPECT_EQ(Names("IMPORT"), std::vector<std::string>{}) << "the lock was left aside";
    }
    WorkingPath = scratch / "work";
}

// Two PCs made from one disk image over one sshfs share: one crashes after an invoice's answer is
// on record and before it is filed, and boots again two minutes later. Its start knows the killed
// batch's lock for its own installation's, written before it booted, takes it over at once and
// files the invoice from its record; the twin, whose exchanges would take that lock for a killed
// batch's some minutes after the crash, posts nothing again.
TEST_F(TwoInstallations, PcUpAgainAfterACrashFilesItsOwnRecordBeforeItsTwinCanPostIt)
{
    using namespace std::chrono;
    const TwoMounts mounts(scratch);
    if (!mounts.Mounted())
        GTEST_SKIP() << mounts.Why();
    const std::string image = ImageMachineId();
    const std::filesystem::path folder = std::filesystem::path("work") / "crashed";
    Installation crashed{scratch / "mounted" / folder, scratch / "crashed"};
    Installation twin{scratch / "mounted2" / folder, scratch / "twin"};
    WorkingPath = crashed.work;
    for (const char* name : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
        std::filesystem::create_directories(WorkingPath / name);
    const std::size_t before = fake.SentDocuments().size();
    PutInInbox("QR1.xml", SmallInvoice("QR1"));
    crashed.machine = TBatchLock::TThisMachine{"0b1d2c3e-0000-4000-8000-000000000001", image, system_clock::now() - hours(1)};
    EXPECT_EQ(BatchCrashedAfterAnAnswer(crashed), kCrashed);
    ASSERT_EQ(Posts(before), (std::map<std::string, int>{{"QR1", 1}}));
    ASSERT_TRUE(TBatchLock::Exists(GetLockFilePath()));
    ASSERT_EQ(Names("INBOX"), std::vector<std::string>{"QR1.xml"});
    // Up again two minutes later, another boot.
    crashed.machine = TBatchLock::TThisMachine{"0b1d2c3e-0000-4000-8000-000000000002", image, system_clock::now() + minutes(2)};
    EXPECT_EQ(Wait(Start(crashed, [] { return CleanUpWorkFolders([] { return false; }).empty() ? 0 : 1; })), 0)
        << "the start told something";
    EXPECT_EQ(Names("INBOX"), std::vector<std::string>{}) << "the start did not file the invoice from its record";
    EXPECT_FALSE(TBatchLock::Exists(GetLockFilePath()));
    // The twin, booted long before, exchanges every 90 seconds for seven minutes after the crash.
    twin.machine = TBatchLock::TThisMachine{"0b1d2c3e-0000-4000-8000-000000000003", image, system_clock::now() - minutes(10)};
    EXPECT_EQ(Wait(Start(twin, [] {
                  system_clock::time_point now = system_clock::now();
                  platform::SetClock([&now] { return now; });
                  int sent = 0;
                  for (int look = 1; look <= 5; ++look) {
                      now += seconds(90);
                      TBatchLock::SetFolderClockAhead(seconds(90) * look);
                      sent += Batch();
                  }
                  return sent;
              })),
              0)
        << "the twin posted the crashed batch's invoice again";
    EXPECT_EQ(Posts(before), (std::map<std::string, int>{{"QR1", 1}}));
    EXPECT_EQ(Names("SENT").size(), 1u);
    EXPECT_TRUE(Names("IMPORT").empty()) << "a lock or a temporary file was left";
    WorkingPath = scratch / "work";
}

// A disk copied from a PC while its batch runs (a virtual PC cloned from a running one) carries
// the note of that batch's lock. The copy, booted while the original runs on over the same share,
// takes that live lock neither at its start nor at its exchanges: each invoice goes out once.
TEST_F(TwoInstallations, CopyOfARunningPcsDiskLeavesTheOriginalsLiveLock)
{
    using namespace std::chrono;
    const TwoMounts mounts(scratch);
    if (!mounts.Mounted())
        GTEST_SKIP() << mounts.Why();
    const std::string image = ImageMachineId();
    // Both PCs mount the share at one place: a link to the original's mount, turned to the
    // copy's once the disk is copied, shows it under the same path.
    const std::filesystem::path at = scratch / "at";
    std::filesystem::create_directory_symlink(scratch / "mounted", at);
    const std::filesystem::path folder = at / "work" / "copied";
    Installation original{folder, scratch / "original", false,
                          TBatchLock::TThisMachine{"0b1d2c3e-0000-4000-8000-000000000001", image, system_clock::now() - hours(1)}};
    WorkingPath = original.work;
    for (const char* name : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
        std::filesystem::create_directories(WorkingPath / name);
    const std::size_t before = fake.SentDocuments().size();
    std::map<std::string, int> expected;
    for (const char* number : {"CD1", "CD2", "CD3", "CD4"}) {
        PutInInbox(std::string(number) + ".xml", SmallInvoice(number));
        expected[number] = 1;
    }
    fake.SetDelayMs(800);
    const pid_t batch = Start(original, Batch);
    const auto deadline = steady_clock::now() + seconds(30);
    while (fake.SentDocuments().size() == before && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(5));
    ASSERT_GT(fake.SentDocuments().size(), before) << "the original's batch sent nothing";
    // The disk copied now, its notes with it, and booted at once.
    std::filesystem::copy(original.program, scratch / "copy", std::filesystem::copy_options::recursive);
    ASSERT_TRUE(std::filesystem::exists(scratch / "copy" / "batchLocks.txt")) << "the original noted no lock";
    const auto turnLink = [&](const char* to) {
        std::filesystem::create_directory_symlink(scratch / to, scratch / "turned");
        std::filesystem::rename(scratch / "turned", at);
    };
    const Installation copy{folder, scratch / "copy", false,
                            TBatchLock::TThisMachine{"0b1d2c3e-0000-4000-8000-000000000002", image, system_clock::now()}};
    turnLink("mounted2");
    EXPECT_EQ(Wait(Start(copy, [] {
                  const bool kept = (CleanUpWorkFolders([] { return false; }), TBatchLock::Exists(GetLockFilePath()));
                  const int sent = Batch();
                  return kept ? sent : 100;
              })),
              0)
        << "the copy took the original's live lock";
    // The original ends its batch through its own mount, which tells its lock's file as its own.
    turnLink("mounted");
    int status = 0;
    EXPECT_EQ(::waitpid(batch, &status, WNOHANG), 0) << "the original's batch had ended before the copy's exchange";
    EXPECT_EQ(Wait(batch), 4) << "the original's batch";
    fake.SetDelayMs(0);
    EXPECT_EQ(Posts(before), expected);
    EXPECT_EQ(Names("SENT").size(), 4u);
    EXPECT_TRUE(Names("IMPORT").empty()) << "a lock or a temporary file was left";
    WorkingPath = scratch / "work";
}

// What the copied disk's safety costs a PC up again soon after a crash in the middle of a batch:
// its start cannot tell the killed batch's lock from a live original's and keeps it; its
// exchanges, looking at every scan tick, go on once they have seen it unwritten for two writings
// of its timer, the invoice on record filed before any post, each posted once. Up again later than
// that after its last writing, its start takes the lock at once.
TEST_F(TwoInstallations, PcUpAgainSoonAfterACrashGoesOnWithinAMinute)
{
    using namespace std::chrono;
    const std::string image = ImageMachineId();
    const struct {
        const char* what;
        system_clock::duration upAgain; // when this boot began, after the crash
        seconds goesOnAfter;           // the first exchange that ran, after the program's start
    } cases[] = {
        {"up again at once", seconds(0), seconds(TBatchLock::NotedUnwrittenSeconds)},
        {"up again in half a minute", seconds(30), seconds(TBatchLock::NotedUnwrittenSeconds)},
        {"up again in two minutes", minutes(2), seconds(0)},
    };
    constexpr seconds kScanTick(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Installation crashed{scratch / "soon" / c.what, scratch / "soon" / (std::string(c.what) + " program")};
        WorkingPath = crashed.work;
        for (const char* name : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            std::filesystem::create_directories(WorkingPath / name);
        const std::size_t before = fake.SentDocuments().size();
        PutInInbox("SC1.xml", SmallInvoice("SC1"));
        PutInInbox("SC2.xml", SmallInvoice("SC2"));
        crashed.machine = TBatchLock::TThisMachine{"0b1d2c3e-0000-4000-8000-000000000001", image, system_clock::now() - hours(1)};
        ASSERT_EQ(BatchCrashedAfterAnAnswer(crashed), kCrashed);
        ASSERT_EQ(Posts(before), (std::map<std::string, int>{{"SC1", 1}}));
        crashed.machine = TBatchLock::TThisMachine{"0b1d2c3e-0000-4000-8000-000000000002", image, system_clock::now() + c.upAgain};
        // The scan ticks after the start, until an exchange runs: how many, times the tick.
        const bool soon = c.goesOnAfter > seconds(0);
        const int ticks = Wait(Start(crashed, [kScanTick, soon] {
            // The killed batch's lock is not written anew: the start's wait for it is cut short.
            SetHoldingStartWait(milliseconds(500));
            const std::string told = CleanUpWorkFolders([] { return false; });
            // Kept, the lock is told as this installation's own of before the restart, not another's.
            if (soon != (told.find("zostal po výmene tejto inštalácie programu spred jej reštartu") != std::string::npos) ||
                told.find("patrí inej výmene") != std::string::npos)
                return 98;
            system_clock::time_point now = system_clock::now();
            platform::SetClock([&now] { return now; });
            for (int tick = 0; tick <= 30; ++tick) {
                now = system_clock::now() + kScanTick * tick;
                TBatchLock::SetFolderClockAhead(kScanTick * tick);
                TDMI pc;
                if (pc.SendInvoices() > 0 || !TBatchLock::Exists(GetLockFilePath()))
                    return tick;
            }
            return 99;
        }));
        EXPECT_EQ(kScanTick * ticks, c.goesOnAfter);
        EXPECT_EQ(Posts(before), (std::map<std::string, int>{{"SC1", 1}, {"SC2", 1}}));
        EXPECT_TRUE(Names("INBOX").empty());
        EXPECT_EQ(Names("SENT").size(), 2u);
        EXPECT_TRUE(Names("IMPORT").empty()) << "a lock or a temporary file was left";
    }
    WorkingPath = scratch / "work";
}

// A batch stalled for long (its share or its PC stopped) may be taken for a killed one by a PC
// made from the same image, which puts its own lock in its place and takes the documents: the
// stalled batch, going on, takes no further document, says why, and leaves the other's lock.
TEST_F(TwoInstallations, BatchWhoseLockWasTakenTakesNoFurtherDocument)
{
    using namespace std::chrono;
    const std::string twin = TBatchLock::OwnerMark(::getpid(), "0b1d2c3e-0000-4000-8000-000000000002", TBatchLock::MachineId());
    const struct {
        const char* what;
        const char* resource;
    } cases[] = {
        {"send", "/api/peppol/send"},
        {"receive", "/api/peppol/receive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkingPath = scratch / "taken" / c.what;
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            std::filesystem::create_directories(WorkingPath / folder);
        const bool send = std::string(c.what) == "send";
        for (const char* number : {"TK1", "TK2", "TK3"}) {
            if (send) {
                PutInInbox(std::string(number) + ".xml", SmallInvoice(number));
            } else {
                FakeWaitingDocument document;
                document.xml = SmallInvoice(number, "1", "2025-03-01", "123");
                fake.AddWaitingDocument(document);
            }
        }
        if (!send)
            PutInInbox("download.now", "");
        const std::size_t earlier = fake.RequestsTo(c.resource).size();
        fake.SetDelayMs(400);
        int done = -1;
        std::vector<std::string> titles;
        std::thread batch([&done, &titles, send] {
            TDMI pc;
            done = send ? pc.SendInvoices() : pc.ReceiveInvoices();
            for (const auto& notice : pc.BatchNotices)
                titles.push_back(notice.Title);
        });
        const auto deadline = steady_clock::now() + seconds(30);
        while (fake.RequestsTo(c.resource).size() == earlier && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(2));
        EXPECT_GT(fake.RequestsTo(c.resource).size(), earlier) << "no document was taken";
        // While the first document waits for its answer, the twin takes the lock for a killed batch's.
        std::filesystem::remove(GetLockFilePath());
        std::ofstream(GetLockFilePath(), std::ios::binary) << twin;
        batch.join();
        fake.SetDelayMs(0);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(fake.RequestsTo(c.resource).size() - earlier, 1u);
        if (send)
            EXPECT_EQ(Names("INBOX"), (std::vector<std::string>{"TK2.xml", "TK3.xml"}));
        EXPECT_NE(std::find(titles.begin(), titles.end(), "Výmena s poštárom bola prerušená."), titles.end());
        EXPECT_EQ(ReadBytes(GetLockFilePath()), twin) << "the twin's lock was touched";
        std::filesystem::remove(GetLockFilePath());
    }
    WorkingPath = scratch / "work";
}

// A batch refreshes its lock at every document it takes, so that a PC made from the same image
// that booted meanwhile sees the lock written since: a lock whose time was put back while the
// first document was at the access point tells the time of the next one.
TEST_F(TwoInstallations, BatchRefreshesItsLockAtEveryDocument)
{
    using namespace std::chrono;
    const struct {
        const char* what;
        const char* resource; // where each document goes or comes from
    } cases[] = {
        {"send", "/api/peppol/send"},
        {"receive", "/api/peppol/receive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkingPath = scratch / "refreshed" / c.what;
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"})
            std::filesystem::create_directories(WorkingPath / folder);
        const bool send = std::string(c.what) == "send";
        for (const char* number : {"RF1", "RF2", "RF3"}) {
            if (send) {
                PutInInbox(std::string(number) + ".xml", SmallInvoice(number));
            } else {
                FakeWaitingDocument document;
                document.xml = SmallInvoice(number, "1", "2025-03-01", "123");
                fake.AddWaitingDocument(document);
            }
        }
        if (!send)
            PutInInbox("download.now", "");
        const std::size_t earlier = fake.RequestsTo(c.resource).size();
        const auto waitFor = [&](std::size_t count) {
            const auto deadline = steady_clock::now() + seconds(30);
            while (fake.RequestsTo(c.resource).size() < earlier + count && steady_clock::now() < deadline)
                std::this_thread::sleep_for(milliseconds(2));
            return fake.RequestsTo(c.resource).size() >= earlier + count;
        };
        fake.SetDelayMs(400);
        int done = -1;
        std::thread batch([&done, send] {
            TDMI pc;
            done = send ? pc.SendInvoices() : pc.ReceiveInvoices();
        });
        const bool first = waitFor(1);
        EXPECT_TRUE(first) << "no document was taken";
        // The first document waits for its answer: its batch has begun long ago, by the lock's time.
        SetModified(GetLockFilePath(), system_clock::now() - hours(2));
        const auto putBack = system_clock::now() - seconds(1);
        EXPECT_TRUE(first && waitFor(2)) << "no second document was taken";
        struct stat info {};
        EXPECT_EQ(::stat(GetLockFilePath().c_str(), &info), 0);
        EXPECT_GE(platform::NanosecondsOf(info.st_mtim), duration_cast<nanoseconds>(putBack.time_since_epoch()).count())
            << "the lock still tells the time it was put back to";
        batch.join();
        fake.SetDelayMs(0);
        EXPECT_EQ(done, 3);
    }
    WorkingPath = scratch / "work";
}

} // namespace
