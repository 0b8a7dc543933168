#include "mysql_client/packet_writer.h"

namespace mysql_client {

void StoreLittleEndian(std::uint64_t value, std::size_t count, std::uint8_t* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = std::uint8_t(value >> (8 * i));
    }
}

std::size_t StoreLengthEncoded(std::uint64_t value, std::uint8_t* out) noexcept {
    if (value <= 250) {
        out[0] = std::uint8_t(value);
        return 1;
    }
    std::size_t size = 8;
    if (value <= 0xFFFF) {
        out[0] = 0xFC;
        size = 2;
    } else if (value <= 0xFFFFFF) {
        out[0] = 0xFD;
        size = 3;
    } else {
        out[0] = 0xFE;
    }
    StoreLittleEndian(value, size, out + 1);
    return 1 + size;
}

void PacketWriter::WriteBytes(std::span<const std::uint8_t> bytes) {
    FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
}

void PacketWriter::WriteString(std::string_view text) {
    FBytes.insert(FBytes.end(), text.begin(), text.end());
    FBytes.push_back(0);
}

void PacketWriter::WriteLittleEndian(std::uint64_t value, std::size_t count) {
    const std::size_t end = FBytes.size();
    FBytes.resize(end + count);
    StoreLittleEndian(value, count, FBytes.data() + end);
}

}  // namespace mysql_client
