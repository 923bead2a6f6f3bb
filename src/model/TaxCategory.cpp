#include "model/TaxCategory.h"

#include "platform/NumberText.h"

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

bool IsExemptionCodeOf(std::string_view code, TTaxCategory category)
{
    const CategoryTexts* texts = Find(category);
    const std::string_view written = texts ? texts->exemptionCode : "";
    code = platform::TrimView(code);
    if (written.empty() || code.size() != written.size())
        return false;
    // The model's codes are upper case: ASCII letters, digits and hyphens.
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != written[i])
            return false;
    }
    return true;
}

bool KeepsExemptionWords(std::string_view words, TTaxCategory category)
{
    return category != tcExempt || platform::TrimView(words) == kCategories[tcExempt].text;
}
