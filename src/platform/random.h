// The operating system's cryptographic random generator.
// Linux: getrandom(2). Windows: BCryptGenRandom with the system-preferred RNG.
#pragma once

#include <cstdint>
#include <span>

#include "lib/result.h"

namespace tevara::platform {

// Fills `out` completely with cryptographically secure random bytes.
Status fill_random(std::span<std::uint8_t> out);

}  // namespace tevara::platform
