#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace test_support {

// Bytes of printer commands, written as the tables of a command reference write them.
using TBytes = std::vector<std::uint8_t>;

inline TBytes Bytes(std::initializer_list<int> values) {
    TBytes bytes;
    for (const int value : values) {
        bytes.push_back(std::uint8_t(value));
    }
    return bytes;
}

inline TBytes operator+(TBytes left, const TBytes& right) {
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

}  // namespace test_support
