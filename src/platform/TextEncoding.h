#pragma once

#include "platform/Exception.h"

#include <array>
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

// The characters an 8-bit encoding reads the bytes 0x80..0xFF as, at the byte less 0x80;
// kNoCharacter where a byte stands for none (windows-1250's 0x81).
using EightBitTable = std::array<char32_t, 128>;
inline constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// The table of an 8-bit `encoding` (IsEightBitEncoding); nothing when it is no such encoding or
// iconv does not know it. Never throws.
std::optional<EightBitTable> EightBitCharacterTable(const std::string& encoding);

// The bytes as the 8-bit encoding of `table` reads them, for a message: a byte that stands for no
// character, for a control character, or for a no-break space or a soft hyphen, which show as
// nothing or a blank, written as "\x81".
std::string ShownEightBitReading(std::string_view bytes, const EightBitTable& table);

// True for a control character: C0, DEL and C1 (U+0080..U+009F).
bool IsControlCharacter(char32_t cp);

// The length of the well-formed UTF-8 sequence at `i` (below the size of `bytes`), its code point
// in `cp`; 0 when the bytes there are not one (stray or missing continuation, overlong form,
// surrogate, beyond U+10FFFF).
int DecodeUtf8At(std::string_view bytes, std::size_t i, char32_t& cp);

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
