#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text as one file-name component that stays in its folder: "/", "\", control characters
// (C0, DEL and C1) and every "." that follows another "." become "_", and a lone "." becomes "_".
// Everything else, non-ASCII letters included, is kept; "" stays "".
std::string SafeFileNameComponent(std::string_view text);

// True when the text is already such a component and not empty.
bool IsSafeFileNameComponent(std::string_view text);

} // namespace platform
