/*
 * Decodes the escapes a text may carry, one at a time. DecodeUnit looks at the byte at a position
 * and, by its kind, reads a percent byte or hands it to the backslash, entity or quoted-printable
 * decoder; it returns up to four bytes (one code point as UTF-8) and how many text bytes they
 * took, and anything that does not decode stands for itself as one byte. TOnceDecoded walks a text
 * unit by unit. TTwiceDecoded queues the bytes TOnceDecoded yields and decodes them again, giving
 * each output byte the stretch of the original text it came from. BeginsEscapeOnceDecoded uses the
 * same decoding to tell whether a byte begins an escape once what follows it is decoded.
 */
#include "accesspoint/EscapeDecoding.h"

#include <algorithm>
#include <iterator>

namespace escapes {

namespace {

// Every caller treats -1 as "not a hex digit" and gives up on the escape.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of `digits` hex digits at `at`; -1 when they are not all there.
long HexNumber(std::string_view text, std::size_t at, std::size_t digits)
{
    // Checked before any digit is read, so a short tail fails rather than reading past the text:
    // "%4" at the end gives at 1, digits 2, size 2, and 3 > 2 returns -1.
    if (at + digits > text.size())
        return -1;
    long value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int digit = HexValue(text[at + i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

void PutByte(TUnit& unit, char c)
{
    // There is no bound here: each decoder puts either one byte or one code point, at most four
    // bytes, into the four-byte unit.
    unit.bytes[unit.count++] = c;
}

void PutCodePoint(TUnit& unit, char32_t cp)
{
    // UTF-8 by code point range; for example 269 ("ccaron") is below 0x800, so it becomes
    // 0xC0|(269>>6) = 0xC4 and 0x80|(269&0x3F) = 0x8D.
    if (cp < 0x80) {
        PutByte(unit, static_cast<char>(cp));
    } else if (cp < 0x800) {
        PutByte(unit, static_cast<char>(0xC0 | (cp >> 6)));
        PutByte(unit, static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        PutByte(unit, static_cast<char>(0xE0 | (cp >> 12)));
        PutByte(unit, static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        PutByte(unit, static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        PutByte(unit, static_cast<char>(0xF0 | (cp >> 18)));
        PutByte(unit, static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        PutByte(unit, static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        PutByte(unit, static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Named HTML entities a server may write a password's letters with: XML's five, Latin-1 and the
// Slovak letters beyond it.
struct TEntity {
    const char* name;
    char32_t cp;
};
// Sorted by name in byte order, upper case before lower case ("AElig" before "Aacute"), because
// the lookup below uses std::lower_bound; a new entry must keep that order.
const TEntity kEntities[] = {
    {"AElig", 198},   {"Aacute", 193}, {"Acirc", 194},  {"Agrave", 192}, {"Aring", 197},  {"Atilde", 195},
    {"Auml", 196},    {"Ccaron", 268}, {"Ccedil", 199}, {"Dcaron", 270}, {"ETH", 208},    {"Eacute", 201},
    {"Ecaron", 282},  {"Ecirc", 202},  {"Egrave", 200}, {"Euml", 203},   {"Iacute", 205}, {"Icirc", 206},
    {"Igrave", 204},  {"Iuml", 207},   {"Lacute", 313}, {"Lcaron", 317}, {"Ncaron", 327}, {"Ntilde", 209},
    {"Oacute", 211},  {"Ocirc", 212},  {"Ograve", 210}, {"Oslash", 216}, {"Otilde", 213}, {"Ouml", 214},
    {"Racute", 340},  {"Rcaron", 344}, {"Scaron", 352}, {"THORN", 222},  {"Tcaron", 356}, {"Uacute", 218},
    {"Ucirc", 219},   {"Ugrave", 217}, {"Uuml", 220},   {"Yacute", 221}, {"Zcaron", 381}, {"aacute", 225},
    {"acirc", 226},   {"acute", 180},  {"aelig", 230},  {"agrave", 224}, {"amp", 38},     {"apos", 39},
    {"aring", 229},   {"atilde", 227}, {"auml", 228},   {"brvbar", 166}, {"ccaron", 269}, {"ccedil", 231},
    {"cedil", 184},   {"cent", 162},   {"copy", 169},   {"curren", 164}, {"dcaron", 271}, {"deg", 176},
    {"divide", 247},  {"eacute", 233}, {"ecaron", 283}, {"ecirc", 234},  {"egrave", 232}, {"eth", 240},
    {"euml", 235},    {"frac12", 189}, {"frac14", 188}, {"frac34", 190}, {"gt", 62},      {"iacute", 237},
    {"icirc", 238},   {"iexcl", 161},  {"igrave", 236}, {"iquest", 191}, {"iuml", 239},   {"lacute", 314},
    {"laquo", 171},   {"lcaron", 318}, {"lt", 60},      {"macr", 175},   {"micro", 181},  {"middot", 183},
    {"nbsp", 160},    {"ncaron", 328}, {"not", 172},    {"ntilde", 241}, {"oacute", 243}, {"ocirc", 244},
    {"ograve", 242},  {"ordf", 170},   {"ordm", 186},   {"oslash", 248}, {"otilde", 245}, {"ouml", 246},
    {"para", 182},    {"plusmn", 177}, {"pound", 163},  {"quot", 34},    {"racute", 341}, {"raquo", 187},
    {"rcaron", 345},  {"reg", 174},    {"scaron", 353}, {"sect", 167},   {"shy", 173},    {"sup1", 185},
    {"sup2", 178},    {"sup3", 179},   {"szlig", 223},  {"tcaron", 357}, {"thorn", 254},  {"times", 215},
    {"uacute", 250},  {"ucirc", 251},  {"ugrave", 249}, {"uml", 168},    {"uuml", 252},   {"yacute", 253},
    {"yen", 165},     {"yuml", 255},   {"zcaron", 382},
};

// "&name;", "&#NN;" or "&#xHH;" at `at` (which holds "&"), the numeric ones also without ";" as
// browsers read them; false when it is none.
bool DecodeEntity(std::string_view text, std::size_t at, TUnit& unit)
{
    char32_t cp = 0;
    std::size_t end = at + 1; // past the reference
    if (end < text.size() && text[end] == '#') {
        const bool hex = end + 1 < text.size() && (text[end + 1] == 'x' || text[end + 1] == 'X');
        std::size_t digit = end + (hex ? 2 : 1);
        const std::size_t first = digit;
        // Ten digits at most: a text full of digits is still read in one pass.
        for (; digit < text.size() && digit - first < 10; ++digit) {
            const char c = text[digit];
            const int value = hex ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
            if (value < 0)
                break;
            // Past the last character it names none; going on would wrap around to one.
            if (cp <= 0x10FFFF)
                cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(value);
        }
        // Fails on no digits ("&#;", "&#x"), on a value past 0x10FFFF and on UTF-16 surrogates,
        // none of which is a character; "&#65" with no ";" gives 'A' over 4 bytes.
        if (digit == first || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        end = digit < text.size() && text[digit] == ';' ? digit + 1 : digit;
    } else {
        // Looked for nearby only: a text full of "&" is still read in one pass.
        const std::size_t semicolon = text.substr(0, at + 12).find(';', at + 1);
        // Because of the cut to at + 12, the ";" must fall within the next 11 bytes, so names of
        // up to 10 letters are found; "&;" has no name and fails.
        if (semicolon == std::string_view::npos || semicolon == at + 1)
            return false;
        const std::string_view name = text.substr(at + 1, semicolon - at - 1);
        const auto* found = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                                             [](const TEntity& e, std::string_view n) { return e.name < n; });
        if (found == std::end(kEntities) || found->name != name)
            return false;
        cp = found->cp;
        end = semicolon + 1;
    }
    PutCodePoint(unit, cp);
    // Covers the "&", the name or digits and the ";" when present.
    unit.length = end - at;
    return true;
}

// A backslash escape at `at` (which holds "\"), as JSON, PHP and the program's logs write them;
// false when it is none.
bool DecodeBackslash(std::string_view text, std::size_t at, TUnit& unit)
{
    if (at + 1 >= text.size())
        return false;
    const char kind = text[at + 1];
    unit.length = 2;
    switch (kind) {
    case '/': case '\\': case '"': case '\'': PutByte(unit, kind); return true;
    case 'n': PutByte(unit, '\n'); return true;
    case 'r': PutByte(unit, '\r'); return true;
    case 't': PutByte(unit, '\t'); return true;
    case 'f': PutByte(unit, '\f'); return true;
    case 'b': PutByte(unit, '\b'); return true;
    case 'x': {
        const long value = HexNumber(text, at + 2, 2);
        if (value < 0)
            return false;
        PutByte(unit, static_cast<char>(value));
        unit.length = 4;
        return true;
    }
    case 'u': {
        const long value = HexNumber(text, at + 2, 4);
        if (value < 0)
            return false;
        unit.length = 6;
        char32_t cp = static_cast<char32_t>(value);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const long low = at + 11 < text.size() && text[at + 6] == '\\' && text[at + 7] == 'u'
                                 ? HexNumber(text, at + 8, 4)
                                 : -1;
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            unit.length = 12;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        PutCodePoint(unit, cp);
        return true;
    }
    default: return false;
    }
}

// Quoted-printable at `at` (which holds "="): "=XX" is a byte, "=" at a line end a soft line break
// that stands for nothing; false when it is neither.
bool DecodeQuotedPrintable(std::string_view text, std::size_t at, TUnit& unit)
{
    // A hex byte is tried first, so "=0D" is a byte and only a bare CR LF or LF after "=" is a
    // soft line break.
    const long value = HexNumber(text, at + 1, 2);
    if (value >= 0) {
        PutByte(unit, static_cast<char>(value));
        unit.length = 3;
        return true;
    }
    const std::string_view rest = text.substr(at + 1, 2);
    if (rest == "\r\n") {
        unit.length = 3;
        return true;
    }
    if (rest.starts_with('\n')) {
        unit.length = 2;
        return true;
    }
    return false;
}

} // namespace

// What the text at `at` stands for: an escape of JSON or of the logs, a percent-encoded byte,
// an HTML character reference, with `quotedPrintable` a quoted-printable one, or else the byte itself.
TUnit DecodeUnit(std::string_view text, std::size_t at, bool quotedPrintable)
{
    TUnit unit;
    const char c = text[at];
    if (c == '%') {
        const long value = HexNumber(text, at + 1, 2);
        if (value >= 0) {
            PutByte(unit, static_cast<char>(value));
            unit.length = 3;
            return unit;
        }
    } else if (c == '\\' && DecodeBackslash(text, at, unit)) {
        return unit;
    } else if (c == '&' && DecodeEntity(text, at, unit)) {
        return unit;
    } else if (c == '=' && quotedPrintable && DecodeQuotedPrintable(text, at, unit)) {
        return unit;
    }
    // A decoder that failed may already have set length (DecodeBackslash sets 2), so the unit is
    // reset before the byte stands for itself.
    unit = TUnit{};
    PutByte(unit, c);
    return unit;
}

bool IsEscapeStart(char c)
{
    return c == '%' || c == '\\' || c == '&' || c == '=';
}

bool TTwiceDecoded::Next(TItem& item)
{
    // Each pass decodes one unit of the once-decoded bytes into out_; the loop runs until out_
    // holds something, because a soft line break yields no bytes.
    while (next_ == count_) {
        if (!Fill(1))
            return false;
        next_ = count_ = 0;
        // A byte that cannot begin an escape passes through alone, keeping its own stretch,
        // without filling the look-ahead.
        if (!IsEscapeStart(ahead_.front().byte)) {
            out_[count_++] = ahead_.front();
            ahead_.pop_front();
            continue;
        }
        // The result is ignored: near the end of the text the window is just shorter, and
        // DecodeUnit works on whatever is there.
        Fill(kEscapeWindow);
        char window[kEscapeWindow];
        for (std::size_t i = 0; i < ahead_.size(); ++i)
            window[i] = ahead_[i].byte;
        const TUnit unit = DecodeUnit(std::string_view(window, ahead_.size()), 0, true);
        const std::size_t start = ahead_.front().start;
        // All bytes of one escape share the stretch from the first to the last once-decoded byte
        // it took. For example "%2541" once gives '%' [0,3), '4' [3,4), '1' [4,5); twice gives 'A'
        // with [0,5).
        const std::size_t end = ahead_[unit.length - 1].end;
        for (std::uint8_t i = 0; i < unit.count; ++i)
            out_[count_++] = {unit.bytes[i], start, end};
        // Only the bytes the unit took are dropped; the rest stay queued for the next unit.
        ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(unit.length));
    }
    item = out_[next_++];
    return true;
}

// Returns false only when the text has ended with nothing queued, so Next stops only after the
// last byte has been given out.
bool TTwiceDecoded::Fill(std::size_t count)
{
    TItem item;
    while (ahead_.size() < count) {
        if (!once_.Next(item))
            return !ahead_.empty();
        ahead_.push_back(item);
    }
    return true;
}

bool BeginsEscapeOnceDecoded(std::string_view text, char c, std::size_t next)
{
    // Most such bytes stand before a blank or a letter no escape goes on with: one unit tells.
    TOnceDecoded first(text.substr(next, kEscapeWindow));
    TItem after;
    if (!first.Next(after))
        return false;
    const char n = after.byte;
    // A quick filter by escape kind: only a following byte that the decoder for `c` could go on
    // with is worth the full decode, and the backslash letters are the ones DecodeBackslash
    // accepts.
    const bool may = c == '%'    ? HexValue(n) >= 0
                     : c == '=' ? HexValue(n) >= 0 || n == '\r' || n == '\n'
                     : c == '&' ? n == '#' || (n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z')
                                : std::string_view("/\\\"'nrtfbxu").find(n) != std::string_view::npos;
    if (!may)
        return false;
    char window[kEscapeWindow + 4];
    std::size_t count = 0;
    window[count++] = c;
    // Up to twice the window of text is read, since one once-decoded byte may take up to three
    // text bytes ("%25").
    TOnceDecoded once(text.substr(next, 2 * kEscapeWindow));
    for (TItem item; count < kEscapeWindow && once.Next(item);)
        window[count++] = item.byte;
    // A length above 1 means the decoder took more than `c` itself, so `c` began an escape.
    return DecodeUnit(std::string_view(window, count), 0, true).length > 1;
}

} // namespace escapes
