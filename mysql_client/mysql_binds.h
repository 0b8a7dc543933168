#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/exceptions.h"

namespace mysql_client {

// One value of the current row: where it lies in the row bytes.
struct TMySqlBind {
    bool IsNull = false;
    std::uint32_t Offset = 0;  // 0 for NULL
    std::uint32_t Length = 0;  // 0 for NULL
    std::uint8_t MyType = 0;
    int DbType = 0;
    bool Unicode = false;
};

// The row view handed upward: one bind per column and the address of the row bytes. Valid until
// the next fetch, which overwrites the bytes it points into.
struct TMySqlBinds {
    explicit TMySqlBinds(std::size_t columns) : Binds(columns) {}

    // The value of column n (from 0); inline, as readers take every value of every row through
    // it.
    const TMySqlBind& Column(std::size_t n) const {
        platform::Assert(n < Binds.size(), "Column index out of range");
        return Binds[n];
    }
    bool IsNull(std::size_t n) const { return Column(n).IsNull; }
    // The value's bytes in the row; empty for NULL.
    std::span<const std::uint8_t> Value(std::size_t n) const {
        const TMySqlBind& bind = Column(n);
        return {Buffer + bind.Offset, bind.Length};
    }

    std::vector<TMySqlBind> Binds;
    const std::uint8_t* Buffer = nullptr;
};

}  // namespace mysql_client
