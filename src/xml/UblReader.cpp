#include "xml/UblReader.h"

#include "platform/Timestamp.h"
#include "model/DocumentRecords.h"
#include "model/LineAmounts.h"
#include "model/TaxCategory.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"
#include "xml/DM_XML.h"
#include "xml/StatedMoney.h"
#include "xml/UblElements.h"
#include "xml/UblSections.h"

#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <system_error>

using platform::XmlNode;
using platform::XmlNodeKind;
using ubl::Children;
using ubl::Element;
using ubl::UblName;
using ubl::UblPath;
using ubl::UnreadableValue;
using ubl::Walk;

std::uintmax_t MaxDocumentBytes = DefaultMaxDocumentBytes;

namespace {

// The text of an element that holds it in several pieces (text and CDATA joined, so a value
// written as CDATA reads like plain text); "" for one that holds elements.
std::string JoinedText(XmlNode element)
{
    std::string text;
    for (XmlNode child = element.FirstChild(); child; child = child.NextSibling()) {
        const XmlNodeKind kind = child.Kind();
        if (kind == XmlNodeKind::Text || kind == XmlNodeKind::CData)
            text += child.NodeValue();
        else if (kind == XmlNodeKind::Element)
            return {};
    }
    return text;
}

// The text an element holds, without a copy where it is in one piece, as nearly every value is;
// `joined` holds it otherwise. "" for a missing element and for one that holds elements.
std::string_view TextView(XmlNode element, std::string& joined)
{
    if (element.IsEmpty())
        return {};
    if (const std::optional<std::string_view> sole = element.SoleText())
        return *sole;
    joined = JoinedText(element);
    return joined;
}

std::string TextOf(XmlNode element)
{
    std::string joined;
    const std::string_view text = TextView(element, joined);
    return text.data() == joined.data() ? std::move(joined) : std::string(text);
}

// A stated text for a message: at most 40 bytes, never cut inside a character.
std::string Quoted(std::string_view text)
{
    return "\"" + Shortened(text) + "\"";
}


// Free text (names, notes, descriptions) as written.
std::string Text(const Element& node, UblPath path)
{
    return TextOf(Walk(node, path));
}

// The trimmed text of an element, copied once.
std::string TrimmedText(XmlNode element)
{
    std::string joined;
    return std::string(platform::TrimView(TextView(element, joined)));
}

// Codes and identifiers: pretty-printing software may wrap them in blanks and line breaks.
std::string Code(const Element& node, UblPath path)
{
    return TrimmedText(Walk(node, path));
}

// What a reading finds the model would state otherwise than the document does, without stopping
// the reading: a date stated with a time, an amount the model computes to another cent. The
// document then counts as partly read.
class Findings {
public:
    void Add(std::string message) { messages_.push_back(std::move(message)); }
    bool Empty() const { return messages_.empty(); }

    // The messages one per line; a long list is cut, saying how many were left out.
    std::string Text() const
    {
        constexpr std::size_t kShown = 8;
        std::string text;
        for (std::size_t i = 0; i < messages_.size() && i < kShown; ++i)
            text += (i == 0 ? "" : "\r\n") + messages_[i];
        if (messages_.size() > kShown)
            text += "\r\n… a ďalšie rozdiely (" + platform::FormatInt(static_cast<long long>(messages_.size() - kShown)) +
                    ").";
        return text;
    }

private:
    std::vector<std::string> messages_;
};

bool HoldsElement(XmlNode element)
{
    for (XmlNode child = element.FirstChild(); child; child = child.NextSibling())
        if (child.Kind() == XmlNodeKind::Element)
            return true;
    return false;
}

// The number `text`, stated by `element`. Throws UnreadableValue for a text that states no number:
// one that is none ("400,00"), nothing at all, or elements in place of one. Read as 0, a price
// would make a free line.
double NumberIn(XmlNode element, std::string_view text)
{
    if (text.empty())
        throw UnreadableValue("Prvok " + std::string(element.NodeName()) +
                              (HoldsElement(element) ? " obsahuje namiesto čísla ďalšie prvky" : " neuvádza číslo") +
                              PartlyReadNote);
    if (const std::optional<double> value = TDM_XML::TryParseDecimal(text))
        return *value;
    throw UnreadableValue("Hodnota " + Quoted(text) + " v prvku " + std::string(element.NodeName()) +
                          " nie je číslo" + PartlyReadNote);
}

// The number an element states; 0 for an absent element. Throws as NumberIn.
double Number(XmlNode element)
{
    if (element.IsEmpty())
        return 0;
    std::string joined;
    return NumberIn(element, platform::TrimView(TextView(element, joined)));
}

// Whether a number is written with an exponent ("4e-3"). Plain compares, not a search for either
// letter: every amount of a document passes here.
bool HasExponent(std::string_view text)
{
    for (const char c : text)
        if (c == 'e' || c == 'E')
            return true;
    return false;
}

// Whether a decimal text states a fraction of a cent ("10.005"; "10.500" does not).
bool StatesPartOfACent(std::string_view text)
{
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos)
        return false;
    std::string_view fraction = text.substr(point + 1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.remove_suffix(1);
    return fraction.size() > 2;
}

// Whether an amount is money the model keeps in cents, as the program writes it, or a price,
// which it keeps and writes with more decimals.
enum class TMoney { Cents, Price };

// An amount of money an element states, as Number; throws UnreadableValue for one written with an
// exponent (no decimal of UBL, and "4e-3" would pass the cents unseen), for one too large to keep
// its cents, and for an amount in cents that states a fraction of a cent: the model would hold and
// write it rounded, other than the document states it.
double Money(XmlNode element, TMoney kind = TMoney::Cents)
{
    if (element.IsEmpty())
        return 0;
    std::string joined;
    const std::string_view text = platform::TrimView(TextView(element, joined));
    const double value = NumberIn(element, text);
    if (HasExponent(text))
        throw UnreadableValue("Suma " + Quoted(text) + " v prvku " + std::string(element.NodeName()) +
                              " je zapísaná s exponentom: UBL pripúšťa len desatinné číslo" + PartlyReadNote);
    if (std::fabs(value) >= LargestAmount)
        throw UnreadableValue("Suma " + Quoted(text) + " v prvku " + std::string(element.NodeName()) +
                              " je príliš veľká: program ju nevie viesť presne na centy" + PartlyReadNote);
    if (kind == TMoney::Cents && StatesPartOfACent(text))
        throw UnreadableValue("Suma " + Quoted(text) + " v prvku " + std::string(element.NodeName()) +
                              " uvádza zlomok centu: program ju vedie len na centy" + PartlyReadNote);
    return value;
}

// The date an element states; 0 for an absent or empty element. A date written with a time of
// day is the calendar day as written, noted in `findings`: the element holds a date only. Throws
// UnreadableValue naming the element for any other text than a date.
platform::TDateTime DateOf(XmlNode element, Findings& findings)
{
    const std::string text = TrimmedText(element);
    bool withTime = false;
    platform::TDateTime date = 0;
    try {
        date = ReadDocumentDate(text, &withTime);
    } catch (const platform::Exception&) {
        throw UnreadableValue("Hodnota " + Quoted(text) + " v prvku " + std::string(element.NodeName()) +
                              " nie je dátum" + PartlyReadNote);
    }
    if (withTime)
        findings.Add("Prvok " + std::string(element.NodeName()) + " má uvádzať dátum, uvádza " + Quoted(text) +
                     "; platí deň " + TDM_XML::FormatIsoDate(date) + ", ako je napísaný" + PartlyReadNote);
    return date;
}

platform::TDateTime Date(const Element& node, UblPath path, Findings& findings)
{
    return DateOf(Walk(node, path), findings);
}

// The same readings for one child of an element whose children were read once.
std::string Text(const Children& children, UblName name)
{
    return TextOf(children.Find(name));
}

std::string Code(const Children& children, UblName name)
{
    return TrimmedText(children.Find(name));
}

// A number or an amount stated at most once among the children.
double Amount(const Children& children, UblName name)
{
    return Number(children.FindOnly(name));
}

double Money(const Children& children, UblName name, TMoney kind = TMoney::Cents)
{
    return Money(children.FindOnly(name), kind);
}

// An amount that may be absent: nothing then.
std::optional<double> StatedMoney(const Children& children, UblName name)
{
    const XmlNode element = children.FindOnly(name);
    if (element.IsEmpty())
        return std::nullopt;
    return Money(element);
}

platform::TDateTime Date(const Children& children, UblName name, Findings& findings)
{
    return DateOf(children.Find(name), findings);
}

// The category of a stated code; "" (no code) is standard rated. Throws UnreadableValue for a
// code outside the six categories.
TTaxCategory ReadTaxCategory(const std::string& code)
{
    if (code.empty())
        return TaxCategoryFromCode(code);
    const auto known = TaxCategoryCodeMap.find(code);
    if (known == TaxCategoryCodeMap.end())
        throw UnreadableValue("Kategória DPH \"" + code +
                                 "\" nie je podporovaná; doklad je načítaný len čiastočne.");
    return known->second;
}

// The category the model keeps for a stated one: a 0 % standard-rated line is exempt in the model.
TTaxCategory KeptCategory(TTaxCategory category, double percent)
{
    return percent == 0 && category == tcStandard ? tcExempt : category;
}

// Where a tax category is stated, for a message: a line, by its ID and position, or the document.
struct TPlace {
    const std::string* lineId = nullptr; // null for the document
    std::size_t position = 0;
};

// Whether a tax category states an exemption reason, as a code or in words. Every line asks, and
// nearly all state none.
bool StatesExemptionReason(const Children& category)
{
    return !category.Find("TaxExemptionReasonCode").IsEmpty() || !category.Find("TaxExemptionReason").IsEmpty();
}

// Notes an exemption reason in `category` that the model would write back as another for `kept`:
// it keeps one code a category and its own text with it. A code (cbc:TaxExemptionReasonCode)
// other than its own, compared as the validation rules compare codes, is another legal basis;
// words (cbc:TaxExemptionReason) stated without a code may name one too, unless KeepsExemptionWords.
// `subject` names the place. Cold, as a reason is rarely stated: compiled for size, it leaves the
// reading of lines the compiler's inlining.
[[gnu::cold]] void NoteOtherExemptionReason(const Children& category, TTaxCategory kept, const std::string& subject,
                                            Findings& findings)
{
    const std::string written = TaxCategoryToExemptionCode(kept);
    const std::string instead =
        ", program pre kategóriu " + TaxCategoryToCode(kept) +
        (written.empty() ? " nezapíše žiadny" : " zapíše \"" + written + "\" (" + TaxCategoryToText(kept) + ")") +
        PartlyReadNote;
    if (const std::string code = TrimmedText(category.Find("TaxExemptionReasonCode")); !code.empty()) {
        if (!IsExemptionCodeOf(code, kept))
            findings.Add(subject + ": kód dôvodu oslobodenia od DPH (cbc:TaxExemptionReasonCode) je v doklade " +
                         Quoted(code) + instead);
        return;
    }
    // A reason may be stated in several languages: each must keep its meaning.
    std::optional<std::string> other;
    category.ForEach("TaxExemptionReason", [&](const Element& element) {
        std::string words = TrimmedText(element);
        if (!other && !words.empty() && !KeepsExemptionWords(words, kept))
            other = std::move(words);
    });
    if (other)
        findings.Add(subject + ": dôvod oslobodenia od DPH (cbc:TaxExemptionReason) je v doklade uvedený len slovami " +
                     Quoted(*other) + instead);
}

// The same for the tax category of a line's item (`record` null) or of an allowance or charge
// (`record` "zľava" or "prirážka") of a line or of the document. Never inlined: every line asks,
// and the reading of lines is where the reader spends its time.
[[gnu::noinline]] void NoteOtherExemptionReason(const Children& category, TTaxCategory kept, const TPlace& place,
                                                const char* record, Findings& findings)
{
    if (!StatesExemptionReason(category))
        return;
    std::string subject;
    if (place.lineId) {
        subject = LineName(*place.lineId, place.position);
        if (record)
            subject += std::string(", ") + record;
    } else if (record) {
        subject = record;
        subject[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subject[0]))); // an ASCII letter
    }
    NoteOtherExemptionReason(category, kept, subject, findings);
}

// Whole decimal numbers only; anything else is an unknown code.
std::int32_t ReadPaymentMeansCode(const std::string& text)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return 58;
    return NormalizePaymentMeansCode(text);
}

bool IsTwoDigits(std::string_view text, std::size_t at)
{
    return at + 2 <= text.size() && text[at] >= '0' && text[at] <= '9' && text[at + 1] >= '0' &&
           text[at + 1] <= '9';
}

// "Z", "+hh:mm" or "-hh:mm" after a calendar date.
bool IsZone(std::string_view zone)
{
    if (zone == "Z" || zone == "z")
        return true;
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && IsTwoDigits(zone, 1) && zone[3] == ':' &&
           IsTwoDigits(zone, 4);
}

bool IsUblRoot(XmlNode root, std::string_view name, std::string_view rootNamespace)
{
    return root.LocalName() == name && root.NamespaceUri() == rootNamespace;
}

void ReadParty(const Element& partyNode, TParty& target)
{
    const Children party(partyNode);
    const XmlNode endpoint = party.Find("EndpointID");
    target.EndpointId = TrimmedText(endpoint);
    // The receiver is addressed with this scheme: only the one the document states, never a default.
    target.EndpointSchemeId = platform::TrimView(endpoint.Attribute("schemeID"));
    target.CompanyNumber = Code(party.Find("PartyIdentification"), {"ID"});
    target.Name = Text(party.Find("PartyName"), {"Name"});
    // Peppol requires only the legal name; the trading name is optional.
    if (platform::TrimView(target.Name).empty())
        target.Name = Text(party.Find("PartyLegalEntity"), {"RegistrationName"});
    const Children address(party.Find("PostalAddress"));
    target.Address.StreetName = Text(address, "StreetName");
    target.Address.CityName = Text(address, "CityName");
    target.Address.PostalZone = Code(address, "PostalZone");
    target.Address.CountryCode = Code(address.Find("Country"), {"IdentificationCode"});
    const Element taxScheme = party.Find("PartyTaxScheme");
    const std::string companyId = Code(taxScheme, {"CompanyID"});
    if (Code(taxScheme, {"TaxScheme", "ID"}) == "VAT")
        target.VatNumber = companyId;
    else
        target.TaxNumber = companyId;
    const Children contact(party.Find("Contact"));
    target.Telephone = Code(contact, "Telephone");
    target.Email = Code(contact, "ElectronicMail");
}

void ReadPaymentMeans(const Element& meansNode, TDocumentHeader& header, TPaymentAccount& account, Findings& findings)
{
    const Children means(meansNode);
    header.PaymentMeansCode = ReadPaymentMeansCode(Code(means, "PaymentMeansCode"));
    // A credit note has no header element for its due date: it states it here.
    if (header.DueDate == 0)
        header.DueDate = Date(means, "PaymentDueDate", findings);
    account.PaymentId = Code(means, "PaymentID");
    const Children payee(means.Find("PayeeFinancialAccount"));
    account.Iban = Code(payee, "ID");
    account.AccountName = Text(payee, "Name");
    account.Bic = Code(payee.Find("FinancialInstitutionBranch"), {"ID"});
}

void ReadHeader(XmlNode rootNode, const Children& root, TDocumentHeader& header, TPostalAddress& delivery,
                Findings& findings)
{
    header.IsInvoice = IsUblRoot(rootNode, "Invoice", ubl::InvoiceNamespace);
    // Written back, a credit note must again be one (the credit-note writer states 381).
    if (IsUblRoot(rootNode, "CreditNote", ubl::CreditNoteNamespace))
        header.TypeCode = 381;
    header.Number = Code(root, "ID");
    header.IssueDate = Date(root, "IssueDate", findings);
    header.DueDate = Date(root, "DueDate", findings);
    header.TaxPointDate = Date(root, "TaxPointDate", findings);
    header.Note = Text(root, "Note");
    header.CurrencyCode = Code(root, "DocumentCurrencyCode");
    const Children period(root.Find("cac:InvoicePeriod"));
    header.PeriodStartDate = Date(period, "cbc:StartDate", findings);
    header.PeriodEndDate = Date(period, "cbc:EndDate", findings);
    header.BuyerReference = Code(root, "cbc:BuyerReference");
    header.ContractReference = Code(root.Find("cac:ContractDocumentReference"), {"cbc:ID"});
    header.ProjectReference = Code(root.Find("cac:ProjectReference"), {"cbc:ID"});
    header.ActualDeliveryDate = Date(root.Find("Delivery"), {"ActualDeliveryDate"}, findings);
    const Children address(Walk(root.Find("cac:Delivery"), {"cac:DeliveryLocation", "cac:Address"}));
    delivery.StreetName = Text(address, "cbc:StreetName");
    delivery.CityName = Text(address, "cbc:CityName");
    delivery.PostalZone = Code(address, "cbc:PostalZone");
    delivery.CountryCode = Code(address.Find("cac:Country"), {"cbc:IdentificationCode"});
    header.OrderReference = Code(root.Find("OrderReference"), {"ID"});
    if (!header.IsInvoice) {
        const Children credited(Walk(root.Find("BillingReference"), {"InvoiceDocumentReference"}));
        header.CreditedInvoiceNumber = Code(credited, "ID");
        header.CreditedInvoiceDate = Date(credited, "IssueDate", findings);
        // A credit note's tax point is the end of the period it corrects, when it names one.
        if (const platform::TDateTime end = Date(root.Find("InvoicePeriod"), {"EndDate"}, findings); end != 0)
            header.TaxPointDate = end;
    }
}

// A document with a tax currency carries a second TaxTotal holding only the tax amount in that
// currency, before or after the first. The one in the document's currency carries the subtotals.
Element DocumentTaxTotal(const Children& root)
{
    Element withSubtotals;
    root.ForEachAggregate("TaxTotal", [&](const Element& node) {
        if (withSubtotals.IsEmpty() && !Children(node).Find("cac:TaxSubtotal").IsEmpty())
            withSubtotals = node;
    });
    return withSubtotals.IsEmpty() ? root.Find("TaxTotal") : withSubtotals;
}

// ReadTaxSubtotals, noting in `findings` what the model would state otherwise.
void ReadSubtotals(const Children& taxTotal, std::vector<TTaxSubtotal>& subtotals, Findings& findings)
{
    subtotals.clear();
    taxTotal.ForEachAggregate("TaxSubtotal", [&](const Element& node) {
        const Children element(node);
        TTaxSubtotal subtotal;
        subtotal.TaxableAmount = Money(element, "TaxableAmount");
        subtotal.TaxAmount = Money(element, "TaxAmount");
        const Children category(element.FindOnly("TaxCategory"));
        subtotal.VatPercent = Amount(category, "Percent");
        subtotal.TaxCategory = ReadTaxCategory(Code(category, "ID"));
        if (StatesExemptionReason(category))
            NoteOtherExemptionReason(category, KeptCategory(subtotal.TaxCategory, subtotal.VatPercent),
                                     GroupName(subtotal.TaxCategory, subtotal.VatPercent), findings);
        subtotals.push_back(subtotal);
    });
}

// An amount for a message, with its currency when it has one: "18.4 EUR".
std::string AmountIn(double amount, const std::string& currency)
{
    return TDM_XML::FormatDecimal(amount) + (currency.empty() ? "" : " " + currency);
}

// Notes the VAT the document states that the model does not keep: it keeps one VAT total, in the
// document's currency. A tax currency (cbc:TaxCurrencyCode) other than that one is named with the
// VAT stated in it; any other TaxTotal is named unless it states the read VAT again. `vatAmount`
// is the TaxAmount of the TaxTotal read, `vat` its value. Cold, as it runs once a document: compiled
// for size, it leaves the reading of lines the compiler's inlining.
[[gnu::cold]] void NoteVatNotKept(const Children& root, const Element& taxTotal, XmlNode vatAmount, double vat,
                                  const std::string& currency, Findings& findings)
{
    const std::string taxCurrency = Code(root, "TaxCurrencyCode");
    const bool otherTaxCurrency = !taxCurrency.empty() && taxCurrency != currency;
    // An amount without its own currency is in the document's.
    const auto currencyOf = [&](XmlNode amount) {
        std::string own(platform::TrimView(amount.Attribute("currencyID")));
        return own.empty() ? currency : own;
    };
    const std::string vatCurrency = vatAmount.IsEmpty() ? currency : currencyOf(vatAmount);
    std::optional<std::string> vatInTaxCurrency;
    std::vector<std::string> others;
    root.ForEachAggregate("TaxTotal", [&](const Element& node) {
        if (node.Node() == taxTotal.Node())
            return;
        const Children total(node);
        const XmlNode amount = total.FindOnly("TaxAmount");
        const double value = Money(amount);
        const std::string amountCurrency = amount.IsEmpty() ? currency : currencyOf(amount);
        if (otherTaxCurrency && !vatInTaxCurrency && amountCurrency == taxCurrency) {
            vatInTaxCurrency = AmountIn(value, amountCurrency);
            return;
        }
        if (amountCurrency == vatCurrency && value == vat && total.Find("cac:TaxSubtotal").IsEmpty())
            return; // the same VAT once more
        others.push_back("Prvok cac:TaxTotal je v doklade uvedený viac ráz: program vedie len DPH " +
                         AmountIn(vat, vatCurrency) + ", nie " + AmountIn(value, amountCurrency) + PartlyReadNote);
    });
    if (otherTaxCurrency)
        findings.Add("Doklad uvádza menu účtovania DPH (cbc:TaxCurrencyCode) " + Quoted(taxCurrency) +
                     (vatInTaxCurrency ? " a v nej DPH " + *vatInTaxCurrency : std::string()) +
                     (currency.empty() ? ": program ju nevedie" : ": program vedie len menu dokladu " + Quoted(currency)) +
                     PartlyReadNote);
    for (std::string& other : others)
        findings.Add(std::move(other));
}

void ReadTotals(const Children& root, TInvoiceDocument& document, TStatedMoney& stated, Findings& findings)
{
    // The stated totals first: a subtotal of a category the model cannot hold stops the reading.
    const Children totals(root.FindOnly("LegalMonetaryTotal"));
    stated.TaxExclusiveAmount = StatedMoney(totals, "TaxExclusiveAmount");
    stated.TaxInclusiveAmount = StatedMoney(totals, "TaxInclusiveAmount");
    stated.LineExtensionAmount = StatedMoney(totals, "LineExtensionAmount");
    stated.PayableAmount = StatedMoney(totals, "PayableAmount");
    stated.AllowanceTotalAmount = StatedMoney(totals, "AllowanceTotalAmount");
    stated.ChargeTotalAmount = StatedMoney(totals, "ChargeTotalAmount");
    document.ReceivedTaxExclusiveAmount = stated.TaxExclusiveAmount.value_or(0);
    document.ReceivedTaxInclusiveAmount = stated.TaxInclusiveAmount.value_or(0);
    document.ReceivedLineExtensionAmount = stated.LineExtensionAmount.value_or(0);
    document.ReceivedPayableAmount = stated.PayableAmount.value_or(0);
    document.ReceivedPrepaidAmount = Money(totals, "PrepaidAmount");
    // Written back, the document asks for what it asked for, not for what was paid already.
    document.Header.PrepaidAmount = document.ReceivedPrepaidAmount;
    document.ReceivedChargeTotalAmount = stated.ChargeTotalAmount.value_or(0);
    document.ReceivedAllowanceTotalAmount = stated.AllowanceTotalAmount.value_or(0);
    document.Header.PayableRoundingAmount = Money(totals, "PayableRoundingAmount");
    const Element taxTotal = DocumentTaxTotal(root);
    const Children tax(taxTotal);
    const XmlNode vat = tax.FindOnly("TaxAmount");
    if (!vat.IsEmpty())
        stated.TaxAmount = Money(vat);
    document.ReceivedTaxAmount = stated.TaxAmount.value_or(0);
    ReadSubtotals(tax, document.ReceivedTaxSubtotals, findings);
    NoteVatNotKept(root, taxTotal, vat, document.ReceivedTaxAmount, document.Header.CurrencyCode, findings);
}

// Whether an allowance or charge is a charge: xs:boolean, so "true" or "1", "false" or "0".
// Throws UnreadableValue for anything else, "TRUE" included, and for a missing indicator: which
// list the money belongs in, and so its sign, cannot be told.
bool IsCharge(const Children& element)
{
    const XmlNode node = element.FindOnly("ChargeIndicator");
    const std::string indicator = TrimmedText(node);
    if (indicator == "true" || indicator == "1")
        return true;
    if (indicator == "false" || indicator == "0")
        return false;
    if (node.IsEmpty())
        throw UnreadableValue("Prvok " + std::string(element.Parent().NodeName()) +
                              " neuvádza, či je zľavou alebo prirážkou (cbc:ChargeIndicator)" + PartlyReadNote);
    throw UnreadableValue("Hodnota " + Quoted(indicator) + " v prvku " + std::string(node.NodeName()) +
                          " nie je true ani false" + PartlyReadNote);
}

void ReadAllowanceChargeList(const Children& parent, bool appliesToPrice, std::vector<TAllowanceCharge>& allowances,
                             std::vector<TAllowanceCharge>& charges, Findings& findings, const TPlace& place)
{
    parent.ForEachAggregate("AllowanceCharge", [&](const Element& node) {
        const Children element(node);
        const bool isCharge = IsCharge(element);
        TAllowanceCharge record;
        record.Reason = Text(element, "AllowanceChargeReason");
        record.MultiplierPercent = Amount(element, "MultiplierFactorNumeric");
        // The stated amount is the money, even where percentage and rounded base give another cent.
        const XmlNode amount = element.FindOnly("Amount");
        // A price's allowance is a part of the price, kept with its decimals.
        const TMoney kind = appliesToPrice ? TMoney::Price : TMoney::Cents;
        record.Amount = Money(amount, kind);
        record.AmountStated = !amount.IsEmpty();
        record.BaseAmount = Money(element, "BaseAmount", kind);
        const Children category(element.FindOnly("TaxCategory"));
        record.TaxCategory = ReadTaxCategory(Code(category, "ID"));
        record.VatPercent = Amount(category, "Percent");
        NoteOtherExemptionReason(category, record.TaxCategory, place, isCharge ? "prirážka" : "zľava", findings);
        record.TaxSchemeId = Code(category.Find("TaxScheme"), {"ID"});
        record.AppliesToPrice = appliesToPrice;
        (isCharge ? charges : allowances).push_back(std::move(record));
    });
}

void PerUnit(TAllowanceCharge& record, double baseQuantity)
{
    record.Amount /= baseQuantity;
    record.BaseAmount /= baseQuantity;
}

void ReadItem(const Element& itemNode, TInvoiceLine& line, Findings& findings, const TPlace& place)
{
    const Children item(itemNode);
    line.Description = Text(item, "Description");
    line.Name = Text(item, "Name");
    line.BuyersItemId = Code(item.Find("cac:BuyersItemIdentification"), {"cbc:ID"});
    line.SellersItemId = Code(item.Find("cac:SellersItemIdentification"), {"cbc:ID"});
    line.StandardItemId = Code(item.Find("StandardItemIdentification"), {"ID"});
    line.OriginCountry = Code(item.Find("cac:OriginCountry"), {"cbc:IdentificationCode"});
    const Children category(item.Find("ClassifiedTaxCategory"));
    line.TaxCategory = ReadTaxCategory(Code(category, "ID"));
    const XmlNode percent = category.FindOnly("Percent");
    line.VatPercent = Number(percent);
    // Without its rate a standard-rated line would be taken as exempt, and its VAT as none.
    if (line.TaxCategory == tcStandard && percent.IsEmpty())
        throw UnreadableValue("položka (cac:Item) so základnou sadzbou DPH neuvádza sadzbu (cbc:Percent)" +
                              std::string(PartlyReadNote));
    NoteOtherExemptionReason(category, KeptCategory(line.TaxCategory, line.VatPercent), place, nullptr, findings);
    line.TaxSchemeId = Code(category.Find("TaxScheme"), {"ID"});
    item.ForEachAggregate("AdditionalItemProperty", [&](const Element& property) {
        const Children pair(property);
        AddItemProperty(line, Text(pair, "Name"), Text(pair, "Value"));
    });

    if (const Element instanceNode = item.Find("cac:ItemInstance")) {
        const Children instance(instanceNode);
        line.ManufactureDate = Date(instance, "ManufactureDate", findings);
        line.BestBeforeDate = Date(instance, "BestBeforeDate", findings);
        line.SerialId = Code(instance, "SerialID");
        const Children lot(instance.Find("LotIdentification"));
        line.LotNumber = Code(lot, "LotNumberID");
        line.ExpiryDate = Date(lot, "ExpiryDate", findings);
    }
}

// The price of a line: the model holds the gross unit price and the price allowances and charges
// per unit. PriceAmount is the net price, for BaseQuantity units; the gross price is the base
// amount of the price's allowance when stated, else the net price with the allowances added back
// and the charges taken off.
void ReadPrice(const Element& priceNode, TInvoiceLine& line, TStatedLine& stated, Findings& findings,
               const TPlace& place)
{
    const Children price(priceNode);
    const XmlNode amount = price.FindOnly("PriceAmount");
    if (amount.IsEmpty())
        throw UnreadableValue("cena (cac:Price) neuvádza sumu (cbc:PriceAmount)" + std::string(PartlyReadNote));
    stated.PriceAmount = Money(amount, TMoney::Price);
    const std::size_t firstAllowance = line.Allowances.size();
    const std::size_t firstCharge = line.Charges.size();
    ReadAllowanceChargeList(price, true, line.Allowances, line.Charges, findings, place);
    line.Price = Money(Walk(price.Find("AllowanceCharge"), {"BaseAmount"}), TMoney::Price);
    if (line.Price == 0)
        line.Price = stated.PriceAmount + SumPriceAllowances(line) - SumPriceCharges(line);
    // A price may be stated for several units ("200 per 2"); the model holds it per unit.
    if (const double base = Amount(price, "BaseQuantity"); base > 0 && base != 1) {
        stated.BaseQuantity = base;
        line.Price /= base;
        for (std::size_t i = firstAllowance; i < line.Allowances.size(); ++i)
            PerUnit(line.Allowances[i], base);
        for (std::size_t i = firstCharge; i < line.Charges.size(); ++i)
            PerUnit(line.Charges[i], base);
    }
}

// A line as ReadInvoiceLine reads it, keeping what it states of its money in `stated`; `position`
// counts the lines from 1. Throws UnreadableValue as ReadInvoiceLine does, and for a line that does
// not state its quantity or its price: read as 0, either would make the line free.
bool ReadLine(const Element& node, std::size_t position, TInvoiceLine& line, TStatedLine& stated, Findings& findings)
{
    ResetInvoiceLine(line);
    stated = TStatedLine{};
    if (node.IsEmpty())
        return false;
    const Children children(node);
    stated.Id = Code(children, "cbc:ID");
    const TPlace place{&stated.Id, position};
    // A credit note states its quantity as CreditedQuantity.
    const bool creditNoteLine = node.Node().LocalName() == "CreditNoteLine";
    const XmlNode quantity =
        creditNoteLine ? children.FindOnly("cbc:CreditedQuantity") : children.FindOnly("cbc:InvoicedQuantity");
    if (quantity.IsEmpty())
        throw UnreadableValue(std::string("chýba množstvo (") +
                              (creditNoteLine ? "cbc:CreditedQuantity" : "cbc:InvoicedQuantity") + ")" +
                              PartlyReadNote);
    if (std::string unit(platform::TrimView(quantity.Attribute("unitCode"))); !unit.empty())
        line.UnitCode = std::move(unit);
    line.Quantity = Number(quantity);
    stated.LineExtensionAmount = StatedMoney(children, "cbc:LineExtensionAmount");
    ReadAllowanceChargeList(children, false, line.Allowances, line.Charges, findings, place);
    const Element item = children.FindOnly("cac:Item");
    if (item.IsEmpty())
        throw UnreadableValue("chýba položka (cac:Item) a s ňou sadzba DPH" + std::string(PartlyReadNote));
    ReadItem(item, line, findings, place);
    const Element price = children.FindOnly("cac:Price");
    if (price.IsEmpty())
        throw UnreadableValue("chýba cena (cac:Price)" + std::string(PartlyReadNote));
    ReadPrice(price, line, stated, findings, place);
    return true;
}

} // namespace

platform::TDateTime ReadDocumentDate(const std::string& text, bool* withTime)
{
    if (withTime)
        *withTime = false;
    if (text.empty())
        return 0;
    // A calendar date names a day, not midnight UTC: converting it to local time would move it
    // to the day before west of Greenwich.
    const std::string_view view = text;
    // "2025-03-01", or "20250301" as the basic form of a date-time writes it.
    const bool extended = view.size() >= 10 && view[4] == '-' && view[7] == '-' && IsTwoDigits(view, 5) &&
                          IsTwoDigits(view, 8);
    const bool basic = !extended && view.size() >= 8 && IsTwoDigits(view, 4) && IsTwoDigits(view, 6);
    if (!(extended || basic) || !IsTwoDigits(view, 0) || !IsTwoDigits(view, 2))
        throw platform::EConvertError("'" + text + "' is not a valid date");
    const std::size_t dateLength = extended ? 10 : 8;
    const bool dateOnly = view.size() == dateLength || IsZone(view.substr(dateLength));
    // A date written with a time is still the day written, whatever zone the time is in:
    // converted, 23:30 at UTC+1 would be a day later in UTC and the day before in some places.
    if (!dateOnly)
        ParseTimestamp(text); // throws for a time that is none
    const std::size_t monthAt = extended ? 5 : 4;
    const std::size_t dayAt = extended ? 8 : 6;
    const int year = (view[0] - '0') * 1000 + (view[1] - '0') * 100 + (view[2] - '0') * 10 + (view[3] - '0');
    const int month = (view[monthAt] - '0') * 10 + (view[monthAt + 1] - '0');
    const int day = (view[dayAt] - '0') * 10 + (view[dayAt + 1] - '0');
    if (!platform::IsValidDate(year, month, day))
        throw platform::EConvertError("'" + text + "' is not a valid date");
    if (withTime)
        *withTime = !dateOnly;
    return platform::EncodeDate(year, month, day);
}

void ReadTaxSubtotals(XmlNode taxTotal, std::vector<TTaxSubtotal>& subtotals)
{
    Findings findings;
    ReadSubtotals(Children(taxTotal), subtotals, findings);
    if (!findings.Empty())
        throw UnreadableValue(findings.Text());
}

bool ReadInvoiceLine(XmlNode node, TInvoiceLine& line)
{
    TStatedLine stated;
    Findings findings;
    const bool read = ReadLine(node, 1, line, stated, findings);
    if (!findings.Empty())
        throw UnreadableValue(findings.Text());
    return read;
}

bool ParseUblDocument(XmlNode rootNode, TInvoiceDocument& document, std::string& failure)
{
    failure.clear();
    // A received document names its own supplier; never leave our sender profile in its place.
    // Neither party has an endpoint scheme the document does not state.
    document.Supplier = TParty{};
    document.Supplier.EndpointSchemeId.clear();
    document.Customer.EndpointSchemeId.clear();
    if (rootNode.IsEmpty())
        return false;
    Findings findings;
    try {
        const Children root(rootNode);
        ReadHeader(rootNode, root, document.Header, document.DeliveryAddress, findings);
        if (const XmlNode supplier = Walk(root.Find("AccountingSupplierParty"), {"Party"}))
            ReadParty(supplier, document.Supplier);
        if (const XmlNode customer = Walk(root.Find("AccountingCustomerParty"), {"Party"}))
            ReadParty(customer, document.Customer);
        if (const Element means = root.Find("PaymentMeans"))
            ReadPaymentMeans(means, document.Header, document.Supplier.Account, findings);
        document.Header.PaymentTermsNote = Text(root.Find("PaymentTerms"), {"Note"});
        TStatedMoney stated;
        ReadTotals(root, document, stated, findings);
        ReadAllowanceChargeList(root, false, document.Allowances, document.Charges, findings, TPlace{});
        std::size_t lineCount = 0;
        root.ForEachAggregate("InvoiceLine", "CreditNoteLine", [&](XmlNode) { ++lineCount; });
        document.Lines.reserve(document.Lines.size() + lineCount);
        stated.Lines.reserve(lineCount);
        TInvoiceLine line;
        TStatedLine statedLine;
        std::size_t position = 0;
        root.ForEachAggregate("InvoiceLine", "CreditNoteLine", [&](const Element& child) {
            ++position;
            try {
                if (!ReadLine(child, position, line, statedLine, findings))
                    return;
            } catch (const UnreadableValue& error) {
                throw UnreadableValue(LineName(statedLine.Id, position) + ": " + error.message());
            }
            // Each line is read afresh: what it held moves into the document.
            AddInvoiceLine(document, std::move(line));
            stated.Lines.push_back(std::move(statedLine));
        });
        for (std::string& difference : StatedMoneyDifferences(document, stated))
            findings.Add(std::move(difference));
    } catch (const platform::Exception& error) {
        findings.Add(error.message());
        failure = findings.Text();
        return true;
    }
    failure = findings.Text();
    return false;
}

TInvoiceDocument LoadUblDocument(const std::filesystem::path& fileName, const std::string& xmlText,
                                 std::string& failure, TEightBitReading reading)
{
    failure.clear();
    TInvoiceDocument document;
    if (fileName.empty() && xmlText.empty())
        return document;
    platform::XmlReadOptions options;
    options.refuseDoctype = true;
    options.maxBytes = MaxDocumentBytes;
    // What the program writes of the document must be XML: bytes that are not UTF-8 are replaced.
    options.replaceMalformedUtf8 = true;
    options.eitherReadingAsDeclared = reading == TEightBitReading::AsItWentOut;
    std::error_code error;
    // With no text to fall back on, a missing file is reported by the layer that reads it.
    const bool fromFile = !fileName.empty() && (std::filesystem::exists(fileName, error) || xmlText.empty());
    const platform::XmlDocument xml =
        fromFile ? platform::XmlDocument::LoadFile(fileName, options) : platform::XmlDocument::Parse(xmlText, options);
    const XmlNode root = xml.DocumentElement();
    // Flat XML (a root without namespace) is passed on unread.
    if (root.IsEmpty() || root.NamespaceUri().empty())
        return document;
    const bool replaced = xml.MalformedUtf8Replaced() > 0;
    // Any other document of the network (an order, an application response, a Cross Industry
    // Invoice) is not misread as an invoice or a credit note.
    if (!IsUblRoot(root, "Invoice", ubl::InvoiceNamespace) && !IsUblRoot(root, "CreditNote", ubl::CreditNoteNamespace))
        throw platform::Exception("Dokument nie je faktúra ani dobropis UBL 2.1: jeho koreňový prvok je " +
                                  Quoted(root.NodeName()) + " v mennom priestore " + Quoted(root.NamespaceUri()) + ".");
    ParseUblDocument(root, document, failure);
    if (replaced) {
        const std::string notice = "Doklad obsahuje bajty, ktoré nie sú platné UTF-8; sú nahradené znakom \xEF\xBF\xBD"
                                   " a jeho texty sa môžu líšiť od pôvodných.";
        failure = failure.empty() ? notice : failure + "\r\n" + notice;
    }
    return document;
}
