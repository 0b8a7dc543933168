#include "bench/figure_table.h"

#include <algorithm>
#include <cstdio>

namespace bench {

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

TFigureTable::TFigureTable(std::string title, std::string unit) {
    FRows.push_back({std::move(title), std::move(unit), "next to"});
}

void TFigureTable::Add(std::string what, std::string measured, std::string beside) {
    FRows.push_back({std::move(what), std::move(measured), std::move(beside)});
}

void TFigureTable::Print() const {
    std::array<std::size_t, 3> widths = {};
    for (const auto& row : FRows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    for (std::size_t i = 0; i < FRows.size(); ++i) {
        const auto& row = FRows[i];
        std::printf("| %-*s | %*s | %-*s |\n", int(widths[0]), row[0].c_str(), int(widths[1]),
                    row[1].c_str(), int(widths[2]), row[2].c_str());
        if (i == 0) {
            std::printf("|%s|%s:|%s|\n", std::string(widths[0] + 2, '-').c_str(),
                        std::string(widths[1] + 1, '-').c_str(),
                        std::string(widths[2] + 2, '-').c_str());
        }
    }
    std::fflush(stdout);
}

}  // namespace bench
