#include "platform/XmlDocument.h"

#include "platform/FileSnapshot.h"
#include "platform/TextEncoding.h"
#include "platform/XmlEncoding.h"
#include "platform/XmlWellFormedness.h"

#include <pugixml.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <system_error>
#include <type_traits>

namespace platform {
namespace {

// pugixml's node handle is the node pointer alone, yet makes and opens it only through calls into
// the library, which the reader would make for every node it passes. The two are copied as bits
// instead; the checks below stop the build should the handle ever hold more.
static_assert(std::is_trivially_copyable_v<pugi::xml_node> && std::is_standard_layout_v<pugi::xml_node> &&
              sizeof(pugi::xml_node) == sizeof(pugi::xml_node_struct*));

pugi::xml_node Wrap(pugi::xml_node_struct* node)
{
    return std::bit_cast<pugi::xml_node>(node);
}

pugi::xml_node_struct* Unwrap(pugi::xml_node node)
{
    return std::bit_cast<pugi::xml_node_struct*>(node);
}

std::string_view NameOf(pugi::xml_node node)
{
    if (node.type() != pugi::node_element)
        return {};
    return node.name();
}

// Which bytes may start a name part and which may follow: ASCII letters and "_" (digits, "-" and
// "." only after the first), and every byte of a non-ASCII UTF-8 character.
struct NameCharTable {
    bool start[256] = {};
    bool follow[256] = {};
    NameCharTable()
    {
        for (int c = 0; c < 256; ++c) {
            start[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
            follow[c] = start[c] || (c >= '0' && c <= '9') || c == '-' || c == '.';
        }
    }
};

const NameCharTable kNameChars;

// The length of a character XML 1.0 forbids at `i` (C0 controls other than tab, line feed and
// carriage return; U+FFFE and U+FFFF), 0 for an allowed one. Bytes below 0x20 never occur inside
// a multi-byte UTF-8 character, so a byte test is exact.
std::size_t ForbiddenAt(std::string_view text, std::size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20)
        return c == '\t' || c == '\n' || c == '\r' ? 0 : 1;
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
        return 3;
    return 0;
}

// `text` with a blank for every character XML 1.0 forbids: written as a character reference it
// would make the whole file unreadable. Returns `text` itself when it holds none.
std::string_view XmlCharacters(std::string_view text, std::string& buffer)
{
    std::size_t i = 0;
    while (i < text.size() && ForbiddenAt(text, i) == 0)
        ++i;
    if (i == text.size())
        return text;
    buffer.assign(text.substr(0, i));
    while (i < text.size()) {
        if (const std::size_t length = ForbiddenAt(text, i)) {
            buffer += ' ';
            i += length;
        } else {
            buffer += text[i++];
        }
    }
    return buffer;
}

// Sets the value of a text node or an attribute, with XmlCharacters of `value`; throws XmlError
// when the handle is empty (it could not be made) or the value cannot be stored.
template <class Target>
void SetXmlValue(Target target, std::string_view value)
{
    std::string buffer;
    const std::string_view written = XmlCharacters(value, buffer);
    if (!target || !target.set_value(written.data(), written.size()))
        throw XmlError("Nedostatok pamäte pre XML dokument.");
}

// One text or CDATA node, or nothing: the only content whose text can be read or set.
bool HoldsAtMostOneText(pugi::xml_node node, pugi::xml_node& text)
{
    text = node.first_child();
    if (!text)
        return true;
    if (text.next_sibling())
        return false;
    return text.type() == pugi::node_pcdata || text.type() == pugi::node_cdata;
}

// A zero-terminated "prefix:name" (or "name"), on the stack for the usual short names.
class NameBuffer {
public:
    NameBuffer(std::string_view prefix, std::string_view name)
    {
        const std::size_t length = prefix.size() + (prefix.empty() ? 0 : 1) + name.size();
        char* out = length < sizeof(small_) ? small_ : (large_.resize(length + 1), large_.data());
        if (!prefix.empty()) {
            prefix.copy(out, prefix.size());
            out[prefix.size()] = ':';
            out += prefix.size() + 1;
        }
        name.copy(out, name.size());
        out[name.size()] = '\0';
        text_ = length < sizeof(small_) ? small_ : large_.data();
    }
    NameBuffer(const NameBuffer&) = delete;
    NameBuffer& operator=(const NameBuffer&) = delete;
    const char* c_str() const { return text_; }

private:
    char small_[96];
    std::string large_;
    const char* text_ = small_;
};

XmlParseError ParseFailure(const std::string& status, std::ptrdiff_t offset, const std::filesystem::path& file,
                           std::optional<TextPosition> place = std::nullopt)
{
    std::string message = file.empty() ? "Text nie je platný XML dokument"
                                       : "Súbor '" + file.string() + "' nie je platný XML dokument";
    message += ": " + status;
    if (place)
        message += " (riadok " + std::to_string(place->Line) + ", stĺpec " + std::to_string(place->Column) + ")";
    message += ".";
    return XmlParseError(message, status, offset, file, place ? place->Line : 0, place ? place->Column : 0);
}

// Where byte `offset` of UTF-8 `text` lies; nothing for an offset of -1.
std::optional<TextPosition> PlaceIn(std::string_view text, std::ptrdiff_t offset)
{
    if (offset < 0)
        return std::nullopt;
    return PositionInText(text, static_cast<std::size_t>(offset));
}

// Where byte `offset` of `bytes` in `encoding` lies, its characters counted as that encoding
// reads those before it; as UTF-8 where they are none of its characters.
std::optional<TextPosition> PlaceInEncoded(std::string_view bytes, std::ptrdiff_t offset, const std::string& encoding)
{
    if (offset < 0)
        return std::nullopt;
    const std::string_view before = bytes.substr(0, static_cast<std::size_t>(offset));
    try {
        const std::string read = ConvertToUtf8(before, encoding);
        return PositionInText(read, read.size());
    } catch (const EncodingError&) {
        return PositionInText(bytes, static_cast<std::size_t>(offset));
    }
}

// Whether an attribute of this name binds `prefix`: "xmlns" binds "", "xmlns:p" binds "p".
// Compared in place: most attribute names are no declaration and differ at once.
// Whether an attribute of this name declares a namespace: "xmlns" or "xmlns:…".
bool IsDeclaration(const char* name)
{
    return name[0] == 'x' && name[1] == 'm' && name[2] == 'l' && name[3] == 'n' && name[4] == 's' &&
           (name[5] == '\0' || name[5] == ':');
}

bool DeclaresPrefix(const char* name, std::string_view prefix)
{
    if (!IsDeclaration(name))
        return false;
    const char* rest = name + 5;
    if (prefix.empty())
        return *rest == '\0';
    return *rest == ':' && std::strncmp(rest + 1, prefix.data(), prefix.size()) == 0 && rest[1 + prefix.size()] == '\0';
}

// A character reference, "&#233;" or "&#xE9;": the value it names (any past U+10FFFF as 0x110000)
// and its length.
struct CharacterReference {
    std::uint32_t value = 0;
    std::size_t length = 0;
};

// The character reference at the start of `text`; nothing when none starts there (other forms of
// "&#" are no reference).
std::optional<CharacterReference> CharacterReferenceAt(std::string_view text)
{
    if (text.size() < 3 || text[0] != '&' || text[1] != '#')
        return std::nullopt;
    std::size_t i = 2;
    const bool hex = text[i] == 'x';
    if (hex)
        ++i;
    const std::size_t first = i;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        const char lower = static_cast<char>(c | 0x20);
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (hex && lower >= 'a' && lower <= 'f')
            digit = static_cast<std::uint32_t>(lower - 'a' + 10);
        else
            break;
        value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
    }
    if (i == first || i == text.size() || text[i] != ';')
        return std::nullopt;
    return CharacterReference{value, i + 1};
}

// Whether the reference at the start of `text` ("&...") reads as well-formed UTF-8. pugixml
// writes the predefined entities as ASCII and leaves other entity names as they stand; a
// character reference it writes as the character named, which is malformed UTF-8 for a surrogate
// or a value past U+10FFFF. False also for any form of "&#" other than a plain reference: the
// tree itself is then checked.
bool ReadsAsWellFormedReference(std::string_view text)
{
    if (text.size() < 2 || text[1] != '#')
        return true;
    const auto reference = CharacterReferenceAt(text);
    return reference && reference->value <= 0x10FFFF && (reference->value < 0xD800 || reference->value > 0xDFFF);
}

// Whether XML 1.0 has the character: a reference to any other is no XML.
bool IsXmlCharacter(std::uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// What makes a text no XML though pugixml reads it without complaint, where it starts and how
// long it is.
struct TextFault {
    enum class TKind {
        ForbiddenCharacter,        // written as it is: a control, U+FFFE, U+FFFF
        ReferenceToNonCharacter,   // "&#0;", "&#xFFFE;", "&#xD800;"
        MalformedReference,        // "&#X41;", "&#12" without ';'
        UndeclaredEntity,          // "&foo;": a document without a DTD has XML's five only
        LoneAmpersand,             // "a & b": an '&' that begins no reference
    };
    TKind kind = TKind::ForbiddenCharacter;
    std::size_t offset = 0;
    std::size_t length = 0;
};

bool IsAsciiAlphanumeric(char c)
{
    const char lower = static_cast<char>(c | 0x20);
    return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'z');
}

// What is wrong with the '&' at `at` and the reference it begins; nothing when it begins a
// reference to a character XML allows or to one of its five entities, wherever it stands.
std::optional<TextFault> ReferenceFaultAt(std::string_view text, std::size_t at)
{
    using TKind = TextFault::TKind;
    const std::string_view rest = text.substr(at);
    if (rest.size() > 1 && rest[1] == '#') {
        if (const auto reference = CharacterReferenceAt(rest)) {
            if (IsXmlCharacter(reference->value))
                return std::nullopt;
            return TextFault{TKind::ReferenceToNonCharacter, at, reference->length};
        }
        // Shown as far as it looks like one: "&#", letters and digits, and a ';' ending them.
        std::size_t end = 2;
        while (end < rest.size() && IsAsciiAlphanumeric(rest[end]))
            ++end;
        if (end < rest.size() && rest[end] == ';')
            ++end;
        return TextFault{TKind::MalformedReference, at, end};
    }
    const auto nameByte = [](char c, bool first) {
        const auto u = static_cast<unsigned char>(c);
        return c == ':' || (first ? kNameChars.start[u] : kNameChars.follow[u]);
    };
    std::size_t end = 1;
    while (end < rest.size() && nameByte(rest[end], end == 1))
        ++end;
    if (end == 1 || end == rest.size() || rest[end] != ';')
        return TextFault{TKind::LoneAmpersand, at, 1};
    const std::string_view name = rest.substr(1, end - 1);
    if (name == "amp" || name == "lt" || name == "gt" || name == "apos" || name == "quot")
        return std::nullopt;
    return TextFault{TKind::UndeclaredEntity, at, end + 1};
}

// The first '&' in the texts and attribute values of `text` (UTF-8, or any encoding in which
// ASCII stands for itself) that begins no reference XML allows. What looks like one in a comment,
// a CDATA section or a processing instruction is none.
std::optional<TextFault> FindReferenceFaultInMarkup(std::string_view text)
{
    const auto past = [text](std::size_t from, std::string_view end) {
        const std::size_t found = text.find(end, from);
        return found == std::string_view::npos ? text.size() : found + end.size();
    };
    for (std::size_t i = 0; (i = text.find_first_of("<&", i)) != std::string_view::npos;) {
        const std::string_view rest = text.substr(i);
        if (rest.front() == '&') {
            if (const auto fault = ReferenceFaultAt(text, i))
                return fault;
            ++i;
        } else if (rest.starts_with("<!--")) {
            i = past(i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = past(i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = past(i + 2, "?>");
        } else {
            // A tag: its quoted values may hold '>', and references.
            for (++i; i < text.size() && text[i] != '>'; ++i) {
                if (text[i] != '"' && text[i] != '\'')
                    continue;
                const std::size_t close = std::min(text.find(text[i], i + 1), text.size());
                for (std::size_t amp = text.find('&', i + 1); amp < close; amp = text.find('&', amp + 1))
                    if (const auto fault = ReferenceFaultAt(text, amp))
                        return fault;
                i = close;
                if (i == text.size())
                    break;
            }
        }
    }
    return std::nullopt;
}

// The number of bytes from `p` on before the first at which a scan must stop: `Stops` tells of a
// byte (Byte) and of sixteen at once (Block, a mask), which are tested where the processor allows.
template <class Stops>
std::size_t RunBefore(const char* p, const char* end)
{
    const char* const start = p;
#if defined(__SSE2__)
    const auto stops = [](const char* at) { return Stops::Block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))); };
    // A scan passes over most of a document: four blocks tested at once.
    while (end - p >= 64 && _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(stops(p), stops(p + 16)),
                                                           _mm_or_si128(stops(p + 32), stops(p + 48)))) == 0)
        p += 64;
    while (end - p >= 16) {
        if (const int found = _mm_movemask_epi8(stops(p)))
            return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(found)));
        p += 16;
    }
#endif
    while (p < end && !Stops::Byte(static_cast<unsigned char>(*p)))
        ++p;
    return static_cast<std::size_t>(p - start);
}

// Any byte but plain ASCII, and '&'.
struct NonAsciiOrAmpersand {
    static bool Byte(unsigned char c) { return c >= 0x80 || c == '&'; }
#if defined(__SSE2__)
    static __m128i Block(__m128i block) { return _mm_or_si128(block, _mm_cmpeq_epi8(block, _mm_set1_epi8('&'))); }
#endif
};

// A byte that may begin a character XML forbids: a control but tab, line feed and carriage return,
// and the first byte of U+FFFE and U+FFFF in UTF-8.
struct MaybeForbidden {
    static bool Byte(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xEF; }
#if defined(__SSE2__)
    static __m128i Block(__m128i block)
    {
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block);
        const __m128i layout = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\t')),
                                                         _mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))),
                                            _mm_cmpeq_epi8(block, _mm_set1_epi8('\r')));
        return _mm_or_si128(_mm_andnot_si128(layout, control), _mm_cmpeq_epi8(block, _mm_set1_epi8('\xEF')));
    }
#endif
};

// The first character XML forbids written as it is, anywhere in UTF-8 `text`.
std::optional<TextFault> FindForbiddenCharacter(std::string_view text)
{
    const char* const end = text.data() + text.size();
    for (std::size_t i = 0; (i += RunBefore<MaybeForbidden>(text.data() + i, end)) < text.size(); ++i)
        if (const std::size_t length = ForbiddenAt(text, i))
            return TextFault{TextFault::TKind::ForbiddenCharacter, i, length};
    return std::nullopt;
}

// The first thing in `text` that makes it no XML though pugixml reads it: a character XML forbids,
// wherever it is written, or an '&' in a text or an attribute value that begins no reference XML
// allows. Two passes over a document that holds neither.
std::optional<TextFault> FindTextFault(std::string_view text)
{
    const std::optional<TextFault> character = FindForbiddenCharacter(text);
    const std::size_t before = character ? character->offset : text.size();
    // Nearly every '&' begins a reference that is right wherever it stands: the markup is looked
    // at only when one does not.
    std::size_t at = text.find('&');
    while (at < before && !ReferenceFaultAt(text, at))
        at = text.find('&', at + 1);
    if (at >= before)
        return character;
    const std::optional<TextFault> reference = FindReferenceFaultInMarkup(text);
    return reference && reference->offset < before ? reference : character;
}

// The reference `fault` names in `text`, a long one cut short between two characters.
std::string ShownReference(const TextFault& fault, std::string_view text)
{
    constexpr std::size_t kShown = 16;
    const std::string_view reference = text.substr(fault.offset, fault.length);
    if (reference.size() <= kShown)
        return std::string(reference);
    std::size_t cut = kShown - 1;
    while (cut > 0 && (static_cast<unsigned char>(reference[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(reference.substr(0, cut)) + "…";
}

// The status naming `fault` in `text`.
std::string Described(const TextFault& fault, std::string_view text)
{
    switch (fault.kind) {
    case TextFault::TKind::ForbiddenCharacter: {
        const std::uint32_t c = fault.length == 1 ? static_cast<unsigned char>(text[fault.offset])
                                                  : 0xFFFEu | (static_cast<unsigned char>(text[fault.offset + 2]) & 1u);
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        return "znak " + std::string(code) + ", ktorý XML nepripúšťa";
    }
    case TextFault::TKind::ReferenceToNonCharacter:
        return "odkaz " + ShownReference(fault, text) + " na znak, ktorý XML nepripúšťa";
    case TextFault::TKind::MalformedReference:
        return "odkaz " + ShownReference(fault, text) + " v tvare, ktorý XML nepripúšťa";
    case TextFault::TKind::UndeclaredEntity:
        return "odkaz " + ShownReference(fault, text) + " na entitu, ktorá nie je deklarovaná";
    case TextFault::TKind::LoneAmpersand:
        return "znak &, ktorý nezačína žiadny odkaz";
    }
    return {};
}

// Whether every name and value pugixml makes of UTF-8 `bytes` is well-formed UTF-8: the bytes
// are, and no character reference makes malformed UTF-8. One pass over the bytes. A false answer
// may be over-careful (the tree is then checked itself); a true one never is wrong.
bool ReadsAsWellFormedUtf8(std::string_view bytes)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    for (;;) {
        p += RunBefore<NonAsciiOrAmpersand>(p, end);
        if (p == end)
            return true;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '&') {
            if (!ReadsAsWellFormedReference(std::string_view(p, static_cast<std::size_t>(end - p))))
                return false;
            ++p;
        } else if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80) {
            p += 2; // the usual two-byte letter, á or š
        } else {
            // A sequence never holds an ASCII byte: a run of other bytes is checked whole.
            const char* run = p;
            while (p < end && static_cast<unsigned char>(*p) >= 0x80)
                ++p;
            if (!IsValidUtf8(std::string_view(run, static_cast<std::size_t>(p - run))))
                return false;
        }
    }
}

// The bytes converted to UTF-8 when their declaration names an encoding that pugixml would not
// read right itself (it knows the Unicode ones and Latin-1 only); nothing when pugixml takes the
// bytes as they are. Throws XmlParseError naming the encoding when they cannot be converted, and
// when they are UTF-8 under an 8-bit encoding's name, in whole or in a part that surely is UTF-8:
// nothing is guessed, and nothing garbled.
std::optional<std::string> ConvertedToUtf8(std::string_view bytes, const XmlReadOptions& options,
                                           const std::filesystem::path& file)
{
    if (options.decodedText)
        return std::nullopt;
    const std::string_view declared = DeclaredXmlEncoding(bytes);
    if (declared.empty() || ClassifyXmlEncodingName(declared) != XmlEncodingName::Other)
        return std::nullopt;
    using TEvidence = XmlEncodingConflict::TEvidence;
    if (const auto conflict = FindXmlEncodingConflict(bytes);
        conflict &&
        (conflict->Kind == XmlEncodingConflict::TKind::Utf8UnderEightBit ||
         conflict->Kind == XmlEncodingConflict::TKind::MixedWithUtf8) &&
        !(options.eitherReadingAsDeclared &&
          (conflict->Evidence == TEvidence::OrdinaryText || conflict->Evidence == TEvidence::HonestWordsToo)))
        // Where both readings are text (honest capitals such as "PÄŤ"), the bytes are not called UTF-8.
        throw XmlEncodingError(ParseFailure("deklarácia uvádza kódovanie '" + std::string(declared) +
                                                (conflict->Evidence == XmlEncodingConflict::TEvidence::HonestWordsToo
                                                     ? "', ale bajty sa dajú čítať aj ako UTF-8"
                                                 : conflict->Kind == XmlEncodingConflict::TKind::MixedWithUtf8
                                                     ? "', ale časť textu je v UTF-8"
                                                 : conflict->Evidence == XmlEncodingConflict::TEvidence::OrdinaryText
                                                     ? "', ale bajty sa dajú čítať aj ako UTF-8"
                                                     : "', ale bajty sú v UTF-8"),
                                            static_cast<std::ptrdiff_t>(conflict->Offset), file,
                                            PlaceIn(bytes, static_cast<std::ptrdiff_t>(conflict->Offset))),
                               *conflict);
    try {
        return ConvertToUtf8(bytes, std::string(declared));
    } catch (const EncodingError& failure) {
        throw ParseFailure(failure.what(), failure.offset(), file,
                           PlaceInEncoded(bytes, failure.offset(), std::string(declared)));
    }
}

// The text pugixml read, as UTF-8: the offsets it tells of a fault count its bytes. `input`
// itself when pugixml took it as UTF-8; else converted into `buffer`. Throws XmlParseError when
// the bytes are no text of the encoding pugixml found.
std::string_view Utf8Reading(std::string_view input, pugi::xml_encoding encoding, const std::filesystem::path& file,
                             std::string& buffer)
{
    const char* name = encoding == pugi::encoding_utf16_le   ? "UTF-16LE"
                       : encoding == pugi::encoding_utf16_be ? "UTF-16BE"
                       : encoding == pugi::encoding_utf32_le ? "UTF-32LE"
                       : encoding == pugi::encoding_utf32_be ? "UTF-32BE"
                       : encoding == pugi::encoding_latin1   ? "ISO-8859-1"
                                                             : nullptr;
    if (name == nullptr)
        return input;
    try {
        buffer = ConvertToUtf8(input, name);
    } catch (const EncodingError& failure) {
        throw ParseFailure(failure.what(), failure.offset(), file, PlaceInEncoded(input, failure.offset(), name));
    }
    return buffer;
}

// Throws XmlParseError at the first thing in UTF-8 `text` that makes it no XML: with `ownChecks`,
// a character XML forbids, written as it is or as a reference, a reference in a form XML does not
// know or to an entity no DTD declares, an '&' that begins no reference (pugixml takes these in
// and keeps them as they stand, and what is saved of it is no XML); with `wellFormed`, whatever
// libxml2 finds. Of the two, the one that comes first in the text; at the same place the own
// check's, which names the reference as written. Returns when a DOCTYPE that the options let
// pass stops libxml2 from telling anything.
void RefuseFirstFault(std::string_view text, bool ownChecks, bool wellFormed, const XmlReadOptions& options,
                      const std::filesystem::path& file)
{
    std::optional<XmlWellFormednessFault> found = wellFormed ? FindXmlWellFormednessFault(text) : std::nullopt;
    if (found && found->Doctype && !options.refuseDoctype)
        return;
    const std::optional<TextFault> own = ownChecks ? FindTextFault(text) : std::nullopt;
    if (own && (!found || own->offset <= found->Offset)) {
        const auto offset = static_cast<std::ptrdiff_t>(own->offset);
        throw ParseFailure(Described(*own, text), offset, file, PlaceIn(text, offset));
    }
    if (found) {
        const auto offset = static_cast<std::ptrdiff_t>(found->Offset);
        throw ParseFailure(found->Description, offset, file, PlaceIn(text, offset));
    }
}

unsigned ParseFlags()
{
    // Default parsing keeps CDATA and resolves only the predefined entities and character
    // references; the DOCTYPE is kept as a node so that it can be refused.
    return pugi::parse_default | pugi::parse_doctype;
}

// Parses `bytes` into `document`, in the encoding they are in. With the option
// replaceMalformedUtf8, returns whether the text parsed was shown to make only well-formed UTF-8
// (pugixml took it as UTF-8 as it stands, and one pass over it found nothing wrong).
bool Load(pugi::xml_document& document, std::string_view bytes, const XmlReadOptions& options,
          const std::filesystem::path& file)
{
    const std::optional<std::string> converted = ConvertedToUtf8(bytes, options, file);
    const std::string_view input = converted ? std::string_view(*converted) : bytes;
    // Checked before parsing, while the bytes are still in the processor's cache.
    const bool wellFormed = options.replaceMalformedUtf8 && ReadsAsWellFormedUtf8(input);
    // What was converted still names its old encoding, which pugixml must not act on.
    const pugi::xml_encoding encoding = converted || options.decodedText ? pugi::encoding_utf8 : pugi::encoding_auto;
    const pugi::xml_parse_result parsed = document.load_buffer(input.data(), input.size(), ParseFlags(), encoding);
    std::string buffer;
    if (!parsed) {
        // pugixml tells a fault in English, and often far from where it is (a NUL ends its
        // reading of the text): told by the checks that name it, where they find one.
        const std::string_view text = Utf8Reading(input, parsed.encoding, file, buffer);
        RefuseFirstFault(text, true, true, options, file);
        throw ParseFailure(parsed.description(), parsed.offset, file, PlaceIn(text, parsed.offset));
    }
    if (options.refuseDoctype) {
        for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_doctype)
                continue;
            const std::string_view text = Utf8Reading(input, parsed.encoding, file, buffer);
            // pugixml tells where the DOCTYPE's contents begin: the place shown is its "<!".
            const std::ptrdiff_t inside = child.offset_debug();
            const std::size_t start = inside < 0 ? std::string_view::npos
                                                 : text.substr(0, static_cast<std::size_t>(inside)).rfind("<!");
            const std::ptrdiff_t offset = start == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(start);
            throw ParseFailure(std::string(kDoctypeRefused), offset, file, PlaceIn(text, offset));
        }
    }
    if (options.refuseBadCharactersAndReferences || options.refuseNotWellFormed)
        RefuseFirstFault(Utf8Reading(input, parsed.encoding, file, buffer), options.refuseBadCharactersAndReferences,
                         options.refuseNotWellFormed, options, file);
    return wellFormed && parsed.encoding == pugi::encoding_utf8;
}

class StringWriter : public pugi::xml_writer {
public:
    explicit StringWriter(std::string& out) : out_(out) {}
    void write(const void* data, size_t size) override { out_.append(static_cast<const char*>(data), size); }

private:
    std::string& out_;
};

// Indentation grows with the square of the depth: a document nested many thousand levels deep
// would take gigabytes. Past this much indentation the layout is given up for the raw one.
constexpr std::size_t kIndentAllowance = 64 * 1024;

struct IndentTooLarge {};

// Collects indented output while its blanks and line breaks stay within twice the other bytes
// plus kIndentAllowance; throws IndentTooLarge the moment they do not, which ends the save.
class IndentLimitedWriter : public pugi::xml_writer {
public:
    explicit IndentLimitedWriter(std::string& out) : out_(out) {}
    void write(const void* data, size_t size) override
    {
        const char* bytes = static_cast<const char*>(data);
        std::size_t layout = 0;
        for (size_t i = 0; i < size; ++i)
            layout += bytes[i] == ' ' || bytes[i] == '\n' ? 1 : 0;
        layout_ += layout;
        other_ += size - layout;
        if (layout_ > 2 * other_ + kIndentAllowance)
            throw IndentTooLarge();
        out_.append(bytes, size);
    }

private:
    std::string& out_;
    std::size_t layout_ = 0;
    std::size_t other_ = 0;
};

} // namespace

XmlParseError::XmlParseError(const std::string& message, std::string status, std::ptrdiff_t offset,
                             std::filesystem::path file, std::size_t line, std::size_t column)
    : XmlError(message), status_(std::move(status)), offset_(offset), file_(std::move(file)), line_(line),
      column_(column)
{
}

void RefuseMisplacedXmlDeclaration(std::string_view bytes)
{
    std::size_t at = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const std::size_t start = at;
    while (at < bytes.size() && IsXmlBlank(bytes[at]))
        ++at;
    const std::string_view rest = bytes.substr(at);
    if (at == start || !rest.starts_with("<?xml") || rest.size() < 6 || (!IsXmlBlank(rest[5]) && rest[5] != '?'))
        return;
    const auto offset = static_cast<std::ptrdiff_t>(at);
    throw ParseFailure(std::string(kMisplacedDeclaration), offset, {}, PlaceIn(bytes, offset));
}

bool IsValidXmlName(std::string_view name)
{
    // One pass: a name part starts with a letter or "_", and at most one ":" joins two parts.
    bool partStart = true;
    bool colonSeen = false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ':') {
            if (partStart || colonSeen)
                return false;
            colonSeen = partStart = true;
        } else if (partStart ? kNameChars.start[u] : kNameChars.follow[u]) {
            partStart = false;
        } else {
            return false;
        }
    }
    return !partStart;
}

namespace {

bool IsBlank(const char* text)
{
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n')
            return false;
    return true;
}

// Prunes the children of `node`; true when `node` itself is left without content.
bool PruneChildren(pugi::xml_node node, std::string_view skipName = {})
{
    bool empty = true;
    for (pugi::xml_node child = node.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        switch (child.type()) {
        case pugi::node_element:
            if (!skipName.empty() && child.name() == skipName)
                empty = false;
            else if (PruneChildren(child))
                node.remove_child(child);
            else
                empty = false;
            break;
        case pugi::node_pcdata:
        case pugi::node_cdata:
            if (!IsBlank(child.value()))
                empty = false;
            break;
        default:
            break;
        }
        child = next;
    }
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute;) {
        const pugi::xml_attribute next = attribute.next_attribute();
        if (IsBlank(attribute.value()))
            node.remove_attribute(attribute);
        attribute = next;
    }
    return empty;
}

} // namespace

void XmlNode::RemoveEmptyContent(std::string_view skipName) const
{
    const pugi::xml_node node = Wrap(node_);
    if (node.type() == pugi::node_element)
        PruneChildren(node, skipName);
}

// ---- XmlNode ----

XmlNodeKind XmlNode::Kind() const
{
    switch (Wrap(node_).type()) {
    case pugi::node_null: return XmlNodeKind::None;
    case pugi::node_document: return XmlNodeKind::Document;
    case pugi::node_element: return XmlNodeKind::Element;
    case pugi::node_pcdata: return XmlNodeKind::Text;
    case pugi::node_cdata: return XmlNodeKind::CData;
    default: return XmlNodeKind::Other;
    }
}

std::string_view XmlNode::NodeName() const
{
    return NameOf(Wrap(node_));
}

std::string_view XmlNode::LocalName() const
{
    const std::string_view name = NodeName();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view XmlNode::Prefix() const
{
    const std::string_view name = NodeName();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

std::string XmlNode::NamespaceUri() const
{
    if (!IsElement())
        return {};
    return std::string(LookupNamespaceUri(Prefix()));
}

std::string_view XmlNode::LookupNamespaceUri(std::string_view prefix) const
{
    for (XmlNode node = *this; node.IsElement(); node = node.Parent())
        if (const std::optional<std::string_view> own = node.OwnNamespaceUri(prefix))
            return *own;
    if (prefix == "xml")
        return "http://www.w3.org/XML/1998/namespace";
    return {};
}

namespace {

bool DeclaresAnyPrefix(pugi::xml_node node)
{
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute())
        if (IsDeclaration(attribute.name()))
            return true;
    return false;
}

} // namespace

bool XmlNode::DeclaresNamespaces() const
{
    return DeclaresAnyPrefix(Wrap(node_));
}

XmlElementName XmlNode::ElementName() const
{
    const pugi::xml_node node = Wrap(node_);
    XmlElementName name;
    name.local = NameOf(node);
    if (const auto colon = name.local.find(':'); colon != std::string_view::npos) {
        name.prefix = name.local.substr(0, colon);
        name.local.remove_prefix(colon + 1);
    }
    name.declaresNamespaces = DeclaresAnyPrefix(node);
    return name;
}

std::optional<std::string_view> XmlNode::OwnNamespaceUri(std::string_view prefix) const
{
    for (pugi::xml_attribute attribute = Wrap(node_).first_attribute(); attribute;
         attribute = attribute.next_attribute())
        if (DeclaresPrefix(attribute.name(), prefix))
            return std::string_view(attribute.value());
    return std::nullopt;
}

XmlNode XmlNode::Parent() const
{
    return XmlNode(Unwrap(Wrap(node_).parent()));
}

XmlNode XmlNode::FirstChild() const
{
    return XmlNode(Unwrap(Wrap(node_).first_child()));
}

XmlNode XmlNode::NextSibling() const
{
    return XmlNode(Unwrap(Wrap(node_).next_sibling()));
}

std::vector<XmlNode> XmlNode::ChildNodes() const
{
    std::vector<XmlNode> children;
    for (pugi::xml_node child = Wrap(node_).first_child(); child; child = child.next_sibling())
        children.emplace_back(Unwrap(child));
    return children;
}

std::size_t XmlNode::ChildCount() const
{
    std::size_t count = 0;
    for (pugi::xml_node child = Wrap(node_).first_child(); child; child = child.next_sibling())
        ++count;
    return count;
}

bool XmlNode::IsTextElement() const
{
    const pugi::xml_node node = Wrap(node_);
    if (node.type() != pugi::node_element)
        return false;
    const pugi::xml_node child = node.first_child();
    return child && !child.next_sibling() && child.type() == pugi::node_pcdata;
}

std::string XmlNode::NodeValue() const
{
    const pugi::xml_node node = Wrap(node_);
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
        return node.value();
    if (IsTextElement())
        return node.first_child().value();
    return {};
}

std::string XmlNode::Text() const
{
    const pugi::xml_node node = Wrap(node_);
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
        return node.value();
    pugi::xml_node text;
    if (node.type() != pugi::node_element || !HoldsAtMostOneText(node, text))
        throw XmlError("Element '" + std::string(NodeName()) + "' nemá textový obsah.");
    return text ? text.value() : std::string();
}

std::optional<std::string_view> XmlNode::SoleText() const
{
    const pugi::xml_node node = Wrap(node_);
    if (node.type() != pugi::node_element)
        return std::nullopt;
    const pugi::xml_node child = node.first_child();
    if (Unwrap(child) == nullptr)
        return std::string_view();
    const pugi::xml_node_type type = child.type();
    if ((type != pugi::node_pcdata && type != pugi::node_cdata) || Unwrap(child.next_sibling()) != nullptr)
        return std::nullopt;
    return std::string_view(child.value());
}

void XmlNode::SetText(std::string_view value) const
{
    pugi::xml_node node = Wrap(node_);
    pugi::xml_node text;
    if (node.type() != pugi::node_element || !HoldsAtMostOneText(node, text))
        throw XmlError("Do elementu '" + std::string(NodeName()) + "' nemožno zapísať text.");
    if (!text)
        text = node.append_child(pugi::node_pcdata);
    SetXmlValue(text, value);
}

XmlNode XmlNode::AddChild(std::string_view name) const
{
    pugi::xml_node node = Wrap(node_);
    const pugi::xml_node_type type = node.type();
    if (type != pugi::node_element && type != pugi::node_document)
        throw XmlError("Element '" + std::string(name) + "' nemožno pridať: rodič nie je element.");
    if (!IsValidXmlName(name))
        throw XmlError("'" + std::string(name) + "' nie je platný názov XML elementu.");
    const std::string_view prefix = name.find(':') == std::string_view::npos ? Prefix() : std::string_view();
    const NameBuffer qualified(prefix, name);
    const pugi::xml_node child = node.append_child(qualified.c_str());
    if (!child)
        throw XmlError("Nedostatok pamäte pre XML dokument.");
    return XmlNode(Unwrap(child));
}

XmlNode XmlNode::AddTextChild(std::string_view name, std::string_view text) const
{
    const XmlNode child = AddChild(name);
    // A new element has no children: the text node can be appended without the checks of SetText.
    SetXmlValue(Wrap(child.node_).append_child(pugi::node_pcdata), text);
    return child;
}

std::string XmlNode::Attribute(std::string_view name) const
{
    const std::string key(name);
    return Wrap(node_).attribute(key.c_str()).value();
}

bool XmlNode::HasAttribute(std::string_view name) const
{
    const std::string key(name);
    return static_cast<bool>(Wrap(node_).attribute(key.c_str()));
}

void XmlNode::SetAttribute(std::string_view name, std::string_view value) const
{
    pugi::xml_node node = Wrap(node_);
    if (node.type() != pugi::node_element)
        throw XmlError("Atribút '" + std::string(name) + "' nemožno zapísať: uzol nie je element.");
    if (!IsValidXmlName(name))
        throw XmlError("'" + std::string(name) + "' nie je platný názov XML atribútu.");
    const NameBuffer key({}, name);
    pugi::xml_attribute attribute = node.attribute(key.c_str());
    if (!attribute)
        attribute = node.append_attribute(key.c_str());
    SetXmlValue(attribute, value);
}

// ---- XmlDocument ----

XmlDocument::XmlDocument() : document_(std::make_unique<pugi::xml_document>()) {}
XmlDocument::~XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;

XmlDocument XmlDocument::Parse(std::string_view text, const XmlReadOptions& options)
{
    if (text.size() > options.maxBytes)
        throw ParseFailure("dokument je väčší ako " + std::to_string(options.maxBytes) + " bajtov", -1, {});
    XmlDocument result;
    const bool wellFormed = Load(*result.document_, text, options, {});
    result.ReplaceMalformedUtf8AfterReading(wellFormed, options);
    return result;
}

XmlDocument XmlDocument::LoadFile(const std::filesystem::path& file, const XmlReadOptions& options)
{
    std::string bytes;
    try {
        bytes = ReadFileSnapshot(file, options.maxBytes, TLinks::Follow).Bytes;
    } catch (const FileReadError& failure) {
        // A file moved away after it was listed is no broken document: say what happened to it.
        if (failure.Kind() == FileReadError::TKind::Missing)
            throw XmlParseError("Súbor '" + file.string() + "' už neexistuje.", failure.what(), -1, file);
        if (failure.Kind() == FileReadError::TKind::TooLarge)
            throw ParseFailure("súbor je väčší ako " + std::to_string(options.maxBytes) + " bajtov", -1, file);
        // A disk's or a share's error, or a read cut short, tells nothing of the document.
        if (failure.Kind() == FileReadError::TKind::Failed)
            throw XmlParseError(failure.what(), failure.what(), -1, file);
        throw ParseFailure(failure.what(), -1, file);
    }
    XmlDocument result;
    const bool wellFormed = Load(*result.document_, bytes, options, file);
    result.ReplaceMalformedUtf8AfterReading(wellFormed, options);
    return result;
}

XmlNode XmlDocument::DocumentNode() const&
{
    return XmlNode(document_->internal_object());
}

XmlNode XmlDocument::DocumentElement() const&
{
    return XmlNode(Unwrap(document_->document_element()));
}

XmlNode XmlDocument::CreateDocumentElement(std::string_view name)
{
    if (document_->document_element())
        throw XmlError("Dokument už má koreňový element.");
    return DocumentNode().AddChild(name);
}

std::string XmlDocument::SaveToString(bool indent) const
{
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    if (indent) {
        std::string out = declaration + "\n";
        IndentLimitedWriter writer(out);
        try {
            document_->save(writer, "  ", pugi::format_no_declaration | pugi::format_indent, pugi::encoding_utf8);
            return out;
        } catch (const IndentTooLarge&) {
            // Falls through to the raw layout, which is linear in the document's size.
        }
    }
    std::string out = declaration;
    StringWriter writer(out);
    document_->save(writer, "  ", pugi::format_no_declaration | pugi::format_raw, pugi::encoding_utf8);
    return out;
}

void XmlDocument::ReplaceMalformedUtf8AfterReading(bool bytesShowWellFormedUtf8, const XmlReadOptions& options)
{
    // Nearly every document is well-formed: its bytes show it in one pass, and the tree is
    // walked only for one that may not be.
    if (options.replaceMalformedUtf8 && !bytesShowWellFormedUtf8)
        malformedUtf8Replaced_ = ReplaceMalformedUtf8();
}

std::size_t XmlDocument::ReplaceMalformedUtf8()
{
    std::size_t changed = 0;
    const auto repair = [&changed](const char* text, auto set) {
        const std::string_view bytes(text);
        if (IsValidUtf8(bytes))
            return;
        ++changed;
        set(platform::ReplaceMalformedUtf8(bytes).c_str());
    };
    // Iterative walk: a deeply nested document must not exhaust the stack.
    pugi::xml_node node = document_->first_child();
    while (node) {
        repair(node.name(), [&](const char* text) { node.set_name(text); });
        repair(node.value(), [&](const char* text) { node.set_value(text); });
        for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
            repair(attribute.name(), [&](const char* text) { attribute.set_name(text); });
            repair(attribute.value(), [&](const char* text) { attribute.set_value(text); });
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling())
            node = node.parent() == *document_ ? pugi::xml_node() : node.parent();
        if (node)
            node = node.next_sibling();
    }
    return changed;
}

} // namespace platform
