/*
 * Defines the access point call bounds at their default values; tests may lower them.
 */
#include "accesspoint/AccessPointSettings.h"

std::int32_t ApiConnectTimeoutMs = 30000;
std::int32_t ApiReadTimeoutMs = 30000;
std::int32_t ApiTotalTimeoutMs = 120000;
std::size_t ApiMaxResponseBytes = std::size_t{64} << 20;
