#pragma once

#include <string>
#include <string_view>

namespace platform {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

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
