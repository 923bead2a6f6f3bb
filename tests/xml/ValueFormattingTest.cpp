/*
 * Checks the texts TDM_XML writes for numbers and dates. Amounts get two decimals, prices two to
 * four, decimals up to six with trailing zeros dropped, and dates come from day counts in ISO
 * form. The same kCases table runs once plainly and once under a decimal-comma C++ and C locale,
 * which proves the texts ignore locale. NaN and infinities must throw EConvertError from every
 * formatter.
 */
#include "xml/DM_XML.h"

#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>

namespace {

// The formatter under test, a name for the trace, the input and the exact expected text.
struct FormatCase {
    std::string (*format)(double);
    const char* formatName;
    double value;
    const char* text;
};

const FormatCase kCases[] = {
    {&TDM_XML::FormatAmount, "Amount", 0.125, "0.13"},
    {&TDM_XML::FormatAmount, "Amount", -0.125, "-0.13"},
    {&TDM_XML::FormatAmount, "Amount", 2.5, "2.50"},
    {&TDM_XML::FormatAmount, "Amount", 0, "0.00"},
    {&TDM_XML::FormatAmount, "Amount", 1234567.891, "1234567.89"},
    // A half cent stored a binary hair below it is stated as the model counts it, upwards.
    {&TDM_XML::FormatAmount, "Amount", 1.005, "1.01"},
    {&TDM_XML::FormatAmount, "Amount", 0.15 * 73.1, "10.97"},
    {&TDM_XML::FormatAmount, "Amount", -1.005, "-1.01"},
    {&TDM_XML::FormatAmount, "Amount", 1.0049, "1.00"},
    {&TDM_XML::FormatAmount, "Amount", -0.004, "-0.00"},
    {&TDM_XML::FormatAmount, "Amount", 99999999.995, "100000000.00"},
    {&TDM_XML::FormatPrice, "Price", 12.5, "12.50"},
    {&TDM_XML::FormatPrice, "Price", 12.345, "12.3450"},
    {&TDM_XML::FormatPrice, "Price", 0.12345, "0.1235"},
    {&TDM_XML::FormatPrice, "Price", 7, "7.00"},
    {&TDM_XML::FormatPrice, "Price", -3.1, "-3.10"},
    {&TDM_XML::FormatPrice, "Price", 0.00004, "0.00"},
    {&TDM_XML::FormatPrice, "Price", -0.00004, "-0.00"},
    {&TDM_XML::FormatPrice, "Price", 1234567.125, "1234567.1250"},
    {&TDM_XML::FormatDecimal, "Decimal", 21, "21"},
    {&TDM_XML::FormatDecimal, "Decimal", 20, "20"},
    {&TDM_XML::FormatDecimal, "Decimal", 2.5, "2.5"},
    {&TDM_XML::FormatDecimal, "Decimal", 0.125, "0.125"},
    {&TDM_XML::FormatDecimal, "Decimal", 12.3456789, "12.345679"},
    {&TDM_XML::FormatDecimal, "Decimal", 1.0000004, "1"},
    {&TDM_XML::FormatDecimal, "Decimal", 0, "0"},
    {&TDM_XML::FormatDecimal, "Decimal", 0.0000001, "0"},
    {&TDM_XML::FormatDecimal, "Decimal", -0.0000001, "-0"},
    {&TDM_XML::FormatDecimal, "Decimal", 1000000, "1000000"},
};

void ExpectAllCases()
{
    for (const auto& c : kCases) {
        // The trace names each case, because one failing EXPECT_EQ inside the loop would otherwise
        // not show which row it came from.
        SCOPED_TRACE(std::string(c.formatName) + " of " + std::to_string(c.value));
        EXPECT_EQ(c.format(c.value), c.text);
    }
}

// Decimal comma and grouping, as a Slovak desktop would have them.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return ' '; }
    std::string do_grouping() const override { return "\3"; }
};

} // namespace

TEST(ValueFormatting, NumberTexts)
{
    ExpectAllCases();
}

TEST(ValueFormatting, NumberTextsIgnoreLocale)
{
    // std::locale::global returns the previous global locale, which is kept for restoring at the
    // end.
    const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    // The name is copied because the pointer setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string savedC = std::setlocale(LC_ALL, nullptr);
    // The C locale is switched too where the system has one with a decimal comma.
    for (const char* name : {"sk_SK.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name))
            break;
    ExpectAllCases();
    // Both locales are restored, in reverse order, so later tests format under the classic locale.
    std::setlocale(LC_ALL, savedC.c_str());
    std::locale::global(saved);
}

TEST(ValueFormatting, NonFiniteIsAnError)
{
    for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
        // EConvertError is required of every formatter, the date formatter included.
        SCOPED_TRACE(value);
        EXPECT_THROW(TDM_XML::FormatAmount(value), platform::EConvertError);
        EXPECT_THROW(TDM_XML::FormatPrice(value), platform::EConvertError);
        EXPECT_THROW(TDM_XML::FormatDecimal(value), platform::EConvertError);
        EXPECT_THROW(TDM_XML::FormatIsoDate(value), platform::EConvertError);
    }
}

TEST(ValueFormatting, IsoDates)
{
    // Day 0 is 1899-12-30. Fractions are time of day and are cut toward zero, so -1.25 gives
    // 1899-12-29 and -0.5 stays 1899-12-30.
    const struct {
        double date;
        const char* text;
    } cases[] = {
        {0, "1899-12-30"},
        {0.75, "1899-12-30"},
        {1, "1899-12-31"},
        {-1, "1899-12-29"},
        {-1.25, "1899-12-29"},
        {-0.5, "1899-12-30"},
        {45000, "2023-03-15"},
        {45000.75, "2023-03-15"},
        {platform::EncodeDate(2024, 3, 15) + 0.6, "2024-03-15"},
        {platform::EncodeDate(2000, 1, 1), "2000-01-01"},
        {platform::EncodeDate(9999, 12, 31), "9999-12-31"},
        {platform::EncodeDate(1, 1, 1), "0001-01-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TDM_XML::FormatIsoDate(c.date), c.text);
    }
}
