#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

    std::vector<TMySqlBind> Binds;
    const std::uint8_t* Buffer = nullptr;
};

}  // namespace mysql_client
