#pragma once

#include <string>
#include <string_view>
#include <vector>

// What stands in a masked text where a secret stood.
inline constexpr const char* kSecretMask = "***";

// The text with every occurrence of each non-empty secret replaced by kSecretMask, in the form
// given and in the form it takes inside a JSON string (an error page may quote the request's
// body). Longer secrets are masked first, so that one holding another is masked whole.
std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets);
