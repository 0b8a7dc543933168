#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Waits, bounded, until the condition holds, looking again after each pause; whether it did.
inline bool Within(int milliseconds, const std::function<bool()>& condition,
                   std::chrono::milliseconds pause = std::chrono::milliseconds(100)) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
    return true;
}

}  // namespace test_support
