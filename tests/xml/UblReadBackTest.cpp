#include "xml/UblReader.h"

#include "GoldenInvoices.h"
#include "UblChecks.h"
#include "config/Settings.h"
#include "model/DocumentTotals.h"
#include "model/CreditNote.h"
#include "model/LineAmounts.h"
#include "platform/NumberText.h"
#include "xml/DM_XML.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The street as the writer puts it: the building number joined to it, the city standing in for
// a missing street.
std::string WrittenStreet(const TPostalAddress& address)
{
    const std::string& street = address.StreetName.empty() ? address.CityName : address.StreetName;
    return address.BuildingNumber.empty() || street.empty() ? street : street + " " + address.BuildingNumber;
}

void ExpectSameParty(const TParty& read, const TParty& written)
{
    EXPECT_EQ(read.EndpointId, written.EndpointId);
    EXPECT_EQ(read.EndpointSchemeId, written.EndpointSchemeId);
    EXPECT_EQ(read.Name, written.Name);
    EXPECT_EQ(read.CompanyNumber, written.CompanyNumber);
    // One tax scheme is written: the VAT number when there is one, else the tax number.
    if (!written.VatNumber.empty()) {
        EXPECT_EQ(read.VatNumber, written.VatNumber);
    } else {
        EXPECT_EQ(read.TaxNumber, written.TaxNumber);
    }
    EXPECT_EQ(read.Telephone, written.Telephone);
    EXPECT_EQ(read.Email, written.Email);
    EXPECT_EQ(read.Address.StreetName, WrittenStreet(written.Address));
    EXPECT_EQ(read.Address.CityName, written.Address.CityName);
    EXPECT_EQ(read.Address.PostalZone, written.Address.PostalZone);
    EXPECT_EQ(read.Address.CountryCode, written.Address.CountryCode);
}

} // namespace

class UblReadBack : public ::testing::TestWithParam<GoldenInvoice> {
protected:
    void TearDown() override { CurrentSender = TParty{}; }
};

// Every document the writer produces reads back to the model it was written from.
TEST_P(UblReadBack, GoldenDocumentReadsBackToItsModel)
{
    TInvoiceDocument written = GetParam().document;
    std::string failure = "not touched";
    TInvoiceDocument read = LoadUblDocument(GoldenDirectory() / (GetParam().name + ".xml"), "", failure);
    ASSERT_EQ(failure, "");

    const TDocumentHeader& h = read.Header;
    const TDocumentHeader& w = written.Header;
    EXPECT_TRUE(h.IsInvoice);
    EXPECT_EQ(h.Number, w.Number);
    EXPECT_EQ(h.IssueDate, std::floor(w.IssueDate));
    EXPECT_EQ(h.DueDate, std::floor(w.DueDate));
    EXPECT_EQ(h.TaxPointDate, std::floor(w.TaxPointDate));
    EXPECT_EQ(h.ActualDeliveryDate, std::floor(w.ActualDeliveryDate));
    EXPECT_EQ(h.PeriodStartDate, std::floor(w.PeriodStartDate));
    EXPECT_EQ(h.PeriodEndDate, std::floor(w.PeriodEndDate));
    EXPECT_EQ(h.CurrencyCode, w.CurrencyCode);
    EXPECT_EQ(h.Note, w.Note);
    EXPECT_EQ(h.BuyerReference, w.BuyerReference);
    EXPECT_EQ(h.OrderReference, w.OrderReference);
    EXPECT_EQ(h.ContractReference, w.ContractReference);
    EXPECT_EQ(h.ProjectReference, w.ProjectReference);
    EXPECT_EQ(h.PaymentTermsNote, w.PaymentTermsNote);
    EXPECT_EQ(h.PaymentMeansCode, NormalizePaymentMeansCode(std::to_string(w.PaymentMeansCode)));
    EXPECT_NEAR(h.PayableRoundingAmount, w.PayableRoundingAmount, 0.005);

    {
        SCOPED_TRACE("supplier");
        ExpectSameParty(read.Supplier, written.Supplier);
        EXPECT_EQ(read.Supplier.Account.Iban, written.Supplier.Account.Iban);
        EXPECT_EQ(read.Supplier.Account.Bic, written.Supplier.Account.Bic);
        EXPECT_EQ(read.Supplier.Account.AccountName, written.Supplier.Account.AccountName);
        EXPECT_EQ(read.Supplier.Account.PaymentId, written.Supplier.Account.PaymentId);
    }
    {
        SCOPED_TRACE("customer");
        ExpectSameParty(read.Customer, written.Customer);
    }
    // A model that leaves the delivery address at its default delivers to the customer's address.
    const TPostalAddress& delivery =
        written.DeliveryAddress.StreetName.empty() ? written.Customer.Address : written.DeliveryAddress;
    EXPECT_EQ(read.DeliveryAddress.StreetName, delivery.StreetName);
    EXPECT_EQ(read.DeliveryAddress.CityName, delivery.CityName);
    EXPECT_EQ(read.DeliveryAddress.PostalZone, delivery.PostalZone);
    EXPECT_EQ(read.DeliveryAddress.CountryCode, delivery.CountryCode);

    ASSERT_EQ(read.Lines.size(), written.Lines.size());
    for (std::size_t i = 0; i < read.Lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        const TInvoiceLine& r = read.Lines[i];
        const TInvoiceLine& l = written.Lines[i];
        EXPECT_EQ(r.Name, l.Name);
        EXPECT_EQ(r.Description, l.Description);
        EXPECT_EQ(r.Quantity, l.Quantity);
        EXPECT_EQ(r.UnitCode, l.UnitCode);
        EXPECT_EQ(r.BuyersItemId, l.BuyersItemId);
        EXPECT_EQ(r.SellersItemId, l.SellersItemId);
        EXPECT_EQ(r.StandardItemId, l.StandardItemId);
        EXPECT_EQ(r.OriginCountry, l.OriginCountry);
        EXPECT_EQ(r.TaxCategory, l.TaxCategory);
        EXPECT_EQ(r.VatPercent, l.VatPercent);
        EXPECT_EQ(r.TaxSchemeId, l.TaxSchemeId);
        ASSERT_EQ(r.Properties.size(), l.Properties.size());
        for (std::size_t p = 0; p < r.Properties.size(); ++p) {
            EXPECT_EQ(r.Properties[p].Name, l.Properties[p].Name);
            EXPECT_EQ(r.Properties[p].Value, l.Properties[p].Value);
        }
        EXPECT_EQ(r.SerialId, l.SerialId);
        EXPECT_EQ(r.LotNumber, l.LotNumber);
        EXPECT_EQ(r.ManufactureDate, std::floor(l.ManufactureDate));
        EXPECT_EQ(r.BestBeforeDate, std::floor(l.BestBeforeDate));
        EXPECT_EQ(r.ExpiryDate, std::floor(l.ExpiryDate));
        // The writer may state price-level records as a net price; the line's amount is what counts.
        EXPECT_NEAR(LineNetAmount(r), LineNetAmount(l), 0.005);
        EXPECT_EQ(CountLineAllowanceCharges(r, false), CountLineAllowanceCharges(l, false));
        EXPECT_EQ(CountLineAllowanceCharges(r, true), CountLineAllowanceCharges(l, true));
    }

    ASSERT_EQ(read.Allowances.size(), written.Allowances.size());
    ASSERT_EQ(read.Charges.size(), written.Charges.size());
    for (auto [r, w2] : {std::pair{&read.Allowances, &written.Allowances}, std::pair{&read.Charges, &written.Charges}})
        for (std::size_t i = 0; i < r->size(); ++i) {
            SCOPED_TRACE("document record " + std::to_string(i + 1));
            EXPECT_NEAR(DocumentAllowanceChargeAmount((*r)[i]), DocumentAllowanceChargeAmount((*w2)[i]), 0.005);
            EXPECT_EQ((*r)[i].TaxCategory, (*w2)[i].TaxCategory);
            EXPECT_EQ((*r)[i].VatPercent, (*w2)[i].VatPercent);
        }

    // The stated totals are the written model's, and the read model computes them again.
    BuildVatBreakdown(written);
    EXPECT_NEAR(read.ReceivedLineExtensionAmount, CalcLineExtensionAmount(written), 0.005);
    EXPECT_NEAR(read.ReceivedAllowanceTotalAmount, CalcAllowanceTotalAmount(written), 0.005);
    EXPECT_NEAR(read.ReceivedChargeTotalAmount, CalcChargeTotalAmount(written), 0.005);
    EXPECT_NEAR(read.ReceivedTaxExclusiveAmount, CalcTaxExclusiveAmount(written), 0.005);
    EXPECT_NEAR(read.ReceivedTaxAmount, CalcTaxTotalAmount(written), 0.005);
    EXPECT_NEAR(read.ReceivedTaxInclusiveAmount, CalcTaxInclusiveAmount(written), 0.005);
    EXPECT_NEAR(read.ReceivedPayableAmount, CalcPayableAmount(written), 0.005);
    EXPECT_NEAR(read.ReceivedPrepaidAmount, w.PrepaidAmount, 0.005);
    EXPECT_NEAR(h.PrepaidAmount, w.PrepaidAmount, 0.005);
    EXPECT_NEAR(CalcTaxInclusiveAmount(read), CalcTaxInclusiveAmount(written), 0.005);
    ASSERT_EQ(read.ReceivedTaxSubtotals.size(), written.VatBreakdown.size());
    std::size_t i = 0;
    for (const auto& [key, entry] : written.VatBreakdown) {
        SCOPED_TRACE("VAT subtotal " + std::to_string(i + 1));
        const TTaxSubtotal& subtotal = read.ReceivedTaxSubtotals[i++];
        EXPECT_EQ(subtotal.TaxCategory, entry.TaxCategory);
        EXPECT_EQ(subtotal.VatPercent, entry.VatPercent);
        EXPECT_NEAR(subtotal.TaxableAmount, entry.TaxableAmount, 0.005);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, UblReadBack, ::testing::ValuesIn(GoldenInvoices()),
                         [](const ::testing::TestParamInfo<GoldenInvoice>& info) { return info.param.name; });

namespace {

// A document of one line whose allowances and charges are percentages of unrounded bases.
struct PercentCase {
    double quantity, price, lineAllowancePercent, lineChargePercent, documentAllowancePercent;
    double priceAllowancePercent = 0; // a percentage of the gross price, per unit
};

std::string Describe(const PercentCase& c)
{
    return std::to_string(c.quantity) + " x " + platform::FormatFixed(c.price, 7) + ", price -" +
           std::to_string(c.priceAllowancePercent) + "%, line -" + std::to_string(c.lineAllowancePercent) + "% +" +
           std::to_string(c.lineChargePercent) + "%, document -" + std::to_string(c.documentAllowancePercent) + "%";
}

TInvoiceDocument PercentInvoice(const PercentCase& c)
{
    TInvoiceDocument document;
    document.Supplier.EndpointId = "2020000001";
    document.Supplier.Name = "Dodávateľ s.r.o.";
    document.Supplier.Account.Iban = "SK1377000000002100345678";
    document.Customer.EndpointId = "2020000002";
    document.Customer.Name = "Odberateľ a.s.";
    document.Header.Number = "F-PCT";
    document.Header.IssueDate = platform::EncodeDate(2026, 3, 2);
    TInvoiceLine line;
    line.Name = "Tovar";
    line.Quantity = c.quantity;
    line.Price = c.price;
    line.VatPercent = 23;
    const std::tuple<double, bool, bool> records[] = {{c.lineAllowancePercent, false, false},
                                                      {c.lineChargePercent, true, false},
                                                      {c.priceAllowancePercent, false, true}};
    for (const auto& [percent, isCharge, appliesToPrice] : records) {
        if (percent == 0)
            continue;
        TAllowanceCharge record;
        record.MultiplierPercent = percent;
        record.AppliesToPrice = appliesToPrice;
        AddLineAllowanceCharge(line, record, isCharge);
    }
    AddInvoiceLine(document, line);
    if (c.documentAllowancePercent != 0) {
        TAllowanceCharge record;
        record.MultiplierPercent = c.documentAllowancePercent;
        record.BaseAmount = LineNetAmount(document.Lines[0]) * 1.0001; // a base with fractions of a cent
        record.VatPercent = 23;
        record.Reason = "Zľava";
        document.Allowances.push_back(record);
    }
    return document;
}

// Reads what a writer wrote.
TInvoiceDocument ReadText(const std::string& xml)
{
    std::string failure;
    TInvoiceDocument document = LoadUblDocument({}, xml, failure);
    EXPECT_EQ(failure, "");
    return document;
}

std::vector<PercentCase> PercentCases()
{
    std::vector<PercentCase> cases{
        {0.34, 10.74, 33.33, 0, 0},     // the line 2.43, payable 2.99: never 2.44 and 3.00
        {3, 0.3333, 12.5, 0, 0},
        {1.5, 2.2222, 0, 7.77, 3.33},
        {1, 73.1, 15, 0, 0},            // an allowance of exactly 10.965, stored a hair below: 10.97 both stated and counted
        {556, 84.8788755, 0, 0, 0},     // 84.87888 would give 47 192.66 for a line of 47 192.65
        {7, 12.345, 0, 0, 0, 10},       // a price allowance of a gross price with three decimals
    };
    // Many more from a fixed sequence: every one must restate its money to the cent. Prices have
    // 2 to 6 decimals; a third of the cases have a line charge, a price allowance or a document
    // allowance.
    unsigned state = 12345;
    const auto next = [&state](unsigned range) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % range;
    };
    for (int i = 0; i < 3000; ++i) {
        const unsigned decimals = 2 + next(5);
        const double scale = std::pow(10.0, decimals);
        const double price = next(100000) / 100.0 + (1 + next(static_cast<unsigned>(scale / 100))) / scale;
        const double quantity = next(2) == 0 ? 1 + next(1000) : (1 + next(60000)) / 100.0;
        PercentCase c{quantity, price, next(5000) / 100.0, next(3) == 0 ? next(2000) / 100.0 : 0,
                      next(3) == 0 ? next(3000) / 100.0 : 0};
        c.priceAllowancePercent = next(3) == 0 ? (1 + next(4000)) / 100.0 : 0;
        cases.push_back(c);
    }
    return cases;
}

} // namespace

// Read back and credited, an invoice whose percentages apply to bases of more than two decimals
// states its own money, to the cent, in every total and line.
TEST(UblReadBackAmounts, CreditNoteOfAReadInvoiceStatesItsAmountsToTheCent)
{
    for (const PercentCase& c : PercentCases()) {
        SCOPED_TRACE(Describe(c));
        TInvoiceDocument written = PercentInvoice(c);
        const TInvoiceDocument invoice = ReadText(TDM_XML::InvoiceXml(written));
        TInvoiceDocument read = invoice;
        MakeCreditNote(read, "DB-PCT", platform::EncodeDate(2026, 3, 20));
        const TInvoiceDocument creditNote = ReadText(TDM_XML::CreditNoteXml(read));
        ExpectSameTotalsButPayable(creditNote, invoice);
        EXPECT_EQ(creditNote.ReceivedPayableAmount, invoice.ReceivedPayableAmount);
        // The invoice states what its model computes, and the model read back computes it again.
        BuildVatBreakdown(written);
        EXPECT_NEAR(invoice.ReceivedPayableAmount, CalcPayableAmount(written), 0.001);
        EXPECT_NEAR(CalcPayableAmount(read), invoice.ReceivedPayableAmount, 0.001);
        ASSERT_EQ(read.Lines.size(), 1u);
        EXPECT_EQ(LineNetAmount(read.Lines[0]), LineNetAmount(written.Lines[0]));
        if (::testing::Test::HasFailure())
            break; // one case tells the fault; the rest would repeat it
    }
}
