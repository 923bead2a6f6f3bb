#include "platform/XmlEncoding.h"

#include "platform/TextEncoding.h"
#include "platform/XmlWellFormedness.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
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

// What an invoice written in UTF-8 holds from U+0800 on: punctuation and spaces (– „ “ … ‰),
// super- and subscripts, currency signs (€), letterlike signs, fractions and Roman numerals,
// arrows, mathematical and technical signs (≤ ⌀), numbers in circles, boxes, shapes, symbols and
// dingbats (✓), Latin ligatures out of a PDF (ﬁ), variation selectors, a zero-width no-break space,
// the replacement character; past U+FFFF, letters styled on the web (𝐀) and emoji. Not there:
// the scripts of other languages (Ogham, Hangul, CJK...), private use, tags, what is unassigned.
// Honest 8-bit text forms three or four bytes of UTF-8 only from a small accented letter and
// upper bytes, and reads so: "Plášťovce" as Ogham, "píšťalenka" as Hangul, "čľž" as CJK, "Kôň"
// before a no-break space and a dash as an unassigned plane, "Stół" so as private use.
constexpr CodePointRange kInvoiceTextFrom0800[] = {
    {0x2000, 0x2064},   {0x2070, 0x209C},   {0x20A0, 0x20C0}, {0x2100, 0x23FF}, {0x2460, 0x27BF},
    {0xFB00, 0xFB06},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF}, {0xFFFD, 0xFFFD}, {0x1D400, 0x1D7FF},
    {0x1F000, 0x1FAFF},
};

// Whether the UTF-8 reading of bytes may be text somebody wrote, as opposed to what honest
// 8-bit capitals make of it. In windows-1250 and ISO-8859-2 two bytes form UTF-8 only where a
// capital (0xC2..0xDF) is followed by a byte of 0x80..0xBF, another capital with a caron or a
// sign: they read as U+0080..U+07FF. Text there: Latin-1's signs and letters with Latin
// Extended-A and -B (ÄŤ and ĹŽ read so, and are refused), the spacing modifiers (ˇ ˘ ˝ ʼ), the
// marks of decomposed Latin letters, Greek (Ω, α, µ as signs) and modern Cyrillic with Ґ.
// Not text an invoice holds: C1 controls, IPA (ĘŚ), the other combining marks (ÍŽ), the rarer
// and older Cyrillic letters (ÓŁ, ŇŠ), Cyrillic Supplement (ÔŽ), Armenian, Hebrew, Arabic (ŮŽ,
// ÚŠ), Syriac (ÝŠ, ÝŤ), Thaana and NKo. From U+0800 on, what an invoice holds
// (kInvoiceTextFrom0800).
bool IsOrdinaryTextReading(char32_t cp)
{
    const auto within = [cp](const auto& ranges) {
        for (const CodePointRange& range : ranges)
            if (cp >= range.first && cp <= range.last)
                return true;
        return false;
    };
    if (cp >= 0x0800)
        return within(kInvoiceTextFrom0800);
    return (cp >= 0x00A0 && cp <= 0x024F) || (cp >= 0x02B0 && cp <= 0x02FF) || (cp >= 0x0370 && cp <= 0x045F) ||
           cp == 0x0490 || cp == 0x0491 || within(kLatinCombiningMarks);
}

enum class LetterCase { None, Small, Capital };

// The case of a letter an 8-bit encoding for Latin script reads a byte as: ASCII, Latin-1 and
// Latin Extended-A (where a capital and its small letter are neighbours); None for the rest.
LetterCase CaseOf(char32_t cp)
{
    if ((cp >= 'a' && cp <= 'z') || cp == 0xB5 || (cp >= 0xDF && cp <= 0xFF && cp != 0xF7))
        return LetterCase::Small;
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7))
        return LetterCase::Capital;
    if (cp < 0x0100 || cp > 0x017F)
        return LetterCase::None;
    if (cp == 0x0138 || cp == 0x0149 || cp == 0x017F) // ĸ, ŉ and ſ have no capital
        return LetterCase::Small;
    // Capitals stand at even code points, but at odd ones from Ĺ to ň and from Ź to ž.
    const bool capitalOdd = (cp >= 0x0139 && cp <= 0x0148) || (cp >= 0x0179 && cp <= 0x017E);
    return (cp % 2 == 1) == capitalOdd ? LetterCase::Capital : LetterCase::Small;
}

// The character the byte at `i` stands for as the encoding of `table` reads it; a space past the
// ends of the bytes.
char32_t DeclaredAt(std::string_view bytes, std::size_t i, const EightBitTable& table)
{
    if (i >= bytes.size())
        return U' ';
    const auto byte = static_cast<unsigned char>(bytes[i]);
    return byte < 0x80 ? byte : table[byte - 0x80];
}

// Whether the two bytes at `i` read as declared as two capitals with a small letter just before or
// after them: honest capitals stand among capitals ("PÄŤ", "DĹŽKA"), a UTF-8 letter inside a word
// does not ("LuÄŤenec", "ÄŚadca").
bool CapitalPairBesideSmallLetter(std::string_view bytes, std::size_t i, const EightBitTable& table)
{
    return CaseOf(DeclaredAt(bytes, i, table)) == LetterCase::Capital &&
           CaseOf(DeclaredAt(bytes, i + 1, table)) == LetterCase::Capital &&
           ((i > 0 && CaseOf(DeclaredAt(bytes, i - 1, table)) == LetterCase::Small) ||
            CaseOf(DeclaredAt(bytes, i + 2, table)) == LetterCase::Small);
}

// Whether the two bytes at `i` read as declared as honest words write them: two capitals with no
// small letter beside ("PÄŤ", "DĹŽKA"), or a capital that starts a word before a small letter
// ("Čľapkať" in ISO-8859-2).
bool HonestPair(std::string_view bytes, std::size_t i, const EightBitTable& table)
{
    if (CaseOf(DeclaredAt(bytes, i, table)) != LetterCase::Capital)
        return false;
    switch (CaseOf(DeclaredAt(bytes, i + 1, table))) {
    case LetterCase::Capital:
        return !CapitalPairBesideSmallLetter(bytes, i, table);
    case LetterCase::Small:
        return i == 0 || CaseOf(DeclaredAt(bytes, i - 1, table)) == LetterCase::None;
    case LetterCase::None:
        break;
    }
    return false;
}

// What may follow the last letter of a word: a no-break space, a soft hyphen, closing quotes (« and
// ‹ close a quotation in Slovak, Czech and German typography, ‘ a single one), an ellipsis,
// dashes, and a degree sign.
bool MayEndWord(char32_t cp)
{
    return cp == 0x00A0 || cp == 0x00AD || cp == 0x00BB || cp == 0x00AB || cp == 0x00B0 || cp == 0x2018 ||
           cp == 0x2019 || cp == 0x201C || cp == 0x201D || cp == 0x203A || cp == 0x2039 || cp == 0x2026 ||
           cp == 0x2013 || cp == 0x2014;
}

// The capitals Ä and Ĺ end honest words (Slovak, German), and Å is a word of its own (Swedish);
// Â, Ă and Ã are no letters of the languages written in these encodings.
bool MayEndCapitalWord(char32_t cp)
{
    return cp == 0xC4 || cp == 0x0139 || cp == 0xC5;
}

// Whether `lead`, a byte as declared, is one of the lead bytes 0xC2 to 0xC5 with which UTF-8
// writes Latin-1's signs and the letters of Central Europe: a capital Â, Ă, Ä or Ĺ (Ã, Å in
// Latin-1).
bool CentralEuropeanLead(char32_t lead)
{
    return (lead >= 0xC2 && lead <= 0xC5) || lead == 0x0102 || lead == 0x0139;
}

// Whether the two bytes at `i` are a capital Â, Ă, Ä or Ĺ (CentralEuropeanLead) followed by a
// small letter, a sign, an accent, a no-break space or a soft hyphen: no honest word of the
// languages written in these encodings holds such a pair ("Ĺ ĹĄastnĂ˝" is "Šťastný" in UTF-8).
// Honest capitals end in Ä or Ĺ, though, before a no-break space or closing punctuation ("ŽRIEBÄ
// – ", "„HOLÚBÄ“", "»ŽRIEBÄ«", "PLEMÄ°"), and Ä, Ĺ or Å may stand alone so: such a pair before no
// letter is let through; after a no-break space the next word may follow Ä, whose UTF-8 reading
// there (Ġ) no text of its encodings writes, and Å standing alone ("ÅKE Å AB"), but not Å or Ĺ
// inside a word, as UTF-8 writes "Š" so ("KOĹ ICE", "KOÅ ICE" in Latin-1). A word-initial "Å "
// still reads both ways ("Å ALA" or "ŠALA"), and goes out as written. Â and Ă alone are no
// letters of these languages: "Ă " is "à" in UTF-8, as in "à 5,00".
bool CapitalBeforeWhatNoWordWrites(std::string_view bytes, std::size_t i, const EightBitTable& table)
{
    const char32_t lead = DeclaredAt(bytes, i, table);
    const char32_t next = DeclaredAt(bytes, i + 1, table);
    if (!CentralEuropeanLead(lead) || CaseOf(next) == LetterCase::Capital)
        return false;
    const LetterCase before = i > 0 ? CaseOf(DeclaredAt(bytes, i - 1, table)) : LetterCase::None;
    const bool nextWord = next == 0x00A0 && (lead == 0x00C4 || (lead == 0x00C5 && before == LetterCase::None));
    const bool wordEnds = MayEndCapitalWord(lead) && before != LetterCase::Small &&
                          (nextWord || CaseOf(DeclaredAt(bytes, i + 2, table)) == LetterCase::None);
    return !(wordEnds && MayEndWord(next));
}

// Whether the two bytes at `i` read as declared as two capitals no honest word writes: Â, Ă or Ã
// before any capital (no letters of these languages), Ä before a capital other than Ť ("PÄŤ") and
// Ĺ before one other than Ž ("DĹŽKA"), as UTF-8 writes "Č", "Í" and "£" ("ÄŚ", "ĂŤ", "ÂŁ"); or
// "ÄŤ" standing alone, a word no language has, as UTF-8 writes "č." ("ÄŤ. 4711"); or "ÄŽ" where
// it starts or ends a word, as UTF-8 writes "Ď" ("ÄŽAKUJEME"; a word list holds it inside one
// word); or "ĹŽ" after a letter other than D, K or P, where Slovak writes no "ĺž" ("DĹŽKA",
// "KĹŽE", "PĹŽI"), as UTF-8 writes "Ů" in ISO-8859-2 ("PRŮMYSL", "STOLŮ").
bool CapitalPairNoWordWrites(std::string_view bytes, std::size_t i, const EightBitTable& table)
{
    const char32_t lead = DeclaredAt(bytes, i, table);
    const char32_t next = DeclaredAt(bytes, i + 1, table);
    if (!CentralEuropeanLead(lead) || CaseOf(lead) != LetterCase::Capital || CaseOf(next) != LetterCase::Capital)
        return false;
    const char32_t before = i > 0 ? DeclaredAt(bytes, i - 1, table) : U' ';
    const bool startsWord = CaseOf(before) == LetterCase::None;
    const bool endsWord = CaseOf(DeclaredAt(bytes, i + 2, table)) == LetterCase::None;
    if (lead == 0xC4 && next == 0x0164) // ÄŤ
        return startsWord && endsWord;
    if (lead == 0xC4 && next == 0x017D) // ÄŽ
        return startsWord || endsWord;
    if (lead == 0x0139 && next == 0x017D) // ĹŽ
        return !(before == U'D' || before == U'K' || before == U'P');
    return true;
}

bool EncodingHas(const EightBitTable& table, char32_t cp)
{
    for (const char32_t character : table)
        if (character == cp)
            return true;
    return false;
}

// Calls `each(offset, length, cp, run)` for every well-formed UTF-8 sequence past ASCII in `bytes`
// from `from` on, passing over bytes that start none, until `each` returns true. `run` is where
// the sequence before it starts when both are three bytes long and nothing stands between them:
// honest 8-bit text forms three bytes of UTF-8 only from a small accented letter and two upper
// bytes ("čľž"), and never twice back to back, while Thai, Devanagari or CJK in UTF-8 do so
// letter after letter.
template <typename Each>
void ForEachUtf8Sequence(std::string_view bytes, std::size_t from, Each each)
{
    std::optional<std::size_t> threeBytes; // where the last sequence of three bytes started
    for (std::size_t i = from; (i += AsciiRun(bytes.data() + i, bytes.data() + bytes.size())) < bytes.size();) {
        char32_t cp = 0;
        const int length = DecodeUtf8At(bytes, i, cp);
        if (length == 0) {
            ++i;
            continue;
        }
        const std::optional<std::size_t> run =
            length == 3 && threeBytes && *threeBytes + 3 == i ? threeBytes : std::nullopt;
        if (each(i, length, cp, run))
            return;
        threeBytes = length == 3 ? std::optional<std::size_t>(i) : std::nullopt;
        i += static_cast<std::size_t>(length);
    }
}

// The strongest sign that UTF-8 `bytes` are not in the 8-bit encoding of `table` they declare, from
// `from` on: the first character holding a byte the encoding has no character for, else the first
// that reads as declared as a control character, else the first two characters of three bytes
// back to back, else the first whose UTF-8 reading is text (IsOrdinaryTextReading), unless
// honest words write it (HonestPair) and it is no letter of the encoding.
// Nothing when every character past ASCII reads in UTF-8 as nothing text holds, and as declared as
// text: honest capitals. A sequence cut short at the end is passed over.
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
    std::optional<XmlEncodingConflict> inARow;
    ForEachUtf8Sequence(bytes, from, [&](std::size_t i, int length, char32_t cp, std::optional<std::size_t> run) {
        if (run && !inARow)
            inARow = found(TEvidence::SequencesInARow, *run, 6);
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
        // Honest letters read as a letter the encoding lacks ("DĹŽKA" as "DŎKA") are read as
        // declared; one it has ("PÄŤ" as "Pč") may be meant either way.
        if (!ordinary && IsOrdinaryTextReading(cp) &&
            !(length == 2 && HonestPair(bytes, i, table) && !EncodingHas(table, cp)))
            ordinary = found(TEvidence::OrdinaryText, i, length);
        return false;
    });
    return missing ? missing : control ? control : inARow ? inARow : ordinary;
}

// The first UTF-8 character among 8-bit `bytes` that are no UTF-8 as a whole (text in the
// encoding of `table` around parts in UTF-8, as an exporter's UTF-8 template around its data) that
// surely is UTF-8, from `from` on: as declared it holds a byte the encoding lacks or a control
// character, which honest 8-bit text holds neither of; or it is two bytes reading as text that no
// honest word writes as declared (CapitalBeforeWhatNoWordWrites, CapitalPairBesideSmallLetter,
// CapitalPairNoWordWrites: "Ĺ ĹĄastnĂ˝", "DĂˇtum", "LuÄŤenec", "TRENÄŚĂŤN", "100 ÂŁ"); or three
// or four bytes reading as what an invoice holds (€, „ “, –, …); or two of three bytes back to
// back. Other three or four bytes are let through: honest text forms them from a small accented
// letter and upper bytes ("čľž", "kôň" before a no-break space and a dash). Two bytes honest
// capitals write are let through too ("PÄŤ", "DĹŽKA", "VÝŠKA"), and refusing those would stop
// honest invoices. Nothing when no character is sure.
std::optional<XmlEncodingConflict> FindUtf8AmongEightBit(std::string_view bytes, std::size_t from,
                                                         const EightBitTable& table)
{
    using TEvidence = XmlEncodingConflict::TEvidence;
    std::optional<XmlEncodingConflict> sure;
    ForEachUtf8Sequence(bytes, from, [&](std::size_t i, int length, char32_t cp, std::optional<std::size_t> run) {
        if (run) {
            sure.emplace();
            sure->Kind = XmlEncodingConflict::TKind::MixedWithUtf8;
            sure->Evidence = TEvidence::SequencesInARow;
            sure->Offset = *run;
            sure->Length = 6;
            return true;
        }
        std::optional<TEvidence> evidence;
        for (int k = 0; k < length && evidence != TEvidence::NoCharacter; ++k) {
            const char32_t declared = table[static_cast<unsigned char>(bytes[i + k]) - 0x80];
            if (declared == kNoCharacter)
                evidence = TEvidence::NoCharacter;
            else if (IsControlCharacter(declared))
                evidence = TEvidence::ControlCharacter;
        }
        // Two bytes are sure where no honest word writes them as declared; three or four where
        // they read as what an invoice holds, which honest text never forms.
        const bool sureText = length > 2 || CapitalBeforeWhatNoWordWrites(bytes, i, table) ||
                              CapitalPairBesideSmallLetter(bytes, i, table) || CapitalPairNoWordWrites(bytes, i, table);
        if (!evidence && sureText && IsOrdinaryTextReading(cp))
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
            found->Line = PositionInText(bytes, found->Offset).Line;
            // Both readings, not only a verdict: honest capitals may be what is meant.
            const std::string_view character = bytes.substr(found->Offset, found->Length);
            char32_t cp = 0;
            DecodeUtf8At(character, 0, cp);
            char control[16];
            std::snprintf(control, sizeof control, "U+%04X", static_cast<unsigned>(cp));
            found->AsUtf8 = IsControlCharacter(cp) ? std::string(control) : std::string(character);
            found->AsDeclared = ShownEightBitReading(character, *table);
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
    conflict.Line = PositionInText(bytes, conflict.Offset).Line;
    return conflict;
}

} // namespace platform
