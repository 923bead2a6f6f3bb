#include "accesspoint/ReadableAnswer.h"

#include "accesspoint/SecretMask.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

namespace {

// How much of an answer is looked at: enough for any error page's words.
constexpr std::size_t kReadBytes = 64 * 1024;

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// A tag ("<p", "</", "<!", "<?") closed later on: a page, not text that happens to hold a "<".
bool LooksLikeMarkup(std::string_view text)
{
    for (std::size_t at = text.find('<'); at != std::string_view::npos && at + 1 < text.size(); at = text.find('<', at + 1)) {
        const char next = text[at + 1];
        if ((std::isalpha(static_cast<unsigned char>(next)) || next == '/' || next == '!' || next == '?') &&
            text.find('>', at) != std::string_view::npos)
            return true;
    }
    return false;
}

void AppendUtf8(std::string& out, std::uint32_t code)
{
    // A reference to no character reads as a blank.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        out += ' ';
    else
        platform::AppendUtf8(out, static_cast<char32_t>(code));
}

// The entity at `at` ('&') decoded into `out`; its length, 0 when it is none of the common ones.
std::size_t DecodeEntity(std::string_view text, std::size_t at, std::string& out)
{
    const std::size_t end = text.find(';', at);
    if (end == std::string_view::npos || end - at > 10)
        return 0;
    const std::string_view name = text.substr(at + 1, end - at - 1);
    if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty())
            return 0;
        std::uint32_t code = 0;
        for (const char c : digits) {
            const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : hex && std::isxdigit(static_cast<unsigned char>(c))
                                  ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                  : -1;
            if (digit < 0)
                return 0;
            code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        }
        AppendUtf8(out, code);
        return end - at + 1;
    }
    static const struct {
        std::string_view name;
        const char* text;
    } kNamed[] = {{"amp", "&"},   {"lt", "<"},    {"gt", ">"},     {"quot", "\""},  {"apos", "'"},
                  {"nbsp", " "},  {"copy", "©"},  {"ndash", "–"},  {"mdash", "—"},  {"hellip", "…"},
                  {"laquo", "«"}, {"raquo", "»"}, {"bdquo", "„"},  {"ldquo", "“"}};
    for (const auto& named : kNamed)
        if (name == named.name) {
            out += named.text;
            return end - at + 1;
        }
    return 0;
}

bool IsBlockTag(std::string_view name)
{
    static const std::string_view kBlocks[] = {"p",  "br", "div", "h1",    "h2",    "h3", "h4",   "h5",   "h6",
                                               "li", "tr", "hr",  "title", "table", "ul", "ol",   "pre",  "body",
                                               "center", "address", "blockquote", "dt", "dd", "section", "header",
                                               "footer", "main", "article", "form"};
    return std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks);
}

// The visible text of a page: tags out (a block's edge a line break), scripts, styles and
// comments out with what they hold, entities decoded.
std::string VisibleText(std::string_view page)
{
    std::string text;
    std::size_t at = 0;
    while (at < page.size()) {
        const char c = page[at];
        if (c == '&') {
            if (const std::size_t length = DecodeEntity(page, at, text)) {
                at += length;
                continue;
            }
            text += c;
            ++at;
            continue;
        }
        if (c != '<') {
            text += c;
            ++at;
            continue;
        }
        if (page.substr(at, 4) == "<!--") {
            const std::size_t end = page.find("-->", at + 4);
            at = end == std::string_view::npos ? page.size() : end + 3;
            continue;
        }
        const std::size_t close = page.find('>', at);
        if (close == std::string_view::npos)
            break; // a tag cut off by the end of what was read
        std::size_t nameStart = at + 1;
        if (nameStart < close && page[nameStart] == '/')
            ++nameStart;
        std::size_t nameEnd = nameStart;
        while (nameEnd < close && std::isalnum(static_cast<unsigned char>(page[nameEnd])))
            ++nameEnd;
        const std::string name = Lower(page.substr(nameStart, nameEnd - nameStart));
        at = close + 1;
        if ((name == "script" || name == "style") && page[at - 2] != '/' && page[nameStart - 1] != '/') {
            const std::string lowerRest = Lower(page.substr(at));
            const std::size_t end = lowerRest.find("</" + name);
            if (end == std::string::npos)
                break;
            const std::size_t endClose = page.find('>', at + end);
            at = endClose == std::string_view::npos ? page.size() : endClose + 1;
            continue;
        }
        text += IsBlockTag(name) ? '\n' : name == "td" || name == "th" ? ' ' : '\0';
        if (text.back() == '\0')
            text.pop_back();
    }
    return text;
}

// The line with its blanks collapsed and its control characters as blanks; "" when nothing is left.
std::string Collapsed(std::string_view line)
{
    std::string out;
    bool blank = false;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// At most kReadableLineBytes bytes of the line, no UTF-8 character split, "…" marking a cut.
std::string Bounded(std::string line)
{
    if (line.size() <= kReadableLineBytes)
        return line;
    return platform::CutUtf8(std::move(line), kReadableLineBytes) + "…";
}

} // namespace

std::vector<std::string> ReadableAnswerLines(std::string_view answer)
{
    // Masked before the markup goes, which could split a secret, and after the entities are
    // decoded, which could spell one.
    const std::string masked = MaskOutsideTextStart(answer, kReadBytes);
    const std::string text = LooksLikeMarkup(masked) ? VisibleText(masked) : masked;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        if (std::string line = Collapsed(std::string_view(text).substr(start, end - start)); !line.empty()) {
            if (lines.size() == kReadableAnswerLines) {
                lines.back() += " …";
                break;
            }
            lines.push_back(Bounded(MaskOutsideText(line)));
        }
        start = end + 1;
    }
    if (answer.size() > kReadBytes && !lines.empty() && lines.size() < kReadableAnswerLines)
        lines.push_back("…");
    return lines;
}
