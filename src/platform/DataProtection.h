#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Protection of small secrets bound to this account on this machine: a random key of 32 bytes in
// a file of its own (0600, folder 0700), created on first use. Data protected here cannot be
// read back with another key, so a settings file copied elsewhere loses its secrets.

// The key file: the one set by SetDataProtectionKeyFile, else
// $XDG_DATA_HOME/viverada/protection.key ($XDG_DATA_HOME defaults to ~/.local/share).
// Throws Exception when no home folder is known.
std::filesystem::path DataProtectionKeyFile();

// Uses `file` as the key file (tests); an empty path goes back to the default.
void SetDataProtectionKeyFile(std::filesystem::path file);

// Encrypts and authenticates `plain` (nonce followed by the sealed box). Two calls on the same
// text give different results. Creates the key when there is none; throws Exception when the
// key cannot be created or read.
std::string ProtectData(std::string_view plain);

// The protected data's text, or nullopt when it was not protected with this key or is damaged.
// Throws Exception when the key file is missing or cannot be read.
std::optional<std::string> UnprotectData(std::string_view protectedData);

// A tag vouching that this account's program wrote `data` for `purpose` (eight characters, one
// per kind of data): a keyed hash with a key derived from the protection key, as 64 hexadecimal
// digits. Creates the
// key when there is none; throws Exception when the key cannot be created or read.
std::string AuthenticationTag(std::string_view purpose, std::string_view data);

// True when `tag` is AuthenticationTag(purpose, data) under this account's key; false for any other
// tag and when no key exists (nothing was vouched for then). Throws Exception when the key cannot be
// read now.
bool IsAuthenticationTag(std::string_view purpose, std::string_view data, std::string_view tag);

} // namespace platform
