#pragma once

#include "platform/Base64.h"

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The ways a server may quote a secret back in an error answer, written independently of the
// program's own masking so that tests compare against forms it did not make itself.
namespace secretforms {

// The code points of a UTF-8 text; a byte that starts no sequence counts as itself.
inline std::vector<char32_t> CodePoints(const std::string& text)
{
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
        char32_t cp = length == 1 ? byte : byte & (0x7F >> length);
        for (int k = 1; k < length && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

inline std::string Hex(unsigned value, int digits, bool upper)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, upper ? "%0*X" : "%0*x", digits, value);
    return buffer;
}

inline std::string Utf8(char32_t cp)
{
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Every byte but letters, digits and "-._~" as %XX.
inline std::string Percent(const std::string& text, bool upper = true)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~')
            out += c;
        else
            out += "%" + Hex(byte, 2, upper);
    }
    return out;
}

// As a JSON string's content: `slash` writes "/" as "\/" (PHP), `ascii` every other character
// outside printable ASCII, and the HTML-sensitive ones, as \uXXXX (PHP, .NET).
inline std::string Json(const std::string& text, bool slash, bool ascii, bool upper = false)
{
    std::string out;
    for (const char32_t cp : CodePoints(text)) {
        if (cp == '"' || cp == '\\')
            out += "\\" + Utf8(cp);
        else if (cp == '/' && slash)
            out += "\\/";
        else if (cp < 0x20 || (ascii && (cp > 0x7E || cp == '&' || cp == '<' || cp == '>' || cp == '+')))
            out += "\\u" + Hex(static_cast<unsigned>(cp), 4, upper);
        else
            out += Utf8(cp);
    }
    return out;
}

// HTML: `named` writes &amp; &lt; &gt; &quot; and letters by name where HTML has one, else
// every character outside letters and digits as a decimal (or hex) reference.
inline std::string Html(const std::string& text, bool named, bool hex = false)
{
    std::string out;
    for (const char32_t cp : CodePoints(text)) {
        if (named) {
            switch (cp) {
            case '&': out += "&amp;"; continue;
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            case '"': out += "&quot;"; continue;
            case U'ö': out += "&ouml;"; continue;
            case U'ž': out += "&zcaron;"; continue;
            case U'ý': out += "&yacute;"; continue;
            default: out += Utf8(cp); continue;
            }
        }
        if (cp < 0x80 && std::isalnum(static_cast<int>(cp)))
            out += static_cast<char>(cp);
        else
            out += hex ? "&#x" + Hex(static_cast<unsigned>(cp), 1, true) + ";" : "&#" + std::to_string(cp) + ";";
    }
    return out;
}

// The text with `insert` after every `every` bytes (never inside a UTF-8 sequence).
inline std::string Broken(const std::string& text, const std::string& insert, std::size_t every)
{
    std::string out;
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (run >= every && !continuation) {
            out += insert;
            run = 0;
        }
        out += text[i];
        ++run;
    }
    return out;
}

// HTML decimal references without ";" where no digit follows, as some servers write them.
inline std::string HtmlWithoutSemicolons(const std::string& text)
{
    std::string out;
    const std::vector<char32_t> cps = CodePoints(text);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        if (cp < 0x80 && std::isalnum(static_cast<int>(cp))) {
            out += static_cast<char>(cp);
            continue;
        }
        out += "&#" + std::to_string(cp);
        if (i + 1 < cps.size() && cps[i + 1] >= '0' && cps[i + 1] <= '9')
            out += ";";
    }
    return out;
}

// Quoted-printable: every byte outside printable ASCII, and "=", as =XX, with a soft line break
// ("=" at a line end) after every `every` characters written.
inline std::string QuotedPrintable(const std::string& text, std::size_t every)
{
    std::string out;
    std::size_t run = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const std::string written = byte < 0x21 || byte > 0x7E || c == '=' ? "=" + Hex(byte, 2, true) : std::string(1, c);
        if (run + written.size() > every) {
            out += "=\r\n";
            run = 0;
        }
        out += written;
        run += written.size();
    }
    return out;
}

// The text in Latin-1 as an HTTP status line may carry it; unchanged when it holds a character
// Latin-1 has not.
inline std::string Latin1(const std::string& text)
{
    std::string out;
    for (const char32_t cp : CodePoints(text)) {
        if (cp > 0xFF)
            return text;
        out += static_cast<char>(cp);
    }
    return out;
}

struct Form {
    const char* name;
    std::function<std::string(const std::string& secret)> write;
};

// The forms of one secret a server may plausibly quote. `user` makes the Base64 of
// "user:secret" (an Authorization: Basic header quoted back).
inline std::vector<Form> Forms(const std::string& user)
{
    return {
        {"raw", [](const std::string& s) { return s; }},
        {"JSON", [](const std::string& s) { return Json(s, false, false); }},
        {"JSON with \\/", [](const std::string& s) { return Json(s, true, false); }},
        {"JSON as PHP writes it", [](const std::string& s) { return Json(s, true, true); }},
        {"JSON as .NET writes it", [](const std::string& s) { return Json(s, false, true, true); }},
        {"percent-encoded", [](const std::string& s) { return Percent(s); }},
        {"percent-encoded, lower case", [](const std::string& s) { return Percent(s, false); }},
        {"HTML named entities", [](const std::string& s) { return Html(s, true); }},
        {"HTML decimal references", [](const std::string& s) { return Html(s, false); }},
        {"HTML hex references", [](const std::string& s) { return Html(s, false, true); }},
        {"Base64", [](const std::string& s) { return platform::Base64Encode(s); }},
        {"Base64 of user:secret", [user](const std::string& s) { return platform::Base64Encode(user + ":" + s); }},
        {"Base64 of the login body",
         [user](const std::string& s) {
             return platform::Base64Encode(R"({"username":")" + user + R"(","password":")" + Json(s, false, false) + "\"}");
         }},
        {"line break inserted", [](const std::string& s) { return Broken(s, "\r\n", 5); }},
        {"JSON line break inserted", [](const std::string& s) { return Broken(Json(s, false, false), "\\n", 5); }},
        {"blanks inserted", [](const std::string& s) { return Broken(s, " ", 3); }},
        {"Base64 in lines of 8", [](const std::string& s) { return Broken(platform::Base64Encode(s), "\n", 8); }},
        {"HTML decimal references without ;", [](const std::string& s) { return HtmlWithoutSemicolons(s); }},
        {"quoted-printable with soft line breaks", [](const std::string& s) { return QuotedPrintable(s, 6); }},
        {"Latin-1", [](const std::string& s) { return Latin1(s); }},
        // Encoded twice: a server that escapes a text it quotes, which quoted an escaped one.
        {"JSON of JSON", [](const std::string& s) { return Json(Json(s, true, true), true, false); }},
        {"JSON of JSON, both as .NET writes it", [](const std::string& s) { return Json(Json(s, false, true, true), false, true, true); }},
        {"percent-encoded twice", [](const std::string& s) { return Percent(Percent(s)); }},
        {"HTML references escaped again", [](const std::string& s) { return Html(Html(s, false), true); }},
        {"JSON, percent-encoded", [](const std::string& s) { return Percent(Json(s, true, true), false); }},
        {"percent-encoded, then HTML references", [](const std::string& s) { return Html(Percent(s), false); }},
        {"quoted-printable of JSON", [](const std::string& s) { return QuotedPrintable(Json(s, true, true), 10); }},
        {"Latin-1, percent-encoded", [](const std::string& s) { return Percent(Latin1(s)); }},
        // Ending a line: decoded once more, a secret's last "=" and the line break after it read as
        // a soft line break.
        {"quoted-printable with soft line breaks every 4, ending a line",
         [](const std::string& s) { return QuotedPrintable(s, 4) + "\r\n"; }},
        {"JSON of JSON with \\\\/, ending a line",
         [](const std::string& s) { return Json(Json(s, true, false), false, false) + "\r\n"; }},
    };
}

} // namespace secretforms
