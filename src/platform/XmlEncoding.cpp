#include "platform/XmlEncoding.h"

#include "platform/TextEncoding.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace platform {

bool IsXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

namespace {

// The number of bytes from `p` on that are plain ASCII, eight at a time: most of a document is.
std::size_t AsciiRun(const char* p, const char* end)
{
    const char* const start = p;
    for (std::uint64_t word = 0; end - p >= 8; p += 8) {
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ull)
            break;
    }
    while (p < end && static_cast<unsigned char>(*p) < 0x80)
        ++p;
    return static_cast<std::size_t>(p - start);
}

// What one pass over the bytes finds: the first byte past ASCII, and the first that is not part of
// a UTF-8 sequence. A sequence that the end of the bytes cuts short counts as UTF-8: a file still
// being written ends so, and is refused as no document anyway.
struct Utf8Scan {
    std::optional<std::size_t> pastAscii;
    std::optional<std::size_t> malformed;
};

Utf8Scan ScanUtf8(std::string_view bytes)
{
    Utf8Scan scan;
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    for (const char* p = begin;;) {
        p += AsciiRun(p, end);
        if (p == end)
            return scan;
        // A sequence never holds an ASCII byte: a run of other bytes is checked whole.
        const char* const run = p;
        while (p < end && static_cast<unsigned char>(*p) >= 0x80)
            ++p;
        if (!scan.pastAscii)
            scan.pastAscii = static_cast<std::size_t>(run - begin);
        const std::string_view sequences(run, static_cast<std::size_t>(p - run));
        const auto bad = FirstMalformedUtf8(sequences);
        if (bad && !(p == end && IsCutShortUtf8(sequences.substr(*bad)))) {
            scan.malformed = static_cast<std::size_t>(run - begin) + *bad;
            return scan;
        }
    }
}

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// The combining marks that canonical decompositions of Latin letters are written with (a caron, an
// acute, a ring, a cedilla, an ogonek...): text in decomposed form holds them after its letters.
constexpr CodePointRange kLatinCombiningMarks[] = {
    {0x0300, 0x0304}, {0x0306, 0x030C}, {0x030F, 0x030F}, {0x0311, 0x0311},
    {0x031B, 0x031B}, {0x0323, 0x0328}, {0x032D, 0x032E}, {0x0330, 0x0331},
};

// Whether the UTF-8 reading of bytes may be text somebody wrote, as opposed to what honest
// 8-bit capitals make of it. In windows-1250 and ISO-8859-2 two bytes form UTF-8 only where a
// capital (0xC2..0xDF) is followed by a byte of 0x80..0xBF, another capital with a caron or a
// sign: they read as U+0080..U+07FF. Text there: Latin-1's signs and letters with Latin
// Extended-A and -B (ÄŤ and ĹŽ read so, and are refused), the spacing modifiers (ˇ ˘ ˝ ʼ), the
// marks of decomposed Latin letters, Greek (Ω, α, µ as signs) and modern Cyrillic with Ґ.
// Not text an invoice holds: C1 controls, IPA (ĘŚ), the other combining marks (ÍŽ), the rarer
// and older Cyrillic letters (ÓŁ, ŇŠ), Cyrillic Supplement (ÔŽ), Armenian, Hebrew, Arabic (ŮŽ,
// ÚŠ), Syriac (ÝŠ, ÝŤ), Thaana and NKo. From U+0800 on everything but the noncharacters
// (U+FFFE, which XML forbids, and the like) counts as text: punctuation (– „ “ …), currency signs
// (€) and whole scripts live there, and honest 8-bit text forms such a sequence only from a small
// letter followed by two upper bytes.
bool IsOrdinaryTextReading(char32_t cp)
{
    if (cp >= 0x0800)
        return !(cp >= 0xFDD0 && cp <= 0xFDEF) && (cp & 0xFFFE) != 0xFFFE;
    if ((cp >= 0x00A0 && cp <= 0x024F) || (cp >= 0x02B0 && cp <= 0x02FF) || (cp >= 0x0370 && cp <= 0x045F) ||
        cp == 0x0490 || cp == 0x0491)
        return true;
    for (const CodePointRange& marks : kLatinCombiningMarks)
        if (cp >= marks.first && cp <= marks.last)
            return true;
    return false;
}

// Calls `each(offset, length, cp)` for every well-formed UTF-8 sequence past ASCII in `bytes`
// from `from` on, passing over bytes that start none, until `each` returns true.
template <typename Each>
void ForEachUtf8Sequence(std::string_view bytes, std::size_t from, Each each)
{
    for (std::size_t i = from; (i += AsciiRun(bytes.data() + i, bytes.data() + bytes.size())) < bytes.size();) {
        char32_t cp = 0;
        const int length = DecodeUtf8At(bytes, i, cp);
        if (length == 0) {
            ++i;
            continue;
        }
        if (each(i, length, cp))
            return;
        i += static_cast<std::size_t>(length);
    }
}

// The strongest sign that UTF-8 `bytes` are not in the 8-bit encoding of `table` they declare, from
// `from` on: the first character holding a byte the encoding has no character for, else the first
// that reads as declared as a control character, else the first whose UTF-8 reading is text
// (IsOrdinaryTextReading). Nothing when every character past ASCII reads in UTF-8 as nothing text
// holds, and as declared as text: honest capitals. A sequence cut short at the end is passed over.
std::optional<XmlEncodingConflict> FindUtf8UnderEightBit(std::string_view bytes, std::size_t from,
                                                         const EightBitTable& table)
{
    using TEvidence = XmlEncodingConflict::TEvidence;
    std::optional<XmlEncodingConflict> control;
    std::optional<XmlEncodingConflict> ordinary;
    const auto found = [](TEvidence evidence, std::size_t offset, int length) {
        XmlEncodingConflict conflict;
        conflict.Kind = XmlEncodingConflict::TKind::Utf8UnderEightBit;
        conflict.Evidence = evidence;
        conflict.Offset = offset;
        conflict.Length = static_cast<std::size_t>(length);
        return conflict;
    };
    std::optional<XmlEncodingConflict> missing;
    ForEachUtf8Sequence(bytes, from, [&](std::size_t i, int length, char32_t cp) {
        bool controlByte = false;
        for (int k = 0; k < length; ++k) {
            const char32_t declared = table[static_cast<unsigned char>(bytes[i + k]) - 0x80];
            if (declared == kNoCharacter) {
                missing = found(TEvidence::NoCharacter, i, length);
                return true;
            }
            controlByte = controlByte || IsControlCharacter(declared);
        }
        if (controlByte && !control)
            control = found(TEvidence::ControlCharacter, i, length);
        if (!ordinary && IsOrdinaryTextReading(cp))
            ordinary = found(TEvidence::OrdinaryText, i, length);
        return false;
    });
    return missing ? missing : control ? control : ordinary;
}

// The first UTF-8 character among 8-bit `bytes` that are no UTF-8 as a whole (text in the
// encoding of `table` around parts in UTF-8, as an exporter's UTF-8 template around its data) that
// surely is UTF-8, from `from` on: as declared it holds a byte the encoding lacks or a control
// character, which honest 8-bit text holds neither of, or it is three bytes reading as punctuation
// or a sign (U+2000–U+2FFF: €, „ “, –, …), whose lead byte reads as declared "â", or four bytes
// reading as text. Other three bytes are let through: honest text forms them from a small
// accented letter and two upper bytes ("čľž", "drahá" before a no-break space and a dash).
// Two bytes read as declared as letters or signs are let through too: honest capitals
// form them ("PÄŤ", "DĹŽKA", "VÝŠKA"), and refusing those would stop honest invoices, so a UTF-8
// "m²" or "š" in such a file still goes out as declared. Nothing when no character is sure.
std::optional<XmlEncodingConflict> FindUtf8AmongEightBit(std::string_view bytes, std::size_t from,
                                                         const EightBitTable& table)
{
    using TEvidence = XmlEncodingConflict::TEvidence;
    std::optional<XmlEncodingConflict> sure;
    ForEachUtf8Sequence(bytes, from, [&](std::size_t i, int length, char32_t cp) {
        std::optional<TEvidence> evidence;
        for (int k = 0; k < length && evidence != TEvidence::NoCharacter; ++k) {
            const char32_t declared = table[static_cast<unsigned char>(bytes[i + k]) - 0x80];
            if (declared == kNoCharacter)
                evidence = TEvidence::NoCharacter;
            else if (IsControlCharacter(declared))
                evidence = TEvidence::ControlCharacter;
        }
        if (!evidence && ((length == 3 && cp >= 0x2000 && cp <= 0x2FFF) || length == 4) && IsOrdinaryTextReading(cp))
            evidence = TEvidence::OrdinaryText;
        if (!evidence)
            return false;
        sure.emplace();
        sure->Kind = XmlEncodingConflict::TKind::MixedWithUtf8;
        sure->Evidence = *evidence;
        sure->Offset = i;
        sure->Length = static_cast<std::size_t>(length);
        return true;
    });
    return sure;
}

} // namespace

std::string_view DeclaredXmlEncoding(std::string_view bytes)
{
    if (bytes.size() < 6 || !bytes.starts_with("<?xml") || !IsXmlBlank(bytes[5]))
        return {};
    const auto end = bytes.find("?>", 6);
    if (end == std::string_view::npos)
        return {};
    std::string_view rest = bytes.substr(6, end - 6);
    const auto skipBlanks = [&rest] {
        while (!rest.empty() && IsXmlBlank(rest.front()))
            rest.remove_prefix(1);
    };
    // Pseudo-attributes, name="value" or name='value', one after the other.
    for (;;) {
        skipBlanks();
        std::size_t length = 0;
        while (length < rest.size() && ((rest[length] >= 'a' && rest[length] <= 'z') || (rest[length] >= 'A' && rest[length] <= 'Z')))
            ++length;
        const std::string_view name = rest.substr(0, length);
        rest.remove_prefix(length);
        skipBlanks();
        if (name.empty() || rest.empty() || rest.front() != '=')
            return {};
        rest.remove_prefix(1);
        skipBlanks();
        if (rest.empty() || (rest.front() != '"' && rest.front() != '\''))
            return {};
        const auto close = rest.find(rest.front(), 1);
        if (close == std::string_view::npos)
            return {};
        const std::string_view value = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (name == "encoding")
            return value;
    }
}

XmlEncodingName ClassifyXmlEncodingName(std::string_view name)
{
    std::string upper(name);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "UTF-8" || upper == "UTF8" || upper == "US-ASCII" || upper == "ASCII")
        return XmlEncodingName::Utf8;
    for (const std::string_view unicode : {"UTF-16", "UTF16", "UTF-32", "UTF32", "UCS-2", "UCS2", "UCS-4", "UCS4"})
        if (std::string_view(upper).starts_with(unicode))
            return XmlEncodingName::Unicode;
    return XmlEncodingName::Other;
}

std::optional<XmlEncodingConflict> FindXmlEncodingConflict(std::string_view bytes)
{
    XmlEncodingConflict conflict;
    conflict.ByteOrderMark = bytes.starts_with("\xEF\xBB\xBF");
    // UTF-16 and UTF-32 the bytes tell themselves, as pugixml reads them.
    if (!conflict.ByteOrderMark && (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE") ||
                                    bytes.substr(0, 4).find('\0') != std::string_view::npos))
        return std::nullopt;
    const std::string_view declared = DeclaredXmlEncoding(bytes); // none after a byte order mark
    const XmlEncodingName kind = declared.empty() ? XmlEncodingName::Utf8 : ClassifyXmlEncodingName(declared);
    conflict.Declared = declared;
    const Utf8Scan scan = ScanUtf8(bytes);
    if (kind == XmlEncodingName::Other) {
        if (!scan.pastAscii)
            return std::nullopt;
        const std::optional<EightBitTable> table = EightBitCharacterTable(conflict.Declared);
        if (!table)
            return std::nullopt;
        // Honest capitals read as UTF-8 too, but only as characters no text holds; where the bytes
        // are no UTF-8 as a whole, only parts of them may be.
        std::optional<XmlEncodingConflict> found = scan.malformed
                                                       ? FindUtf8AmongEightBit(bytes, *scan.pastAscii, *table)
                                                       : FindUtf8UnderEightBit(bytes, *scan.pastAscii, *table);
        if (found) {
            found->Declared = conflict.Declared;
            found->ByteOrderMark = conflict.ByteOrderMark;
        }
        return found;
    }
    if (!scan.malformed)
        return std::nullopt;
    // Bytes that start in ASCII are no UTF-16 or UTF-32, whatever they declare: they are read as
    // they stand, as UTF-8.
    conflict.Kind = kind == XmlEncodingName::Unicode ? XmlEncodingConflict::TKind::NotUtf8UnderUnicode
                                                     : XmlEncodingConflict::TKind::NotUtf8;
    conflict.Offset = *scan.malformed;
    return conflict;
}

} // namespace platform
