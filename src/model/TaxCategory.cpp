#include "model/TaxCategory.h"

#include "platform/NumberText.h"
#include "platform/TextEncoding.h"

#include <array>
#include <string>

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

// The next code point of UTF-8 `text` at `at`, moving past it; a byte that starts no well-formed
// sequence stands for itself, so such words are compared as written.
char32_t NextCodePoint(std::string_view text, std::size_t& at)
{
    char32_t cp = 0;
    const int length = platform::DecodeUtf8At(text, at, cp);
    if (length == 0)
        cp = static_cast<unsigned char>(text[at]);
    at += length == 0 ? 1 : static_cast<std::size_t>(length);
    return cp;
}

bool IsBlank(char32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Lower case of the Latin letters the model's texts and their readers write (ASCII, Latin-1 and
// Latin Extended-A, where Slovak, Czech and Hungarian letters lie).
char32_t FoldCase(char32_t cp)
{
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7))
        return cp + 0x20;
    if (cp == 0x178)
        return 0xFF;
    const bool evenUpper = (cp >= 0x100 && cp <= 0x12F) || (cp >= 0x132 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177);
    const bool oddUpper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    if ((evenUpper && cp % 2 == 0) || (oddUpper && cp % 2 == 1))
        return cp + 1;
    return cp;
}

// The words as compared: letters folded to lower case, each run of blanks one space, none around.
std::u32string ComparedWords(std::string_view words)
{
    std::u32string compared;
    bool blank = false;
    for (std::size_t at = 0; at < words.size();) {
        const char32_t cp = NextCodePoint(words, at);
        if (IsBlank(cp)) {
            blank = true;
            continue;
        }
        if (blank && !compared.empty())
            compared += U' ';
        blank = false;
        compared += FoldCase(cp);
    }
    return compared;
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
    // Exporters case and wrap the words as they like; the words themselves are what counts.
    return category != tcExempt || ComparedWords(words) == ComparedWords(kCategories[tcExempt].text);
}
