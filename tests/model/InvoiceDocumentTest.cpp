/*
 * Tests how a new invoice document is filled, how it is copied, and how payment means codes and
 * VAT keys behave. A fixture sets the global CurrentSender to a full profile before each test and
 * restores the saved one afterwards, so the profile does not leak into other tests. The remaining
 * tests cover deep copying, the mapping and exceptions of NormalizePaymentMeansCode, and the
 * ordering and not-a-number handling of the VAT breakdown map's key.
 */
#include "config/Settings.h"
#include "model/InvoiceDocument.h"
#include "model/LineAmounts.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Sets a full sender profile for one test and restores the previous one after it.
class WithSenderProfile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The whole previous profile is saved first, so TearDown can restore it however the test
        // changed it.
        saved_ = CurrentSender;
        TParty& s = CurrentSender;
        s.EndpointId = "2120345678";
        s.Name = "Tatranská softvérová, s.r.o.";
        s.TaxNumber = "2120345678";
        s.CompanyNumber = "51234564";
        s.VatNumber = "SK2120345678";
        s.Email = "faktury@example.sk";
        s.Telephone = "+421900000000";
        s.EndpointSchemeId = "9950";
        s.ApiUserId = "api-user";
        // The password, post box, department, payment ID, second street line and address ID are
        // filled here so the test can show that a new document leaves them empty.
        s.ApiPassword = "secret-password";
        s.PostBox = "P.O. Box 1";
        s.Department = "Účtáreň";
        s.Account = {"Banka", "SK1377000000002100345678", "PRSBSKBX", "VS123"};
        s.Address.CityName = "Bratislava";
        s.Address.StreetName = "Záhradnícka";
        s.Address.PostalZone = "82108";
        s.Address.BuildingNumber = "7";
        s.Address.CountryCode = "CZ";
        s.Address.AdditionalStreetName = "2. poschodie";
        s.Address.AddressId = "A1";
    }
    void TearDown() override { CurrentSender = saved_; }

private:
    TParty saved_;
};

} // namespace

TEST_F(WithSenderProfile, NewDocumentTakesTheProfileWithoutItsPassword)
{
    // A document built after SetUp takes the current sender profile as its supplier.
    const TInvoiceDocument document;
    const TParty& s = document.Supplier;
    EXPECT_EQ(s.EndpointId, "2120345678");
    EXPECT_EQ(s.Name, "Tatranská softvérová, s.r.o.");
    EXPECT_EQ(s.VatNumber, "SK2120345678");
    EXPECT_EQ(s.EndpointSchemeId, "9950");
    EXPECT_EQ(s.ApiUserId, "api-user");
    EXPECT_EQ(s.Account.Iban, "SK1377000000002100345678");
    EXPECT_EQ(s.Account.Bic, "PRSBSKBX");
    EXPECT_EQ(s.Address.BuildingNumber, "7");
    EXPECT_EQ(s.Address.CountryCode, "CZ");
    // never from the profile
    EXPECT_EQ(s.ApiPassword, "");
    EXPECT_EQ(s.PostBox, "");
    EXPECT_EQ(s.Department, "");
    EXPECT_EQ(s.Account.PaymentId, "");
    EXPECT_EQ(s.Address.AdditionalStreetName, "");
    EXPECT_EQ(s.Address.AddressId, "");

    // Apart from the scheme 0245, the customer starts empty.
    EXPECT_EQ(document.Customer.EndpointSchemeId, "0245");
    EXPECT_EQ(document.Customer.Name, "");
    EXPECT_TRUE(document.Lines.empty() && document.VatBreakdown.empty());
    EXPECT_EQ(document.ReceivedPayableAmount, 0);
}

TEST_F(WithSenderProfile, LaterProfileChangesDoNotReachTheDocument)
{
    const TInvoiceDocument document;
    // Changing the profile after construction leaves the supplier as it was taken.
    CurrentSender.Name = "Iná firma";
    EXPECT_EQ(document.Supplier.Name, "Tatranská softvérová, s.r.o.");
}

TEST(InvoiceDocument, AssignmentIsDeep)
{
    TInvoiceDocument source;
    AddInvoiceLine(source, TInvoiceLine{});
    TInvoiceDocument target;
    // Adding to the source after the assignment leaves the target with one line, so the two do not
    // share Lines.
    target = source;
    AddInvoiceLine(source, TInvoiceLine{});
    EXPECT_EQ(target.Lines.size(), 1u);
    EXPECT_EQ(source.Lines.size(), 2u);
}

TEST(PaymentMeansCode, KnownCodesStayOthersBecome58)
{
    const struct {
        const char* text;
        int expected;
    } rows[] = {
        {"10", 10}, {"30", 30}, {"48", 48}, {"54", 54}, {"55", 55}, {"58", 58}, {"97", 97},
        {"31", 58}, {"0", 58}, {"-30", 58}, {"1000", 58},
    };
    // Codes in the accepted list stay as they are; any other integer, including 0, negatives and
    // 1000, becomes 58.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(NormalizePaymentMeansCode(row.text), row.expected);
    }
}

TEST(PaymentMeansCode, TextThatIsNoIntegerThrows)
{
    for (const char* text : {"", "abc", "30.5", "3 0"}) {
        SCOPED_TRACE(text);
        // Empty text, letters, a decimal and a blank inside all throw EConvertError, with the text
        // quoted in the message.
        try {
            NormalizePaymentMeansCode(text);
            ADD_FAILURE() << "no exception";
        } catch (const platform::EConvertError& error) {
            EXPECT_EQ(std::string(error.what()), "'" + std::string(text) + "' is not a valid integer value");
        }
    }
}

TEST(VatKey, OrdersByPercentThenCategory)
{
    TVatBreakdown breakdown;
    breakdown[{20, tcReverseCharge}] = {};
    breakdown[{20, tcStandard}] = {};
    breakdown[{10, tcExempt}] = {};
    breakdown[{-0.0, tcStandard}] = {};
    breakdown[{0.0, tcStandard}] = {}; // 0 and -0 are one key
    // Four keys remain: 0 (from −0.0 and 0.0), 10 exempt, and 20 in two categories, where
    // tcStandard sorts before tcReverseCharge.
    ASSERT_EQ(breakdown.size(), 4u);
    auto it = breakdown.begin();
    EXPECT_EQ(it->first.VatPercent, 0);
    EXPECT_EQ((++it)->first.VatPercent, 10);
    EXPECT_EQ((++it)->first.TaxCategory, tcStandard);
    EXPECT_EQ((++it)->first.TaxCategory, tcReverseCharge);
}

TEST(VatKey, NotANumberKeepsTheMapConsistent)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TVatBreakdown breakdown;
    breakdown[{20, tcStandard}].TaxableAmount = 1;
    breakdown[{nan, tcStandard}].TaxableAmount = 2;
    breakdown[{10, tcStandard}].TaxableAmount = 3;
    // NaN sorts after every number and still finds itself as a key, so this lookup reaches the
    // earlier entry: 2 + 4 = 6.
    breakdown[{nan, tcStandard}].TaxableAmount += 4; // found again, not a new entry
    ASSERT_EQ(breakdown.size(), 3u);
    EXPECT_EQ(breakdown.find({20, tcStandard})->second.TaxableAmount, 1);
    EXPECT_EQ(breakdown.find({10, tcStandard})->second.TaxableAmount, 3);
    EXPECT_TRUE(std::isnan(std::prev(breakdown.end())->first.VatPercent));
    EXPECT_EQ(std::prev(breakdown.end())->second.TaxableAmount, 6);
}
