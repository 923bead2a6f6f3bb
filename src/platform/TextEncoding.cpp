/*
 * Converts text between UTF-8, UTF-16, Windows-1250 and any encoding iconv knows, and checks, cuts
 * and repairs UTF-8. DecodeUtf8At is the one strict UTF-8 decoder: validation, repair, UTF-16
 * output and the reading of iconv's output all go through it. For one-byte encodings a table gives
 * the character of each byte 0x80..0xFF; it is built once per name through iconv and cached for
 * the whole process and for each thread. ShownEightBitReading uses such a table to show raw bytes
 * as readable text, escaping the ones that would be invisible. The Converter class owns an iconv
 * handle and closes it on every path, exceptions included.
 */
#include "platform/TextEncoding.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include <iconv.h>

namespace platform {
namespace {

// Code points of the bytes 0x80..0xFF in Windows-1250 (Central European).
constexpr std::array<char16_t, 128> kWindows1250High = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021,
    0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};


constexpr char32_t kReplacement = 0xFFFD;

// Writes one UTF-16 code unit as two bytes in the chosen order; 0x00E9 gives 00 E9 big-endian and
// E9 00 little-endian.
void AppendUnit(std::string& out, char16_t unit, bool bigEndian)
{
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
}

} // namespace

// Returns the length of the sequence at i and sets cp, or returns 0 for a bad lead byte, a cut-off
// or broken sequence, an overlong form, a surrogate or a value above U+10FFFF. C0 80 decodes to 0,
// which is below its minimum of 0x80, so it is refused. The caller must pass an i inside the
// bytes.
int DecodeUtf8At(std::string_view bytes, std::size_t i, char32_t& cp)
{
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    int length = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Checks the length before any continuation byte is read, so a truncated sequence at the end
    // never reads past the view.
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<std::uint8_t>(bytes[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

namespace {

// The code point of the UTF-8 sequence at `i`, which moves past it; a malformed one gives the
// replacement character and moves one byte on.
char32_t NextCodePoint(std::string_view text, std::size_t& i)
{
    char32_t cp = 0;
    const int length = DecodeUtf8At(text, i, cp);
    if (length == 0) {
        ++i;
        return kReplacement;
    }
    i += length;
    return cp;
}

// An encoding name as XML allows one: a letter, then letters, digits, ".", "_" and "-". Nothing
// else reaches iconv, whose names may carry options ("//IGNORE") that would drop bytes silently.
bool IsEncodingName(std::string_view name)
{
    // The 64-byte cap also bounds what gets stored as a key in the table caches.
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (name.empty() || name.size() > 64 || !letter(name.front()))
        return false;
    for (const char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

// The name as a message quotes it: what is no name shortened and with its odd bytes as "?".
std::string QuotedName(std::string_view name)
{
    if (IsEncodingName(name))
        return "'" + std::string(name) + "'";
    std::string shown;
    // Keeps only printable ASCII other than the quote mark and shows at most 40 bytes, so a
    // message never carries control bytes or broken UTF-8.
    for (const char c : name.substr(0, 40))
        shown += c > ' ' && c < 0x7F && c != '\'' ? c : '?';
    return "'" + shown + (name.size() > 40 ? "…'" : "'");
}

class Converter {
public:
    // Always converts to UTF-8; iconv_open reports failure as (iconv_t)-1, which Opened checks.
    explicit Converter(const std::string& encoding) : handle_(::iconv_open("UTF-8", encoding.c_str())) {}
    ~Converter()
    {
        if (Opened())
            ::iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool Opened() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t Handle() const { return handle_; }

private:
    iconv_t handle_;
};

} // namespace

namespace {

// Returns a table only for an accepted name that iconv opens and in which each byte either
// converts on its own or is rejected with EILSEQ. Any other error, such as EINVAL for a byte that
// starts a multi-byte character, marks the encoding as not one-byte and gives nullopt.
std::optional<EightBitTable> MakeEightBitCharacterTable(const std::string& encoding)
{
    if (!IsEncodingName(encoding))
        return std::nullopt;
    Converter converter(encoding);
    if (!converter.Opened())
        return std::nullopt;
    EightBitTable table;
    char out[16];
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        table[byte - 0x80] = kNoCharacter;
        ::iconv(converter.Handle(), nullptr, nullptr, nullptr, nullptr); // back to the initial state
        char in = static_cast<char>(byte);
        char* next = &in;
        std::size_t inLeft = 1;
        char* written = out;
        std::size_t outLeft = sizeof(out);
        if (::iconv(converter.Handle(), &next, &inLeft, &written, &outLeft) == static_cast<std::size_t>(-1)) {
            // EINVAL: the byte starts a character of several bytes. EILSEQ: it stands for none.
            if (errno != EILSEQ)
                return std::nullopt;
            continue;
        }
        const std::string_view character(out, static_cast<std::size_t>(written - out));
        char32_t cp = 0;
        // Keeps only output that is exactly one code point; a byte that converts to several code
        // points stays kNoCharacter.
        if (!character.empty() && DecodeUtf8At(character, 0, cp) == static_cast<int>(character.size()))
            table[byte - 0x80] = cp;
    }
    return table;
}

} // namespace

// Looks first in a per-thread map of up to 8 names, then in a shared, locked map of up to 64.
// Refused names are cached as nullopt as well. Once the shared map is full, a new name's table is
// built on every call and never stored.
std::optional<EightBitTable> EightBitCharacterTable(const std::string& encoding)
{
    // Each check of a document asks for its table: iconv is opened once a name, not 128 times a
    // document. Names come from declarations, so the cache is bounded. The last one a thread asked
    // for are kept by the thread too, so checks in several threads do not wait on each other.
    thread_local std::map<std::string, std::optional<EightBitTable>, std::less<>> own;
    if (const auto known = own.find(encoding); known != own.end())
        return known->second;
    static std::mutex mutex;
    static std::map<std::string, std::optional<EightBitTable>, std::less<>> tables;
    const std::lock_guard lock(mutex);
    auto known = tables.find(encoding);
    if (known == tables.end()) {
        if (tables.size() >= 64)
            return MakeEightBitCharacterTable(encoding);
        known = tables.emplace(encoding, MakeEightBitCharacterTable(encoding)).first;
    }
    if (own.size() < 8)
        own.emplace(encoding, known->second);
    return known->second;
}

// Bytes below 0x80 stand for themselves. Control characters, bytes with no character, U+00A0 and
// U+00AD become "\x" with two hex digits: byte 0x0A gives "\x0A", because HexByte gives "0x0A" and
// its first two characters are dropped.
std::string ShownEightBitReading(std::string_view bytes, const EightBitTable& table)
{
    std::string shown;
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        const char32_t cp = byte < 0x80 ? byte : table[byte - 0x80];
        if (IsControlCharacter(cp) || cp == kNoCharacter || cp == 0x00A0 || cp == 0x00AD)
            shown += "\\x" + HexByte(c).substr(2);
        else
            AppendUtf8(shown, cp);
    }
    return shown;
}

// Uses one to four bytes according to cp's range, with no check for surrogates or values above
// U+10FFFF; 0xE9 gives C3 A9.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Moves the cut back over continuation bytes so that no character is split: "aé" (61 C3 A9) cut at
// 2 finds A9 at index 2, steps back to 1 and returns "a".
std::string CutUtf8(std::string text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// Always four characters with uppercase digits: '\n' gives "0x0A".
std::string HexByte(char c)
{
    constexpr char kDigits[] = "0123456789ABCDEF";
    const auto byte = static_cast<std::uint8_t>(c);
    return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
}

// Throws EncodingError with offset -1 for a name that is refused or that iconv cannot open.
// Otherwise it converts into a buffer of about 1.5 times the input, doubles the buffer whenever
// iconv runs out of room, and finishes with one flush call that has no input.
std::string ConvertToUtf8(std::string_view bytes, const std::string& encoding)
{
    const std::string name = QuotedName(encoding);
    std::optional<Converter> converter;
    if (IsEncodingName(encoding))
        converter.emplace(encoding);
    if (!converter || !converter->Opened())
        throw EncodingError("kódovanie " + name + " nie je podporované", -1);

    std::string out(bytes.size() + bytes.size() / 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data()); // iconv does not write through it
    std::size_t inLeft = bytes.size();
    std::size_t used = 0;
    bool flushing = false;
    for (;;) {
        char* next = out.data() + used;
        std::size_t outLeft = out.size() - used;
        // The last call, with no input, ends a stateful encoding's shift sequence.
        const std::size_t result = flushing ? ::iconv(converter->Handle(), nullptr, nullptr, &next, &outLeft)
                                            : ::iconv(converter->Handle(), &in, &inLeft, &next, &outLeft);
        // Saved at once, before any later call can overwrite errno.
        const int error = errno;
        used = next - out.data();
        if (result != static_cast<std::size_t>(-1)) {
            if (flushing)
                break;
            flushing = true;
            continue;
        }
        if (error == E2BIG) {
            // The input pointer and the count left stay where iconv stopped, and used was taken
            // from next, so the next round resumes without losing output.
            out.resize(out.size() * 2);
            continue;
        }
        // The offset is the number of input bytes iconv consumed, so it points at the byte that
        // failed.
        const std::ptrdiff_t offset = in - bytes.data();
        if (error == EILSEQ)
            throw EncodingError("bajt " + HexByte(*in) + " nie je znakom kódovania " + name, offset);
        throw EncodingError("text končí neúplným znakom kódovania " + name, offset);
    }
    out.resize(used);
    return out;
}

// True only when a table can be built, which needs each high byte to stand alone.
bool IsEightBitEncoding(const std::string& encoding)
{
    return EightBitCharacterTable(encoding).has_value();
}

// C0 controls, DEL and the C1 controls U+0080..U+009F.
bool IsControlCharacter(char32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

bool IsValidUtf8(std::string_view bytes)
{
    return !FirstMalformedUtf8(bytes);
}

// Gives the byte offset of the first sequence DecodeUtf8At refuses, or nullopt when every sequence
// decodes.
std::optional<std::size_t> FirstMalformedUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < bytes.size()) {
        const int length = DecodeUtf8At(bytes, i, cp);
        if (length == 0)
            return i;
        i += length;
    }
    return std::nullopt;
}

// True when the bytes begin with a valid lead byte and hold fewer bytes than it needs, all of them
// continuation bytes, as at the end of a chunk cut too early. E2 82 and a lone C3 give true. A
// lone 80 gives false, because its length of 0 is never more than the size.
bool IsCutShortUtf8(std::string_view bytes)
{
    if (bytes.empty())
        return false;
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    std::size_t length = 0; // 0 for a byte that leads no sequence
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (bytes.size() >= length)
        return false;
    for (const char c : bytes.substr(1))
        if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80)
            return false;
    return true;
}

// Copies valid sequences unchanged and writes U+FFFD for each byte that starts no valid sequence.
std::string ReplaceMalformedUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        const char32_t cp = NextCodePoint(bytes, i);
        // Advancing by exactly one byte tells a malformed byte apart from a real U+FFFD in the
        // input, which advances by three and is copied as it is.
        if (cp == kReplacement && i == start + 1)
            AppendUtf8(out, kReplacement);
        else
            out.append(bytes.substr(start, i - start));
    }
    return out;
}

// Each high byte maps through the fixed table to exactly one code point, so no input is rejected.
std::string Windows1250ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80)
            out += c;
        else
            AppendUtf8(out, kWindows1250High[byte - 0x80]);
    }
    return out;
}

// Joins surrogate pairs; a lone surrogate and an odd trailing byte each become U+FFFD. D83D DE00
// gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian)
{
    std::string out;
    out.reserve(bytes.size());
    const auto unitAt = [&](std::size_t i) {
        const auto first = static_cast<std::uint8_t>(bytes[i]);
        const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
        return static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = unitAt(i);
        // i + 3 < size guarantees that a whole second unit follows before it is read.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const char16_t next = unitAt(i + 2);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? kReplacement : unit);
    }
    if (i < bytes.size())
        AppendUtf8(out, kReplacement);
    return out;
}

// Bad UTF-8 bytes become U+FFFD, and no byte-order mark is written. U+1F600 minus 0x10000 is
// 0xF600, which splits into D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
std::string Utf8ToUtf16(std::string_view text, bool bigEndian)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = NextCodePoint(text, i);
        if (cp >= 0x10000) {
            AppendUnit(out, static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)), bigEndian);
            AppendUnit(out, static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)), bigEndian);
        } else {
            AppendUnit(out, static_cast<char16_t>(cp), bigEndian);
        }
    }
    return out;
}

} // namespace platform
