#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// VAT category of a line, an allowance or charge, or a breakdown entry. The numbers are stored
// and order the VAT breakdown; values outside 0..5 can be held and convert to empty texts.
enum TTaxCategory : std::int32_t {
    tcStandard = 0,       // "S"
    tcZeroRated = 1,      // "Z"
    tcExempt = 2,         // "E"
    tcReverseCharge = 3,  // "AE"
    tcIntraCommunity = 4, // "K"
    tcExport = 5,         // "G"
};

// The six UNCL5305 codes and their categories; read only by TaxCategoryFromCode.
extern const std::map<std::string, TTaxCategory> TaxCategoryCodeMap;

// The category of an exact code (case-sensitive, untrimmed); tcStandard for any other text.
TTaxCategory TaxCategoryFromCode(std::string code);

// "S", "Z", "E", "AE", "K" or "G"; "" outside 0..5.
std::string TaxCategoryToCode(TTaxCategory category);

// The VATEX exemption reason code of categories 2..5; "" for the others.
std::string TaxCategoryToExemptionCode(TTaxCategory category);

// The Slovak exemption reason of categories 1..5; "" for the others.
std::string TaxCategoryToText(TTaxCategory category);

// Whether `code`, a VATEX code as a document states it, is the one the model writes for
// `category`: blanks around it ignored and letters compared upper-cased, as the validation rules
// compare them. False for a category the model writes no code for.
bool IsExemptionCodeOf(std::string_view code, TTaxCategory category);

// Whether the model's own code and text for `category`, written in place of an exemption reason a
// document states in words only, keep what the words mean: for its own text (letter case ignored,
// each run of blanks, line breaks and no-break spaces taken as one space), and for any words but those of E, whose code "VATEX-EU-D" is one exemption of many.
// AE, K and G have one code each; S and Z have none the model writes.
bool KeepsExemptionWords(std::string_view words, TTaxCategory category);
