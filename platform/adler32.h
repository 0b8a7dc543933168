#pragma once

#include <cstdint>
#include <span>

namespace platform {

// The Adler-32 checksum (RFC 1950) of bytes, continuing from adler (1 for a new sum), 16 bytes
// a step with SSE2 where the machine has it: the check that ends every zlib stream. zlib's own
// adler32() takes a byte a step, which costs the compressed protocol's fetch some 7% more CPU
// time (10% more instructions) than this.
std::uint32_t Adler32(std::span<const std::uint8_t> bytes, std::uint32_t adler = 1) noexcept;

}  // namespace platform
