#include "ScratchFolder.h"

#include "accesspoint/ArchiveNames.h"
#include "accesspoint/TDMI.h"
#include "model/CreditNote.h"
#include "model/LineAmounts.h"
#include "platform/DateTime.h"
#include "ui/WaitingCreditNotes.h"
#include "xml/DM_XML.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Credit note D-5 of our invoice F-1 to Alfa s.r.o., dated 20 March 2026.
TInvoiceDocument CreditNoteD5()
{
    TInvoiceDocument document;
    document.Supplier.EndpointId = "2020000001";
    document.Supplier.Name = "Naša firma s.r.o.";
    document.Customer.EndpointId = "2020000002";
    document.Customer.Name = "Alfa s.r.o.";
    document.Header.Number = "F-1";
    document.Header.IssueDate = platform::EncodeDate(2026, 3, 2);
    TInvoiceLine line;
    line.Name = "Tovar";
    line.Quantity = 1;
    line.Price = 121.39;
    line.VatPercent = 23;
    AddInvoiceLine(document, line);
    MakeCreditNote(document, "D-5", platform::EncodeDate(2026, 3, 20));
    return document;
}

// Public: the table's rows set the folders up.
class WaitingCreditNotesTest : public ::testing::Test {
public:
    void SetUp() override
    {
        for (const auto& folder : {inbox, sent, error})
            std::filesystem::create_directories(folder);
        TInvoiceDocument document = CreditNoteD5();
        text = TDM_XML::CreditNoteXml(document);
        archiveName = ArchiveFileName(ArchiveNameStem(document, true), 42);
    }

    TCreditNotesPlaced Place() { return PlaceWaitingCreditNotes(dmi, waiting, inbox, sent, error); }

    ScratchFolder scratch{"viverada-waiting"};
    std::filesystem::path waiting = scratch.Path() / "program" / "pendingCreditNotes";
    std::filesystem::path inbox = scratch.Path() / "work" / "INBOX";
    std::filesystem::path sent = scratch.Path() / "work" / "SENT";
    std::filesystem::path error = scratch.Path() / "work" / "ERROR";
    std::string text;
    std::string archiveName;
    TDMI dmi;
};

} // namespace

// A waiting credit note goes into INBOX once, never over another file: a write begun before a
// kill counts as done where a copy of it stands (in INBOX, set aside there, in SENT under its
// archive name, in ERROR), and only then; what cannot be looked at waits.
TEST_F(WaitingCreditNotesTest, WritesEachOnceAndNeverOverAnotherFile)
{
    enum class TEnd { Written, FoundFiled, Refused, Waits };
    const struct {
        const char* what;
        bool begun; // its write into INBOX was begun, and its end is not known
        std::function<void(WaitingCreditNotesTest&)> before;
        TEnd end;
        std::vector<std::string> inboxAfter;
    } cases[] = {
        {"nothing of it anywhere", false, [](auto&) {}, TEnd::Written, {"D-5.xml"}},
        {"begun, nothing of it anywhere", true, [](auto&) {}, TEnd::Written, {"D-5.xml"}},
        {"INBOX holds it", false, [](auto& t) { WriteBytes(t.inbox / "D-5.xml", t.text); }, TEnd::FoundFiled, {"D-5.xml"}},
        {"begun, INBOX holds it", true, [](auto& t) { WriteBytes(t.inbox / "D-5.xml", t.text); }, TEnd::FoundFiled,
         {"D-5.xml"}},
        {"INBOX holds another file of its name", false, [](auto& t) { WriteBytes(t.inbox / "D-5.xml", "<other/>"); },
         TEnd::Refused, {"D-5.xml"}},
        {"begun, INBOX holds another file of its name", true,
         [](auto& t) { WriteBytes(t.inbox / "D-5.xml", "<other/>"); }, TEnd::Refused, {"D-5.xml"}},
        {"begun, a batch filed it in SENT", true, [](auto& t) { WriteBytes(t.sent / t.archiveName, "<as posted/>"); },
         TEnd::FoundFiled, {}},
        {"never begun, SENT holds an earlier one of that number", false,
         [](auto& t) { WriteBytes(t.sent / t.archiveName, "<as posted/>"); }, TEnd::Written, {"D-5.xml"}},
        {"begun, SENT holds another number's", true,
         [](auto& t) { WriteBytes(t.sent / "260320_2020000002_D-50 (9).xml", "<as posted/>"); }, TEnd::Written,
         {"D-5.xml"}},
        {"begun, a batch moved it to ERROR", true, [](auto& t) { WriteBytes(t.error / "D-5-2.xml", t.text); },
         TEnd::FoundFiled, {}},
        {"begun, ERROR holds another file by a like name", true, [](auto& t) { WriteBytes(t.error / "D-50.xml", "<x/>"); },
         TEnd::Written, {"D-5.xml"}},
        {"begun, a batch set it aside in INBOX", true, [](auto& t) { WriteBytes(t.inbox / "D-5.xml.unclear", t.text); },
         TEnd::FoundFiled, {"D-5.xml.unclear"}},
        {"INBOX cannot be looked at", false, [](auto& t) { std::filesystem::remove_all(t.inbox); }, TEnd::Waits, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        std::filesystem::remove_all(scratch.Path());
        SetUp();
        KeepCreditNote(waiting, "D-5.xml", text);
        if (c.begun)
            std::filesystem::rename(waiting / "D-5.xml", waiting / "D-5.xml.writing");
        c.before(*this);
        const std::string otherBefore = std::filesystem::exists(inbox / "D-5.xml") ? ReadBytes(inbox / "D-5.xml") : "";

        const TCreditNotesPlaced placed = Place();
        const bool waits = c.end == TEnd::Refused || c.end == TEnd::Waits;
        EXPECT_EQ(placed.Written.size(), c.end == TEnd::Written ? 1u : 0u);
        EXPECT_EQ(placed.FoundFiled.size(), c.end == TEnd::FoundFiled ? 1u : 0u);
        EXPECT_EQ(placed.Gone, waits ? std::vector<std::string>{} : std::vector<std::string>{"D-5.xml"});
        EXPECT_EQ(placed.Refused, c.end == TEnd::Refused ? std::vector<std::string>{"D-5.xml"} : std::vector<std::string>{});
        EXPECT_EQ(placed.Waiting, waits ? std::vector<std::string>{"D-5.xml"} : std::vector<std::string>{});
        EXPECT_EQ(WaitingCreditNotes(waiting), placed.Waiting);
        EXPECT_EQ(!placed.Failure.empty(), c.end == TEnd::Waits) << placed.Failure;
        if (std::filesystem::exists(inbox))
            EXPECT_EQ(FileNames(inbox), c.inboxAfter);
        if (c.end == TEnd::Written)
            EXPECT_EQ(ReadBytes(inbox / "D-5.xml"), text);
        if (c.end == TEnd::Refused)
            EXPECT_EQ(ReadBytes(inbox / "D-5.xml"), otherBefore) << "another file was written over";

        // A second look writes nothing more.
        const TCreditNotesPlaced again = Place();
        EXPECT_TRUE(again.Written.empty());
        if (std::filesystem::exists(inbox))
            EXPECT_EQ(FileNames(inbox), c.inboxAfter);
    }
}

// The same number confirmed twice while the first waits is refused, whatever its write's state;
// leftovers of a keeping cut short are no credit notes.
TEST_F(WaitingCreditNotesTest, KeepsOneOfANameAndListsWhatWaits)
{
    EXPECT_TRUE(WaitingCreditNotes(waiting).empty()) << "no folder yet: none waits";
    KeepCreditNote(waiting, "D-5.xml", text);
    EXPECT_THROW(KeepCreditNote(waiting, "D-5.xml", "<other/>"), std::exception);
    EXPECT_EQ(ReadBytes(waiting / "D-5.xml"), text);
    std::filesystem::rename(waiting / "D-5.xml", waiting / "D-5.xml.writing");
    EXPECT_THROW(KeepCreditNote(waiting, "D-5.xml", "<other/>"), std::exception);
    KeepCreditNote(waiting, "D-6.xml", text);
    WriteBytes(waiting / ".viverada-D-7.xml.tmp", text);
    EXPECT_EQ(WaitingCreditNotes(waiting), (std::vector<std::string>{"D-5.xml", "D-6.xml"}));
}
