/*
 * Defines the shared access point call bounds, each starting from its declared default.
 */
#include "config/AccessPointSettings.h"

std::int32_t ApiConnectTimeoutMs = DefaultApiConnectTimeoutMs;
std::int32_t ApiReadTimeoutMs = DefaultApiReadTimeoutMs;
std::int32_t ApiTotalTimeoutMs = DefaultApiTotalTimeoutMs;
// The default answer limit is 64 shifted left by 20 bits, which is 67108864 bytes (64 MiB).
std::size_t ApiMaxResponseBytes = DefaultApiMaxResponseBytes;
