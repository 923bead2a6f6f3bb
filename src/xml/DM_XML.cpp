#include "xml/DM_XML.h"

#include "model/DocumentTotals.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

using platform::XmlNode;

TDM_XML DM_XML;

namespace {

// The namespace a UBL prefix stands for in our paths; "" for any other prefix.
std::string_view UblNamespaceOf(std::string_view prefix)
{
    if (prefix == "cbc")
        return UblCbcNamespace;
    if (prefix == "cac")
        return UblCacNamespace;
    if (prefix == "ext")
        return UblExtNamespace;
    return {};
}

bool Matches(const XmlNode& child, std::string_view name, std::string_view local, std::string_view uri)
{
    if (child.LocalName() == name || child.NodeName() == name)
        return true;
    // Other software binds the UBL namespaces to other prefixes, or uses them as default namespace.
    return !uri.empty() && child.LocalName() == local && child.NamespaceUri() == uri;
}

// Fixed notation straight from the double, keeping the sign of a negative value that rounds to 0.
std::string Fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        throw platform::EConvertError("Číslo nie je konečné: nemožno ho zapísať do dokumentu.");
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

// The text of scaled / 10^decimals for a whole `scaled`: the digits of the rounded value,
// the same text fixed notation gives for the rounded double, made without it where exact.
std::string Scaled(double scaled, int decimals)
{
    const double divisor = decimals == 2 ? 100 : 10000;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 1e15)
        return Fixed(scaled / divisor, decimals);
    const auto units = static_cast<long long>(std::fabs(scaled));
    const long long factor = decimals == 2 ? 100 : 10000;
    char buffer[32];
    char* end = std::to_chars(buffer, buffer + sizeof buffer, units / factor).ptr;
    *end++ = '.';
    long long fraction = units % factor;
    for (long long digit = factor / 10; digit > 0; digit /= 10) {
        *end++ = static_cast<char>('0' + fraction / digit);
        fraction %= digit;
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(end - buffer) + 1);
    if (std::signbit(scaled))
        text += '-';
    text.append(buffer, end);
    return text;
}

} // namespace

std::string TDM_XML::GetChildTextByLocalName(XmlNode node, std::string_view name)
{
    if (node.IsEmpty() || name.empty())
        return {};
    for (XmlNode child = node.FirstChild(); child; child = child.NextSibling())
        if (child.IsElement() && child.LocalName() == name)
            return child.Text();
    return {};
}

XmlNode TDM_XML::FindChild(XmlNode node, std::string_view name)
{
    if (node.IsEmpty() || name.empty())
        return {};
    std::string_view local = name;
    std::string_view uri;
    if (const auto colon = name.find(':'); colon != std::string_view::npos) {
        local = name.substr(colon + 1);
        uri = UblNamespaceOf(name.substr(0, colon));
    }
    for (XmlNode child = node.FirstChild(); child; child = child.NextSibling())
        if (child.IsElement() && Matches(child, name, local, uri))
            return child;
    return {};
}

double TDM_XML::ParseDecimal(std::string_view text)
{
    return TryParseDecimal(text).value_or(0);
}

std::optional<double> TDM_XML::TryParseDecimal(std::string_view text)
{
    text = platform::TrimView(text);
    // Digits, one ".", sign and exponent only: no "inf", "nan" or hexadecimal.
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E'))
            return std::nullopt;
    return platform::ParseDouble(text);
}

bool TDM_XML::SetPathText(XmlNode node, XmlPath path, std::string_view text, bool forceNew)
{
    if (node.IsEmpty() || path.size() == 0 || text.empty())
        return false;
    try {
        XmlNode current = node;
        for (const std::string_view name : path) {
            XmlNode found = forceNew ? XmlNode() : FindChild(current, name);
            current = found ? found : current.AddChild(name);
        }
        current.SetText(text);
        return true;
    } catch (const platform::XmlError&) {
        return false;
    }
}

bool TDM_XML::SetPathDate(XmlNode node, XmlPath path, platform::TDateTime date, bool forceNew)
{
    if (date == 0)
        return false;
    return SetPathText(node, path, FormatIsoDate(date), forceNew);
}

std::string TDM_XML::GetPathText(XmlNode node, XmlPath path)
{
    if (node.IsEmpty() || path.size() == 0)
        return {};
    XmlNode current = node;
    for (const std::string_view name : path) {
        current = FindChild(current, name);
        if (current.IsEmpty())
            return {};
    }
    return current.IsTextElement() ? current.NodeValue() : std::string();
}

double TDM_XML::GetPathFloat(XmlNode node, XmlPath path)
{
    return ParseDecimal(GetPathText(node, path));
}

std::string TDM_XML::FormatAmount(double value)
{
    // The cents the model counts: an amount stated otherwise would read back as other money.
    return Scaled(WholeCents(value), 2);
}

std::string TDM_XML::FormatPrice(double value)
{
    const double tenThousandths = std::round(value * 10000);
    if (std::fmod(tenThousandths, 100) == 0) // the four-decimal text ends in "00"
        return Scaled(std::round(value * 100), 2);
    return Scaled(tenThousandths, 4);
}

std::string TDM_XML::FormatDecimal(double value)
{
    // Dropping the trailing zeros of the six-decimal text is the same as trying fewer decimals
    // until the last digit is not 0.
    std::string text = Fixed(value, 6);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    return text;
}

std::string TDM_XML::FormatIsoDate(platform::TDateTime date)
{
    if (!std::isfinite(date))
        throw platform::EConvertError("Dátum nie je platný: nemožno ho zapísať do dokumentu.");
    const platform::CalendarDate day = platform::DecodeDate(date);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", day.year, day.month, day.day);
    return buffer;
}
