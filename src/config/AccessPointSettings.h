#pragma once

#include <cstddef>
#include <cstdint>

// Bounds of every access point call. Settings loaded from peppol.ini; tests shorten them.
extern std::int32_t ApiConnectTimeoutMs;   // establishing a connection
extern std::int32_t ApiReadTimeoutMs;      // no byte of the answer arriving
extern std::int32_t ApiTotalTimeoutMs;     // one call from start to end, redirects included
extern std::size_t ApiMaxResponseBytes;    // largest answer accepted

// The values the settings above start with and fall back to.
inline constexpr std::int32_t DefaultApiConnectTimeoutMs = 30000;
inline constexpr std::int32_t DefaultApiReadTimeoutMs = 30000;
inline constexpr std::int32_t DefaultApiTotalTimeoutMs = 120000;
inline constexpr std::size_t DefaultApiMaxResponseBytes = std::size_t{64} << 20;
