#include "platform/adler32.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

constexpr std::uint32_t Base = 65521;
// The most bytes whose sums cannot overflow 32 bits before they are reduced modulo Base.
constexpr std::size_t MaxRun = 5552;
constexpr std::size_t Step = 16;

#if defined(__SSE2__)
// Sums whole steps of bytes into a and b (both below Base on entry, 64 bits wide here), for
// runs no longer than MaxRun. Per step of 16 bytes x0..x15 taken after n earlier bytes:
// a grows by their sum, and b by 16 times the sum of the earlier steps' bytes and by
// 16 x0 + 15 x1 + ... + 1 x15; b also grows by the starting a once per byte.
void SumSteps(const std::uint8_t* bytes, std::size_t steps, std::uint64_t& a, std::uint64_t& b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i firstWeights = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
    const __m128i lastWeights = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    __m128i sums = zero;          // the bytes, in two 64-bit halves
    __m128i earlierSums = zero;   // at each step, the sums of the steps before it
    __m128i weightedSums = zero;  // four 32-bit parts
    for (std::size_t i = 0; i < steps; ++i) {
        const __m128i step = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i * Step));
        earlierSums = _mm_add_epi32(earlierSums, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(step, zero));
        weightedSums = _mm_add_epi32(weightedSums,
                                     _mm_madd_epi16(_mm_unpacklo_epi8(step, zero), firstWeights));
        weightedSums =
            _mm_add_epi32(weightedSums, _mm_madd_epi16(_mm_unpackhi_epi8(step, zero), lastWeights));
    }
    alignas(16) std::uint32_t lanes[4];
    const auto total = [&lanes](__m128i vector) {
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), vector);
        return std::uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    };
    b += a * steps * Step + total(earlierSums) * Step + total(weightedSums);
    a += total(sums);
}
#endif

}  // namespace

std::uint32_t Adler32(std::span<const std::uint8_t> bytes, std::uint32_t adler) noexcept {
    std::uint64_t a = adler & 0xFFFF;
    std::uint64_t b = adler >> 16;
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        std::size_t run = std::min(left, MaxRun);
        left -= run;
#if defined(__SSE2__)
        const std::size_t steps = run / Step;
        SumSteps(data, steps, a, b);
        data += steps * Step;
        run -= steps * Step;
#endif
        for (; run > 0; --run) {
            a += *data++;
            b += a;
        }
        a %= Base;
        b %= Base;
    }
    return std::uint32_t(b << 16 | a);
}

}  // namespace platform
