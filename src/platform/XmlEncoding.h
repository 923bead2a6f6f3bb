#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The encoding named by the XML declaration at the very start of the bytes; "" when there is
// none. Bytes that start with a byte order mark, or in UTF-16 or UTF-32, have none here: pugixml
// tells those encodings itself.
std::string_view DeclaredXmlEncoding(std::string_view bytes);

// How the XML layer reads bytes whose declaration names an encoding.
enum class XmlEncodingName {
    Utf8,    // UTF-8 or its ASCII subset: read as the bytes stand
    Unicode, // UTF-16 or UTF-32 (UCS-2, UCS-4): told by the bytes themselves; over bytes that start
             // in ASCII read as they stand, their writer having named the text it held in memory
    Other,   // converted from the encoding named
};

// The kind of an encoding name, whatever its letter case.
XmlEncodingName ClassifyXmlEncodingName(std::string_view name);

// How the bytes of a document contradict the encoding it declares.
struct XmlEncodingConflict {
    enum class TKind {
        Utf8UnderEightBit, // an 8-bit encoding declared, every byte past ASCII part of a UTF-8 letter,
                           // and some of those letters ones the encoding has too
        NotUtf8,           // UTF-8 by its declaration or byte order mark, with bytes that are not UTF-8
        NotUtf8UnderUnicode, // UTF-16 or UTF-32 declared over bytes that start in ASCII, so read as
                             // UTF-8, with bytes that are not UTF-8
    };
    TKind Kind = TKind::NotUtf8;
    std::string Declared;       // the encoding as the declaration names it; "" when there is none
    bool ByteOrderMark = false; // the bytes start with UTF-8's byte order mark
    // The first UTF-8 letter the 8-bit encoding has too (Utf8UnderEightBit); the first byte that
    // is not UTF-8 (the others).
    std::size_t Offset = 0;
};

// The conflict between the bytes of a document and the encoding the XML layer reads them in, by
// their byte order mark or declaration (none means UTF-8, and so does US-ASCII); nothing when they
// agree. UTF-8 under an 8-bit encoding's name is a conflict only when some UTF-8 letter is one
// the encoding has: honest capitals such as "VÝŠKA" in windows-1250 read as UTF-8 too, but only as
// letters no text in that encoding could hold. UTF-16 and UTF-32 that the bytes tell themselves
// (a byte order mark, NULs), an encoding of several bytes or one iconv does not know, and bytes
// that end inside a UTF-8 sequence (a file still being written, no document yet) give nothing.
std::optional<XmlEncodingConflict> FindXmlEncodingConflict(std::string_view bytes);

} // namespace platform
