#include "model/TaxCategory.h"

#include <gtest/gtest.h>

namespace {

struct CategoryRow {
    int value;
    const char* code;
    const char* exemptionCode;
    const char* text;
};

// Values outside 0..5 can be stored; they must convert to empty texts, never crash.
const CategoryRow kCategoryRows[] = {
    {-1, "", "", ""},
    {0, "S", "", ""},
    {1, "Z", "", "Nulová sadzba"},
    {2, "E", "VATEX-EU-D", "Oslobodené od dane"},
    {3, "AE", "VATEX-EU-AE", "Prenos daňovej povinnosti"},
    {4, "K", "VATEX-EU-IC", "Export do EÚ"},
    {5, "G", "VATEX-EU-G", "Export mimo EÚ"},
    {6, "", "", ""},
};

} // namespace

TEST(TaxCategory, ConvertsEveryValueToItsTexts)
{
    for (const CategoryRow& row : kCategoryRows) {
        SCOPED_TRACE(row.value);
        const auto category = static_cast<TTaxCategory>(row.value);
        EXPECT_EQ(TaxCategoryToCode(category), row.code);
        EXPECT_EQ(TaxCategoryToExemptionCode(category), row.exemptionCode);
        EXPECT_EQ(TaxCategoryToText(category), row.text);
    }
}

TEST(TaxCategory, ReadsOnlyExactCodes)
{
    const struct {
        const char* code;
        TTaxCategory expected;
    } rows[] = {
        {"S", tcStandard}, {"Z", tcZeroRated}, {"E", tcExempt}, {"AE", tcReverseCharge},
        {"K", tcIntraCommunity}, {"G", tcExport},
        // anything else is standard-rated: case, blanks, partial codes, other UNCL5305 codes
        {"", tcStandard}, {"ae", tcStandard}, {" AE", tcStandard}, {"AE ", tcStandard},
        {"A", tcStandard}, {"O", tcStandard}, {"L", tcStandard},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(TaxCategoryFromCode(row.code), row.expected);
    }
}

TEST(TaxCategory, CodeMapHoldsTheSixCodes)
{
    EXPECT_EQ(TaxCategoryCodeMap.size(), 6u);
    for (const auto& [code, category] : TaxCategoryCodeMap)
        EXPECT_EQ(TaxCategoryToCode(category), code);
}
