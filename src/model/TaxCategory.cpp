#include "model/TaxCategory.h"

#include <array>

namespace {

struct CategoryTexts {
    const char* code;
    const char* exemptionCode;
    const char* text;
};

const std::array<CategoryTexts, 6> kCategories{{
    {"S", "", ""},
    {"Z", "", "Nulová sadzba"},
    {"E", "VATEX-EU-D", "Oslobodené od dane"},
    {"AE", "VATEX-EU-AE", "Prenos daňovej povinnosti"},
    {"K", "VATEX-EU-IC", "Export do EÚ"},
    {"G", "VATEX-EU-G", "Export mimo EÚ"},
}};

const CategoryTexts* Find(TTaxCategory category)
{
    const auto index = static_cast<std::int32_t>(category);
    return index >= 0 && index < static_cast<std::int32_t>(kCategories.size()) ? &kCategories[index] : nullptr;
}

} // namespace

const std::map<std::string, TTaxCategory> TaxCategoryCodeMap{
    {"S", tcStandard},      {"Z", tcZeroRated},      {"E", tcExempt},
    {"AE", tcReverseCharge}, {"K", tcIntraCommunity}, {"G", tcExport},
};

TTaxCategory TaxCategoryFromCode(std::string code)
{
    const auto it = TaxCategoryCodeMap.find(code);
    return it == TaxCategoryCodeMap.end() ? tcStandard : it->second;
}

std::string TaxCategoryToCode(TTaxCategory category)
{
    const CategoryTexts* texts = Find(category);
    return texts ? texts->code : "";
}

std::string TaxCategoryToExemptionCode(TTaxCategory category)
{
    const CategoryTexts* texts = Find(category);
    return texts ? texts->exemptionCode : "";
}

std::string TaxCategoryToText(TTaxCategory category)
{
    const CategoryTexts* texts = Find(category);
    return texts ? texts->text : "";
}
