/*
 * Tests the invoice model's line arithmetic. It covers how an allowance or charge record yields
 * its money, how price-level records change the unit price while line-level ones change the line
 * total once, and how line amounts round to cents. It also covers how AddLineAllowanceCharge,
 * AddInvoiceLine and AddItemProperty fill in or store records from their line. The two helpers
 * build records and lines with only the fields a case needs and leave the rest at their defaults.
 * Most tests run over tables of rows, each traced with SCOPED_TRACE so a failure names its inputs.
 */
#include "model/LineAmounts.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Builds a record that no line has completed; percent and base default to zero so the fixed amount
// decides, and priceLevel sets AppliesToPrice.
TAllowanceCharge Record(double amount, double percent = 0, double base = 0, bool priceLevel = false)
{
    TAllowanceCharge record;
    record.Amount = amount;
    record.MultiplierPercent = percent;
    record.BaseAmount = base;
    record.AppliesToPrice = priceLevel;
    return record;
}

// Builds a standard-category line at a 20 % rate unless told otherwise; only price, quantity, rate
// and category are set.
TInvoiceLine Line(double price, double quantity, double vat = 20, TTaxCategory category = tcStandard)
{
    TInvoiceLine line;
    line.Price = price;
    line.Quantity = quantity;
    line.VatPercent = vat;
    line.TaxCategory = category;
    return line;
}

} // namespace

TEST(EffectiveAmount, PercentageDecidesOnlyWhenPositive)
{
    // NaN sits among the percentages to show that a value which is not above zero falls back to
    // the amount, just like zero and negatives do.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A positive percentage takes that share of the base: 10 % of 200 is 20 even with an amount of
    // 99, and 0.001 % of 1000 is 0.01.
    const struct {
        double amount, percent, base, expected;
    } rows[] = {
        {99, 10, 200, 20},  // percentage of the base, whatever the amount
        {5, 0, 200, 5},     {5, -10, 200, 5}, {5, nan, 200, 5},
        {-5, 0, 0, -5},     // stored without completion: the sign counts
        {0, 0.001, 1000, 0.01},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.amount << " " << row.percent << " " << row.base);
        EXPECT_DOUBLE_EQ(EffectiveAmount(Record(row.amount, row.percent, row.base)), row.expected);
    }
}

TEST(LineNetAmount, AppliesPriceLevelPerUnitAndLineLevelOnce)
{
    TInvoiceLine plain = Line(2.5, 3);

    // 130 units at 1: 10 % of the base 130 is 13, then the fixed 20 follows, so the net is 130 -
    // 13 - 20 = 97 while the unit price stays 1.
    TInvoiceLine percentAndFixed = Line(1, 130);
    TAllowanceCharge tenPercent = Record(0, 10);
    AddLineAllowanceCharge(percentAndFixed, tenPercent, false); // base becomes 130
    TAllowanceCharge twenty = Record(20);
    AddLineAllowanceCharge(percentAndFixed, twenty, false);

    // A price-level allowance of 1 lowers each unit: 10 - 1 = 9 per unit, times 3 units gives 27.
    TInvoiceLine priceAllowance = Line(10, 3);
    TAllowanceCharge one = Record(1, 0, 0, true);
    AddLineAllowanceCharge(priceAllowance, one, false);

    // Two units at 10 with one record of each kind: price level gives 10 - 1 + 0.5 = 9.5 per unit
    // and 19 for the line, then the line-level allowance of 3 and charge of 0.25 give 16.25.
    TInvoiceLine everything = Line(10, 2);
    for (auto [amount, price, charge] : {std::tuple{1.0, true, false}, {0.5, true, true}, {3.0, false, false},
                                         {0.25, false, true}}) {
        TAllowanceCharge record = Record(amount, 0, 0, price);
        AddLineAllowanceCharge(everything, record, charge);
    }

    const struct {
        const char* name;
        const TInvoiceLine& line;
        double net, unitPrice;
    } rows[] = {
        {"plain", plain, 7.5, 2.5},
        {"percent and fixed", percentAndFixed, 97, 1},
        {"price allowance", priceAllowance, 27, 9},
        {"all four kinds", everything, (10 - 1 + 0.5) * 2 - 3 + 0.25, 9.5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_DOUBLE_EQ(LineNetAmount(row.line), row.net);
        EXPECT_DOUBLE_EQ(LineNetUnitPrice(row.line), row.unitPrice);
    }
    // The flag picks charges when true and allowances when false, as in AddLineAllowanceCharge:
    // everything has one price-level charge (0.5) and one line-level allowance (3), and a plain
    // line has none.
    EXPECT_EQ(CountPriceAllowanceCharges(everything, true), 1);
    EXPECT_EQ(CountLineAllowanceCharges(everything, false), 1);
    EXPECT_EQ(CountPriceAllowanceCharges(plain, false), 0);
}

TEST(LineNetAmount, RoundsHalfCentsUpwards)
{
    // Half a cent rounds towards plus infinity, so 0.125 gives 0.13 but -0.125 gives -0.12; 0.333
    // x 3 = 0.999 rounds to 1.00, and 0.2849 shows that a value really below the half goes down.
    const struct {
        double price, quantity, expected;
    } rows[] = {
        {0.125, 1, 0.13},
        {-0.125, 1, -0.12}, // halves go towards plus infinity, not away from zero
        {0.333, 3, 1.0},
        {1.004, 1, 1.0},
        {0, 0, 0},
        // half cents that the product of doubles gives a hair below the half
        {0.285, 1, 0.29},
        {0.145, 1, 0.15},
        {1.005, 1, 1.01},
        {0.0575, 10, 0.58},
        {-0.285, 1, -0.28},
        {0.2849, 1, 0.28},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.price << " x " << row.quantity);
        EXPECT_DOUBLE_EQ(LineNetAmount(Line(row.price, row.quantity)), row.expected);
    }
}

// A line-level allowance or charge counts with the cents the document states for it, so that the
// line amount is what its stated parts give; a stated amount is the money, whatever its percentage.
TEST(LineNetAmount, LineLevelRecordsCountInStatedCents)
{
    // The percentage rows take 0.3333 x 3 = 0.9999 as base; 12.5 % of it is 0.1249875, counted as
    // 0.12, so the net is 0.9999 - 0.12 = 0.8799, which rounds to 0.88. The stated row counts its
    // 1.22 as given: 10.74 x 0.34 = 3.6516, less 1.22 is 2.4316, which rounds to 2.43.
    const struct {
        const char* name;
        double price, quantity, percent;
        bool charge, stated;
        double amount, net;
    } rows[] = {
        {"AllowanceOfFractionalCents", 0.3333, 3, 12.5, false, false, 0, 0.88},   // 0.9999 - 0.12, not 0.87
        {"ChargeOfFractionalCents", 0.3333, 3, 12.5, true, false, 0, 1.12},       // 0.9999 + 0.12
        {"StatedAmountWins", 10.74, 0.34, 33.33, false, true, 1.22, 2.43},        // never 2.44
        {"StatedAmountWithoutPercentage", 10, 1, 0, false, true, 2.5, 7.5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TInvoiceLine line = Line(row.price, row.quantity);
        TAllowanceCharge record;
        record.MultiplierPercent = row.percent;
        // A stated record carries a base that differs from the line's product, so only the stated
        // amount, not percentage times base, can give the expected net.
        record.BaseAmount = row.stated ? 3.65 : row.price * row.quantity;
        record.Amount = row.amount;
        // AmountStated marks the amount as the document's own; the record then goes straight into
        // the line's vector, skipping AddLineAllowanceCharge, so no field set here is completed or
        // overwritten.
        record.AmountStated = row.stated;
        (row.charge ? line.Charges : line.Allowances).push_back(record);
        EXPECT_DOUBLE_EQ(LineNetAmount(line), row.net);
    }
}

TEST(AddLineAllowanceCharge, CompletesTheRecordFromTheLine)
{
    // A reverse-charge line at 10 % with its own scheme, so each field copied into a record
    // differs from the record defaults.
    TInvoiceLine line = Line(4, 5, 10, tcReverseCharge);
    line.TaxSchemeId = "VAT2";

    // A price-level allowance given as -3 with base 999 is stored as 3, its base becomes the unit
    // price 4, and the line's rate, category and scheme replace the record's; an empty reason gets
    // the default allowance text.
    TAllowanceCharge price = Record(-3, 0, 999, true);
    AddLineAllowanceCharge(line, price, false);
    EXPECT_EQ(price.Amount, 3);
    EXPECT_EQ(price.BaseAmount, 4);
    EXPECT_EQ(price.VatPercent, 10);
    EXPECT_EQ(price.TaxCategory, tcReverseCharge);
    EXPECT_EQ(price.TaxSchemeId, "VAT2");
    EXPECT_EQ(price.Reason, "Zľava");

    // A line-level charge takes price x quantity = 4 x 5 = 20 as its base; a reason of one blank
    // is not empty and is kept.
    TAllowanceCharge whole = Record(1);
    whole.Reason = " ";
    AddLineAllowanceCharge(line, whole, true);
    EXPECT_EQ(whole.BaseAmount, 20);
    EXPECT_EQ(whole.Reason, " ");

    // An empty reason on a charge gets the charge's default text, which differs from the allowance
    // one.
    TAllowanceCharge unnamedCharge = Record(1);
    AddLineAllowanceCharge(line, unnamedCharge, true);
    EXPECT_EQ(unnamedCharge.Reason, "Prirážka");

    // Each call also stored its record on the line: one allowance, with its amount made positive,
    // and two charges.
    ASSERT_EQ(line.Allowances.size(), 1u);
    ASSERT_EQ(line.Charges.size(), 2u);
    EXPECT_EQ(line.Allowances[0].Amount, 3);
}

TEST(ZeroRateRule, StandardAtZeroPercentBecomesExempt)
{
    // A standard-category line at 0 % gives records and stored lines in the exempt category; a
    // zero-rated line stays zero-rated, and any nonzero rate, even 0.5, keeps the standard
    // category.
    const struct {
        double vat;
        TTaxCategory category, expected;
    } rows[] = {
        {0, tcStandard, tcExempt},
        {0, tcZeroRated, tcZeroRated},
        {0.5, tcStandard, tcStandard},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.vat);
        TInvoiceLine line = Line(1, 1, row.vat, row.category);
        TAllowanceCharge record = Record(1);
        AddLineAllowanceCharge(line, record, false);
        EXPECT_EQ(record.TaxCategory, row.expected);
        EXPECT_EQ(line.TaxCategory, row.category); // the caller's line keeps its category

        // AddInvoiceLine applies the same rule to the line it stores, while the local line still
        // reads its original category.
        TInvoiceDocument document;
        AddInvoiceLine(document, line);
        EXPECT_EQ(document.Lines.back().TaxCategory, row.expected);
        EXPECT_EQ(line.TaxCategory, row.category);
    }
}

TEST(AddItemProperty, NeedsBothTexts)
{
    // AddItemProperty refuses an empty name or an empty value, returning false and adding nothing;
    // the same name given twice is kept twice, so two of the four calls add.
    TInvoiceLine line;
    EXPECT_FALSE(AddItemProperty(line, "", "modrá"));
    EXPECT_FALSE(AddItemProperty(line, "Farba", ""));
    EXPECT_TRUE(AddItemProperty(line, "Farba", "modrá"));
    EXPECT_TRUE(AddItemProperty(line, "Farba", " ")); // a blank counts; duplicates are kept
    ASSERT_EQ(line.Properties.size(), 2u);
    EXPECT_EQ(line.Properties[1].Value, " ");
}
