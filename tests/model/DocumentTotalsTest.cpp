/*
 * Tests the VAT breakdown and the document totals, computed from lines, document-level allowances
 * and charges, and the prepaid and rounding amounts. Two helpers build a one-unit line at a net
 * price and rate, and an allowance or charge of either a fixed amount or a percentage of a base.
 * The breakdown tests call BuildVatBreakdown and read its entries by position. The total tests
 * call the Calc functions directly. One test shows that CalcTaxTotalAmount rebuilds the breakdown,
 * while the positional getters read whatever was built last.
 */
#include "model/DocumentTotals.h"
#include "model/LineAmounts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Quantity 1 makes the line's net amount equal to its price.
void AddLine(TInvoiceDocument& document, double net, double vat, TTaxCategory category = tcStandard)
{
    TInvoiceLine line;
    line.Price = net;
    line.Quantity = 1;
    line.VatPercent = vat;
    line.TaxCategory = category;
    AddInvoiceLine(document, line);
}

// Amount is a fixed value; the percentage rows below pass amount 0 with a percent and a base, and
// the record then counts as percent of base.
TAllowanceCharge DocumentRecord(double amount, double vat, double percent = 0, double base = 0)
{
    TAllowanceCharge record;
    record.Amount = amount;
    record.VatPercent = vat;
    record.MultiplierPercent = percent;
    record.BaseAmount = base;
    return record;
}

} // namespace

TEST(VatBreakdown, EmptyDocumentHasNoEntriesAndZeroTotals)
{
    TInvoiceDocument document;
    EXPECT_EQ(BuildVatBreakdown(document), 0);
    EXPECT_EQ(CalcPayableAmount(document), 0);
    EXPECT_EQ(CalcTaxTotalAmount(document), 0);
    // None of positions −1, 0 or 1 exists in an empty breakdown; each getter answers 0 or
    // tcStandard instead of failing.
    for (int position : {-1, 0, 1}) {
        EXPECT_EQ(GetVatSubtotalPercent(document, position), 0);
        EXPECT_EQ(GetVatSubtotalTaxableAmount(document, position), 0);
        EXPECT_EQ(GetVatSubtotalCategory(document, position), tcStandard);
        EXPECT_EQ(CalcVatSubtotalTaxAmount(document, position), 0);
    }
}

TEST(VatBreakdown, GroupsByRateAndCategoryInKeyOrder)
{
    TInvoiceDocument document;
    AddLine(document, 10, 20);
    AddLine(document, 7, 10);
    AddLine(document, 5.55, 20);
    AddLine(document, 3, 20, tcExempt);
    document.Allowances.push_back(DocumentRecord(10, 21)); // no line at 21 %: an entry of its own

    // The lines at 20 % split by category into two entries, so four entries come out, ordered by
    // rate and then category; the allowance at 21 % enters with a taxable amount of −10.
    ASSERT_EQ(BuildVatBreakdown(document), 4);
    const struct {
        double percent;
        TTaxCategory category;
        double taxable, vat;
    } expected[] = {
        {10, tcStandard, 7, 0.7},
        {20, tcStandard, 15.55, 3.11},
        {20, tcExempt, 3, 0.6},
        {21, tcStandard, -10, -2.1},
    };
    // For example, 20 % standard holds 10 + 5.55 = 15.55, whose 20 % is 3.11; the exempt entry
    // still gets 20 % of 3 = 0.6 from its stated rate.
    for (int position = 0; position < 4; ++position) {
        SCOPED_TRACE(position);
        EXPECT_EQ(GetVatSubtotalPercent(document, position), expected[position].percent);
        EXPECT_EQ(GetVatSubtotalCategory(document, position), expected[position].category);
        EXPECT_DOUBLE_EQ(GetVatSubtotalTaxableAmount(document, position), expected[position].taxable);
        EXPECT_DOUBLE_EQ(CalcVatSubtotalTaxAmount(document, position), expected[position].vat);
    }
    // Position 4 is past the last entry and gives 0.
    EXPECT_EQ(CalcVatSubtotalTaxAmount(document, 4), 0);
}

TEST(VatBreakdown, EntryVatRoundsHalvesAwayFromZero)
{
    const struct {
        double taxable, percent, vat;
    } rows[] = {{0.05, 10, 0.01}, {-0.05, 10, -0.01}, {0.04, 10, 0}, {100, 20, 20}};
    // 0.05 at 10 % is 0.005, which rounds to 0.01 (and −0.05 to −0.01), while 0.04 gives 0.004,
    // which rounds to 0.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.taxable);
        TInvoiceDocument document;
        // A charge alone, with no lines, is enough to make one breakdown entry at its rate.
        document.Charges.push_back(DocumentRecord(row.taxable, row.percent));
        BuildVatBreakdown(document);
        EXPECT_DOUBLE_EQ(CalcVatSubtotalTaxAmount(document, 0), row.vat);
    }
}

TEST(VatBreakdown, IsReadAsLastBuilt)
{
    TInvoiceDocument document;
    AddLine(document, 10, 20);
    BuildVatBreakdown(document);
    AddLine(document, 5, 10);
    // Adding a line leaves the stored breakdown as it was, so position 0 still reads the 20 %
    // entry until something rebuilds it.
    EXPECT_EQ(GetVatSubtotalPercent(document, 0), 20);
    EXPECT_DOUBLE_EQ(CalcTaxTotalAmount(document), 2.5); // rebuilds
    // After the rebuild the 10 % entry sorts first; 20 % of 10 gives 2 and 10 % of 5 gives 0.5,
    // 2.5 in all.
    EXPECT_EQ(GetVatSubtotalPercent(document, 0), 10);
}

TEST(DocumentTotals, ComputeFromLinesAllowancesChargesPrepaidAndRounding)
{
    const struct {
        const char* name;
        std::vector<std::pair<double, double>> lines; // net, vat
        std::vector<TAllowanceCharge> allowances, charges;
        double prepaid, rounding;
        double lineExtension, allowanceTotal, chargeTotal, taxExclusive, tax, taxInclusive, payable;
    } rows[] = {
        {"two rates", {{100, 20}, {50, 10}}, {}, {}, 0, 0, 150, 0, 0, 150, 25, 175, 175},
        {"prepaid and rounding", {{100, 20}, {50, 10}}, {}, {}, 100, 0.01, 150, 0, 0, 150, 25, 175, 75.01},
        {"allowance and charge", {{100, 20}}, {DocumentRecord(10, 20)}, {DocumentRecord(5, 20)}, 0, 0,
         100, 10, 5, 95, 19, 114, 114},
        // a percentage allowance enters every total rounded to cents: 10 % of 33.33 is 3.33
        {"percentage allowance", {{33.33, 20}}, {DocumentRecord(0, 20, 10, 33.33)}, {}, 0, 0,
         33.33, 3.33, 0, 30, 6, 36, 36},
        {"percentage charge of half a cent", {{10, 0}}, {}, {DocumentRecord(0, 0, 5, 0.1)}, 0, 0,
         10, 0, 0.01, 10.01, 0, 10.01, 10.01},
    };
    // In the prepaid row the payable is 175 tax-inclusive minus 100 prepaid plus 0.01 rounding,
    // 75.01; in the allowance row the tax-exclusive is 100 − 10 + 5 = 95, and 20 % of 95 is 19.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TInvoiceDocument document;
        for (auto [net, vat] : row.lines)
            AddLine(document, net, vat);
        // Prepaid and rounding change only the payable amount, never the tax-inclusive one.
        document.Allowances = row.allowances;
        document.Charges = row.charges;
        document.Header.PrepaidAmount = row.prepaid;
        document.Header.PayableRoundingAmount = row.rounding;

        EXPECT_DOUBLE_EQ(CalcLineExtensionAmount(document), row.lineExtension);
        EXPECT_DOUBLE_EQ(CalcAllowanceTotalAmount(document), row.allowanceTotal);
        EXPECT_DOUBLE_EQ(CalcChargeTotalAmount(document), row.chargeTotal);
        EXPECT_DOUBLE_EQ(CalcTaxExclusiveAmount(document), row.taxExclusive);
        EXPECT_DOUBLE_EQ(CalcTaxTotalAmount(document), row.tax);
        EXPECT_DOUBLE_EQ(CalcTaxInclusiveAmount(document), row.taxInclusive);
        EXPECT_DOUBLE_EQ(CalcPayableAmount(document), row.payable);
    }
}

TEST(DocumentTotals, BreakdownTaxableAmountsAddUpToTaxExclusive)
{
    // The written subtotals must add up to the written tax-exclusive amount, to the cent.
    TInvoiceDocument document;
    AddLine(document, 33.33, 20);
    AddLine(document, 19.99, 10);
    // 7.5 % of 33.33 is 2.49975 and 3.3 % of 19.99 is 0.65967; rounded to 2.50 and 0.66 before
    // they enter any subtotal, they keep the subtotals and the tax-exclusive amount equal to the
    // cent.
    document.Allowances.push_back(DocumentRecord(0, 20, 7.5, 33.33));
    document.Charges.push_back(DocumentRecord(0, 10, 3.3, 19.99));
    const int count = BuildVatBreakdown(document);
    double sum = 0;
    for (int position = 0; position < count; ++position)
        sum += GetVatSubtotalTaxableAmount(document, position);
    EXPECT_NEAR(sum, CalcTaxExclusiveAmount(document), 1e-9);
    // The tax-exclusive amount itself must fall on a whole cent.
    EXPECT_NEAR(CalcTaxExclusiveAmount(document) * 100, std::round(CalcTaxExclusiveAmount(document) * 100), 1e-6);
}

TEST(VatBreakdown, EntryVatIsTheRateOfTheTaxableAmountAsWritten)
{
    // Each sum lies a binary hair below the written taxable amount, whose VAT ends in half a cent.
    const struct {
        const char* name;
        std::vector<double> lines;
        std::vector<double> allowances;
        double percent, taxable, vat;
    } rows[] = {
        {"10 % of 1.55", {0.01, 0.84, 0.70}, {}, 10, 1.55, 0.16},
        {"23 % of 2.50", {0.01, 2.19, 0.30}, {}, 23, 2.50, 0.58},
        {"5 % of 1.30", {0.01, 0.59, 0.70}, {}, 5, 1.30, 0.07},
        {"19 % of 3.50", {0.01, 2.59, 0.90}, {}, 19, 3.50, 0.67},
        {"23 % of -2.50", {}, {0.01, 2.19, 0.30}, 23, -2.50, -0.58},
        {"20 % of 15.55", {10, 5.55}, {}, 20, 15.55, 3.11},
    };
    // Take 0.01 + 0.84 + 0.70: 10 % of 1.55 is 0.155, and the entry must give 0.16, so the VAT is
    // taken from the taxable amount as rounded to cents, not from the raw sum.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TInvoiceDocument document;
        for (double net : row.lines)
            AddLine(document, net, row.percent);
        for (double amount : row.allowances)
            document.Allowances.push_back(DocumentRecord(amount, row.percent));
        // All lines share one rate and one category, so exactly one entry forms.
        ASSERT_EQ(BuildVatBreakdown(document), 1);
        EXPECT_NEAR(GetVatSubtotalTaxableAmount(document, 0), row.taxable, 1e-9);
        EXPECT_DOUBLE_EQ(CalcVatSubtotalTaxAmount(document, 0), row.vat);
        // With a single entry, the document's tax total equals that entry's VAT.
        EXPECT_DOUBLE_EQ(CalcTaxTotalAmount(document), row.vat);
    }
}

TEST(DocumentTotals, RoundingToCentsTakesHalfCentsAwayFromZero)
{
    const struct {
        double amount, cents;
    } rows[] = {
        {0.145, 0.15},  {-0.145, -0.15}, {1.005, 1.01}, {2.675, 2.68},   {0.125, 0.13},
        {0.1449, 0.14}, {-0.1449, -0.14}, {0.004, 0},   {123456.785, 123456.79}, {0, 0},
    };
    // 1.005 and 2.675 are stored slightly below the half cent in binary, yet they must round up,
    // so halves are judged on the decimal value as written.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.amount);
        EXPECT_DOUBLE_EQ(RoundToCents(row.amount), row.cents);
    }
}

TEST(DocumentTotals, PercentageAllowanceOfHalfACentRoundsUp)
{
    // 1 % of 14.50 is 0.145, which the product of doubles gives as 0.14499…
    const struct {
        double percent, base, amount;
    } rows[] = {{1, 14.5, 0.15}, {2, 7.25, 0.15}, {1, 102.5, 1.03}, {10, 33.33, 3.33}, {10, 33.35, 3.34}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.base);
        TInvoiceDocument document;
        AddLine(document, 200, 20);
        document.Allowances.push_back(DocumentRecord(0, 20, row.percent, row.base));
        // The allowance's own amount, the allowance total and the tax-exclusive amount all carry
        // the same rounded value.
        EXPECT_DOUBLE_EQ(DocumentAllowanceChargeAmount(document.Allowances[0]), row.amount);
        EXPECT_DOUBLE_EQ(CalcAllowanceTotalAmount(document), row.amount);
        EXPECT_NEAR(CalcTaxExclusiveAmount(document), 200 - row.amount, 1e-9);
    }
}
