#include "platform/XmlEncoding.h"

#include "platform/TextEncoding.h"
#include "platform/XmlEncodingChoices.h"
#include "platform/XmlWellFormedness.h"

#include <algorithm>
#include <array>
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

// Whether a UTF-8 reading is text an invoice holds, taken for a paste where the table of sequences
// does not decide: in an encoding it was not made for, and in four bytes (emoji, letters styled on
// the web). In two bytes: Latin-1's signs and letters with Latin Extended-A and -B, the spacing
// modifiers (ˇ ˘ ˝ ʼ), the marks of decomposed Latin letters, Greek (Ω, α, µ as signs) and modern
// Cyrillic with Ґ; from U+0800 on, kInvoiceTextFrom0800.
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

// Whether a UTF-8 reading may be text pasted from elsewhere: any character of two or three bytes
// but private use and the noncharacters, assigned or not yet (a character newer than the PC's
// Unicode tables, U+2FFC, is pasted all the same, unless its bytes are a run of the encoding's
// own letters); of four bytes, the planes of letters, signs and
// emoji (1 to 3). Not a plane nothing is written in ("Kôň – socha" reads as plane 15). Fixed
// ranges, so the same bytes are refused on every PC.
bool MayBePastedText(char32_t cp)
{
    if (cp >= 0x40000 || (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFDD0 && cp <= 0xFDEF))
        return false;
    return (cp & 0xFFFE) != 0xFFFE;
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

// The kind of character beside a UTF-8 sequence, as the declared encoding reads it. Letters in
// ASCII are told from the others, which a pasted letter's last byte reads as ("Abčč" pasted reads
// "AbÄŤÄŤ", a word ending "ÄŤ" after "Ť"; honest "PAMÄŤ" ends so after "M"). A capital just
// before is told apart by whether it starts its word: "Fő" pasted reads as a word's first capital
// before the pair, "PAMÄŤ" as a capital inside one.
enum class Neighbour : std::uint32_t {
    Edge = 0,  // no character (the ends of the bytes), a blank or markup (< >)
    Digit = 1,
    AsciiSmall = 2,
    AsciiCapital = 3,        // before: inside a word
    AsciiInitialCapital = 4, // before only: a capital with no letter before it
    NoBreakSpace = 5,
    Punctuation = 6, // other ASCII
    Sign = 7,        // other characters past ASCII, and bytes that stand for none
    Small = 8,       // past ASCII
    Capital = 9,
    InitialCapital = 10,
};

Neighbour NeighbourOf(char32_t cp)
{
    if (cp == U' ' || cp == U'\t' || cp == U'\r' || cp == U'\n' || cp == U'<' || cp == U'>' || cp < 0x20)
        return Neighbour::Edge;
    if (cp >= U'0' && cp <= U'9')
        return Neighbour::Digit;
    switch (CaseOf(cp)) {
    case LetterCase::Small:
        return cp < 0x80 ? Neighbour::AsciiSmall : Neighbour::Small;
    case LetterCase::Capital:
        return cp < 0x80 ? Neighbour::AsciiCapital : Neighbour::Capital;
    case LetterCase::None:
        break;
    }
    if (cp == 0x00A0)
        return Neighbour::NoBreakSpace;
    return cp < 0x80 ? Neighbour::Punctuation : Neighbour::Sign;
}

Neighbour NeighbourBefore(std::string_view bytes, std::size_t i, const EightBitTable& table)
{
    if (i == 0)
        return Neighbour::Edge;
    const Neighbour before = NeighbourOf(DeclaredAt(bytes, i - 1, table));
    const bool starts = i == 1 || CaseOf(DeclaredAt(bytes, i - 2, table)) == LetterCase::None;
    if (starts && before == Neighbour::AsciiCapital)
        return Neighbour::AsciiInitialCapital;
    if (starts && before == Neighbour::Capital)
        return Neighbour::InitialCapital;
    return before;
}

// The four encodings the table was made for, by their tables (so whatever name iconv knows them
// by): 0 windows-1250, 1 ISO-8859-2, 2 windows-1252, 3 ISO-8859-1.
const std::array<std::optional<EightBitTable>, 4>& SweptTables()
{
    static const std::array<std::optional<EightBitTable>, 4> tables = {
        EightBitCharacterTable("windows-1250"), EightBitCharacterTable("ISO-8859-2"),
        EightBitCharacterTable("windows-1252"), EightBitCharacterTable("ISO-8859-1")};
    return tables;
}

// The Latin letter of ASCII just before a combining mark of two bytes (U+0300..U+036F), 1 to 52;
// 0 where none. Only some of them and that mark write a letter of an alphabet ("A" and a ring are
// "Å" in decomposed form, a ring on "T" is no one's: Czech "TĚŠÍ" in windows-1250 reads so).
std::uint32_t AsciiLetterBeforeMark(std::string_view bytes, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const auto next = static_cast<unsigned char>(bytes[i + 1]);
    if (i == 0 || !(lead == 0xCC || (lead == 0xCD && next <= 0xAF)))
        return 0;
    const char letter = bytes[i - 1];
    if (letter >= 'a' && letter <= 'z')
        return static_cast<std::uint32_t>(letter - 'a' + 1);
    if (letter >= 'A' && letter <= 'Z')
        return static_cast<std::uint32_t>(letter - 'A' + 27);
    return 0;
}

// The key of the UTF-8 sequence of two or three bytes at `i`, read under encoding `index`. A
// combining mark after a Latin letter of ASCII is keyed by that letter too.
std::uint32_t SequenceKey(std::string_view bytes, std::size_t i, int length, const EightBitTable& table, int index)
{
    const auto byte = [&bytes](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
    const std::uint32_t third = length == 3 ? (byte(i + 2) & 0x3F) : AsciiLetterBeforeMark(bytes, i);
    return static_cast<std::uint32_t>(index) << 27 | static_cast<std::uint32_t>(length == 3) << 26 |
           (byte(i) - 0xC0) << 20 | (byte(i + 1) & 0x3F) << 14 | third << 8 |
           static_cast<std::uint32_t>(NeighbourBefore(bytes, i, table)) << 4 |
           static_cast<std::uint32_t>(NeighbourOf(DeclaredAt(bytes, i + static_cast<std::size_t>(length), table)));
}

SequenceChoice LookUpChoice(std::uint32_t key)
{
    const std::uint32_t* const begin = kEncodingSequenceChoices;
    const std::uint32_t* const end = begin + kEncodingSequenceChoiceCount;
    const std::uint32_t* const found = std::lower_bound(begin, end, key << 2);
    if (found == end || (*found >> 2) != key)
        return SequenceChoice::Unseen;
    return static_cast<SequenceChoice>(*found & 3);
}

// What the UTF-8 sequence at `i` (`length` bytes, reading `cp`) tells, once its bytes hold no
// control and no byte the encoding lacks: where the sweep saw it, as it found (a pasted letter
// only, honest words only, or both). One of two or three bytes it never saw, and one of four, is
// no proof of honest text: where it reads as text a paste may hold (MayBePastedText), whatever
// stands beside it, it is refused with both readings; where it reads as nothing text holds, or
// the encoding's own letters write it, honest text forms it. Past the encodings the table was made for, a sequence is taken for UTF-8
// where it reads as what an invoice holds. So one rule serves a file wholly in UTF-8 and one that
// mixes.
std::optional<XmlEncodingConflict::TEvidence> SequenceEvidence(std::string_view bytes, std::size_t i, int length,
                                                               char32_t cp, const EightBitTable& table,
                                                               std::optional<int> index)
{
    using TEvidence = XmlEncodingConflict::TEvidence;
    const bool swept = index && length <= 3;
    const SequenceChoice choice = swept ? LookUpChoice(SequenceKey(bytes, i, length, table, *index)) : SequenceChoice::Unseen;
    switch (choice) {
    case SequenceChoice::Honest:
        return std::nullopt;
    case SequenceChoice::Utf8:
        return TEvidence::OrdinaryText;
    case SequenceChoice::Both:
        return TEvidence::HonestWordsToo;
    case SequenceChoice::Unseen:
        break;
    }
    // A run of the encoding's own letters ("čťž" of the keyboard's row) is honest text wherever
    // the table holds no paste writing it: pastes it does not hold yield to it, a character newer
    // than its list too (U+2FFC in ISO-8859-2 reads "âżź").
    if (swept && IsRunOfEncodingLetters(bytes.substr(i, static_cast<std::size_t>(length)), table,
                                        i > 0 && CaseOf(DeclaredAt(bytes, i - 1, table)) == LetterCase::Small,
                                        CaseOf(DeclaredAt(bytes, i + static_cast<std::size_t>(length), table)) == LetterCase::Capital))
        return std::nullopt;
    if (index && !(length == 4 && IsOrdinaryTextReading(cp)))
        return MayBePastedText(cp) ? std::optional(TEvidence::HonestWordsToo) : std::nullopt;
    return IsOrdinaryTextReading(cp) ? std::optional(TEvidence::OrdinaryText) : std::nullopt;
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
// back to back, else the first that SequenceEvidence takes for UTF-8 (one that only a pasted letter
// writes before one either reading may be meant). Nothing when every character past ASCII is what
// honest words write, or, past the table, reads in UTF-8 as nothing text holds. A sequence cut
// short at the end is passed over.
std::optional<XmlEncodingConflict> FindUtf8UnderEightBit(std::string_view bytes, std::size_t from,
                                                         const EightBitTable& table, std::optional<int> index)
{
    using TEvidence = XmlEncodingConflict::TEvidence;
    std::optional<XmlEncodingConflict> control;
    std::optional<XmlEncodingConflict> text;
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
        // A sequence only a pasted letter writes tells more than one either reading may be meant.
        if (!text || text->Evidence == TEvidence::HonestWordsToo)
            if (const auto evidence = SequenceEvidence(bytes, i, length, cp, table, index);
                evidence && (!text || *evidence != TEvidence::HonestWordsToo))
                text = found(*evidence, i, length);
        return false;
    });
    return missing ? missing : control ? control : inARow ? inARow : text;
}

// The first UTF-8 character among 8-bit `bytes` that are no UTF-8 as a whole (text in the
// encoding of `table` around parts in UTF-8, as an exporter's UTF-8 template around its data) that
// is taken for one, from `from` on: as declared it holds a byte the encoding lacks or a control
// character, which honest 8-bit text holds neither of; or two of three bytes stand back to back;
// or SequenceEvidence takes it for UTF-8, as it does in a file wholly in UTF-8; one either reading
// may be meant only where no other is. Nothing when there is none.
std::optional<XmlEncodingConflict> FindUtf8AmongEightBit(std::string_view bytes, std::size_t from,
                                                         const EightBitTable& table, std::optional<int> index)
{
    using TEvidence = XmlEncodingConflict::TEvidence;
    std::optional<XmlEncodingConflict> sure;
    std::optional<XmlEncodingConflict> unsure;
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
        if (!evidence)
            evidence = SequenceEvidence(bytes, i, length, cp, table, index);
        if (!evidence)
            return false;
        // Either reading may be meant here: a part surely in UTF-8 further on is told instead.
        std::optional<XmlEncodingConflict>& into = *evidence == TEvidence::HonestWordsToo ? unsure : sure;
        if (into)
            return false;
        into.emplace();
        into->Kind = XmlEncodingConflict::TKind::MixedWithUtf8;
        into->Evidence = *evidence;
        into->Offset = i;
        into->Length = static_cast<std::size_t>(length);
        return &into == &sure;
    });
    return sure ? sure : unsure;
}

bool EncodingHas(const EightBitTable& table, char32_t cp)
{
    if (cp < 0x80)
        return true;
    for (const char32_t character : table)
        if (character == cp)
            return true;
    return false;
}

// Fills in the word around the conflict's characters, and gives its bytes: a step names what to
// write, not one letter.
std::string_view TellWord(std::string_view bytes, const EightBitTable& table, XmlEncodingConflict& conflict)
{
    const auto inWord = [&bytes](std::size_t i) { return !IsXmlBlank(bytes[i]) && bytes[i] != '<' && bytes[i] != '>'; };
    std::size_t begin = conflict.Offset;
    while (begin > 0 && conflict.Offset - begin < 48 && inWord(begin - 1))
        --begin;
    std::size_t end = conflict.Offset + conflict.Length;
    while (end < bytes.size() && end - conflict.Offset - conflict.Length < 48 && inWord(end))
        ++end;
    // Cut at a whole character of either reading: a UTF-8 sequence is not split at the far end.
    const std::string_view word = bytes.substr(begin, end - begin);
    conflict.WordAsDeclared = ShownEightBitReading(word, table);
    conflict.WordAsUtf8.clear();
    conflict.Unwritable.clear();
    for (std::size_t i = 0; i < word.size();) {
        char32_t cp = 0;
        const int length = static_cast<unsigned char>(word[i]) >= 0x80 ? DecodeUtf8At(word, i, cp) : 0;
        if (length == 0) {
            conflict.WordAsUtf8 += ShownEightBitReading(word.substr(i, 1), table);
            ++i;
            continue;
        }
        AppendUtf8(conflict.WordAsUtf8, cp);
        if (conflict.Unwritable.empty() && !EncodingHas(table, cp))
            AppendUtf8(conflict.Unwritable, cp);
        i += static_cast<std::size_t>(length);
    }
    return word;
}

// Whether `word`, its UTF-8 sequences typed again in the encoding of `table` as the letters they
// read as (each one the encoding writes), is refused too: a step that says to type it again would
// never end.
bool RetypedWordRefused(std::string_view word, const EightBitTable& table, std::optional<int> index)
{
    std::string bytes;
    for (std::size_t i = 0; i < word.size();) {
        char32_t cp = 0;
        const int length = static_cast<unsigned char>(word[i]) >= 0x80 ? DecodeUtf8At(word, i, cp) : 0;
        if (length == 0) {
            bytes.push_back(word[i++]);
            continue;
        }
        i += static_cast<std::size_t>(length);
        const auto at = std::find(table.begin(), table.end(), cp);
        if (at == table.end())
            return false;
        bytes.push_back(static_cast<char>(0x80 + (at - table.begin())));
    }
    const Utf8Scan scan = ScanUtf8(bytes);
    if (!scan.pastAscii)
        return false;
    return (scan.malformed ? FindUtf8AmongEightBit(bytes, *scan.pastAscii, table, index)
                           : FindUtf8UnderEightBit(bytes, *scan.pastAscii, table, index))
        .has_value();
}

} // namespace

bool IsRunOfEncodingLetters(std::string_view sequence, const EightBitTable& table, bool smallBefore, bool capitalAfter)
{
    bool small = smallBefore;
    for (const char byte : sequence) {
        const LetterCase letterCase =
            static_cast<unsigned char>(byte) < 0x80 ? LetterCase::None : CaseOf(table[static_cast<unsigned char>(byte) - 0x80]);
        if (letterCase == LetterCase::None || (letterCase == LetterCase::Capital && small))
            return false;
        small = letterCase == LetterCase::Small;
    }
    return !sequence.empty() && !(small && capitalAfter);
}

std::optional<int> SweptEncodingIndex(const EightBitTable& table)
{
    const auto& swept = SweptTables();
    for (std::size_t index = 0; index < swept.size(); ++index)
        if (swept[index] && *swept[index] == table)
            return static_cast<int>(index);
    return std::nullopt;
}

void ForEachEncodingSequenceKey(std::string_view bytes, const EightBitTable& table,
                                const std::function<void(std::size_t, int, std::uint32_t)>& each)
{
    const std::optional<int> index = SweptEncodingIndex(table);
    if (!index)
        return;
    ForEachUtf8Sequence(bytes, 0, [&](std::size_t i, int length, char32_t, std::optional<std::size_t>) {
        if (length <= 3)
            each(i, length, SequenceKey(bytes, i, length, table, *index));
        return false;
    });
}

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
        const std::optional<int> index = SweptEncodingIndex(*table);
        std::optional<XmlEncodingConflict> found = scan.malformed
                                                       ? FindUtf8AmongEightBit(bytes, *scan.pastAscii, *table, index)
                                                       : FindUtf8UnderEightBit(bytes, *scan.pastAscii, *table, index);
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
            const std::string_view word = TellWord(bytes, *table, *found);
            if (found->Kind == XmlEncodingConflict::TKind::MixedWithUtf8 && found->Unwritable.empty())
                found->RetypedRefused = RetypedWordRefused(word, *table, index);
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
