#pragma once

#include <cstdint>
#include <span>

namespace platform {

// The Adler-32 checksum (RFC 1950) of bytes, continuing from adler (1 for a new sum), 16 bytes
// a step with SSE2 where the machine has it: the check that ends every zlib stream, and the
// larger part of inflating the short streams of the compressed protocol when computed a byte at
// a time.
std::uint32_t Adler32(std::span<const std::uint8_t> bytes, std::uint32_t adler = 1) noexcept;

}  // namespace platform
