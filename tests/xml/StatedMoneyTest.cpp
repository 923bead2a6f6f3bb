/*
 * Composes UBL Invoice text from small string builders, reads it with LoadUblDocument and checks
 * the money, tax categories, dates and namespaces the reader takes from it. Invoice wraps a body
 * in a fixed header with both parties. Line, Price, TaxTotal, Totals and Record build the body,
 * and InDollars and ExemptInvoice derive variants of it. A valid document must read with an empty
 * failure text, and the credit note MakeCreditNote makes of it, written by TDM_XML::CreditNoteXml,
 * must read back to the same money. Any other document must read partly, with a failure text
 * naming the element and values concerned.
 */
#include "xml/UblReader.h"

#include "UblChecks.h"
#include "config/Settings.h"
#include "model/CreditNote.h"
#include "model/DocumentTotals.h"
#include "model/LineAmounts.h"
#include "platform/DateTime.h"
#include "xml/DM_XML.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// An Invoice around `body`, its header first.
std::string Invoice(const std::string& body, const std::string& issueDate = "2026-03-02")
{
    // The body follows the customer party, so callers pass document-level allowances and charges,
    // tax totals, monetary totals and lines, in that order. issueDate is spliced in as given,
    // which lets one test write a time and a zone into it.
    return R"(<?xml version="1.0" encoding="UTF-8"?><Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" )"
           R"(xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" )"
           R"(xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">)"
           "<cbc:ID>F-1</cbc:ID><cbc:IssueDate>" +
           issueDate +
           "</cbc:IssueDate><cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>"
           "<cac:AccountingSupplierParty><cac:Party><cbc:EndpointID schemeID=\"0245\">2020000001</cbc:EndpointID>"
           "<cac:PartyName><cbc:Name>Dodávateľ</cbc:Name></cac:PartyName></cac:Party></cac:AccountingSupplierParty>"
           "<cac:AccountingCustomerParty><cac:Party><cbc:EndpointID schemeID=\"0245\">2020000002</cbc:EndpointID>"
           "<cac:PartyName><cbc:Name>Odberateľ</cbc:Name></cac:PartyName></cac:Party></cac:AccountingCustomerParty>" +
           body + "</Invoice>";
}

// A tax category; `reason` (exemption reason elements) follows the rate.
std::string Category(const std::string& element, const std::string& code, const std::string& percent,
                     const std::string& reason = "")
{
    // A percent of "-" leaves cbc:Percent out, while "" writes it empty; the partial cases use
    // these for a missing and an empty rate. `reason` sits between the rate and cac:TaxScheme.
    return "<cac:" + element + "><cbc:ID>" + code + "</cbc:ID>" +
           (percent == "-" ? "" : "<cbc:Percent>" + percent + "</cbc:Percent>") + reason +
           "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:" + element + ">";
}

// Takes the code as given, spaces and case included, so cases can test trimmed and mixed-case
// codes.
std::string ReasonCode(const std::string& code)
{
    return "<cbc:TaxExemptionReasonCode>" + code + "</cbc:TaxExemptionReasonCode>";
}

// Several of these may follow one another, as in the case that adds other words to the model's own
// text.
std::string ReasonText(const std::string& text)
{
    return "<cbc:TaxExemptionReason>" + text + "</cbc:TaxExemptionReason>";
}

// One line: its ID, quantity, stated line amount, item at `code` and `percent` ("-" leaves the
// rate out), the whole cac:Price element, line-level records.
std::string NumberedLine(const std::string& id, const std::string& quantity, const std::string& amount,
                         const std::string& price, const std::string& code = "S", const std::string& percent = "20",
                         const std::string& records = "")
{
    // `records` lands after the line amount and before cac:Item, which is where line allowances
    // and charges, or a second cbc:LineExtensionAmount, are placed. `price` is spliced whole, so
    // "" gives a line without cac:Price. The quantity carries unitCode C62.
    return "<cac:InvoiceLine><cbc:ID>" + id + "</cbc:ID><cbc:InvoicedQuantity unitCode=\"C62\">" + quantity +
           "</cbc:InvoicedQuantity><cbc:LineExtensionAmount currencyID=\"EUR\">" + amount +
           "</cbc:LineExtensionAmount>" + records + "<cac:Item><cbc:Name>Tovar</cbc:Name>" +
           Category("ClassifiedTaxCategory", code, percent) + "</cac:Item>" + price + "</cac:InvoiceLine>";
}

// Line 1.
std::string Line(const std::string& quantity, const std::string& amount, const std::string& price,
                 const std::string& code = "S", const std::string& percent = "20", const std::string& records = "")
{
    // Every single-line case uses ID 1, which is why failure texts are expected to name line "1".
    return NumberedLine("1", quantity, amount, price, code, percent, records);
}

std::string Price(const std::string& amount, const std::string& more = "")
{
    // `more` follows the amount inside cac:Price: a cbc:BaseQuantity, a price allowance or charge,
    // or both in either order.
    return "<cac:Price><cbc:PriceAmount currencyID=\"EUR\">" + amount + "</cbc:PriceAmount>" + more + "</cac:Price>";
}

std::string PriceAllowance(const std::string& amount, const std::string& baseAmount = "")
{
    // Always an allowance. The base amount, which is the gross price, is written only when given,
    // so cases cover both stating it and leaving the reader to derive it: net 9.00 plus allowance
    // 1.00 gives gross 10.00.
    return "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator><cbc:Amount currencyID=\"EUR\">" +
           amount + "</cbc:Amount>" +
           (baseAmount.empty() ? "" : "<cbc:BaseAmount currencyID=\"EUR\">" + baseAmount + "</cbc:BaseAmount>") +
           "</cac:AllowanceCharge>";
}

// A document-level allowance or charge: percentage and base amount left out when "".
std::string Record(const std::string& indicator, const std::string& amount, const std::string& percent,
                   const std::string& base, const std::string& code, const std::string& rate)
{
    // The reason text is fixed. The optional factor comes before the amount and the optional base
    // after it, followed by the record's own tax category at `code` and `rate`.
    return "<cac:AllowanceCharge><cbc:ChargeIndicator>" + indicator +
           "</cbc:ChargeIndicator><cbc:AllowanceChargeReason>Dôvod</cbc:AllowanceChargeReason>" +
           (percent.empty() ? "" : "<cbc:MultiplierFactorNumeric>" + percent + "</cbc:MultiplierFactorNumeric>") +
           "<cbc:Amount currencyID=\"EUR\">" + amount + "</cbc:Amount>" +
           (base.empty() ? "" : "<cbc:BaseAmount currencyID=\"EUR\">" + base + "</cbc:BaseAmount>") +
           Category("TaxCategory", code, rate) + "</cac:AllowanceCharge>";
}

// A document-level allowance or charge of `amount` at S 20 %.
std::string DocumentRecord(const std::string& indicator, const std::string& amount)
{
    // No factor or base, so the reader has only the amount to take.
    return Record(indicator, amount, "", "", "S", "20");
}

std::string Subtotal(const std::string& taxable, const std::string& tax, const std::string& code,
                     const std::string& percent, const std::string& reason = "")
{
    // `reason` ends up inside the subtotal's TaxCategory, which is where ExemptInvoice states a
    // group's exemption reason.
    return "<cac:TaxSubtotal><cbc:TaxableAmount currencyID=\"EUR\">" + taxable +
           "</cbc:TaxableAmount><cbc:TaxAmount currencyID=\"EUR\">" + tax + "</cbc:TaxAmount>" +
           Category("TaxCategory", code, percent, reason) + "</cac:TaxSubtotal>";
}

// An exempt invoice of one line of 100.00: `groupReason` and `lineReason` state the exemption
// reason of its VAT group and of its line, `records` its document-level allowances and charges;
// `code` is its category.
std::string ExemptInvoice(const std::string& groupReason, const std::string& lineReason = "",
                          const std::string& code = "E", const std::string& records = "")
{
    // Every amount is fixed at 100.00, with zero VAT at rate 0, so only the reasons and the
    // category vary between cases. `records` precede the TaxTotal, and the line's quantity states
    // no unit code.
    return Invoice(records + "<cac:TaxTotal><cbc:TaxAmount currencyID=\"EUR\">0.00</cbc:TaxAmount>" +
                   Subtotal("100.00", "0.00", code, "0", groupReason) +
                   "</cac:TaxTotal><cac:LegalMonetaryTotal><cbc:LineExtensionAmount currencyID=\"EUR\">100.00"
                   "</cbc:LineExtensionAmount><cbc:TaxExclusiveAmount currencyID=\"EUR\">100.00"
                   "</cbc:TaxExclusiveAmount><cbc:TaxInclusiveAmount currencyID=\"EUR\">100.00"
                   "</cbc:TaxInclusiveAmount><cbc:PayableAmount currencyID=\"EUR\">100.00</cbc:PayableAmount>"
                   "</cac:LegalMonetaryTotal><cac:InvoiceLine><cbc:ID>1</cbc:ID><cbc:InvoicedQuantity>1"
                   "</cbc:InvoicedQuantity><cbc:LineExtensionAmount currencyID=\"EUR\">100.00"
                   "</cbc:LineExtensionAmount><cac:Item><cbc:Name>Tovar</cbc:Name>" +
                   Category("ClassifiedTaxCategory", code, "0", lineReason) + "</cac:Item>" +
                   "<cac:Price><cbc:PriceAmount currencyID=\"EUR\">100.00</cbc:PriceAmount></cac:Price>"
                   "</cac:InvoiceLine>");
}

// The document in US dollars, as a foreign-currency invoice: `taxCurrency` its VAT accounting
// currency ("" none), `vatTotal` a further TaxTotal after its own ("" none).
std::string InDollars(std::string xml, const std::string& taxCurrency = "", const std::string& vatTotal = "")
{
    // Every "EUR" in the text becomes "USD", in currencyID attributes and cbc:DocumentCurrencyCode
    // alike. The search resumes at the replaced position, which cannot match again since "USD"
    // differs.
    for (std::size_t at = xml.find("EUR"); at != std::string::npos; at = xml.find("EUR", at))
        xml.replace(at, 3, "USD");
    if (!taxCurrency.empty()) {
        const std::string after = "</cbc:DocumentCurrencyCode>";
        // The tax currency code goes right after the document currency code, ahead of both
        // parties.
        xml.insert(xml.find(after) + after.size(), "<cbc:TaxCurrencyCode>" + taxCurrency + "</cbc:TaxCurrencyCode>");
    }
    const std::string afterTotal = "</cac:TaxTotal>";
    // Callers pass documents that hold a cac:TaxTotal. The extra total lands right after the first
    // one, and an empty `vatTotal` leaves the text unchanged.
    xml.insert(xml.find(afterTotal) + afterTotal.size(), vatTotal);
    return xml;
}

// A TaxTotal of the VAT alone, in `currency`.
std::string VatTotalIn(const std::string& currency, const std::string& amount)
{
    // No subtotals, only one amount in `currency`, taken as given. Cases use it for a second
    // statement of the same VAT and for VAT in another currency.
    return "<cac:TaxTotal><cbc:TaxAmount currencyID=\"" + currency + "\">" + amount + "</cbc:TaxAmount></cac:TaxTotal>";
}

// The tax total of `total` around its subtotals.
std::string TaxTotalOf(const std::string& total, const std::string& subtotals)
{
    // The currency is fixed at EUR, which InDollars rewrites along with the rest.
    return "<cac:TaxTotal><cbc:TaxAmount currencyID=\"EUR\">" + total + "</cbc:TaxAmount>" + subtotals + "</cac:TaxTotal>";
}

// The tax total with one subtotal of `code` and `percent`.
std::string TaxTotal(const std::string& taxable, const std::string& tax, const std::string& code = "S",
                     const std::string& percent = "20")
{
    // Defaults to one S group at 20 %, the category of the default Line.
    return TaxTotalOf(tax, Subtotal(taxable, tax, code, percent));
}

// The monetary totals without allowances and charges.
std::string Totals(const std::string& lines, const std::string& taxInclusive, const std::string& payable,
                   const std::string& more = "")
{
    // TaxExclusiveAmount repeats `lines`, so these totals fit only documents without
    // document-level allowances and charges. `more` goes before cbc:PayableAmount, which is where
    // cbc:PrepaidAmount is inserted.
    return "<cac:LegalMonetaryTotal><cbc:LineExtensionAmount currencyID=\"EUR\">" + lines +
           "</cbc:LineExtensionAmount><cbc:TaxExclusiveAmount currencyID=\"EUR\">" + lines +
           "</cbc:TaxExclusiveAmount><cbc:TaxInclusiveAmount currencyID=\"EUR\">" + taxInclusive +
           "</cbc:TaxInclusiveAmount>" + more + "<cbc:PayableAmount currencyID=\"EUR\">" + payable +
           "</cbc:PayableAmount></cac:LegalMonetaryTotal>";
}

// A valid document: what it states, and what the reader must read of it.
struct WholeCase {
    // Shown through SCOPED_TRACE so that a failing case names itself.
    const char* name;
    std::string xml;
    // Compared with EXPECT_DOUBLE_EQ, since a gross price may keep fractions of a cent, such as
    // 10.0005.
    std::vector<double> linePrices;  // the model's gross unit price of each line
    std::vector<double> lineAmounts; // each line's amount, as stated
    // Checked both against what the reader stores as received and against the model's own
    // recomputation.
    double payable;                  // as stated
};

// A document the model would state otherwise, or a malformed one: the words its message must hold.
struct PartialCase {
    const char* name;
    std::string xml;
    // Each entry must occur verbatim in the failure text: element names, line or group labels, and
    // values quoted as written or as the model would state them.
    std::vector<std::string> named;
};

// Each test starts and ends with CurrentSender as a default TParty, so no test sees a sender left
// by another.
class StatedMoney : public ::testing::Test {
protected:
    void SetUp() override { CurrentSender = TParty{}; }
    void TearDown() override { CurrentSender = TParty{}; }
};

} // namespace

// Each valid document reads to the money it states, and the credit note of what was read states
// that money again, to the cent.
TEST_F(StatedMoney, ValidDocumentsReadToTheirMoneyAndTheirCreditNotesStateIt)
{
    // Worked cases: a 1.00 charge on net 9.00 gives gross 8.00. 800.00 per base quantity 4 is 200
    // a unit, and 2 × 200 = 400.00. Gross 20.00 per 2 is 10 a unit, and net 16.00 per 2 gives 4 ×
    // 8 = 32.00. A 10.00 charge and a 5.00 allowance on 100.00 at 20 % give 105.00 taxable and
    // 126.00 payable. The largest case, just under 10^11, still keeps its cents in a double.
    const WholeCase cases[] = {
        // PriceAmount is the net price: 3 × 9.00, the gross 10.00 follows from the allowance.
        {"price allowance without gross price",
         Invoice(TaxTotal("27.00", "5.40") + Totals("27.00", "32.40", "32.40") +
                 Line("3", "27.00", Price("9.00", PriceAllowance("1.00")))),
         {10}, {27}, 32.40},
        // Zeros after the cents state none of a cent; a price and its allowance keep their decimals.
        {"amounts with zeros after the cents, price allowance in tenths of a cent",
         Invoice(TaxTotal("27.0000", "5.400") + Totals("27.000", "32.40", "32.40") +
                 Line("3", "27.00", Price("9.0000", PriceAllowance("1.0005", "10.0005")))),
         {10.0005}, {27}, 32.40},
        {"price allowance with gross price",
         Invoice(TaxTotal("27.00", "5.40") + Totals("27.00", "32.40", "32.40") +
                 Line("3", "27.00", Price("9.00", PriceAllowance("1.00", "10.00")))),
         {10}, {27}, 32.40},
        {"price charge without gross price",
         Invoice(TaxTotal("27.00", "5.40") + Totals("27.00", "32.40", "32.40") +
                 Line("3", "27.00",
                      Price("9.00", "<cac:AllowanceCharge><cbc:ChargeIndicator>true</cbc:ChargeIndicator>"
                                    "<cbc:Amount currencyID=\"EUR\">1.00</cbc:Amount></cac:AllowanceCharge>"))),
         {8}, {27}, 32.40},
        // 2 × 800.00 for a base quantity of 4: 400.00.
        {"price for a base quantity",
         Invoice(TaxTotal("400.00", "80.00") + Totals("400.00", "480.00", "480.00") +
                 Line("2", "400.00", Price("800.00", "<cbc:BaseQuantity unitCode=\"C62\">4</cbc:BaseQuantity>"))),
         {200}, {400}, 480},
        {"gross price and allowance for a base quantity",
         Invoice(TaxTotal("32.00", "6.40") + Totals("32.00", "38.40", "38.40") +
                 Line("4", "32.00", Price("16.00", "<cbc:BaseQuantity>2</cbc:BaseQuantity>" + PriceAllowance("4.00", "20.00")))),
         {10}, {32}, 38.40},
        {"flags written as 1 and 0",
         Invoice(DocumentRecord("1", "10.00") + DocumentRecord("0", "5.00") + TaxTotal("105.00", "21.00") +
                 "<cac:LegalMonetaryTotal><cbc:LineExtensionAmount>100.00</cbc:LineExtensionAmount>"
                 "<cbc:TaxExclusiveAmount>105.00</cbc:TaxExclusiveAmount><cbc:TaxInclusiveAmount>126.00"
                 "</cbc:TaxInclusiveAmount><cbc:AllowanceTotalAmount>5.00</cbc:AllowanceTotalAmount>"
                 "<cbc:ChargeTotalAmount>10.00</cbc:ChargeTotalAmount><cbc:PayableAmount>126.00</cbc:PayableAmount>"
                 "</cac:LegalMonetaryTotal>" +
                 Line("1", "100.00", Price("100.00"))),
         {100}, {100}, 126},
        // The VAT of a group rounds half away from zero: 3787.03 × 20 % = 757.406 gives 757.41.
        {"group VAT rounded to the cent",
         Invoice(TaxTotal("3787.03", "757.41") + Totals("3787.03", "4544.44", "4544.44") +
                 Line("1", "3787.03", Price("3787.03"))),
         {3787.03}, {3787.03}, 4544.44},
        // The model's own exemption code, in any case, or its own text alone is what the model
        // writes back; so are any words of a category that has one exemption code.
        {"exempt group stating the model's own reason code", ExemptInvoice(ReasonCode(" VATEX-EU-D ") + ReasonText("Oslobodené od dane")),
         {100}, {100}, 100},
        {"exempt group and line stating the model's own text as their reason only",
         ExemptInvoice(ReasonText(" Oslobodené od dane\n"), ReasonText("Oslobodené od dane")), {100}, {100}, 100},
        {"exempt group and line stating the model's own text in another case, wrapped and with no-break spaces",
         ExemptInvoice(ReasonText("oslobodené od dane"), ReasonText("Oslobodené\n   od\u00a0 dane")), {100}, {100}, 100},
        {"exempt group stating the model's reason code in mixed case",
         ExemptInvoice(ReasonCode("Vatex-EU-d") + ReasonText("Oslobodené od dane")),
         {100}, {100}, 100},
        {"reverse-charge group and line stating their reason code in lower case",
         ExemptInvoice(ReasonCode("vatex-eu-ae"), ReasonCode("vatex-eu-ae"), "AE"), {100}, {100}, 100},
        {"intra-community group stating its reason code in lower case", ExemptInvoice(ReasonCode("vatex-eu-ic"), "", "K"),
         {100}, {100}, 100},
        {"reverse-charge group and line stating their reason in words only",
         ExemptInvoice(ReasonText("Reverse charge"), ReasonText("Reverse charge"), "AE"), {100}, {100}, 100},
        {"intra-community group stating its reason in words only",
         ExemptInvoice(ReasonText("Intra-community supply"), "", "K"), {100}, {100}, 100},
        {"export group stating its reason in words only", ExemptInvoice(ReasonText("Export outside the EU"), "", "G"),
         {100}, {100}, 100},
        {"document in another currency without a tax currency",
         InDollars(Invoice(TaxTotal("100.00", "20.00") + Totals("100.00", "120.00", "120.00") +
                           Line("1", "100.00", Price("100.00")))),
         {100}, {100}, 120},
        {"the document's own currency as tax currency, its VAT stated twice",
         InDollars(Invoice(TaxTotal("100.00", "20.00") + Totals("100.00", "120.00", "120.00") +
                           Line("1", "100.00", Price("100.00"))),
                   "USD", VatTotalIn("USD", "20.0")),
         {100}, {100}, 120},
        {"plain decimals with a sign or without a fraction",
         Invoice(TaxTotal("+100", "20") + Totals("100.0", "120", "+120.00") + Line("1", "100", Price("+100"))),
         {100}, {100}, 120},
        {"largest amounts kept to the cent",
         Invoice(TaxTotal("99999999999.99", "0.00", "Z", "0") + Totals("99999999999.99", "99999999999.99", "99999999999.99") +
                 Line("1", "99999999999.99", Price("99999999999.99"), "Z", "0")),
         {99999999999.99}, {99999999999.99}, 99999999999.99},
    };
    // Each case is read as stated, then made into a credit note, written and read again.
    for (const WholeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to a non-empty text, so the empty result expected below shows that the reader
        // cleared it rather than left it.
        std::string failure = "not touched";
        const TInvoiceDocument invoice = LoadUblDocument({}, c.xml, failure);
        // An empty failure text means the reading was complete.
        EXPECT_EQ(failure, "");
        // ASSERT stops the case before the loop indexes lines the reader did not produce.
        ASSERT_EQ(invoice.Lines.size(), c.lineAmounts.size());
        for (std::size_t i = 0; i < c.lineAmounts.size(); ++i) {
            EXPECT_DOUBLE_EQ(invoice.Lines[i].Price, c.linePrices[i]);
            // Compared exactly: the net amount must be the very double of the stated cents, with
            // no drift from quantity times price.
            EXPECT_EQ(LineNetAmount(invoice.Lines[i]), c.lineAmounts[i]);
        }
        // ReceivedPayableAmount is what the document states; the next check recomputes it from the
        // model.
        EXPECT_EQ(invoice.ReceivedPayableAmount, c.payable);
        // The recomputation runs on a copy, leaving `invoice` as read for the credit note below.
        TInvoiceDocument model = invoice;
        // Rounded to cents, the model's payable must match the stated one. For 3787.03, the
        // model's VAT of 757.406 must round to 757.41 for 4544.44 to come out.
        EXPECT_EQ(RoundToCents(CalcPayableAmount(model)), c.payable);

        TInvoiceDocument credited = invoice;
        // The credit note is made from the document as read, so its money comes from what the
        // reader kept, not from the text.
        MakeCreditNote(credited, "DB-1", platform::EncodeDate(2026, 3, 20));
        const TInvoiceDocument creditNote = LoadUblDocument({}, TDM_XML::CreditNoteXml(credited), failure);
        EXPECT_EQ(failure, "");
        // Payable is compared on its own just after, against the stated value.
        ExpectSameTotalsButPayable(creditNote, invoice);
        EXPECT_EQ(creditNote.ReceivedPayableAmount, c.payable);
    }
}

// A stated amount the model would compute otherwise is never stated silently: the reading is
// partial and names the line, the group or the total; a malformed number or flag is named.
TEST_F(StatedMoney, OtherMoneyOrMalformedValuesMakeTheReadingPartial)
{
    // Baseline money for cases that break something else: line total 100.00 and payable 120.00,
    // matching `tax` below.
    const std::string lmt = Totals("100.00", "120.00", "120.00");
    // The one VAT group that matches `lmt`: S 20 % on 100.00, VAT 20.00.
    const std::string tax = TaxTotal("100.00", "20.00");
    // Worked: 7 × 400.00 = 2800.00 against the stated 2799.99. 2 × 800.00 = 1600.00 when no base
    // quantity says otherwise. Gross 10.00 less a 2.00 allowance is 8.00, not 9.00. 10.0000 less
    // 0.0040 is 9.9960, named against 9.998 as written. 3787.02 × 20 % = 757.404, which rounds to
    // 757.40, not 757.41. An S 10 % group with only an S 20 % line names both groups. 1000000 ×
    // 10000000.00 is 10^13, too large to keep its cents.
    const PartialCase cases[] = {
        // Valid by the rules, which allow a rounding difference; the model states 2800.00.
        {"line amount a cent below quantity times price",
         Invoice(TaxTotal("2799.99", "560.00") + Totals("2799.99", "3359.99", "3359.99") +
                 Line("7", "2799.99", Price("400.00"))),
         {"Riadok \"1\"", "cbc:LineExtensionAmount", "2799.99", "2800.00"}},
        {"line amount of a price base quantity the document does not state",
         Invoice(TaxTotal("400.00", "80.00") + Totals("400.00", "480.00", "480.00") +
                 Line("2", "400.00", Price("800.00"))),
         {"Riadok \"1\"", "cbc:LineExtensionAmount", "400", "1600.00"}},
        {"net price other than gross less allowance",
         Invoice(TaxTotal("27.00", "5.40") + Totals("27.00", "32.40", "32.40") +
                 Line("3", "27.00", Price("9.00", PriceAllowance("2.00", "10.00")))),
         {"Riadok \"1\"", "cbc:PriceAmount", "8.00"}},
        {"net price other than gross less allowance by less than a cent",
         Invoice(TaxTotal("10.00", "2.00") + Totals("10.00", "12.00", "12.00") +
                 Line("1", "10.00", Price("9.9980", PriceAllowance("0.0040", "10.0000")))),
         {"Riadok \"1\"", "cbc:PriceAmount", "9.998", "9.9960"}},
        {"group VAT a cent above the model's",
         Invoice(TaxTotal("3787.02", "757.41") + Totals("3787.02", "4544.43", "4544.43") +
                 Line("1", "3787.02", Price("3787.02"))),
         {"Skupina DPH S 20 %", "cbc:TaxAmount", "757.41", "757.40"}},
        {"group no line belongs to",
         Invoice(TaxTotal("100.00", "10.00", "S", "10") + Totals("100.00", "110.00", "110.00") +
                 Line("1", "100.00", Price("100.00"))),
         {"Skupina DPH S 10 %", "Skupina DPH S 20 %"}},
        {"payable amount other than the sum",
         Invoice(tax + Totals("100.00", "120.00", "121.00") + Line("1", "100.00", Price("100.00"))),
         {"cbc:PayableAmount", "121", "120.00"}},
        {"empty price amount", Invoice(tax + lmt + Line("1", "100.00", Price(""))), {"cbc:PriceAmount"}},
        {"empty quantity", Invoice(tax + lmt + Line("", "100.00", Price("100.00"))), {"cbc:InvoicedQuantity"}},
        {"line without price", Invoice(tax + lmt + Line("1", "100.00", "")), {"Riadok \"1\"", "cac:Price"}},
        {"element inside a price amount",
         Invoice(tax + lmt + Line("1", "100.00", "<cac:Price><cbc:PriceAmount><cbc:Amount>100</cbc:Amount>"
                                                 "</cbc:PriceAmount></cac:Price>")),
         {"cbc:PriceAmount"}},
        {"price without its amount",
         Invoice(tax + lmt + Line("1", "100.00", "<cac:Price><cbc:BaseQuantity>1</cbc:BaseQuantity></cac:Price>")),
         {"cbc:PriceAmount"}},
        {"empty rate of a standard-rated line", Invoice(tax + lmt + Line("1", "100.00", Price("100.00"), "S", "")),
         {"cbc:Percent"}},
        {"standard-rated line without its rate", Invoice(tax + lmt + Line("1", "100.00", Price("100.00"), "S", "-")),
         {"cbc:Percent"}},
        {"charge flag in capitals",
         Invoice(DocumentRecord("TRUE", "25.00") + tax + lmt + Line("1", "100.00", Price("100.00"))),
         {"cbc:ChargeIndicator", "\"TRUE\""}},
        {"allowance without its flag",
         Invoice("<cac:AllowanceCharge><cbc:Amount>5</cbc:Amount></cac:AllowanceCharge>" + tax + lmt +
                 Line("1", "100.00", Price("100.00"))),
         {"cbc:ChargeIndicator"}},
        {"second monetary total", Invoice(tax + lmt + lmt + Line("1", "100.00", Price("100.00"))),
         {"cac:LegalMonetaryTotal"}},
        {"second price", Invoice(tax + lmt + Line("1", "100.00", Price("100.00") + Price("90.00"))), {"cac:Price"}},
        {"second line amount",
         Invoice(tax + lmt + Line("1", "100.00", Price("100.00"), "S", "20",
                                  "<cbc:LineExtensionAmount>90.00</cbc:LineExtensionAmount>")),
         {"cbc:LineExtensionAmount"}},
        {"empty base quantity", Invoice(tax + lmt + Line("1", "100.00", Price("100.00", "<cbc:BaseQuantity/>"))),
         {"cbc:BaseQuantity"}},
        {"empty prepaid amount", Invoice(tax + Totals("100.00", "120.00", "120.00", "<cbc:PrepaidAmount/>") +
                                         Line("1", "100.00", Price("100.00"))),
         {"cbc:PrepaidAmount"}},
        {"line without item",
         Invoice(tax + lmt + "<cac:InvoiceLine><cbc:ID>1</cbc:ID><cbc:InvoicedQuantity>1</cbc:InvoicedQuantity>"
                             "<cbc:LineExtensionAmount>100.00</cbc:LineExtensionAmount>" +
                 Price("100.00") + "</cac:InvoiceLine>"),
         {"cac:Item"}},
        // Doubles lose the cent above about 10^13: .93 would be read as .94.
        {"amount too large to keep its cents",
         Invoice(TaxTotal("90071992547409.93", "0.00", "Z", "0") +
                 Totals("90071992547409.93", "90071992547409.93", "90071992547409.93") +
                 Line("1", "90071992547409.93", Price("90071992547409.93"), "Z", "0")),
         {"\"90071992547409.93\"", "príliš veľká"}},
        {"line amount too large to keep its cents", Invoice(Line("1000000", "1.00", Price("10000000.00"), "Z", "0")),
         {"Riadok \"1\"", "príliš veľká"}},
        // Held and written in cents, each would be stated otherwise by less than the cent the
        // totals may differ by.
        {"prepaid amount with a fraction of a cent",
         Invoice(tax + Totals("100.00", "120.00", "109.99", "<cbc:PrepaidAmount currencyID=\"EUR\">10.005</cbc:PrepaidAmount>") +
                 Line("1", "100.00", Price("100.00"))),
         {"cbc:PrepaidAmount", "\"10.005\"", "zlomok centu"}},
        {"document allowance with a fraction of a cent",
         Invoice(DocumentRecord("false", "1.005") + tax + lmt + Line("1", "100.00", Price("100.00"))),
         {"cbc:Amount", "\"1.005\"", "zlomok centu"}},
        {"line charge base with a fraction of a cent",
         Invoice(tax + lmt + Line("1", "100.00", Price("100.00"), "S", "20",
                                  "<cac:AllowanceCharge><cbc:ChargeIndicator>true</cbc:ChargeIndicator>"
                                  "<cbc:Amount currencyID=\"EUR\">0.00</cbc:Amount>"
                                  "<cbc:BaseAmount currencyID=\"EUR\">100.004</cbc:BaseAmount></cac:AllowanceCharge>")),
         {"Riadok \"1\"", "cbc:BaseAmount", "zlomok centu"}},
        {"tax currency other than the document's",
         InDollars(Invoice(tax + lmt + Line("1", "100.00", Price("100.00"))), "EUR", VatTotalIn("EUR", "18.40")),
         {"cbc:TaxCurrencyCode", "\"EUR\"", "18.4", "\"USD\""}},
        {"second VAT total stating other VAT",
         Invoice(tax + VatTotalIn("EUR", "21.00") + lmt + Line("1", "100.00", Price("100.00"))),
         {"cac:TaxTotal", "21 EUR", "20 EUR"}},
        {"exemption reason code other than the model's",
         ExemptInvoice(ReasonCode("VATEX-EU-132") + ReasonText("Oslobodené od dane")),
         {"Skupina DPH E 0 %", "\"VATEX-EU-132\"", "\"VATEX-EU-D\""}},
        {"exemption reason code of a line other than the model's", ExemptInvoice("", ReasonCode("VATEX-EU-132")),
         {"Riadok \"1\"", "\"VATEX-EU-132\"", "\"VATEX-EU-D\""}},
        // Words other than the model's own text may name another exemption than the code it writes.
        {"exempt group stating its reason in words only",
         ExemptInvoice(ReasonText("Exempt based on article 132 of Council Directive 2006/112/EC")),
         {"Skupina DPH E 0 %", "cbc:TaxExemptionReason", "\"Exempt based on article 132", "\"VATEX-EU-D\"",
          "Oslobodené od dane"}},
        {"exempt group with an empty code stating its reason in words",
         ExemptInvoice(ReasonCode("") + ReasonText("Taxes are not applicable")),
         {"Skupina DPH E 0 %", "\"Taxes are not applicable\"", "\"VATEX-EU-D\""}},
        {"exempt group stating the model's own text and other words",
         ExemptInvoice(ReasonText("Oslobodené od dane") + ReasonText("Exempt (article 135)")),
         {"Skupina DPH E 0 %", "\"Exempt (article 135)\"", "\"VATEX-EU-D\""}},
        {"exempt line stating its reason in words only", ExemptInvoice("", ReasonText("Taxes are not applicable")),
         {"Riadok \"1\"", "\"Taxes are not applicable\"", "\"VATEX-EU-D\""}},
        {"exempt document allowance stating its reason in words only",
         ExemptInvoice("", "", "E",
                       "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator>"
                       "<cbc:Amount currencyID=\"EUR\">0.00</cbc:Amount>" +
                           Category("TaxCategory", "E", "0", ReasonText("Taxes are not applicable")) +
                           "</cac:AllowanceCharge>"),
         {"Zľava", "\"Taxes are not applicable\"", "\"VATEX-EU-D\""}},
        {"exemption reason code in lower case other than the model's", ExemptInvoice(ReasonCode("vatex-eu-132")),
         {"Skupina DPH E 0 %", "\"vatex-eu-132\"", "\"VATEX-EU-D\""}},
        {"amount with an exponent",
         Invoice(DocumentRecord("false", "4e-3") + tax + lmt + Line("1", "100.00", Price("100.00"))),
         {"cbc:Amount", "\"4e-3\"", "exponent"}},
        {"price with an exponent", Invoice(tax + lmt + Line("1", "100.00", Price("1E2"))),
         {"Riadok \"1\"", "cbc:PriceAmount", "\"1E2\"", "exponent"}},
        {"group taxable amount with a fraction of a cent",
         Invoice(TaxTotal("100.004", "20.00") + lmt + Line("1", "100.00", Price("100.00"))),
         {"cbc:TaxableAmount", "\"100.004\"", "zlomok centu"}},
    };
    // Exemption cases compare against VATEX-EU-D, the code the model states for category E.
    // Another code, words other than the model's own text, or that text plus other words each name
    // VATEX-EU-D in the failure. The tax-currency case names the 18.40 EUR VAT of a USD document.
    for (const PartialCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts empty, so the ASSERT below shows that the reader filled it.
        std::string failure;
        const TInvoiceDocument document = LoadUblDocument({}, c.xml, failure);
        // ASSERT, because a case that reads complete would leave nothing for the word checks below
        // to find.
        ASSERT_FALSE(failure.empty());
        for (const std::string& word : c.named)
            EXPECT_NE(failure.find(word), std::string::npos) << word << " not in: " << failure;
        // Every partial reading carries this fixed phrase, whatever went wrong.
        EXPECT_NE(failure.find("načítaný len čiastočne"), std::string::npos) << failure;
        // The header is still read: each case keeps the number F-1 from Invoice, so reading goes
        // on past the failure.
        EXPECT_EQ(document.Header.Number, "F-1");
    }
}

// A date written with a time and a zone is the day as written, never moved to UTC's day; the
// reading goes on and says so.
TEST_F(StatedMoney, IssueDateWithTimeAndZoneKeepsTheDayAsWritten)
{
    // One line of 100.00 at S 20 %, payable 120.00; only the issue date varies.
    const std::string body =
        TaxTotal("100.00", "20.00") + Totals("100.00", "120.00", "120.00") + Line("1", "100.00", Price("100.00"));
    // The dates carry an offset east, an offset west, UTC, and no zone at all; each is expected as
    // the day written before the T.
    for (const char* written : {"2026-03-01T23:30:00+01:00", "2026-03-01T00:30:00-05:00", "2026-03-01T12:00:00Z",
                                "2026-03-01T23:59:59"}) {
        SCOPED_TRACE(written);
        std::string failure;
        const TInvoiceDocument document = LoadUblDocument({}, Invoice(body, written), failure);
        // The time and zone are reported under cbc:IssueDate while the day itself is kept.
        EXPECT_NE(failure.find("cbc:IssueDate"), std::string::npos) << failure;
        // Compared as the encoded day, so any shift of the date would show here.
        EXPECT_EQ(document.Header.IssueDate, platform::EncodeDate(2026, 3, 1));
        // The date does not stop the reading: the line and the payable 120 are still read.
        ASSERT_EQ(document.Lines.size(), 1u) << "the reading goes on";
        EXPECT_EQ(document.ReceivedPayableAmount, 120);
    }
}

// Valid documents as exporters write them, each read complete, as a credit note too; the credit
// note made of each reads back to the same tax.
TEST_F(StatedMoney, ValidDocumentsOfEveryKindReadCompleteAsInvoiceAndCreditNote)
{
    // Monetary totals with every optional amount. An amount passed as "" is left out, and no
    // amount here states a currency.
    const auto lmt = [](const std::string& lines, const std::string& allow, const std::string& charge,
                        const std::string& excl, const std::string& incl, const std::string& prepaid,
                        const std::string& rounding, const std::string& payable) {
        return "<cac:LegalMonetaryTotal><cbc:LineExtensionAmount>" + lines + "</cbc:LineExtensionAmount>"
               "<cbc:TaxExclusiveAmount>" + excl + "</cbc:TaxExclusiveAmount><cbc:TaxInclusiveAmount>" + incl +
               "</cbc:TaxInclusiveAmount>" +
               (allow.empty() ? "" : "<cbc:AllowanceTotalAmount>" + allow + "</cbc:AllowanceTotalAmount>") +
               (charge.empty() ? "" : "<cbc:ChargeTotalAmount>" + charge + "</cbc:ChargeTotalAmount>") +
               (prepaid.empty() ? "" : "<cbc:PrepaidAmount>" + prepaid + "</cbc:PrepaidAmount>") +
               (rounding.empty() ? "" : "<cbc:PayableRoundingAmount>" + rounding + "</cbc:PayableRoundingAmount>") +
               "<cbc:PayableAmount>" + payable + "</cbc:PayableAmount></cac:LegalMonetaryTotal>";
    };
    // A line allowance or charge with reason code 95 and fixed text; the factor and base are
    // optional, as in Record.
    const auto lineRecord = [](const std::string& indicator, const std::string& amount, const std::string& percent,
                               const std::string& base) {
        return "<cac:AllowanceCharge><cbc:ChargeIndicator>" + indicator +
               "</cbc:ChargeIndicator><cbc:AllowanceChargeReasonCode>95</cbc:AllowanceChargeReasonCode>"
               "<cbc:AllowanceChargeReason>Zľava</cbc:AllowanceChargeReason>" +
               (percent.empty() ? "" : "<cbc:MultiplierFactorNumeric>" + percent + "</cbc:MultiplierFactorNumeric>") +
               "<cbc:Amount currencyID=\"EUR\">" + amount + "</cbc:Amount>" +
               (base.empty() ? "" : "<cbc:BaseAmount currencyID=\"EUR\">" + base + "</cbc:BaseAmount>") +
               "</cac:AllowanceCharge>";
    };
    // Worked: 3 × 33.33 = 99.99, and 10 % of it is 9.999, stated as 10.00, leaving 89.99 with VAT
    // 17.998 = 18.00. The S group takes 100.00 less 10.00 and the E group 50.00 plus 5.00, so
    // 145.00 exclusive and 163.00 with 18.00 VAT. 100.33 with VAT 20.066 = 20.07 is 120.40; less
    // 50.00 prepaid, plus the -0.40 rounding, that gives 70.00.
    const struct {
        const char* name;
        // Worked: 1000 × 12.3456 per 100 = 123.456, stated 123.46, with VAT 24.692 = 24.69. 2.5 ×
        // 4.94 = 12.35. -0.25 at 10 % is -0.025, which rounds away from zero to -0.03. 3.333 % of
        // 99.99 is 3.3327, stated 3.33, leaving 96.66 with VAT 19.332 = 19.33.
        std::string xml;
    } cases[] = {
        {"base quantity, allowance, no gross",
         Invoice(TaxTotalOf("6.40", Subtotal("32.00", "6.40", "S", "20")) + lmt("32.00", "", "", "32.00", "38.40", "", "", "38.40") +
                 NumberedLine("1", "4", "32.00", Price("16.00", "<cbc:BaseQuantity>2</cbc:BaseQuantity>" + PriceAllowance("4.00")), "S", "20"))},
        {"allowance before base quantity, gross",
         Invoice(TaxTotalOf("6.40", Subtotal("32.00", "6.40", "S", "20")) + lmt("32.00", "", "", "32.00", "38.40", "", "", "38.40") +
                 NumberedLine("1", "4", "32.00", Price("16.00", PriceAllowance("4.00", "20.00") + "<cbc:BaseQuantity>2</cbc:BaseQuantity>"), "S", "20"))},
        {"line allowance percent",
         Invoice(TaxTotalOf("18.00", Subtotal("89.99", "18.00", "S", "20")) + lmt("89.99", "", "", "89.99", "107.99", "", "", "107.99") +
                 NumberedLine("1", "3", "89.99", Price("33.33"), "S", "20", lineRecord("false", "10.00", "10", "99.99")))},
        {"line charge percent",
         Invoice(TaxTotalOf("22.00", Subtotal("109.99", "22.00", "S", "20")) + lmt("109.99", "", "", "109.99", "131.99", "", "", "131.99") +
                 NumberedLine("1", "3", "109.99", Price("33.33"), "S", "20", lineRecord("true", "10.00", "10", "99.99")))},
        {"doc allowance and charge, groups",
         Invoice(Record("false", "10.00", "10", "100.00", "S", "20") + Record("true", "5.00", "", "", "E", "0") +
                TaxTotalOf("18.00", Subtotal("90.00", "18.00", "S", "20") + Subtotal("55.00", "0.00", "E", "0")) +
                 lmt("150.00", "10.00", "5.00", "145.00", "163.00", "", "", "163.00") +
                 NumberedLine("1", "1", "100.00", Price("100.00"), "S", "20") + NumberedLine("2", "1", "50.00", Price("50.00"), "E", "0"))},
        {"rounding and prepaid",
         Invoice(TaxTotalOf("20.07", Subtotal("100.33", "20.07", "S", "20")) + lmt("100.33", "", "", "100.33", "120.40", "50.00", "-0.40", "70.00") +
                 NumberedLine("1", "1", "100.33", Price("100.33"), "S", "20"))},
        {"reverse charge",
         Invoice(TaxTotalOf("0.00", Subtotal("100.00", "0.00", "AE", "0")) + lmt("100.00", "", "", "100.00", "100.00", "", "", "100.00") +
                 NumberedLine("1", "1", "100.00", Price("100.00"), "AE", "0"))},
        {"intra + export + zero",
         Invoice(TaxTotalOf("0.00", Subtotal("100.00", "0.00", "K", "0") + Subtotal("10.00", "0.00", "G", "0") + Subtotal("1.00", "0.00", "Z", "0")) +
                 lmt("111.00", "", "", "111.00", "111.00", "", "", "111.00") +
                 NumberedLine("1", "1", "100.00", Price("100.00"), "K", "0") + NumberedLine("2", "1", "10.00", Price("10.00"), "G", "0") + NumberedLine("3", "1", "1.00", Price("1.00"), "Z", "0"))},
        {"four decimals",
         Invoice(TaxTotalOf("2.00", Subtotal("10.00", "2.00", "S", "20")) + lmt("10.00", "", "", "10.00", "12.00", "", "", "12.00") +
                 NumberedLine("1", "3", "10.00", Price("3.3333"), "S", "20"))},
        {"four decimals per 100",
         Invoice(TaxTotalOf("24.69", Subtotal("123.46", "24.69", "S", "20")) + lmt("123.46", "", "", "123.46", "148.15", "", "", "148.15") +
                 NumberedLine("1", "1000", "123.46", Price("12.3456", "<cbc:BaseQuantity unitCode=\"C62\">100</cbc:BaseQuantity>"), "S", "20"))},
        {"fractional quantity",
         Invoice(TaxTotalOf("2.47", Subtotal("12.35", "2.47", "S", "20")) + lmt("12.35", "", "", "12.35", "14.82", "", "", "14.82") +
                 NumberedLine("1", "2.5", "12.35", Price("4.94"), "S", "20"))},
        {"VAT total stated again, first",
         Invoice(VatTotalIn("EUR", "20.00") +
                TaxTotalOf("20.00", Subtotal("100.00", "20.00", "S", "20")) + lmt("100.00", "", "", "100.00", "120.00", "", "", "120.00") +
                 NumberedLine("1", "1", "100.00", Price("100.00"), "S", "20"))},
        {"negative line on invoice",
         Invoice(TaxTotalOf("16.00", Subtotal("80.00", "16.00", "S", "20")) + lmt("80.00", "", "", "80.00", "96.00", "", "", "96.00") +
                 NumberedLine("1", "1", "100.00", Price("100.00"), "S", "20") + NumberedLine("2", "-2", "-20.00", Price("10.00"), "S", "20"))},
        {"all negative, half cent of VAT",
         Invoice(TaxTotalOf("-0.03", Subtotal("-0.25", "-0.03", "S", "10")) + lmt("-0.25", "", "", "-0.25", "-0.28", "", "", "-0.28") +
                 NumberedLine("1", "-1", "-0.25", Price("0.25"), "S", "10"))},
        {"zero payable prepaid all",
         Invoice(TaxTotalOf("20.00", Subtotal("100.00", "20.00", "S", "20")) + lmt("100.00", "", "", "100.00", "120.00", "120.00", "", "0.00") +
                 NumberedLine("1", "1", "100.00", Price("100.00"), "S", "20"))},
        {"doc allowance percent rounded",
         Invoice(Record("false", "3.33", "3.333", "99.99", "S", "20") +
                TaxTotalOf("19.33", Subtotal("96.66", "19.33", "S", "20")) +
                 lmt("99.99", "3.33", "", "96.66", "115.99", "", "", "115.99") +
                 NumberedLine("1", "3", "99.99", Price("33.33"), "S", "20"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset so that the empty result proves the reader cleared it.
        std::string failure = "not touched";
        const TInvoiceDocument invoice = LoadUblDocument({}, c.xml, failure);
        EXPECT_EQ(failure, "");
        // The same document as a credit note: its lines state CreditedQuantity.
        std::string cn = c.xml;
        // InvoicedQuantity is replaced before Invoice, since the other order would first turn it
        // into CreditNotedQuantity. The second pass also renames the root, its Invoice-2 namespace
        // and each InvoiceLine.
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"InvoicedQuantity", "CreditedQuantity"}, {"Invoice", "CreditNote"}}) {
            // The search resumes past the inserted text, so a replacement is never scanned again.
            for (std::size_t at = cn.find(from); at != std::string::npos; at = cn.find(from, at + to.size()))
                cn.replace(at, from.size(), to);
        }
        failure = "not touched";
        // The same text as a credit note must also read complete.
        const TInvoiceDocument note = LoadUblDocument({}, cn, failure);
        EXPECT_EQ(failure, "") << "credit note";
        // The credit-note form must keep every line.
        EXPECT_EQ(note.Lines.size(), invoice.Lines.size());
        TInvoiceDocument credited = invoice;
        // The credit note the model makes, written and read back, must state the same tax as the
        // invoice as read.
        MakeCreditNote(credited, "DB-1", platform::EncodeDate(2026, 3, 20));
        failure = "not touched";
        const TInvoiceDocument back = LoadUblDocument({}, TDM_XML::CreditNoteXml(credited), failure);
        EXPECT_EQ(failure, "") << "credit note made";
        EXPECT_EQ(back.ReceivedTaxAmount, invoice.ReceivedTaxAmount);
    }
}

// Only what lies in the UBL namespaces in its own scope is read: a rebound prefix, a switched
// default namespace and a prefix bound only in a sibling neither lose a value nor count one twice.
TEST_F(StatedMoney, ValuesAreReadFromTheirOwnNamespaceScope)
{
    // The UBL component namespaces, bound under other prefixes or as the default in the cases
    // below.
    const std::string cbc = "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2";
    const std::string cac = "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2";
    const std::string tax = TaxTotal("100.00", "20.00") + Totals("100.00", "120.00", "120.00");
    // Item binds cbc elsewhere: its name is not read; the price after it still is.
    {
        // Item rebinds cbc to urn:other, so Zly is no UBL name, while Dobry, under x bound to the
        // real namespace, is one. ClassifiedTaxCategory binds cbc back, so its ID and rate count,
        // and the Price after Item uses the outer binding again.
        const std::string line = "<cac:InvoiceLine><cbc:ID>1</cbc:ID><cbc:InvoicedQuantity>1</cbc:InvoicedQuantity>"
                                 "<cbc:LineExtensionAmount>100.00</cbc:LineExtensionAmount>"
                                 "<cac:Item xmlns:cbc=\"urn:other\"><cbc:Name>Zly</cbc:Name><x:Name xmlns:x=\"" + cbc + "\">Dobry</x:Name>"
                                 "<cac:ClassifiedTaxCategory xmlns:cbc=\"" + cbc + "\"><cbc:ID>S</cbc:ID><cbc:Percent>20</cbc:Percent>"
                                 "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:ClassifiedTaxCategory></cac:Item>"
                                 "<cac:Price><cbc:PriceAmount>100.00</cbc:PriceAmount></cac:Price></cac:InvoiceLine>";
        // Preset to a non-empty text, as elsewhere, so the empty result is the reader's.
        std::string failure = "x";
        const TInvoiceDocument d = LoadUblDocument({}, Invoice(tax + line), failure);
        EXPECT_EQ(failure, "");
        ASSERT_EQ(d.Lines.size(), 1u);
        EXPECT_EQ(d.Lines[0].Name, "Dobry");
        // A price of 100 shows that the Price after the rebound Item was still found.
        EXPECT_EQ(d.Lines[0].Price, 100);
    }
    // Default namespace switched in a subtree.
    {
        // InvoiceLine makes cac the default, so its unprefixed children are aggregates. ID and
        // Name switch the default to cbc, and the quantity comes through prefix q. The first Price
        // lies in urn:other and must be skipped, so only one Price counts and none is taken as a
        // second price.
        const std::string line = "<InvoiceLine xmlns=\"" + cac + "\"><ID xmlns=\"" + cbc + "\">1</ID>"
                                 "<q:InvoicedQuantity xmlns:q=\"" + cbc + "\">2</q:InvoicedQuantity>"
                                 "<cbc:LineExtensionAmount>200.00</cbc:LineExtensionAmount>"
                                 "<Item><Name xmlns=\"" + cbc + "\">Dobry</Name><ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>20</cbc:Percent>"
                                 "<TaxScheme><cbc:ID>VAT</cbc:ID></TaxScheme></ClassifiedTaxCategory></Item>"
                                 "<Price xmlns=\"urn:other\"><cbc:PriceAmount>100.00</cbc:PriceAmount></Price>"
                                 "<Price><cbc:PriceAmount>100.00</cbc:PriceAmount></Price></InvoiceLine>";
        std::string failure = "x";
        const TInvoiceDocument d = LoadUblDocument({}, Invoice(TaxTotal("200.00", "40.00") + Totals("200.00", "240.00", "240.00") + line), failure);
        // Empty, so the skipped Price was not counted as a second one.
        EXPECT_EQ(failure, "");
        ASSERT_EQ(d.Lines.size(), 1u);
        EXPECT_EQ(d.Lines[0].Name, "Dobry");
        // Quantity 2 is read through the q prefix.
        EXPECT_EQ(d.Lines[0].Quantity, 2);
    }
    // A prefix bound in one sibling is unbound in the next.
    {
        // q is bound on PaymentMeans alone, so there q:PaymentMeansCode gives the code 30. In
        // PaymentTerms q binds nothing, so q:Note is not the note and Dobry is.
        const std::string doc = Invoice(tax + "<cac:PaymentMeans xmlns:q=\"" + cbc + "\"><q:PaymentMeansCode>30</q:PaymentMeansCode></cac:PaymentMeans>"
                                        "<cac:PaymentTerms><q:Note>Zly</q:Note><cbc:Note>Dobry</cbc:Note></cac:PaymentTerms>" +
                                        Line("1", "100.00", Price("100.00")));
        std::string failure;
        const TInvoiceDocument d = LoadUblDocument({}, doc, failure);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(d.Header.PaymentMeansCode, 30);
        EXPECT_EQ(d.Header.PaymentTermsNote, "Dobry");
    }
}
