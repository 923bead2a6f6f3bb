/*
 * Computes a document's totals. Line nets, and the allowances and charges rounded to cents, are
 * summed per VAT rate and category into document.VatBreakdown. VAT is taken per breakdown entry,
 * rounded to cents. Breakdown positions are valid only until the next BuildVatBreakdown, which the
 * tax-total functions call themselves.
 */
#include "model/DocumentTotals.h"

#include "model/LineAmounts.h"

#include <cmath>

namespace {

// Position counts entries in the map's key order; std::next walks there step by step. A negative
// or past-the-end position gives nullptr, and the getters then return 0 or tcStandard.
const TTaxSubtotal* EntryAt(const TInvoiceDocument& document, std::int32_t position)
{
    if (position < 0 || static_cast<std::size_t>(position) >= document.VatBreakdown.size())
        return nullptr;
    return &std::next(document.VatBreakdown.begin(), position)->second;
}

// Amounts with the same percent and category accumulate in one entry; a new entry starts with the
// given amount.
void AddToBreakdown(TVatBreakdown& breakdown, double vatPercent, TTaxCategory category, double amount)
{
    const TVatKey key{vatPercent, category};
    const auto it = breakdown.find(key);
    if (it == breakdown.end())
        breakdown.emplace(key, TTaxSubtotal{vatPercent, amount, 0, category});
    else
        it->second.TaxableAmount = it->second.TaxableAmount + amount;
}

// Each record is rounded to cents before adding, so the result is a sum of rounded amounts.
double SumDocumentRecords(const std::vector<TAllowanceCharge>& records)
{
    double sum = 0;
    for (const TAllowanceCharge& record : records)
        sum += DocumentAllowanceChargeAmount(record);
    return sum;
}

} // namespace

// Reads the breakdown as it stands without rebuilding it; it is stale or empty unless
// BuildVatBreakdown ran after the last change.
double SumBreakdownVat(const TInvoiceDocument& document)
{
    double sum = 0;
    const auto count = static_cast<std::int32_t>(document.VatBreakdown.size());
    for (std::int32_t position = 0; position < count; ++position)
        sum += CalcVatSubtotalTaxAmount(document, position);
    return sum;
}

double WholeCents(double amount)
{
    // Rounds at the sixth decimal of a cent first: 1.005 * 100 yields 100.49999999999999, which
    // becomes 100.5 and then 101 (std::round goes half away from zero, so -1.005 gives -101).
    const double cents = std::round(amount * 100 * 1e6) / 1e6;
    return std::round(cents);
}

double RoundToCents(double amount)
{
    return WholeCents(amount) / 100;
}

double DocumentAllowanceChargeAmount(const TAllowanceCharge& record)
{
    return RoundToCents(EffectiveAmount(record));
}

// Clears and rebuilds from scratch. Allowances enter as negative amounts in their entry; line nets
// go in unrounded. Returns the number of entries.
std::int32_t BuildVatBreakdown(TInvoiceDocument& document)
{
    TVatBreakdown& breakdown = document.VatBreakdown;
    breakdown.clear();
    for (const TInvoiceLine& line : document.Lines)
        AddToBreakdown(breakdown, line.VatPercent, line.TaxCategory, LineNetAmount(line));
    for (const TAllowanceCharge& charge : document.Charges)
        AddToBreakdown(breakdown, charge.VatPercent, charge.TaxCategory, DocumentAllowanceChargeAmount(charge));
    for (const TAllowanceCharge& allowance : document.Allowances)
        AddToBreakdown(breakdown, allowance.VatPercent, allowance.TaxCategory,
                       -DocumentAllowanceChargeAmount(allowance));
    return static_cast<std::int32_t>(breakdown.size());
}

double GetVatSubtotalPercent(const TInvoiceDocument& document, std::int32_t position)
{
    const TTaxSubtotal* entry = EntryAt(document, position);
    return entry ? entry->VatPercent : 0;
}

double GetVatSubtotalTaxableAmount(const TInvoiceDocument& document, std::int32_t position)
{
    const TTaxSubtotal* entry = EntryAt(document, position);
    return entry ? entry->TaxableAmount : 0;
}

TTaxCategory GetVatSubtotalCategory(const TInvoiceDocument& document, std::int32_t position)
{
    const TTaxSubtotal* entry = EntryAt(document, position);
    return entry ? entry->TaxCategory : tcStandard;
}

double CalcVatSubtotalTaxAmount(const TInvoiceDocument& document, std::int32_t position)
{
    const TTaxSubtotal* entry = EntryAt(document, position);
    if (!entry)
        return 0;
    // From the taxable amount as written: a sum of lines may lie a binary hair below a half cent of VAT.
    return RoundToCents(RoundToCents(entry->TaxableAmount) * entry->VatPercent / 100);
}

double CalcLineExtensionAmount(const TInvoiceDocument& document)
{
    double sum = 0;
    for (const TInvoiceLine& line : document.Lines)
        sum += LineNetAmount(line);
    return sum;
}

double CalcAllowanceTotalAmount(const TInvoiceDocument& document)
{
    return SumDocumentRecords(document.Allowances);
}

double CalcChargeTotalAmount(const TInvoiceDocument& document)
{
    return SumDocumentRecords(document.Charges);
}

double CalcTaxExclusiveAmount(const TInvoiceDocument& document)
{
    // Line nets are unrounded here, while allowances and charges are summed already rounded to
    // cents.
    return (CalcLineExtensionAmount(document) - CalcAllowanceTotalAmount(document)) + CalcChargeTotalAmount(document);
}

// Rebuilds the breakdown as a side effect, so earlier breakdown positions may now name other
// entries.
double CalcTaxTotalAmount(TInvoiceDocument& document)
{
    BuildVatBreakdown(document);
    return SumBreakdownVat(document);
}

double CalcTaxInclusiveAmount(TInvoiceDocument& document)
{
    const double taxExclusive = CalcTaxExclusiveAmount(document);
    // The rebuild keeps the VAT consistent with the current lines; the result is the sum of
    // per-entry rounded VAT, not VAT on the total.
    BuildVatBreakdown(document);
    return SumBreakdownVat(document) + taxExclusive;
}

double CalcPayableAmount(TInvoiceDocument& document)
{
    // Prepaid and rounding amounts are used unrounded here, unlike StatedPayableAmount.
    return (CalcTaxInclusiveAmount(document) + document.Header.PayableRoundingAmount) - document.Header.PrepaidAmount;
}

double StatedPayableAmount(double taxInclusive, const TDocumentHeader& header)
{
    // Rounds every term to cents before combining: a tax-inclusive 100.004 with 10.005 prepaid
    // gives 100.00 - 10.01 = 89.99.
    return RoundToCents(taxInclusive) - RoundToCents(header.PrepaidAmount) + RoundToCents(header.PayableRoundingAmount);
}
