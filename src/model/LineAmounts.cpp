/*
 * Computes a line's amounts from its price, quantity and allowance and charge records, and adds
 * lines, records and properties to a document. AppliesToPrice splits the records into two levels.
 * Price-level amounts change the unit price before the quantity multiplies it, and line-level
 * amounts, each in cents, are applied to the multiplied amount. SumLevels gathers both levels in
 * one pass, and the public sums and LineNetAmount build on it. The adders turn a 0 % standard
 * category into exempt.
 */
#include "model/LineAmounts.h"

#include "model/DocumentTotals.h"

#include <cmath>
#include <cstdlib>

namespace {

// Both levels' sums in one pass: a line's amount needs all four.
struct LevelSums {
    double price = 0;
    double line = 0;
};

LevelSums SumLevels(const std::vector<TAllowanceCharge>& records)
{
    LevelSums sums;
    for (const TAllowanceCharge& record : records)
        if (record.AppliesToPrice)
            sums.price += EffectiveAmount(record);
        else
            // A line-level record counts in the cents a document states it: the line amount is
            // what its stated parts give, so that reading it back gives the same line amount.
            sums.line += RoundToCents(EffectiveAmount(record));
    return sums;
}

double SumLevel(const std::vector<TAllowanceCharge>& records, bool priceLevel)
{
    // Both levels are summed and one is dropped, so each public sum walks the records once.
    const LevelSums sums = SumLevels(records);
    return priceLevel ? sums.price : sums.line;
}

std::int32_t CountLevel(const std::vector<TAllowanceCharge>& records, bool priceLevel)
{
    std::int32_t count = 0;
    for (const TAllowanceCharge& record : records)
        if (record.AppliesToPrice == priceLevel)
            ++count;
    return count;
}

// A 0 % rate in the standard category is really an exemption.
void ExemptWhenZeroStandard(double vatPercent, TTaxCategory& category)
{
    if (vatPercent == 0 && category == tcStandard)
        category = tcExempt;
}

} // namespace

double EffectiveAmount(const TAllowanceCharge& record)
{
    if (record.AmountStated)
        return record.Amount;
    // A percentage of 0 or below falls back to Amount, so a fixed amount needs MultiplierPercent
    // left at 0.
    if (record.MultiplierPercent > 0)
        return record.MultiplierPercent / 100 * record.BaseAmount;
    return record.Amount;
}

double SumPriceAllowances(const TInvoiceLine& line) { return SumLevel(line.Allowances, true); }
double SumPriceCharges(const TInvoiceLine& line) { return SumLevel(line.Charges, true); }
double SumLineAllowances(const TInvoiceLine& line) { return SumLevel(line.Allowances, false); }
double SumLineCharges(const TInvoiceLine& line) { return SumLevel(line.Charges, false); }

std::int32_t CountPriceAllowanceCharges(const TInvoiceLine& line, bool isCharge)
{
    return CountLevel(isCharge ? line.Charges : line.Allowances, true);
}

std::int32_t CountLineAllowanceCharges(const TInvoiceLine& line, bool isCharge)
{
    return CountLevel(isCharge ? line.Charges : line.Allowances, false);
}

double LineNetAmount(const TInvoiceLine& line)
{
    const LevelSums allowances = SumLevels(line.Allowances);
    const LevelSums charges = SumLevels(line.Charges);
    const double a = line.Price - allowances.price;
    const double b = (a + charges.price) * line.Quantity;
    // Traced with price 130, quantity 1 and line allowances of 10 % (13) and 20: a = 130, b = 130,
    // c = 97, and the result is 97.
    const double c = b - allowances.line;
    // Cents read to a millionth first: 0.285 is stored as 0.28499…, and its half cent still goes up.
    const double cents = std::round((c + charges.line) * 100 * 1e6) / 1e6;
    // floor(x + 0.5) moves a half cent towards plus infinity, so -28.5 cents gives -0.28 rather
    // than -0.29, which differs from RoundToCents.
    return std::floor(cents + 0.5) / 100;
}

double LineNetUnitPrice(const TInvoiceLine& line)
{
    return (line.Price - SumPriceAllowances(line)) + SumPriceCharges(line);
}

void AddLineAllowanceCharge(TInvoiceLine& line, TAllowanceCharge& record, bool isCharge)
{
    // Stored without its sign; whether the amount subtracts or adds follows from the list it
    // joins.
    record.Amount = std::fabs(record.Amount);
    record.VatPercent = line.VatPercent;
    // The base is taken from the line at this call; changing the price or quantity later leaves
    // BaseAmount as it is.
    record.BaseAmount = record.AppliesToPrice ? line.Price : line.Price * line.Quantity;
    record.TaxCategory = line.TaxCategory;
    record.TaxSchemeId = line.TaxSchemeId;
    if (record.Reason.empty())
        record.Reason = isCharge ? "Prirážka" : "Zľava";
    // Runs after the line's category is copied, so a record on a 0 % standard line becomes exempt
    // on its own.
    ExemptWhenZeroStandard(record.VatPercent, record.TaxCategory);
    (isCharge ? line.Charges : line.Allowances).push_back(record);
}

void AddInvoiceLine(TInvoiceDocument& document, const TInvoiceLine& line)
{
    // Copies, then delegates to the move overload, so the exemption rule lives in one place; the
    // caller's line keeps its category.
    AddInvoiceLine(document, TInvoiceLine(line));
}

void AddInvoiceLine(TInvoiceDocument& document, TInvoiceLine&& line)
{
    ExemptWhenZeroStandard(line.VatPercent, line.TaxCategory);
    document.Lines.push_back(std::move(line));
}

bool AddItemProperty(TInvoiceLine& line, std::string name, std::string value)
{
    if (name.empty() || value.empty())
        return false;
    line.Properties.push_back({std::move(name), std::move(value)});
    return true;
}
