/*
 * Starts libsodium once per process and turns a failed start into an exception.
 */
#include "platform/Sodium.h"

#include "platform/Exception.h"

#include <sodium.h>

namespace platform {

void RequireSodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw Exception("Knižnicu libsodium nie je možné inicializovať.");
}

} // namespace platform
