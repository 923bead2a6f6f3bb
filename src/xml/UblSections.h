#pragma once

#include "model/InvoiceDocument.h"
#include "platform/XmlDocument.h"

#include <string>
#include <string_view>

// The sections that the UBL invoice and credit-note writers share. Each appends its elements as
// the last children of the node it is given, reads the model without changing it (unless said),
// and catches nothing. Element names that differ between the two documents are parameters.
namespace ubl {

using platform::XmlDocument;
using platform::XmlNode;

inline constexpr std::string_view InvoiceNamespace = "urn:oasis:names:specification:ubl:schema:xsd:Invoice-2";
inline constexpr std::string_view CreditNoteNamespace = "urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2";
inline constexpr std::string_view CustomizationId =
    "urn:cen.eu:en16931:2017#compliant#urn:fdc:peppol.eu:2017:poacc:billing:3.0";
inline constexpr std::string_view ProfileId = "urn:fdc:peppol.eu:2017:poacc:billing:01:1.0";

// The element of a document line and of its quantity, and what its item states.
struct LineElementNames {
    std::string_view line;     // "cac:InvoiceLine", "cac:CreditNoteLine"
    std::string_view quantity; // "cbc:InvoicedQuantity", "cbc:CreditedQuantity"
    bool tradeIdentities;      // the item's buyer's and seller's identifications and origin country
};
inline constexpr LineElementNames InvoiceLineNames{"cac:InvoiceLine", "cbc:InvoicedQuantity", true};
inline constexpr LineElementNames CreditNoteLineNames{"cac:CreditNoteLine", "cbc:CreditedQuantity", false};

// Which party a party block is written for; the customer's differs in two details.
enum class PartyRole { Supplier, Customer };

// Copies all nine texts of the customer's address into the delivery address when the delivery
// address names no place (every text empty but a country code that is none or not another than
// the customer's).
// Changes the caller's document.
void FillDeliveryAddress(TInvoiceDocument& document);

// Creates the root element `name` in `rootNamespace` with "cac" and "cbc" declared on it.
XmlNode CreateRoot(XmlDocument& xml, std::string_view name, std::string_view rootNamespace);

// Appends an element holding a text; nothing (an empty handle) for a text of blanks.
XmlNode AddTextChild(XmlNode parent, std::string_view name, std::string_view text);

// Sets an attribute unless the element is an empty handle or the value is blank.
void SetAttributeIfAny(XmlNode element, std::string_view name, std::string_view value);

// Appends an amount element: "currencyID" (when the currency is not blank) and the text.
XmlNode AddAmount(XmlNode parent, std::string_view name, std::string_view currency, const std::string& text);

// `cac:AccountingSupplierParty` or `cac:AccountingCustomerParty` (`roleElement`) with its
// `cac:Party`: endpoint, identification, name, postal address, tax scheme, legal entity, contact.
// A customer's tax number carries its endpoint scheme only with `customerTaxNumberScheme`.
void WriteParty(XmlNode root, std::string_view roleElement, const TParty& party, PartyRole role,
                bool customerTaxNumberScheme = true);

// `cac:Delivery`: the actual delivery date when given and the delivery address.
void WriteDelivery(XmlNode root, const TInvoiceDocument& document);

// `cac:PaymentMeans` with the supplier's account, then `cac:PaymentTerms` when there is a note.
// A document without a due date of its own (the credit note) states `paymentDueDate` (not 0) in
// the payment means.
void WritePaymentMeansAndTerms(XmlNode root, const TInvoiceDocument& document, TDateTime paymentDueDate = 0);

// One document-level `cac:AllowanceCharge` per allowance, then per charge, each in list order.
void WriteDocumentAllowancesAndCharges(XmlNode root, const TInvoiceDocument& document);

// The `cac:TaxCategory` of a document charge: its code, the rate with two decimals, VAT.
void WriteChargeTaxCategory(XmlNode charge, TTaxCategory category, double percent);

// Rebuilds the VAT breakdown, then `cac:TaxTotal` with one `cac:TaxSubtotal` per entry.
void WriteTaxTotal(XmlNode root, TInvoiceDocument& document);

// The `cac:TaxCategory` of a tax subtotal, with the exemption reason of categories E to G.
void WriteSubtotalTaxCategory(XmlNode subtotal, TTaxCategory category, double percent);

// `cac:LegalMonetaryTotal`; its amounts add up, to the cent, from what the document states.
void WriteLegalMonetaryTotal(XmlNode root, TInvoiceDocument& document);

// One document line (position counted from 1): quantity, net amount, line allowances and
// charges, item and price. A negative net price is stated positive with the quantity's sign
// turned. Writes no empty element or attribute (FinishDocument skips lines).
void WriteLine(XmlNode root, const TInvoiceLine& line, int position, const std::string& currency,
               const LineElementNames& names);

// `cac:Item` of a line, as `names` says a line of its document states it.
void WriteLineItem(XmlNode lineNode, const TInvoiceLine& line, const LineElementNames& names);

// `cac:Price` of a line: the net unit price (never negative, with the decimals the line amount
// needs), with its price allowance where the network accepts it.
void WriteLinePrice(XmlNode lineNode, const TInvoiceLine& line, const std::string& currency);

// Finishes a document: empty elements and attributes removed outside the line elements named
// `lineElement`, which WriteLine writes without any.
void FinishDocument(XmlDocument& xml, std::string_view lineElement);

} // namespace ubl

// One allowance or charge as `cac:AllowanceCharge`, the last child of `parent`. Line level:
// `fullForm` true (price-level records are skipped). Document and price level: `fullForm` false,
// told apart by the record's AppliesToPrice. Amounts carry `currencyCode`.
void WriteAllowanceCharge(platform::XmlNode parent, const TAllowanceCharge& record, const std::string& currencyCode,
                          bool isCharge, bool fullForm);
