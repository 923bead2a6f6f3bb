/*
 * Tests the command that turns one of our own invoices into a credit note: each test writes an
 * invoice file under the fixture's `work` folder, runs the command through `Run` or the main
 * window, and checks the outcome, the dialogs recorded by `dialogs`, and what ends up in INBOX.
 * Every test relies on SetUp having pointed `WorkingPath` at `work`, set our sender ID to `kOwnId`
 * and fixed the clock, so that the supplier check passes and the credit note's issue date is
 * predictable. A question answered Yes is the only path that writes a file; every refusal leaves
 * INBOX empty, or holding only what the test put there.
 */
#include "UiFixture.h"

#include "accesspoint/ArchiveNames.h"
#include "accesspoint/TDMI.h"
#include "config/WorkFolders.h"
#include "model/LineAmounts.h"
#include "platform/DateTime.h"
#include "ui/CreditNoteCommand.h"
#include "xml/DM_XML.h"
#include "xml/UblReader.h"

#include <QLineEdit>
#include <QTreeWidget>

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace {

using platform::DialogKind;
using platform::EncodeDate;
using Form = FakeDialogs::Shown::Form;

// Used both as the supplier ID in `OwnInvoice` and as `CurrentSender.EndpointId`, so the invoice
// counts as ours; a test changes one of the two to make the invoice foreign.
constexpr const char* kOwnId = "2020000001";

// Our company's invoice F-1 to Alfa s.r.o.: 121.39 at 23 % makes 149.31 with VAT.
TInvoiceDocument OwnInvoice()
{
    TInvoiceDocument document;
    document.Supplier.EndpointId = kOwnId;
    document.Supplier.Name = "Naša firma s.r.o.";
    document.Customer.EndpointId = "2020000002";
    document.Customer.Name = "Alfa s.r.o.";
    document.Header.Number = "F-1";
    document.Header.IssueDate = EncodeDate(2026, 3, 2);
    document.Header.BuyerReference = "REF-1";
    TInvoiceLine line;
    line.Name = "Tovar";
    line.Quantity = 1;
    line.Price = 121.39;
    line.VatPercent = 23;
    // Goes through `AddInvoiceLine` rather than pushing the line directly, so the document's
    // totals come from the line. The 149.31 the dialogs show depends on this.
    AddInvoiceLine(document, line);
    return document;
}

// The invoice written as the program writes invoices, in SENT below `work`.
std::filesystem::path SentInvoiceIn(const std::filesystem::path& work, TInvoiceDocument document = OwnInvoice())
{
    // The name imitates a sent invoice's name; the command is expected to work from the file's
    // content, since later cases use plain names like `doc.xml`.
    const auto file = work / "SENT" / "260302_2020000002_F-1 (7).xml";
    std::filesystem::create_directories(file.parent_path());
    TDM_XML::WriteInvoice(file, document);
    return file;
}

// Runs each test in its own `work` tree with a fixed clock and our own sender ID. `Run` feeds the
// command the fixture's `dmi`.
class CreditNoteCommandTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // `WorkingPath` decides where the command looks for INBOX, which is why `InboxNames` reads
        // `work / "INBOX"`.
        WorkingPath = work;
        CurrentSender.EndpointId = kOwnId;
        // INBOX exists before any test, so an empty `InboxNames()` means nothing was written, not
        // that the folder was missing.
        std::filesystem::create_directories(GetInboxPath());
        // 20 March 2026, 14:00 local time.
        platform::SetClock([] { return platform::ToTimePoint(EncodeDate(2026, 3, 20) + 14.0 / 24); });
    }
    void TearDown() override
    {
        // Hands `SetClock` an empty function in place of the fixed time from SetUp, before the
        // base fixture tears down.
        platform::SetClock({});
        UiFixture::TearDown();
    }

    std::filesystem::path SentInvoice(TInvoiceDocument document = OwnInvoice())
    {
        return SentInvoiceIn(work, std::move(document));
    }

    std::vector<std::string> InboxNames() const
    {
        return FileNames(work / "INBOX");
    }

    TCreditNoteRun Run(const std::filesystem::path& file, const std::string& number)
    {
        return RunCreditNoteCommand(dmi, file, number);
    }

    // The TDMI handed to every command run. The main-window test also installs it as the global
    // `DMI`.
    TDMI dmi;
};

TEST_F(CreditNoteCommandTest, YesWritesTheCreditNoteOfTheInvoiceIntoInbox)
{
    const auto invoice = SentInvoice();
    dialogs.setNextAnswer(true);
    const TCreditNoteRun run = Run(invoice, "D-7");

    EXPECT_EQ(run.Outcome, TCreditNoteOutcome::Written);
    EXPECT_EQ(run.File, work / "INBOX" / "D-7.xml");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const auto& question = dialogs.shown[0];
    EXPECT_EQ(question.form, Form::YesNo);
    EXPECT_EQ(question.kind, DialogKind::Warning);
    EXPECT_EQ(question.title, "Dobropis k faktúre č. F-1");
    // The amount is the total with VAT, not the 121.39 net. The currency shows as EUR although
    // `OwnInvoice` sets none.
    EXPECT_EQ(question.text, "Prajete si vytvoriť dobropis k faktúre\r\n\r\nv hodnote 149.31 EUR\r\nna firmu Alfa s.r.o.");

    std::string failure;
    const TInvoiceDocument written = LoadUblDocument(run.File, {}, failure);
    EXPECT_EQ(failure, "");
    EXPECT_FALSE(written.Header.IsInvoice);
    EXPECT_EQ(written.Header.Number, "D-7");
    // The issue date is the clock's day from SetUp, not the invoice's date, which is kept
    // separately below as the credited invoice's date.
    EXPECT_EQ(written.Header.IssueDate, EncodeDate(2026, 3, 20));
    EXPECT_EQ(written.Header.CreditedInvoiceNumber, "F-1");
    EXPECT_EQ(written.Header.CreditedInvoiceDate, EncodeDate(2026, 3, 2));
    EXPECT_EQ(written.Header.BuyerReference, "REF-1");
    // A credit note carries the credited sum as a positive amount, so the sign is not flipped.
    EXPECT_EQ(written.ReceivedTaxInclusiveAmount, 149.31) << "the invoice's amount, positive";
    EXPECT_NE(ReadBytes(run.File).find("<cbc:CreditNoteTypeCode>381</cbc:CreditNoteTypeCode>"), std::string::npos);
    // Only the final file is in INBOX, so whatever the command writes first is gone once the run
    // ends.
    EXPECT_EQ(InboxNames(), std::vector<std::string>{"D-7.xml"}) << "no temporary file left";
}

// An invoice an exporter wrote in windows-1250 is credited with its customer's name intact.
TEST_F(CreditNoteCommandTest, InvoiceInWindows1250IsCreditedWithItsTextsIntact)
{
    TInvoiceDocument document = OwnInvoice();
    // Keeps the supplier name ASCII, so the customer name is the only text whose bytes change when
    // the file is relabelled windows-1250.
    document.Supplier.Name = "Nasa firma s.r.o.";
    document.Customer.Name = "Čajovňa Ľubeľa Žilina, kôň a päť";
    const auto invoice = SentInvoice(document);
    std::string bytes = ReadBytes(invoice);
    // Every place the text stands in.
    const auto replace = [&bytes](const std::string& from, const std::string& to) {
        ASSERT_NE(bytes.find(from), std::string::npos) << from;
        // Searching again from `at + to.size()` skips the text just inserted, so a replacement
        // that contained `from` would not be rewritten again.
        for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
            bytes.replace(at, from.size(), to);
    };
    replace("encoding=\"UTF-8\"", "encoding=\"windows-1250\"");
    // Swaps the UTF-8 customer name for the bytes given here, so the file's bytes match its new
    // declaration.
    replace(document.Customer.Name, "\xC8" "ajov\xF2" "a \xBC" "ube\xBE" "a \x8E" "ilina, k\xF4\xF2 a p\xE4\x9D");
    WriteBytes(invoice, bytes);

    dialogs.setNextAnswer(true);
    const TCreditNoteRun run = Run(invoice, "D-9");
    ASSERT_EQ(run.Outcome, TCreditNoteOutcome::Written);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].form, Form::YesNo) << dialogs.shown[0].text;
    // The question shows the name read through the declared encoding, and the written credit note
    // carries it the same way.
    EXPECT_NE(dialogs.shown[0].text.find("na firmu Čajovňa Ľubeľa Žilina, kôň a päť"), std::string::npos)
        << dialogs.shown[0].text;
    std::string failure;
    const TInvoiceDocument written = LoadUblDocument(run.File, {}, failure);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(written.Customer.Name, "Čajovňa Ľubeľa Žilina, kôň a päť");
}

// An invoice in SENT went out as its declaration says: honest 8-bit text whose bytes read as
// UTF-8 too is credited as the access point read it. The same bytes in INBOX, still to go out, are
// refused with both readings.
TEST_F(CreditNoteCommandTest, InvoiceThatWentOutIsCreditedAsItsDeclarationReadsWhereUtf8ReadsItToo)
{
    // In each row `bytes` is `name` as `encoding` writes it. The same invoice is tried in SENT,
    // where it is expected to be credited, and in INBOX, where it is expected to be refused.
    const struct {
        const char* encoding;
        std::string name;  // as the customer's name reads
        std::string bytes; // as the encoding writes it
    } rows[] = {
        {"windows-1250", "obec BRANČ\u00A0(okres Nitra)", "obec BRAN\xC8\xA0(okres Nitra)"},
        {"ISO-8859-2", "Tomáš\u00A0Novák", "Tom\xE1\xB9\xA0Nov\xE1k"},
        {"windows-1250", "DĹŽKA s.r.o.", "D\xC5\x8EKA s.r.o."},
    };
    for (const auto& row : rows) {
        for (const char* folder : {"SENT", "INBOX"}) {
            SCOPED_TRACE(std::string(row.encoding) + " " + row.name + " in " + folder);
            dialogs.shown.clear();
            TInvoiceDocument document = OwnInvoice();
            document.Customer.Name = row.name;
            const auto sent = SentInvoice(document);
            std::string bytes = ReadBytes(sent);
            // The bytes are rewritten under SENT or INBOX below, so removing this copy leaves
            // exactly one invoice file per round.
            std::filesystem::remove(sent);
            for (const auto& [from, to] : {std::pair{std::string("encoding=\"UTF-8\""),
                                                     "encoding=\"" + std::string(row.encoding) + "\""},
                                           std::pair{row.name, row.bytes}}) {
                ASSERT_NE(bytes.find(from), std::string::npos) << from;
                for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
                    bytes.replace(at, from.size(), to);
            }
            const auto invoice = work / folder / "260302_2020000002_F-1 (7).xml";
            WriteBytes(invoice, bytes);
            // Clears the credit note of the previous round, so the next run is not stopped because
            // `D-9.xml` already exists.
            std::filesystem::remove(work / "INBOX" / "D-9.xml");

            dialogs.setNextAnswer(true);
            if (folder == std::string("INBOX")) {
                try {
                    Run(invoice, "D-9");
                    // Reached only if the command did not throw; an INBOX invoice with these bytes
                    // must be refused.
                    ADD_FAILURE() << "read as declared";
                } catch (const std::exception& refused) {
                    EXPECT_NE(std::string(refused.what()).find("nie je platný XML dokument: deklarácia uvádza kódovanie '" +
                                                               std::string(row.encoding) + "'"),
                              std::string::npos)
                        << refused.what();
                }
                // INBOX holds only the invoice itself, so the refusal wrote no credit note.
                EXPECT_TRUE(InboxNames() == std::vector<std::string>{invoice.filename().string()});
                // Removed so that the next row's INBOX check starts from an empty folder.
                std::filesystem::remove(invoice);
                continue;
            }
            // Only SENT invoices reach this point, where the run must write the credit note with
            // the name as the declared encoding reads it.
            const TCreditNoteRun run = Run(invoice, "D-9");
            ASSERT_FALSE(dialogs.shown.empty());
            ASSERT_EQ(run.Outcome, TCreditNoteOutcome::Written) << dialogs.shown[0].text;
            EXPECT_NE(dialogs.shown[0].text.find("na firmu " + row.name), std::string::npos) << dialogs.shown[0].text;
            std::string failure;
            const TInvoiceDocument written = LoadUblDocument(run.File, {}, failure);
            EXPECT_EQ(failure, "");
            EXPECT_EQ(written.Customer.Name, row.name);
            std::filesystem::remove(invoice);
        }
    }
}

// The question states the amount in the currency the credit note is written in.
TEST_F(CreditNoteCommandTest, OtherCurrencyAskedAndWrittenInItsOwn)
{
    TInvoiceDocument invoice = OwnInvoice();
    invoice.Header.CurrencyCode = "CZK";
    dialogs.setNextAnswer(true);
    const TCreditNoteRun run = Run(SentInvoice(invoice), "D-8");
    ASSERT_EQ(run.Outcome, TCreditNoteOutcome::Written);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // The amount is the same 149.31 as in EUR, with no conversion; only the currency label follows
    // the invoice.
    EXPECT_NE(dialogs.shown[0].text.find("v hodnote 149.31 CZK\r\n"), std::string::npos) << dialogs.shown[0].text;
    EXPECT_EQ(dialogs.shown[0].text.find("EUR"), std::string::npos) << dialogs.shown[0].text;
    const std::string written = ReadBytes(run.File);
    EXPECT_NE(written.find("<cbc:DocumentCurrencyCode>CZK</cbc:DocumentCurrencyCode>"), std::string::npos);
    // No amount in the written file carries an EUR currency attribute, so every amount is in CZK.
    EXPECT_EQ(written.find("currencyID=\"EUR\""), std::string::npos);
}

TEST_F(CreditNoteCommandTest, NothingIsWrittenUnlessAllChecksPass)
{
    // Each case builds its input file through `select`, so every file is created inside that run's
    // `work`.
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const std::filesystem::path& work)> select;
        std::string number;
        TCreditNoteOutcome outcome;
        // Ignored for NoNumber because no dialog may appear in that case.
        Form form;          // the one dialog shown (ignored for NoNumber)
        const char* title;  // its title
        const char* text;   // a part of its text
    };
    // Returns a selector that writes `OwnInvoice` into SENT after applying `change`, so each case
    // differs from the good invoice in one field only.
    const auto invoiceWith = [](std::function<void(TInvoiceDocument&)> change) {
        return [change](const std::filesystem::path& work) {
            TInvoiceDocument document = OwnInvoice();
            change(document);
            return SentInvoiceIn(work, document);
        };
    };
    // Returns a selector that writes raw `text` as RECEIVE/doc.xml, for inputs the program would
    // never write itself.
    const auto fileWith = [](std::string text) {
        return [text](const std::filesystem::path& work) {
            WriteBytes(work / "RECEIVE" / "doc.xml", text);
            return work / "RECEIVE" / "doc.xml";
        };
    };
    // Blank numbers are refused before the file is read. The other cases are each refused with one
    // message that is not a question.
    const Case cases[] = {
        {"NoNumber", [](const std::filesystem::path& work) { return SentInvoiceIn(work); }, "", TCreditNoteOutcome::NoNumber,
         Form::Plain, "", ""},
        {"NumberOfBlanks", [](const std::filesystem::path& work) { return SentInvoiceIn(work); }, " \t ",
         TCreditNoteOutcome::NoNumber, Form::Plain, "", ""},
        {"NothingSelected", [](const std::filesystem::path&) { return std::filesystem::path(); }, "D-7",
         TCreditNoteOutcome::NotInvoice, Form::Plain, "", "Vyberte dokument typu faktúra"},
        {"CreditNoteSelected",
         [](const std::filesystem::path& work) {
             TInvoiceDocument document = OwnInvoice();
             std::filesystem::create_directories(work / "SENT");
             TDM_XML::WriteCreditNote(work / "SENT" / "D-1.xml", document);
             return work / "SENT" / "D-1.xml";
         },
         "D-7", TCreditNoteOutcome::NotInvoice, Form::Plain, "", "Vyberte dokument typu faktúra"},
        {"FlatDocument", fileWith("<Faktura><Cislo>F-1</Cislo></Faktura>"), "D-7", TCreditNoteOutcome::NotInvoice,
         Form::Plain, "", "Vyberte dokument typu faktúra"},
        {"PartlyReadable",
         fileWith("<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "
                  "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">"
                  "<cbc:ID>F-1</cbc:ID><cbc:IssueDate>2. marca</cbc:IssueDate></Invoice>"),
         "D-7", TCreditNoteOutcome::Unreadable, Form::Message, "Chyba vo vstupnej štruktúre Trelvony.",
         "Dobropis nebol vytvorený"},
        // Our own invoice whose first line states another amount than its quantity and price give.
        {"LineAmountOtherThanTheModels",
         [](const std::filesystem::path& work) {
             const std::filesystem::path file = SentInvoiceIn(work);
             std::string xml = ReadBytes(file);
             // Searching from the first invoice line skips any LineExtensionAmount that comes
             // before it, so only the line's own amount changes.
             const std::size_t amount = xml.find("<cbc:LineExtensionAmount", xml.find("<cac:InvoiceLine>"));
             const std::size_t text = xml.find('>', amount) + 1;
             // Overwrites the text between the tag's `>` and the next `<`. The line then states
             // 0.01 while 1 × 121.39 gives 121.39.
             xml.replace(text, xml.find('<', text) - text, "0.01");
             WriteBytes(file, xml);
             return file;
         },
         "D-7", TCreditNoteOutcome::Unreadable, Form::Message, "Chyba vo vstupnej štruktúre Trelvony.",
         "cbc:LineExtensionAmount"},
        {"AnotherCompanysInvoice",
         invoiceWith([](TInvoiceDocument& d) { d.Supplier.EndpointId = "2020000099"; }), "D-7",
         TCreditNoteOutcome::ForeignSupplier, Form::Message, "Dobropis nebol vytvorený", "Peppol ID 2020000099"},
        {"AnotherSchemesInvoice",
         invoiceWith([](TInvoiceDocument& d) { d.Supplier.EndpointSchemeId = "9950"; }), "D-7",
         TCreditNoteOutcome::ForeignSupplier, Form::Message, "Dobropis nebol vytvorený", "vlastnej firmy"},
        {"InvoiceWithoutSupplierId", invoiceWith([](TInvoiceDocument& d) { d.Supplier.EndpointId.clear(); }),
         "D-7", TCreditNoteOutcome::ForeignSupplier, Form::Message, "Dobropis nebol vytvorený", "vlastnej firmy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        dialogs.defaultAnswer = true; // a question would be answered Yes: none may be asked
        const TCreditNoteRun run = Run(c.select(work), c.number);
        EXPECT_EQ(run.Outcome, c.outcome);
        // Holds for every case, including the ones that show a message, so no refusal leaves a
        // file behind.
        EXPECT_TRUE(InboxNames().empty());
        // A missing number is refused silently, so no form, title or text is checked.
        if (c.outcome == TCreditNoteOutcome::NoNumber) {
            EXPECT_TRUE(dialogs.shown.empty());
            continue;
        }
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].form, c.form);
        EXPECT_EQ(dialogs.shown[0].title, c.title);
        EXPECT_NE(dialogs.shown[0].text.find(c.text), std::string::npos) << dialogs.shown[0].text;
    }
}

TEST_F(CreditNoteCommandTest, WithoutOurOwnPeppolIdNoInvoiceCanBeCredited)
{
    // With no ID of our own, even the unchanged `OwnInvoice` counts as another company's invoice.
    CurrentSender.EndpointId.clear();
    dialogs.defaultAnswer = true;
    EXPECT_EQ(Run(SentInvoice(), "D-7").Outcome, TCreditNoteOutcome::ForeignSupplier);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].text.find("Peppol ID vlastnej firmy"), std::string::npos);
    EXPECT_TRUE(InboxNames().empty());
}

TEST_F(CreditNoteCommandTest, AnswerNoWritesNothing)
{
    dialogs.setNextAnswer(false);
    EXPECT_EQ(Run(SentInvoice(), "D-7").Outcome, TCreditNoteOutcome::Declined);
    // Exactly one dialog is shown: the question, with no follow-up message after No.
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(InboxNames().empty());
}

// An invoice the access point may not have taken may never have reached the customer: the
// question says so before a credit note is made, and a No writes nothing.
TEST_F(CreditNoteCommandTest, InvoiceThatMayNotHaveGoneIsCreditedOnlyAfterAWarning)
{
    const std::string warning = "Faktúra možno k odberateľovi neodišla";
    // A copy of the invoice set aside in INBOX under an extra suffix. Such a file is treated as
    // possibly never sent.
    const std::filesystem::path unclear = work / "INBOX" / "F-1.xml.unclear";
    std::filesystem::copy_file(SentInvoice(), unclear);
    struct Case {
        const char* what;
        std::filesystem::path file;
        bool answer;
        bool warned;
    };
    const Case cases[] = {
        {"set aside, No", unclear, false, true},
        {"set aside, Yes", unclear, true, true},
        {"sent", SentInvoice(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // INBOX also holds the `.unclear` file, so the test checks `D-7.xml` itself instead of
        // listing the folder.
        std::filesystem::remove(work / "INBOX" / "D-7.xml");
        dialogs.shown.clear();
        dialogs.setNextAnswer(c.answer);
        const TCreditNoteRun run = Run(c.file, "D-7");
        ASSERT_EQ(dialogs.shown.size(), 1u);
        const std::string& text = dialogs.shown[0].text;
        EXPECT_EQ(text.find(warning) != std::string::npos, c.warned) << text;
        if (c.warned) {
            // The warning comes before the question, so it is read before the user answers.
            EXPECT_LT(text.find(warning), text.find("Prajete si vytvoriť dobropis")) << text;
        }
        EXPECT_EQ(run.Outcome, c.answer ? TCreditNoteOutcome::Written : TCreditNoteOutcome::Declined);
        // The credit note exists exactly when the answer was Yes, whether or not a warning was
        // shown.
        EXPECT_EQ(std::filesystem::exists(work / "INBOX" / "D-7.xml"), c.answer);
    }
}

TEST_F(CreditNoteCommandTest, ExistingFileInInboxIsNeverReplaced)
{
    WriteBytes(work / "INBOX" / "D-7.xml", "an earlier document");
    dialogs.defaultAnswer = true;
    // Even with Yes as the default, no question is asked: the command stops before it.
    EXPECT_EQ(Run(SentInvoice(), "D-7").Outcome, TCreditNoteOutcome::FileExists);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].form, Form::Message);
    EXPECT_NE(dialogs.shown[0].text.find("D-7.xml"), std::string::npos);
    // The earlier file keeps its content, so the command neither overwrote nor replaced it.
    EXPECT_EQ(ReadBytes(work / "INBOX" / "D-7.xml"), "an earlier document");
    EXPECT_EQ(InboxNames(), std::vector<std::string>{"D-7.xml"});
}

// The number is the document's as typed; the file name only a safe form of it.
TEST_F(CreditNoteCommandTest, TypedNumberStaysInTheDocumentAndTheFileStaysInInbox)
{
    struct Case {
        const char* number;
        const char* fileName;
    };
    // The cases show path separators and a leading dot turned into `_`, while spaces and accented
    // letters stay. In every case the written `cbc:ID` keeps the number exactly as typed.
    const Case cases[] = {
        {"D/2026/7", "D_2026_7.xml"},
        {"../../etc/D7", "___.__etc_D7.xml"},
        {".D7", "_D7.xml"},
        {" D 7 ", " D 7 .xml"},
        {"Dobropis č. 7", "Dobropis č. 7.xml"},
    };
    const auto invoice = SentInvoice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        dialogs.setNextAnswer(true);
        const TCreditNoteRun run = Run(invoice, c.number);
        ASSERT_EQ(run.Outcome, TCreditNoteOutcome::Written);
        EXPECT_EQ(run.File, work / "INBOX" / c.fileName);
        EXPECT_NE(ReadBytes(run.File).find("<cbc:ID>" + std::string(c.number) + "</cbc:ID>"), std::string::npos);
    }
    // The same invoice is credited five times, and each number gave its own file.
    EXPECT_EQ(InboxNames().size(), std::size(cases));
}

TEST_F(CreditNoteCommandTest, UnreadableFileThrowsAndWritesNothing)
{
    dialogs.defaultAnswer = true;
    WriteBytes(work / "RECEIVE" / "broken.xml", "<Invoice><cbc:ID>");
    // A file that does not parse and a path with no file both throw, before any dialog is shown.
    EXPECT_THROW(Run(work / "RECEIVE" / "broken.xml", "D-7"), platform::Exception);
    EXPECT_THROW(Run(work / "RECEIVE" / "moved-away.xml", "D-7"), platform::Exception);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(InboxNames().empty());
}

TEST_F(CreditNoteCommandTest, FileNameFollowsTheArchiveNameRules)
{
    // An empty number gives an empty name, not a bare `.xml`.
    EXPECT_EQ(CreditNoteFileName(""), "");
    EXPECT_EQ(CreditNoteFileName("D-7"), "D-7.xml");
    const std::string longNumber(300, '7');
    EXPECT_EQ(CreditNoteFileName(longNumber), ArchiveNamePart(longNumber) + ".xml");
    // A 300-character number is cut by `ArchiveNamePart`, so the name with `.xml` stays below 255
    // characters.
    EXPECT_LT(CreditNoteFileName(longNumber).size(), 255u);
}

// The button on the main window, for the invoice selected in the tree: nothing without a number,
// the tree refreshed after writing.
TEST_F(CreditNoteCommandTest, MainWindowButtonRunsTheCommand)
{
    // Starts the program with our `kOwnId` as the user's ID, so the selected invoice passes the
    // supplier check.
    StartProgram("CN=1\n", "[USER]\nPID=" + std::string(kOwnId) + "\n");
    TDMI* const previous = DMI;
    // The main window runs the command through the global `DMI`, so the fixture's instance is put
    // in its place and `previous` is put back at the end.
    DMI = &dmi;
    const auto invoice = SentInvoice();
    FormMain->show(); // fills the tree
    ASSERT_EQ(FormMain->NodeSent->childCount(), 1);
    FormMain->treeView->setCurrentItem(FormMain->NodeSent->child(0));
    // Selecting the tree item is what sets the path the button passes to the command.
    ASSERT_EQ(FormMain->SelectedFilePath.toStdString(), invoice.string());
    dialogs.shown.clear();
    // Both an empty and a blank number leave no dialog and no file.
    for (const QString& noNumber : {QString(), QStringLiteral("   ")}) {
        FormMain->lbledtCreditNote->setText(noNumber);
        FormMain->ButtonDobropis->click();
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_TRUE(InboxNames().empty());
    }

    FormMain->lbledtCreditNote->setText(QStringLiteral("D-7"));
    dialogs.setNextAnswer(true);
    FormMain->ButtonDobropis->click();
    EXPECT_EQ(InboxNames(), std::vector<std::string>{"D-7.xml"});
    // The new credit note shows up under the unsent node, so the tree was refreshed after writing.
    EXPECT_EQ(FormMain->NodeUnsent->childCount(), 1) << "the tree shows the new file";
    EXPECT_EQ(FormMain->lbledtCreditNote->text(), QStringLiteral("D-7")) << "the number stays";
    // Something says where the credit note went.
    EXPECT_EQ(FormMain->statusBottom->currentMessage().toStdString(),
              "Dobropis bol uložený do súboru " + (work / "INBOX" / "D-7.xml").string());

    // Enter in the number field runs the command as the button does.
    FormMain->lbledtCreditNote->setText(QStringLiteral("D-8"));
    dialogs.setNextAnswer(true);
    // Sent straight to the line edit, so the key reaches the number field, not the button.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(FormMain->lbledtCreditNote, &enter);
    EXPECT_EQ(InboxNames(), (std::vector<std::string>{"D-7.xml", "D-8.xml"}));
    // Setting the number back to D-7 makes the next click hit the file already written, which
    // gives a message naming it, not a question.
    FormMain->lbledtCreditNote->setText(QStringLiteral("D-7"));

    dialogs.shown.clear();
    FormMain->ButtonDobropis->click(); // the same number again
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].text.find("D-7.xml"), std::string::npos);
    DMI = previous;
}

} // namespace
