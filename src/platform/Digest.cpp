/*
 * Hashes bytes with libsodium's SHA-256, after calling RequireSodium, and returns the digest as
 * lower-case hex.
 */
#include "platform/Digest.h"

#include "platform/Sodium.h"

#include <sodium.h>

namespace platform {

std::string Sha256Hex(std::string_view bytes)
{
    RequireSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Room for the NUL that sodium_bin2hex writes; pop_back then leaves the 64 digits.
    std::string hex(2 * sizeof digest + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest, sizeof digest);
    hex.pop_back();
    return hex;
}

} // namespace platform
