#pragma once

#include <cstddef>

namespace mysql_client {

// The libraries under the logins (OpenSSL, libsodium) keep their working values on the stack
// below their caller and leave them there when they return: a digest's message schedule, the
// digits of a secret scalar, a PBKDF2 block. Whatever handles the password or what is derived
// from it runs in a frame of its own, and the stack it ran on is wiped before its result is
// handed back.

// How far below its caller such a computation may reach. The deepest, sha256_password's RSA
// encryption, was seen to reach 5.5 KiB in an optimised build, 6.4 KiB in a debug build and
// 10.7 KiB under AddressSanitizer, on each of OpenSSL's processor paths and on first calls too
// (the libraries setting up, the loader resolving their functions); the rest is left for other
// processors and library versions.
constexpr std::size_t LoginStackDepth = 16 * 1024;

// Zeroes LoginStackDepth bytes of the stack below the caller's frame.
void WipeStackBelow() noexcept;

namespace stack_wipe_detail {

// Never inlined, so that all compute keeps on the stack, spilled registers included, lies below
// the frame that wipes it.
template <typename Compute>
[[gnu::noinline]] auto InFrameOfItsOwn(Compute& compute) {
    return compute();
}

struct TWipeBelowAtExit {
    ~TWipeBelowAtExit() { WipeStackBelow(); }
};

}  // namespace stack_wipe_detail

// What compute() gives back, with the stack it ran on wiped, whether it returns or throws.
template <typename Compute>
auto WipeStackAfter(Compute compute) {
    const stack_wipe_detail::TWipeBelowAtExit wipe;
    return stack_wipe_detail::InFrameOfItsOwn(compute);
}

}  // namespace mysql_client
