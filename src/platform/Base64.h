#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Standard Base64 (RFC 4648 alphabet, "=" padding) on one line.
std::string Base64Encode(std::string_view bytes);

// Decodes standard padded Base64; nullopt for anything else (a foreign character, a blank, a
// missing or extra "=", leftover bits that are not zero). "" decodes to no bytes.
std::optional<std::string> Base64Decode(std::string_view text);

} // namespace platform
