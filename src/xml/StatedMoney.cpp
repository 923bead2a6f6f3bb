#include "xml/StatedMoney.h"

#include "model/DocumentTotals.h"
#include "model/LineAmounts.h"
#include "model/TaxCategory.h"
#include "platform/NumberText.h"
#include "xml/DM_XML.h"

#include <cmath>
#include <map>

namespace {

// A cent, less what binary fractions add to a difference of exactly one (2800 − 2799.99 is
// 0.0099999…).
constexpr double kCent = 0.0099;

bool DiffersByACent(double stated, double computed)
{
    return std::fabs(stated - computed) >= kCent;
}

// Half of the last of a price's four decimals, as prices are written.
constexpr double kHalfPriceUnit = 0.00005;

bool TooLarge(double amount)
{
    return std::fabs(amount) >= LargestAmount;
}

// As the document states it: "2799.99", "400".
std::string Stated(double amount)
{
    return TDM_XML::FormatDecimal(amount);
}

// As the model states it: "2800.00".
std::string Computed(double amount)
{
    return TDM_XML::FormatAmount(amount);
}

// Returns the lines' amounts added up in their order, as CalcLineExtensionAmount adds them.
double CompareLines(const TInvoiceDocument& document, const TStatedMoney& stated, std::vector<std::string>& differences)
{
    double sum = 0;
    for (std::size_t i = 0; i < document.Lines.size() && i < stated.Lines.size(); ++i) {
        const TInvoiceLine& line = document.Lines[i];
        const TStatedLine& statedLine = stated.Lines[i];
        // Named only when it differs: most lines do not.
        const auto name = [&] { return LineName(statedLine.Id, i + 1); };
        const double amount = LineNetAmount(line);
        sum += amount;
        if (TooLarge(amount)) {
            differences.push_back(name() + ": suma riadku " + platform::FormatFixed(amount, 2) +
                                  " je príliš veľká: program ju nevie viesť presne na centy" + PartlyReadNote);
            continue;
        }
        if (statedLine.LineExtensionAmount && DiffersByACent(*statedLine.LineExtensionAmount, amount))
            differences.push_back(name() + ": suma riadku (cbc:LineExtensionAmount) je v doklade " +
                                  Stated(*statedLine.LineExtensionAmount) +
                                  ", program z množstva, ceny, zliav a prirážok vypočíta " + Computed(amount) +
                                  PartlyReadNote);
        // The net price is the gross price less the price allowance; a document may state
        // both so that they disagree.
        const double netPrice = LineNetUnitPrice(line) * statedLine.BaseQuantity;
        // Prices have four decimals: a difference below the cent is still another price.
        if (std::fabs(statedLine.PriceAmount - netPrice) >= kHalfPriceUnit)
            differences.push_back(name() + ": cena po zľave (cbc:PriceAmount) je v doklade " +
                                  Stated(statedLine.PriceAmount) + ", program zo základnej ceny a zľavy vypočíta " +
                                  TDM_XML::FormatPrice(netPrice) + PartlyReadNote);
    }
    return sum;
}

// The model turns a 0 % standard-rated line into an exempt one; its group is that one.
TVatKey GroupKey(const TTaxSubtotal& subtotal)
{
    const bool exempt = subtotal.VatPercent == 0 && subtotal.TaxCategory == tcStandard;
    return {subtotal.VatPercent, exempt ? tcExempt : subtotal.TaxCategory};
}

// Returns whether it built the document's VAT breakdown.
bool CompareGroups(TInvoiceDocument& document, std::vector<std::string>& differences)
{
    // A document that states no group leaves them to the model: nothing is stated otherwise.
    if (document.ReceivedTaxSubtotals.empty())
        return false;
    BuildVatBreakdown(document);
    std::map<TVatKey, std::int32_t> positions;
    std::int32_t position = 0;
    for (const auto& entry : document.VatBreakdown)
        positions.emplace(entry.first, position++);
    std::map<TVatKey, bool> stated;
    for (const TTaxSubtotal& subtotal : document.ReceivedTaxSubtotals) {
        const TVatKey key = GroupKey(subtotal);
        const std::string name = GroupName(subtotal.TaxCategory, subtotal.VatPercent);
        if (!stated.emplace(key, true).second) {
            differences.push_back(name + " je v doklade uvedená viac ráz" + PartlyReadNote);
            continue;
        }
        const auto found = positions.find(key);
        if (found == positions.end()) {
            if (DiffersByACent(subtotal.TaxableAmount, 0) || DiffersByACent(subtotal.TaxAmount, 0))
                differences.push_back(name + ": doklad uvádza základ dane " + Stated(subtotal.TaxableAmount) +
                                      " a DPH " + Stated(subtotal.TaxAmount) +
                                      ", program z riadkov, zliav a prirážok v nej nevypočíta nič" + PartlyReadNote);
            continue;
        }
        const double taxable = RoundToCents(GetVatSubtotalTaxableAmount(document, found->second));
        const double tax = CalcVatSubtotalTaxAmount(document, found->second);
        if (DiffersByACent(subtotal.TaxableAmount, taxable))
            differences.push_back(name + ": základ dane (cbc:TaxableAmount) je v doklade " +
                                  Stated(subtotal.TaxableAmount) + ", program z riadkov, zliav a prirážok vypočíta " +
                                  Computed(taxable) + PartlyReadNote);
        else if (DiffersByACent(subtotal.TaxAmount, tax))
            differences.push_back(name + ": DPH (cbc:TaxAmount) je v doklade " + Stated(subtotal.TaxAmount) +
                                  ", program zo základu dane " + Computed(taxable) + " vypočíta " + Computed(tax) +
                                  PartlyReadNote);
    }
    for (const auto& [key, at] : positions) {
        if (stated.count(key) != 0)
            continue;
        const double taxable = GetVatSubtotalTaxableAmount(document, at);
        const double tax = CalcVatSubtotalTaxAmount(document, at);
        if (DiffersByACent(taxable, 0) || DiffersByACent(tax, 0))
            differences.push_back(GroupName(key.TaxCategory, key.VatPercent) +
                                  ": doklad ju neuvádza, program z riadkov, zliav a prirážok vypočíta základ dane " +
                                  Computed(taxable) + " a DPH " + Computed(tax) + PartlyReadNote);
    }
    return true;
}

// `lineExtension` is the lines' amounts added up, `breakdownBuilt` whether the VAT breakdown is
// built already: each total once, added up as the model adds them.
void CompareTotals(TInvoiceDocument& document, const TStatedMoney& stated, std::vector<std::string>& differences,
                   double lineExtension, bool breakdownBuilt)
{
    const double allowanceTotal = CalcAllowanceTotalAmount(document);
    const double chargeTotal = CalcChargeTotalAmount(document);
    const double taxExclusive = (lineExtension - allowanceTotal) + chargeTotal;
    const double taxTotal = breakdownBuilt ? SumBreakdownVat(document) : CalcTaxTotalAmount(document);
    const double taxInclusive = taxTotal + taxExclusive;
    // The payable amount as the writers state it.
    const double payable = StatedPayableAmount(taxInclusive, document.Header);
    const struct {
        const char* element;
        const std::optional<double>& stated;
        double computed;
    } totals[] = {
        {"cbc:LineExtensionAmount", stated.LineExtensionAmount, lineExtension},
        {"cbc:AllowanceTotalAmount", stated.AllowanceTotalAmount, allowanceTotal},
        {"cbc:ChargeTotalAmount", stated.ChargeTotalAmount, chargeTotal},
        {"cbc:TaxExclusiveAmount", stated.TaxExclusiveAmount, taxExclusive},
        {"cbc:TaxAmount", stated.TaxAmount, taxTotal},
        {"cbc:TaxInclusiveAmount", stated.TaxInclusiveAmount, taxInclusive},
        {"cbc:PayableAmount", stated.PayableAmount, payable},
    };
    for (const auto& total : totals) {
        if (TooLarge(total.computed))
            differences.push_back(std::string("Suma ") + total.element + " " + platform::FormatFixed(total.computed, 2) +
                                  " je príliš veľká: program ju nevie viesť presne na centy" + PartlyReadNote);
        else if (total.stated && DiffersByACent(*total.stated, total.computed))
            differences.push_back(std::string("Suma ") + total.element + " je v doklade " + Stated(*total.stated) +
                                  ", program z riadkov, zliav a prirážok vypočíta " + Computed(total.computed) +
                                  PartlyReadNote);
    }
}

} // namespace

std::string Shortened(std::string_view text)
{
    if (text.size() <= 40)
        return std::string(text);
    std::size_t end = 40;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end; // never inside a character
    return std::string(text.substr(0, end)) + "…";
}

std::string GroupName(TTaxCategory category, double percent)
{
    return "Skupina DPH " + TaxCategoryToCode(category) + " " + TDM_XML::FormatDecimal(percent) + " %";
}

std::string LineName(const std::string& id, std::size_t position)
{
    if (id.empty())
        return "Riadok č. " + platform::FormatInt(static_cast<long long>(position));
    // The ID comes from outside: short, on one line.
    std::string shown = Shortened(id);
    for (char& c : shown)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    return "Riadok \"" + shown + "\"";
}

std::vector<std::string> StatedMoneyDifferences(TInvoiceDocument& document, const TStatedMoney& stated)
{
    std::vector<std::string> differences;
    double lineExtension = CompareLines(document, stated, differences);
    if (stated.Lines.size() != document.Lines.size())
        lineExtension = CalcLineExtensionAmount(document); // lines the comparison did not reach
    const bool breakdownBuilt = differences.empty() && CompareGroups(document, differences);
    if (differences.empty())
        CompareTotals(document, stated, differences, lineExtension, breakdownBuilt);
    return differences;
}
