#pragma once

#include <string>
#include <string_view>

namespace platform {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Converts Windows-1250 bytes to UTF-8; the five unassigned bytes become U+FFFD.
std::string Windows1250ToUtf8(std::string_view bytes);

} // namespace platform
