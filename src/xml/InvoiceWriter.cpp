/*
 * Builds a UBL Invoice from a TInvoiceDocument and saves it. BuildInvoiceDocument fills in the
 * delivery address, then appends the sections in a fixed order: header, supplier, customer,
 * delivery, payment, allowances and charges, VAT, totals, and lines. InvoiceXml turns that tree
 * into text. WriteInvoice writes that same text to a file and returns it.
 */
#include "xml/DM_XML.h"

#include "model/InvoiceDocument.h"
#include "platform/AtomicFile.h"
#include "platform/NumberText.h"
#include "xml/UblSections.h"

using platform::XmlNode;

namespace {

// Header elements go in the order the writes below make them. An empty Number leaves out cbc:ID
// altogether.
void WriteInvoiceHeader(XmlNode root, const TDocumentHeader& header)
{
    using ubl::AddTextChild;
    AddTextChild(root, "cbc:UBLVersionID", "2.1");
    AddTextChild(root, "cbc:CustomizationID", ubl::CustomizationId);
    AddTextChild(root, "cbc:ProfileID", ubl::ProfileId);
    if (!header.Number.empty())
        AddTextChild(root, "cbc:ID", header.Number);
    AddTextChild(root, "cbc:IssueDate", TDM_XML::FormatIsoDate(header.IssueDate));
    // Dates of 0 were never given: leaving them out beats claiming 30 December 1899.
    if (header.DueDate != 0)
        AddTextChild(root, "cbc:DueDate", TDM_XML::FormatIsoDate(header.DueDate));
    AddTextChild(root, "cbc:InvoiceTypeCode", platform::FormatInt(header.TypeCode));
    if (!header.Note.empty())
        AddTextChild(root, "cbc:Note", header.Note);
    if (header.TaxPointDate != 0)
        AddTextChild(root, "cbc:TaxPointDate", TDM_XML::FormatIsoDate(header.TaxPointDate));
    AddTextChild(root, "cbc:DocumentCurrencyCode", header.CurrencyCode);
    // SetPathText and SetPathDate add nothing for empty text or a date of 0, so unused references
    // and period dates are left out. Both period dates end up in one cac:InvoicePeriod because the
    // second call reuses the first matching child.
    TDM_XML::SetPathText(root, {"cbc:BuyerReference"}, header.BuyerReference);
    TDM_XML::SetPathDate(root, {"cac:InvoicePeriod", "cbc:StartDate"}, header.PeriodStartDate);
    TDM_XML::SetPathDate(root, {"cac:InvoicePeriod", "cbc:EndDate"}, header.PeriodEndDate);
    TDM_XML::SetPathText(root, {"cac:OrderReference", "cbc:ID"}, header.OrderReference);
    TDM_XML::SetPathText(root, {"cac:ContractDocumentReference", "cbc:ID"}, header.ContractReference);
    TDM_XML::SetPathText(root, {"cac:ProjectReference", "cbc:ID"}, header.ProjectReference);
}

} // namespace

platform::XmlDocument TDM_XML::BuildInvoiceDocument(TInvoiceDocument& document)
{
    // This runs first so that WriteDelivery sees the filled-in delivery address.
    ubl::FillDeliveryAddress(document);
    platform::XmlDocument xml;
    const XmlNode root = ubl::CreateRoot(xml, "Invoice", ubl::InvoiceNamespace);
    WriteInvoiceHeader(root, document.Header);
    ubl::WriteParty(root, "cac:AccountingSupplierParty", document.Supplier, ubl::PartyRole::Supplier);
    ubl::WriteParty(root, "cac:AccountingCustomerParty", document.Customer, ubl::PartyRole::Customer);
    ubl::WriteDelivery(root, document);
    ubl::WritePaymentMeansAndTerms(root, document);
    ubl::WriteDocumentAllowancesAndCharges(root, document);
    ubl::WriteTaxTotal(root, document);
    ubl::WriteLegalMonetaryTotal(root, document);
    // Positions are numbered from 1, since the counter is incremented before use.
    int position = 0;
    for (const TInvoiceLine& line : document.Lines)
        ubl::WriteLine(root, line, ++position, document.Header.CurrencyCode, ubl::InvoiceLineNames);
    ubl::FinishDocument(xml, ubl::InvoiceLineNames.line);
    return xml;
}

std::string TDM_XML::InvoiceXml(TInvoiceDocument& document)
{
    return BuildInvoiceDocument(document).SaveToString();
}

std::string TDM_XML::WriteInvoice(const std::filesystem::path& path, TInvoiceDocument& document)
{
    std::string text = InvoiceXml(document);
    // Replaces any file already at `path`. Unlike WriteCreditNote, there is no option to refuse.
    platform::WriteFileAtomically(path, text);
    return text;
}
