#include "platform/Exception.h"
#include "platform/NumberText.h"

#include <gtest/gtest.h>

#include <limits>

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
        EXPECT_STREQ(error.what(), "'abc' is not a valid integer value");
    }
}

TEST(NumberText, TrimRemovesBlanksAndLineBreaks)
{
    EXPECT_EQ(Trim("  a b \r\n"), "a b");
    EXPECT_EQ(Trim(" \t "), "");
}
