#include "mysql_client/packet_reader.h"

#include <cstring>

#include "mysql_client/mysql_errors.h"
#include "platform/format.h"

namespace mysql_client {

namespace {

constexpr std::uint8_t NullMarker = 0xFB;
constexpr std::uint8_t TwoByteMarker = 0xFC;
constexpr std::uint8_t ThreeByteMarker = 0xFD;
constexpr std::uint8_t EightByteMarker = 0xFE;
constexpr std::uint8_t InvalidMarker = 0xFF;

}  // namespace

const std::uint8_t* PacketReader::Take(std::size_t count, const char* reader) {
    if (Remaining() < count) {
        throw EMySqlException(
            CR_MALFORMED_PACKET,
            platform::Format("%s needs %zu bytes at position %zu of a %zu-byte packet", reader,
                             count, FPosition, FBytes.size()));
    }
    const std::uint8_t* bytes = FBytes.data() + FPosition;
    FPosition += count;
    return bytes;
}

std::uint64_t PacketReader::ReadLittleEndian(std::size_t count, const char* reader) {
    const std::uint8_t* bytes = Take(count, reader);
    std::uint64_t value = 0;
    for (std::size_t i = count; i-- > 0;) {
        value = value << 8 | bytes[i];
    }
    return value;
}

std::uint8_t PacketReader::PeekByte() const {
    PacketReader ahead = *this;
    return ahead.ReadByte();
}

std::uint8_t PacketReader::ReadByte() {
    return *Take(1, "ReadByte");
}

std::int16_t PacketReader::ReadInt16() {
    return static_cast<std::int16_t>(ReadLittleEndian(2, "ReadInt16"));
}

std::uint16_t PacketReader::ReadUInt16() {
    return static_cast<std::uint16_t>(ReadLittleEndian(2, "ReadUInt16"));
}

std::uint32_t PacketReader::ReadInt24() {
    return static_cast<std::uint32_t>(ReadLittleEndian(3, "ReadInt24"));
}

std::int32_t PacketReader::ReadInt32() {
    return static_cast<std::int32_t>(ReadLittleEndian(4, "ReadInt32"));
}

std::int64_t PacketReader::ReadInt64() {
    return static_cast<std::int64_t>(ReadLittleEndian(8, "ReadInt64"));
}

std::span<const std::uint8_t> PacketReader::ReadBytes(std::size_t count) {
    if (count == 0) {
        return {};
    }
    return {Take(count, "ReadBytes"), count};
}

void PacketReader::Skip(std::size_t count) {
    Take(count, "Skip");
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

LengthEncoded PacketReader::ReadLengthEncoded() {
    const std::size_t start = FPosition;
    const std::uint8_t marker = ReadByte();
    switch (marker) {
        case NullMarker:
            return std::nullopt;
        case TwoByteMarker:
            return ReadUInt16();
        case ThreeByteMarker:
            return ReadInt24();
        case EightByteMarker:
            return static_cast<std::uint64_t>(ReadInt64());
        case InvalidMarker:
            throw EMySqlException(
                CR_MALFORMED_PACKET,
                platform::Format("ReadFieldLength: invalid length marker 0xFF at position %zu",
                                 start));
        default:
            return marker;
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
