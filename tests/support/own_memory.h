#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace test_support {

// Bytes the tests must not hold themselves while they look for them: kept xor'ed with a mask,
// so that the search has no copy of them to find.
class MaskedBytes {
public:
    static constexpr std::uint8_t Mask = 0xA5;

    MaskedBytes() = default;
    // Masks the bytes; the caller wipes its own.
    explicit MaskedBytes(std::span<const std::uint8_t> plain);

    std::size_t Size() const { return FMasked.size(); }
    // The plain byte at i, for writing it out to where it is needed.
    std::uint8_t At(std::size_t i) const { return FMasked[i] ^ Mask; }

private:
    friend std::vector<std::uintptr_t> FindInOwnMemory(const MaskedBytes& needle);
    std::vector<std::uint8_t> FMasked;
};

// The addresses in this process's memory where the bytes lie, read through /proc/self/maps and
// /proc/self/mem: every readable mapping, the stacks and the heap among them, but for the
// search's own buffer.
std::vector<std::uintptr_t> FindInOwnMemory(const MaskedBytes& needle);

}  // namespace test_support
