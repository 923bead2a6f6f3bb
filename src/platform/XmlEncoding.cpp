#include "platform/XmlEncoding.h"

#include "platform/TextEncoding.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

bool IsXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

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
        if (!scan.pastAscii || scan.malformed)
            return std::nullopt;
        // Only a letter the encoding has tells of UTF-8 written under its name: read as declared
        // it would turn into others. Honest capitals form UTF-8 only of letters it lacks.
        const auto letter = FirstUtf8CharacterOfEncoding(bytes.substr(*scan.pastAscii), conflict.Declared);
        if (!letter)
            return std::nullopt;
        conflict.Kind = XmlEncodingConflict::TKind::Utf8UnderEightBit;
        conflict.Offset = *scan.pastAscii + *letter;
        return conflict;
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
