/*
 * Checks each entry of the compiled-in sender table against Slovak number formats and check
 * digits, and against the rule that the password and the optional fields stay empty. Three local
 * helpers compute the IBAN, DIČ and IČO checks that the loop applies to every entry. The last
 * lines compare the first two entries, so the table needs at least two.
 */
#include "model/BuiltInSenders.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// ISO 13616 check: the rearranged IBAN read as a number is 1 modulo 97.
bool IbanCheckSumValid(const std::string& iban)
{
    // substr(4) throws std::out_of_range when the text is shorter than four characters.
    const std::string rearranged = iban.substr(4) + iban.substr(0, 4);
    int remainder = 0;
    for (char c : rearranged) {
        const int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10;
        // A digit shifts the remainder by one decimal place and a letter (A=10 … Z=35) by two, so
        // the remainder stays below 97 and the long number is never built; e.g. from remainder 5,
        // letter 'S' (28) gives (500 + 28) % 97 = 43.
        remainder = (remainder * (value >= 10 ? 100 : 10) + value) % 97;
    }
    return remainder == 1;
}

// A Slovak DIČ is a multiple of 11.
bool TaxNumberValid(const std::string& taxNumber)
{
    // Example: 2120345678 is 11 × 192758698, so it passes.
    return std::stoll(taxNumber) % 11 == 0;
}

// IČO check digit: weights 8..2 on the first seven digits, modulo 11.
bool CompanyNumberValid(const std::string& companyNumber)
{
    int sum = 0;
    for (int i = 0; i < 7; ++i)
        sum += (companyNumber[i] - '0') * (8 - i);
    // Example 51234564: 5·8 + 1·7 + 2·6 + 3·5 + 4·4 + 5·3 + 6·2 = 117, and 117 % 11 = 7, so the
    // check is 11 − 7 = 4, which matches the last digit.
    const int remainder = sum % 11;
    const int check = remainder == 0 ? 1 : remainder == 1 ? 0 : 11 - remainder;
    return check % 10 == companyNumber[7] - '0';
}

bool AllDigits(const std::string& text)
{
    // Empty text counts as not all digits, so an empty number fails the format check.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

TEST(BuiltInSenders, EntriesAreCompleteWellFormedProfiles)
{
    // SCOPED_TRACE adds the sender's name to every failure raised inside this loop.
    for (const TParty& sender : BuiltInSenders) {
        SCOPED_TRACE(sender.Name);
        EXPECT_FALSE(sender.Name.empty());
        // The endpoint is the tax number itself, and both the API user and the VAT number are SK
        // followed by it.
        EXPECT_EQ(sender.EndpointId, sender.TaxNumber);
        EXPECT_EQ(sender.ApiUserId, sender.VatNumber);
        EXPECT_EQ(sender.VatNumber, "SK" + sender.TaxNumber);
        EXPECT_EQ(sender.EndpointSchemeId, "0245");
        EXPECT_TRUE(AllDigits(sender.TaxNumber) && sender.TaxNumber.size() == 10);
        EXPECT_TRUE(AllDigits(sender.CompanyNumber) && sender.CompanyNumber.size() == 8);
        EXPECT_TRUE(TaxNumberValid(sender.TaxNumber));
        EXPECT_TRUE(CompanyNumberValid(sender.CompanyNumber));
        EXPECT_EQ(sender.Account.Iban.size(), 24u);
        EXPECT_EQ(sender.Account.Iban.substr(0, 2), "SK");
        EXPECT_TRUE(IbanCheckSumValid(sender.Account.Iban));
        EXPECT_EQ(sender.Account.Bic.size(), 8u);
        EXPECT_EQ(sender.Address.CountryCode, "SK");
        EXPECT_EQ(sender.Address.PostalZone.size(), 5u);
        // secrets are not compiled in
        EXPECT_TRUE(sender.ApiPassword.empty());
        EXPECT_TRUE(sender.PostBox.empty() && sender.Department.empty() && sender.Account.PaymentId.empty());
        EXPECT_TRUE(sender.Address.AdditionalStreetName.empty() && sender.Address.AddressId.empty());
    }
    // Indexes 0 and 1 need at least two senders; they must differ in tax number and IBAN but share
    // the street.
    EXPECT_NE(BuiltInSenders[0].TaxNumber, BuiltInSenders[1].TaxNumber);
    EXPECT_NE(BuiltInSenders[0].Account.Iban, BuiltInSenders[1].Account.Iban);
    EXPECT_EQ(BuiltInSenders[0].Address.StreetName, BuiltInSenders[1].Address.StreetName);
}
