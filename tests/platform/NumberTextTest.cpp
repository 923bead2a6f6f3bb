/*
 * Tests the locale-free number text helpers. FormatFixed and FormatShortest write a point with no
 * grouping, and they throw EConvertError on NaN or infinity. ParseDouble and TryStrToInt accept
 * only a whole text with no blanks and return an empty optional otherwise, while StrToInt throws
 * with the text quoted. ParseDouble's quicker path for plain decimals is compared bit for bit with
 * std::from_chars, on fixed edge cases and on random amounts.
 */
#include "platform/Exception.h"
#include "platform/NumberText.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace platform;

TEST(NumberText, FormatsFixedWithPointAndNoGrouping)
{
    const struct {
        double value;
        int decimals;
        const char* text;
    } rows[] = {
        {1234567.891, 2, "1234567.89"}, {0.25, 1, "0.2"}, {1.5, 0, "2"}, {2.375, 2, "2.38"},
        {-0.001, 2, "0.00"},            {-1.75, 1, "-1.8"}, {10, 4, "10.0000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(FormatFixed(row.value, row.decimals), row.text);
    }
    EXPECT_EQ(FormatShortest(0.1), "0.1");
    EXPECT_EQ(FormatShortest(20), "20");
    // Negative zero is written without its sign.
    EXPECT_EQ(FormatShortest(-0.0), "0");
}

TEST(NumberText, NonFiniteNumbersAreNeverWritten)
{
    for (double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(FormatFixed(value, 2), EConvertError);
        EXPECT_THROW(FormatShortest(value), EConvertError);
    }
}

TEST(NumberText, ParsesOnlyWholeDecimalTexts)
{
    const struct {
        const char* text;
        std::optional<double> value;
    } rows[] = {
        {"1.5", 1.5}, {"-2", -2.0}, {"+3", 3.0}, {"3e2", 300.0}, {".5", 0.5},
        {"", std::nullopt}, {"1,5", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"abc", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"1e999", std::nullopt},
        {"+-1", std::nullopt}, {"--1", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ParseDouble(row.text), row.value);
    }
}

// Plain decimals are read by a shorter way than other numbers; each must still be the very
// double the general reading gives.
TEST(NumberText, PlainDecimalsReadToTheSameDoubleAsAnyNumber)
{
    const auto general = [](const std::string& text) {
        double value = 0;
        // The general reading must use up the whole text; otherwise the comparison would be
        // against a partial number.
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        EXPECT_EQ(result.ptr, text.data() + text.size()) << text;
        return value;
    };
    // Compares bit patterns, so 0 against -0 or a difference in the last bit counts as a mismatch,
    // which == would miss for zeros.
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const char* const edges[] = {
        "0", "-0", "-0.00", "0.1", "0.3", "0.30000000000000004", "1.005", "2.675", "123456.785",
        "9007199254740991", "9007199254740992", "9007199254740993", "12345678901234567890",
        "0.0000000000000000000001", "0.00000000000000000000001", "1.00000000000000000000000000001",
        "000123.4500", "5.", ".5", "-.5", "4503599627370497.5", "999999999999.99",
    };
    for (const char* text : edges) {
        SCOPED_TRACE(text);
        const std::optional<double> read = ParseDouble(text);
        ASSERT_TRUE(read);
        EXPECT_TRUE(same(*read, general(text))) << *read;
    }
    // Amounts, quantities and prices as documents write them, of every length.
    std::mt19937_64 random(20261213);
    for (int i = 0; i < 200000; ++i) {
        // Builds texts with 1 to 17 whole digits (the loop writes whole+1 of them) and 0 to 6
        // decimals; about a quarter of them are negative.
        const int whole = static_cast<int>(random() % 17);
        const int decimals = static_cast<int>(random() % 7);
        std::string text = random() % 4 == 0 ? "-" : "";
        for (int d = 0; d <= whole; ++d)
            text += static_cast<char>('0' + random() % 10);
        if (decimals > 0) {
            text += '.';
            for (int d = 0; d < decimals; ++d)
                text += static_cast<char>('0' + random() % 10);
        }
        const std::optional<double> read = ParseDouble(text);
        ASSERT_TRUE(read) << text;
        ASSERT_TRUE(same(*read, general(text))) << text << " read as " << *read;
    }
}

TEST(NumberText, StrToIntIsStrict)
{
    const struct {
        const char* text;
        std::optional<std::int32_t> value;
    } rows[] = {
        {"42", 42}, {"-7", -7}, {"+7", 7}, {"0x0A", 10}, {"$1f", 31}, {"2147483647", 2147483647},
        {"", std::nullopt}, {"-", std::nullopt}, {"0x", std::nullopt}, {"12a", std::nullopt},
        {" 1", std::nullopt}, {"1.0", std::nullopt}, {"2147483648", std::nullopt}, {"--1", std::nullopt},
        {"-+1", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(TryStrToInt(row.text), row.value);
    }
    try {
        StrToInt("abc");
        ADD_FAILURE() << "no exception";
    } catch (const EConvertError& error) {
        // The message quotes the text that failed.
        EXPECT_STREQ(error.what(), "'abc' is not a valid integer value");
    }
}

TEST(NumberText, TrimRemovesBlanksAndLineBreaks)
{
    // Spaces, tabs, CR and LF are removed at both ends only; the space inside stays.
    EXPECT_EQ(Trim("  a b \r\n"), "a b");
    EXPECT_EQ(Trim(" \t "), "");
}
