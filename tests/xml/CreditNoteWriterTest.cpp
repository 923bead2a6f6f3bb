/*
 * Tests the credit note writer by building one small model, making it a credit note, writing it
 * and reading the parsed XML back. SmallCreditNote builds the model from two SmallParty parties
 * and one line, and MakeCreditNote turns invoice F1 into credit note D1. Written parses the text
 * that TDM_XML::CreditNoteXml returns, so each test can walk it with FindChild, GetPathText and
 * ChildNames. The tests that save a file go through DM_XML.WriteCreditNote into a ScratchFolder.
 * Every case starts from a fresh SmallCreditNote, so one case's changes never reach another.
 */
#include "GoldenInvoices.h"
#include "UblChecks.h"
#include "model/BuiltInSenders.h"
#include "model/CreditNote.h"
#include "model/DocumentTotals.h"
#include "model/LineAmounts.h"
#include "platform/AtomicFile.h"
#include "xml/DM_XML.h"
#include "xml/UblReader.h"
#include "xml/UblSections.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using platform::EncodeDate;
using platform::XmlDocument;
using platform::XmlNode;

namespace {

// Both parties get the same Nitra address and differ only in endpoint, name and the VAT number
// built from the endpoint, so any difference in their written sections comes from these three
// fields.
TParty SmallParty(const std::string& id, const std::string& name)
{
    TParty party;
    party.EndpointId = id;
    party.Name = name;
    // The "SK" prefix makes the VAT number a separate value from the endpoint; the exact-text test
    // expects it as cbc:CompanyID, for example SK2020000001.
    party.VatNumber = "SK" + id;
    party.Address.StreetName = "Hlavná";
    party.Address.BuildingNumber = "1";
    party.Address.CityName = "Nitra";
    party.Address.PostalZone = "94901";
    return party;
}

// The smallest credit note the network takes: two parties, one line, the credited invoice.
TInvoiceDocument SmallCreditNote()
{
    // The model is filled in as invoice F1, issued 2026-03-02 with buyer reference OBJ-1, before
    // MakeCreditNote runs. The credit note tests then expect that number and date in
    // cac:BillingReference and the buyer reference kept as it was.
    TInvoiceDocument document;
    document.Supplier = SmallParty("2020000001", "Dodávateľ s.r.o.");
    document.Customer = SmallParty("2020000002", "Odberateľ a.s.");
    document.Header.Number = "F1";
    document.Header.IssueDate = EncodeDate(2026, 3, 2);
    document.Header.BuyerReference = "OBJ-1";
    TInvoiceLine line;
    line.Name = "Tovar";
    line.Quantity = 2;
    // One line of 2 × 10 at 23 % gives a net of 20.00, VAT of 4.60 and 24.60 to pay, which are the
    // amounts the exact text carries.
    line.Price = 10;
    line.VatPercent = 23;
    AddInvoiceLine(document, line);
    // The half day checks the time of day is dropped: the text states 2026-03-09, and the full
    // round-trip test reads back EncodeDate(2026, 3, 9) with no fraction.
    MakeCreditNote(document, "D1", EncodeDate(2026, 3, 9) + 0.5);
    return document;
}

// Takes the document by value, so the writer never works on the caller's copy; parsing the text
// lets the tests query nodes instead of comparing strings.
XmlDocument Written(TInvoiceDocument document)
{
    return XmlDocument::Parse(TDM_XML::CreditNoteXml(document));
}

} // namespace

// Pins the whole output byte for byte, including indentation, namespace declarations and element
// order. Any change to the writer's layout must update this text on purpose.
TEST(CreditNoteWriter, SmallCreditNoteExactText)
{
    TInvoiceDocument document = SmallCreditNote();
    // The supplier's street and building number are joined in its postal address ("Hlavná 1"),
    // while the delivery address states the street alone. The type code is 381, and with no due
    // date cac:PaymentMeans holds just code 1. The quantity is written with unit C62 and the price
    // with two decimals.
    EXPECT_EQ(TDM_XML::CreditNoteXml(document), R"(<?xml version="1.0" encoding="UTF-8"?>
<CreditNote xmlns="urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2" xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">
  <cbc:UBLVersionID>2.1</cbc:UBLVersionID>
  <cbc:CustomizationID>urn:cen.eu:en16931:2017#compliant#urn:fdc:peppol.eu:2017:poacc:billing:3.0</cbc:CustomizationID>
  <cbc:ProfileID>urn:fdc:peppol.eu:2017:poacc:billing:01:1.0</cbc:ProfileID>
  <cbc:ID>D1</cbc:ID>
  <cbc:IssueDate>2026-03-09</cbc:IssueDate>
  <cbc:CreditNoteTypeCode>381</cbc:CreditNoteTypeCode>
  <cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>
  <cbc:BuyerReference>OBJ-1</cbc:BuyerReference>
  <cac:BillingReference>
    <cac:InvoiceDocumentReference>
      <cbc:ID>F1</cbc:ID>
      <cbc:IssueDate>2026-03-02</cbc:IssueDate>
    </cac:InvoiceDocumentReference>
  </cac:BillingReference>
  <cac:AccountingSupplierParty>
    <cac:Party>
      <cbc:EndpointID schemeID="0245">2020000001</cbc:EndpointID>
      <cac:PartyName>
        <cbc:Name>Dodávateľ s.r.o.</cbc:Name>
      </cac:PartyName>
      <cac:PostalAddress>
        <cbc:StreetName>Hlavná 1</cbc:StreetName>
        <cbc:CityName>Nitra</cbc:CityName>
        <cbc:PostalZone>94901</cbc:PostalZone>
        <cac:Country>
          <cbc:IdentificationCode>SK</cbc:IdentificationCode>
        </cac:Country>
      </cac:PostalAddress>
      <cac:PartyTaxScheme>
        <cbc:CompanyID>SK2020000001</cbc:CompanyID>
        <cac:TaxScheme>
          <cbc:ID>VAT</cbc:ID>
        </cac:TaxScheme>
      </cac:PartyTaxScheme>
      <cac:PartyLegalEntity>
        <cbc:RegistrationName>Dodávateľ s.r.o.</cbc:RegistrationName>
      </cac:PartyLegalEntity>
    </cac:Party>
  </cac:AccountingSupplierParty>
  <cac:AccountingCustomerParty>
    <cac:Party>
      <cbc:EndpointID schemeID="0245">2020000002</cbc:EndpointID>
      <cac:PartyName>
        <cbc:Name>Odberateľ a.s.</cbc:Name>
      </cac:PartyName>
      <cac:PostalAddress>
        <cbc:StreetName>Hlavná 1</cbc:StreetName>
        <cbc:CityName>Nitra</cbc:CityName>
        <cbc:PostalZone>94901</cbc:PostalZone>
        <cac:Country>
          <cbc:IdentificationCode>SK</cbc:IdentificationCode>
        </cac:Country>
      </cac:PostalAddress>
      <cac:PartyTaxScheme>
        <cbc:CompanyID>SK2020000002</cbc:CompanyID>
        <cac:TaxScheme>
          <cbc:ID>VAT</cbc:ID>
        </cac:TaxScheme>
      </cac:PartyTaxScheme>
      <cac:PartyLegalEntity>
        <cbc:RegistrationName>Odberateľ a.s.</cbc:RegistrationName>
      </cac:PartyLegalEntity>
    </cac:Party>
  </cac:AccountingCustomerParty>
  <cac:Delivery>
    <cac:DeliveryLocation>
      <cac:Address>
        <cbc:StreetName>Hlavná</cbc:StreetName>
        <cbc:CityName>Nitra</cbc:CityName>
        <cbc:PostalZone>94901</cbc:PostalZone>
        <cac:Country>
          <cbc:IdentificationCode>SK</cbc:IdentificationCode>
        </cac:Country>
      </cac:Address>
    </cac:DeliveryLocation>
  </cac:Delivery>
  <cac:PaymentMeans>
    <cbc:PaymentMeansCode>1</cbc:PaymentMeansCode>
  </cac:PaymentMeans>
  <cac:TaxTotal>
    <cbc:TaxAmount currencyID="EUR">4.60</cbc:TaxAmount>
    <cac:TaxSubtotal>
      <cbc:TaxableAmount currencyID="EUR">20.00</cbc:TaxableAmount>
      <cbc:TaxAmount currencyID="EUR">4.60</cbc:TaxAmount>
      <cac:TaxCategory>
        <cbc:ID>S</cbc:ID>
        <cbc:Percent>23</cbc:Percent>
        <cac:TaxScheme>
          <cbc:ID>VAT</cbc:ID>
        </cac:TaxScheme>
      </cac:TaxCategory>
    </cac:TaxSubtotal>
  </cac:TaxTotal>
  <cac:LegalMonetaryTotal>
    <cbc:LineExtensionAmount currencyID="EUR">20.00</cbc:LineExtensionAmount>
    <cbc:TaxExclusiveAmount currencyID="EUR">20.00</cbc:TaxExclusiveAmount>
    <cbc:TaxInclusiveAmount currencyID="EUR">24.60</cbc:TaxInclusiveAmount>
    <cbc:PayableAmount currencyID="EUR">24.60</cbc:PayableAmount>
  </cac:LegalMonetaryTotal>
  <cac:CreditNoteLine>
    <cbc:ID>1</cbc:ID>
    <cbc:CreditedQuantity unitCode="C62">2</cbc:CreditedQuantity>
    <cbc:LineExtensionAmount currencyID="EUR">20.00</cbc:LineExtensionAmount>
    <cac:Item>
      <cbc:Name>Tovar</cbc:Name>
      <cac:ClassifiedTaxCategory>
        <cbc:ID>S</cbc:ID>
        <cbc:Percent>23</cbc:Percent>
        <cac:TaxScheme>
          <cbc:ID>VAT</cbc:ID>
        </cac:TaxScheme>
      </cac:ClassifiedTaxCategory>
    </cac:Item>
    <cac:Price>
      <cbc:PriceAmount currencyID="EUR">10.00</cbc:PriceAmount>
    </cac:Price>
  </cac:CreditNoteLine>
</CreditNote>
)");
}

// Fills the header fields a credit note states along with several an invoice would state, then
// requires the exact ordered list of root children. Any stray element fails the comparison, and so
// does a wrong order.
TEST(CreditNoteWriterHeader, ElementsInSchemaOrderWithoutTheInvoiceOnes)
{
    TInvoiceDocument document = SmallCreditNote();
    TDocumentHeader& header = document.Header;
    // The model's 380 must not reach the output; the assertion below expects 381.
    header.TypeCode = 380; // the credit note's type code does not come from the model
    header.Note = "Vrátený tovar";
    header.OrderReference = "O1";
    header.PaymentTermsNote = "Vrátime do 14 dní";
    // What a credit note does not carry, whatever the invoice held.
    header.DueDate = header.TaxPointDate = header.PeriodStartDate = header.PeriodEndDate = EncodeDate(2026, 3, 1);
    // The contract and project references do not appear in the expected list, so writing either of
    // them would break the comparison.
    header.ContractReference = "C1";
    header.ProjectReference = "P1";
    const auto xml = Written(document);
    const XmlNode root = xml.DocumentElement();
    EXPECT_EQ(root.NodeName(), "CreditNote");
    EXPECT_EQ(root.NamespaceUri(), ubl::CreditNoteNamespace);
    // The note comes before the currency code, the order reference before the billing reference,
    // and the payment terms from PaymentTermsNote between the payment means and the tax total.
    // There is no due date, tax point date, invoice period, contract or project element.
    const std::vector<std::string> expected = {
        "cbc:UBLVersionID", "cbc:CustomizationID", "cbc:ProfileID", "cbc:ID", "cbc:IssueDate",
        "cbc:CreditNoteTypeCode", "cbc:Note", "cbc:DocumentCurrencyCode", "cbc:BuyerReference",
        "cac:OrderReference", "cac:BillingReference", "cac:AccountingSupplierParty", "cac:AccountingCustomerParty",
        "cac:Delivery", "cac:PaymentMeans", "cac:PaymentTerms", "cac:TaxTotal", "cac:LegalMonetaryTotal",
        "cac:CreditNoteLine"};
    EXPECT_EQ(ChildNames(root), expected);
    EXPECT_EQ(TDM_XML::GetPathText(root, {"cbc:CreditNoteTypeCode"}), "381");
    EXPECT_EQ(TDM_XML::GetPathText(root, {"cbc:BuyerReference"}), "OBJ-1");
}

// The billing reference hangs on the credited invoice number. Without a usable number nothing is
// written, even when a date is given, and a zero date leaves out only the date.
TEST(CreditNoteWriterHeader, BillingReferenceNeedsTheInvoiceNumber)
{
    struct Case {
        const char* name;
        std::string number;
        double date;
        std::vector<std::string> reference; // children of cac:InvoiceDocumentReference; none = no reference
    };
    // A number of blanks counts as no number. The date 0 stands for "not given", so only cbc:ID is
    // written.
    const Case cases[] = {
        {"NumberAndDate", "F1", EncodeDate(2026, 3, 2), {"cbc:ID", "cbc:IssueDate"}},
        {"DateNotGiven", "F1", 0, {"cbc:ID"}},
        {"NoNumber", "", EncodeDate(2026, 3, 2), {}},
        {"NumberOfBlanks", "  ", EncodeDate(2026, 3, 2), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TInvoiceDocument document = SmallCreditNote();
        document.Header.CreditedInvoiceNumber = c.number;
        document.Header.CreditedInvoiceDate = c.date;
        const auto xml = Written(document);
        // When the writer leaves the reference out, the chained lookup must yield a node without
        // children; the empty expected lists rely on that.
        const XmlNode reference =
            TDM_XML::FindChild(TDM_XML::FindChild(xml.DocumentElement(), "cac:BillingReference"),
                               "cac:InvoiceDocumentReference");
        EXPECT_EQ(ChildNames(reference), c.reference);
        // The ID text is checked only where a reference exists; it is the number as set in the
        // model, here "F1".
        if (!c.reference.empty()) {
            EXPECT_EQ(TDM_XML::GetPathText(reference, {"cbc:ID"}), c.number);
        }
    }
}

// A party's tax registration: the VAT number wins; a tax number alone stands without a scheme in
// the credit note, for the customer as for the supplier (the invoice gives the customer's its
// endpoint scheme).
TEST(CreditNoteWriterParties, TaxSchemeStatesTheNumberAlone)
{
    // companyId and scheme give the expected cbc:CompanyID and cac:TaxScheme/cbc:ID texts. An
    // empty companyId means the party must have no cac:PartyTaxScheme at all.
    struct Case {
        const char* name;
        bool customer;
        std::string vatNumber;
        std::string taxNumber;
        std::string companyId; // "" = no cac:PartyTaxScheme
        std::string scheme;
    };
    // The VAT number wins over the tax number and gets scheme "VAT". A tax number alone goes under
    // "TAX", and a VAT number of blanks or tabs counts as missing, so the tax number is used. When
    // both numbers are blank, no tax scheme is written.
    const Case cases[] = {
        {"CustomerTaxNumber", true, "", "2020000002", "2020000002", "TAX"},
        {"SupplierTaxNumber", false, "", "2020000001", "2020000001", "TAX"},
        {"CustomerBothNumbers", true, "SK2020000002", "2020000002", "SK2020000002", "VAT"},
        {"CustomerNoNumber", true, "", "", "", ""},
        // A number of blanks is no number, also in the choice between the two.
        {"CustomerVatNumberOfBlanks", true, "   ", "2020000002", "2020000002", "TAX"},
        {"SupplierVatNumberOfBlanks", false, " \t", "2020000001", "2020000001", "TAX"},
        {"CustomerNumbersOfBlanks", true, " ", "  ", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TInvoiceDocument document = SmallCreditNote();
        TParty& party = c.customer ? document.Customer : document.Supplier;
        party.VatNumber = c.vatNumber;
        party.TaxNumber = c.taxNumber;
        const char* const role = c.customer ? "cac:AccountingCustomerParty" : "cac:AccountingSupplierParty";
        // The copy is the same model the credit note is written from, so the invoice writer below
        // sees the very same party numbers.
        TInvoiceDocument invoice = document;
        const auto xml = Written(document);
        const XmlNode scheme = TDM_XML::FindChild(
            TDM_XML::FindChild(TDM_XML::FindChild(xml.DocumentElement(), role), "cac:Party"), "cac:PartyTaxScheme");
        // With no expected number, the lookup must find nothing, and the case ends before the
        // CompanyID checks.
        if (c.companyId.empty()) {
            EXPECT_TRUE(scheme.IsEmpty());
            continue;
        }
        const XmlNode companyId = TDM_XML::FindChild(scheme, "cbc:CompanyID");
        EXPECT_EQ(companyId.Text(), c.companyId);
        // In the credit note the number never carries a schemeID attribute, whichever party and
        // scheme is used.
        EXPECT_FALSE(companyId.HasAttribute("schemeID"));
        EXPECT_EQ(TDM_XML::GetPathText(scheme, {"cac:TaxScheme", "cbc:ID"}), c.scheme);

        // The shared party section still gives the invoice's customer tax number its scheme.
        const auto invoiceXml = XmlDocument::Parse(TDM_XML::InvoiceXml(invoice));
        const XmlNode invoiceId = TDM_XML::FindChild(
            TDM_XML::FindChild(
                TDM_XML::FindChild(TDM_XML::FindChild(invoiceXml.DocumentElement(), role), "cac:Party"),
                "cac:PartyTaxScheme"),
            "cbc:CompanyID");
        // The invoice adds schemeID only for the customer whose number stands under "TAX". The
        // supplier's tax number and any VAT number stay without it.
        EXPECT_EQ(invoiceId.HasAttribute("schemeID"), c.customer && c.scheme == "TAX");
    }
}

// A document charge states its amount alone, its rate with two decimals and VAT as its scheme;
// an allowance beside it keeps its own form.
TEST(CreditNoteWriterAllowanceCharge, DocumentChargeStatesAmountRateAndVat)
{
    // The allowance is a copy of the charge with only its reason changed. It shows that the
    // charge's reduced form does not spill over onto an allowance written beside it.
    struct Case {
        const char* name;
        double percent;
        double base;
        double amount;
        double vatPercent;
        TTaxCategory category;
        const char* taxScheme;
        const char* amountText;
        const char* percentText;
        const char* code;
    };
    // The amount comes from the percentage when there is one: 10 % of 200 gives 20.00 and the
    // fixed 5 is dropped, and 0.005 % of 1000 gives 0.05. The rate is always written with two
    // decimals, so 5.5 becomes "5.50". A "GST" scheme is still written as VAT on the charge, and
    // reverse charge gives code AE at 0.00.
    const Case cases[] = {
        {"PercentageWinsOverFixedAmount", 10, 200, 5, 20, tcStandard, "VAT", "20.00", "20.00", "S"},
        {"FixedAmount", 0, 0, 12.5, 5.5, tcStandard, "VAT", "12.50", "5.50", "S"},
        {"TinyPercentage", 0.005, 1000, 7, 23, tcStandard, "VAT", "0.05", "23.00", "S"},
        {"OtherTaxScheme", 0, 0, 3, 23, tcStandard, "GST", "3.00", "23.00", "S"},
        {"ReverseCharge", 0, 0, 4, 0, tcReverseCharge, "VAT", "4.00", "0.00", "AE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TInvoiceDocument document = SmallCreditNote();
        TAllowanceCharge charge;
        charge.MultiplierPercent = c.percent;
        charge.BaseAmount = c.base;
        charge.Amount = c.amount;
        charge.VatPercent = c.vatPercent;
        charge.TaxCategory = c.category;
        charge.TaxSchemeId = c.taxScheme;
        charge.Reason = "Doprava";
        document.Charges.push_back(charge);
        TAllowanceCharge allowance = charge;
        allowance.Reason = "Zľava";
        document.Allowances.push_back(allowance);

        const auto xml = Written(document);
        // Document-level records are the root's own cac:AllowanceCharge children. Exactly two are
        // expected, the allowance first and the charge second.
        std::vector<XmlNode> records;
        for (const XmlNode& child : xml.DocumentElement().ChildNodes())
            if (child.NodeName() == "cac:AllowanceCharge")
                records.push_back(child);
        ASSERT_EQ(records.size(), 2u);
        const XmlNode& written = records[1];
        // Neither the multiplier nor the base amount is written, even in the percentage cases; the
        // charge states only its indicator, reason, computed amount and tax category.
        EXPECT_EQ(ChildNames(written), (std::vector<std::string>{"cbc:ChargeIndicator", "cbc:AllowanceChargeReason",
                                                                 "cbc:Amount", "cac:TaxCategory"}));
        EXPECT_EQ(TDM_XML::GetPathText(written, {"cbc:ChargeIndicator"}), "true");
        EXPECT_EQ(TDM_XML::GetPathText(written, {"cbc:Amount"}), c.amountText);
        const XmlNode category = TDM_XML::FindChild(written, "cac:TaxCategory");
        EXPECT_EQ(ChildNames(category), (std::vector<std::string>{"cbc:ID", "cbc:Percent", "cac:TaxScheme"}));
        EXPECT_EQ(TDM_XML::GetPathText(category, {"cbc:ID"}), c.code);
        EXPECT_EQ(TDM_XML::GetPathText(category, {"cbc:Percent"}), c.percentText);
        EXPECT_EQ(TDM_XML::GetPathText(category, {"cac:TaxScheme", "cbc:ID"}), "VAT");

        // The allowance keeps the model's rate as FormatDecimal prints it and the model's own
        // scheme, so for "GST" the two records differ.
        const XmlNode allowanceCategory = TDM_XML::FindChild(records[0], "cac:TaxCategory");
        EXPECT_EQ(TDM_XML::GetPathText(allowanceCategory, {"cbc:Percent"}),
                  TDM_XML::FormatDecimal(c.vatPercent));
        EXPECT_EQ(TDM_XML::GetPathText(allowanceCategory, {"cac:TaxScheme", "cbc:ID"}), c.taxScheme);
    }
}

// Below the header a credit note states what the invoice of the same model states: one writer
// (the golden parties have VAT numbers; a customer's tax number alone is stated differently).
TEST(CreditNoteWriterSections, SameAsTheInvoiceBelowTheHeader)
{
    // Cuts from the first occurrence of from up to, but not including, the last occurrence of to.
    // It gives an empty string when either is missing, which the ASSERT below catches.
    const auto between = [](const std::string& text, const std::string& from, const std::string& to) {
        const auto begin = text.find(from);
        const auto end = text.rfind(to);
        return begin == std::string::npos || end == std::string::npos ? std::string() : text.substr(begin, end - begin);
    };
    // Each search resumes after the inserted text, so a replacement that contains the pattern is
    // not scanned again. Since "cac:InvoiceLine>" ends both the opening and the closing tag, both
    // become CreditNoteLine tags.
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    // golden is a copy, so clearing the line fields below leaves the shared list untouched for the
    // other tests.
    for (GoldenInvoice golden : GoldenInvoices()) {
        SCOPED_TRACE(golden.name);
        // The credit note writer leaves out buyer and seller item ids and the origin country (see
        // NoTradeIdentitiesAndExpiryKeptWithoutLot), so they are cleared for both writers before
        // the texts are compared.
        for (TInvoiceLine& line : golden.document.Lines)
            line.BuyersItemId = line.SellersItemId = line.OriginCountry = "";
        TInvoiceDocument invoice = golden.document;
        TInvoiceDocument creditNote = golden.document;
        MakeCreditNote(creditNote, "D-" + golden.document.Header.Number, EncodeDate(2026, 3, 20));
        creditNote.Header.DueDate = 0; // the invoice states it in its header, the credit note below it
        creditNote.Header.PrepaidAmount = invoice.Header.PrepaidAmount; // the writers compared, not the credit rule
        const std::string invoiceText = TDM_XML::InvoiceXml(invoice);
        const std::string creditNoteText = TDM_XML::CreditNoteXml(creditNote);
        // Everything before the supplier party differs between the two documents by design, so
        // only the part from the supplier party to the closing root tag is compared.
        const std::string body = between(creditNoteText, "<cac:AccountingSupplierParty>", "</CreditNote>");
        ASSERT_FALSE(body.empty());
        std::string expected = between(invoiceText, "<cac:AccountingSupplierParty>", "</Invoice>");
        // After the two renames, the line element and the quantity element are the only
        // differences left between the two writers' bodies.
        expected = replaced(expected, "cac:InvoiceLine>", "cac:CreditNoteLine>");
        expected = replaced(expected, "cbc:InvoicedQuantity", "cbc:CreditedQuantity");
        EXPECT_EQ(body, expected);
    }
}

// A positive credit note needs a due date or payment terms; the invoice's due date is carried.
TEST(CreditNoteWriterPayment, DueDateStandsInThePaymentMeans)
{
    // means lists the expected children of cac:PaymentMeans in order; the due date must sit
    // between the means code and the payment ID.
    struct Case {
        const char* name;
        double dueDate;
        std::vector<std::string> means;
    };
    // The payment ID comes from the supplier account's PaymentId set below. Without a due date,
    // only the code and that ID remain.
    const Case cases[] = {
        {"DueDateGiven", EncodeDate(2026, 3, 16), {"cbc:PaymentMeansCode", "cbc:PaymentDueDate", "cbc:PaymentID"}},
        {"NoDueDate", 0, {"cbc:PaymentMeansCode", "cbc:PaymentID"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TInvoiceDocument document = SmallCreditNote();
        document.Header.DueDate = c.dueDate;
        document.Supplier.Account.PaymentId = "VS:1";
        // This goes through the saving path rather than the text function, so the file that is
        // validated is the one the command would write.
        ScratchFolder dir;
        DM_XML.WriteCreditNote(dir / "D1.xml", document);
        const XmlDocument xml = XmlDocument::LoadFile(dir / "D1.xml");
        const XmlNode means = TDM_XML::FindChild(xml.DocumentElement(), "cac:PaymentMeans");
        EXPECT_EQ(ChildNames(means), c.means);
        if (c.dueDate != 0) {
            EXPECT_EQ(TDM_XML::GetPathText(means, {"cbc:PaymentDueDate"}), "2026-03-16");
        }
        // The schema check runs only where a schema can be used; otherwise the structural checks
        // above still hold.
        if (SchemaCheckUnavailable(UblSchema(true)).empty())
            ExpectValidAgainstSchema(dir / "D1.xml", UblSchema(true));
    }
}

// Texts pasted from elsewhere may hold control characters; neither writer puts one in a document,
// whose every reader would otherwise refuse the whole file.
TEST(CreditNoteWriterTexts, NoWriterWritesACharacterXmlForbids)
{
    // The credit note model gets control characters in a party name, the note, the payment terms,
    // a line name and a unit code, and the same model is then written once as an invoice and once
    // as a credit note.
    TInvoiceDocument creditNote = SmallCreditNote();
    creditNote.Customer.Name = "Odberateľ\va.s.";
    creditNote.Header.Note = "Riadok\fďalší\x01";
    creditNote.Header.PaymentTermsNote = "Splatnosť\x1b 14 dní";
    creditNote.Lines[0].Name = "Tovar\x0b(PDF)";
    // The literal is split because a hex escape takes every hex digit that follows: "\x0362" would
    // be read as one escape, not \x03 then "62".
    creditNote.Lines[0].UnitCode = "C\x03" "62";
    // The invoice copy gets type code 380 so that it is written and schema-checked as an invoice.
    TInvoiceDocument invoice = creditNote;
    invoice.Header.TypeCode = 380;
    const ScratchFolder dir;
    // Each pair holds a model and its target file, so the same checks run for both writers.
    for (auto& [document, file] : {std::pair{&invoice, dir / "invoice.xml"}, std::pair{&creditNote, dir / "note.xml"}}) {
        SCOPED_TRACE(file.filename().string());
        const std::string text = TDM_XML::WriteDocument(file, *document);
        EXPECT_FALSE(HoldsForbiddenXmlCharacter(text));
        // No character reference may appear, so a forbidden character cannot have been smuggled
        // through as an escape either.
        EXPECT_EQ(text.find("&#"), std::string::npos);
        // The vertical tabs in the line name and the party name must come out as plain spaces,
        // which keeps the words apart.
        EXPECT_NE(text.find("Tovar (PDF)"), std::string::npos);
        EXPECT_NE(text.find("Odberateľ a.s."), std::string::npos);
        const XmlDocument written = XmlDocument::LoadFile(file);
        ExpectPeppolRulesHold(written);
        // true selects the credit note schema, so only the credit note is checked against it and
        // the invoice against its own.
        const std::filesystem::path schema = UblSchema(document != &invoice);
        if (SchemaCheckUnavailable(schema).empty())
            ExpectValidAgainstSchema(file, schema);
    }
}

// The invoice and the credit note of the same line state the same item instance; an expiry date
// stays with or without its lot number.
TEST(CreditNoteWriterItem, SameItemInstanceAsTheInvoice)
{
    // expiry is empty where no cbc:ExpiryDate may appear, which is what GetPathText is expected to
    // return then.
    const struct {
        const char* name;
        std::function<void(TInvoiceLine&)> change;
        const char* expiry; // text of cbc:ExpiryDate; "" for none
    } cases[] = {
        {"ExpiryAlone", [](TInvoiceLine& l) { l.ExpiryDate = EncodeDate(2027, 1, 31); }, "2027-01-31"},
        {"ExpiryWithManufacture",
         [](TInvoiceLine& l) { l.ExpiryDate = EncodeDate(2027, 1, 31); l.ManufactureDate = EncodeDate(2026, 1, 5); },
         "2027-01-31"},
        {"ExpiryWithLotOfBlanks", [](TInvoiceLine& l) { l.LotNumber = " "; l.ExpiryDate = EncodeDate(2027, 1, 31); },
         "2027-01-31"},
        {"LotAndExpiry", [](TInvoiceLine& l) { l.LotNumber = "L1"; l.ExpiryDate = EncodeDate(2027, 1, 31); },
         "2027-01-31"},
        {"SerialAndExpiry", [](TInvoiceLine& l) { l.SerialId = "S1"; l.ExpiryDate = EncodeDate(2027, 1, 31); },
         "2027-01-31"},
        {"LotAlone", [](TInvoiceLine& l) { l.LotNumber = "L1"; }, ""},
    };
    // Each case changes the credit note's line first and then copies the model to the invoice, so
    // both writers start from identical line data.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TInvoiceDocument creditNote = SmallCreditNote();
        c.change(creditNote.Lines[0]);
        TInvoiceDocument invoice = creditNote;
        invoice.Header.TypeCode = 380;
        const XmlDocument written[] = {XmlDocument::Parse(TDM_XML::InvoiceXml(invoice)), Written(creditNote)};
        const XmlNode instances[] = {
            TDM_XML::FindChild(TDM_XML::FindChild(TDM_XML::FindChild(written[0].DocumentElement(), "cac:InvoiceLine"),
                                                  "cac:Item"),
                               "cac:ItemInstance"),
            TDM_XML::FindChild(TDM_XML::FindChild(TDM_XML::FindChild(written[1].DocumentElement(), "cac:CreditNoteLine"),
                                                  "cac:Item"),
                               "cac:ItemInstance"),
        };
        // The instance and its lot identification must have the same children in both documents,
        // so the two writers cannot drift apart on item instances.
        EXPECT_EQ(ChildNames(instances[0]), ChildNames(instances[1]));
        EXPECT_EQ(ChildNames(TDM_XML::FindChild(instances[0], "cac:LotIdentification")),
                  ChildNames(TDM_XML::FindChild(instances[1], "cac:LotIdentification")));
        // ExpectNothingEmpty catches a lot number of blanks written as an empty element; the
        // expiry must still appear without it.
        for (const XmlNode& instance : instances) {
            EXPECT_EQ(TDM_XML::GetPathText(instance, {"cac:LotIdentification", "cbc:ExpiryDate"}), c.expiry);
            ExpectNothingEmpty(instance);
        }
    }
}

// instance and lot list the expected children in order. Empty lists mean the element is absent,
// and the chained lookups then yield nodes without children.
TEST(CreditNoteWriterItem, NoTradeIdentitiesAndExpiryKeptWithoutLot)
{
    struct Case {
        const char* name;
        std::function<void(TInvoiceLine&)> change;
        std::vector<std::string> instance; // children of cac:ItemInstance; none = no instance
        std::vector<std::string> lot;      // children of cac:LotIdentification
    };
    const Case cases[] = {
        {"ExpiryAlone", [](TInvoiceLine& l) { l.ExpiryDate = EncodeDate(2027, 1, 31); },
         {"cac:LotIdentification"}, {"cbc:ExpiryDate"}},
        {"LotAndExpiry", [](TInvoiceLine& l) { l.LotNumber = "L1"; l.ExpiryDate = EncodeDate(2027, 1, 31); },
         {"cac:LotIdentification"}, {"cbc:LotNumberID", "cbc:ExpiryDate"}},
        {"SerialAndExpiry", [](TInvoiceLine& l) { l.SerialId = "S1"; l.ExpiryDate = EncodeDate(2027, 1, 31); },
         {"cbc:SerialID", "cac:LotIdentification"}, {"cbc:ExpiryDate"}},
        {"SerialAlone", [](TInvoiceLine& l) { l.SerialId = "S1"; }, {"cbc:SerialID"}, {}},
        {"LotOfBlanksNoExpiry", [](TInvoiceLine& l) { l.LotNumber = "  "; }, {}, {}},
        {"Nothing", [](TInvoiceLine&) {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TInvoiceDocument document = SmallCreditNote();
        TInvoiceLine& line = document.Lines[0];
        // Each case sets the buyer and seller ids, origin country and standard id, and only the
        // standard id may appear in the written item, right after cbc:Name.
        line.BuyersItemId = "B1";
        line.SellersItemId = "S1";
        line.OriginCountry = "DE";
        line.StandardItemId = "8588000123456";
        c.change(line);
        const auto xml = Written(document);
        const XmlNode item = TDM_XML::FindChild(TDM_XML::FindChild(xml.DocumentElement(), "cac:CreditNoteLine"),
                                                "cac:Item");
        std::vector<std::string> expectedItem = {"cbc:Name", "cac:StandardItemIdentification",
                                                 "cac:ClassifiedTaxCategory"};
        // The item instance comes last in cac:Item, after the tax category, and only when the case
        // expects one.
        if (!c.instance.empty())
            expectedItem.push_back("cac:ItemInstance");
        EXPECT_EQ(ChildNames(item), expectedItem);
        // A serial number alone gives an instance with no lot. A lot of blanks with no expiry
        // gives no instance at all.
        const XmlNode instance = TDM_XML::FindChild(item, "cac:ItemInstance");
        EXPECT_EQ(ChildNames(instance), c.instance);
        EXPECT_EQ(ChildNames(TDM_XML::FindChild(instance, "cac:LotIdentification")), c.lot);
    }
}

// The text returned is the text saved. TExistingFile::Refuse keeps an existing file, while the
// default call replaces it.
TEST(CreditNoteWriterSave, SavedFileIsReturnedTextAndReplacedOnlyWhenAsked)
{
    ScratchFolder dir;
    const auto path = dir / "D1.xml";
    TInvoiceDocument document = SmallCreditNote();
    const std::string text = DM_XML.WriteCreditNote(path, document);
    EXPECT_EQ(ReadBytes(path), text);
    // rfind from position 0 matches only at the start, so this checks the file begins with the
    // declaration line and the CreditNote root.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CreditNote ", 0), 0u);

    document.Header.Number = "D2";
    // The refused write throws and must leave the earlier file's bytes untouched.
    EXPECT_THROW(DM_XML.WriteCreditNote(path, document, TExistingFile::Refuse), platform::Exception);
    EXPECT_EQ(ReadBytes(path), text);
    DM_XML.WriteCreditNote(path, document);
    EXPECT_NE(ReadBytes(path).find("<cbc:ID>D2</cbc:ID>"), std::string::npos);

    // The folder must hold only the target file after the replacement, with no temporary file left
    // beside it.
    const std::vector<std::string> names = FileNames(dir.Path());
    EXPECT_EQ(names, std::vector<std::string>{"D1.xml"}) << "no temporary file left";
}

TEST(CreditNoteWriterSave, FailureWritesNothing)
{
    ScratchFolder dir;
    TInvoiceDocument document = SmallCreditNote();
    // With the delivery address cleared, the writer falls back to a party address, and the check
    // below expects that fallback in the model even though the write fails.
    document.DeliveryAddress = TPostalAddress();
    // The "missing" subfolder does not exist, so the save fails with platform::Exception.
    EXPECT_THROW(DM_XML.WriteCreditNote(dir / "missing" / "D1.xml", document), platform::Exception);
    EXPECT_EQ(document.DeliveryAddress.CityName, "Nitra") << "the fallback stays in the caller's model";
    // A NaN quantity cannot be formatted, so the writer throws EConvertError, and the empty folder
    // shows no file was started.
    document.Lines[0].Quantity = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(DM_XML.WriteCreditNote(dir / "D1.xml", document), platform::EConvertError);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// Every field the writer knows, with allowances and charges on every level, read back whole.
TEST(CreditNoteWriterSchema, FullCreditNoteIsValidAndReadsBack)
{
    // The built-in senders replace the small parties, and optional header fields, address parts,
    // document and line records, a description, an expiry and an item property are added, so
    // nearly every branch of the writer runs in one document.
    TInvoiceDocument document = SmallCreditNote();
    document.Supplier = BuiltInSenders[0];
    document.Customer = BuiltInSenders[1];
    document.Supplier.Account.PaymentId = "VS:1";
    TDocumentHeader& header = document.Header;
    header.Note = "Vrátený tovar";
    header.OrderReference = "O1";
    header.ActualDeliveryDate = EncodeDate(2026, 2, 27);
    header.PaymentTermsNote = "Vrátime do 14 dní";
    document.Customer.PostBox = document.Customer.Department = "z";
    document.Customer.Address.AdditionalStreetName = document.Customer.Address.AddressId = "w";
    // 5 % of a base of 20 gives a document allowance of 1.00.
    TAllowanceCharge allowance;
    allowance.MultiplierPercent = 5;
    allowance.BaseAmount = 20;
    allowance.VatPercent = 23;
    allowance.Reason = "Zľava";
    document.Allowances.push_back(allowance);
    TAllowanceCharge charge;
    charge.Amount = 3;
    charge.VatPercent = 23;
    charge.Reason = "Doprava";
    document.Charges.push_back(charge);
    TInvoiceLine& line = document.Lines[0];
    // The same fixed charge of 3 is added to the line, then changed into a price allowance of 1 on
    // a base of 10, so the line carries both a line-level and a price-level record.
    AddLineAllowanceCharge(line, charge, true);
    charge.AppliesToPrice = true;
    charge.Amount = 1;
    charge.BaseAmount = 10;
    AddLineAllowanceCharge(line, charge, false);
    line.Description = "Popis";
    line.ExpiryDate = EncodeDate(2027, 1, 31);
    AddItemProperty(line, "Farba", "modrá");

    ScratchFolder dir;
    const auto path = dir / "D1.xml";
    // The copy is written and later used for CalcPayableAmount, since the writer may fill
    // fallbacks into the model it is given.
    TInvoiceDocument written = document;
    DM_XML.WriteCreditNote(path, written);
    if (const std::string why = SchemaCheckUnavailable(UblSchema(true)); why.empty())
        ExpectValidAgainstSchema(path, UblSchema(true));
    const XmlDocument saved = XmlDocument::LoadFile(path);
    ExpectTotalsAddUp(saved);
    ExpectNothingEmpty(saved.DocumentElement());

    std::string failure;
    const TInvoiceDocument read = LoadUblDocument(path, {}, failure);
    EXPECT_EQ(failure, "");
    EXPECT_FALSE(read.Header.IsInvoice);
    EXPECT_EQ(read.Header.Number, "D1");
    // The credit note reads back with its own number, its date without the half day, and the
    // credited invoice's number and date from the billing reference.
    EXPECT_EQ(read.Header.IssueDate, EncodeDate(2026, 3, 9));
    EXPECT_EQ(read.Header.CreditedInvoiceNumber, "F1");
    EXPECT_EQ(read.Header.CreditedInvoiceDate, EncodeDate(2026, 3, 2));
    EXPECT_EQ(read.Header.BuyerReference, "OBJ-1");
    ASSERT_EQ(read.Lines.size(), 1u);
    EXPECT_EQ(read.Lines[0].Quantity, 2);
    EXPECT_EQ(read.Lines[0].ExpiryDate, EncodeDate(2027, 1, 31));
    // These counts are of document-level records only; the line's charge and price allowance are
    // not in these vectors.
    EXPECT_EQ(read.Allowances.size(), 1u);
    EXPECT_EQ(read.Charges.size(), 1u);
    // The payable amount read from the file and the one recomputed from the read-back model must
    // both match the written model within half a cent.
    TInvoiceDocument recomputed = read;
    EXPECT_NEAR(read.ReceivedPayableAmount, CalcPayableAmount(written), 0.005);
    EXPECT_NEAR(CalcPayableAmount(recomputed), CalcPayableAmount(written), 0.005);
    EXPECT_GT(read.ReceivedPayableAmount, 0) << "a credit note's amounts stay positive";
}
