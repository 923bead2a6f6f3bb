#include "ReceivedCopies.h"

#include "accesspoint/BatchFiles.h"
#include "accesspoint/FileSteps.h"
#include "accesspoint/ReceivedStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ReceiveBatchFaults = ReceivedCopiesFixture;

// Fails the n-th step (counted from 1) whose target satisfies `which`, and every one after it.
TFileFault FullDiskFrom(int n, std::function<bool(const std::filesystem::path&)> which)
{
    auto seen = std::make_shared<int>(0);
    return [=](const std::filesystem::path& target) { return which(target) && ++*seen >= n ? ENOSPC : 0; };
}

bool InFolder(const std::filesystem::path& target, const char* folder)
{
    return target.parent_path().filename() == folder;
}

bool Named(const std::filesystem::path& target, const std::string& tail)
{
    return target.filename().string().ends_with(tail);
}

class NoFileFault {
public:
    ~NoFileFault() { SetFileFault({}); }
};

} // namespace

TEST_F(ReceiveBatchFaults, DocumentThatCannotBeStoredStopsReceivingAndIsFiledByTheNextExchange)
{
    struct Case {
        const char* name;
        TFileFault fault;
        int downloaded;    // documents the access point gave before receiving stopped
        int filedFirst;    // by the batch that met the fault
        int filedNext;     // by the next exchange: what waited, and the rest of the list
        bool restart;      // the program ends before the next exchange
    };
    const auto arrived = [](const std::filesystem::path& p) { return p.filename().string().starts_with(".received-"); };
    const Case cases[] = {
        {"no room to note the request", FullDiskFrom(1, arrived), 0, 0, 3, false},
        {"no room for the arrived document", FullDiskFrom(2, arrived), 1, 0, 3, false},
        {"no room for it, then a restart", FullDiskFrom(2, arrived), 1, 0, 3, true},
        {"no room to note the second document", FullDiskFrom(3, arrived), 1, 1, 2, false},
        {"no room in RECEIVE", FullDiskFrom(1, [](auto& p) { return InFolder(p, "RECEIVE"); }), 1, 0, 3, true},
        {"no room for the IMPORT copy", FullDiskFrom(1, [](auto& p) { return Named(p, ").xml") && InFolder(p, "IMPORT"); }), 1, 0, 3, false},
        {"second document does not fit", FullDiskFrom(4, arrived), 2, 1, 2, true},
    };
    const NoFileFault noFault;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = Downloaded();
        AddWaiting("D" + std::to_string(++round) + "-", 3);
        SetFileFault(c.fault);
        const int received = dmi->ReceiveInvoices();
        SetFileFault({});

        EXPECT_EQ(received, c.filedFirst);
        EXPECT_EQ(Downloaded() - before, c.downloaded) << "no further document is fetched";
        ASSERT_FALSE(dmi->BatchNotices.empty());
        EXPECT_EQ(dmi->BatchNotices.back().Title, "Chyba počas príjmu Trelvon od poštára.");
        EXPECT_NE(dmi->BatchNotices.back().Text.find("nie je možné uložiť"), std::string::npos)
            << dmi->BatchNotices.back().Text;
        EXPECT_FALSE(Exists(GetLockFilePath()));

        if (c.restart)
            dmi = std::make_unique<TDMI>();
        EXPECT_EQ(dmi->ReceiveInvoices(), c.filedNext);
        EXPECT_TRUE(dmi->BatchNotices.empty());
        ExpectLedgerAgrees();
    }
    EXPECT_TRUE(fake.Violations().empty());
}

TEST_F(ReceiveBatchFaults, MissingReceiveFolderKeepsTheDocumentUntilItIsBack)
{
    AddWaiting("M", 2);
    std::filesystem::remove_all(Folder("RECEIVE"));
    EXPECT_EQ(dmi->ReceiveInvoices(), 0);
    EXPECT_EQ(Downloaded(), 1);
    EXPECT_EQ(ErrorNames(), std::vector<std::string>{});
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    // The user learns where it waits.
    EXPECT_NE(dmi->BatchNotices[0].Text.find((Folder("IMPORT") / ".received-1").string()), std::string::npos)
        << dmi->BatchNotices[0].Text;
    std::filesystem::create_directories(Folder("RECEIVE"));
    // The list is empty now: what waits is filed all the same.
    fake.SetAnswer("/api/peppol/undownloaded", {200, R"({"statusCode":200,"message":[]})"}, 1);
    EXPECT_EQ(dmi->ReceiveInvoices(), 1);
    ExpectLedgerAgrees();
    EXPECT_EQ(dmi->ReceiveInvoices(), 1);
    ExpectLedgerAgrees();
    EXPECT_EQ(Downloaded(), 2);
}

TEST_F(ReceiveBatchFaults, InterruptedReceiveIsAskedForAgainOrTold)
{
    AddWaiting("I", 2);
    const int served = fake.WaitingDocuments()[0].id;
    // Notes of two requests an exchange was killed in: one the access point still serves, one it
    // does not know.
    WriteBytes(Folder("IMPORT") / (".received-" + std::to_string(served)), "");
    WriteBytes(Folder("IMPORT") / ".received-99", "");

    EXPECT_EQ(dmi->ReceiveInvoices(), 2);
    ExpectLedgerAgrees();
    EXPECT_EQ(Downloaded(), 2);
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dmi->BatchNotices[0].Title, "Prerušený príjem Trelvony.");
    EXPECT_NE(dmi->BatchNotices[0].Text.find("99"), std::string::npos) << dmi->BatchNotices[0].Text;
    EXPECT_NE(ErrorLogText().find("Prerušený príjem Trelvony."), std::string::npos);
}

TEST_F(ReceiveBatchFaults, DeeplyNestedDocumentIsFiledWithinAFewTimesItsSize)
{
    std::string xml = "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\">";
    for (int i = 0; i < 100000; ++i)
        xml += "<a>";
    for (int i = 0; i < 100000; ++i)
        xml += "</a>";
    xml += "</Invoice>";
    FakeWaitingDocument document;
    document.xml = xml;
    fake.AddWaitingDocument(document);

    EXPECT_EQ(dmi->ReceiveInvoices(), 1);
    const auto names = Names("IMPORT");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(Names("RECEIVE"), names);
    const std::string filed = Read("IMPORT", names[0]);
    EXPECT_LE(filed.size(), 3 * xml.size());
    EXPECT_EQ(platform::XmlDocument::Parse(filed).SaveToString(false), platform::XmlDocument::Parse(xml).SaveToString(false));
}

// IMPORT is shared with the importing program: whatever appears under a staging name is set aside
// and told, never filed, never read through a link, and never holds up the exchange.
TEST_F(ReceiveBatchFaults, PlantedStagingEntryIsSetAsideAndNeverFiled)
{
    const std::filesystem::path outside = scratch / "outside.xml";
    const std::string outsideXml = SmallInvoice("OUTSIDE", "1", "2025-03-01", "123");
    WriteBytes(outside, outsideXml);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
    };
    const Case cases[] = {
        {"link to a document outside", [&](auto& p) { std::filesystem::create_symlink(outside, p); }},
        {"link to nowhere", [&](auto& p) { std::filesystem::create_symlink(scratch / "none", p); }},
        {"second name of a document outside", [&](auto& p) { std::filesystem::create_hard_link(outside, p); }},
        {"FIFO", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](auto& p) { std::filesystem::create_directories(p / "inner"); }},
        {"larger than any answer", [](auto& p) {
             WriteBytes(p, "<a/>");
             std::filesystem::resize_file(p, TReceivedStore::StoreLimit() + 1); // sparse
         }},
        {"another user's document", [&](auto& p) {
             WriteBytes(p, outsideXml);
             if (::geteuid() == 0)
                 ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
             else
                 std::filesystem::create_symlink(outside, p); // cannot give it away: a link instead
         }},
    };
    const std::filesystem::path import = Folder("IMPORT");
    int round = 0;
    for (const Case& c : cases) {
        for (const char* suffix : {"", ".ready", ".filed"}) {
            SCOPED_TRACE(std::string(c.name) + " at .received-<id>" + suffix);
            ++round;
            // One entry under the name of a document the access point lists, one under an id it does not.
            AddWaiting("P" + std::to_string(round) + "-", 2);
            const int listed = fake.WaitingDocuments()[fake.WaitingDocuments().size() - 2].id;
            const std::string planted[] = {".received-" + std::to_string(listed) + suffix,
                                           ".received-" + std::to_string(900 + round) + suffix};
            for (const std::string& name : planted)
                c.plant(import / name);
            PutInInbox("download.now", "");

            EXPECT_EQ(dmi->ReceiveInvoices(), 2);
            EXPECT_EQ(ReadBytes(outside), outsideXml);
            EXPECT_EQ(ErrorNames(), std::vector<std::string>{});
            EXPECT_FALSE(Exists(GetTriggerFilePath()));
            int told = 0;
            for (const TBatchNotice& notice : dmi->BatchNotices) {
                EXPECT_EQ(notice.Title, "Pod menom prijatej Trelvony je v IMPORT cudzí súbor.");
                told += notice.Text.find(planted[0]) != std::string::npos || notice.Text.find(planted[1]) != std::string::npos;
            }
            EXPECT_EQ(told, 2);
            for (const std::string& name : planted) {
                const auto aside = import / (".set-aside-" + name.substr(1));
                EXPECT_TRUE(Exists(aside)) << aside;
                EXPECT_FALSE(Exists(import / name));
                std::filesystem::remove_all(aside);
            }
            ExpectLedgerAgrees();
            // Nothing is left to be told at the next exchange.
            EXPECT_EQ(dmi->ReceiveInvoices(), 0);
            EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
        }
    }
    EXPECT_TRUE(fake.Violations().empty());
}

// A foreign entry that cannot be set aside keeps out its own document only.
TEST_F(ReceiveBatchFaults, ForeignEntryThatCannotBeSetAsideHoldsUpNoOtherDocument)
{
    const NoFileFault noFault;
    AddWaiting("F", 3);
    const int blocked = fake.WaitingDocuments()[0].id;
    const std::filesystem::path planted = Folder("IMPORT") / (".received-" + std::to_string(blocked));
    std::filesystem::create_directories(planted);
    SetFileFault([](const std::filesystem::path& target) {
        return target.filename().string().starts_with(".set-aside-") ? EPERM : 0;
    });
    EXPECT_EQ(dmi->ReceiveInvoices(), 2);
    EXPECT_EQ(Downloaded(), 2);
    EXPECT_TRUE(std::filesystem::is_directory(planted));
    bool told = false;
    for (const TBatchNotice& notice : dmi->BatchNotices)
        told = told || notice.Text.rfind("Trelvona " + std::to_string(blocked) + ": ", 0) == 0;
    EXPECT_TRUE(told);

    SetFileFault({});
    EXPECT_EQ(dmi->ReceiveInvoices(), 1);
    std::filesystem::remove_all(Folder("IMPORT") / (".set-aside-received-" + std::to_string(blocked)));
    ExpectLedgerAgrees();
}

// Earlier versions staged the filed form as ".received-<id>.ready" and then removed the document
// as it arrived: a complete one is filed (once, whatever was left beside it), anything else never
// becomes an IMPORT file.
TEST_F(ReceiveBatchFaults, ReadyFileOfAnEarlierVersionIsFiledOnlyWhenComplete)
{
    AddWaiting("R", 1);
    const FakeWaitingDocument document = fake.WaitingDocuments()[0];
    const std::string filed = platform::XmlDocument::Parse(document.xml).SaveToString();
    const std::filesystem::path ready = Folder("IMPORT") / (".received-" + std::to_string(document.id) + ".ready");
    const std::filesystem::path arrived = Folder("IMPORT") / (".received-" + std::to_string(document.id));
    WriteBytes(ready, filed);
    WriteBytes(arrived, document.xml); // killed before it was removed
    fake.SetAnswer("/api/peppol/undownloaded", {200, R"({"statusCode":200,"message":[]})"});
    EXPECT_EQ(dmi->ReceiveInvoices(), 1);
    EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
    EXPECT_EQ(Documents("IMPORT"), std::vector<std::string>{NameOf(document)});
    EXPECT_EQ(Read("IMPORT", NameOf(document)), filed);
    EXPECT_EQ(Read("RECEIVE", NameOf(document)), filed);

    const std::string cut = filed.substr(0, 300);
    WriteBytes(Folder("IMPORT") / ".received-44.ready", cut);
    EXPECT_EQ(dmi->ReceiveInvoices(), 0);
    EXPECT_EQ(Documents("IMPORT"), (std::vector<std::string>{".set-aside-received-44.ready", NameOf(document)}));
    EXPECT_EQ(Read("IMPORT", ".set-aside-received-44.ready"), cut);
    EXPECT_EQ(Documents("RECEIVE"), std::vector<std::string>{NameOf(document)});
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dmi->BatchNotices[0].Title, "Pod menom prijatej Trelvony je v IMPORT cudzí súbor.");
    EXPECT_NE(dmi->BatchNotices[0].Text.find("44"), std::string::npos);
}

// comm_Log.txt is for people: receiving goes on without it, and the user is told once.
TEST_F(ReceiveBatchFaults, LogThatCannotBeWrittenHoldsUpNoReceiving)
{
    std::filesystem::create_directories(CommLogFile()); // a folder in the log file's place
    AddWaiting("L", 2);
    EXPECT_EQ(dmi->ReceiveInvoices(), 2);
    ExpectLedgerAgrees();
    ASSERT_EQ(dmi->BatchNotices.size(), 1u);
    EXPECT_EQ(dmi->BatchNotices[0].Title, "Záznam do comm_Log.txt nie je možné zapísať.");
    EXPECT_NE(ErrorLogText().find("comm_Log.txt"), std::string::npos);

    AddWaiting("M", 1);
    EXPECT_EQ(dmi->ReceiveInvoices(), 1);
    ExpectLedgerAgrees();
    EXPECT_TRUE(dmi->BatchNotices.empty()) << "told once";

    // Once it works again, a new failure is told again.
    std::filesystem::remove_all(CommLogFile());
    EXPECT_EQ(dmi->ReceiveInvoices(), 0);
    EXPECT_NE(CommLogText(), "");
    std::filesystem::remove(CommLogFile());
    std::filesystem::create_directories(CommLogFile());
    EXPECT_EQ(dmi->ReceiveInvoices(), 0);
    EXPECT_EQ(dmi->BatchNotices.size(), 1u);
}


// A document that can never be downloaded is told with its id and why; the documents behind it
// are fetched in the same exchange, and at the next one it comes after the new ones.
TEST_F(ReceiveBatchFaults, DocumentThatCannotBeDownloadedHoldsUpNoOther)
{
    const std::size_t savedLimit = ApiMaxResponseBytes;
    const std::int32_t savedTotal = ApiTotalTimeoutMs;
    struct Restore {
        std::function<void()> back;
        ~Restore() { back(); }
    } restore{[&] {
        ApiMaxResponseBytes = savedLimit;
        ApiTotalTimeoutMs = savedTotal;
        fake.ClearAnswers();
    }};
    struct Case {
        const char* name;
        std::function<int()> addFailing; // returns its id
        const char* why;
    };
    const Case cases[] = {
        {"answer over the size limit",
         [&] {
             ApiMaxResponseBytes = 64 * 1024;
             FakeWaitingDocument big;
             big.xml = SmallInvoice("BIG", "1", "2025-03-01", "123");
             big.xml.insert(big.xml.find("<cbc:DueDate>"), "<cbc:Note>" + std::string(100 * 1024, 'x') + "</cbc:Note>");
             return fake.AddWaitingDocument(big);
         },
         "65536"},
        {"no answer in time",
         [&] {
             ApiTotalTimeoutMs = 2000;
             FakeAnswer slow;
             slow.delayMs = 6000;
             slow.body = "{}";
             fake.SetAnswer("/api/peppol/receive", slow, 1);
             AddWaiting("SLOW", 1);
             return fake.WaitingDocuments().back().id;
         },
         "REST request failed"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = "H" + std::to_string(++round) + "-";
        const int failing = c.addFailing();
        AddWaiting(prefix, 3);
        const std::size_t asked = fake.RequestsTo("/api/peppol/receive").size();

        EXPECT_EQ(dmi->ReceiveInvoices(), 3);
        ASSERT_EQ(dmi->BatchNotices.size(), 1u);
        const std::string& told = dmi->BatchNotices[0].Text;
        EXPECT_EQ(told.rfind("Trelvona " + std::to_string(failing) + ": ", 0), 0u) << told;
        EXPECT_NE(told.find(c.why), std::string::npos) << told;
        EXPECT_NE(told.find("znova"), std::string::npos) << told;
        EXPECT_EQ(fake.RequestsTo("/api/peppol/receive").size(), asked + 4);
        EXPECT_TRUE(Exists(Folder("IMPORT") / (".received-" + std::to_string(failing))));

        // The next exchange: the new document first, the failing one after it.
        AddWaiting(prefix + "next-", 1);
        const int next = fake.WaitingDocuments().back().id;
        EXPECT_EQ(dmi->ReceiveInvoices(), c.name == cases[0].name ? 1 : 2);
        const auto requests = fake.RequestsTo("/api/peppol/receive");
        ASSERT_EQ(requests.size(), asked + 6);
        EXPECT_EQ(requests[asked + 4].Header("X-PEPPOL-DOCUMENT-ID"), std::to_string(next));
        EXPECT_EQ(requests[asked + 5].Header("X-PEPPOL-DOCUMENT-ID"), std::to_string(failing));
        restore.back();
        // Served, but never taken: out of the ledger for the rest of the test.
        if (c.name == cases[0].name)
            std::filesystem::remove(Folder("IMPORT") / (".received-" + std::to_string(failing)));
    }
}

// The access point counts a document as downloaded once it served it. Whatever then comes back
// (a lost connection, a refused repeat, an answer without the document), the note that it was
// asked for stays, and the next exchange files it.
TEST_F(ReceiveBatchFaults, ServedDocumentWithAnUnusableAnswerIsFetchedAgain)
{
    struct Case { const char* name; FakeAnswer answer; };
    auto served = [](int status, std::string body, bool cutsOff = false) {
        FakeAnswer answer;
        answer.status = status;
        answer.body = std::move(body);
        answer.serves = true;
        answer.cutsOff = cutsOff;
        return answer;
    };
    const Case cases[] = {
        {"connection lost before the answer's body", served(200, R"({"statusCode":200,"document":"<a/>"})", true)},
        {"token refused", served(401, "token spent")},
        {"server error", served(500, "busy")},
        {"not JSON", served(200, "<html>OK</html>")},
        {"JSON without the document", served(200, R"({"statusCode":200})")},
        {"empty answer", served(200, "")},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddWaiting("U" + std::to_string(++round) + "-", 2);
        fake.SetAnswer("/api/peppol/receive", c.answer, 1);
        EXPECT_EQ(dmi->ReceiveInvoices(), 1);
        ASSERT_EQ(dmi->BatchNotices.size(), 1u);
        EXPECT_EQ(Downloaded(), 2 * round);

        EXPECT_EQ(dmi->ReceiveInvoices(), 1);
        EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
        ExpectLedgerAgrees();
    }
    EXPECT_TRUE(fake.Violations().empty());
}

// On a share mounted with one fixed owner the program's own files carry that owner too: the
// owner of the batch's lock, not the process's, tells the store's files from others'.
TEST_F(ReceiveBatchFaults, OwnerOfTheStoresFilesIsTheOwnerTheLockGets)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files another owner needs root";
    const std::filesystem::path import = Folder("IMPORT");
    const TReceivedStore store(import);
    const auto plant = [&](const std::string& name, uid_t owner) {
        WriteBytes(import / name, "<a/>");
        EXPECT_EQ(::chown((import / name).c_str(), owner, owner), 0);
        return import / name;
    };
    const std::filesystem::path shareOwned = plant(".received-5", 65534);
    const std::filesystem::path ours = plant(".received-6", 0);

    EXPECT_NE(store.ForeignReason(shareOwned), "") << "no lock: the process's own files are root's";
    EXPECT_EQ(store.ForeignReason(ours), "");

    plant(GetLockFilePath().filename(), 65534);
    EXPECT_EQ(store.ForeignReason(shareOwned), "");
    EXPECT_NE(store.ForeignReason(ours), "");
}

// A power cut must not leave the RECEIVE copy on disk while IMPORT still holds only the note that
// the document was asked for: the next exchange would then take the access point's "already
// downloaded" for a document never served, and IMPORT would never get it.
TEST_F(ReceiveBatchFaults, ArrivedDocumentIsOnDiskBeforeItsReceiveCopy)
{
    AddWaiting("S", 1);
    auto steps = std::make_shared<std::vector<std::filesystem::path>>();
    const NoFileFault noFault;
    SetFileFault([steps](const std::filesystem::path& target) {
        steps->push_back(target);
        return 0;
    });
    EXPECT_EQ(dmi->ReceiveInvoices(), 1);
    SetFileFault({});
    ExpectLedgerAgrees();

    const auto firstReceive = std::find_if(steps->begin(), steps->end(),
                                           [](const auto& p) { return InFolder(p, "RECEIVE"); });
    ASSERT_NE(firstReceive, steps->end());
    const auto kept = std::find_if(std::make_reverse_iterator(firstReceive), steps->rend(),
                                   [](const auto& p) { return p.filename() == ".received-1"; });
    ASSERT_NE(kept, steps->rend()) << "the document is staged before its RECEIVE copy";
    const auto importSynced = [this](const std::filesystem::path& p) {
        std::error_code error;
        return std::filesystem::equivalent(p, Folder("IMPORT"), error);
    };
    EXPECT_NE(std::find_if(kept.base(), firstReceive, importSynced), firstReceive)
        << "IMPORT is synced between staging the document and writing its RECEIVE copy";
}

// A share mounted through FUSE (a desktop's SMB share, a virtual machine's folder) refuses both
// hard links and RENAME_NOREPLACE: every received document is still filed, once.
TEST_F(ReceiveBatchFaults, ShareWithoutHardLinksOrNoReplaceRenamesStoresEveryDocument)
{
    struct CallFaultReset {
        ~CallFaultReset() { SetCallFault({}); }
    } reset;
    SetCallFault([](std::string_view call, const std::filesystem::path&) {
        return call == "renameat2" ? EINVAL : call == "link" ? EPERM : 0;
    });
    AddWaiting("S", 3);
    EXPECT_EQ(dmi->ReceiveInvoices(), 3);
    EXPECT_EQ(Downloaded(), 3);
    EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
    EXPECT_EQ(dmi->ReceiveInvoices(), 0);
    SetCallFault({});
    ExpectLedgerAgrees();
    EXPECT_EQ(Names("RECEIVE"), Documents("RECEIVE")) << "a temporary file was left";
}

// A staged document that cannot be filed now for a reason of its own (here: it changes while it
// is filed) waits for the next exchange without holding up the others.
TEST_F(ReceiveBatchFaults, StagedDocumentThatCannotBeFiledNowHoldsUpNoOther)
{
    const NoFileFault noFault;
    for (const bool ready : {false, true}) {
        SCOPED_TRACE(ready ? ".ready of an earlier version" : "as staged");
        const int before = Downloaded();
        AddWaiting(ready ? "R" : "A", 3);
        SetFileFault(FullDiskFrom(1, [](auto& p) { return InFolder(p, "RECEIVE"); }));
        EXPECT_EQ(dmi->ReceiveInvoices(), 0);
        SetFileFault({});
        ASSERT_EQ(Downloaded() - before, 1);
        const auto ids = TReceivedStore(Folder("IMPORT")).Ids();
        ASSERT_EQ(ids.size(), 1u);
        const TReceivedStore store(Folder("IMPORT"));
        std::filesystem::path staged = store.Arrived(ids[0]);
        if (ready) {
            std::filesystem::rename(staged, store.Ready(ids[0]));
            staged = store.Ready(ids[0]);
        }

        // Touched after it was read, before its IMPORT copy is placed.
        auto touched = std::make_shared<bool>(false);
        SetFileFault([staged, touched](const std::filesystem::path& target) {
            if (!*touched && InFolder(target, "RECEIVE")) {
                *touched = true;
                const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
                ::utimensat(AT_FDCWD, staged.c_str(), times, AT_SYMLINK_NOFOLLOW);
            }
            return 0;
        });
        EXPECT_EQ(dmi->ReceiveInvoices(), 2);
        SetFileFault({});
        EXPECT_EQ(Downloaded() - before, 3) << "the rest of the list is fetched";
        ASSERT_FALSE(dmi->BatchNotices.empty());
        EXPECT_NE(dmi->BatchNotices[0].Text.find("sa zmenil"), std::string::npos) << dmi->BatchNotices[0].Text;
        EXPECT_NE(dmi->BatchNotices[0].Text.find(staged.string()), std::string::npos) << dmi->BatchNotices[0].Text;

        EXPECT_EQ(dmi->ReceiveInvoices(), 1);
        EXPECT_TRUE(dmi->BatchNotices.empty());
        ExpectLedgerAgrees();
    }
    EXPECT_TRUE(fake.Violations().empty());
}

// Whatever is put under the staging name between its last check and the rename into IMPORT does
// not become an IMPORT document: it is set aside and told, and the document read is filed by the
// next exchange.
TEST_F(ReceiveBatchFaults, EntrySwappedInJustBeforeTheRenameIsNeverFiled)
{
    const std::filesystem::path outside = scratch / "outside.xml";
    const std::string outsideXml = SmallInvoice("OUTSIDE", "1", "2025-03-01", "123");
    WriteBytes(outside, outsideXml);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&, const std::string& staged)> plant;
    };
    const Case cases[] = {
        {"link to a document outside", [&](auto& p, auto&) { std::filesystem::create_symlink(outside, p); }},
        {"file of the same size, other bytes", [](auto& p, const std::string& staged) {
             std::string other = staged;
             other[other.size() / 2] = other[other.size() / 2] == 'x' ? 'y' : 'x';
             WriteBytes(p, other);
         }},
    };
    const NoFileFault noFault;
    const std::filesystem::path import = Folder("IMPORT");
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddWaiting("W" + std::to_string(++round) + "-", 1);
        const FakeWaitingDocument document = fake.WaitingDocuments().back();
        const std::filesystem::path staged = import / (".received-" + std::to_string(document.id));
        auto swapped = std::make_shared<bool>(false);
        SetFileFault([&, staged, swapped](const std::filesystem::path& target) {
            if (!*swapped && InFolder(target, "IMPORT") && Named(target, ").xml")) {
                *swapped = true;
                const std::string bytes = ReadBytes(staged);
                std::filesystem::rename(staged, scratch / "taken-away");
                c.plant(staged, bytes);
            }
            return 0;
        });
        EXPECT_EQ(dmi->ReceiveInvoices(), 0);
        SetFileFault({});
        EXPECT_TRUE(*swapped);
        EXPECT_EQ(ReadBytes(outside), outsideXml);
        for (const std::string& name : Documents("IMPORT")) {
            if (name.starts_with("."))
                continue;
            EXPECT_FALSE(std::filesystem::is_symlink(import / name)) << name;
            const auto documents = fake.WaitingDocuments();
            const auto own = std::find_if(documents.begin(), documents.end(), [&](auto& d) { return NameOf(d) == name; });
            ASSERT_NE(own, documents.end()) << name;
            EXPECT_EQ(ReadBytes(import / name), platform::XmlDocument::Parse(own->xml).SaveToString()) << name;
        }
        bool told = false;
        for (const TBatchNotice& notice : dmi->BatchNotices)
            told = told || notice.Text.find("cudzí súbor") != std::string::npos;
        EXPECT_TRUE(told);

        EXPECT_EQ(dmi->ReceiveInvoices(), 1);
        int setAside = 0;
        for (const std::string& name : Names("IMPORT")) {
            if (!name.starts_with(".set-aside-"))
                continue;
            ++setAside;
            // An importer that lists hidden "*.xml" files too must not take it.
            EXPECT_FALSE(name.ends_with(".xml")) << name;
            std::filesystem::remove(import / name);
        }
        EXPECT_EQ(setAside, 1);
        ExpectLedgerAgrees();
    }
    EXPECT_TRUE(fake.Violations().empty());
}

// A staged file replaced after its RECEIVE copy was written, before its IMPORT copy is placed, is
// set aside and never filed; the document read is staged again and filed by the next exchange.
TEST_F(ReceiveBatchFaults, StagedFileReplacedWhileFiledIsSetAsideAndTheDocumentReadIsFiled)
{
    const std::filesystem::path import = Folder("IMPORT");
    const std::string planted = SmallInvoice("PLANTED", "1", "2025-03-01", "123");
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> replace;
    };
    const Case cases[] = {
        {"another file of the same owner", [&](auto& staged) {
             WriteBytes(import / "planted", planted);
             std::filesystem::rename(import / "planted", staged);
         }},
        {"the same file written over", [&](auto& staged) { WriteBytes(staged, planted); }},
        {"removed", [](auto& staged) { std::filesystem::remove(staged); }},
    };
    const NoFileFault noFault;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddWaiting("C" + std::to_string(++round) + "-", 1);
        const FakeWaitingDocument document = fake.WaitingDocuments().back();
        const std::filesystem::path staged = import / (".received-" + std::to_string(document.id));
        auto replaced = std::make_shared<bool>(false);
        SetFileFault([&, staged, replaced](const std::filesystem::path& target) {
            if (!*replaced && InFolder(target, "RECEIVE")) {
                *replaced = true;
                c.replace(staged);
            }
            return 0;
        });
        EXPECT_EQ(dmi->ReceiveInvoices(), 0);
        SetFileFault({});
        EXPECT_TRUE(*replaced);
        ASSERT_EQ(dmi->BatchNotices.size(), 1u);
        EXPECT_NE(dmi->BatchNotices[0].Text.find("sa zmenil"), std::string::npos) << dmi->BatchNotices[0].Text;

        EXPECT_EQ(dmi->ReceiveInvoices(), 1);
        EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
        std::vector<std::string> setAside;
        for (const std::string& name : Names("IMPORT"))
            if (name.starts_with(".set-aside-"))
                setAside.push_back(name);
        if (std::string(c.name) == "removed") {
            EXPECT_TRUE(setAside.empty());
        } else {
            ASSERT_EQ(setAside.size(), 1u);
            EXPECT_EQ(setAside[0], ".set-aside-received-" + std::to_string(document.id));
            EXPECT_EQ(Read("IMPORT", setAside[0]), planted);
            std::filesystem::remove(import / setAside[0]);
        }
        ExpectLedgerAgrees();
    }
    EXPECT_TRUE(fake.Violations().empty());
}

// A share that fails a read of the staged document, or of its IMPORT copy just placed, says
// nothing of what they hold: the document is never set aside as a stranger's file nor told
// changed, and it is filed once, by the next exchange at the latest.
TEST_F(ReceiveBatchFaults, StagedDocumentThatCannotBeReadBackNowIsFiledOnceAndNeverSetAside)
{
    const std::filesystem::path import = Folder("IMPORT");
    struct Case {
        const char* name;
        bool placed; // the IMPORT copy fails, else the staged file
        int error;
    };
    const Case cases[] = {
        {"the staged file, an input/output error", false, EIO},
        {"the staged file, the share's server gone", false, ENOTCONN},
        {"the IMPORT copy, an input/output error", true, EIO},
        {"the IMPORT copy, timed out", true, ETIMEDOUT},
    };
    struct FaultReset {
        ~FaultReset()
        {
            SetFileFault({});
            SetLookFault({});
        }
    } reset;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddWaiting("U" + std::to_string(++round) + "-", 1);
        const FakeWaitingDocument document = fake.WaitingDocuments().back();
        const std::filesystem::path failing =
            c.placed ? import / NameOf(document) : import / (".received-" + std::to_string(document.id));
        // From the moment its RECEIVE copy is written.
        auto armed = std::make_shared<bool>(false);
        SetFileFault([armed](const std::filesystem::path& target) {
            *armed = *armed || InFolder(target, "RECEIVE");
            return 0;
        });
        SetLookFault([&c, armed, failing](const std::filesystem::path& path) { return *armed && path == failing ? c.error : 0; });
        const int first = dmi->ReceiveInvoices();
        SetFileFault({});
        SetLookFault({});
        EXPECT_TRUE(*armed);
        // Told as the read that failed.
        ASSERT_EQ(dmi->BatchNotices.size(), 1u);
        EXPECT_NE(dmi->BatchNotices[0].Text.find(std::strerror(c.error)), std::string::npos) << dmi->BatchNotices[0].Text;
        for (const TBatchNotice& notice : dmi->BatchNotices.Items()) {
            EXPECT_EQ(notice.Text.find("zmenil"), std::string::npos) << notice.Text;
            EXPECT_EQ(notice.Text.find("cudzí"), std::string::npos) << notice.Text;
        }

        EXPECT_EQ(first + dmi->ReceiveInvoices(), 1);
        EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
        for (const std::string& name : Names("IMPORT"))
            EXPECT_FALSE(name.starts_with(".set-aside-")) << name;
        ExpectLedgerAgrees();
    }
    EXPECT_TRUE(fake.Violations().empty());
}

// However often a share fails the reads of a received document's files (as one that reconnects
// does), at exchange after exchange, the document lands once in RECEIVE and once in IMPORT, and
// where the importing program took the IMPORT copy meanwhile it is not filed there again. The
// failure is told as the share's, never as a stranger's file, and nothing is set aside.
TEST_F(ReceiveBatchFaults, ReceivedDocumentWhoseReadsFailAtExchangeAfterExchangeIsFiledOnce)
{
    const std::filesystem::path import = Folder("IMPORT");
    // ReceiveCopy: the first exchange finds no room for the IMPORT copy; the RECEIVE copy it wrote
    // cannot be read at the exchanges after.
    enum class TFails { ImportCopy, BothCopies, EveryFile, ReceiveCopy };
    struct Case {
        const char* name;
        TFails fails;
        bool taken; // the importing program takes the IMPORT copy after the first exchange
    };
    const Case cases[] = {
        {"the IMPORT copy", TFails::ImportCopy, false},
        {"the IMPORT copy, taken by the importer", TFails::ImportCopy, true},
        {"the IMPORT and RECEIVE copies", TFails::BothCopies, false},
        {"the IMPORT and RECEIVE copies, taken by the importer", TFails::BothCopies, true},
        {"every file of the document, its staged file too", TFails::EveryFile, false},
        {"every file of the document, taken by the importer", TFails::EveryFile, true},
        {"the RECEIVE copy, after no room for the IMPORT copy", TFails::ReceiveCopy, false},
    };
    const int errors[] = {EIO, ENOTCONN, ETIMEDOUT, ESTALE, EACCES};
    constexpr int kFailingExchanges = 3;
    struct FaultReset {
        ~FaultReset()
        {
            SetFileFault({});
            SetLookFault({});
        }
    } reset;
    int round = 0;
    for (const int error : errors) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::strerror(error));
            AddWaiting("R" + std::to_string(++round) + "-", 1);
            const FakeWaitingDocument document = fake.WaitingDocuments().back();
            const std::string name = NameOf(document);
            const std::string stem = name.substr(0, name.size() - 4);
            const std::string staged = ".received-" + std::to_string(document.id);
            // Every name the document may take in either folder, numbered variants too.
            const auto own = [&c, stem, staged](const std::filesystem::path& path) {
                const std::string file = path.filename().string();
                if (c.fails != TFails::ReceiveCopy && InFolder(path, "IMPORT") && file.starts_with(stem))
                    return true;
                if (c.fails != TFails::ImportCopy && InFolder(path, "RECEIVE") && file.starts_with(stem))
                    return true;
                return c.fails == TFails::EveryFile && InFolder(path, "IMPORT") && file.starts_with(staged);
            };
            // From the moment its RECEIVE copy is written.
            auto armed = std::make_shared<bool>(false);
            auto full = std::make_shared<bool>(c.fails == TFails::ReceiveCopy);
            SetFileFault([armed, full, stem](const std::filesystem::path& target) {
                *armed = *armed || InFolder(target, "RECEIVE");
                return *full && InFolder(target, "IMPORT") && target.filename().string().starts_with(stem) ? ENOSPC : 0;
            });
            // Where the first exchange has no room, the reads fail from the exchange after on.
            SetLookFault([armed, full, own, error](const std::filesystem::path& path) {
                return *armed && !*full && own(path) ? error : 0;
            });
            const auto copies = [&](const char* folder) {
                int count = 0;
                for (const std::string& file : Names(folder))
                    count += file.starts_with(stem) ? 1 : 0;
                return count;
            };
            int filed = 0;
            for (int exchange = 1; exchange <= kFailingExchanges; ++exchange) {
                SCOPED_TRACE("exchange " + std::to_string(exchange));
                filed += dmi->ReceiveInvoices();
                EXPECT_TRUE(*armed);
                bool told = false;
                for (const TBatchNotice& notice : dmi->BatchNotices.Items()) {
                    told = told || notice.Text.find(std::strerror(*full ? ENOSPC : error)) != std::string::npos;
                    EXPECT_EQ(notice.Text.find("cudzí"), std::string::npos) << notice.Text;
                    EXPECT_EQ(notice.Text.find("zmenil"), std::string::npos) << notice.Text;
                }
                EXPECT_TRUE(told) << "the share's error is told";
                *full = false;
                if (c.taken && exchange == 1)
                    std::filesystem::remove(import / name);
                EXPECT_LE(copies("IMPORT"), c.taken ? 0 : 1);
                EXPECT_LE(copies("RECEIVE"), 1);
            }
            SetFileFault({});
            SetLookFault({});
            filed += dmi->ReceiveInvoices();
            EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
            EXPECT_EQ(copies("RECEIVE"), 1);
            for (const std::string& file : Names("IMPORT")) {
                EXPECT_FALSE(file.starts_with(".set-aside-")) << file;
                EXPECT_FALSE(file.starts_with(".received-")) << file;
            }
            if (c.taken && c.fails != TFails::EveryFile) {
                // Filed once, and taken: not filed again. The importer's copy is put back for the
                // ledger of the rounds after.
                EXPECT_EQ(filed, 1);
                EXPECT_EQ(copies("IMPORT"), 0);
                WriteBytes(import / name, Read("RECEIVE", name));
            } else {
                EXPECT_EQ(filed, 1);
            }
            ExpectLedgerAgrees();
        }
    }
    EXPECT_TRUE(fake.Violations().empty());
}

// An importing program that watches IMPORT may take the copy the moment it gets its name, before
// the batch reads it back: that copy was the document, which is not filed again. Where the share
// says "no such file" only for a moment, the copy is there at the next exchange and stays once.
TEST_F(ReceiveBatchFaults, ImportCopyGoneBeforeItIsReadBackIsNotFiledAgain)
{
    const std::filesystem::path import = Folder("IMPORT");
    struct Case {
        const char* name;
        bool taken; // else the share only says so
    };
    const Case cases[] = {
        {"taken by the importer at once", true},
        {"told missing by a share for a moment", false},
    };
    struct FaultReset {
        ~FaultReset() { SetLookFault({}); }
    } reset;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddWaiting("G" + std::to_string(++round) + "-", 1);
        const FakeWaitingDocument document = fake.WaitingDocuments().back();
        const std::filesystem::path copy = import / NameOf(document);
        const std::string filed = platform::XmlDocument::Parse(document.xml).SaveToString();
        auto looked = std::make_shared<bool>(false);
        SetLookFault([&c, copy, looked](const std::filesystem::path& path) {
            if (path != copy || *looked)
                return 0;
            *looked = true;
            if (!c.taken)
                return ENOENT;
            std::filesystem::remove(copy);
            return 0;
        });
        const int first = dmi->ReceiveInvoices();
        SetLookFault({});
        EXPECT_TRUE(*looked);
        for (const TBatchNotice& notice : dmi->BatchNotices.Items())
            EXPECT_EQ(notice.Text.find("cudzí"), std::string::npos) << notice.Text;

        EXPECT_EQ(first + dmi->ReceiveInvoices(), 1);
        EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
        EXPECT_EQ(dmi->ReceiveInvoices(), 0);
        for (const std::string& name : Names("IMPORT")) {
            EXPECT_FALSE(name.starts_with(".set-aside-")) << name;
            EXPECT_FALSE(name.starts_with(".received-")) << name;
        }
        EXPECT_EQ(Read("RECEIVE", NameOf(document)), filed);
        EXPECT_EQ(Exists(copy), !c.taken);
        if (c.taken)
            WriteBytes(copy, filed); // as the importer found it, for the ledger
        ExpectLedgerAgrees();
    }
    EXPECT_TRUE(fake.Violations().empty());
}

// The record of an IMPORT copy that could not be read back ends at the first exchange that sees
// the copy: holding the document, taken away by the importer, or replaced by another file, which
// is told and left to the user. In no case is the document filed again.
TEST_F(ReceiveBatchFaults, RecordOfAnImportCopyNotReadBackEndsOnceTheCopyIsSeen)
{
    const std::filesystem::path import = Folder("IMPORT");
    enum class TTold { Nothing, Replaced, NotOurs };
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& copy, const std::filesystem::path& record,
                           const std::filesystem::path& staged, const std::string& filed)>
            meanwhile;
        TTold told;
        int copies; // in IMPORT after
    };
    const Case cases[] = {
        {"the copy holds the document", [](auto&, auto&, auto&, auto&) {}, TTold::Nothing, 1},
        {"the importer took the copy", [](auto& copy, auto&, auto&, auto&) { std::filesystem::remove(copy); },
         TTold::Nothing, 0},
        {"another file under the copy's name", [](auto& copy, auto&, auto&, auto&) { WriteBytes(copy, "<other/>"); },
         TTold::Replaced, 1},
        {"the document served again beside the record",
         [](auto&, auto&, auto& staged, const std::string& filed) { WriteBytes(staged, filed); }, TTold::Nothing, 1},
        {"served again, and the importer took the copy",
         [](auto& copy, auto&, auto& staged, const std::string& filed) {
             std::filesystem::remove(copy);
             WriteBytes(staged, filed);
         },
         TTold::Nothing, 0},
        {"a record that is not this program's", [](auto&, auto& record, auto&, auto&) { WriteBytes(record, "import x\n"); },
         TTold::NotOurs, 1},
    };
    struct FaultReset {
        ~FaultReset() { SetLookFault({}); }
    } reset;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddWaiting("Q" + std::to_string(++round) + "-", 1);
        const FakeWaitingDocument document = fake.WaitingDocuments().back();
        const std::filesystem::path copy = import / NameOf(document);
        const std::filesystem::path record = import / (".received-" + std::to_string(document.id) + ".filed");
        const std::filesystem::path staged = import / (".received-" + std::to_string(document.id));
        const std::string filed = platform::XmlDocument::Parse(document.xml).SaveToString();
        SetLookFault([copy](const std::filesystem::path& path) { return path == copy ? EIO : 0; });
        EXPECT_EQ(dmi->ReceiveInvoices(), 1);
        SetLookFault({});
        ASSERT_TRUE(Exists(record));
        ASSERT_EQ(Read("IMPORT", NameOf(document)), filed);

        c.meanwhile(copy, record, staged, filed);
        EXPECT_EQ(dmi->ReceiveInvoices(), 0);
        switch (c.told) {
        case TTold::Nothing: EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text; break;
        case TTold::Replaced:
            ASSERT_EQ(dmi->BatchNotices.size(), 1u);
            EXPECT_NE(dmi->BatchNotices[0].Text.find(NameOf(document)), std::string::npos) << dmi->BatchNotices[0].Text;
            EXPECT_NE(dmi->BatchNotices[0].Text.find("RECEIVE"), std::string::npos) << dmi->BatchNotices[0].Text;
            EXPECT_EQ(Read("IMPORT", NameOf(document)), "<other/>");
            break;
        case TTold::NotOurs:
            ASSERT_EQ(dmi->BatchNotices.size(), 1u);
            EXPECT_EQ(dmi->BatchNotices[0].Title, "Pod menom prijatej Trelvony je v IMPORT cudzí súbor.");
            std::filesystem::remove(import / (".set-aside-" + record.filename().string().substr(1)));
            break;
        }
        EXPECT_EQ(dmi->ReceiveInvoices(), 0);
        EXPECT_TRUE(dmi->BatchNotices.empty()) << dmi->BatchNotices.front().Text;
        for (const std::string& name : Names("IMPORT")) {
            EXPECT_FALSE(name.starts_with(".received-")) << name;
            EXPECT_FALSE(name.starts_with(".set-aside-")) << name;
        }
        EXPECT_EQ(Exists(copy), c.copies == 1);
        EXPECT_EQ(Read("RECEIVE", NameOf(document)), filed);
        WriteBytes(copy, filed); // as the importer found it, for the ledger
        ExpectLedgerAgrees();
    }
    EXPECT_TRUE(fake.Violations().empty());
}

// A look at a store name that fails now (a share reconnecting) tells nothing of what lies there:
// the document staged under it is neither taken for a stranger's file, nor for an empty note
// that is forgotten, nor for one never staged.
TEST_F(ReceiveBatchFaults, StoreLookThatFailsTellsNothingOfTheStagedDocument)
{
    const TReceivedStore store(Folder("IMPORT"));
    const std::string document = SmallInvoice("LOOK", "1", "2025-03-01", "123");
    struct FaultReset {
        ~FaultReset() { SetLookFault({}); }
    } reset;
    for (const int error : {EIO, ENOTCONN, ETIMEDOUT, ESTALE, EACCES}) {
        SCOPED_TRACE(std::strerror(error));
        store.Keep(7, document);
        SetLookFault([&](const std::filesystem::path& path) { return path == store.Arrived(7) ? error : 0; });
        EXPECT_THROW(store.ForeignReason(store.Arrived(7)), platform::FileReadError);
        EXPECT_THROW(store.HasArrived(7), platform::FileReadError);
        EXPECT_THROW(store.Forget(7), platform::Exception);
        SetLookFault({});
        EXPECT_EQ(Read("IMPORT", ".received-7"), document);
        EXPECT_TRUE(store.HasArrived(7));
    }
}
