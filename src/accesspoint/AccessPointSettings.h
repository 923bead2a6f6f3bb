#pragma once

#include <cstddef>
#include <cstdint>

// Bounds of every access point call. Plain settings with their defaults; tests shorten them.
extern std::int32_t ApiConnectTimeoutMs;   // establishing a connection (30 s)
extern std::int32_t ApiReadTimeoutMs;      // no byte of the answer arriving (30 s)
extern std::int32_t ApiTotalTimeoutMs;     // one call from start to end, redirects included (120 s)
extern std::size_t ApiMaxResponseBytes;    // largest answer accepted (64 MiB)
