#include "model/TaxCategory.h"

#include <gtest/gtest.h>

#include <string>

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

// An exemption reason as a document states it (a code or words) in a category, and what the
// model makes of it.
struct StatedReasonRow {
    const char* stated;
    TTaxCategory category;
    bool expected;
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

// The rules compare an exemption code upper-cased: its letter case changes nothing, any other
// letter does.
TEST(TaxCategory, TellsTheModelsExemptionCodeInAnyCase)
{
    const StatedReasonRow rows[] = {
        {"VATEX-EU-D", tcExempt, true},          {"vatex-eu-d", tcExempt, true},
        {"vatex-eu-ae", tcReverseCharge, true},  {"Vatex-Eu-Ic", tcIntraCommunity, true},
        {"VATEX-EU-g", tcExport, true},          {"VATEX-EU-132", tcExempt, false},
        {"VATEX-EU-AE", tcExempt, false},        {" VATEX-EU-D\n", tcExempt, true},
        {"VATEX-EU-", tcExempt, false},          {"", tcExempt, false},
        {"", tcStandard, false},                 {"", tcZeroRated, false},
        {"VATEX-EU-O", tcStandard, false},       {"", static_cast<TTaxCategory>(6), false},
    };
    for (const StatedReasonRow& row : rows) {
        SCOPED_TRACE(std::string(row.stated) + " / " + TaxCategoryToCode(row.category));
        EXPECT_EQ(IsExemptionCodeOf(row.stated, row.category), row.expected);
    }
}

// Written in place of words stated alone, the model's code and text keep what the words mean only
// where the category leaves the words no other meaning.
TEST(TaxCategory, KeepsExemptionWordsOnlyWhereTheyCannotMeanAnotherExemption)
{
    const StatedReasonRow rows[] = {
        {"Oslobodené od dane", tcExempt, true},
        {" Oslobodené od dane\n", tcExempt, true},
        {"Exempt based on article 132 of Council Directive 2006/112/EC", tcExempt, false},
        {"Taxes are not applicable", tcExempt, false},
        // The model's own words in another case or spacing, as an exporter wraps and cases them.
        {"oslobodené od dane", tcExempt, true},
        {"OSLOBODENÉ OD DANE", tcExempt, true},
        {"Oslobodené\n   od  dane", tcExempt, true},
        {"Oslobodené\u00a0od\tdane", tcExempt, true},
        {"Oslobodene od dane", tcExempt, false},
        {"Oslobodené od dane.", tcExempt, false},
        {"Oslobodenéod dane", tcExempt, false},
        {"Oslobodené od dane podľa § 42", tcExempt, false},
        {"Oslobodene\xCC\x81 od dane", tcExempt, false},       // é decomposed: another spelling
        {"Oslobod\xC1\xA5n\xC3\xA9 od dane", tcExempt, false}, // an overlong "e" is no letter
        {"Reverse charge", tcReverseCharge, true},
        {"Intra-community supply", tcIntraCommunity, true},
        {"Export outside the EU", tcExport, true},
    };
    for (const StatedReasonRow& row : rows) {
        SCOPED_TRACE(row.stated);
        EXPECT_EQ(KeepsExemptionWords(row.stated, row.category), row.expected);
    }
}

// What the writers state for each category is what the model tells as its own.
TEST(TaxCategory, OwnExemptionCodeAndTextAreTheModels)
{
    for (const TTaxCategory category : {tcExempt, tcReverseCharge, tcIntraCommunity, tcExport}) {
        SCOPED_TRACE(TaxCategoryToCode(category));
        EXPECT_TRUE(IsExemptionCodeOf(TaxCategoryToExemptionCode(category), category));
        EXPECT_TRUE(KeepsExemptionWords(TaxCategoryToText(category), category));
    }
}
