/*
 * Recomputes, as gtest expectations on a parsed XML tree, what a written UBL Invoice or CreditNote
 * states. Amounts are compared as whole numbers of 1/10000 (Units, UnitsAt), so sums of lines,
 * document allowances and charges, and per-category taxable amounts must add up exactly. Only
 * quantity × net price and base × percentage amounts are allowed a slack of 200 units, which is
 * 0.02. Schema checks and golden-file regeneration go through xmllint and the environment rather
 * than the tree, and the Peppol checks walk the tree for codes, dates and forbidden characters.
 */
#include "UblChecks.h"

#include "xml/DM_XML.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using platform::XmlDocument;
using platform::XmlNode;

namespace {

// A decimal text as a whole number of 1/10000: exact for every amount, price and rate written.
long long Units(const std::string& text)
{
    // An empty text fails the expectation and then reads as 0.
    EXPECT_FALSE(text.empty());
    long long whole = 0, fraction = 0;
    int digits = 0;
    bool negative = false, afterPoint = false;
    for (const char c : text) {
        // A minus anywhere in the text negates the whole value.
        if (c == '-') {
            negative = true;
        } else if (c == '.') {
            afterPoint = true;
        } else if (afterPoint) {
            // Four decimals is all a 1/10000 unit holds; a fifth decimal fails the test.
            EXPECT_LT(digits, 4) << text;
            fraction = fraction * 10 + (c - '0');
            ++digits;
        } else {
            whole = whole * 10 + (c - '0');
        }
    }
    // Pads the fraction to four digits: "12.5" gives whole 12 and fraction 5, padded to 5000, so
    // 125000 units.
    for (; digits < 4; ++digits)
        fraction *= 10;
    const long long units = whole * 10000 + fraction;
    return negative ? -units : units;
}

// An empty text counts as zero, so an optional amount such as a prepaid or rounding amount drops
// out of the sums.
long long UnitsAt(XmlNode node, XmlPath path)
{
    const std::string text = TDM_XML::GetPathText(node, path);
    return text.empty() ? 0 : Units(text);
}

// Half away from zero, to a cent, of units × rate units / 100.
long long TaxOf(long long taxableUnits, long long rateUnits)
{
    // Units × rate units are in 1/10^8. Dividing by 10000 returns to units, and dividing by 100
    // applies the percentage. For example, 100.00 at 20% gives 1000000 × 200000 / 10000 / 100 =
    // 200000 units, which is 20.00.
    const long double exact = static_cast<long double>(taxableUnits) * rateUnits / 10000 / 100; // units
    const long double cents = exact / 100;
    // Adding ±0.5 before the cast truncates rounds half away from zero: 12.345 is 1234.5 cents,
    // becomes 1235, and returns as 123500 units; −12.345 gives −123500.
    const long long rounded = static_cast<long long>(cents < 0 ? cents - 0.5L : cents + 0.5L);
    return rounded * 100;
}

// Matches only direct children, by node name as written with its prefix ("cac:InvoiceLine");
// deeper nodes are not searched.
std::vector<XmlNode> Children(XmlNode node, std::string_view name)
{
    std::vector<XmlNode> found;
    for (const XmlNode& child : node.ChildNodes())
        if (child.NodeName() == name)
            found.push_back(child);
    return found;
}

} // namespace

std::vector<std::string> ChildNames(XmlNode node)
{
    std::vector<std::string> names;
    for (const XmlNode& child : node.ChildNodes())
        names.emplace_back(child.NodeName());
    return names;
}

bool RegeneratingGoldenFiles()
{
    // Only the exact value "1" turns regeneration on; unset, "0" or "true" leave it off.
    const char* value = std::getenv("VIVERADA_REGENERATE_GOLDEN");
    return value && std::string(value) == "1";
}

// Both schemas share the maindoc folder; only the file name depends on creditNote.
std::filesystem::path UblSchema(bool creditNote)
{
    return std::filesystem::path(SHARED_DIR) / "ubl-2.1" / "xsd" / "maindoc" /
           (creditNote ? "UBL-CreditNote-2.1.xsd" : "UBL-Invoice-2.1.xsd");
}

std::string SchemaCheckUnavailable(const std::filesystem::path& schema)
{
    // The schema is looked for first, so when both are missing the message names the schema
    // folder.
    if (!std::filesystem::exists(schema))
        return "UBL schemas not found at " + schema.string() + " (../shared is absent)";
    if (std::system("xmllint --version >/dev/null 2>&1") != 0)
        return "xmllint is not installed (Debian package libxml2-utils)";
    return {};
}

void ExpectValidAgainstSchema(const std::filesystem::path& file, const std::filesystem::path& schema)
{
    // 2>&1 sets xmllint's complaints beside the test output. Only its exit status is compared, and
    // it is nonzero when the file breaks the schema or cannot be read.
    const std::string command = "xmllint --noout --schema '" + schema.string() + "' '" + file.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

void ExpectTotalsAddUp(const XmlDocument& document)
{
    const XmlNode root = document.DocumentElement();
    // LocalName ignores any prefix on the root, while the children below are matched with their
    // usual cac:/cbc: prefixes.
    const bool creditNote = root.LocalName() == "CreditNote";
    const std::string_view lineName = creditNote ? "cac:CreditNoteLine" : "cac:InvoiceLine";
    const std::string_view quantityName = creditNote ? "cbc:CreditedQuantity" : "cbc:InvoicedQuantity";
    const XmlNode totals = TDM_XML::FindChild(root, "cac:LegalMonetaryTotal");

    long long lineSum = 0;
    // Keyed by category code and rate in units, so "S" at 20% and "S" at 10% need separate
    // subtotals. Lines and charges add to a key, and allowances subtract from it.
    std::map<std::pair<std::string, long long>, long long> taxable; // (category, rate) -> taxable
    for (const XmlNode& line : Children(root, lineName)) {
        SCOPED_TRACE("line " + TDM_XML::GetPathText(line, {"cbc:ID"}));
        const long long amount = UnitsAt(line, {"cbc:LineExtensionAmount"});
        lineSum += amount;
        taxable[{TDM_XML::GetPathText(line, {"cac:Item", "cac:ClassifiedTaxCategory", "cbc:ID"}),
                 UnitsAt(line, {"cac:Item", "cac:ClassifiedTaxCategory", "cbc:Percent"})}] += amount;

        // Line net amount = quantity × net price + line charges − line allowances, within 0.02;
        // the net price is never negative and may carry more decimals than an amount.
        const XmlNode price = TDM_XML::FindChild(line, "cac:Price");
        // A net price may carry more decimals than Units accepts, so it is read as a float and
        // scaled to units here.
        const long double net = static_cast<long double>(TDM_XML::GetPathFloat(price, {"cbc:PriceAmount"})) * 10000;
        EXPECT_FALSE(TDM_XML::GetPathText(price, {"cbc:PriceAmount"}).starts_with('-')) << "a negative net price";
        const long double quantity = TDM_XML::GetPathFloat(line, {quantityName});
        long long adjustments = 0;
        for (const XmlNode& record : Children(line, "cac:AllowanceCharge")) {
            const long long value = UnitsAt(record, {"cbc:Amount"});
            adjustments += TDM_XML::GetPathText(record, {"cbc:ChargeIndicator"}) == "true" ? value : -value;
        }
        // 200 units is 0.02. For example, quantity 3 at net 1.3333 gives 39999 units against a
        // stated 4.00 (40000), which is within.
        EXPECT_LE(std::abs(static_cast<long double>(amount) - (quantity * net + adjustments)), 200.0L);

        // A price allowance: net price = gross price − allowance; never a price charge.
        for (const XmlNode& record : Children(price, "cac:AllowanceCharge")) {
            EXPECT_EQ(TDM_XML::GetPathText(record, {"cbc:ChargeIndicator"}), "false");
            // Gross minus allowance must equal the net price exactly, in units.
            EXPECT_EQ(UnitsAt(price, {"cbc:PriceAmount"}), UnitsAt(record, {"cbc:BaseAmount"}) - UnitsAt(record, {"cbc:Amount"}));
            EXPECT_GE(UnitsAt(record, {"cbc:BaseAmount"}), 0) << "a negative gross price";
        }
    }

    long long allowances = 0, charges = 0;
    for (const XmlNode& record : Children(root, "cac:AllowanceCharge")) {
        const long long amount = UnitsAt(record, {"cbc:Amount"});
        const bool charge = TDM_XML::GetPathText(record, {"cbc:ChargeIndicator"}) == "true";
        (charge ? charges : allowances) += amount;
        taxable[{TDM_XML::GetPathText(record, {"cac:TaxCategory", "cbc:ID"}),
                 UnitsAt(record, {"cac:TaxCategory", "cbc:Percent"})}] += charge ? amount : -amount;
        if (!TDM_XML::GetPathText(record, {"cbc:BaseAmount"}).empty()) {
            const long long percent = UnitsAt(record, {"cbc:MultiplierFactorNumeric"});
            // ASSERT leaves this function at once, so the document totals below go unchecked for
            // this document.
            ASSERT_NE(percent, 0) << "a base amount without its percentage";
            // Amount equals base × percentage / 100 within 0.02. A base of 200.00 (2000000) at 2.5
            // (25000) gives 2000000 × 25000 / 10000 / 100 = 50000 units, which is 5.00.
            EXPECT_LE(std::abs(amount - UnitsAt(record, {"cbc:BaseAmount"}) * percent / 10000 / 100), 200);
        }
    }

    EXPECT_EQ(lineSum, UnitsAt(totals, {"cbc:LineExtensionAmount"}));
    EXPECT_EQ(allowances, UnitsAt(totals, {"cbc:AllowanceTotalAmount"}));
    EXPECT_EQ(charges, UnitsAt(totals, {"cbc:ChargeTotalAmount"}));
    const long long taxExclusive = UnitsAt(totals, {"cbc:TaxExclusiveAmount"});
    EXPECT_EQ(taxExclusive, lineSum - allowances + charges);

    const XmlNode taxTotal = TDM_XML::FindChild(root, "cac:TaxTotal");
    long long taxSum = 0;
    std::size_t subtotals = 0;
    for (const XmlNode& subtotal : Children(taxTotal, "cac:TaxSubtotal")) {
        const std::string category = TDM_XML::GetPathText(subtotal, {"cac:TaxCategory", "cbc:ID"});
        const long long rate = UnitsAt(subtotal, {"cac:TaxCategory", "cbc:Percent"});
        SCOPED_TRACE(category + " " + std::to_string(rate));
        const long long subtotalTaxable = UnitsAt(subtotal, {"cbc:TaxableAmount"});
        const long long tax = UnitsAt(subtotal, {"cbc:TaxAmount"});
        // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
        // operator[] inserts a key no line named, which the count check below then catches.
        EXPECT_EQ(subtotalTaxable, (taxable[{category, rate}]));
        // Each subtotal's VAT is rounded on its own, and the VAT total must be the sum of these
        // rounded amounts.
        EXPECT_EQ(tax, TaxOf(subtotalTaxable, rate));
        taxSum += tax;
        ++subtotals;
    }
    // The counts match only when every key the lines and records made has its subtotal; a missing
    // subtotal leaves taxable larger.
    EXPECT_EQ(subtotals, taxable.size()) << "one subtotal per category and rate";
    EXPECT_EQ(UnitsAt(taxTotal, {"cbc:TaxAmount"}), taxSum);
    const long long taxInclusive = UnitsAt(totals, {"cbc:TaxInclusiveAmount"});
    EXPECT_EQ(taxInclusive, taxExclusive + taxSum);
    // Payable is tax-inclusive minus prepaid plus rounding; an empty prepaid or rounding amount
    // counts as 0.
    EXPECT_EQ(UnitsAt(totals, {"cbc:PayableAmount"}), taxInclusive - UnitsAt(totals, {"cbc:PrepaidAmount"}) +
                                                          UnitsAt(totals, {"cbc:PayableRoundingAmount"}));
}

void ExpectNothingEmpty(XmlNode element, const std::string& path)
{
    // The path grows by one name per level, as in "/Invoice/cac:InvoiceLine/cbc:ID", so a failure
    // names where the empty element sits.
    const std::string here = path + "/" + std::string(element.NodeName());
    // Text made only of blanks, tabs and line breaks does not count as content.
    bool content = false;
    for (const XmlNode& child : element.ChildNodes()) {
        if (child.IsElement()) {
            content = true;
            ExpectNothingEmpty(child, here);
        } else if (child.NodeValue().find_first_not_of(" \t\r\n") != std::string::npos) {
            content = true;
        }
    }
    EXPECT_TRUE(content) << here << " is empty";
    // Only these four attributes are checked. A value of spaces alone fails, while a tab counts as
    // content.
    for (const char* attribute : {"currencyID", "schemeID", "schemeAgencyID", "unitCode"}) {
        if (element.HasAttribute(attribute)) {
            EXPECT_NE(element.Attribute(attribute).find_first_not_of(' '), std::string::npos) << here << "@" << attribute;
        }
    }
}

bool HoldsForbiddenXmlCharacter(std::string_view text)
{
    // Works on UTF-8 bytes. The third byte masked with 0xFE matches both BE and BF, so one test
    // covers U+FFFE and U+FFFF, and i + 2 < size keeps the look inside the text.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return true;
        // U+FFFE and U+FFFF: EF BF BE, EF BF BF.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
            return true;
    }
    return false;
}

namespace {

void ExpectNoForbiddenCharacter(XmlNode node, const std::string& path)
{
    const std::string here = path + "/" + std::string(node.NodeName());
    for (const XmlNode& child : node.ChildNodes()) {
        if (child.IsElement())
            ExpectNoForbiddenCharacter(child, here);
        else
            EXPECT_FALSE(HoldsForbiddenXmlCharacter(child.NodeValue())) << here;
    }
    // Attribute is read for the same four names whether or not the node has them.
    for (const char* attribute : {"currencyID", "schemeID", "schemeAgencyID", "unitCode"})
        EXPECT_FALSE(HoldsForbiddenXmlCharacter(node.Attribute(attribute))) << here << "@" << attribute;
}

} // namespace

void ExpectPeppolRulesHold(const XmlDocument& document)
{
    const XmlNode root = document.DocumentElement();
    const bool creditNote = root.LocalName() == "CreditNote";
    // Only codes 30 and 58 also need the payee's account ID; any other code needs just to be
    // present.
    for (const XmlNode& means : Children(root, "cac:PaymentMeans")) {
        const std::string code = TDM_XML::GetPathText(means, {"cbc:PaymentMeansCode"});
        SCOPED_TRACE("payment means " + code);
        EXPECT_FALSE(code.empty());
        if (code == "30" || code == "58") {
            EXPECT_NE(TDM_XML::GetPathText(means, {"cac:PayeeFinancialAccount", "cbc:ID"}), "")
                << "a credit transfer without the payee's account (BR-61)";
        }
    }
    // Read as a float, any payable amount above zero, however small, needs a due date or payment
    // terms.
    if (TDM_XML::GetPathFloat(root, {"cac:LegalMonetaryTotal", "cbc:PayableAmount"}) > 0) {
        // A CreditNote states its due date under cac:PaymentMeans, and an Invoice states it as
        // cbc:DueDate at the root.
        const bool dueDate = creditNote ? !TDM_XML::GetPathText(root, {"cac:PaymentMeans", "cbc:PaymentDueDate"}).empty()
                                        : !TDM_XML::GetPathText(root, {"cbc:DueDate"}).empty();
        EXPECT_TRUE(dueDate || !TDM_XML::GetPathText(root, {"cac:PaymentTerms", "cbc:Note"}).empty())
            << "an amount due without due date or payment terms (BR-CO-25)";
    }
    for (const XmlNode& subtotal : Children(TDM_XML::FindChild(root, "cac:TaxTotal"), "cac:TaxSubtotal")) {
        const XmlNode category = TDM_XML::FindChild(subtotal, "cac:TaxCategory");
        const std::string code = TDM_XML::GetPathText(category, {"cbc:ID"});
        SCOPED_TRACE("VAT category " + code);
        const double rate = TDM_XML::GetPathFloat(category, {"cbc:Percent"});
        const bool reason = !TDM_XML::GetPathText(category, {"cbc:TaxExemptionReasonCode"}).empty() ||
                            !TDM_XML::GetPathText(category, {"cbc:TaxExemptionReason"}).empty();
        // Compared as doubles: Z and the exemption categories need exactly 0.
        if (code == "S") {
            EXPECT_GT(rate, 0);
            EXPECT_FALSE(reason);
        } else if (code == "Z") {
            EXPECT_EQ(rate, 0);
            EXPECT_FALSE(reason);
        } else if (code == "E" || code == "AE" || code == "K" || code == "G") {
            EXPECT_EQ(rate, 0);
            EXPECT_TRUE(reason) << "an exemption without its reason";
        } else {
            // Any other code, an empty one included, fails.
            ADD_FAILURE() << "a category the writers do not state";
        }
    }
    // Runs over the whole tree from the root, starting with an empty path.
    ExpectNoForbiddenCharacter(root, "");
}

void ExpectSameTotalsButPayable(const TInvoiceDocument& actual, const TInvoiceDocument& expected)
{
    // Each stated total must match exactly; the payable amount is not compared.
    EXPECT_EQ(actual.ReceivedLineExtensionAmount, expected.ReceivedLineExtensionAmount);
    EXPECT_EQ(actual.ReceivedAllowanceTotalAmount, expected.ReceivedAllowanceTotalAmount);
    EXPECT_EQ(actual.ReceivedChargeTotalAmount, expected.ReceivedChargeTotalAmount);
    EXPECT_EQ(actual.ReceivedTaxExclusiveAmount, expected.ReceivedTaxExclusiveAmount);
    EXPECT_EQ(actual.ReceivedTaxAmount, expected.ReceivedTaxAmount);
    EXPECT_EQ(actual.ReceivedTaxInclusiveAmount, expected.ReceivedTaxInclusiveAmount);
}
