#include "BatchFixture.h"
#include "FuseMount.h"
#include "KilledClaim.h"

#include "accesspoint/BatchFiles.h"
#include "accesspoint/BatchLock.h"
#include "accesspoint/ClaimKey.h"
#include "accesspoint/LeftClaims.h"
#include "platform/Exception.h"
#include "platform/ExecutablePath.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const std::filesystem::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// The work folders on a share with neither hard links nor no-replace renames: every move into
// them goes by claim, and needs the key.
TCallFault ShareWithoutHardLinks(const std::filesystem::path& work)
{
    return [work](std::string_view call, const std::filesystem::path& path) {
        if (!IsWithin(path, work))
            return 0;
        return call == "renameat2" ? EINVAL : call == "link" ? EPERM : 0;
    };
}

// $XDG_STATE_HOME pointed at `folder` while it lives.
class StateHome {
public:
    explicit StateHome(const std::filesystem::path& folder)
    {
        if (const char* value = std::getenv("XDG_STATE_HOME"))
            saved_ = value;
        ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
    }
    ~StateHome()
    {
        if (saved_)
            ::setenv("XDG_STATE_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }
    StateHome(const StateHome&) = delete;
    StateHome& operator=(const StateHome&) = delete;

private:
    std::optional<std::string> saved_;
};

// `source` shown at `mountPoint` by bindfs as a file system that keeps no modes (every file 0755,
// chmod accepted and ignored), as the program's folder on a FAT disk or a desktop share is; not
// mounted where bindfs or FUSE is missing.
class FixedModesMount {
public:
    FixedModesMount(const std::filesystem::path& source, const std::filesystem::path& mountPoint) : mountPoint_(mountPoint)
    {
        std::filesystem::create_directories(source);
        std::filesystem::create_directories(mountPoint);
        const std::string command = "timeout 20 bindfs --perms=0755 --chmod-ignore '" + source.string() + "' '" +
                                    mountPoint.string() + "' >/dev/null 2>&1";
        mounted_ = MountedBy(command, source, mountPoint);
    }
    ~FixedModesMount()
    {
        if (mounted_)
            UnmountFuse(mountPoint_);
    }
    FixedModesMount(const FixedModesMount&) = delete;
    FixedModesMount& operator=(const FixedModesMount&) = delete;
    bool Mounted() const { return mounted_; }

private:
    std::filesystem::path mountPoint_;
    bool mounted_ = false;
};

// Clears the seams when a test ends, however it ends.
struct SeamReset {
    ~SeamReset()
    {
        SetCallFault({});
        SetFixedModes({});
    }
};

class ClaimKey : public BatchFixture {
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        savedSender_ = CurrentSender.EndpointId;
        CurrentSender.EndpointId = "36123456";
    }
    void TearDown() override
    {
        CurrentSender.EndpointId = savedSender_;
        BatchFixture::TearDown();
    }

    std::filesystem::path Bin() const { return scratch / "bin"; }
    std::filesystem::path State() const { return scratch / "state"; }

    // Every notice of the last batch, one after another.
    std::string NoticeTexts() const
    {
        std::string texts;
        for (const TBatchNotice& notice : dmi->BatchNotices)
            texts += notice.Title + "\n" + notice.Text + "\n";
        return texts;
    }

    // Names of the program's folder that belong to the key.
    std::vector<std::string> KeyNamesBeside() const
    {
        std::vector<std::string> names;
        for (const std::string& name : FileNames(Bin()))
            if (name.starts_with("claimNotes"))
                names.push_back(name);
        return names;
    }

    StateHome stateHome_{scratch / "state"};
    SeamReset reset_;

private:
    std::string savedSender_;
};

} // namespace

// On a share without hard links every document is filed by a claim, under a note the key
// authenticates. The key stays beside the executable wherever that folder keeps file modes, its
// own key copied with other modes set back to 0600 and used. Where that folder keeps no modes (a
// FAT disk, a FUSE or desktop share) a key there is never used, others may read it: the key is
// kept in the user's private folder, and documents are filed and received as anywhere. Where that
// folder keeps no modes either, nothing is filed by claim, and the user is told what to do.
TEST_F(ClaimKey, InstallationFilesOnAShareWithoutHardLinksWhereverItsFolderKeepsModes)
{
    enum class TBefore { Nothing, KeyCopied0644, KeyLeftThere };
    enum class TKept { Beside, Private, Nowhere };
    struct Case {
        const char* what;
        TBefore before;
        bool binKeepsModes;
        bool stateKeepsModes;
        TKept kept;
    };
    const Case cases[] = {
        {"the program folder keeps modes", TBefore::Nothing, true, true, TKept::Beside},
        {"its key copied with 0644", TBefore::KeyCopied0644, true, true, TKept::Beside},
        {"the program folder keeps no modes", TBefore::Nothing, false, true, TKept::Private},
        {"the program folder keeps no modes, a key left there", TBefore::KeyLeftThere, false, true, TKept::Private},
        {"neither folder keeps modes", TBefore::Nothing, false, false, TKept::Nowhere},
    };
    const std::filesystem::path work = scratch / "work";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(State());
        std::filesystem::remove(ClaimKeyPath());
        for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE", "IMPORT"}) {
            std::filesystem::remove_all(Folder(folder));
            std::filesystem::create_directories(Folder(folder));
        }
        std::string before;
        if (c.before != TBefore::Nothing) {
            TClaimKeys made;
            ReadOrMakeClaimKey(made);
            before = ReadBytes(ClaimKeyPath());
            ASSERT_EQ(before.size(), 32u);
            if (c.before == TBefore::KeyCopied0644) {
                ASSERT_EQ(::chmod(ClaimKeyPath().c_str(), 0644), 0);
            }
        }
        SetFixedModes([&](const std::filesystem::path& path) {
            return (!c.binKeepsModes && IsWithin(path, Bin())) || (!c.stateKeepsModes && IsWithin(path, State()));
        });
        SetCallFault(ShareWithoutHardLinks(work));
        const std::string invoice = SmallInvoice("FA1");
        PutInInbox("1.xml", invoice);
        FakeWaitingDocument waiting;
        waiting.xml = SmallInvoice("FB7", "36123456", "2025-03-01", "123");
        fake.AddWaitingDocument(waiting);

        const int sent = dmi->SendInvoices();
        const std::string sendNotices = NoticeTexts();
        const int received = dmi->ReceiveInvoices();
        const std::string receiveNotices = NoticeTexts();
        SetCallFault({});

        if (c.kept == TKept::Nowhere) {
            EXPECT_TRUE(Names("SENT").empty());
            EXPECT_TRUE(Names("RECEIVE").empty());
            for (const std::string& notices : {sendNotices, receiveNotices}) {
                EXPECT_NE(notices.find(PrivateClaimKeyPath().parent_path().string()), std::string::npos) << notices;
                EXPECT_NE(notices.find("XDG_STATE_HOME"), std::string::npos) << notices;
            }
            EXPECT_TRUE(KeyNamesBeside().empty());
            EXPECT_FALSE(std::filesystem::exists(PrivateClaimKeyPath()));
            continue;
        }
        EXPECT_EQ(sent, 1) << sendNotices;
        EXPECT_EQ(Names("SENT").size(), 1u) << sendNotices;
        EXPECT_TRUE(Names("INBOX").empty());
        EXPECT_TRUE(ErrorNames().empty());
        EXPECT_EQ(received, 1) << receiveNotices;
        EXPECT_EQ(Names("RECEIVE").size(), 1u) << receiveNotices;
        EXPECT_EQ(Names("IMPORT").size(), 1u) << receiveNotices;

        SetFixedModes({});
        if (c.kept == TKept::Beside) {
            EXPECT_EQ(KeyNamesBeside(), std::vector<std::string>{"claimNotes.key"});
            EXPECT_EQ(FileMode(ClaimKeyPath()), 0600u);
            if (!before.empty()) {
                EXPECT_EQ(ReadBytes(ClaimKeyPath()), before) << "its own key was replaced";
            }
            EXPECT_FALSE(std::filesystem::exists(State()));
        } else {
            // A key left where others may read it is neither used nor replaced.
            EXPECT_EQ(KeyNamesBeside(), before.empty() ? std::vector<std::string>{} : std::vector<std::string>{"claimNotes.key"});
            if (!before.empty()) {
                EXPECT_EQ(ReadBytes(ClaimKeyPath()), before);
            }
            const std::filesystem::path key = PrivateClaimKeyPath();
            EXPECT_EQ(key.parent_path(), State() / "viverada");
            EXPECT_EQ(FileMode(key.parent_path()), 0700u);
            EXPECT_EQ(FileMode(key), 0600u);
            EXPECT_EQ(ReadBytes(key).size(), 32u);
            EXPECT_NE(ReadBytes(key), before);
        }
    }
}

// A move by claim killed with the name claimed, where the program's folder keeps no modes: the
// next start finds the same key in the private folder and takes the claim back.
TEST_F(ClaimKey, ClaimKilledInFlightWhereTheProgramFolderKeepsNoModesIsTakenBackAtRestart)
{
    SetFixedModes([&](const std::filesystem::path& path) { return IsWithin(path, Bin()); });
    const std::filesystem::path work = scratch / "work";
    const TClaimFolders folders{Folder("INBOX"), Folder("SENT"), Folder("ERROR"), Folder("RECEIVE"), Folder("IMPORT")};
    const auto source = PutInInbox("1.xml", "<Invoice/>");
    const auto target = Folder("SENT") / "1.xml";

    ASSERT_TRUE(MoveKilledWithTheNameClaimed(source, target, ShareWithoutHardLinks(work))) << "the move was not killed in flight";
    ASSERT_EQ(Names("SENT").size(), 2u);
    EXPECT_TRUE(KeyNamesBeside().empty());

    const TBatchLock lock(GetLockFilePath());
    ASSERT_TRUE(lock.Held());
    EXPECT_TRUE(RemoveLeftClaims(folders, lock).empty());
    EXPECT_TRUE(Names("SENT").empty());
    EXPECT_EQ(ReadBytes(source), "<Invoice/>");
}

// The private folder is the user's, but whatever stands under its names is looked at as a key
// someone may have planted: a link, a FIFO, a folder or a file of gigabytes under the key's name,
// and a link in place of the folder, are refused, saying what to do, without opening or waiting
// on anything, reading past the key's size or writing anywhere; the start's read of the keys
// finds no key in them and goes on.
TEST_F(ClaimKey, WhatIsPlantedInThePrivateFolderIsNeitherUsedNorReplaced)
{
    enum class TPlanted { LinkToAKey, Fifo, Folder, HugeFile, FolderIsALink };
    const std::pair<const char*, TPlanted> cases[] = {
        {"a link to a key elsewhere", TPlanted::LinkToAKey}, {"a FIFO", TPlanted::Fifo},
        {"a folder", TPlanted::Folder},                      {"a file of 3 GB", TPlanted::HugeFile},
        {"the folder a link to another", TPlanted::FolderIsALink},
    };
    SetFixedModes([&](const std::filesystem::path& path) { return IsWithin(path, Bin()); });
    const std::filesystem::path elsewhere = scratch / "elsewhere";
    for (const auto& [what, planted] : cases) {
        SCOPED_TRACE(what);
        std::filesystem::remove_all(State());
        std::filesystem::remove_all(elsewhere);
        std::filesystem::create_directories(elsewhere);
        const std::filesystem::path key = PrivateClaimKeyPath();
        std::filesystem::create_directories(State());
        if (planted == TPlanted::FolderIsALink) {
            std::filesystem::create_directory_symlink(elsewhere, key.parent_path());
        } else {
            ASSERT_EQ(::mkdir(key.parent_path().c_str(), 0700), 0);
        }
        const std::string foreign(32, 'k');
        WriteBytes(elsewhere / key.filename(), foreign);
        ASSERT_EQ(::chmod((elsewhere / key.filename()).c_str(), 0600), 0);
        switch (planted) {
        case TPlanted::LinkToAKey:
            std::filesystem::create_symlink(elsewhere / key.filename(), key);
            break;
        case TPlanted::Fifo:
            ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
            break;
        case TPlanted::Folder:
            std::filesystem::create_directory(key);
            break;
        case TPlanted::HugeFile:
            WriteBytes(key, "");
            std::filesystem::resize_file(key, 3ull << 30); // sparse: nothing is written
            ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
            break;
        case TPlanted::FolderIsALink:
            break;
        }
        const auto elsewhereBefore = FileNames(elsewhere);

        TClaimKeys keys;
        try {
            ReadOrMakeClaimKey(keys);
            ADD_FAILURE() << "a key was taken";
        } catch (const platform::Exception& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(planted == TPlanted::FolderIsALink ? key.parent_path().string() : key.string()),
                      std::string::npos) << message;
            EXPECT_NE(message.find("Po jeho odstránení program vytvorí nový"), std::string::npos) << message;
        }
        TClaimKeys read;
        ReadClaimKeys(read);
        EXPECT_TRUE(read.Keys().empty());

        EXPECT_TRUE(KeyNamesBeside().empty());
        EXPECT_EQ(FileNames(elsewhere), elsewhereBefore);
        EXPECT_EQ(ReadBytes(elsewhere / key.filename()), foreign);
        if (planted == TPlanted::HugeFile) {
            EXPECT_EQ(std::filesystem::file_size(key), 3ull << 30);
        }
    }
}

// The same on a real file system that keeps no modes: the program's folder on a bindfs mount that
// shows every file 0755 and ignores chmod, the work folders on a share without hard links.
TEST_F(ClaimKey, ProgramFolderOnAFileSystemThatIgnoresChmodFilesAndReceives)
{
    const FixedModesMount mount(scratch / "binBelow", scratch / "binMounted");
    if (!mount.Mounted())
        GTEST_SKIP() << "bindfs cannot mount here (the Debian package bindfs and FUSE are needed): a file system "
                        "that keeps no modes is tested through the seam only";
    platform::SetExecutableDir(scratch / "binMounted");
    SetCallFault(ShareWithoutHardLinks(scratch / "work"));
    PutInInbox("1.xml", SmallInvoice("FA1"));
    FakeWaitingDocument waiting;
    waiting.xml = SmallInvoice("FB7", "36123456", "2025-03-01", "123");
    fake.AddWaitingDocument(waiting);

    EXPECT_EQ(dmi->SendInvoices(), 1) << NoticeTexts();
    EXPECT_EQ(dmi->ReceiveInvoices(), 1) << NoticeTexts();
    SetCallFault({});

    EXPECT_EQ(Names("SENT").size(), 1u);
    EXPECT_TRUE(Names("INBOX").empty());
    EXPECT_EQ(Names("RECEIVE").size(), 1u);
    EXPECT_EQ(Names("IMPORT").size(), 1u);
    EXPECT_EQ(FileNames(scratch / "binBelow"), std::vector<std::string>{"comm_Log.txt"}) << "a key left where others may read it";
    const std::filesystem::path key = PrivateClaimKeyPath();
    EXPECT_EQ(key.parent_path(), State() / "viverada");
    EXPECT_EQ(FileMode(key), 0600u);
    EXPECT_EQ(ReadBytes(key).size(), 32u);
}
