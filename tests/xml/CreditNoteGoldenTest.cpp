#include "GoldenInvoices.h"
#include "ScratchFolder.h"
#include "UblChecks.h"
#include "model/BuiltInSenders.h"
#include "model/CreditNote.h"
#include "model/LineAmounts.h"
#include "xml/DM_XML.h"
#include "xml/UblReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using platform::EncodeDate;
using platform::XmlDocument;

namespace {

// A golden credit note: the model it is written from and the invoice it credits as read back
// from its written text, or why either could not be made.
struct GoldenCreditNote {
    std::string name; // file stem in tests/golden
    std::function<TInvoiceDocument(std::string& failure)> model;
    std::function<TInvoiceDocument(std::string& failure)> creditedInvoice;
};

void PrintTo(const GoldenCreditNote& golden, std::ostream* out)
{
    *out << golden.name;
}

// The day every golden credit note is made on (a function: no date arithmetic during static
// initialisation).
double CreditNoteDay()
{
    return EncodeDate(2026, 3, 20);
}

// The credit note the command makes of a golden invoice: the file read back, then credited.
GoldenCreditNote OfGoldenInvoice(const std::string& invoiceName)
{
    const auto readInvoice = [invoiceName](std::string& failure) {
        return LoadUblDocument(GoldenDirectory() / (invoiceName + ".xml"), {}, failure);
    };
    return {"CreditNoteOf" + invoiceName,
            [readInvoice](std::string& failure) {
                TInvoiceDocument document = readInvoice(failure);
                MakeCreditNote(document, "DB-" + document.Header.Number, CreditNoteDay());
                return document;
            },
            readInvoice};
}

TAllowanceCharge Record(double percent, double base, double amount, const std::string& reason,
                        bool appliesToPrice = false)
{
    TAllowanceCharge record;
    record.MultiplierPercent = percent;
    record.BaseAmount = base;
    record.Amount = amount;
    record.VatPercent = 23;
    record.Reason = reason;
    record.AppliesToPrice = appliesToPrice;
    return record;
}

void AddToLine(TInvoiceLine& line, TAllowanceCharge record, bool isCharge)
{
    AddLineAllowanceCharge(line, record, isCharge);
}

TInvoiceLine Line(const std::string& name, double quantity, double price)
{
    TInvoiceLine line;
    line.Name = name;
    line.Quantity = quantity;
    line.Price = price;
    line.VatPercent = 23;
    return line;
}

// An invoice with allowances and charges on the document, on lines and on prices.
TInvoiceDocument AllowancesAndChargesInvoice()
{
    TInvoiceDocument document;
    document.Supplier = BuiltInSenders[0];
    document.Customer = BuiltInSenders[1];
    document.Supplier.ApiUserId = document.Supplier.ApiPassword = "";
    document.Customer.ApiUserId = document.Customer.ApiPassword = "";
    document.Header.Number = "FA-AC-1";
    document.Header.IssueDate = EncodeDate(2026, 3, 2);
    document.Header.ActualDeliveryDate = EncodeDate(2026, 2, 27);
    document.Header.BuyerReference = "REF-AC-1";
    document.Header.PaymentTermsNote = "Vrátime do 14 dní";

    TInvoiceLine line = Line("Stolička", 4, 85);
    AddToLine(line, Record(0, 0, 12.5, "Montáž"), true);
    AddToLine(line, Record(7.5, 340, 0, "Množstevná zľava"), false);
    AddInvoiceLine(document, line);

    line = Line("Stôl", 2, 320);
    AddToLine(line, Record(0, 320, 32, "Akciová cena", true), false);
    AddInvoiceLine(document, line);

    // A price charge cannot be stated: it stays folded into the net price.
    line = Line("Polica", 5, 27.3333);
    AddToLine(line, Record(0, 27.3333, 1.25, "Povrchová úprava", true), true);
    AddInvoiceLine(document, line);

    document.Allowances.push_back(Record(5, 400, 0, "Zľava za objem"));
    document.Allowances.push_back(Record(0, 0, 15, "Vernostná zľava"));
    document.Charges.push_back(Record(1.5, 400, 0, "Poistenie zásielky"));
    document.Charges.push_back(Record(0, 0, 6.5, "Doprava"));
    return document;
}

// That invoice's credit note, made from the model without a file in between.
TInvoiceDocument AllowancesAndChargesCreditNote()
{
    TInvoiceDocument document = AllowancesAndChargesInvoice();
    MakeCreditNote(document, "DB-AC-1", CreditNoteDay());
    return document;
}

// What the writer makes of that invoice, read back: the amounts the credit note must carry.
TInvoiceDocument AllowancesAndChargesInvoiceReadBack(std::string& failure)
{
    TInvoiceDocument invoice = AllowancesAndChargesInvoice();
    return LoadUblDocument({}, TDM_XML::InvoiceXml(invoice), failure);
}

std::vector<GoldenCreditNote> GoldenCreditNotes()
{
    std::vector<GoldenCreditNote> notes;
    for (const GoldenInvoice& invoice : GoldenInvoices())
        if (!invoice.document.Lines.empty())
            notes.push_back(OfGoldenInvoice(invoice.name));
    notes.push_back({"CreditNoteAllowancesAndCharges", [](std::string&) { return AllowancesAndChargesCreditNote(); },
                     AllowancesAndChargesInvoiceReadBack});
    return notes;
}

class CreditNoteGolden : public testing::TestWithParam<GoldenCreditNote> {
protected:
    std::filesystem::path File() const { return GoldenDirectory() / (GetParam().name + ".xml"); }
};

std::string CaseName(const testing::TestParamInfo<GoldenCreditNote>& info)
{
    return info.param.name;
}

} // namespace

TEST_P(CreditNoteGolden, WriterOutputMatchesGoldenFile)
{
    std::string failure;
    TInvoiceDocument document = GetParam().model(failure);
    ASSERT_EQ(failure, "") << "the golden invoice reads back whole";
    if (RegeneratingGoldenFiles()) {
        TDM_XML::WriteCreditNote(File(), document);
        GTEST_SKIP() << "regenerated " << File();
    }
    ASSERT_TRUE(std::filesystem::exists(File())) << File() << " is missing; see tests/golden/README.md";
    EXPECT_EQ(TDM_XML::CreditNoteXml(document), ReadBytes(File()));
}

TEST_P(CreditNoteGolden, GoldenFileIsValidUbl)
{
    if (const std::string why = SchemaCheckUnavailable(UblSchema(true)); !why.empty())
        GTEST_SKIP() << why;
    ExpectValidAgainstSchema(File(), UblSchema(true));
}

TEST_P(CreditNoteGolden, GoldenFileTotalsAddUp)
{
    ExpectTotalsAddUp(XmlDocument::LoadFile(File()));
}

TEST_P(CreditNoteGolden, GoldenFileHasNoEmptyElementOrAttribute)
{
    const auto document = XmlDocument::LoadFile(File());
    ExpectNothingEmpty(document.DocumentElement());
}

// A credit note for the full amount: the credited invoice's amounts, with the same signs.
TEST_P(CreditNoteGolden, AmountsAreTheCreditedInvoices)
{
    std::string failure;
    const TInvoiceDocument invoice = GetParam().creditedInvoice(failure);
    ASSERT_EQ(failure, "") << "the credited invoice reads back whole";
    const TInvoiceDocument creditNote = LoadUblDocument(File(), {}, failure);
    ASSERT_EQ(failure, "") << "the golden credit note reads back whole";
    EXPECT_EQ(creditNote.Header.CreditedInvoiceNumber, invoice.Header.Number);
    EXPECT_EQ(creditNote.Header.CreditedInvoiceDate, std::floor(invoice.Header.IssueDate));
    EXPECT_EQ(creditNote.Header.BuyerReference, invoice.Header.BuyerReference);
    ExpectSameTotalsButPayable(creditNote, invoice);
    // What the buyer paid in advance settled the invoice; the credit note credits its total.
    EXPECT_EQ(creditNote.ReceivedPrepaidAmount, 0);
    EXPECT_NEAR(creditNote.ReceivedPayableAmount,
                invoice.ReceivedTaxInclusiveAmount + invoice.Header.PayableRoundingAmount, 0.001);
    EXPECT_EQ(creditNote.Lines.size(), invoice.Lines.size());
}

INSTANTIATE_TEST_SUITE_P(Models, CreditNoteGolden, testing::ValuesIn(GoldenCreditNotes()), CaseName);
