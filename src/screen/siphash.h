// SipHash-1-3: one compression round per 8-byte block and three finalisation rounds, keyed
// by two 64-bit halves. Capture file names carry this hash of the capture's target and
// rectangle, so the same inputs always give the same name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace screen {

std::uint64_t siphash13(std::span<const std::uint8_t> message, std::uint64_t k0 = 0,
                        std::uint64_t k1 = 0);

}  // namespace screen
