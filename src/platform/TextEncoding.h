#pragma once

#include "platform/Exception.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Bytes that cannot be converted from the encoding they are said to be in.
class EncodingError : public Exception {
public:
    EncodingError(const std::string& message, std::ptrdiff_t offset) : Exception(message), offset_(offset) {}
    // Offset of the first byte that is no character of the encoding; -1 when the encoding itself
    // is unknown.
    std::ptrdiff_t offset() const { return offset_; }

private:
    std::ptrdiff_t offset_;
};

// Converts bytes in the named encoding ("windows-1250", "ISO-8859-2", any name iconv knows) to
// UTF-8. Throws EncodingError, naming the encoding, when the name is not an encoding name iconv
// knows, and at the first byte that is no character of the encoding: nothing is guessed.
std::string ConvertToUtf8(std::string_view bytes, const std::string& encoding);

// True when iconv knows the encoding and reads every byte from 0x80 up as a character by itself, or
// as none (windows-1250, ISO-8859-2, US-ASCII); false for UTF-8, UTF-16 and every encoding in which
// such a byte may start a longer character. Never throws.
bool IsEightBitEncoding(const std::string& encoding);

// The offset of the first character past ASCII in UTF-8 `text` that the 8-bit `encoding`
// (IsEightBitEncoding) has as well; nothing when it has none of them, or is no such encoding.
// Bytes that are not UTF-8 are passed over. Never throws.
std::optional<std::size_t> FirstUtf8CharacterOfEncoding(std::string_view text, const std::string& encoding);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Appends the code point as UTF-8; the caller passes a Unicode scalar value.
void AppendUtf8(std::string& out, char32_t cp);
// The text cut to at most `limit` bytes, never inside a UTF-8 character.
std::string CutUtf8(std::string text, std::size_t limit);

// A byte as messages name it: "0x9A".
std::string HexByte(char c);

// The offset of the first byte that is not part of a well-formed UTF-8 sequence; nothing when the
// bytes are well-formed UTF-8.
std::optional<std::size_t> FirstMalformedUtf8(std::string_view bytes);

// True when the bytes are the start of one UTF-8 sequence and nothing more: a lead byte and fewer
// continuation bytes than it calls for, as at the end of a text cut short.
bool IsCutShortUtf8(std::string_view bytes);

// The bytes with every byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string ReplaceMalformedUtf8(std::string_view bytes);

// Converts Windows-1250 bytes to UTF-8; the five unassigned bytes become U+FFFD.
std::string Windows1250ToUtf8(std::string_view bytes);

// Converts UTF-16 code units (no byte-order mark) to UTF-8; an unpaired surrogate and an odd last
// byte become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);

// Converts UTF-8 to UTF-16 code units (no byte-order mark); a malformed byte becomes U+FFFD.
std::string Utf8ToUtf16(std::string_view text, bool bigEndian);

} // namespace platform
