#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Number texts that never depend on the C locale: "." as the decimal separator, no grouping.
namespace platform {

// Fixed notation with exactly `decimals` digits after "."; throws EConvertError for NaN or infinity.
std::string FormatFixed(double value, int decimals);

// Shortest text that reads back to the same double ("0.1", "20", "-3.5"); throws for NaN or infinity.
std::string FormatShortest(double value);

// A decimal integer in text ("-12").
std::string FormatInt(long long value);

// Reads a whole text as a decimal number ("1.5", "-2", "3e2"); nullopt for anything else.
std::optional<double> ParseDouble(std::string_view text);

// Reads a whole text as a 32-bit integer: optional sign and decimal digits, or hexadecimal after
// "0x" or "$"; nullopt for anything else, including surrounding blanks and overflow.
std::optional<std::int32_t> TryStrToInt(std::string_view text);

// As TryStrToInt; throws EConvertError "'<text>' is not a valid integer value" on failure.
std::int32_t StrToInt(std::string_view text);

// Removes leading and trailing blanks, tabs and line breaks.
std::string Trim(std::string_view text);
// As Trim, without a copy: a view into `text`.
std::string_view TrimView(std::string_view text);

} // namespace platform
