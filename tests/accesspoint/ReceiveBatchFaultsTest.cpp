#include "ReceivedCopies.h"

#include "accesspoint/BatchFiles.h"

#include <cerrno>
#include <functional>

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
        {"no room for its filed form", FullDiskFrom(1, [](auto& p) { return Named(p, ".ready"); }), 1, 0, 3, true},
        {"no room in RECEIVE", FullDiskFrom(1, [](auto& p) { return InFolder(p, "RECEIVE"); }), 1, 0, 3, true},
        {"no room for the IMPORT copy", FullDiskFrom(1, [](auto& p) { return Named(p, ").xml") && InFolder(p, "IMPORT"); }), 1, 0, 3, false},
        {"second document does not fit", FullDiskFrom(2, [](auto& p) { return Named(p, ".ready"); }), 2, 1, 2, true},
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
    EXPECT_NE(dmi->BatchNotices[0].Text.find((Folder("IMPORT") / ".received-1.ready").string()), std::string::npos)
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
