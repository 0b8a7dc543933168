#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

// What a computation leaves on the stack it ran on: it runs on a stack of its own, filled with
// one byte value before, twice on one input and once on another of the same length, and the
// bytes that differ afterwards are what it left of its input, or of the chance it drew.
namespace test_support {

// The work's registers are set up for x86-64 only: elsewhere the caller's registers could reach
// the stack through those a function saves there.
#if defined(__x86_64__)
constexpr bool StackResidueMeasurable = true;
#else
constexpr bool StackResidueMeasurable = false;
#endif

// The longest input the work can be given.
constexpr std::size_t MaxStackWorkInput = 256;

// A computation of its input, which it must not keep: it wipes whatever it gets back.
using TStackWork = std::function<void(std::span<const std::uint8_t> input)>;

struct TStackResidue {
    // The bytes of the stack that differ after runs on two inputs, and not after two runs on
    // the same: they depend on the input.
    std::size_t dependent = 0;
    // The bytes that differ after two runs on the same input: they depend on random bytes the
    // work drew (and on the input too, maybe, when it mixes both).
    std::size_t varying = 0;
    // How far below the top of its stack the work wrote at most in those runs (the work's own
    // frames included): what a wipe after it must reach.
    std::size_t depth = 0;
};

// Runs work once to let libraries and the loader set themselves up, then on two inputs of
// length bytes (at most MaxStackWorkInput), the first twice, each time at the same address, on a
// freshly filled stack of 64 KiB and in a child process forked from the same state.
TStackResidue StackResidueOf(const TStackWork& work, std::size_t length);

}  // namespace test_support
