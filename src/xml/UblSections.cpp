#include "xml/UblSections.h"

#include "model/DocumentTotals.h"
#include "model/LineAmounts.h"
#include "model/TaxCategory.h"
#include "platform/NumberText.h"
#include "xml/DM_XML.h"

#include <algorithm>
#include <cmath>

namespace ubl {
namespace {

// UNCL 4461: a payment means that is not defined.
constexpr std::int32_t kInstrumentNotDefined = 1;

// Above this percentage an allowance or charge states its factor and base.
constexpr double kMultiplierThreshold = 0.01;

// A tax scheme must be named; every category these documents use belongs to VAT.
std::string_view TaxSchemeText(const std::string& taxSchemeId)
{
    return platform::Trim(taxSchemeId).empty() ? std::string_view("VAT") : std::string_view(taxSchemeId);
}

bool IsBlank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

double RoundTo(double value, double scale)
{
    return std::round(value * scale) / scale;
}

// The address block of a party; the customer's carries the additional street name.
void WritePostalAddress(XmlNode party, const TParty& source, PartyRole role)
{
    const TPostalAddress& address = source.Address;
    const XmlNode postal = party.AddChild("cac:PostalAddress");
    if (!address.AddressId.empty()) {
        const XmlNode id = AddTextChild(postal, "cbc:ID", address.AddressId);
        SetAttributeIfAny(id, "schemeID", address.AddressIdSchemeId);
        SetAttributeIfAny(id, "schemeAgencyID", address.AddressIdAgencyId);
    }
    if (!source.PostBox.empty())
        AddTextChild(postal, "cbc:Postbox", source.PostBox);
    const std::string& street = address.StreetName.empty() ? address.CityName : address.StreetName;
    if (!street.empty())
        AddTextChild(postal, "cbc:StreetName",
                     address.BuildingNumber.empty() ? street : street + " " + address.BuildingNumber);
    if (role == PartyRole::Customer && !address.AdditionalStreetName.empty())
        AddTextChild(postal, "cbc:AdditionalStreetName", address.AdditionalStreetName);
    if (!source.Department.empty())
        AddTextChild(postal, "cbc:Department", source.Department);
    if (!address.CityName.empty())
        AddTextChild(postal, "cbc:CityName", address.CityName);
    if (!address.PostalZone.empty())
        AddTextChild(postal, "cbc:PostalZone", address.PostalZone);
    AddTextChild(postal.AddChild("cac:Country"), "cbc:IdentificationCode", address.CountryCode);
}

void WritePartyTaxScheme(XmlNode party, const TParty& source, bool taxNumberScheme)
{
    // A number of blanks is no number: it neither chooses the VAT form nor is written.
    const bool vat = !IsBlank(source.VatNumber);
    if (!vat && IsBlank(source.TaxNumber))
        return;
    const XmlNode scheme = party.AddChild("cac:PartyTaxScheme");
    const XmlNode companyId = AddTextChild(scheme, "cbc:CompanyID", vat ? source.VatNumber : source.TaxNumber);
    if (!vat && taxNumberScheme)
        SetAttributeIfAny(companyId, "schemeID", source.EndpointSchemeId);
    AddTextChild(scheme.AddChild("cac:TaxScheme"), "cbc:ID", vat ? "VAT" : "TAX");
}

void WritePartyLegalEntityAndContact(XmlNode party, const TParty& source)
{
    // The legal name is mandatory for both parties; the company number only goes with it when set.
    if (!source.Name.empty() || !source.CompanyNumber.empty()) {
        const XmlNode entity = party.AddChild("cac:PartyLegalEntity");
        AddTextChild(entity, "cbc:RegistrationName", source.Name);
        if (!source.CompanyNumber.empty())
            SetAttributeIfAny(AddTextChild(entity, "cbc:CompanyID", source.CompanyNumber), "schemeID", "0158");
    }
    if (!source.Telephone.empty() || !source.Email.empty()) {
        const XmlNode contact = party.AddChild("cac:Contact");
        if (!source.Telephone.empty())
            AddTextChild(contact, "cbc:Telephone", source.Telephone);
        if (!source.Email.empty())
            AddTextChild(contact, "cbc:ElectronicMail", source.Email);
    }
}

// A net price is never negative on the network: a line whose net price is below zero states
// the price positive and the quantity with the opposite sign, for the same line amount.
bool NegatesQuantity(const TInvoiceLine& line)
{
    return LineNetUnitPrice(line) < 0;
}

double StatedQuantity(const TInvoiceLine& line)
{
    // 0 − 0 is +0: a zero quantity never reads "-0".
    return NegatesQuantity(line) ? 0.0 - line.Quantity : line.Quantity;
}

// A line-level or price-level record as a reader takes it back: the amount it states.
TAllowanceCharge AsStated(const TAllowanceCharge& record, const std::string& amountText)
{
    TAllowanceCharge stated;
    stated.Amount = TDM_XML::ParseDecimal(amountText);
    stated.AmountStated = true;
    stated.AppliesToPrice = record.AppliesToPrice;
    return stated;
}

// The line as a reader takes it back from what the writer states: the quantity, the price (or
// the gross price of a sole price allowance) and every amount as its text gives it.
TInvoiceLine LineAsStated(const TInvoiceLine& line, const std::string& priceText, const TAllowanceCharge* priceAllowance)
{
    TInvoiceLine stated;
    stated.Quantity = TDM_XML::ParseDecimal(TDM_XML::FormatDecimal(StatedQuantity(line)));
    for (const TAllowanceCharge& charge : line.Charges)
        if (!charge.AppliesToPrice)
            stated.Charges.push_back(AsStated(charge, TDM_XML::FormatAmount(EffectiveAmount(charge))));
    for (const TAllowanceCharge& allowance : line.Allowances)
        if (!allowance.AppliesToPrice)
            stated.Allowances.push_back(AsStated(allowance, TDM_XML::FormatAmount(EffectiveAmount(allowance))));
    if (priceAllowance) {
        // A reader takes the gross price from the allowance's base, the net price only without one.
        stated.Price = TDM_XML::ParseDecimal(TDM_XML::FormatPrice(priceAllowance->BaseAmount));
        stated.Allowances.push_back(AsStated(*priceAllowance, TDM_XML::FormatPrice(EffectiveAmount(*priceAllowance))));
    }
    if (stated.Price == 0)
        stated.Price = TDM_XML::ParseDecimal(priceText);
    return stated;
}

// Whether a reader of what the line states computes its line amount to the cent.
bool RestatesLineAmount(const TInvoiceLine& line, const std::string& priceText,
                        const TAllowanceCharge* priceAllowance = nullptr)
{
    return LineNetAmount(LineAsStated(line, priceText, priceAllowance)) == LineNetAmount(line);
}

// The price text: four decimals as usual, more (without trailing zeros) until quantity times
// price gives the line amount again, which many units or a line amount at a half cent need.
std::string NetPriceText(const TInvoiceLine& line, double net)
{
    std::string text = TDM_XML::FormatPrice(net);
    for (int decimals = 5; decimals <= 10 && !RestatesLineAmount(line, text); ++decimals) {
        text = platform::FormatFixed(net, decimals);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

// The one price-level record the network accepts: a single allowance on the gross price.
const TAllowanceCharge* SolePriceAllowance(const TInvoiceLine& line)
{
    if (CountPriceAllowanceCharges(line, true) != 0 || CountPriceAllowanceCharges(line, false) != 1)
        return nullptr;
    const auto it = std::find_if(line.Allowances.begin(), line.Allowances.end(),
                                 [](const TAllowanceCharge& record) { return record.AppliesToPrice; });
    // Its base is the gross price; one stated otherwise cannot show how the net price came about,
    // and a gross price below zero cannot be stated at all.
    if (RoundTo(it->BaseAmount, 10000) != RoundTo(line.Price, 10000) || RoundTo(line.Price, 10000) < 0)
        return nullptr;
    return &*it;
}

void WriteItemInstance(XmlNode item, const TInvoiceLine& line)
{
    // The lot identification states an expiry date also without its lot number.
    const bool hasLot = !IsBlank(line.LotNumber) || line.ExpiryDate != 0;
    if (!hasLot && IsBlank(line.SerialId) && line.BestBeforeDate == 0 && line.ManufactureDate == 0)
        return;
    const XmlNode instance = item.AddChild("cac:ItemInstance");
    if (line.ManufactureDate != 0)
        AddTextChild(instance, "cbc:ManufactureDate", TDM_XML::FormatIsoDate(line.ManufactureDate));
    if (line.BestBeforeDate != 0)
        AddTextChild(instance, "cbc:BestBeforeDate", TDM_XML::FormatIsoDate(line.BestBeforeDate));
    AddTextChild(instance, "cbc:SerialID", line.SerialId);
    if (!hasLot)
        return;
    const XmlNode lot = instance.AddChild("cac:LotIdentification");
    AddTextChild(lot, "cbc:LotNumberID", line.LotNumber);
    if (line.ExpiryDate != 0)
        AddTextChild(lot, "cbc:ExpiryDate", TDM_XML::FormatIsoDate(line.ExpiryDate));
}

} // namespace

void FillDeliveryAddress(TInvoiceDocument& document)
{
    const TPostalAddress& delivery = document.DeliveryAddress;
    const std::string& customerCountry = document.Customer.Address.CountryCode;
    // A place without a street (a village, a city alone) is still the place of delivery, and a
    // country other than the customer's is not the customer's address. A country alone names no
    // place otherwise: a new model carries "SK" by default.
    const bool namesPlace = !delivery.StreetName.empty() || !delivery.CityName.empty() || !delivery.PostalZone.empty() ||
                            !delivery.BuildingNumber.empty() || !delivery.AdditionalStreetName.empty() ||
                            !delivery.AddressId.empty();
    const bool otherCountry =
        !delivery.CountryCode.empty() && !customerCountry.empty() && delivery.CountryCode != customerCountry;
    if (!namesPlace && !otherCountry)
        document.DeliveryAddress = document.Customer.Address;
}

XmlNode CreateRoot(XmlDocument& xml, std::string_view name, std::string_view rootNamespace)
{
    const XmlNode root = xml.CreateDocumentElement(name);
    root.SetAttribute("xmlns", rootNamespace);
    root.SetAttribute("xmlns:cac", UblCacNamespace);
    root.SetAttribute("xmlns:cbc", UblCbcNamespace);
    return root;
}

XmlNode AddTextChild(XmlNode parent, std::string_view name, std::string_view text)
{
    if (IsBlank(text))
        return {};
    return parent.AddTextChild(name, text);
}

void SetAttributeIfAny(XmlNode element, std::string_view name, std::string_view value)
{
    if (!element.IsEmpty() && !IsBlank(value))
        element.SetAttribute(name, value);
}

XmlNode AddAmount(XmlNode parent, std::string_view name, std::string_view currency, const std::string& text)
{
    const XmlNode amount = parent.AddTextChild(name, text);
    SetAttributeIfAny(amount, "currencyID", currency);
    return amount;
}

void WriteParty(XmlNode root, std::string_view roleElement, const TParty& source, PartyRole role,
                bool customerTaxNumberScheme)
{
    const XmlNode party = root.AddChild(roleElement).AddChild("cac:Party");
    if (!source.EndpointId.empty())
        SetAttributeIfAny(AddTextChild(party, "cbc:EndpointID", source.EndpointId), "schemeID", source.EndpointSchemeId);
    if (!source.CompanyNumber.empty())
        AddTextChild(party.AddChild("cac:PartyIdentification"), "cbc:ID", source.CompanyNumber);
    if (!source.Name.empty())
        AddTextChild(party.AddChild("cac:PartyName"), "cbc:Name", source.Name);
    WritePostalAddress(party, source, role);
    WritePartyTaxScheme(party, source, role == PartyRole::Customer && customerTaxNumberScheme);
    WritePartyLegalEntityAndContact(party, source);
}

void WriteDelivery(XmlNode root, const TInvoiceDocument& document)
{
    const XmlNode delivery = root.AddChild("cac:Delivery");
    // Day 0 means "not given", never 30 December 1899.
    if (document.Header.ActualDeliveryDate != 0)
        AddTextChild(delivery, "cbc:ActualDeliveryDate", TDM_XML::FormatIsoDate(document.Header.ActualDeliveryDate));
    const XmlNode location = delivery.AddChild("cac:DeliveryLocation");
    const TPostalAddress& address = document.DeliveryAddress;
    TDM_XML::SetPathText(location, {"cac:Address", "cbc:StreetName"}, address.StreetName);
    TDM_XML::SetPathText(location, {"cac:Address", "cbc:CityName"}, address.CityName);
    TDM_XML::SetPathText(location, {"cac:Address", "cbc:PostalZone"}, address.PostalZone);
    TDM_XML::SetPathText(location, {"cac:Address", "cac:Country", "cbc:IdentificationCode"}, address.CountryCode);
}

void WritePaymentMeansAndTerms(XmlNode root, const TInvoiceDocument& document, TDateTime paymentDueDate)
{
    const TPaymentAccount& account = document.Supplier.Account;
    std::string iban = account.Iban;
    std::erase(iban, ' ');
    std::int32_t code = document.Header.PaymentMeansCode;
    // A credit transfer (30, 58) needs the account to pay into. Without one, any other code would
    // claim a way of paying nobody agreed on: "instrument not defined" is true, needs no account,
    // and keeps the payment reference and the due date where the document states them.
    if ((code == 30 || code == 58) && IsBlank(iban))
        code = kInstrumentNotDefined;
    const XmlNode means = root.AddChild("cac:PaymentMeans");
    AddTextChild(means, "cbc:PaymentMeansCode", platform::FormatInt(code));
    if (paymentDueDate != 0)
        AddTextChild(means, "cbc:PaymentDueDate", TDM_XML::FormatIsoDate(paymentDueDate));
    if (!account.PaymentId.empty())
        AddTextChild(means, "cbc:PaymentID", account.PaymentId);
    // The account's name and bank only go with its number: a payee account without one cannot be
    // paid into, and the network refuses it.
    if (!IsBlank(iban)) {
        const XmlNode payee = means.AddChild("cac:PayeeFinancialAccount");
        AddTextChild(payee, "cbc:ID", iban);
        if (!account.AccountName.empty())
            AddTextChild(payee, "cbc:Name", account.AccountName);
        if (!account.Bic.empty())
            AddTextChild(payee.AddChild("cac:FinancialInstitutionBranch"), "cbc:ID", account.Bic);
    }
    if (!document.Header.PaymentTermsNote.empty())
        AddTextChild(root.AddChild("cac:PaymentTerms"), "cbc:Note", document.Header.PaymentTermsNote);
}

void WriteDocumentAllowancesAndCharges(XmlNode root, const TInvoiceDocument& document)
{
    // At document level every record is a document record, whatever its price flag says.
    const std::string& currency = document.Header.CurrencyCode;
    for (TAllowanceCharge record : document.Allowances) {
        record.AppliesToPrice = false;
        WriteAllowanceCharge(root, record, currency, false, false);
    }
    // A charge states its amount alone, however it was computed, and belongs to VAT.
    for (const TAllowanceCharge& record : document.Charges) {
        const XmlNode charge = root.AddChild("cac:AllowanceCharge");
        AddTextChild(charge, "cbc:ChargeIndicator", "true");
        AddTextChild(charge, "cbc:AllowanceChargeReason", record.Reason);
        AddAmount(charge, "cbc:Amount", currency, TDM_XML::FormatAmount(DocumentAllowanceChargeAmount(record)));
        WriteChargeTaxCategory(charge, record.TaxCategory, record.VatPercent);
    }
}

void WriteChargeTaxCategory(XmlNode charge, TTaxCategory category, double percent)
{
    const XmlNode taxCategory = charge.AddChild("cac:TaxCategory");
    AddTextChild(taxCategory, "cbc:ID", TaxCategoryToCode(category));
    AddTextChild(taxCategory, "cbc:Percent", TDM_XML::FormatAmount(percent));
    AddTextChild(taxCategory.AddChild("cac:TaxScheme"), "cbc:ID", "VAT");
}

void WriteSubtotalTaxCategory(XmlNode subtotal, TTaxCategory category, double percent)
{
    const XmlNode taxCategory = subtotal.AddChild("cac:TaxCategory");
    AddTextChild(taxCategory, "cbc:ID", TaxCategoryToCode(category));
    AddTextChild(taxCategory, "cbc:Percent", TDM_XML::FormatDecimal(percent));
    if (category >= tcExempt && category <= tcExport) {
        AddTextChild(taxCategory, "cbc:TaxExemptionReasonCode", TaxCategoryToExemptionCode(category));
        AddTextChild(taxCategory, "cbc:TaxExemptionReason", TaxCategoryToText(category));
    }
    AddTextChild(taxCategory.AddChild("cac:TaxScheme"), "cbc:ID", "VAT");
}

void WriteTaxTotal(XmlNode root, TInvoiceDocument& document)
{
    const std::string& currency = document.Header.CurrencyCode;
    BuildVatBreakdown(document);
    const XmlNode total = root.AddChild("cac:TaxTotal");
    AddAmount(total, "cbc:TaxAmount", currency, TDM_XML::FormatAmount(CalcTaxTotalAmount(document)));
    const auto count = static_cast<std::int32_t>(document.VatBreakdown.size());
    for (std::int32_t position = 0; position < count; ++position) {
        const XmlNode subtotal = total.AddChild("cac:TaxSubtotal");
        AddAmount(subtotal, "cbc:TaxableAmount", currency,
                  TDM_XML::FormatAmount(GetVatSubtotalTaxableAmount(document, position)));
        AddAmount(subtotal, "cbc:TaxAmount", currency,
                  TDM_XML::FormatAmount(CalcVatSubtotalTaxAmount(document, position)));
        WriteSubtotalTaxCategory(subtotal, GetVatSubtotalCategory(document, position),
                                 GetVatSubtotalPercent(document, position));
    }
}

void WriteLegalMonetaryTotal(XmlNode root, TInvoiceDocument& document)
{
    const std::string& currency = document.Header.CurrencyCode;
    const TDocumentHeader& header = document.Header;
    const XmlNode total = root.AddChild("cac:LegalMonetaryTotal");
    AddAmount(total, "cbc:LineExtensionAmount", currency, TDM_XML::FormatAmount(CalcLineExtensionAmount(document)));
    AddAmount(total, "cbc:TaxExclusiveAmount", currency, TDM_XML::FormatAmount(CalcTaxExclusiveAmount(document)));
    const double taxInclusive = CalcTaxInclusiveAmount(document);
    AddAmount(total, "cbc:TaxInclusiveAmount", currency, TDM_XML::FormatAmount(taxInclusive));
    // Stated whenever there are records, so that the totals can be checked against them.
    if (!document.Allowances.empty())
        AddAmount(total, "cbc:AllowanceTotalAmount", currency,
                  TDM_XML::FormatAmount(CalcAllowanceTotalAmount(document)));
    if (!document.Charges.empty())
        AddAmount(total, "cbc:ChargeTotalAmount", currency, TDM_XML::FormatAmount(CalcChargeTotalAmount(document)));
    if (header.PrepaidAmount != 0)
        AddAmount(total, "cbc:PrepaidAmount", currency, TDM_XML::FormatAmount(header.PrepaidAmount));
    if (std::fabs(header.PayableRoundingAmount) > 0.001)
        AddAmount(total, "cbc:PayableRoundingAmount", currency, TDM_XML::FormatAmount(header.PayableRoundingAmount));
    AddAmount(total, "cbc:PayableAmount", currency,
              TDM_XML::FormatAmount(StatedPayableAmount(taxInclusive, header)));
}

void WriteLine(XmlNode root, const TInvoiceLine& line, int position, const std::string& currency,
               const LineElementNames& names)
{
    const XmlNode lineNode = root.AddChild(names.line);
    AddTextChild(lineNode, "cbc:ID", platform::FormatInt(position));
    SetAttributeIfAny(AddTextChild(lineNode, names.quantity, TDM_XML::FormatDecimal(StatedQuantity(line))),
                      "unitCode", line.UnitCode);
    AddAmount(lineNode, "cbc:LineExtensionAmount", currency, TDM_XML::FormatAmount(LineNetAmount(line)));
    for (const TAllowanceCharge& charge : line.Charges)
        WriteAllowanceCharge(lineNode, charge, currency, true, true);
    for (const TAllowanceCharge& allowance : line.Allowances)
        WriteAllowanceCharge(lineNode, allowance, currency, false, true);
    WriteLineItem(lineNode, line, names);
    WriteLinePrice(lineNode, line, currency);
}

void WriteLineItem(XmlNode lineNode, const TInvoiceLine& line, const LineElementNames& names)
{
    const XmlNode item = lineNode.AddChild("cac:Item");
    if (!line.Description.empty())
        AddTextChild(item, "cbc:Description", line.Description);
    AddTextChild(item, "cbc:Name", line.Name);
    // Lines are written without empty elements, so that the finish need not look into them.
    if (names.tradeIdentities && !IsBlank(line.BuyersItemId))
        TDM_XML::SetPathText(item, {"cac:BuyersItemIdentification", "cbc:ID"}, line.BuyersItemId);
    if (names.tradeIdentities && !IsBlank(line.SellersItemId))
        TDM_XML::SetPathText(item, {"cac:SellersItemIdentification", "cbc:ID"}, line.SellersItemId);
    if (!IsBlank(line.StandardItemId))
        SetAttributeIfAny(AddTextChild(item.AddChild("cac:StandardItemIdentification"), "cbc:ID", line.StandardItemId),
                          "schemeID", "0160");
    if (names.tradeIdentities && !IsBlank(line.OriginCountry))
        TDM_XML::SetPathText(item, {"cac:OriginCountry", "cbc:IdentificationCode"}, line.OriginCountry);
    const XmlNode category = item.AddChild("cac:ClassifiedTaxCategory");
    AddTextChild(category, "cbc:ID", TaxCategoryToCode(line.TaxCategory));
    AddTextChild(category, "cbc:Percent", TDM_XML::FormatDecimal(line.VatPercent));
    AddTextChild(category.AddChild("cac:TaxScheme"), "cbc:ID", TaxSchemeText(line.TaxSchemeId));
    for (const TItemProperty& property : line.Properties) {
        // A property needs both its name and its value.
        if (IsBlank(property.Name) || IsBlank(property.Value))
            continue;
        const XmlNode node = item.AddChild("cac:AdditionalItemProperty");
        AddTextChild(node, "cbc:Name", property.Name);
        AddTextChild(node, "cbc:Value", property.Value);
    }
    WriteItemInstance(item, line);
}

void WriteLinePrice(XmlNode lineNode, const TInvoiceLine& line, const std::string& currency)
{
    const XmlNode price = lineNode.AddChild("cac:Price");
    const TAllowanceCharge* allowance = NegatesQuantity(line) ? nullptr : SolePriceAllowance(line);
    if (allowance) {
        // Net price exactly gross minus allowance as both are written.
        const double net = RoundTo(line.Price, 10000) - RoundTo(EffectiveAmount(*allowance), 10000);
        const std::string text = TDM_XML::FormatPrice(net);
        if (RestatesLineAmount(line, text, allowance)) {
            AddAmount(price, "cbc:PriceAmount", currency, text);
            WriteAllowanceCharge(price, *allowance, currency, false, false);
            return;
        }
    }
    // Price charges and further price records cannot be stated: they stay folded into the net
    // price, as does an allowance whose four-decimal net price would not give the line amount.
    AddAmount(price, "cbc:PriceAmount", currency, NetPriceText(line, std::fabs(LineNetUnitPrice(line))));
}

void FinishDocument(XmlDocument& xml, std::string_view lineElement)
{
    xml.DocumentElement().RemoveEmptyContent(lineElement);
}

} // namespace ubl

void WriteAllowanceCharge(platform::XmlNode parent, const TAllowanceCharge& record, const std::string& currencyCode,
                          bool isCharge, bool fullForm)
{
    using ubl::AddAmount;
    using ubl::AddTextChild;
    if (fullForm && record.AppliesToPrice)
        return;
    const bool priceLevel = record.AppliesToPrice;
    const bool documentLevel = !fullForm && !priceLevel;
    const auto format = [&](double value) {
        return priceLevel ? TDM_XML::FormatPrice(value) : TDM_XML::FormatAmount(value);
    };
    // Document amounts are the cents that the totals add up.
    const double amount = documentLevel ? DocumentAllowanceChargeAmount(record) : EffectiveAmount(record);

    const platform::XmlNode node = parent.AddChild("cac:AllowanceCharge");
    AddTextChild(node, "cbc:ChargeIndicator", isCharge ? "true" : "false");
    if (!priceLevel)
        AddTextChild(node, "cbc:AllowanceChargeReason", record.Reason);
    if (record.MultiplierPercent > ubl::kMultiplierThreshold && !priceLevel) {
        // A base goes with its percentage, also at document level.
        AddTextChild(node, "cbc:MultiplierFactorNumeric", TDM_XML::FormatDecimal(record.MultiplierPercent));
        AddAmount(node, "cbc:Amount", currencyCode, format(amount));
        AddAmount(node, "cbc:BaseAmount", currencyCode, format(record.BaseAmount));
    } else {
        AddAmount(node, "cbc:Amount", currencyCode, format(amount));
        if (priceLevel)
            AddAmount(node, "cbc:BaseAmount", currencyCode, format(record.BaseAmount));
    }
    if (documentLevel) {
        const platform::XmlNode category = node.AddChild("cac:TaxCategory");
        AddTextChild(category, "cbc:ID", TaxCategoryToCode(record.TaxCategory));
        AddTextChild(category, "cbc:Percent", TDM_XML::FormatDecimal(record.VatPercent));
        AddTextChild(category.AddChild("cac:TaxScheme"), "cbc:ID", ubl::TaxSchemeText(record.TaxSchemeId));
    }
}
