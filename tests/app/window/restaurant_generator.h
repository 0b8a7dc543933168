#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace service_test {

// How the number columns of the restaurant database are typed: as db/schema.sql has them, or
// every one but the ids as VARCHAR(20) NULL, so that they may hold any text or NULL.
enum class TColumns { Integers, Texts };

// The database's tables and the statements that make them.
struct TSchema {
    std::vector<std::string> Tables;
    std::vector<std::string> Statements;
};

// db/schema.sql, its number columns typed as given.
TSchema MakeSchema(TColumns columns);

// The rows of a small restaurant as insert statements (UTF-8), deterministic for a seed: ids with
// gaps, rows of other orders inside an order's id range, references to rows that do not exist,
// names across the 15 and 45 character splits, odd printers, settings and payments. With text
// columns the numbers are sometimes near texts ("05", " 5", "5 ", "5.5"), other texts or NULL.
struct TRestaurant {
    // Every table but the print queue.
    std::vector<std::string> Tables;
    // The print queue, so that it can be restored between runs of its jobs.
    std::string Jobs;
    int JobCount = 0;
};

TRestaurant GenerateRestaurant(std::uint32_t seed, TColumns columns);

}  // namespace service_test
