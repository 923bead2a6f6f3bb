// The program binary started offscreen from a copy in a scratch installation folder, with its
// own peppol.ini and defaults file, against the stand-alone fake access point: a document in
// INBOX with download.now is sent and filed in SENT, a waiting one arrives in RECEIVE and IMPORT,
// and SIGTERM then ends the program cleanly.

#include "config/PasswordProtection.h"
#include "ui/WaitingCreditNotes.h"

#include "ChildProcess.h"
#include "ScratchFolder.h"
#include "ShareServers.h"
#include "SshfsMount.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const User = "e2e-user";
const char* const Password = "e2e-heslo";

// A UBL invoice as another program would drop it into INBOX.
std::string Invoice(const std::string& number, const std::string& supplierId, const std::string& customerId)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2"
         xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2"
         xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">
  <cbc:CustomizationID>urn:cen.eu:en16931:2017#compliant#urn:fdc:peppol.eu:2017:poacc:billing:3.0</cbc:CustomizationID>
  <cbc:ProfileID>urn:fdc:peppol.eu:2017:poacc:billing:01:1.0</cbc:ProfileID>
  <cbc:ID>)" + number + R"(</cbc:ID>
  <cbc:IssueDate>2026-01-15</cbc:IssueDate>
  <cbc:DueDate>2026-02-15</cbc:DueDate>
  <cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>
  <cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>
  <cac:AccountingSupplierParty><cac:Party>
    <cbc:EndpointID schemeID="0245">)" + supplierId + R"(</cbc:EndpointID>
    <cac:PostalAddress><cbc:CityName>Bratislava</cbc:CityName><cac:Country><cbc:IdentificationCode>SK</cbc:IdentificationCode></cac:Country></cac:PostalAddress>
    <cac:PartyLegalEntity><cbc:RegistrationName>Dodávateľ s.r.o.</cbc:RegistrationName></cac:PartyLegalEntity>
  </cac:Party></cac:AccountingSupplierParty>
  <cac:AccountingCustomerParty><cac:Party>
    <cbc:EndpointID schemeID="0245">)" + customerId + R"(</cbc:EndpointID>
    <cac:PostalAddress><cbc:CityName>Košice</cbc:CityName><cac:Country><cbc:IdentificationCode>SK</cbc:IdentificationCode></cac:Country></cac:PostalAddress>
    <cac:PartyLegalEntity><cbc:RegistrationName>Odberateľ a.s.</cbc:RegistrationName></cac:PartyLegalEntity>
  </cac:Party></cac:AccountingCustomerParty>
  <cac:TaxTotal><cbc:TaxAmount currencyID="EUR">23.00</cbc:TaxAmount></cac:TaxTotal>
  <cac:LegalMonetaryTotal>
    <cbc:LineExtensionAmount currencyID="EUR">100.00</cbc:LineExtensionAmount>
    <cbc:TaxExclusiveAmount currencyID="EUR">100.00</cbc:TaxExclusiveAmount>
    <cbc:TaxInclusiveAmount currencyID="EUR">123.00</cbc:TaxInclusiveAmount>
    <cbc:PayableAmount currencyID="EUR">123.00</cbc:PayableAmount>
  </cac:LegalMonetaryTotal>
  <cac:InvoiceLine>
    <cbc:ID>1</cbc:ID>
    <cbc:InvoicedQuantity unitCode="C62">1</cbc:InvoicedQuantity>
    <cbc:LineExtensionAmount currencyID="EUR">100.00</cbc:LineExtensionAmount>
    <cac:Item><cbc:Name>Služba</cbc:Name><cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>23</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:ClassifiedTaxCategory></cac:Item>
    <cac:Price><cbc:PriceAmount currencyID="EUR">100.00</cbc:PriceAmount></cac:Price>
  </cac:InvoiceLine>
</Invoice>
)";
}

int CountXml(const fs::path& folder)
{
    int count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = it->path().extension().string();
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (it->is_regular_file() && ext == ".xml")
            ++count;
    }
    return count;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

class ProgramEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program and this test share one protection key, kept in the scratch folder.
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    // A copy of the program in root/app with its settings; the access point is not reached.
    fs::path InstallProgram(const std::string& url)
    {
        const fs::path app = root / "app";
        fs::create_directories(app);
        fs::copy_file(fs::path(BIN_DIR) / "viverada", app / "viverada", fs::copy_options::overwrite_existing);
        WriteBytes(app / "viverada-defaults.ini", "[ACCESSPOINT]\nURL=" + url + "\n[SECRETS]\nPSWCFG=e2e\n");
        return app;
    }

    // Our sender's account in the program's peppol.ini, its work folder `work` with one invoice in
    // INBOX, and the trigger file that starts an exchange within a second.
    void PrepareExchange(const fs::path& app, const fs::path& work)
    {
        const std::string storedPassword = EncryptPassword(Password);
        ASSERT_FALSE(storedPassword.empty());
        WriteBytes(app / "peppol.ini", "[USER]\nPID=36123456\nAPIID=" + std::string(User) + "\nPSW=" + storedPassword +
                                          "\n[PRG]\nPATH=" + work.string() + "\nFTIMEOUT=1\nSCTIMEOUT=0\n");
        WriteBytes(work / "INBOX" / "FA-2026-0100.xml", Invoice("FA-2026-0100", "36123456", "36999999"));
        WriteBytes(work / "INBOX" / "download.now", "");
    }

    ScratchFolder root{"viverada-e2e"};
};

TEST_F(ProgramEndToEnd, SendsAndReceivesOnTheTriggerFileThenEndsCleanly)
{
    const fs::path bin = BIN_DIR;
    ASSERT_TRUE(fs::exists(bin / "viverada")) << "the program is not built";
    ASSERT_TRUE(fs::exists(bin / "fake-accesspoint")) << "the fake access point is not built";

    WriteBytes(root / "seed" / "waiting.xml", Invoice("FA-2026-0007", "36000001", "36123456"));
    ChildProcess fake({(bin / "fake-accesspoint").string(), "--user", User, "--password", Password, "--seed",
                       (root / "seed").string()},
                      root.Path(), true);
    ASSERT_TRUE(fake.Started());
    const std::string portLine = fake.ReadLine(10s);
    ASSERT_EQ(portLine.rfind("PORT=", 0), 0u) << portLine;
    const std::string url = "http://127.0.0.1:" + portLine.substr(5) + "/accesspoint";

    const fs::path app = InstallProgram(url);
    const fs::path work = root / "work";
    ASSERT_NO_FATAL_FAILURE(PrepareExchange(app, work));

    ChildProcess program({(app / "viverada").string()}, app, false);
    ASSERT_TRUE(program.Started());

    const bool exchanged = WaitUntil(
        [&] {
            // The lock goes last, after the batch synced what it filed.
            return CountXml(work / "SENT") == 1 && CountXml(work / "RECEIVE") == 1 && CountXml(work / "IMPORT") == 1 &&
                   !fs::exists(work / "INBOX" / "download.now") && !fs::exists(work / "IMPORT" / "processing.lck");
        },
        60s);
    EXPECT_TRUE(exchanged) << "SENT " << CountXml(work / "SENT") << ", RECEIVE " << CountXml(work / "RECEIVE")
                           << ", IMPORT " << CountXml(work / "IMPORT") << ", INBOX " << CountXml(work / "INBOX")
                           << ", ERROR " << CountXml(work / "ERROR") << ", lock "
                           << (fs::exists(work / "IMPORT" / "processing.lck") ? "left" : "gone");
    EXPECT_EQ(CountXml(work / "INBOX"), 0);

    EXPECT_EQ(program.Stop(10s), 0) << "the program did not end cleanly on SIGTERM";
}

TEST_F(ProgramEndToEnd, StopSignalEndsTheProgramDuringAStalledCall)
{
    const fs::path bin = BIN_DIR;
    ASSERT_TRUE(fs::exists(bin / "fake-accesspoint")) << "the fake access point is not built";
    // Every answer comes after a minute: the first call of the exchange stalls.
    ChildProcess fake({(bin / "fake-accesspoint").string(), "--user", User, "--password", Password, "--delay-ms",
                       "60000"},
                      root.Path(), true);
    ASSERT_TRUE(fake.Started());
    const std::string portLine = fake.ReadLine(10s);
    ASSERT_EQ(portLine.rfind("PORT=", 0), 0u) << portLine;

    const fs::path app = InstallProgram("http://127.0.0.1:" + portLine.substr(5) + "/accesspoint");
    const fs::path work = root / "work";
    ASSERT_NO_FATAL_FAILURE(PrepareExchange(app, work));

    ChildProcess program({(app / "viverada").string()}, app, false);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(work / "IMPORT"); }, 30s)) << "the program did not start";
    std::this_thread::sleep_for(3s); // the exchange starts within a second and waits for its answer

    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(program.Stop(5s), 0) << "the program did not end cleanly within 5 s of SIGTERM";
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
    EXPECT_TRUE(fs::exists(work / "INBOX" / "FA-2026-0100.xml"));
    EXPECT_EQ(CountXml(work / "SENT"), 0);
    EXPECT_FALSE(fs::exists(work / "IMPORT" / "processing.lck"));
}

// A credit note the clerk confirmed and the share did not take before the program ended waits
// beside the program. Started again while the share's server is stopped, the program writes nothing
// and ends at once on SIGTERM (a log-out); started once the share answers, it writes it into INBOX
// once.
TEST_F(ProgramEndToEnd, WaitingCreditNoteOutlivesAStopSignalInAHangAndIsWrittenOnceTheShareAnswers)
{
    ASSERT_TRUE(fs::exists(fs::path(BIN_DIR) / "viverada")) << "the program is not built";
    const SshfsMount mount(root / "share", root / "mounted", root / "ssh");
    if (!mount.Mounted())
        GTEST_SKIP() << "no sshfs share here: " << mount.Why();
    const fs::path source = root / "share" / "work";
    for (const char* folder : {"INBOX", "SENT", "ERROR", "RECEIVE/PDF", "IMPORT"})
        fs::create_directories(source / folder);
    const std::vector<pid_t> servers = ShareServers(root / "ssh" / "sshd_config");
    if (servers.empty())
        GTEST_SKIP() << "the share's sftp server process was not found under its sshd";
    const fs::path app = InstallProgram("http://127.0.0.1:9/accesspoint");
    WriteBytes(app / "peppol.ini", "[USER]\nPID=36123456\n[PRG]\nPATH=" + (root / "mounted" / "work").string() +
                                      "\nFTIMEOUT=1\nSCTIMEOUT=0\n");
    // As an earlier run left it, under the protection key the program uses too.
    const std::string creditNote = "<CreditNote xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2\"/>\n";
    KeepCreditNote(app / "pendingCreditNotes", "D-5.xml", creditNote);

    {
        StoppedServers stopped(servers);
        ChildProcess program({(app / "viverada").string()}, app, false);
        ASSERT_TRUE(program.Started());
        std::this_thread::sleep_for(3s);
        const auto stopping = std::chrono::steady_clock::now();
        // A look held by the share holds the end up to the stop deadline at most, which ends the
        // program as the signal would have: it ends by itself, long before Stop kills it.
        program.Stop(20s);
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, 7s) << "the program did not end on SIGTERM while the share hung";
    }
    EXPECT_TRUE(fs::exists(app / "pendingCreditNotes" / "D-5.xml")) << "the waiting credit note was lost";
    EXPECT_TRUE(FileNames(source / "INBOX").empty());

    ChildProcess program({(app / "viverada").string()}, app, false);
    ASSERT_TRUE(program.Started());
    // The kept note is renamed before its write begins: only an empty folder tells the write ended.
    EXPECT_TRUE(WaitUntil([&] { return FileNames(app / "pendingCreditNotes").empty(); }, 30s))
        << "the credit note was not written once the share answered";
    EXPECT_EQ(program.Stop(10s), 0);
    EXPECT_EQ(FileNames(source / "INBOX"), std::vector<std::string>{"D-5.xml"});
    EXPECT_EQ(ReadBytes(source / "INBOX" / "D-5.xml"), creditNote);
    EXPECT_TRUE(FileNames(app / "pendingCreditNotes").empty());
}

TEST_F(ProgramEndToEnd, SecondCopyLeavesTheRunningOneAndItsLockAlone)
{
    ASSERT_TRUE(fs::exists(fs::path(BIN_DIR) / "viverada")) << "the program is not built";
    const fs::path app = InstallProgram("http://127.0.0.1:9/accesspoint");
    const fs::path work = root / "work";
    WriteBytes(app / "peppol.ini", "[PRG]\nPATH=" + work.string() + "\nFTIMEOUT=1\nSCTIMEOUT=0\n");
    // A work folder the installation had: one that never had its folders may be a bare mount point.
    fs::create_directories(work / "INBOX");

    ChildProcess first({(app / "viverada").string()}, app, false);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(work / "IMPORT"); }, 30s)) << "the first copy did not start";
    std::this_thread::sleep_for(500ms);
    // A batch of the first copy holds this lock; start-up of a second copy must not remove it.
    WriteBytes(work / "IMPORT" / "processing.lck", "");

    ChildProcess second({(app / "viverada").string()}, app, false);
    ASSERT_TRUE(second.Started());
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(fs::exists(work / "IMPORT" / "processing.lck"));
    // The second copy only says that one runs; it ends when that notice goes (here: SIGTERM).
    if (second.Running()) {
        EXPECT_EQ(second.Stop(10s), 0);
    }
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(first.Stop(10s), 0);
}

} // namespace
