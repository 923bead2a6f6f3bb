/*
 * Converts doubles and integers to and from text through std::to_chars and std::from_chars, so no
 * locale is involved. ParseDouble tries the PlainDecimal fast path first and falls back to
 * from_chars for exponents and longer digit runs. The formatters share RequireFinite, so NaN and
 * infinity throw EConvertError instead of becoming text. StrToInt wraps TryStrToInt and turns its
 * nullopt into EConvertError. Trim copies what TrimView cuts.
 */
#include "platform/NumberText.h"

#include "platform/Exception.h"

#include <charconv>
#include <cstdint>
#include <iterator>
#include <cmath>
#include <system_error>

namespace platform {
namespace {

// A plain decimal ("1234.50", "-0.2", ".5") read as one whole number of digits divided once by a
// power of ten. Below 2^53 and 10^22 both are exact doubles, so the one division rounds the exact
// value correctly, as from_chars does: the same double, without its general algorithm. Nothing
// for any other text, and for digits beyond those bounds.
std::optional<double> PlainDecimal(std::string_view text)
{
    // Indexed by the count of digits after the point; 1e22 is the largest power of ten held
    // exactly as a double.
    constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr std::uint64_t kExactBelow = std::uint64_t(1) << 53;
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        i = 1;
    std::uint64_t digits = 0;
    bool anyDigit = false;
    bool point = false;
    std::size_t decimals = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
            // The check runs after every digit, so the running value stays below 2^53 and the
            // multiply cannot overflow; a 17-digit text is refused here and left to from_chars.
            if (digits >= kExactBelow)
                return std::nullopt;
            anyDigit = true;
            if (point)
                ++decimals;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    // Example: "-0.25" gives digits 25 and decimals 2, so 25 / 100 = 0.25, then negated. "." and
    // "-" have no digit and fail, "5." reads as 5, and 23 or more decimals fall back.
    if (!anyDigit || decimals >= std::size(kPowersOfTen))
        return std::nullopt;
    const double value = static_cast<double>(digits) / kPowersOfTen[decimals];
    return negative ? -value : value;
}

void RequireFinite(double value)
{
    if (!std::isfinite(value))
        throw EConvertError("Číslo nie je konečné: nemožno ho zapísať.");
}

} // namespace

std::string FormatFixed(double value, int decimals)
{
    RequireFinite(value);
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text(buffer, result.ptr);
    // "-0.00" reads as a negative amount to people; zero has no sign.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);
    return text;
}

std::string FormatShortest(double value)
{
    RequireFinite(value);
    // Also catches -0.0, which compares equal to 0, so no "-0" is written.
    if (value == 0)
        return "0";
    char buffer[64];
    // Without a precision, fixed notation writes the shortest round-trip digits. A value needing
    // more than 64 characters, such as 1e-100, fails here and takes general form, which may use an
    // exponent.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec == std::errc())
        return std::string(buffer, result.ptr);
    const auto general = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, general.ptr);
}

std::string FormatInt(long long value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::optional<double> ParseDouble(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (*begin == '+') {
        ++begin;
        // from_chars takes no '+', so it is skipped here; "+-1" and "++1" are refused because the
        // sign after it would be read again.
        if (begin == end || *begin == '-' || *begin == '+')
            return std::nullopt;
    }
    if (const std::optional<double> plain = PlainDecimal(std::string_view(begin, static_cast<std::size_t>(end - begin))))
        return plain;
    double value = 0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    // from_chars reads "inf" and "nan", and the isfinite test refuses them; out-of-range exponents
    // fail through ec.
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int32_t> TryStrToInt(std::string_view text)
{
    bool negative = false;
    std::size_t pos = 0;
    // The sign comes before any prefix: "-0x10" gives -16 and "-$10" does too.
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    int base = 10;
    if (text.substr(pos, 2) == "0x" || text.substr(pos, 2) == "0X") {
        base = 16;
        pos += 2;
    } else if (text.substr(pos, 1) == "$") {
        base = 16;
        pos += 1;
    }
    // Refuses a second sign that from_chars would accept, as in "--5" or "0x-5", and a bare prefix
    // such as "0x".
    if (pos >= text.size() || text[pos] == '-' || text[pos] == '+')
        return std::nullopt;
    std::int64_t magnitude = 0;
    const char* begin = text.data() + pos;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(begin, end, magnitude, base);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    const std::int64_t value = negative ? -magnitude : magnitude;
    // "0xFFFFFFFF" yields -1, while the decimal "4294967295" fails below as overflow.
    if (base == 16 && !negative && value > INT32_MAX && value <= UINT32_MAX)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); // hex spells the bit pattern
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t StrToInt(std::string_view text)
{
    if (const auto value = TryStrToInt(text))
        return *value;
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

std::string Trim(std::string_view text)
{
    return std::string(TrimView(text));
}

std::string_view TrimView(std::string_view text)
{
    // Values are short and rarely padded: a test per end byte beats a search of the blank set.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    return text;
}

} // namespace platform
