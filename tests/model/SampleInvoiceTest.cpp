/*
 * Checks the sample invoice that BuildSampleInvoice assembles from a number and a test user: its
 * two lines and their allowances, the header texts and dates, and the supplier and customer
 * parties. The fixture swaps the global CurrentSender for the first built-in sender with API
 * credentials added. It also fixes the platform clock to one moment, so every date the builder
 * takes from the clock can be compared exactly. TearDown restores both. The totals come from the
 * DocumentTotals functions, which ties the builder's lines to the amounts they produce.
 */
#include "config/Settings.h"
#include "model/BuiltInSenders.h"
#include "model/DocumentTotals.h"
#include "model/SampleInvoice.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

namespace {

// The settings' sender and a fixed clock, both restored afterwards.
class SampleInvoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // CurrentSender is shared global state; saving it here lets TearDown put it back so later
        // tests see the settings unchanged.
        savedSender = CurrentSender;
        CurrentSender = BuiltInSenders[0];
        // Credentials are put on the sender so the party tests can show they never reach the
        // document.
        CurrentSender.ApiUserId = "api-user";
        CurrentSender.ApiPassword = "api-secret";
        // A date plus a fraction of a day, turned into a time point that the installed clock then
        // returns on every call.
        moment = platform::EncodeDate(2026, 3, 2) + 0.4375;
        const auto timePoint = platform::ToTimePoint(moment);
        platform::SetClock([timePoint] { return timePoint; });
    }
    void TearDown() override
    {
        // Passing an empty function to SetClock removes the fixed clock before the sender is
        // restored.
        platform::SetClock({});
        CurrentSender = savedSender;
    }

    TParty savedSender;
    platform::TDateTime moment = 0;
};

} // namespace

TEST_F(SampleInvoiceTest, TotalsFollowFromTheTwoLinesAndTheirAllowances)
{
    // A line of 30 at 0 % under reverse charge and a line of 130 at 23 % with allowances of 10 %
    // (13) and 20 give 30 + 97 = 127 net. The tax is 23 % of 97 = 22.31, so 149.31 with nothing
    // prepaid. The breakdown's first entry is the reverse-charge one, and subtotal 1 holds the
    // 22.31.
    TInvoiceDocument document = BuildSampleInvoice("FA2026005", 0);
    ASSERT_EQ(document.Lines.size(), 2u);
    EXPECT_DOUBLE_EQ(CalcLineExtensionAmount(document), 127.0);
    EXPECT_DOUBLE_EQ(CalcTaxExclusiveAmount(document), 127.0);
    EXPECT_DOUBLE_EQ(CalcTaxTotalAmount(document), 22.31);
    EXPECT_DOUBLE_EQ(CalcTaxInclusiveAmount(document), 149.31);
    EXPECT_DOUBLE_EQ(CalcPayableAmount(document), 149.31);
    ASSERT_EQ(document.VatBreakdown.size(), 2u);
    const TTaxSubtotal& reverse = document.VatBreakdown.begin()->second;
    EXPECT_EQ(reverse.TaxCategory, tcReverseCharge);
    EXPECT_DOUBLE_EQ(reverse.TaxableAmount, 30.0);
    EXPECT_DOUBLE_EQ(CalcVatSubtotalTaxAmount(document, 1), 22.31);
}

TEST_F(SampleInvoiceTest, LinesCarryTheirItemDataAndCompletedAllowances)
{
    const TInvoiceDocument document = BuildSampleInvoice("FA2026005", 0);
    ASSERT_EQ(document.Lines.size(), 2u);
    const struct {
        const char* name;
        const char* description;
        double price;
        double vatPercent;
        TTaxCategory category;
        std::vector<std::pair<std::string, std::string>> properties;
        const char* serialId;
        const char* lotNumber;
        const char* standardItemId;
        double manufacture, bestBefore, expiry; // days after the moment; -1: no date
    } lines[] = {
        {"Tovar s prenosom PDP", "Doplnujuci popis - PDP", 30, 0, tcReverseCharge, {}, "", "", "", -1, -1, -1},
        {"Tovar 001", "Dodatocny Popis tovaru", 130, 23, tcStandard, {{"farba", "cierna"}, {"velkost", "XL"}},
         "SN: 123456", "SR444555", "BC-85945215254", 0, 30, 60},
    };
    // Turns the table's day offsets into dates: -1 means no date and is stored as 0; any other
    // offset is added to the fixed moment.
    const auto date = [this](double days) { return days < 0 ? 0 : moment + days; };
    // Both lines have quantity 1, the default unit and scheme, no charges, and no buyer's,
    // seller's or origin data.
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        const auto& expected = lines[i];
        const TInvoiceLine& line = document.Lines[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(line.Name, expected.name);
        EXPECT_EQ(line.Description, expected.description);
        EXPECT_DOUBLE_EQ(line.Quantity, 1.0);
        EXPECT_DOUBLE_EQ(line.Price, expected.price);
        EXPECT_DOUBLE_EQ(line.VatPercent, expected.vatPercent);
        EXPECT_EQ(line.TaxCategory, expected.category);
        EXPECT_EQ(line.UnitCode, "C62");
        EXPECT_EQ(line.TaxSchemeId, "VAT");
        ASSERT_EQ(line.Properties.size(), expected.properties.size());
        for (std::size_t p = 0; p < expected.properties.size(); ++p) {
            EXPECT_EQ(line.Properties[p].Name, expected.properties[p].first);
            EXPECT_EQ(line.Properties[p].Value, expected.properties[p].second);
        }
        EXPECT_EQ(line.SerialId, expected.serialId);
        EXPECT_EQ(line.LotNumber, expected.lotNumber);
        EXPECT_EQ(line.StandardItemId, expected.standardItemId);
        EXPECT_DOUBLE_EQ(line.ManufactureDate, date(expected.manufacture));
        EXPECT_DOUBLE_EQ(line.BestBeforeDate, date(expected.bestBefore));
        EXPECT_DOUBLE_EQ(line.ExpiryDate, date(expected.expiry));
        EXPECT_EQ(line.BuyersItemId, "");
        EXPECT_EQ(line.SellersItemId, "");
        EXPECT_EQ(line.OriginCountry, "");
        EXPECT_TRUE(line.Charges.empty());
    }
    EXPECT_TRUE(document.Lines[0].Allowances.empty());

    // Only the second line has allowances, both completed from it: base 130, 23 %, standard
    // category, at line level; the first is the percentage one, the second the fixed one.
    const TInvoiceLine& second = document.Lines[1];
    ASSERT_EQ(second.Allowances.size(), 2u);
    const struct {
        double percent;
        double amount;
        const char* reason;
    } expected[] = {{10, 0, "Zlava na polozke 10%"}, {0, 20, "Hodnotova zlava na polozke"}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].reason);
        const TAllowanceCharge& allowance = second.Allowances[i];
        EXPECT_EQ(allowance.Reason, expected[i].reason);
        EXPECT_DOUBLE_EQ(allowance.MultiplierPercent, expected[i].percent);
        EXPECT_DOUBLE_EQ(allowance.Amount, expected[i].amount);
        EXPECT_DOUBLE_EQ(allowance.BaseAmount, 130.0);
        EXPECT_DOUBLE_EQ(allowance.VatPercent, 23.0);
        EXPECT_EQ(allowance.TaxCategory, tcStandard);
        EXPECT_FALSE(allowance.AppliesToPrice);
        EXPECT_EQ(allowance.TaxSchemeId, "VAT");
    }
}

TEST_F(SampleInvoiceTest, HeaderHasTheNumberFixedTextsAndOneMoment)
{
    // The number holds a slash, a blank and a non-ASCII letter, and must come back unchanged.
    const TInvoiceDocument document = BuildSampleInvoice("FA/2026 č.5", 0);
    EXPECT_EQ(document.Header.Number, "FA/2026 č.5"); // the document keeps the number as typed
    EXPECT_EQ(document.Header.BuyerReference, "REF2026003");
    EXPECT_EQ(document.Header.OrderReference, "OBJ2026003");
    EXPECT_EQ(document.Header.Note, "Poznamka: Testovacia faktúra s čiastočnou úhradou 25 EUR");
    EXPECT_EQ(document.Header.PaymentTermsNote, "Splatnosť 15 dní");
    EXPECT_EQ(document.Header.TypeCode, 380);
    EXPECT_EQ(document.Header.CurrencyCode, "EUR");
    // Issue, due, delivery and tax point dates all equal the moment the fixed clock returns, with
    // no days added to the due date.
    for (double date : {document.Header.IssueDate, document.Header.DueDate, document.Header.ActualDeliveryDate,
                        document.Header.TaxPointDate})
        EXPECT_DOUBLE_EQ(date, moment);
    EXPECT_TRUE(document.Allowances.empty());
    EXPECT_TRUE(document.Charges.empty());
    EXPECT_TRUE(document.DeliveryAddress.StreetName.empty());
}

TEST_F(SampleInvoiceTest, SupplierIsTheOwnProfileWithThePaymentId)
{
    // The supplier takes the current sender's name and IBAN, carries a payment id, and leaves out
    // the API password that SetUp gave the sender.
    const TInvoiceDocument document = BuildSampleInvoice("1", 0);
    EXPECT_EQ(document.Supplier.Name, BuiltInSenders[0].Name);
    EXPECT_EQ(document.Supplier.Account.Iban, BuiltInSenders[0].Account.Iban);
    EXPECT_EQ(document.Supplier.Account.PaymentId, "VS:2026005 KS:0308");
    EXPECT_TRUE(document.Supplier.ApiPassword.empty());
}

TEST_F(SampleInvoiceTest, CustomerIsTheOtherBuiltInCompanyWithoutCredentials)
{
    // Test user 0 gets built-in entry 1 as customer, while 1, 2 and -1 all get entry 0; no
    // customer carries API credentials.
    const struct {
        std::int32_t testUser;
        int entry;
    } rows[] = {{0, 1}, {1, 0}, {2, 0}, {-1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.testUser);
        const TInvoiceDocument document = BuildSampleInvoice("1", row.testUser);
        EXPECT_EQ(document.Customer.Name, BuiltInSenders[row.entry].Name);
        EXPECT_EQ(document.Customer.EndpointId, BuiltInSenders[row.entry].EndpointId);
        EXPECT_EQ(document.Customer.Account.Iban, BuiltInSenders[row.entry].Account.Iban);
        EXPECT_EQ(document.Customer.Address.StreetName, BuiltInSenders[row.entry].Address.StreetName);
        EXPECT_TRUE(document.Customer.ApiUserId.empty());
        EXPECT_TRUE(document.Customer.ApiPassword.empty());
    }
}

TEST(AllowanceChargeReset, GivesTheDefaultRecord)
{
    // Every field is first moved off its default, so the reset is seen to restore each one,
    // including the scheme text and the standard category.
    TAllowanceCharge record;
    record.VatPercent = 20;
    record.BaseAmount = 5;
    record.Amount = 3;
    record.MultiplierPercent = 7;
    record.AppliesToPrice = true;
    record.TaxCategory = tcExport;
    record.Reason = "x";
    record.TaxSchemeId = "GST";
    ResetAllowanceCharge(record);
    EXPECT_EQ(record.VatPercent, 0);
    EXPECT_EQ(record.BaseAmount, 0);
    EXPECT_EQ(record.Amount, 0);
    EXPECT_EQ(record.MultiplierPercent, 0);
    EXPECT_FALSE(record.AppliesToPrice);
    EXPECT_EQ(record.TaxCategory, tcStandard);
    EXPECT_TRUE(record.Reason.empty());
    EXPECT_EQ(record.TaxSchemeId, "VAT");
}
