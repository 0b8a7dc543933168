#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace mysql_client {

// The low count bytes of value at out, least significant first, as the protocol lays out its
// integers.
void StoreLittleEndian(std::uint64_t value, std::size_t count, std::uint8_t* out) noexcept;

// The protocol's length-encoded integer at out, which has room for 9 bytes; returns its size:
// 1 byte up to 250, then 0xFC and 2 bytes, 0xFD and 3 bytes, 0xFE and 8 bytes.
std::size_t StoreLengthEncoded(std::uint64_t value, std::uint8_t* out) noexcept;

// Builds a payload in memory; all integers little-endian.
class PacketWriter {
public:
    void WriteByte(std::uint8_t value) { FBytes.push_back(value); }
    void WriteInt16(std::uint16_t value) { WriteLittleEndian(value, 2); }
    void WriteInt24(std::uint32_t value) { WriteLittleEndian(value, 3); }
    void WriteInt32(std::uint32_t value) { WriteLittleEndian(value, 4); }
    void WriteBytes(std::span<const std::uint8_t> bytes);
    // The 8-bit text followed by a NUL byte.
    void WriteString(std::string_view text);
    void Fill(std::uint8_t value, std::size_t count) { FBytes.insert(FBytes.end(), count, value); }

    const std::vector<std::uint8_t>& Bytes() const noexcept { return FBytes; }
    // Room for count bytes in all, so that no copy is left behind by growing (a login's reply).
    void Reserve(std::size_t count) { FBytes.reserve(count); }
    // The bytes themselves, without a copy.
    std::vector<std::uint8_t> Take() && noexcept { return std::move(FBytes); }

private:
    void WriteLittleEndian(std::uint64_t value, std::size_t count);

    std::vector<std::uint8_t> FBytes;
};

}  // namespace mysql_client
