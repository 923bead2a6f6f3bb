/*
 * Pins down the UBL invoice writer's output. Most tests build a document from CompleteDocument,
 * which has the built-in supplier and customer and one line of 2 × 10.00 at 23 %. They write it
 * with TDM_XML::InvoiceXml, parse it back and read single elements through FindChild and
 * GetPathText. Party blocks, allowance records and tax categories are also written alone under a
 * bare Invoice root, so their exact text can be compared. The tests cover element order, leaving
 * out unset or blank values, fallbacks the writer stores back into the caller's model, rounding of
 * amounts, prices and quantities, and saving through a temporary file that leaves an existing file
 * untouched on failure.
 */
#include "ScratchFolder.h"
#include "UblChecks.h"
#include "model/BuiltInSenders.h"
#include "model/LineAmounts.h"
#include "platform/AtomicFile.h"
#include "xml/DM_XML.h"
#include "xml/UblSections.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <limits>
#include <unistd.h>

using platform::XmlDocument;
using platform::XmlNode;

namespace {

// A complete document: both parties, one line.
TInvoiceDocument CompleteDocument()
{
    TInvoiceDocument document;
    document.Supplier = BuiltInSenders[0];
    document.Customer = BuiltInSenders[1];
    document.Header.Number = "F1";
    document.Header.IssueDate = platform::EncodeDate(2026, 3, 2);
    TInvoiceLine line;
    line.Name = "Tovar";
    line.Quantity = 2;
    line.Price = 10;
    line.VatPercent = 23;
    // The line comes to 2 × 10 = 20.00 at 23 %, so VAT is 4.60 and payable is 24.60, the figures
    // the tax and totals tests expect from this document.
    AddInvoiceLine(document, line);
    return document;
}

// The written document, parsed back.
XmlDocument Written(TInvoiceDocument document)
{
    // The document is taken by value, so whatever the writer changes in the model stays in this
    // copy; tests that check those changes call InvoiceXml on their own document instead.
    return XmlDocument::Parse(TDM_XML::InvoiceXml(document));
}

// One section written alone under an Invoice root, finished as the writer finishes a document.
std::string Section(const std::function<void(XmlNode)>& write)
{
    XmlDocument xml;
    const XmlNode root = ubl::CreateRoot(xml, "Invoice", ubl::InvoiceNamespace);
    write(root);
    ubl::FinishDocument(xml, ubl::InvoiceLineNames.line);
    const std::string text = xml.SaveToString();
    // Only what lies inside the root.
    const auto begin = text.find(">\n", text.find("<Invoice")) + 2;
    const auto end = text.rfind("</Invoice>");
    // The slice starts just past the line break that ends the root's start tag, so the text begins
    // with the first child's two-space indent; when nothing lies between the tags, or the closing
    // tag is not found, the result is an empty string and the comparison simply fails.
    return begin < end && end != std::string::npos ? text.substr(begin, end - begin) : std::string();
}

} // namespace

// Every optional header field is set, so the expected list is the full order of the root's
// children for a one-line document without allowances or charges.
TEST(InvoiceWriterHeader, ElementsInSchemaOrder)
{
    TInvoiceDocument document = CompleteDocument();
    TDocumentHeader& header = document.Header;
    header.DueDate = platform::EncodeDate(2026, 3, 16);
    header.TaxPointDate = platform::EncodeDate(2026, 2, 28);
    header.Note = "Poznámka";
    header.BuyerReference = "B1";
    header.PeriodStartDate = platform::EncodeDate(2026, 2, 1);
    header.PeriodEndDate = platform::EncodeDate(2026, 2, 28);
    header.OrderReference = "O1";
    header.ContractReference = "C1";
    header.ProjectReference = "P1";
    const auto xml = Written(document);
    const XmlNode root = xml.DocumentElement();
    // cac:Delivery appears although no delivery field is set, because the customer's address
    // stands in for an empty delivery address (see InvoiceWriterDelivery).
    const std::vector<std::string> expected = {
        "cbc:UBLVersionID", "cbc:CustomizationID", "cbc:ProfileID", "cbc:ID", "cbc:IssueDate", "cbc:DueDate",
        "cbc:InvoiceTypeCode", "cbc:Note", "cbc:TaxPointDate", "cbc:DocumentCurrencyCode", "cbc:BuyerReference",
        "cac:InvoicePeriod", "cac:OrderReference", "cac:ContractDocumentReference", "cac:ProjectReference",
        "cac:AccountingSupplierParty", "cac:AccountingCustomerParty", "cac:Delivery", "cac:PaymentMeans",
        "cac:TaxTotal", "cac:LegalMonetaryTotal", "cac:InvoiceLine"};
    EXPECT_EQ(ChildNames(root), expected);
    EXPECT_EQ(root.NamespaceUri(), ubl::InvoiceNamespace);
    EXPECT_EQ(TDM_XML::GetPathText(root, {"cbc:DueDate"}), "2026-03-16");
    // No type code is set by the test, yet 380 is written.
    EXPECT_EQ(TDM_XML::GetPathText(root, {"cbc:InvoiceTypeCode"}), "380");
    EXPECT_EQ(ChildNames(TDM_XML::FindChild(root, "cac:InvoicePeriod")),
              (std::vector<std::string>{"cbc:StartDate", "cbc:EndDate"}));
    EXPECT_EQ(TDM_XML::GetPathText(root, {"cac:ContractDocumentReference", "cbc:ID"}), "C1");
}

// One change to the header, the path from the root whose text it should produce, and that text.
struct HeaderCase {
    const char* name;
    std::function<void(TDocumentHeader&)> change;
    XmlPath path;
    const char* expected; // "" = element absent
};

TEST(InvoiceWriterHeader, UnsetValuesAreLeftOut)
{
    // Zero dates, cleared strings and blank-only texts all count as unset and leave their element
    // out; IssueDate has no such case and is written as given, and a TypeCode of 381 is written as
    // its number.
    const HeaderCase cases[] = {
        {"NumberEmpty", [](TDocumentHeader& h) { h.Number.clear(); }, {"cbc:ID"}, ""},
        {"DueDateZero", [](TDocumentHeader& h) { h.DueDate = 0; }, {"cbc:DueDate"}, ""},
        {"TaxPointDateZero", [](TDocumentHeader& h) { h.TaxPointDate = 0; }, {"cbc:TaxPointDate"}, ""},
        {"IssueDateAlwaysWritten", [](TDocumentHeader&) {}, {"cbc:IssueDate"}, "2026-03-02"},
        {"NoteOfBlanks", [](TDocumentHeader& h) { h.Note = "  "; }, {"cbc:Note"}, ""},
        {"CurrencyEmpty", [](TDocumentHeader& h) { h.CurrencyCode.clear(); }, {"cbc:DocumentCurrencyCode"}, ""},
        {"CreditTypeCode", [](TDocumentHeader& h) { h.TypeCode = 381; }, {"cbc:InvoiceTypeCode"}, "381"},
        {"PeriodEndOnly", [](TDocumentHeader& h) { h.PeriodEndDate = platform::EncodeDate(2026, 2, 28); },
         {"cac:InvoicePeriod", "cbc:EndDate"}, "2026-02-28"},
        {"OrderReferenceEmpty", [](TDocumentHeader& h) { h.OrderReference.clear(); }, {"cac:OrderReference"}, ""},
    };
    // Each case starts from a fresh CompleteDocument, so only its one change differs from the
    // default output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TInvoiceDocument document = CompleteDocument();
        c.change(document.Header);
        const auto xml = Written(document);
        const XmlNode root = xml.DocumentElement();
        // GetPathText gives "" both for an absent element and for an empty one, so single-step
        // paths also get a FindChild check for absence; deeper paths are checked by their text
        // only.
        EXPECT_EQ(TDM_XML::GetPathText(root, c.path), c.expected);
        if (std::string(c.expected).empty() && c.path.size() == 1) {
            EXPECT_TRUE(TDM_XML::FindChild(root, *c.path.begin()).IsEmpty());
        }
    }
    // PeriodEndOnly only checked the end date's text; this also checks that no empty cbc:StartDate
    // is written beside it.
    TInvoiceDocument document = CompleteDocument();
    document.Header.PeriodEndDate = platform::EncodeDate(2026, 2, 28);
    const auto xml = Written(document);
    EXPECT_EQ(ChildNames(TDM_XML::FindChild(xml.DocumentElement(), "cac:InvoicePeriod")),
              std::vector<std::string>{"cbc:EndDate"});
}

// Compares the exact indented text of a supplier block from BuiltInSenders[0] that has every
// optional address field filled.
TEST(InvoiceWriterParty, CompleteSupplierBlock)
{
    TParty party = BuiltInSenders[0];
    party.PostBox = "P.O.Box 1";
    party.Department = "Účtáreň";
    party.Address.AddressId = "A-7";
    party.Address.AddressIdSchemeId = "0088";
    party.Address.AdditionalStreetName = "Budova B"; // the supplier's is never written
    const std::string text =
        Section([&](XmlNode root) { ubl::WriteParty(root, "cac:AccountingSupplierParty", party, ubl::PartyRole::Supplier); });
    // The expected text joins street and building number into cbc:StreetName, gives the address ID
    // its scheme as schemeID, places cbc:Department after the street, and repeats 51234564 in
    // PartyIdentification and PartyLegalEntity; each level indents by two spaces.
    EXPECT_EQ(text,
              "  <cac:AccountingSupplierParty>\n"
              "    <cac:Party>\n"
              "      <cbc:EndpointID schemeID=\"0245\">2120345678</cbc:EndpointID>\n"
              "      <cac:PartyIdentification>\n"
              "        <cbc:ID>51234564</cbc:ID>\n"
              "      </cac:PartyIdentification>\n"
              "      <cac:PartyName>\n"
              "        <cbc:Name>Tatranská softvérová, s.r.o.</cbc:Name>\n"
              "      </cac:PartyName>\n"
              "      <cac:PostalAddress>\n"
              "        <cbc:ID schemeID=\"0088\">A-7</cbc:ID>\n"
              "        <cbc:Postbox>P.O.Box 1</cbc:Postbox>\n"
              "        <cbc:StreetName>Záhradnícka 7</cbc:StreetName>\n"
              "        <cbc:Department>Účtáreň</cbc:Department>\n"
              "        <cbc:CityName>Bratislava</cbc:CityName>\n"
              "        <cbc:PostalZone>82108</cbc:PostalZone>\n"
              "        <cac:Country>\n"
              "          <cbc:IdentificationCode>SK</cbc:IdentificationCode>\n"
              "        </cac:Country>\n"
              "      </cac:PostalAddress>\n"
              "      <cac:PartyTaxScheme>\n"
              "        <cbc:CompanyID>SK2120345678</cbc:CompanyID>\n"
              "        <cac:TaxScheme>\n"
              "          <cbc:ID>VAT</cbc:ID>\n"
              "        </cac:TaxScheme>\n"
              "      </cac:PartyTaxScheme>\n"
              "      <cac:PartyLegalEntity>\n"
              "        <cbc:RegistrationName>Tatranská softvérová, s.r.o.</cbc:RegistrationName>\n"
              "        <cbc:CompanyID schemeID=\"0158\">51234564</cbc:CompanyID>\n"
              "      </cac:PartyLegalEntity>\n"
              "      <cac:Contact>\n"
              "        <cbc:Telephone>+421255667788</cbc:Telephone>\n"
              "        <cbc:ElectronicMail>podpora@viverada.sk</cbc:ElectronicMail>\n"
              "      </cac:Contact>\n"
              "    </cac:Party>\n"
              "  </cac:AccountingSupplierParty>\n");
}

// The role picks both the party that is changed and the block that is read back.
struct PartyCase {
    const char* name;
    ubl::PartyRole role;
    std::function<void(TParty&)> change;
    XmlPath path; // below cac:Party
    const char* expected;
};

TEST(InvoiceWriterParty, FieldRules)
{
    using ubl::PartyRole;
    // Clearing the building number leaves the street name alone. With no street, the customer's
    // city and building number fill cbc:StreetName as "Bratislava 7". A VAT number of blanks
    // counts as missing, so the tax number is written under scheme TAX. The additional street is
    // written for the customer only.
    const PartyCase cases[] = {
        {"StreetWithoutNumber", PartyRole::Supplier, [](TParty& p) { p.Address.BuildingNumber.clear(); },
         {"cac:PostalAddress", "cbc:StreetName"}, "Záhradnícka"},
        {"CityStandsForStreet", PartyRole::Customer, [](TParty& p) { p.Address.StreetName.clear(); },
         {"cac:PostalAddress", "cbc:StreetName"}, "Bratislava 7"},
        {"NoStreetNoCity", PartyRole::Customer,
         [](TParty& p) { p.Address.StreetName.clear(); p.Address.CityName.clear(); },
         {"cac:PostalAddress", "cbc:StreetName"}, ""},
        {"CustomerAdditionalStreet", PartyRole::Customer, [](TParty& p) { p.Address.AdditionalStreetName = "Blok C"; },
         {"cac:PostalAddress", "cbc:AdditionalStreetName"}, "Blok C"},
        {"SupplierAdditionalStreet", PartyRole::Supplier, [](TParty& p) { p.Address.AdditionalStreetName = "Blok C"; },
         {"cac:PostalAddress", "cbc:AdditionalStreetName"}, ""},
        {"CountryEmpty", PartyRole::Customer, [](TParty& p) { p.Address.CountryCode.clear(); },
         {"cac:PostalAddress", "cac:Country"}, ""},
        {"TaxNumberWithoutVat", PartyRole::Supplier, [](TParty& p) { p.VatNumber.clear(); },
         {"cac:PartyTaxScheme", "cac:TaxScheme", "cbc:ID"}, "TAX"},
        {"VatNumberOfBlanksGivesTheTaxNumber", PartyRole::Customer, [](TParty& p) { p.VatNumber = " \t "; },
         {"cac:PartyTaxScheme", "cac:TaxScheme", "cbc:ID"}, "TAX"},
        {"NoTaxNumbers", PartyRole::Supplier, [](TParty& p) { p.VatNumber.clear(); p.TaxNumber.clear(); },
         {"cac:PartyTaxScheme", "cbc:CompanyID"}, ""},
        {"LegalNameWithoutCompanyNumber", PartyRole::Customer, [](TParty& p) { p.CompanyNumber.clear(); },
         {"cac:PartyLegalEntity", "cbc:RegistrationName"}, "Dunajské účtovníctvo, s.r.o."},
        {"OnlyTelephone", PartyRole::Customer, [](TParty& p) { p.Email.clear(); }, {"cac:Contact", "cbc:Telephone"},
         "+421255667788"},
        {"ContactOfBlanks", PartyRole::Customer, [](TParty& p) { p.Email = " "; p.Telephone.clear(); },
         {"cac:Contact"}, ""},
        {"NoEndpoint", PartyRole::Customer, [](TParty& p) { p.EndpointId.clear(); }, {"cbc:EndpointID"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TInvoiceDocument document = CompleteDocument();
        // This is a reference into the fresh copy, so the change lands on the party that gets
        // written.
        TParty& party = c.role == PartyRole::Supplier ? document.Supplier : document.Customer;
        c.change(party);
        const auto xml = Written(document);
        const char* role = c.role == PartyRole::Supplier ? "cac:AccountingSupplierParty" : "cac:AccountingCustomerParty";
        const XmlNode partyNode = TDM_XML::FindChild(TDM_XML::FindChild(xml.DocumentElement(), role), "cac:Party");
        ASSERT_FALSE(partyNode.IsEmpty());
        // An expected "" means absent: the path is walked step by step with FindChild and the last
        // node must be empty, so an element that is present with empty text fails.
        if (std::string(c.expected).empty()) {
            XmlNode node = partyNode;
            for (const auto name : c.path)
                node = TDM_XML::FindChild(node, name);
            EXPECT_TRUE(node.IsEmpty());
        } else {
            EXPECT_EQ(TDM_XML::GetPathText(partyNode, c.path), c.expected);
        }
    }
}

TEST(InvoiceWriterParty, SchemeAttributesOnlyWithValues)
{
    TInvoiceDocument document = CompleteDocument();
    document.Customer.EndpointSchemeId.clear();
    document.Customer.VatNumber.clear();
    document.Customer.Address.AddressId = "X1";
    document.Customer.Address.AddressIdAgencyId = "5";
    const auto xml = Written(document);
    const XmlNode party =
        TDM_XML::FindChild(TDM_XML::FindChild(xml.DocumentElement(), "cac:AccountingCustomerParty"), "cac:Party");
    const XmlNode endpoint = TDM_XML::FindChild(party, "cbc:EndpointID");
    // With its VAT number cleared, the customer's tax scheme carries the tax number, here the same
    // digits as the endpoint.
    EXPECT_EQ(endpoint.Text(), "2120876538");
    EXPECT_FALSE(endpoint.HasAttribute("schemeID"));
    const XmlNode companyId = TDM_XML::FindChild(TDM_XML::FindChild(party, "cac:PartyTaxScheme"), "cbc:CompanyID");
    EXPECT_EQ(companyId.Text(), "2120876538");
    EXPECT_FALSE(companyId.HasAttribute("schemeID"));
    const XmlNode addressId = TDM_XML::FindChild(TDM_XML::FindChild(party, "cac:PostalAddress"), "cbc:ID");
    EXPECT_FALSE(addressId.HasAttribute("schemeID"));
    // AddressIdAgencyId alone gives schemeAgencyID; no schemeID is added beside it.
    EXPECT_EQ(addressId.Attribute("schemeAgencyID"), "5");

    // Once the endpoint has a scheme, the tax-number CompanyID carries that same scheme, 0245.
    document.Customer.EndpointSchemeId = "0245";
    const auto again = Written(document);
    const XmlNode taxId = TDM_XML::FindChild(
        TDM_XML::FindChild(TDM_XML::FindChild(TDM_XML::FindChild(again.DocumentElement(), "cac:AccountingCustomerParty"),
                                              "cac:Party"),
                           "cac:PartyTaxScheme"),
        "cbc:CompanyID");
    EXPECT_EQ(taxId.Attribute("schemeID"), "0245");
}

// The customer's address stands in only for a delivery address that names no place: a village
// without streets or a city alone is where the goods went, and stays.
TEST(InvoiceWriterDelivery, OnlyAnAddressNamingNoPlaceTakesCustomerAddress)
{
    struct Case {
        const char* name;
        std::function<void(TPostalAddress&)> fill; // on a default address (country "SK")
        const char* city;                          // the delivery city written
        const char* street;                        // the delivery street written ("" for none)
        const char* country;                       // the delivery country written
    };
    // DefaultAddress, whose only text is the country SK, and the wholly empty NothingAtAll take
    // the customer's address. A city, a village name with a postal zone, the country AT alone, or
    // a street without a country each stay as given, with no customer text mixed in.
    const Case cases[] = {
        {"DefaultAddress", [](TPostalAddress&) {}, "Bratislava", "Záhradnícka", "SK"},
        {"NothingAtAll", [](TPostalAddress& a) { a.CountryCode.clear(); }, "Bratislava", "Záhradnícka", "SK"},
        {"VillageWithoutStreets", [](TPostalAddress& a) { a.CityName = "Veľké Zálužie 412"; a.PostalZone = "95135"; },
         "Veľké Zálužie 412", "", "SK"},
        {"CityAlone", [](TPostalAddress& a) { a.CityName = "Košice"; }, "Košice", "", "SK"},
        {"AnotherCountryAlone", [](TPostalAddress& a) { a.CountryCode = "AT"; }, "", "", "AT"},
        {"StreetWithoutCountry", [](TPostalAddress& a) { a.StreetName = "Skladová 1"; a.CountryCode.clear(); }, "",
         "Skladová 1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TInvoiceDocument document = CompleteDocument();
        document.Customer.Address.AdditionalStreetName = "Blok A";
        // Each case starts from a default address, so fill alone decides what the delivery address
        // holds.
        document.DeliveryAddress = TPostalAddress();
        c.fill(document.DeliveryAddress);
        const auto xml = Written(document);
        const XmlNode address = TDM_XML::FindChild(
            TDM_XML::FindChild(TDM_XML::FindChild(xml.DocumentElement(), "cac:Delivery"), "cac:DeliveryLocation"),
            "cac:Address");
        EXPECT_EQ(TDM_XML::GetPathText(address, {"cbc:CityName"}), c.city);
        EXPECT_EQ(TDM_XML::GetPathText(address, {"cbc:StreetName"}), c.street);
        EXPECT_EQ(TDM_XML::GetPathText(address, {"cac:Country", "cbc:IdentificationCode"}), c.country);
    }

    // The stand-in stays in the caller's model, all nine texts.
    TInvoiceDocument document = CompleteDocument();
    document.Customer.Address.AdditionalStreetName = "Blok A";
    // The returned text is dropped; the call is made for its effect on document. DeliveryAddress
    // now holds the customer's texts, including the additional street, which the supplier role
    // never writes.
    TDM_XML::InvoiceXml(document);
    EXPECT_EQ(document.DeliveryAddress.CityName, "Bratislava");
    EXPECT_EQ(document.DeliveryAddress.AdditionalStreetName, "Blok A");
}

TEST(InvoiceWriterDelivery, NothingToStateLeavesNoElement)
{
    TInvoiceDocument document = CompleteDocument();
    document.Customer.Address = TPostalAddress();
    // A default address still has the country SK, so that is cleared too, leaving the customer's
    // address with no text at all.
    document.Customer.Address.CountryCode.clear();
    const std::string text = TDM_XML::InvoiceXml(document);
    // With nothing to copy and no delivery date, cac:Delivery is left out entirely, and no date
    // text from the unset delivery date appears either.
    EXPECT_EQ(text.find("cac:Delivery"), std::string::npos);
    EXPECT_EQ(text.find("1899-12-30"), std::string::npos);

    // The 0.75 of a day is dropped, so only the date 2026-02-27 is written, with no address beside
    // it.
    document.Header.ActualDeliveryDate = platform::EncodeDate(2026, 2, 27) + 0.75;
    const auto xml = Written(document);
    const XmlNode delivery = TDM_XML::FindChild(xml.DocumentElement(), "cac:Delivery");
    EXPECT_EQ(ChildNames(delivery), std::vector<std::string>{"cbc:ActualDeliveryDate"});
    EXPECT_EQ(delivery.FirstChild().Text(), "2026-02-27");
}

// isCharge sets ChargeIndicator. With fullForm true the line form is written; with false the
// document form is written, or the price form when the record applies to the price, as the cases
// show. expected is the whole record text, or "" when nothing is written.
struct AllowanceChargeCase {
    const char* name;
    TAllowanceCharge record;
    bool isCharge;
    bool fullForm;
    const char* expected;
};

// Argument order is percent, base, amount; every record gets a VAT rate of 23 %.
TAllowanceCharge Record(double percent, double base, double amount, bool appliesToPrice, const char* reason)
{
    TAllowanceCharge record;
    record.MultiplierPercent = percent;
    record.BaseAmount = base;
    record.Amount = amount;
    record.AppliesToPrice = appliesToPrice;
    record.Reason = reason;
    record.VatPercent = 23;
    return record;
}

TEST(InvoiceWriterAllowanceCharge, FormsByLevel)
{
    // Whenever a percent is given, the stored Amount is ignored: 12.5 % of 80 gives 10.00, not 7,
    // and 10 % of 200 gives 20.00. A 0.01 % of 1000 is written as its amount 0.10 alone, with no
    // factor or base. 1.2345 is rounded to 1.23 at document level, but 2.125 keeps four decimals
    // as 2.1250 at price level, where the reason is dropped.
    const AllowanceChargeCase cases[] = {
        {"LineChargeFixed", Record(0, 0, 5, false, "Prirážka"), true, true,
         "<cac:AllowanceCharge><cbc:ChargeIndicator>true</cbc:ChargeIndicator>"
         "<cbc:AllowanceChargeReason>Prirážka</cbc:AllowanceChargeReason>"
         "<cbc:Amount currencyID=\"EUR\">5.00</cbc:Amount></cac:AllowanceCharge>"},
        {"LineAllowancePercent", Record(12.5, 80, 7, false, "Zľava"), false, true,
         "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator>"
         "<cbc:AllowanceChargeReason>Zľava</cbc:AllowanceChargeReason>"
         "<cbc:MultiplierFactorNumeric>12.5</cbc:MultiplierFactorNumeric>"
         "<cbc:Amount currencyID=\"EUR\">10.00</cbc:Amount>"
         "<cbc:BaseAmount currencyID=\"EUR\">80.00</cbc:BaseAmount></cac:AllowanceCharge>"},
        {"LineSkipsPriceLevel", Record(0, 10, 1, true, "x"), false, true, ""},
        {"DocumentPercentWithFactor", Record(10, 200, 0, false, "Zľava"), false, false,
         "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator>"
         "<cbc:AllowanceChargeReason>Zľava</cbc:AllowanceChargeReason>"
         "<cbc:MultiplierFactorNumeric>10</cbc:MultiplierFactorNumeric>"
         "<cbc:Amount currencyID=\"EUR\">20.00</cbc:Amount>"
         "<cbc:BaseAmount currencyID=\"EUR\">200.00</cbc:BaseAmount>"
         "<cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>23</cbc:Percent>"
         "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:AllowanceCharge>"},
        {"DocumentTinyPercentNoBase", Record(0.01, 1000, 0, false, "Zľava"), false, false,
         "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator>"
         "<cbc:AllowanceChargeReason>Zľava</cbc:AllowanceChargeReason>"
         "<cbc:Amount currencyID=\"EUR\">0.10</cbc:Amount>"
         "<cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>23</cbc:Percent>"
         "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:AllowanceCharge>"},
        {"DocumentChargeCentsAndNoReason", Record(0, 0, 1.2345, false, ""), true, false,
         "<cac:AllowanceCharge><cbc:ChargeIndicator>true</cbc:ChargeIndicator>"
         "<cbc:Amount currencyID=\"EUR\">1.23</cbc:Amount>"
         "<cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>23</cbc:Percent>"
         "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:AllowanceCharge>"},
        {"NegativeAmount", Record(0, 0, -5, false, "Oprava"), false, true,
         "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator>"
         "<cbc:AllowanceChargeReason>Oprava</cbc:AllowanceChargeReason>"
         "<cbc:Amount currencyID=\"EUR\">-5.00</cbc:Amount></cac:AllowanceCharge>"},
        {"PriceLevel", Record(0, 10.5, 2.125, true, "ignored"), false, false,
         "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator>"
         "<cbc:Amount currencyID=\"EUR\">2.1250</cbc:Amount>"
         "<cbc:BaseAmount currencyID=\"EUR\">10.50</cbc:BaseAmount></cac:AllowanceCharge>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument xml;
        const XmlNode root = ubl::CreateRoot(xml, "Invoice", ubl::InvoiceNamespace);
        // One record is written straight under a bare root, and empty content is removed before
        // saving, as a finished document has it.
        WriteAllowanceCharge(root, c.record, "EUR", c.isCharge, c.fullForm);
        root.RemoveEmptyContent();
        // Saved without indentation, since the expected strings hold no whitespace; the slice then
        // keeps only what lies between the root's start tag and its closing tag.
        std::string text = xml.SaveToString(false);
        const auto begin = text.find('>', text.find("<Invoice")) + 1;
        text = text.substr(begin, text.rfind("</Invoice>") - begin);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(InvoiceWriterAllowanceCharge, DocumentRecordsWrittenAtDocumentLevel)
{
    TInvoiceDocument document = CompleteDocument();
    document.Allowances.push_back(Record(0, 0, 3, false, "Zľava"));
    document.Charges.push_back(Record(0, 0, 1.5, true, "Doprava")); // a price flag means nothing here
    const auto xml = Written(document);
    const XmlNode root = xml.DocumentElement();
    std::vector<XmlNode> records;
    for (const XmlNode& child : root.ChildNodes())
        if (child.NodeName() == "cac:AllowanceCharge")
            records.push_back(child);
    // Document-level records are direct children of the root, allowances first and then charges.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(TDM_XML::GetPathText(records[0], {"cbc:ChargeIndicator"}), "false");
    EXPECT_EQ(TDM_XML::GetPathText(records[1], {"cbc:ChargeIndicator"}), "true");
    EXPECT_EQ(TDM_XML::GetPathText(records[1], {"cbc:AllowanceChargeReason"}), "Doprava");
    // Document-level records carry a tax category, here S for the 23 % rate.
    EXPECT_EQ(TDM_XML::GetPathText(records[1], {"cac:TaxCategory", "cbc:ID"}), "S");
    // The last record sits directly before cac:TaxTotal in the root's order.
    EXPECT_EQ(records[1].NextSibling().NodeName(), "cac:TaxTotal");
}

TEST(InvoiceWriterSave, SavedFileIsReturnedTextAndNothingElseIsLeft)
{
    const ScratchFolder folder{"viverada-writer-save"};
    TInvoiceDocument document = CompleteDocument();
    const auto path = folder / "F1.xml";
    // WriteInvoice returns the text it saved, so the two must match byte for byte.
    const std::string text = DM_XML.WriteInvoice(path, document);
    EXPECT_EQ(ReadBytes(path), text);
    // rfind with position 0 is a prefix test: the text opens with the XML declaration and then the
    // Invoice root.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Invoice ", 0), 0u);
    const std::vector<std::string> names = FileNames(folder.Path());
    // Only the target file remains, so no temporary file is left behind after a successful write.
    EXPECT_EQ(names, std::vector<std::string>{"F1.xml"});

    // Writing again to the same path replaces the file's content.
    document.Header.Number = "F2";
    DM_XML.WriteInvoice(path, document);
    EXPECT_NE(ReadBytes(path).find("<cbc:ID>F2</cbc:ID>"), std::string::npos);
}

TEST(InvoiceWriterSave, FailureLeavesExistingFileUntouched)
{
    const ScratchFolder folder{"viverada-writer-failure"};
    const auto path = folder / "F1.xml";
    // Seeds an existing file whose content must survive the failed writes below.
    std::ofstream(path) << "previous";
    TInvoiceDocument document = CompleteDocument();
    // A NaN price and then an infinite price each make the write throw EConvertError.
    document.Lines[0].Price = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(DM_XML.WriteInvoice(path, document), platform::EConvertError);
    document.Lines[0].Price = std::numeric_limits<double>::infinity();
    EXPECT_THROW(DM_XML.WriteInvoice(path, document), platform::EConvertError);
    EXPECT_EQ(ReadBytes(path), "previous");
    // One entry in the folder: the failed writes left no temporary file beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), std::filesystem::directory_iterator()), 1);

    document = CompleteDocument();
    document.DeliveryAddress = TPostalAddress();
    // A target inside a folder that does not exist fails with platform::Exception. The delivery
    // fallback has already reached the model at that point, and the folder is not created.
    EXPECT_THROW(DM_XML.WriteInvoice(folder / "missing" / "F1.xml", document), platform::Exception);
    EXPECT_EQ(document.DeliveryAddress.CityName, "Bratislava") << "the fallback stays in the caller's model";
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

TEST(InvoiceWriterSave, TemporaryNameIsNeverAnXmlFile)
{
    // For each name, the temporary path lies in the same folder as the target and never ends in
    // .xml in either case, including targets with another extension or none at all.
    for (const char* name : {"F1.xml", "F1.XML", "extractInvoice.xml", "noextension"}) {
        SCOPED_TRACE(name);
        const auto temporary = platform::TemporaryPathFor(std::filesystem::path("/work/INBOX") / name);
        EXPECT_EQ(temporary.parent_path(), "/work/INBOX");
        EXPECT_NE(temporary.extension(), ".xml");
        EXPECT_NE(temporary.extension(), ".XML");
    }
}

TEST(InvoiceWriterSchema, DocumentWithEveryHeaderFieldIsValidUbl)
{
    const auto schema = UblSchema(false);
    // The test skips rather than fails when the schema files or xmllint are not there.
    if (!std::filesystem::exists(schema))
        GTEST_SKIP() << "UBL schemas not found at " << schema << " (../shared is absent)";
    if (std::system("xmllint --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint is not installed (Debian package libxml2-utils)";
    TInvoiceDocument document = CompleteDocument();
    TDocumentHeader& header = document.Header;
    // Every date is the issue date and every optional text is a short placeholder, so each
    // optional element appears at least once for the schema to check.
    header.DueDate = header.TaxPointDate = header.ActualDeliveryDate = header.IssueDate;
    header.PeriodStartDate = header.PeriodEndDate = header.IssueDate;
    header.Note = header.BuyerReference = header.OrderReference = "x";
    header.ContractReference = header.ProjectReference = header.PaymentTermsNote = "y";
    document.Customer.PostBox = document.Customer.Department = "z";
    document.Customer.Address.AdditionalStreetName = document.Customer.Address.AddressId = "w";
    // A 10 % allowance on a base of 20 and a fixed charge of 1 add document-level records with
    // their tax categories.
    document.Allowances.push_back(Record(10, 20, 0, false, "Zľava"));
    document.Charges.push_back(Record(0, 0, 1, false, "Doprava"));
    const ScratchFolder folder{"viverada-writer-schema"};
    const auto path = folder / "valid.xml";
    DM_XML.WriteInvoice(path, document);
    // xmllint exits 0 only when the file validates; its messages are merged into its output by
    // 2>&1, and the command is printed when the assertion fails.
    const std::string command = "xmllint --noout --schema '" + schema.string() + "' '" + path.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(InvoiceWriterPayment, MeansAccountAndTerms)
{
    TInvoiceDocument document = CompleteDocument();
    // An IBAN with spaces inside and around it; the written cbc:ID has all of them removed.
    document.Supplier.Account.Iban = " SK13 7700 0000 0021 0034 5678 ";
    document.Supplier.Account.PaymentId = "VS:1";
    document.Header.PaymentMeansCode = 30;
    document.Header.PaymentTermsNote = "Splatnosť 14 dní";
    auto xml = Written(document);
    XmlNode root = xml.DocumentElement();
    const XmlNode means = TDM_XML::FindChild(root, "cac:PaymentMeans");
    // The order is the code, then PaymentID, then the account.
    EXPECT_EQ(ChildNames(means),
              (std::vector<std::string>{"cbc:PaymentMeansCode", "cbc:PaymentID", "cac:PayeeFinancialAccount"}));
    EXPECT_EQ(TDM_XML::GetPathText(means, {"cbc:PaymentMeansCode"}), "30");
    EXPECT_EQ(TDM_XML::GetPathText(means, {"cac:PayeeFinancialAccount", "cbc:ID"}), "SK1377000000002100345678");
    // No BIC is set by the test, so this one comes from the built-in supplier's account.
    EXPECT_EQ(TDM_XML::GetPathText(means, {"cac:PayeeFinancialAccount", "cac:FinancialInstitutionBranch", "cbc:ID"}),
              "PRSBSKBX");
    EXPECT_EQ(TDM_XML::GetPathText(root, {"cac:PaymentTerms", "cbc:Note"}), "Splatnosť 14 dní");
    EXPECT_EQ(document.Supplier.Account.Iban, " SK13 7700 0000 0021 0034 5678 ") << "the model keeps its blanks";

    // An account with nothing in it is left out, and so are empty terms; without an account the
    // credit transfer is no longer claimed.
    document.Supplier.Account = TPaymentAccount();
    document.Supplier.Account.Iban = "   ";
    document.Header.PaymentTermsNote.clear();
    xml = Written(document);
    root = xml.DocumentElement();
    EXPECT_EQ(ChildNames(TDM_XML::FindChild(root, "cac:PaymentMeans")),
              std::vector<std::string>{"cbc:PaymentMeansCode"});
    // The header still holds 30, but with no account written the code is written as 1.
    EXPECT_EQ(TDM_XML::GetPathText(root, {"cac:PaymentMeans", "cbc:PaymentMeansCode"}), "1");
    EXPECT_TRUE(TDM_XML::FindChild(root, "cac:PaymentTerms").IsEmpty());
}

TEST(InvoiceWriterPayment, PayeeAccountOnlyWithItsNumber)
{
    const struct {
        const char* name;
        const char* iban;
        const char* accountName;
        const char* bic;
        std::vector<std::string> account; // children of cac:PayeeFinancialAccount; empty: none
    } cases[] = {
        {"Complete", "SK13 7700", "Banka", "PRSBSKBX", {"cbc:ID", "cbc:Name", "cac:FinancialInstitutionBranch"}},
        {"NumberAlone", "SK1377000000002100345678", "", "", {"cbc:ID"}},
        {"NameAndBankWithoutNumber", "", "Banka", "PRSBSKBX", {}},
        {"BankWithoutNumber", "", "", "PRSBSKBX", {}},
        {"NumberOfBlanks", "   ", "Banka", "", {}},
        {"NumberOfATab", "\t", "Banka", "", {}},
    };
    // In these cases only an IBAN with non-blank text brings the account: a name and a BIC without
    // it leave cac:PayeeFinancialAccount out, and spaces or a tab count as blank. The means code
    // 10 is written as given every time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TInvoiceDocument document = CompleteDocument();
        document.Header.PaymentMeansCode = 10;
        document.Supplier.Account.Iban = c.iban;
        document.Supplier.Account.AccountName = c.accountName;
        document.Supplier.Account.Bic = c.bic;
        const auto xml = Written(document);
        const XmlNode means = TDM_XML::FindChild(xml.DocumentElement(), "cac:PaymentMeans");
        const XmlNode account = TDM_XML::FindChild(means, "cac:PayeeFinancialAccount");
        // Checking IsEmpty together with ChildNames means an absent account must have no children
        // and a present one exactly the listed ones.
        EXPECT_EQ(account.IsEmpty(), c.account.empty());
        EXPECT_EQ(ChildNames(account), c.account);
        EXPECT_EQ(TDM_XML::GetPathText(means, {"cbc:PaymentMeansCode"}), "10");
    }
}

TEST(InvoiceWriterTaxTotal, SubtotalsInKeyOrderWithExemptions)
{
    TInvoiceDocument document = CompleteDocument(); // 20.00 at 23 % S
    TInvoiceLine line = document.Lines[0];
    line.VatPercent = 10;
    AddInvoiceLine(document, line); // 20.00 at 10 % S
    line.VatPercent = 0;
    line.TaxCategory = tcZeroRated;
    AddInvoiceLine(document, line);
    line.TaxCategory = tcExempt;
    AddInvoiceLine(document, line);
    // A 10.00 allowance at 5 % creates a key that no line has: taxable −10.00 and tax −0.50.
    TAllowanceCharge allowance = Record(0, 0, 10, false, "Zľava");
    allowance.VatPercent = 5; // a key that only the allowance reaches
    document.Allowances.push_back(allowance);
    document.VatBreakdown[{99, tcExport}] = {}; // stale: the writer rebuilds
    const auto xml = Written(document);
    const XmlNode total = TDM_XML::FindChild(xml.DocumentElement(), "cac:TaxTotal");
    // 4.60 + 2.00 + 0 + 0 − 0.50 = 6.10.
    EXPECT_EQ(TDM_XML::GetPathText(total, {"cbc:TaxAmount"}), "6.10");
    struct Expected {
        const char* category;
        const char* percent;
        const char* taxable;
        const char* tax;
        const char* exemption;
    };
    // Rows come in key order, rate first: Z before E at 0, then S at 5, 10 and 23. Only the exempt
    // row among them gets an exemption code.
    const Expected expected[] = {{"Z", "0", "20.00", "0.00", ""},
                                 {"E", "0", "20.00", "0.00", "VATEX-EU-D"},
                                 {"S", "5", "-10.00", "-0.50", ""},
                                 {"S", "10", "20.00", "2.00", ""},
                                 {"S", "23", "20.00", "4.60", ""}};
    std::vector<XmlNode> subtotals;
    for (const XmlNode& child : total.ChildNodes())
        if (child.NodeName() == "cac:TaxSubtotal")
            subtotals.push_back(child);
    ASSERT_EQ(subtotals.size(), std::size(expected));
    for (std::size_t i = 0; i < subtotals.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(TDM_XML::GetPathText(subtotals[i], {"cac:TaxCategory", "cbc:ID"}), expected[i].category);
        EXPECT_EQ(TDM_XML::GetPathText(subtotals[i], {"cac:TaxCategory", "cbc:Percent"}), expected[i].percent);
        EXPECT_EQ(TDM_XML::GetPathText(subtotals[i], {"cbc:TaxableAmount"}), expected[i].taxable);
        EXPECT_EQ(TDM_XML::GetPathText(subtotals[i], {"cbc:TaxAmount"}), expected[i].tax);
        EXPECT_EQ(TDM_XML::GetPathText(subtotals[i], {"cac:TaxCategory", "cbc:TaxExemptionReasonCode"}),
                  expected[i].exemption);
    }
    // Writing from document itself rather than a copy shows that the rebuild lands in the caller's
    // map: five keys, and the stale 99 % export key is gone.
    TDM_XML::InvoiceXml(document);
    EXPECT_EQ(document.VatBreakdown.size(), 5u) << "the caller's breakdown is rebuilt";
    EXPECT_EQ(document.VatBreakdown.count({99, tcExport}), 0u);
}

TEST(InvoiceWriterTaxTotal, SubtotalCategoryElements)
{
    // AE, K and G also get an exemption code and a fixed reason text, while S and Z get neither.
    // For the value 6 cast to TTaxCategory no cbc:ID is written, and 19.9999999 is written as 20.
    const struct {
        TTaxCategory category;
        double percent;
        const char* expected;
    } cases[] = {
        {tcStandard, 20, "<cbc:ID>S</cbc:ID><cbc:Percent>20</cbc:Percent>"},
        {tcZeroRated, 0, "<cbc:ID>Z</cbc:ID><cbc:Percent>0</cbc:Percent>"},
        {tcReverseCharge, 0,
         "<cbc:ID>AE</cbc:ID><cbc:Percent>0</cbc:Percent><cbc:TaxExemptionReasonCode>VATEX-EU-AE"
         "</cbc:TaxExemptionReasonCode><cbc:TaxExemptionReason>Prenos daňovej povinnosti</cbc:TaxExemptionReason>"},
        {tcIntraCommunity, 0,
         "<cbc:ID>K</cbc:ID><cbc:Percent>0</cbc:Percent><cbc:TaxExemptionReasonCode>VATEX-EU-IC"
         "</cbc:TaxExemptionReasonCode><cbc:TaxExemptionReason>Export do EÚ</cbc:TaxExemptionReason>"},
        {tcExport, 0,
         "<cbc:ID>G</cbc:ID><cbc:Percent>0</cbc:Percent><cbc:TaxExemptionReasonCode>VATEX-EU-G"
         "</cbc:TaxExemptionReasonCode><cbc:TaxExemptionReason>Export mimo EÚ</cbc:TaxExemptionReason>"},
        {static_cast<TTaxCategory>(6), 19.9999999, "<cbc:Percent>20</cbc:Percent>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        XmlDocument xml;
        const XmlNode root = ubl::CreateRoot(xml, "Invoice", ubl::InvoiceNamespace);
        ubl::WriteSubtotalTaxCategory(root, c.category, c.percent);
        root.RemoveEmptyContent();
        const std::string text = xml.SaveToString(false);
        // A substring search, since the saved text also holds the root; in every case the VAT
        // TaxScheme closes the category.
        EXPECT_NE(text.find(std::string("<cac:TaxCategory>") + c.expected +
                            "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory>"),
                  std::string::npos)
            << text;
    }
}

// elements lists the children of cac:LegalMonetaryTotal in order; payable is the expected text of
// cbc:PayableAmount.
struct TotalsCase {
    const char* name;
    std::function<void(TInvoiceDocument&)> change;
    std::vector<std::string> elements;
    const char* payable;
};

TEST(InvoiceWriterTotals, AmountsStatedAndAddingUp)
{
    // Plain gives 20.00 + 4.60 = 24.60. A nonzero amount that rounds to zero is still stated, as
    // the prepaid 0.0004 in TinyPrepaidStated shows.
    const TotalsCase cases[] = {
        {"Plain", [](TInvoiceDocument&) {},
         {"cbc:LineExtensionAmount", "cbc:TaxExclusiveAmount", "cbc:TaxInclusiveAmount", "cbc:PayableAmount"},
         "24.60"},
        {"RecordsSummingToZero",
         [](TInvoiceDocument& d) {
             // Zero-amount records still make cbc:AllowanceTotalAmount and cbc:ChargeTotalAmount
             // appear, and payable stays 24.60.
             d.Allowances.push_back(Record(0, 0, 0, false, "Nulová zľava"));
             d.Charges.push_back(Record(0, 0, 0, false, "Nulový poplatok"));
         },
         {"cbc:LineExtensionAmount", "cbc:TaxExclusiveAmount", "cbc:TaxInclusiveAmount", "cbc:AllowanceTotalAmount",
          "cbc:ChargeTotalAmount", "cbc:PayableAmount"},
         "24.60"},
        {"PrepaidAndRounding",
         [](TInvoiceDocument& d) {
             // 24.60 − 10.00 + (−0.00) = 14.60.
             d.Header.PrepaidAmount = 10;
             d.Header.PayableRoundingAmount = -0.004; // written -0.00
         },
         {"cbc:LineExtensionAmount", "cbc:TaxExclusiveAmount", "cbc:TaxInclusiveAmount", "cbc:PrepaidAmount",
          "cbc:PayableRoundingAmount", "cbc:PayableAmount"},
         "14.60"},
        {"TinyPrepaidStated",
         [](TInvoiceDocument& d) { d.Header.PrepaidAmount = 0.0004; },
         {"cbc:LineExtensionAmount", "cbc:TaxExclusiveAmount", "cbc:TaxInclusiveAmount", "cbc:PrepaidAmount",
          "cbc:PayableAmount"},
         "24.60"},
        {"FractionalCentsFromHeader",
         [](TInvoiceDocument& d) {
             // Payable follows the written figures: the prepaid 0.006 is written 0.01 and the
             // rounding 0.004 is written 0.00, so 24.60 − 0.01 + 0.00 = 24.59, where the raw
             // 24.598 would have rounded to 24.60.
             d.Header.PrepaidAmount = 0.006;
             d.Header.PayableRoundingAmount = 0.004;
         },
         {"cbc:LineExtensionAmount", "cbc:TaxExclusiveAmount", "cbc:TaxInclusiveAmount", "cbc:PrepaidAmount",
          "cbc:PayableRoundingAmount", "cbc:PayableAmount"},
         "24.59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TInvoiceDocument document = CompleteDocument();
        c.change(document);
        const auto xml = Written(document);
        const XmlNode totals = TDM_XML::FindChild(xml.DocumentElement(), "cac:LegalMonetaryTotal");
        EXPECT_EQ(ChildNames(totals), c.elements);
        EXPECT_EQ(TDM_XML::GetPathText(totals, {"cbc:PayableAmount"}), c.payable);
        EXPECT_EQ(TDM_XML::FindChild(totals, "cbc:PayableAmount").Attribute("currencyID"), "EUR");
    }
}

TEST(InvoiceWriterLines, OpeningNumbersAndQuantities)
{
    TInvoiceDocument document = CompleteDocument();
    // Zero, a fraction, a negative, seven decimals and a whole number: the text drops trailing
    // zeros and keeps at most six decimals, so 1.1234567 becomes 1.123457.
    const double quantities[] = {0, 2.5, -0.75, 1.1234567, 100};
    document.Lines.clear();
    for (const double quantity : quantities) {
        TInvoiceLine line;
        line.Name = "x";
        line.Quantity = quantity;
        line.Price = 1;
        // Only the fifth line, with quantity 100, has no unit code.
        line.UnitCode = quantity == 100 ? "" : "KGM";
        document.Lines.push_back(line);
    }
    const auto xml = Written(document);
    const char* expected[] = {"0", "2.5", "-0.75", "1.123457", "100"};
    int position = 0;
    for (const XmlNode& line : xml.DocumentElement().ChildNodes()) {
        if (line.NodeName() != "cac:InvoiceLine")
            continue;
        SCOPED_TRACE(position);
        // Lines are numbered from 1 in list order.
        EXPECT_EQ(TDM_XML::GetPathText(line, {"cbc:ID"}), std::to_string(position + 1));
        const XmlNode quantity = TDM_XML::FindChild(line, "cbc:InvoicedQuantity");
        EXPECT_EQ(quantity.Text(), expected[position]);
        EXPECT_EQ(quantity.Attribute("unitCode"), position == 4 ? "" : "KGM");
        // Attribute also gives "" when the attribute is missing, so HasAttribute is what tells
        // whether unitCode is written at all.
        EXPECT_EQ(quantity.HasAttribute("unitCode"), position != 4);
        const auto names = ChildNames(line);
        // Only the first three children are fixed by this test.
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
                  (std::vector<std::string>{"cbc:ID", "cbc:InvoicedQuantity", "cbc:LineExtensionAmount"}));
        ++position;
    }
    EXPECT_EQ(position, 5);
}

TEST(InvoiceWriterLines, LineLevelRecordsChargesFirst)
{
    TInvoiceDocument document = CompleteDocument();
    TInvoiceLine& line = document.Lines[0];
    // This charge applies to the price with a base of 10, so it is folded into a net price of 11
    // and adds no cac:AllowanceCharge to the line.
    line.Charges.push_back(Record(0, 10, 1, true, "cena"));
    line.Charges.push_back(Record(0, 0, 2.25, false, "C1"));
    line.Allowances.push_back(Record(0, 0, 1.5, false, "A1"));
    line.Charges.push_back(Record(0, 0, 1, false, "C2"));
    const auto xml = Written(document);
    const XmlNode lineNode = TDM_XML::FindChild(xml.DocumentElement(), "cac:InvoiceLine");
    std::vector<std::string> reasons;
    for (const XmlNode& child : lineNode.ChildNodes())
        if (child.NodeName() == "cac:AllowanceCharge")
            reasons.push_back(TDM_XML::GetPathText(child, {"cbc:AllowanceChargeReason"}));
    // Charges come before allowances, and each group keeps its insertion order; the price-level
    // "cena" is not among them.
    EXPECT_EQ(reasons, (std::vector<std::string>{"C1", "C2", "A1"}));
    // (10 + 1) × 2 + 2.25 + 1 − 1.5
    EXPECT_EQ(TDM_XML::GetPathText(lineNode, {"cbc:LineExtensionAmount"}), "23.75");
}

TEST(InvoiceWriterItem, ElementsInSchemaOrder)
{
    TInvoiceDocument document = CompleteDocument();
    TInvoiceLine& line = document.Lines[0];
    line.Description = "Popis";
    line.BuyersItemId = "B1";
    line.SellersItemId = "S1";
    line.StandardItemId = "8588000123456";
    line.OriginCountry = "CZ";
    // The property without a name and the one whose value is a blank are dropped, leaving two
    // cac:AdditionalItemProperty elements.
    line.Properties = {{"Farba", "modrá"}, {"", "bez mena"}, {"Prázdna", " "}, {"Veľkosť", "XL"}};
    line.ManufactureDate = platform::EncodeDate(2025, 1, 2) + 0.75;
    line.BestBeforeDate = platform::EncodeDate(2027, 1, 2);
    line.SerialId = "SN1";
    line.LotNumber = "L1";
    line.ExpiryDate = platform::EncodeDate(2028, 1, 2);
    const auto xml = Written(document);
    const XmlNode item = TDM_XML::FindChild(TDM_XML::FindChild(xml.DocumentElement(), "cac:InvoiceLine"), "cac:Item");
    // cac:ClassifiedTaxCategory comes after cac:OriginCountry and before the properties.
    EXPECT_EQ(ChildNames(item),
              (std::vector<std::string>{"cbc:Description", "cbc:Name", "cac:BuyersItemIdentification",
                                        "cac:SellersItemIdentification", "cac:StandardItemIdentification",
                                        "cac:OriginCountry", "cac:ClassifiedTaxCategory", "cac:AdditionalItemProperty",
                                        "cac:AdditionalItemProperty", "cac:ItemInstance"}));
    EXPECT_EQ(TDM_XML::FindChild(TDM_XML::FindChild(item, "cac:StandardItemIdentification"), "cbc:ID").Attribute("schemeID"),
              "0160");
    EXPECT_EQ(TDM_XML::GetPathText(item, {"cac:ClassifiedTaxCategory", "cac:TaxScheme", "cbc:ID"}), "VAT");
    const XmlNode instance = TDM_XML::FindChild(item, "cac:ItemInstance");
    // The lot number and the expiry date go together into cac:LotIdentification.
    EXPECT_EQ(ChildNames(instance), (std::vector<std::string>{"cbc:ManufactureDate", "cbc:BestBeforeDate",
                                                              "cbc:SerialID", "cac:LotIdentification"}));
    EXPECT_EQ(TDM_XML::GetPathText(instance, {"cbc:ManufactureDate"}), "2025-01-02");
    EXPECT_EQ(TDM_XML::GetPathText(instance, {"cac:LotIdentification", "cbc:ExpiryDate"}), "2028-01-02");
}

struct InstanceCase {
    const char* name;
    std::function<void(TInvoiceLine&)> change;
    std::vector<std::string> children; // of cac:ItemInstance; empty: no instance at all
};

TEST(InvoiceWriterItem, InstanceOnlyWithSomethingInIt)
{
    // An unset date, including −0.0, brings nothing. An expiry date alone still brings
    // cac:LotIdentification, and each other field brings only its own element.
    const InstanceCase cases[] = {
        {"Nothing", [](TInvoiceLine&) {}, {}},
        {"ExpiryWithoutLot", [](TInvoiceLine& l) { l.ExpiryDate = 46000; }, {"cac:LotIdentification"}},
        {"MinusZeroDate", [](TInvoiceLine& l) { l.ManufactureDate = -0.0; }, {}},
        {"SerialOnly", [](TInvoiceLine& l) { l.SerialId = "S"; }, {"cbc:SerialID"}},
        {"LotWithoutExpiry", [](TInvoiceLine& l) { l.LotNumber = "L"; }, {"cac:LotIdentification"}},
        {"BestBeforeOnly", [](TInvoiceLine& l) { l.BestBeforeDate = 46000; }, {"cbc:BestBeforeDate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TInvoiceDocument document = CompleteDocument();
        c.change(document.Lines[0]);
        const auto xml = Written(document);
        const XmlNode item =
            TDM_XML::FindChild(TDM_XML::FindChild(xml.DocumentElement(), "cac:InvoiceLine"), "cac:Item");
        const XmlNode instance = TDM_XML::FindChild(item, "cac:ItemInstance");
        EXPECT_EQ(instance.IsEmpty(), c.children.empty());
        EXPECT_EQ(ChildNames(instance), c.children);
    }
}

struct PriceCase {
    const char* name;
    std::function<void(TInvoiceLine&)> change;
    const char* priceAmount;
    const char* allowance; // "Amount/BaseAmount" of the one price allowance; "" for none
};

TEST(InvoiceWriterPrice, OnlyASingleAllowanceIsStated)
{
    // Takes (percent, amount, base) and passes them on in Record's (percent, base, amount) order;
    // each record applies to the price and has no reason.
    const auto price = [](double percent, double amount, double base) { return Record(percent, base, amount, true, ""); };
    // Prices are written with four decimals, or two when the rest are zeros: 3.14159 → 3.1416 and
    // 2.00004 → 2.00. One allowance whose base equals the price is stated (10 − 2 = 8.00; 12.5 %
    // of 10 = 1.25 → 8.75). Charges and every other combination, such as a base of 12 against a
    // price of 10, are folded into PriceAmount.
    const PriceCase cases[] = {
        {"NoRecords", [](TInvoiceLine& l) { l.Price = 3.14159; }, "3.1416", ""},
        {"TwoDecimalsWhenZeros", [](TInvoiceLine& l) { l.Price = 2.00004; }, "2.00", ""},
        {"FixedAllowance", [&](TInvoiceLine& l) { l.Allowances.push_back(price(0, 2, 10)); }, "8.00", "2.00/10.00"},
        {"PercentAllowance", [&](TInvoiceLine& l) { l.Allowances.push_back(price(12.5, 0, 10)); }, "8.75",
         "1.25/10.00"},
        {"FourDecimals", [&](TInvoiceLine& l) { l.Price = 10.12345; l.Allowances.push_back(price(0, 0.33333, 10.12345)); },
         "9.7902", "0.3333/10.1235"}, // exactly the difference of the written amounts
        {"ChargeIsFolded", [&](TInvoiceLine& l) { l.Charges.push_back(price(0, 1.5, 10)); }, "11.50", ""},
        {"ChargeAndAllowanceFolded",
         [&](TInvoiceLine& l) {
             // 10 + 1.5 − 2 = 9.50: with a charge beside it, the allowance is folded too.
             l.Charges.push_back(price(0, 1.5, 10));
             l.Allowances.push_back(price(0, 2, 10));
         },
         "9.50", ""},
        {"TwoAllowancesFolded",
         [&](TInvoiceLine& l) {
             // 10 − 2 − 10 % of 10 = 7.00: two allowances are both folded.
             l.Allowances.push_back(price(0, 2, 10));
             l.Allowances.push_back(price(10, 0, 10));
         },
         "7.00", ""},
        {"BaseOtherThanPriceFolded", [&](TInvoiceLine& l) { l.Allowances.push_back(price(0, 2, 12)); }, "8.00", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TInvoiceDocument document = CompleteDocument();
        c.change(document.Lines[0]);
        const auto xml = Written(document);
        const XmlNode priceNode =
            TDM_XML::FindChild(TDM_XML::FindChild(xml.DocumentElement(), "cac:InvoiceLine"), "cac:Price");
        EXPECT_EQ(TDM_XML::GetPathText(priceNode, {"cbc:PriceAmount"}), c.priceAmount);
        const XmlNode record = TDM_XML::FindChild(priceNode, "cac:AllowanceCharge");
        if (std::string(c.allowance).empty()) {
            EXPECT_TRUE(record.IsEmpty());
            // A folded price holds only cbc:PriceAmount.
            EXPECT_EQ(ChildNames(priceNode), std::vector<std::string>{"cbc:PriceAmount"});
        } else {
            ASSERT_FALSE(record.IsEmpty());
            EXPECT_EQ(ChildNames(record),
                      (std::vector<std::string>{"cbc:ChargeIndicator", "cbc:Amount", "cbc:BaseAmount"}));
            EXPECT_EQ(TDM_XML::GetPathText(record, {"cbc:Amount"}) + "/" + TDM_XML::GetPathText(record, {"cbc:BaseAmount"}),
                      c.allowance);
        }
    }
}

struct StatedPriceCase {
    const char* name;
    std::function<void(TInvoiceLine&)> change;
    const char* quantity;
    const char* priceAmount;
    const char* lineAmount;
    bool priceAllowance; // the price allowance is stated inside cac:Price
};

TEST(InvoiceWriterPrice, NetPriceNeverNegativeAndGivesTheLineAmount)
{
    const auto price = [](double percent, double amount, double base) { return Record(percent, base, amount, true, ""); };
    // A negative net price moves its sign to the quantity: 2 × −5 is written as −2 × 5.00 =
    // −10.00. With quantity 0 the text is 0, not −0. An allowance above the price, 1 − 1.5, gives
    // −1 × 0.50.
    const StatedPriceCase cases[] = {
        {"NegativePrice", [](TInvoiceLine& l) { l.Price = -5; }, "-2", "5.00", "-10.00", false},
        {"NegativePriceAndQuantity", [](TInvoiceLine& l) { l.Quantity = -2; l.Price = -5; }, "2", "5.00", "10.00", false},
        {"NoQuantityNegativePrice", [](TInvoiceLine& l) { l.Quantity = 0; l.Price = -5; }, "0", "5.00", "0.00", false},
        {"AllowanceAbovePrice",
         [&](TInvoiceLine& l) { l.Quantity = 1; l.Price = 1; l.Allowances.push_back(price(0, 1.5, 1)); }, "-1", "0.50",
         "-0.50", false},
        {"NegativeGrossFolded", [&](TInvoiceLine& l) { l.Price = -5; l.Allowances.push_back(price(0, -10, -5)); }, "2",
         "5.00", "10.00", false},
        {"NegativeQuantityPositivePrice", [](TInvoiceLine& l) { l.Quantity = -3; }, "-3", "10.00", "-30.00", false},
        {"FewUnitsFourDecimals", [](TInvoiceLine& l) { l.Price = 0.12345; }, "2", "0.1235", "0.25", false},
        {"ManyUnitsMoreDecimals", [](TInvoiceLine& l) { l.Quantity = 1000; l.Price = 0.12345; }, "1000", "0.12345",
         "123.45", false},
        {"VeryManyUnitsSevenDecimals", [](TInvoiceLine& l) { l.Quantity = 100000; l.Price = 0.1234567; }, "100000",
         "0.1234567", "12345.67", false},
        {"ManyUnitsNegativePrice", [](TInvoiceLine& l) { l.Quantity = 1000; l.Price = -0.12345; }, "-1000", "0.12345",
         "-123.45", false},
        {"AllowanceStatedWhenFourDecimalsDo",
         [&](TInvoiceLine& l) { l.Allowances.push_back(price(3.3333, 0, 10)); }, "2", "9.6667", "19.33", true},
        {"AllowanceFoldedWhenManyUnitsNeedMore",
         [&](TInvoiceLine& l) { l.Quantity = 1000; l.Allowances.push_back(price(3.3333, 0, 10)); }, "1000", "9.66667",
         "9666.67", false},
    };
    // PriceAmount gets more decimals when four would change the line. 1000 × 0.1235 = 123.50
    // misses 123.45, so 0.12345 is written, and 100000 units need 0.1234567. For 3.3333 % of 10, 2
    // × 9.6667 still rounds to 19.33, so four decimals and the allowance are stated. At 1000
    // units, 9.6667 gives 9666.70 against 9666.67, so 9.66667 is written and the allowance is
    // folded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TInvoiceDocument document = CompleteDocument();
        c.change(document.Lines[0]);
        const auto xml = Written(document);
        const XmlNode line = TDM_XML::FindChild(xml.DocumentElement(), "cac:InvoiceLine");
        EXPECT_EQ(TDM_XML::GetPathText(line, {"cbc:InvoicedQuantity"}), c.quantity);
        EXPECT_EQ(TDM_XML::GetPathText(line, {"cac:Price", "cbc:PriceAmount"}), c.priceAmount);
        EXPECT_EQ(TDM_XML::GetPathText(line, {"cbc:LineExtensionAmount"}), c.lineAmount);
        EXPECT_EQ(TDM_XML::FindChild(TDM_XML::FindChild(line, "cac:Price"), "cac:AllowanceCharge").IsEmpty(),
                  !c.priceAllowance);
        // The sums of the whole written document must also add up in every case.
        ExpectTotalsAddUp(xml);
    }
}

TEST(InvoiceWriterEmptiness, BlankTextsLeaveNoEmptyElementOrAttribute)
{
    TInvoiceDocument document = CompleteDocument();
    // Every optional text here is one blank, and each must count as unset rather than leave an
    // empty element or attribute.
    document.Header.CurrencyCode = " ";
    document.Header.Note = document.Header.BuyerReference = document.Header.PaymentTermsNote = " ";
    document.Supplier.PostBox = document.Supplier.Department = document.Supplier.Telephone = " ";
    document.Supplier.Email.clear();
    document.Supplier.EndpointSchemeId = " ";
    document.Supplier.Account.Iban = document.Supplier.Account.AccountName = " ";
    document.Supplier.Account.Bic.clear();
    document.Customer.Name = document.Customer.CompanyNumber = " ";
    document.Customer.Address = TPostalAddress();
    document.Customer.Address.CountryCode = " ";
    TInvoiceLine& line = document.Lines[0];
    line.Name = line.Description = line.BuyersItemId = line.SellersItemId = line.StandardItemId = " ";
    line.OriginCountry = line.UnitCode = line.SerialId = line.LotNumber = " ";
    line.TaxSchemeId = " ";
    // An expiry date beside a blank lot number still brings a lot identification holding the date.
    line.ExpiryDate = 46000;
    line.Properties = {{"Farba", " "}};
    // A line allowance whose reason is a blank must not leave an empty reason element.
    line.Allowances.push_back(Record(0, 0, 1, false, " "));
    const auto xml = Written(document);
    ExpectNothingEmpty(xml.DocumentElement());
    // What has to be stated still is.
    EXPECT_EQ(TDM_XML::GetPathText(TDM_XML::FindChild(xml.DocumentElement(), "cac:InvoiceLine"),
                                   {"cac:Item", "cac:ClassifiedTaxCategory", "cac:TaxScheme", "cbc:ID"}),
              "VAT");
}
