/*
 * Reads each official Peppol example through LoadUblDocument and checks that the parties, dates,
 * currency, line count, VAT subtotals and stated totals match what the file states. It then checks
 * that the model's own total calculations over what was read reach those totals within half a
 * cent. Samples() holds one expected row per file, and the fixture skips any file absent from the
 * shared samples folder. CurrentSender is reset before and after each case because it is global
 * state. The reader's failure text must be empty for a complete reading, or else contain every
 * item listed in notKept.
 */
#include "xml/UblReader.h"

#include "config/Settings.h"
#include "model/DocumentTotals.h"
#include "model/LineAmounts.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

using platform::EncodeDate;

namespace {

// One stated VAT subtotal, compared with ReceivedTaxSubtotals in the order the file states them.
struct Subtotal {
    double taxable;
    double tax;
    double percent;
    TTaxCategory category;
};

// What the official example documents state, taken from the files themselves.
struct Sample {
    const char* file;
    bool isInvoice;
    const char* number;
    // Both dates are day counts from EncodeDate; dueDate is 0 where the example states none (the
    // credit note and the two category examples).
    double issueDate;
    double dueDate;
    const char* currency;
    const char* supplierEndpoint;
    const char* supplierScheme;
    const char* supplierName;
    const char* supplierVat;
    const char* customerEndpoint;
    const char* customerScheme;
    const char* customerName;
    std::size_t lines;
    std::vector<Subtotal> subtotals;
    // These are read amounts compared exactly. In Allowance-example, lineExtension 5900 minus
    // allowances 200 plus charges 200 gives taxExclusive 5900; adding tax 1225 gives 7125;
    // subtracting prepaid 1000 gives payable 6125.
    double taxAmount, lineExtension, taxExclusive, taxInclusive, allowanceTotal, chargeTotal, prepaid, payable;
    // What the reading names as not kept; none for a complete reading.
    std::vector<std::string> notKept = {};
};

void PrintTo(const Sample& sample, std::ostream* out)
{
    *out << sample.file;
}

std::vector<Sample> Samples()
{
    // The dates are encoded once and shared by every row that uses them.
    const double nov13 = EncodeDate(2017, 11, 13);
    const double dec1 = EncodeDate(2017, 12, 1);
    const double aug30 = EncodeDate(2018, 8, 30);
    return {
        {"base-example.xml", true, "Snippet1", nov13, dec1, "EUR", "9482348239847239874", "0088",
         "SupplierTradingName Ltd.", "GB1232434", "FR23342", "0002", "BuyerTradingName AS", 2,
         {{1325, 331.25, 25, tcStandard}}, 331.25, 1300, 1325, 1656.25, 0, 25, 0, 1656.25},
        {"base-creditnote-correction.xml", false, "Snippet1", nov13, 0, "EUR", "9482348239847239874", "0088",
         "SupplierTradingName Ltd.", "GB1232434", "FR23342", "0002", "BuyerTradingName AS", 2,
         {{1325, 331.25, 25, tcStandard}}, 331.25, 1300, 1325, 1656.25, 0, 25, 0, 1656.25},
        {"Allowance-example.xml", true, "Snippet1", nov13, dec1, "EUR", "7300010000001", "0088",
         "SupplierTradingName Ltd.", "GB1232434", "4598375937", "0002", "BuyerTradingName AS", 3,
         {{4900, 1225, 25, tcStandard}, {1000, 0, 0, tcExempt}}, 1225, 5900, 5900, 7125, 200, 200, 1000, 6125,
         {"cbc:TaxCurrencyCode", "\"SEK\"", "9324 SEK", "Skupina DPH E 0 %", "\"Reason for tax exempt\"",
          "\"VATEX-EU-D\""}},
        {"Vat-category-S.xml", true, "Snippet1", nov13, dec1, "EUR", "7300010000001", "0088",
         "SupplierTradingName Ltd.", "GB1232434", "FR23342", "0002", "BuyerTradingName AS", 3,
         {{5000, 1250, 25, tcStandard}, {2000, 300, 15, tcStandard}}, 1550, 6900, 7000, 8550, 100, 200, 0, 8550},
        {"vat-category-E.xml", true, "Vat-Z", aug30, 0, "GBP", "7300010000001", "0088",
         "The Sellercompany Incorporated", "GB928741974", "12345678", "0184", "The Buyercompany", 1,
         {{1200, 0, 0, tcExempt}}, 0, 1200, 1200, 1200, 0, 0, 0, 1200,
         {"Skupina DPH E 0 %", "\"VATEX-EU-F\"", "\"VATEX-EU-D\""}},
        {"vat-category-Z.xml", true, "Vat-Z", aug30, 0, "GBP", "7300010000001", "0088",
         "The Sellercompany Incorporated", "GB928741974", "12345678", "0184", "The Buyercompany", 1,
         {{1200, 0, 0, tcZeroRated}}, 0, 1200, 1200, 1200, 0, 0, 0, 1200},
    };
}

std::filesystem::path SampleFolder()
{
    return std::filesystem::path(SHARED_DIR) / "samples" / "peppol";
}

} // namespace

class UblSamples : public ::testing::TestWithParam<Sample> {
protected:
    void SetUp() override
    {
        CurrentSender = TParty{};
        // This endpoint equals neither party's endpoint in any example.
        CurrentSender.EndpointId = "own-endpoint";
        if (!std::filesystem::exists(SampleFolder() / GetParam().file))
            GTEST_SKIP() << "example document " << GetParam().file << " not found under " << SampleFolder();
    }
    void TearDown() override { CurrentSender = TParty{}; }
};

TEST_P(UblSamples, ReadsPartiesDatesLinesVatAndTotals)
{
    const Sample& s = GetParam();
    // Seeding a non-empty text makes a complete reading fail unless the reader clears the failure.
    std::string failure = "not touched";
    TInvoiceDocument d = LoadUblDocument(SampleFolder() / s.file, "", failure);
    if (s.notKept.empty()) {
        EXPECT_EQ(failure, "");
    }
    // Each named item must appear somewhere in the failure text as a substring; their order is
    // free.
    for (const std::string& named : s.notKept)
        EXPECT_NE(failure.find(named), std::string::npos) << named << " not in: " << failure;
    EXPECT_EQ(d.Header.IsInvoice, s.isInvoice);
    EXPECT_EQ(d.Header.Number, s.number);
    EXPECT_EQ(d.Header.IssueDate, s.issueDate);
    EXPECT_EQ(d.Header.DueDate, s.dueDate);
    EXPECT_EQ(d.Header.CurrencyCode, s.currency);
    EXPECT_EQ(d.Supplier.EndpointId, s.supplierEndpoint);
    EXPECT_EQ(d.Supplier.EndpointSchemeId, s.supplierScheme);
    EXPECT_EQ(d.Supplier.Name, s.supplierName);
    EXPECT_EQ(d.Supplier.VatNumber, s.supplierVat);
    EXPECT_EQ(d.Customer.EndpointId, s.customerEndpoint);
    EXPECT_EQ(d.Customer.EndpointSchemeId, s.customerScheme);
    EXPECT_EQ(d.Customer.Name, s.customerName);
    // Every listed example states payment means code 30.
    EXPECT_EQ(d.Header.PaymentMeansCode, 30);
    ASSERT_EQ(d.Lines.size(), s.lines);
    // These are asserts rather than expectations, so the loop below never indexes past the
    // subtotals that were read.
    ASSERT_EQ(d.ReceivedTaxSubtotals.size(), s.subtotals.size());
    for (std::size_t i = 0; i < s.subtotals.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.ReceivedTaxSubtotals[i].TaxableAmount, s.subtotals[i].taxable);
        EXPECT_EQ(d.ReceivedTaxSubtotals[i].TaxAmount, s.subtotals[i].tax);
        EXPECT_EQ(d.ReceivedTaxSubtotals[i].VatPercent, s.subtotals[i].percent);
        EXPECT_EQ(d.ReceivedTaxSubtotals[i].TaxCategory, s.subtotals[i].category);
    }
    EXPECT_EQ(d.ReceivedTaxAmount, s.taxAmount);
    EXPECT_EQ(d.ReceivedLineExtensionAmount, s.lineExtension);
    EXPECT_EQ(d.ReceivedTaxExclusiveAmount, s.taxExclusive);
    EXPECT_EQ(d.ReceivedTaxInclusiveAmount, s.taxInclusive);
    EXPECT_EQ(d.ReceivedAllowanceTotalAmount, s.allowanceTotal);
    EXPECT_EQ(d.ReceivedChargeTotalAmount, s.chargeTotal);
    EXPECT_EQ(d.ReceivedPrepaidAmount, s.prepaid);
    EXPECT_EQ(d.ReceivedPayableAmount, s.payable);

    // What was read is complete enough for the model to arrive at the document's own totals.
    EXPECT_NEAR(CalcLineExtensionAmount(d), s.lineExtension, 0.005);
    // Allowance and charge totals are recomputed from the read lines and document level amounts.
    // For Vat-category-S, 6900 - 100 + 200 = 7000 tax exclusive.
    EXPECT_NEAR(CalcAllowanceTotalAmount(d), s.allowanceTotal, 0.005);
    EXPECT_NEAR(CalcChargeTotalAmount(d), s.chargeTotal, 0.005);
    EXPECT_NEAR(CalcTaxExclusiveAmount(d), s.taxExclusive, 0.005);
    EXPECT_NEAR(CalcTaxTotalAmount(d), s.taxAmount, 0.005);
}

INSTANTIATE_TEST_SUITE_P(Peppol, UblSamples, ::testing::ValuesIn(Samples()),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                             // The test name keeps only alphanumerics, so "base-example.xml"
                             // becomes "baseexamplexml".
                             std::string name;
                             for (const char c : std::string(info.param.file))
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     name += c;
                             return name;
                         });
