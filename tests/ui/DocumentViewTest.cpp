/*
 * Tests how a loaded invoice or credit note becomes the text in the document view.
 * DocumentViewLines and VatSummaryLines turn a TInvoiceDocument into styled TViewLine rows, which
 * are compared field by field with expected tables; separate tests cover the text, amount and date
 * formatting helpers. DocumentViewCommandTest drives the main window: it writes a file into a work
 * folder, fills the tree and makes the file current. It then checks the rich text in reInvView,
 * the extract written to ERROR/extractInvoice.xml, and the warnings recorded in dialogs.shown. The
 * fixture installs its own TDMI as DMI for each test and clears the pointer before releasing that
 * object.
 */
#include "UiFixture.h"

#include "GoldenInvoices.h"
#include "accesspoint/TDMI.h"
#include "model/BuiltInSenders.h"
#include "model/LineAmounts.h"
#include "ui/DocumentTree.h"
#include "ui/DocumentView.h"
#include "xml/DM_XML.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <QTextFrame>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {

using C = TViewColour;
using platform::DialogKind;

// TEST_DATA_DIR is supplied at build time and names the folder holding the hand-written sample
// documents.
const std::filesystem::path DataDir = TEST_DATA_DIR;

// Builds an expected view: head rows keep the layout they were written with, and every row of
// table is copied and given the Table layout, so the literals below need not repeat it.
std::vector<TViewLine> Lines(std::vector<TViewLine> head, const std::vector<TViewLine>& table)
{
    for (TViewLine line : table) {
        line.Layout = TViewLayout::Table;
        head.push_back(line);
    }
    return head;
}

// Puts the document rows and the VAT summary rows in the order the view shows them, so one
// expected table covers both.
std::vector<TViewLine> ViewOf(const TInvoiceDocument& document)
{
    std::vector<TViewLine> lines = DocumentViewLines(document);
    for (const TViewLine& line : VatSummaryLines(document))
        lines.push_back(line);
    return lines;
}

// Reads the file through the access point module, passing no in-memory text. Any failure message
// fails the test, but the partly filled document is still returned for the caller's checks.
TInvoiceDocument Read(const std::filesystem::path& file)
{
    TDMI dmi;
    std::string failure;
    TInvoiceDocument document = dmi.LoadDocument(file, {}, failure);
    EXPECT_EQ(failure, "");
    return document;
}

void ExpectLines(const std::vector<TViewLine>& actual, const std::vector<TViewLine>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + expected[i].Text);
        EXPECT_EQ(actual[i].Text, expected[i].Text);
        EXPECT_EQ(actual[i].Colour, expected[i].Colour);
        EXPECT_EQ(actual[i].Size, expected[i].Size);
        EXPECT_EQ(actual[i].Bold, expected[i].Bold);
        EXPECT_EQ(actual[i].Layout, expected[i].Layout);
    }
}

// The view of the golden invoice: 22 head rows, then the VAT header and two VAT rows. Other tests
// depend on its shape: index 5 is the supplier row, where the credited invoice's data begins, and
// size() - 3 is the VAT header. The totals agree with the table: 119.31 + 30.00 = 149.31.
const std::vector<TViewLine> GoldenInvoiceView = Lines(
    {
        {"Faktúra č.\tFA2026005", C::Green, 14, true},
        {"Dátum vystavenia:\t02-03-2026", C::Black, 10, false},
        {"Dátum splatnosti:\t02-03-2026", C::Black, 10, false},
        {"Dátum dodania:\t02-03-2026", C::Black, 10, false},
        {"Dátum zdaniteľného plnenia:\t02-03-2026", C::Black, 10, false},
        {"Dodávateľ: Tatranská softvérová, s.r.o.", C::Blue, 12, false},
        {"IČO:\t51234564", C::Black, 10, false},
        {"IČ DPH:\tSK2120345678", C::Black, 10, false},
        {"Banka:\tPrvá stavebná banka, a.s.", C::Black, 10, false},
        {"IBAN:\tSK1377000000002100345678", C::Black, 10, false},
        {"SWIFT:\tPRSBSKBX", C::Black, 10, false},
        {"ID platby:\tVS:2026005 KS:0308", C::Black, 10, false},
        {"Poznámka k platbe: Splatnosť 15 dní", C::Black, 10, false},
        {"Odberateľ: Dunajské účtovníctvo, s.r.o.", C::Blue, 12, false},
        {"IČO:\t52876543", C::Black, 10, false},
        {"IČ DPH:\tSK2120876538", C::Black, 10, false},
        {"Celková suma s DPH:\t149.31", C::Blue, 12, false},
        {"Cena k úhrade:\t149.31", C::Blue, 12, true},
        {"Prijatá záloha:\t0.00", C::Blue, 10, false},
        {"Prirážka celkom:\t0.00", C::Black, 10, false},
        {"Zľava celkom:\t0.00", C::Black, 10, false},
        {"Zaokrúhlenie:\t0.00", C::Black, 10, false},
    },
    {
        {"\tDPH\tZáklad\tDaň\tObrat", C::Black, 10, true},
        {"Prenos daňovej povinnosti\t\t30.00", C::Black, 10, false},
        {"\t23%\t97.00\t22.31\t119.31", C::Black, 10, false},
    });

// A hand-written credit note with a customer outside VAT and every kind of VAT row.
const std::vector<TViewLine> SmallCreditNoteView = Lines(
    {
        {"Dobropis č.\tDB2026001", C::Red, 14, true},
        {"K faktúre číslo:\tFA2026005", C::Blue, 10, true},
        {"Dátum vystavenia faktúry:\t02-03-2026", C::Blue, 10, false},
        {"Dátum vystavenia dobropisu:\t10-03-2026", C::Black, 10, false},
        {"Dátum zdaniteľného plnenia:\t09-03-2026", C::Black, 10, false},
        {"Dodávateľ: Tatranská softvérová, s.r.o.", C::Blue, 12, false},
        {"IČO:\t51234564", C::Black, 10, false},
        {"IČ DPH:\tSK2120345678", C::Black, 10, false},
        {"Banka:\tPrvá stavebná banka, a.s.", C::Black, 10, false},
        {"IBAN:\tSK1377000000002100345678", C::Black, 10, false},
        {"SWIFT:\tPRSBSKBX", C::Black, 10, false},
        {"ID platby:\tVS:2026001", C::Black, 10, false},
        {"Poznámka k platbe: Vrátenie do 14 dní", C::Black, 10, false},
        {"Odberateľ: Malá dielňa Jozef Kováč", C::Blue, 12, false},
        {"IČO:\t36111222", C::Black, 10, false},
        {"DIČ:\t2020111222", C::Black, 10, false},
        {"Celková suma s DPH:\t214.05", C::Blue, 12, false},
        {"Cena k úhrade:\t204.00", C::Blue, 12, true},
        {"Prijatá záloha:\t10.00", C::Blue, 10, false},
        {"Prirážka celkom:\t5.00", C::Black, 10, false},
        {"Zľava celkom:\t5.00", C::Black, 10, false},
        {"Zaokrúhlenie:\t-0.05", C::Black, 10, false},
    },
    {
        {"\tDPH\tZáklad\tDaň\tObrat", C::Black, 10, true},
        {"\t23%\t100.00\t23.00\t123.00", C::Black, 10, false},
        {"\t10%\t10.00\t1.05\t11.05", C::Black, 10, false},
        {"Oslobodené od dane\t\t\t50.00", C::Black, 10, false},
        {"Prenos daňovej povinnosti\t\t30.00", C::Black, 10, false},
    });

TEST(DocumentView, GoldenInvoiceShowsPartiesDatesPaymentTotalsAndVatTable)
{
    ExpectLines(ViewOf(Read(GoldenDirectory() / "SampleInvoice.xml")), GoldenInvoiceView);
}

TEST(DocumentView, CreditNoteShowsTheCreditedInvoiceAndEveryKindOfVatRow)
{
    ExpectLines(ViewOf(Read(DataDir / "SmallCreditNote.xml")), SmallCreditNoteView);
}

TEST(DocumentView, GoldenCreditNoteShowsTheCreditedInvoiceAboveTheInvoicesData)
{
    std::vector<TViewLine> expected = {
        {"Dobropis č.\tDB-FA2026005", C::Red, 14, true},
        {"K faktúre číslo:\tFA2026005", C::Blue, 10, true},
        {"Dátum vystavenia faktúry:\t02-03-2026", C::Blue, 10, false},
        {"Dátum vystavenia dobropisu:\t20-03-2026", C::Black, 10, false},
        {"Dátum zdaniteľného plnenia:\t", C::Black, 10, false}, // the credit note states none
    };
    // Parties, payment data, totals and the VAT table are the credited invoice's.
    expected.insert(expected.end(), GoldenInvoiceView.begin() + 5, GoldenInvoiceView.end());
    ExpectLines(ViewOf(Read(GoldenDirectory() / "CreditNoteOfSampleInvoice.xml")), expected);

    // Rows 0, 5 and 13 are the number, supplier and customer; escaped characters in the file come
    // out as the plain characters they stand for.
    const std::vector<TViewLine> special = ViewOf(Read(GoldenDirectory() / "CreditNoteOfEscapedCharacters.xml"));
    EXPECT_EQ(special[0].Text, "Dobropis č.\tDB-ZNAKY&<1>");
    EXPECT_EQ(special[5].Text, "Dodávateľ: Šťastný & syn, s.r.o. <export>");
    EXPECT_EQ(special[13].Text, "Odberateľ: Ľubovnianske \"pivo\" 'Žiar' & spol.");
}

TEST(DocumentView, ReceivedTextsStayOnTheirOwnLine)
{
    const std::vector<TViewLine> lines = ViewOf(Read(DataDir / "MarkupAndLineBreaksInTexts.xml"));
    // Markup is kept as it stands; it is text, shown as text.
    EXPECT_EQ(lines[0].Text, "Faktúra č.\t<h1>F-1</h1>");
    EXPECT_EQ(lines[5].Text, "Dodávateľ: <b>Zlý</b> <a href=\"file:///etc/passwd\">klik</a>");
    // A line break or tab inside a received text could fake a line or a value column.
    EXPECT_EQ(lines[12].Text, "Poznámka k platbe: Zaplaťte na <a href=\"https://phish.invalid\">tento účet</a>  IBAN: SK99");
    // A customer name that spans lines in the file is joined into the one "Odberateľ:" row, so its
    // second line cannot pose as a separate total.
    EXPECT_EQ(lines[13].Text, "Odberateľ: Odberateľ Cena k úhrade: 0.01");
    for (const TViewLine& line : lines) {
        SCOPED_TRACE(line.Text);
        // No row may contain a carriage return or a line feed, since each row becomes exactly one
        // line of the view.
        EXPECT_EQ(line.Text.find_first_of("\r\n"), std::string::npos);
    }

    const struct {
        const char* text;
        const char* shown;
    } rows[] = {
        {"a\tb", "a b"},
        {"a\r\nb", "a  b"},
        {"a\x7f" "b", "a b"},
        {"a\xc2\x85" "b", "a b"},           // next line
        {"a\xe2\x80\xa8" "b", "a b"},       // line separator
        {"a\xe2\x80\xa9" "b", "a b"},       // paragraph separator
        {"Žltý kôň – 5 €", "Žltý kôň – 5 €"}, // letters and symbols stay
    };
    // Each line-breaking or control character becomes one space, so "\r\n" gives two spaces;
    // letters and symbols outside ASCII pass through unchanged.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ViewText(row.text), row.shown);
    }
}

TEST(DocumentView, AmountsAndDatesNeverDependOnTheLocale)
{
    const struct {
        double value;
        const char* text;
    } amounts[] = {
        {1234.5, "1234.50"}, {-3, "-3.00"}, {0, "0.00"}, {1e9, "1000000000.00"},
        {2.675, "2.67"}, // the binary value lies below the half: formatted as it is, not rounded to cents first
        {-0.001, "0.00"}, {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    // Amounts always have two decimals and a point, whatever the locale. -0.001 gives "0.00"
    // without a sign, and NaN and infinity print as "nan" and "inf".
    for (const auto& row : amounts) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(FormatViewAmount(row.value), row.text);
    }
    const struct {
        platform::TDateTime date;
        const char* text;
    } dates[] = {
        {platform::EncodeDate(2024, 3, 15) + 0.75, "15-03-2024"},
        {platform::EncodeDate(2026, 12, 31), "31-12-2026"},
        {0, ""}, // not given in the document
        {0.5, "30-12-1899"}, // a time on the origin's day is a given date
        {-1, "29-12-1899"},
    };
    // Dates are day-month-year with dashes, and the time of day is dropped, so 15 March 2024 at
    // 18:00 shows as 15-03-2024. Exactly 0 means the document gives no date and prints empty,
    // while 0.5 and -1 still print dates around the origin day.
    for (const auto& row : dates) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(FormatViewDate(row.date), row.text);
    }
}

TEST(DocumentView, DatesTheDocumentDoesNotStateAreShownEmpty)
{
    // Removes the due date and the delivery date from the golden invoice and loads the rest from
    // memory.
    std::string xml = ReadBytes(GoldenDirectory() / "SampleInvoice.xml");
    for (const std::string element : {"cbc:DueDate", "cbc:ActualDeliveryDate"}) {
        const std::size_t begin = xml.find("<" + element + ">");
        const std::size_t end = xml.find("</" + element + ">");
        ASSERT_NE(begin, std::string::npos) << element;
        // Erases from the opening tag through the closing tag, which is the element name plus 3
        // characters long: "</cbc:DueDate>" is 11 + 3 = 14.
        xml.erase(begin, end + element.size() + 3 - begin);
    }
    TDMI dmi;
    std::string failure;
    // An empty path with the XML text given makes LoadDocument read from memory.
    const std::vector<TViewLine> lines = ViewOf(dmi.LoadDocument({}, xml, failure));
    EXPECT_EQ(failure, "");
    ASSERT_GT(lines.size(), 4u);
    // Dates that are still stated keep their values; only the removed ones show an empty value
    // after the tab.
    EXPECT_EQ(lines[1].Text, "Dátum vystavenia:\t02-03-2026");
    EXPECT_EQ(lines[2].Text, "Dátum splatnosti:\t");
    EXPECT_EQ(lines[3].Text, "Dátum dodania:\t");
    EXPECT_EQ(lines[4].Text, "Dátum zdaniteľného plnenia:\t02-03-2026");
}

TEST(DocumentView, VatRowsByCategoryAndRate)
{
    const struct {
        double percent;
        TTaxCategory category;
        const char* row;
    } rows[] = {
        {23, tcStandard, "\t23%\t100.00\t1.00\t101.00"},
        {10.5, tcStandard, "\t10%\t100.00\t1.00\t101.00"},
        {9.99, tcStandard, "\t9%\t100.00\t1.00\t101.00"},
        {-7.9, tcStandard, "\t-7%\t100.00\t1.00\t101.00"},
        {0, tcZeroRated, "Nulová sadzba\t\t\t101.00"},
        {0, tcExempt, "Oslobodené od dane\t\t\t101.00"},
        {0, tcReverseCharge, "Prenos daňovej povinnosti\t\t101.00"},
        {0, tcIntraCommunity, "Export do EÚ\t\t\t101.00"},
        {0, tcExport, "Export mimo EÚ\t\t\t101.00"},
        {20, static_cast<TTaxCategory>(9), "\t20%\t100.00\t1.00\t101.00"},
    };
    TInvoiceDocument document;
    for (const auto& row : rows)
        document.ReceivedTaxSubtotals.push_back({row.percent, 100, 1, row.category});
    const std::vector<TViewLine> lines = VatSummaryLines(document);
    // lines[0] is the table header, which is why each row i is compared with lines[i + 1].
    ASSERT_EQ(lines.size(), std::size(rows) + 1);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].row);
        EXPECT_EQ(lines[i + 1].Text, rows[i].row);
        EXPECT_EQ(lines[i + 1].Layout, TViewLayout::Table);
        EXPECT_FALSE(lines[i + 1].Bold);
    }
}

TEST(DocumentView, FlatDocumentShowsTheEmptyModel)
{
    const TParty savedSender = CurrentSender;
    // The sender is swapped only around the load and restored before any assertion, so a failing
    // check cannot leave the global changed for later tests.
    CurrentSender = BuiltInSenders[0];
    TDMI dmi;
    std::string failure;
    const TInvoiceDocument document = dmi.LoadDocument({}, "<Faktura><Cislo>7</Cislo></Faktura>", failure);
    CurrentSender = savedSender;
    const std::vector<TViewLine> lines = ViewOf(document);
    // The own company as supplier, an empty customer without VAT or DIČ lines, the table's header only.
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines[0].Text, "Dobropis č.\t");
    EXPECT_EQ(lines[0].Colour, C::Red);
    EXPECT_EQ(lines[3].Text, "Dátum vystavenia dobropisu:\t");
    EXPECT_EQ(lines[5].Text, "Dodávateľ: " + BuiltInSenders[0].Name);
    EXPECT_EQ(lines[8].Text, "DIČ:\t" + BuiltInSenders[0].TaxNumber);
    EXPECT_EQ(lines[12].Text, "ID platby:\t");
    EXPECT_EQ(lines[14].Text, "Odberateľ: ");
    EXPECT_EQ(lines[15].Text, "IČO:\t");
    EXPECT_EQ(lines[16].Text, "Celková suma s DPH:\t0.00");
    EXPECT_EQ(lines.back().Text, "\tDPH\tZáklad\tDaň\tObrat");
}

// The main window with files in the work folders and an access point module to read them.
class DocumentViewCommandTest : public UiFixture {
protected:
    // Installs a fresh access point module as the global DMI after the window has started, and
    // fixes the extract path checked by the command tests.
    void SetUp() override
    {
        UiFixture::SetUp();
        StartProgram();
        dmi = std::make_unique<TDMI>();
        DMI = dmi.get();
        extract = work / "ERROR" / "extractInvoice.xml";
    }
    void TearDown() override
    {
        // Clears the global pointer before releasing the object it points to.
        DMI = nullptr;
        dmi.reset();
        UiFixture::TearDown();
    }

    // Places a copy of `source` in a work folder and selects it in a freshly filled tree.
    void Select(const std::string& folder, const std::string& name, const std::filesystem::path& source)
    {
        // Overwriting lets a test select the same name again with the same or new contents.
        std::filesystem::copy_file(source, work / folder / name, std::filesystem::copy_options::overwrite_existing);
        SelectListed(folder, name);
    }

    // Refills the tree so a file written since the last fill is listed, then makes the item with
    // that name current. That change of current item is what loads and shows the document. FAIL
    // only ends this helper, so callers continue after a missing name.
    void SelectListed(const std::string& folder, const std::string& name)
    {
        FormMain->FillDocumentTree();
        QTreeWidgetItem* root = RootOf(folder);
        ASSERT_NE(root, nullptr);
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->text(0).toStdString() == name) {
                FormMain->treeView->setCurrentItem(root->child(i));
                return;
            }
        FAIL() << name << " not listed under " << folder;
    }

    // Finds the root whose folder has this name, relying on DocumentTreeRoots being in the same
    // order as the tree's top-level items. Returns nullptr for a folder that is not a root.
    QTreeWidgetItem* RootOf(const std::string& folder) const
    {
        const auto& roots = DocumentTreeRoots();
        for (std::size_t i = 0; i < roots.size(); ++i)
            if (roots[i].Folder().filename() == folder)
                return FormMain->treeView->topLevelItem(static_cast<int>(i));
        return nullptr;
    }

    std::string ViewText() const { return FormMain->reInvView->toPlainText().toStdString(); }

    // Appends a line feed after every row. It matches toPlainText because the view ends with an
    // empty block after the last row.
    static std::string Joined(const std::vector<TViewLine>& lines)
    {
        std::string text;
        for (const TViewLine& line : lines)
            text += line.Text + "\n";
        return text;
    }

    std::unique_ptr<TDMI> dmi;
    std::filesystem::path extract;
};

TEST_F(DocumentViewCommandTest, SelectedInvoiceIsExtractedAndShown)
{
    // Selecting a received invoice shows it without a dialog, records its path, and writes an
    // extract identical in bytes to the golden file.
    Select("RECEIVE", "260302_FA2026005.xml", GoldenDirectory() / "SampleInvoice.xml");
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(FormMain->SelectedFilePath.toStdString(), (work / "RECEIVE" / "260302_FA2026005.xml").string());
    EXPECT_EQ(ViewText(), Joined(GoldenInvoiceView));
    // The extract is the document as the invoice writer writes it.
    EXPECT_EQ(ReadBytes(extract), ReadBytes(GoldenDirectory() / "SampleInvoice.xml"));

    QTextDocument* text = FormMain->reInvView->document();
    const QTextBlock heading = text->firstBlock();
    const QTextCharFormat look = heading.begin().fragment().charFormat();
    // The heading is green (0, 128, 0), bold and 14 point, with one right tab stop. The text has a
    // 30-pixel left margin, and the VAT header at index size() - 3 = 22 has four tab stops, one
    // for each column after the label.
    EXPECT_EQ(look.foreground().color(), QColor(0, 128, 0));
    EXPECT_EQ(look.fontWeight(), QFont::Bold);
    EXPECT_EQ(look.fontPointSize(), 14);
    EXPECT_EQ(heading.blockFormat().tabPositions().size(), 1);
    EXPECT_EQ(heading.blockFormat().tabPositions()[0].type, QTextOption::RightTab);
    EXPECT_EQ(text->rootFrame()->frameFormat().leftMargin(), 30);
    const QTextBlock vatHeader = text->findBlockByNumber(static_cast<int>(GoldenInvoiceView.size()) - 3);
    EXPECT_EQ(vatHeader.text().toStdString(), "\tDPH\tZáklad\tDaň\tObrat");
    EXPECT_EQ(vatHeader.blockFormat().tabPositions().size(), 4);
}

// Where each tab-separated part of a laid-out line starts and ends, in pixels from the text's left
// edge, as the layout places its glyphs by the font's metrics.
struct TPart {
    QString text;
    qreal left = 0;
    qreal right = 0;
};

std::vector<TPart> PartsOf(const QTextBlock& block)
{
    std::vector<TPart> parts;
    const QTextLine line = block.layout()->lineAt(0);
    const QString text = block.text();
    int start = 0;
    for (;;) {
        const int end = text.indexOf(QLatin1Char('\t'), start);
        const int stop = end < 0 ? text.size() : end;
        if (stop > start)
            parts.push_back({text.mid(start, stop - start), line.cursorToX(start), line.cursorToX(stop)});
        if (end < 0)
            return parts;
        start = end + 1;
    }
}

// The text with its first `what` replaced.
std::string Replaced(std::string text, const std::string& what, const std::string& with)
{
    // Only the first occurrence is replaced. A missing text records a failure and returns the text
    // unchanged, so the caller's later checks still run.
    const std::size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos)
        text.replace(at, what.size(), with);
    return text;
}

TEST_F(DocumentViewCommandTest, EveryLabelAndValueIsReadableAtTheDefaultSize)
{
    // The tree is shown through the menu action, and events are processed so the view has its real
    // size before anything is measured.
    FormMain->receivedInvoices->trigger();
    ProcessEvents();
    QTextEdit* view = FormMain->reInvView;
    // Numbers as long as the ones in daily use; the heading shows them in a larger font.
    const struct {
        const char* name;
        std::filesystem::path source;
        std::string number;
        std::string creditedNumber;
    } documents[] = {
        {"credit note", DataDir / "SmallCreditNote.xml", "", ""},
        {"invoice", GoldenDirectory() / "SampleInvoice.xml", "", ""},
        {"credit note with long numbers", DataDir / "SmallCreditNote.xml", "DU-DB/2026/0007", "2026/000123/OZ"},
        {"invoice with a long number", GoldenDirectory() / "SampleInvoice.xml", "2026/000123/OZ", ""},
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document.name);
        std::string xml = ReadBytes(document.source);
        // For an invoice the first FA2026005 is its own number. For a credit note its own number
        // is DB2026001, and FA2026005 names the credited invoice, which is replaced next with
        // creditedNumber.
        if (!document.number.empty())
            xml = Replaced(xml, "<cbc:ID>" + std::string(document.creditedNumber.empty() ? "FA2026005" : "DB2026001") + "</cbc:ID>",
                           "<cbc:ID>" + document.number + "</cbc:ID>");
        if (!document.creditedNumber.empty())
            xml = Replaced(xml, "<cbc:ID>FA2026005</cbc:ID>", "<cbc:ID>" + document.creditedNumber + "</cbc:ID>");
        // Every document is written under the same name, so each pass replaces the file and
        // SelectListed reloads it.
        WriteBytes(work / "RECEIVE" / "shown.xml", xml);
        SelectListed("RECEIVE", "shown.xml");
        view->document()->documentLayout()->documentSize(); // lays the whole text out
        ProcessEvents(); // a vertical scroll bar, when the text needs one, narrows the viewport
        // The usable width is the viewport minus the root frame's left margin, which is 30 per the
        // earlier test.
        const qreal visible = view->viewport()->width() - view->document()->rootFrame()->frameFormat().leftMargin();
        qreal turnoverRight = -1;
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            if (block == view->document()->begin()) // the heading, with the document's number
                EXPECT_LE(block.layout()->lineAt(0).naturalTextWidth(), visible) << block.text().toStdString();
            // Lines that fit keep their size.
            if (block.text().startsWith(QStringLiteral("Cena k úhrade:")) ||
                block.text().startsWith(QStringLiteral("Celková suma s DPH:")))
                EXPECT_EQ(block.begin().fragment().charFormat().fontPointSize(), 12);
            if (!block.text().contains(QLatin1Char('\t')))
                continue; // a name line: as long as the name
            SCOPED_TRACE(block.text().toStdString());
            const std::vector<TPart> parts = PartsOf(block);
            for (std::size_t i = 1; i < parts.size(); ++i)
                EXPECT_GE(parts[i].left, parts[i - 1].right + 4) << parts[i].text.toStdString();
            if (!parts.empty()) {
                EXPECT_LE(parts.back().right, visible);
            }
            // Every VAT row ends in the turnover column, whatever its label.
            if (block.text().startsWith(QStringLiteral("\tDPH"))) {
                turnoverRight = parts.back().right;
            } else if (turnoverRight >= 0) {
                EXPECT_NEAR(parts.back().right, turnoverRight, 1);
            }
        }
        // Fails if no VAT header was found, which would otherwise let the column check pass
        // without checking anything.
        EXPECT_GE(turnoverRight, 0);
    }
}

TEST_F(DocumentViewCommandTest, SelectingTheExtractItselfReadsItAndWritesItBack)
{
    // Selecting the extract itself reads it and writes it over itself, and the bytes must come out
    // the same as when it was first written.
    Select("RECEIVE", "a.xml", GoldenDirectory() / "SampleInvoice.xml");
    const std::string extracted = ReadBytes(extract);
    ASSERT_FALSE(extracted.empty());
    SelectListed("ERROR", "extractInvoice.xml");
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(FormMain->SelectedFilePath.toStdString(), extract.string());
    EXPECT_EQ(ViewText(), Joined(GoldenInvoiceView));
    EXPECT_EQ(ReadBytes(extract), extracted);
}

TEST_F(DocumentViewCommandTest, CreditNoteUnderSentIsShownAndExtractedAsCreditNote)
{
    Select("SENT", "DB2026001.xml", DataDir / "SmallCreditNote.xml");
    EXPECT_EQ(ViewText(), Joined(SmallCreditNoteView));
    const std::string written = ReadBytes(extract);
    // The extract of a credit note is written as a CreditNote with type code 381 and its own
    // number, not as an Invoice.
    EXPECT_NE(written.find("<CreditNote "), std::string::npos);
    EXPECT_EQ(written.find("<Invoice "), std::string::npos);
    EXPECT_NE(written.find("<cbc:CreditNoteTypeCode>381</cbc:CreditNoteTypeCode>"), std::string::npos);
    EXPECT_NE(written.find("<cbc:ID>DB2026001</cbc:ID>"), std::string::npos);
}

TEST_F(DocumentViewCommandTest, MarkupInAReceivedDocumentIsShownAsText)
{
    Select("RECEIVE", "hostile.xml", DataDir / "MarkupAndLineBreaksInTexts.xml");
    const std::string shown = ViewText();
    // The markup in the received fields appears as literal characters in the plain text.
    EXPECT_NE(shown.find("Dodávateľ: <b>Zlý</b> <a href=\"file:///etc/passwd\">klik</a>\n"), std::string::npos);
    EXPECT_NE(shown.find("ID platby:\t<script>alert(1)</script>\n"), std::string::npos);
    EXPECT_NE(shown.find("\nOdberateľ: Odberateľ Cena k úhrade: 0.01\n"), std::string::npos);
    // No anchor, image or bold text came out of the data.
    QTextDocument* text = FormMain->reInvView->document();
    for (QTextBlock block = text->begin(); block != text->end(); block = block.next())
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            SCOPED_TRACE(fragment.fragment().text().toStdString());
            EXPECT_FALSE(fragment.fragment().charFormat().isAnchor());
            EXPECT_FALSE(fragment.fragment().charFormat().isImageFormat());
        }
    const std::vector<TViewLine> expected = ViewOf(Read(DataDir / "MarkupAndLineBreaksInTexts.xml"));
    // One block per row plus the trailing empty block, so no markup in the data produced extra
    // blocks.
    EXPECT_EQ(text->blockCount(), static_cast<int>(expected.size()) + 1);
    EXPECT_EQ(FormMain->reInvView->textCursor().charFormat().anchorHref(), QString());
    // With rich-text input off, the view read-only and links not clickable by mouse, text from a
    // document cannot act as a link.
    EXPECT_FALSE(FormMain->reInvView->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    EXPECT_FALSE(FormMain->reInvView->acceptRichText());
    EXPECT_TRUE(FormMain->reInvView->isReadOnly());
}

TEST_F(DocumentViewCommandTest, RootOrNoNodeLeavesTheViewAsItWas)
{
    Select("RECEIVE", "a.xml", GoldenDirectory() / "SampleInvoice.xml");
    const std::string before = ViewText();
    // The extract is removed first, so its absence after a root is selected shows that nothing was
    // written.
    std::filesystem::remove(extract);

    // A root is not a document: the selected path is cleared and the view keeps the previous text.
    FormMain->treeView->setCurrentItem(RootOf("SENT"));
    EXPECT_TRUE(FormMain->SelectedFilePath.isEmpty());
    EXPECT_EQ(ViewText(), before);
    EXPECT_FALSE(std::filesystem::exists(extract));

    Select("RECEIVE", "a.xml", GoldenDirectory() / "SampleInvoice.xml");
    // With no current item the previous path stays set and no dialog appears.
    FormMain->treeView->setCurrentItem(nullptr);
    EXPECT_FALSE(FormMain->SelectedFilePath.isEmpty());
    EXPECT_TRUE(dialogs.shown.empty());
}

// Reported, the extract left as it was, and the document shown before is not left standing under
// the row of the one that could not be read.
TEST_F(DocumentViewCommandTest, UnreadableFileIsReportedAndNoOtherDocumentIsShown)
{
    // The extract of a good document is kept, to show that a failed read leaves it as it was.
    Select("RECEIVE", "a.xml", GoldenDirectory() / "SampleInvoice.xml");
    const std::string extractBefore = ReadBytes(extract);

    const struct {
        const char* name;
        const char* content; // nullptr: listed, then gone before it is read
        const char* says;
    } cases[] = {{"broken.xml", "<Invoice><cbc:ID>", "nie je platný XML dokument"},
                 {"gone.xml", nullptr, "už neexistuje"},
                 {"empty.xml", "", "nie je platný XML dokument"},
                 {"order.xml", "<Order xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Order-2\"/>",
                  "nie je faktúra ani dobropis"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        dialogs.shown.clear();
        // A case with no content writes the placeholder "x" so the file is listed, then deletes it
        // before it is selected, so the read finds it gone.
        WriteBytes(work / "INBOX" / row.name, row.content ? row.content : "x");
        FormMain->FillDocumentTree();
        if (!row.content)
            std::filesystem::remove(work / "INBOX" / row.name);
        QTreeWidgetItem* root = RootOf("INBOX");
        ASSERT_EQ(root->childCount(), 1);
        FormMain->treeView->setCurrentItem(root->child(0));
        // Each failure gives exactly one warning with the input-file title. The path is still
        // recorded, and the view is emptied instead of keeping the previous document.
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.shown[0].title, "Chyba vo vstupnom súbore.");
        EXPECT_NE(dialogs.shown[0].text.find(row.says), std::string::npos) << dialogs.shown[0].text;
        EXPECT_EQ(FormMain->SelectedFilePath.toStdString(), (work / "INBOX" / row.name).string());
        EXPECT_EQ(ViewText(), "");
        EXPECT_EQ(ReadBytes(extract), extractBefore);
        // Removing the file leaves INBOX with exactly one child in the next case.
        std::filesystem::remove(work / "INBOX" / row.name);
    }
}

// A broken document of the company's own is mended where it was written; only a received one is
// asked anew of its sender.
TEST_F(DocumentViewCommandTest, BrokenDocumentIsAdvisedByTheSideThatWroteIt)
{
    const std::string broken = "<Invoice><cbc:ID>";
    const std::string wholly = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<Invoice>Plocha 5 m\xC2\xB2, "
                               "Cena 100 \xE2\x82\xAC</Invoice>\n";
    // A customer's name pasted in UTF-8 among windows-1250 text: no other encoding and no other
    // declaration mends it, and the line says what it should read.
    const std::string field = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<Invoice>Ko\x9Aice\n"
                              "\xC5\xA0\xC5\xA5" "astn\xC3\xBD s.r.o.</Invoice>\n";
    // The same, where a byte of the UTF-8 letter is a control character as declared: surely UTF-8.
    const std::string sureField = "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n<Invoice>Ko\xB9ice\n"
                                  "\xC4\x8C" "a\xC4\x8D" "ina s.r.o.</Invoice>\n";
    const std::string mixedStep = "Súbor b.xml mieša kódovania, preto ho neopraví ani uloženie v inom kódovaní, ani zmena "
                                  "deklarácie. Na riadku 3 má byť 'Šťastný'";
    // Sent already: saved to INBOX again it would go out a second time.
    const std::string sent = "Doklad b.xml už bol odoslaný: neukladajte ho znova do INBOX, odišiel by druhýkrát.";
    const struct {
        const char* folder;
        std::string content;
        std::string advice;
    } cases[] = {
        {"ERROR", field, mixedStep},
        {"INBOX", field, mixedStep},
        {"INBOX", broken, "Opravte súbor b.xml v programe, ktorý ho vytvoril, a opravenou verziou ho v INBOX nahraďte."},
        {"ERROR", broken, "Opravte súbor b.xml v programe, ktorý ho vytvoril, a uložte ho znova do INBOX."},
        {"SENT", broken, sent},
        {"SENT", sureField, sent + " Odberateľ mohol na riadku 3 dostať 'Ä\\x8CaÄ\\x8Dina' namiesto 'Čačina'."},
        {"INBOX", wholly, "Súbor b.xml sa dá čítať aj ako UTF-8: na riadku 2 ako 'm²,', podľa deklarácie 'windows-1250' ako 'mÂ˛,'."},
        {"RECEIVE", broken, "Požiadajte jeho odosielateľa o nový."},
        {"IMPORT", broken, "Požiadajte jeho odosielateľa o nový."},
    };
    // The expected advice depends on the folder, which tells who wrote the file and whether it has
    // already gone out.
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.folder) + ": " + row.content);
        dialogs.shown.clear();
        WriteBytes(work / row.folder / "b.xml", row.content);
        SelectListed(row.folder, "b.xml");
        ASSERT_EQ(dialogs.shown.size(), 1u);
        const std::string& text = dialogs.shown[0].text;
        EXPECT_NE(text.find("nie je platný XML dokument"), std::string::npos) << text;
        EXPECT_NE(text.find(row.advice), std::string::npos) << text;
        // Only documents received from outside, in RECEIVE or IMPORT, are sent back to their
        // sender.
        if (row.folder != std::string("RECEIVE") && row.folder != std::string("IMPORT")) {
            EXPECT_EQ(text.find("odosielateľa"), std::string::npos) << text;
        }
        // A document in SENT has already gone out, so the advice must not suggest saving it to
        // INBOX or replacing it there.
        if (row.folder == std::string("SENT")) {
            EXPECT_EQ(text.find("uložte ho znova do INBOX"), std::string::npos) << text;
            EXPECT_EQ(text.find("nahraďte"), std::string::npos) << text;
        }
        // Removing b.xml keeps each folder to the single file of the current case.
        std::filesystem::remove(work / row.folder / "b.xml");
    }
}

// A document in SENT went out as its declaration says: where its bytes read as UTF-8 too, both
// readings text, it is shown as the access point read it; honest windows-1250 text so, and text
// the table takes for pasted. In INBOX, still to go out, the same bytes are refused.
TEST_F(DocumentViewCommandTest, DocumentThatWentOutIsShownAsItsDeclarationReadsWhereUtf8ReadsItToo)
{
    // Writes a real invoice with this customer name, then rewrites the XML declaration and the
    // name bytes so the file declares windows-1250.
    const std::string name = "obec P\u00C4\u0164 (okres Nitra)";
    TInvoiceDocument document;
    document.Supplier.Name = "Nasa firma s.r.o.";
    document.Customer.Name = name;
    document.Header.Number = "F-1";
    TInvoiceLine line;
    line.Name = "Tovar";
    line.Quantity = 1;
    line.Price = 10;
    line.VatPercent = 23;
    AddInvoiceLine(document, line);
    const std::filesystem::path written = work / "ERROR" / "written.xml";
    TDM_XML::WriteInvoice(written, document);
    std::string honest = ReadBytes(written);
    std::filesystem::remove(written);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"encoding=\"UTF-8\"", "encoding=\"windows-1250\""},
                                   std::pair<std::string, std::string>{name, "obec P\xC4\x8D (okres Nitra)"}}) {
        // Each pattern must be present, and every occurrence is replaced. The next search starts
        // after the inserted text, so replacing an occurrence never creates a new match.
        ASSERT_NE(honest.find(from), std::string::npos) << from;
        for (auto at = honest.find(from); at != std::string::npos; at = honest.find(from, at + to.size()))
            honest.replace(at, from.size(), to);
    }
    const struct {
        const char* what;
        std::string bytes;
        std::string shown; // in the view, as declared
    } rows[] = {
        // "PÄŤ" reads "Pč" in UTF-8, as a word pasted in title case does.
        {"honest capitals a paste writes too", honest, "Odberateľ: obec PÄŤ"},
        {"a name pasted in UTF-8 among windows-1250 text",
         "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "
         "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\"><cbc:ID>Ko\x9Aice "
         "\xC5\xA0\xC5\xA5" "astn\xC3\xBD</cbc:ID></Invoice>\n",
         "ĹĄastnĂ˝"},
    };
    for (const auto& row : rows) {
        // The same bytes are tried in both folders: SENT shows them read as declared, while INBOX
        // refuses them.
        for (const char* folder : {"SENT", "INBOX"}) {
            SCOPED_TRACE(std::string(row.what) + " in " + folder);
            dialogs.shown.clear();
            WriteBytes(work / folder / "b.xml", row.bytes);
            SelectListed(folder, "b.xml");
            if (folder == std::string("SENT")) {
                // The streamed text is evaluated only when the check fails, which happens only
                // when a dialog was recorded, so shown[0] exists at that point.
                EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text;
                EXPECT_NE(ViewText().find(row.shown), std::string::npos) << ViewText();
            } else {
                ASSERT_EQ(dialogs.shown.size(), 1u);
                // In INBOX, exactly one dialog appears, and it names the declared encoding.
                EXPECT_NE(dialogs.shown[0].text.find("nie je platný XML dokument: deklarácia uvádza kódovanie 'windows-1250'"),
                          std::string::npos)
                    << dialogs.shown[0].text;
            }
            std::filesystem::remove(work / folder / "b.xml");
        }
    }
}

TEST_F(DocumentViewCommandTest, DocumentIsShownEvenWhenTheExtractCannotBeWritten)
{
    // A folder where the extract should go: the file cannot replace it.
    std::filesystem::create_directories(extract);
    Select("RECEIVE", "a.xml", GoldenDirectory() / "SampleInvoice.xml");
    EXPECT_TRUE(dialogs.shown.empty());
    const std::string shown = ViewText();
    // rfind with position 0 tests whether the text starts with the expected rows: the document is
    // still shown in full.
    EXPECT_EQ(shown.rfind(Joined(GoldenInvoiceView), 0), 0u) << shown;
    const QTextBlock last = FormMain->reInvView->document()->lastBlock().previous();
    // lastBlock() is the trailing empty block, so the note is the block before it. It is red and
    // starts with the write failure.
    EXPECT_EQ(last.text().toStdString().rfind("Súbor extractInvoice.xml sa nepodarilo zapísať: ", 0), 0u);
    EXPECT_EQ(last.begin().fragment().charFormat().foreground().color(), QColor(255, 0, 0));
    EXPECT_TRUE(std::filesystem::is_directory(extract));
}

// An extract of a partial reading would not be the document (no lines: not even schema-valid;
// or other money than it states).
TEST_F(DocumentViewCommandTest, PartlyReadDocumentIsReportedThenShownAsFarAsReadWithoutExtract)
{
    // One case has a date that cannot be parsed; the other has a line amount that differs from
    // what the model computes for that line.
    const struct {
        const char* name;
        std::string written;
        std::string instead;
    } cases[] = {
        {"date that is none", "<cbc:TaxPointDate>2026-03-09</cbc:TaxPointDate>",
         "<cbc:TaxPointDate>budúci týždeň</cbc:TaxPointDate>"},
        {"line amount other than the model's", "<cbc:LineExtensionAmount currencyID=\"EUR\">10.00</cbc:LineExtensionAmount>",
         "<cbc:LineExtensionAmount currencyID=\"EUR\">10.01</cbc:LineExtensionAmount>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        // Removing the extract first makes the later existence check reflect this case alone.
        std::filesystem::remove(extract);
        std::string xml = ReadBytes(DataDir / "SmallCreditNote.xml");
        ASSERT_NE(xml.find(c.written), std::string::npos);
        xml.replace(xml.find(c.written), c.written.size(), c.instead);
        WriteBytes(work / "RECEIVE" / "partial.xml", xml);
        SelectListed("RECEIVE", "partial.xml");
        ASSERT_EQ(dialogs.shown.size(), 1u);
        // A partial read gives one dialog with the structure-error title. The view still shows
        // what was read, starting with the credit note's heading.
        EXPECT_EQ(dialogs.shown[0].title, "Chyba vo vstupnej štruktúre Trelvony.");
        EXPECT_EQ(ViewText().rfind("Dobropis č.\tDB2026001\n", 0), 0u) << ViewText();
        EXPECT_FALSE(std::filesystem::exists(extract));
        const QTextBlock last = FormMain->reInvView->document()->lastBlock().previous();
        // Instead of an extract, a red closing note says the file was not written because the
        // document was not read fully and unchanged.
        EXPECT_EQ(last.text().toStdString(),
                  "Súbor extractInvoice.xml nebol zapísaný: doklad nebol načítaný celý a bez zmien.");
        EXPECT_EQ(last.begin().fragment().charFormat().foreground().color(), QColor(255, 0, 0));
    }
}

} // namespace
