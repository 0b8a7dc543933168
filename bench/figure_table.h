#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// The value with that many decimals: "2.5".
std::string Fixed(double value, int decimals = 1);

// The values joined by " / ", as a row gives one for each printer: "1.0 / 2.5 / 0.0 / 3.1".
template <typename T, std::size_t N>
std::string Joined(const std::array<T, N>& values, int decimals) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        text += (i ? " / " : "") + Fixed(double(values[i]), decimals);
    }
    return text;
}

// A scenario's figures as a Markdown table: what, the figures measured (in the unit its header
// names), what they stand next to.
class TFigureTable {
public:
    explicit TFigureTable(std::string title, std::string unit = "s");

    void Add(std::string what, std::string measured, std::string beside = {});
    // To standard output, flushed.
    void Print() const;

private:
    std::vector<std::array<std::string, 3>> FRows;
};

}  // namespace bench
