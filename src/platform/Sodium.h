#pragma once

namespace platform {

// Initialises libsodium once; throws Exception when it cannot be (no usable random source).
void RequireSodium();

} // namespace platform
