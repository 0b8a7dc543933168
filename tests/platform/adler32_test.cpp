#include "platform/adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Filled(std::size_t count, std::uint32_t seed) {
    Bytes bytes(count);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = std::uint8_t(state >> 24);
    }
    return bytes;
}

std::uint32_t Reference(const Bytes& bytes, std::uint32_t adler = 1) {
    return std::uint32_t(adler32(adler, bytes.data(), uInt(bytes.size())));
}

// Lengths around the 16-byte steps and the runs after which the sums are reduced, in bytes that
// vary and in 0xFF bytes, the largest sums there are.
TEST(Adler32, AgreesWithZlibAtEveryBoundary) {
    for (const std::size_t length :
         {0, 1, 15, 16, 17, 31, 32, 100, 5551, 5552, 5553, 5568, 11104, 11105, 65536, 200003}) {
        SCOPED_TRACE(length);
        const Bytes varied = Filled(length, std::uint32_t(length));
        EXPECT_EQ(platform::Adler32(varied), Reference(varied));
        const Bytes largest(length, 0xFF);
        EXPECT_EQ(platform::Adler32(largest), Reference(largest));
    }
}

TEST(Adler32, ContinuesFromAnEarlierSum) {
    const Bytes bytes = Filled(40000, 7);
    for (const std::size_t cut : {0, 1, 16, 5000, 5552, 39999}) {
        SCOPED_TRACE(cut);
        const std::uint32_t first = platform::Adler32({bytes.data(), cut});
        EXPECT_EQ(platform::Adler32({bytes.data() + cut, bytes.size() - cut}, first),
                  Reference(bytes));
    }
    EXPECT_EQ(platform::Adler32(bytes, 0xFFF0FFF0), Reference(bytes, 0xFFF0FFF0));
}

}  // namespace
