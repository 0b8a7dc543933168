#include "mysql_client/packet_reader.h"

#include <cstring>

#include "mysql_client/mysql_errors.h"
#include "platform/format.h"

namespace mysql_client {

namespace {

constexpr std::uint8_t TwoByteMarker = 0xFC;
constexpr std::uint8_t ThreeByteMarker = 0xFD;
constexpr std::uint8_t EightByteMarker = 0xFE;

}  // namespace

void PacketReader::Overrun(std::size_t count, const char* reader) const {
    throw EMySqlException(
        CR_MALFORMED_PACKET,
        platform::Format("%s needs %zu bytes at position %zu of a %zu-byte packet", reader, count,
                         FPosition, FBytes.size()));
}

std::string PacketReader::ReadString(std::size_t count) {
    const std::uint8_t* bytes = Take(count, "ReadString");
    return std::string(reinterpret_cast<const char*>(bytes), count);
}

std::string PacketReader::ReadString() {
    const std::size_t remaining = Remaining();
    if (remaining == 0) {
        return {};
    }
    const char* start = reinterpret_cast<const char*>(FBytes.data() + FPosition);
    const char* nul = static_cast<const char*>(std::memchr(start, 0, remaining));
    const std::size_t length = nul ? std::size_t(nul - start) : remaining;
    FPosition += length + (nul ? 1 : 0);
    return std::string(start, length);
}

LengthEncoded PacketReader::ReadLongerLengthEncoded(std::uint8_t marker) {
    switch (marker) {
        case NullMarker:
            return std::nullopt;
        case TwoByteMarker:
            return ReadUInt16();
        case ThreeByteMarker:
            return ReadInt24();
        case EightByteMarker:
            return static_cast<std::uint64_t>(ReadInt64());
        default:  // 0xFF, the only marker left
            throw EMySqlException(
                CR_MALFORMED_PACKET,
                platform::Format("ReadFieldLength: invalid length marker 0xFF at position %zu",
                                 FPosition - 1));
    }
}

void PacketReader::ExpectEnd(const char* what) const {
    if (Remaining() > 0) {
        throw EMySqlException(
            CR_MALFORMED_PACKET,
            platform::Format("%s: %zu bytes left over after position %zu of a %zu-byte packet",
                             what, Remaining(), FPosition, FBytes.size()));
    }
}

std::size_t PacketReader::LengthEncodedSize(std::uint8_t marker) noexcept {
    switch (marker) {
        case TwoByteMarker:
            return 3;
        case ThreeByteMarker:
            return 4;
        case EightByteMarker:
            return 9;
        default:
            return 1;
    }
}

std::uint64_t BitValue(std::span<const std::uint8_t> bytes) noexcept {
    std::uint64_t value = 0;
    for (const std::uint8_t byte : bytes) {
        value = value << 8 | byte;
    }
    return value;
}

}  // namespace mysql_client
