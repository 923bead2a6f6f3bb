#include "xml/UblReader.h"

#include "accesspoint/Timestamp.h"
#include "model/DocumentRecords.h"
#include "model/LineAmounts.h"
#include "model/TaxCategory.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"
#include "xml/DM_XML.h"

#include <system_error>

using platform::XmlNode;
using platform::XmlNodeKind;

std::uintmax_t MaxDocumentBytes = 64ull * 1024 * 1024;

namespace {

XmlNode Walk(XmlNode node, XmlPath path)
{
    for (const std::string_view name : path) {
        if (node.IsEmpty())
            break;
        node = TDM_XML::FindChild(node, name);
    }
    return node;
}

// The text an element holds; its text and CDATA pieces are joined, so a value written as CDATA
// reads like plain text. "" for a missing element and for one that holds elements.
std::string TextOf(XmlNode element)
{
    std::string text;
    if (element.IsEmpty())
        return text;
    for (XmlNode child = element.FirstChild(); child; child = child.NextSibling()) {
        const XmlNodeKind kind = child.Kind();
        if (kind == XmlNodeKind::Text || kind == XmlNodeKind::CData)
            text += child.NodeValue();
        else if (kind == XmlNodeKind::Element)
            return {};
    }
    return text;
}

// Free text (names, notes, descriptions) as written.
std::string Text(XmlNode node, XmlPath path)
{
    return TextOf(Walk(node, path));
}

// Codes and identifiers: pretty-printing software may wrap them in blanks and line breaks.
std::string Code(XmlNode node, XmlPath path)
{
    return platform::Trim(Text(node, path));
}

double Amount(XmlNode node, XmlPath path)
{
    return TDM_XML::ParseDecimal(Text(node, path));
}

platform::TDateTime Date(XmlNode node, XmlPath path)
{
    return ReadDocumentDate(Code(node, path));
}

// An aggregate child such as cac:AllowanceCharge: the "cac" prefix, or any prefix (or none)
// bound to the UBL aggregate namespace.
bool IsAggregate(const XmlNode& child, std::string_view localName)
{
    if (!child.IsElement() || child.LocalName() != localName)
        return false;
    return child.Prefix() == "cac" || child.NamespaceUri() == UblCacNamespace;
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

void ReadParty(XmlNode party, TParty& target)
{
    const XmlNode endpoint = TDM_XML::FindChild(party, "EndpointID");
    target.EndpointId = platform::Trim(TextOf(endpoint));
    // The receiver is addressed with this scheme; the default stays only when none is given.
    if (std::string scheme = platform::Trim(endpoint.Attribute("schemeID")); !scheme.empty())
        target.EndpointSchemeId = std::move(scheme);
    target.CompanyNumber = Code(party, {"PartyIdentification", "ID"});
    target.Name = Text(party, {"PartyName", "Name"});
    // Peppol requires only the legal name; the trading name is optional.
    if (platform::Trim(target.Name).empty())
        target.Name = Text(party, {"PartyLegalEntity", "RegistrationName"});
    const XmlNode address = TDM_XML::FindChild(party, "PostalAddress");
    target.Address.StreetName = Text(address, {"StreetName"});
    target.Address.CityName = Text(address, {"CityName"});
    target.Address.PostalZone = Code(address, {"PostalZone"});
    target.Address.CountryCode = Code(address, {"Country", "IdentificationCode"});
    const XmlNode taxScheme = TDM_XML::FindChild(party, "PartyTaxScheme");
    const std::string companyId = Code(taxScheme, {"CompanyID"});
    if (Code(taxScheme, {"TaxScheme", "ID"}) == "VAT")
        target.VatNumber = companyId;
    else
        target.TaxNumber = companyId;
    target.Telephone = Code(party, {"Contact", "Telephone"});
    target.Email = Code(party, {"Contact", "ElectronicMail"});
}

void ReadPaymentMeans(XmlNode means, TDocumentHeader& header, TPaymentAccount& account)
{
    header.PaymentMeansCode = ReadPaymentMeansCode(Code(means, {"PaymentMeansCode"}));
    account.PaymentId = Code(means, {"PaymentID"});
    const XmlNode payee = TDM_XML::FindChild(means, "PayeeFinancialAccount");
    account.Iban = Code(payee, {"ID"});
    account.AccountName = Text(payee, {"Name"});
    account.Bic = Code(payee, {"FinancialInstitutionBranch", "ID"});
}

void ReadHeader(XmlNode root, TDocumentHeader& header, TPostalAddress& delivery)
{
    header.IsInvoice = root.LocalName() == "Invoice";
    header.Number = Code(root, {"ID"});
    header.IssueDate = Date(root, {"IssueDate"});
    header.DueDate = Date(root, {"DueDate"});
    header.TaxPointDate = Date(root, {"TaxPointDate"});
    header.Note = Text(root, {"Note"});
    header.CurrencyCode = Code(root, {"DocumentCurrencyCode"});
    header.PeriodStartDate = Date(root, {"cac:InvoicePeriod", "cbc:StartDate"});
    header.PeriodEndDate = Date(root, {"cac:InvoicePeriod", "cbc:EndDate"});
    header.BuyerReference = Code(root, {"cbc:BuyerReference"});
    header.ContractReference = Code(root, {"cac:ContractDocumentReference", "cbc:ID"});
    header.ProjectReference = Code(root, {"cac:ProjectReference", "cbc:ID"});
    header.ActualDeliveryDate = Date(root, {"Delivery", "ActualDeliveryDate"});
    const XmlNode address = Walk(root, {"cac:Delivery", "cac:DeliveryLocation", "cac:Address"});
    delivery.StreetName = Text(address, {"cbc:StreetName"});
    delivery.CityName = Text(address, {"cbc:CityName"});
    delivery.PostalZone = Code(address, {"cbc:PostalZone"});
    delivery.CountryCode = Code(address, {"cac:Country", "cbc:IdentificationCode"});
    header.OrderReference = Code(root, {"OrderReference", "ID"});
    if (!header.IsInvoice) {
        const XmlNode credited = Walk(root, {"BillingReference", "InvoiceDocumentReference"});
        header.CreditedInvoiceNumber = Code(credited, {"ID"});
        header.CreditedInvoiceDate = Date(credited, {"IssueDate"});
        // A credit note's tax point is the end of the period it corrects, when it names one.
        if (const platform::TDateTime end = Date(root, {"InvoicePeriod", "EndDate"}); end != 0)
            header.TaxPointDate = end;
    }
}

void ReadTotals(XmlNode root, TInvoiceDocument& document)
{
    const XmlNode taxTotal = TDM_XML::FindChild(root, "TaxTotal");
    document.ReceivedTaxAmount = Amount(taxTotal, {"TaxAmount"});
    ReadTaxSubtotals(taxTotal, document.ReceivedTaxSubtotals);
    const XmlNode totals = TDM_XML::FindChild(root, "LegalMonetaryTotal");
    document.ReceivedTaxExclusiveAmount = Amount(totals, {"TaxExclusiveAmount"});
    document.ReceivedTaxInclusiveAmount = Amount(totals, {"TaxInclusiveAmount"});
    document.ReceivedLineExtensionAmount = Amount(totals, {"LineExtensionAmount"});
    document.ReceivedPayableAmount = Amount(totals, {"PayableAmount"});
    document.ReceivedPrepaidAmount = Amount(totals, {"PrepaidAmount"});
    document.ReceivedChargeTotalAmount = Amount(totals, {"ChargeTotalAmount"});
    document.ReceivedAllowanceTotalAmount = Amount(totals, {"AllowanceTotalAmount"});
    document.Header.PayableRoundingAmount = Amount(totals, {"PayableRoundingAmount"});
}

void ReadLines(XmlNode root, TInvoiceDocument& document)
{
    TInvoiceLine line;
    for (XmlNode child = root.FirstChild(); child; child = child.NextSibling()) {
        const std::string_view name = child.LocalName();
        if (name != "InvoiceLine" && name != "CreditNoteLine")
            continue;
        if (ReadInvoiceLine(child, line))
            AddInvoiceLine(document, line);
    }
}

void PerUnit(TAllowanceCharge& record, double baseQuantity)
{
    record.Amount /= baseQuantity;
    record.BaseAmount /= baseQuantity;
}

void ReadItem(XmlNode item, TInvoiceLine& line)
{
    line.Description = Text(item, {"Description"});
    line.Name = Text(item, {"Name"});
    line.BuyersItemId = Code(item, {"cac:BuyersItemIdentification", "cbc:ID"});
    line.SellersItemId = Code(item, {"cac:SellersItemIdentification", "cbc:ID"});
    line.StandardItemId = Code(item, {"StandardItemIdentification", "ID"});
    line.OriginCountry = Code(item, {"cac:OriginCountry", "cbc:IdentificationCode"});
    const XmlNode category = TDM_XML::FindChild(item, "ClassifiedTaxCategory");
    line.TaxCategory = TaxCategoryFromCode(Code(category, {"ID"}));
    line.VatPercent = Amount(category, {"Percent"});
    line.TaxSchemeId = Code(category, {"TaxScheme", "ID"});
    for (XmlNode child = item.FirstChild(); child; child = child.NextSibling())
        if (child.IsElement() && child.LocalName() == "AdditionalItemProperty")
            AddItemProperty(line, Text(child, {"Name"}), Text(child, {"Value"}));

    if (const XmlNode instance = TDM_XML::FindChild(item, "cac:ItemInstance")) {
        line.ManufactureDate = Date(instance, {"ManufactureDate"});
        line.BestBeforeDate = Date(instance, {"BestBeforeDate"});
        line.SerialId = Code(instance, {"SerialID"});
        const XmlNode lot = TDM_XML::FindChild(instance, "LotIdentification");
        line.LotNumber = Code(lot, {"LotNumberID"});
        line.ExpiryDate = Date(lot, {"ExpiryDate"});
    }
}

} // namespace

platform::TDateTime ReadDocumentDate(const std::string& text)
{
    if (text.empty())
        return 0;
    // A calendar date names a day, not midnight UTC: converting it to local time would move it
    // to the day before west of Greenwich.
    const std::string_view view = text;
    if (view.size() >= 10 && view[4] == '-' && view[7] == '-' && IsTwoDigits(view, 5) && IsTwoDigits(view, 8) &&
        IsTwoDigits(view, 0) && IsTwoDigits(view, 2) && (view.size() == 10 || IsZone(view.substr(10)))) {
        const int year = std::stoi(text.substr(0, 4));
        const int month = std::stoi(text.substr(5, 2));
        const int day = std::stoi(text.substr(8, 2));
        if (!platform::IsValidDate(year, month, day))
            throw platform::EConvertError("'" + text + "' is not a valid date");
        return platform::EncodeDate(year, month, day);
    }
    return ParseTimestamp(text);
}

void ReadAllowanceCharges(XmlNode node, bool appliesToPrice, std::vector<TAllowanceCharge>& allowances,
                          std::vector<TAllowanceCharge>& charges)
{
    for (XmlNode child = node.FirstChild(); child; child = child.NextSibling()) {
        if (!IsAggregate(child, "AllowanceCharge"))
            continue;
        const std::string indicator = Code(child, {"ChargeIndicator"});
        TAllowanceCharge record;
        record.Reason = Text(child, {"AllowanceChargeReason"});
        record.MultiplierPercent = Amount(child, {"MultiplierFactorNumeric"});
        record.Amount = Amount(child, {"Amount"});
        record.BaseAmount = Amount(child, {"BaseAmount"});
        const XmlNode category = TDM_XML::FindChild(child, "TaxCategory");
        record.TaxCategory = TaxCategoryFromCode(Code(category, {"ID"}));
        record.VatPercent = Amount(category, {"Percent"});
        record.TaxSchemeId = Code(category, {"TaxScheme", "ID"});
        record.AppliesToPrice = appliesToPrice;
        // xs:boolean allows "1" as well as "true".
        (indicator == "true" || indicator == "1" ? charges : allowances).push_back(std::move(record));
    }
}

void ReadTaxSubtotals(XmlNode taxTotal, std::vector<TTaxSubtotal>& subtotals)
{
    subtotals.clear();
    for (XmlNode child = taxTotal.FirstChild(); child; child = child.NextSibling()) {
        if (!IsAggregate(child, "TaxSubtotal"))
            continue;
        TTaxSubtotal subtotal;
        subtotal.TaxableAmount = Amount(child, {"TaxableAmount"});
        subtotal.TaxAmount = Amount(child, {"TaxAmount"});
        const XmlNode category = TDM_XML::FindChild(child, "TaxCategory");
        subtotal.VatPercent = Amount(category, {"Percent"});
        subtotal.TaxCategory = TaxCategoryFromCode(Code(category, {"ID"}));
        subtotals.push_back(subtotal);
    }
}

bool ReadInvoiceLine(XmlNode node, TInvoiceLine& line)
{
    ResetInvoiceLine(line);
    if (node.IsEmpty())
        return false;
    try {
        // A credit note states its quantity as CreditedQuantity.
        XmlNode quantity = TDM_XML::FindChild(node, "cbc:InvoicedQuantity");
        if (quantity.IsEmpty())
            quantity = TDM_XML::FindChild(node, "cbc:CreditedQuantity");
        if (std::string unit = platform::Trim(quantity.Attribute("unitCode")); !unit.empty())
            line.UnitCode = std::move(unit);
        line.Quantity = TDM_XML::ParseDecimal(TextOf(quantity));
        ReadAllowanceCharges(node, false, line.Allowances, line.Charges);
        if (const XmlNode item = TDM_XML::FindChild(node, "cac:Item"))
            ReadItem(item, line);
        if (const XmlNode price = TDM_XML::FindChild(node, "cac:Price")) {
            line.Price = Amount(price, {"AllowanceCharge", "BaseAmount"});
            if (line.Price == 0)
                line.Price = Amount(price, {"PriceAmount"});
            const std::size_t firstAllowance = line.Allowances.size();
            const std::size_t firstCharge = line.Charges.size();
            ReadAllowanceCharges(price, true, line.Allowances, line.Charges);
            // A price may be stated for several units ("200 per 2"); the model holds it per unit.
            if (const double base = Amount(price, {"BaseQuantity"}); base > 0 && base != 1) {
                line.Price /= base;
                for (std::size_t i = firstAllowance; i < line.Allowances.size(); ++i)
                    PerUnit(line.Allowances[i], base);
                for (std::size_t i = firstCharge; i < line.Charges.size(); ++i)
                    PerUnit(line.Charges[i], base);
            }
        }
        return true;
    } catch (const platform::Exception&) {
        return false;
    }
}

bool ParseUblDocument(XmlNode root, TInvoiceDocument& document, std::string& failure)
{
    failure.clear();
    // A received document names its own supplier; never leave our sender profile in its place.
    document.Supplier = TParty{};
    if (root.IsEmpty())
        return false;
    try {
        ReadHeader(root, document.Header, document.DeliveryAddress);
        if (const XmlNode supplier = Walk(root, {"AccountingSupplierParty", "Party"}))
            ReadParty(supplier, document.Supplier);
        if (const XmlNode customer = Walk(root, {"AccountingCustomerParty", "Party"}))
            ReadParty(customer, document.Customer);
        if (const XmlNode means = TDM_XML::FindChild(root, "PaymentMeans"))
            ReadPaymentMeans(means, document.Header, document.Supplier.Account);
        document.Header.PaymentTermsNote = Text(root, {"PaymentTerms", "Note"});
        ReadAllowanceCharges(root, false, document.Allowances, document.Charges);
        ReadTotals(root, document);
        ReadLines(root, document);
        return false;
    } catch (const platform::Exception& error) {
        failure = error.message();
        return true;
    }
}

TInvoiceDocument LoadUblDocument(const std::filesystem::path& fileName, const std::string& xmlText,
                                 std::string& failure)
{
    failure.clear();
    TInvoiceDocument document;
    if (fileName.empty() && xmlText.empty())
        return document;
    platform::XmlReadOptions options;
    options.refuseDoctype = true;
    options.maxBytes = MaxDocumentBytes;
    std::error_code error;
    // With no text to fall back on, a missing file is reported by the layer that reads it.
    const bool fromFile = !fileName.empty() && (std::filesystem::exists(fileName, error) || xmlText.empty());
    const platform::XmlDocument xml =
        fromFile ? platform::XmlDocument::LoadFile(fileName, options) : platform::XmlDocument::Parse(xmlText, options);
    const XmlNode root = xml.DocumentElement();
    // Flat XML (a root without namespace) is passed on unread.
    if (root.IsEmpty() || root.NamespaceUri().empty())
        return document;
    ParseUblDocument(root, document, failure);
    return document;
}
