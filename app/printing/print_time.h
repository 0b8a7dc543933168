#pragma once

#include <chrono>

namespace app {

// Receipt printers print 150 to 300 mm of paper a second; 50 mm (400 dots at 203 dpi) leaves
// room for the slowest and for a roll that drags.
constexpr int ConservativeDotsPerSecond = 400;

// How long a document dots high takes to come out at dotsPerSecond.
inline std::chrono::milliseconds PrintTime(int dots, int dotsPerSecond) {
    return std::chrono::milliseconds(dotsPerSecond > 0 ? 1000LL * dots / dotsPerSecond : 0);
}

}  // namespace app
