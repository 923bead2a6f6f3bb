#include "xml/DM_XML.h"

#include "model/CreditNote.h"
#include "model/InvoiceDocument.h"
#include "platform/AtomicFile.h"
#include "platform/NumberText.h"
#include "xml/UblSections.h"

using platform::XmlNode;

namespace {

// UNCL 1001: a commercial credit note. Its amounts keep the invoice's signs.
constexpr std::string_view kCreditNoteTypeCode = "381";

void WriteCreditNoteHeader(XmlNode root, const TDocumentHeader& header)
{
    using ubl::AddTextChild;
    AddTextChild(root, "cbc:UBLVersionID", "2.1");
    AddTextChild(root, "cbc:CustomizationID", ubl::CustomizationId);
    AddTextChild(root, "cbc:ProfileID", ubl::ProfileId);
    AddTextChild(root, "cbc:ID", header.Number);
    AddTextChild(root, "cbc:IssueDate", TDM_XML::FormatIsoDate(header.IssueDate));
    AddTextChild(root, "cbc:CreditNoteTypeCode", kCreditNoteTypeCode);
    AddTextChild(root, "cbc:Note", header.Note);
    AddTextChild(root, "cbc:DocumentCurrencyCode", header.CurrencyCode);
    // The network wants a buyer reference or an order reference; the invoice's buyer reference
    // is the one the buyer gave for this business.
    TDM_XML::SetPathText(root, {"cbc:BuyerReference"}, header.BuyerReference);
    TDM_XML::SetPathText(root, {"cac:OrderReference", "cbc:ID"}, header.OrderReference);
    // A reference to an invoice is its number; without one there is nothing to refer to.
    if (!platform::Trim(header.CreditedInvoiceNumber).empty()) {
        TDM_XML::SetPathText(root, {"cac:BillingReference", "cac:InvoiceDocumentReference", "cbc:ID"},
                             header.CreditedInvoiceNumber);
        TDM_XML::SetPathDate(root, {"cac:BillingReference", "cac:InvoiceDocumentReference", "cbc:IssueDate"},
                             header.CreditedInvoiceDate);
    }
}

} // namespace

platform::XmlDocument TDM_XML::BuildCreditNoteDocument(TInvoiceDocument& document)
{
    ubl::FillDeliveryAddress(document);
    platform::XmlDocument xml;
    const XmlNode root = ubl::CreateRoot(xml, "CreditNote", ubl::CreditNoteNamespace);
    WriteCreditNoteHeader(root, document.Header);
    ubl::WriteParty(root, "cac:AccountingSupplierParty", document.Supplier, ubl::PartyRole::Supplier);
    // The credit note states the customer's tax number alone, as it does the supplier's.
    ubl::WriteParty(root, "cac:AccountingCustomerParty", document.Customer, ubl::PartyRole::Customer, false);
    ubl::WriteDelivery(root, document);
    // The invoice's due date is the credit note's only place for it; with a positive amount the
    // network wants a due date or payment terms.
    ubl::WritePaymentMeansAndTerms(root, document, document.Header.DueDate);
    ubl::WriteDocumentAllowancesAndCharges(root, document);
    ubl::WriteTaxTotal(root, document);
    ubl::WriteLegalMonetaryTotal(root, document);
    int position = 0;
    for (const TInvoiceLine& line : document.Lines)
        ubl::WriteLine(root, line, ++position, document.Header.CurrencyCode, ubl::CreditNoteLineNames);
    ubl::FinishDocument(xml, ubl::CreditNoteLineNames.line);
    return xml;
}

std::string TDM_XML::CreditNoteXml(TInvoiceDocument& document)
{
    return BuildCreditNoteDocument(document).SaveToString();
}

std::string TDM_XML::WriteCreditNote(const std::filesystem::path& path, TInvoiceDocument& document,
                                     TExistingFile existing)
{
    std::string text = CreditNoteXml(document);
    if (existing == TExistingFile::Refuse)
        platform::WriteNewFileAtomically(path, text);
    else
        platform::WriteFileAtomically(path, text);
    return text;
}

std::string TDM_XML::WriteDocument(const std::filesystem::path& path, TInvoiceDocument& document)
{
    return IsCreditNote(document.Header) ? WriteCreditNote(path, document) : WriteInvoice(path, document);
}
