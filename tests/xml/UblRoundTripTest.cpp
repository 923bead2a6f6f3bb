#include "xml/UblReader.h"

#include "GoldenInvoices.h"
#include "ScratchFolder.h"
#include "UblChecks.h"
#include "config/Settings.h"
#include "xml/DM_XML.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using platform::XmlDocument;

namespace {

std::filesystem::path SampleFolder()
{
    return std::filesystem::path(SHARED_DIR) / "samples" / "peppol";
}

// The totals a document states, as the reader takes them.
struct StatedTotals {
    double lineExtension, taxExclusive, tax, taxInclusive, prepaid, payable;
};

StatedTotals TotalsOf(const TInvoiceDocument& document)
{
    return {document.ReceivedLineExtensionAmount, document.ReceivedTaxExclusiveAmount,
            document.ReceivedTaxAmount,           document.ReceivedTaxInclusiveAmount,
            document.ReceivedPrepaidAmount,       document.ReceivedPayableAmount};
}

// Category, rate, taxable and tax amount of each stated subtotal, in the order of rate and category.
std::vector<std::tuple<double, int, double, double>> SortedSubtotals(const TInvoiceDocument& document)
{
    std::vector<std::tuple<double, int, double, double>> rows;
    for (const TTaxSubtotal& subtotal : document.ReceivedTaxSubtotals)
        rows.emplace_back(subtotal.VatPercent, subtotal.TaxCategory, subtotal.TaxableAmount, subtotal.TaxAmount);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// An official example and what its reading names as not kept ("" for a complete reading).
struct Example {
    const char* file;
    const char* notKept;
};

void PrintTo(const Example& example, std::ostream* out)
{
    *out << example.file;
}

class UblRoundTrip : public ::testing::TestWithParam<Example> {
protected:
    void SetUp() override
    {
        CurrentSender = TParty{};
        if (!std::filesystem::exists(SampleFolder() / GetParam().file))
            GTEST_SKIP() << "example document " << GetParam().file << " not found under " << SampleFolder()
                         << " (../shared is absent)";
    }
    void TearDown() override { CurrentSender = TParty{}; }

    ScratchFolder scratch_;
};

} // namespace

// An official example read and written back, as the document view writes its extract: still a
// valid document of its kind, stating the same money.
TEST_P(UblRoundTrip, OfficialExampleStaysValidWithItsTotals)
{
    const std::filesystem::path source = SampleFolder() / GetParam().file;
    std::string failure = "not touched";
    TInvoiceDocument document = LoadUblDocument(source, "", failure);
    if (*GetParam().notKept == '\0') {
        ASSERT_EQ(failure, "");
    } else {
        ASSERT_NE(failure.find(GetParam().notKept), std::string::npos) << failure;
    }
    const XmlDocument input = XmlDocument::LoadFile(source);
    const bool invoice = input.DocumentElement().LocalName() == "Invoice";
    const StatedTotals before = TotalsOf(document);

    const std::filesystem::path written = scratch_ / GetParam().file;
    TDM_XML::WriteDocument(written, document);

    const XmlDocument output = XmlDocument::LoadFile(written);
    EXPECT_EQ(output.DocumentElement().LocalName(), invoice ? "Invoice" : "CreditNote");
    ExpectTotalsAddUp(output);
    ExpectNothingEmpty(output.DocumentElement());
    ExpectPeppolRulesHold(output);
    if (const std::string why = SchemaCheckUnavailable(UblSchema(!invoice)); why.empty()) {
        ExpectValidAgainstSchema(written, UblSchema(!invoice));
    } else {
        ADD_FAILURE() << "schema check needed for the round trip: " << why;
    }

    TInvoiceDocument again = LoadUblDocument(written, "", failure);
    ASSERT_EQ(failure, "");
    const StatedTotals after = TotalsOf(again);
    EXPECT_EQ(after.lineExtension, before.lineExtension);
    EXPECT_EQ(after.taxExclusive, before.taxExclusive);
    EXPECT_EQ(after.tax, before.tax);
    EXPECT_EQ(after.taxInclusive, before.taxInclusive);
    EXPECT_EQ(after.prepaid, before.prepaid);
    EXPECT_EQ(after.payable, before.payable);
    // The same subtotals; the writer states them in the order of rate and category.
    EXPECT_EQ(SortedSubtotals(again), SortedSubtotals(document));
    EXPECT_EQ(again.Header.DueDate, document.Header.DueDate);
    EXPECT_EQ(again.Header.PaymentMeansCode, document.Header.PaymentMeansCode);
    EXPECT_EQ(again.Supplier.Account.PaymentId, document.Supplier.Account.PaymentId);
    EXPECT_EQ(again.Supplier.Account.Iban, document.Supplier.Account.Iban);
}

INSTANTIATE_TEST_SUITE_P(Peppol, UblRoundTrip,
                         ::testing::Values(Example{"base-example.xml", ""},
                                           Example{"base-creditnote-correction.xml", ""},
                                           Example{"Allowance-example.xml", "cbc:TaxCurrencyCode"},
                                           Example{"Vat-category-S.xml", ""},
                                           Example{"vat-category-E.xml", "VATEX-EU-F"},
                                           Example{"vat-category-Z.xml", ""}),
                         [](const ::testing::TestParamInfo<Example>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.file))
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     name += c;
                             return name;
                         });

// A document of a category the model cannot hold ("O", not subject to VAT) is partly read, with
// the reason; written back (as the document view writes its extract) it states no other category.
TEST(UblRoundTripCategories, NotSubjectToVatIsPartlyReadAndNeverRestatedAsAnother)
{
    const std::filesystem::path source = std::filesystem::path(TEST_DATA_DIR) / "InvoiceNotSubjectToVat.xml";
    std::string failure;
    TInvoiceDocument document = LoadUblDocument(source, "", failure);
    EXPECT_NE(failure.find("\"O\""), std::string::npos) << failure;
    EXPECT_EQ(document.Header.Number, "FO-2026-1");
    EXPECT_EQ(document.ReceivedPayableAmount, 120);
    EXPECT_TRUE(document.Lines.empty());

    const ScratchFolder scratch;
    const std::string written = TDM_XML::WriteDocument(scratch / "extract.xml", document);
    const XmlDocument output = XmlDocument::Parse(written);
    for (const char* category : {"<cbc:ID>S</cbc:ID>", "<cbc:ID>E</cbc:ID>", "<cbc:ID>Z</cbc:ID>"}) {
        EXPECT_EQ(written.find(category), std::string::npos) << category;
    }
    EXPECT_TRUE(TDM_XML::FindChild(output.DocumentElement(), "cac:InvoiceLine").IsEmpty());
}

// Our own invoice with an amount paid in advance and a delivery to a village without streets,
// read and written back as the document view writes its extract: it asks for the same payable
// amount and delivers to the same place.
TEST(UblRoundTripWriteBack, PrepaidAmountAndDeliveryWithoutStreetStay)
{
    TInvoiceDocument model;
    for (GoldenInvoice& golden : GoldenInvoices())
        if (golden.name == "PrepaidAndRounding")
            model = golden.document;
    ASSERT_EQ(model.Header.PrepaidAmount, 100);
    model.DeliveryAddress = TPostalAddress();
    model.DeliveryAddress.CityName = "Veľké Zálužie 412";
    model.DeliveryAddress.PostalZone = "95135";

    std::string failure;
    TInvoiceDocument invoice = LoadUblDocument({}, TDM_XML::InvoiceXml(model), failure);
    ASSERT_EQ(failure, "");
    const ScratchFolder scratch;
    const std::filesystem::path extract = scratch / "extractInvoice.xml";
    TDM_XML::WriteDocument(extract, invoice);
    const TInvoiceDocument again = LoadUblDocument(extract, {}, failure);
    ASSERT_EQ(failure, "");

    EXPECT_EQ(again.ReceivedPrepaidAmount, 100);
    EXPECT_EQ(again.ReceivedPayableAmount, invoice.ReceivedPayableAmount);
    EXPECT_EQ(again.ReceivedTaxInclusiveAmount, invoice.ReceivedTaxInclusiveAmount);
    EXPECT_EQ(again.DeliveryAddress.StreetName, "");
    EXPECT_EQ(again.DeliveryAddress.CityName, "Veľké Zálužie 412");
    EXPECT_EQ(again.DeliveryAddress.PostalZone, "95135");
    EXPECT_EQ(again.DeliveryAddress.CountryCode, "SK");
    if (const std::string why = SchemaCheckUnavailable(UblSchema(false)); why.empty())
        ExpectValidAgainstSchema(extract, UblSchema(false));
    ExpectTotalsAddUp(XmlDocument::LoadFile(extract));
}
