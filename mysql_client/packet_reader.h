#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace mysql_client {

// A length-encoded integer as read: its value, or std::nullopt for the NULL marker 0xFB. Every
// value the encoding can carry, 2^64 - 1 included, is a number.
using LengthEncoded = std::optional<std::uint64_t>;

// count (at most 8) bytes as a little-endian number.
inline std::uint64_t LoadLittleEndian(const std::uint8_t* bytes, std::size_t count) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = count; i-- > 0;) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// A cursor over the bytes of one packet payload, reading the protocol's little-endian integers,
// strings and length-encoded integers.
//
// Every read checks the bounds: one that would pass the end raises EMySqlException 2027
// (malformed packet) naming the reader, the position and the packet's length, and moves nothing.
// The position may be set past the end; nothing can be read from there.
class PacketReader {
public:
    explicit PacketReader(std::span<const std::uint8_t> bytes, std::size_t position = 0) noexcept
        : FBytes(bytes), FPosition(position) {}

    std::size_t Position() const noexcept { return FPosition; }
    std::size_t Length() const noexcept { return FBytes.size(); }
    std::size_t Remaining() const noexcept {
        return FBytes.size() > FPosition ? FBytes.size() - FPosition : 0;
    }
    bool AtEnd() const noexcept { return Remaining() == 0; }

    // The hot readers are inline: decoders call them per value, and each is a bounds check and
    // a load. What they raise is built out of line.

    // The next byte, left to be read.
    std::uint8_t PeekByte() const {
        if (AtEnd()) {
            Overrun(1, "ReadByte");
        }
        return FBytes[FPosition];
    }
    std::uint8_t ReadByte() {
        const std::uint8_t byte = PeekByte();
        ++FPosition;
        return byte;
    }
    std::int16_t ReadInt16() { return static_cast<std::int16_t>(ReadLittleEndian(2, "ReadInt16")); }
    std::uint16_t ReadUInt16() {
        return static_cast<std::uint16_t>(ReadLittleEndian(2, "ReadUInt16"));
    }
    std::uint32_t ReadInt24() {
        return static_cast<std::uint32_t>(ReadLittleEndian(3, "ReadInt24"));
    }
    std::int32_t ReadInt32() { return static_cast<std::int32_t>(ReadLittleEndian(4, "ReadInt32")); }
    std::int64_t ReadInt64() { return static_cast<std::int64_t>(ReadLittleEndian(8, "ReadInt64")); }
    // count bytes in place.
    std::span<const std::uint8_t> ReadBytes(std::size_t count) {
        if (count == 0) {
            return {};
        }
        return {Take(count, "ReadBytes"), count};
    }
    void Skip(std::size_t count) { Take(count, "Skip"); }
    std::string ReadString(std::size_t count);
    // Up to the next NUL, which is skipped; the rest of the payload when there is none.
    std::string ReadString();
    // The marker 0xFF is no length: it raises 2027.
    LengthEncoded ReadLengthEncoded() {
        const std::uint8_t marker = ReadByte();
        if (marker < NullMarker) {
            return marker;
        }
        return ReadLongerLengthEncoded(marker);
    }

    // Raises 2027 when bytes are left after what was read; what names the message.
    void ExpectEnd(const char* what) const;

    // The bytes a length-encoded integer with this first byte takes, the marker included.
    static std::size_t LengthEncodedSize(std::uint8_t marker) noexcept;

    // The first byte of a length-encoded integer that stands for NULL; the numbers below it are
    // themselves, those above it mark a longer form.
    static constexpr std::uint8_t NullMarker = 0xFB;

private:
    const std::uint8_t* Take(std::size_t count, const char* reader) {
        if (Remaining() < count) {
            Overrun(count, reader);
        }
        const std::uint8_t* bytes = FBytes.data() + FPosition;
        FPosition += count;
        return bytes;
    }
    std::uint64_t ReadLittleEndian(std::size_t count, const char* reader) {
        return LoadLittleEndian(Take(count, reader), count);
    }
    // The marker and what follows it of a length-encoded integer that is not one byte.
    LengthEncoded ReadLongerLengthEncoded(std::uint8_t marker);
    [[noreturn]] void Overrun(std::size_t count, const char* reader) const;

    std::span<const std::uint8_t> FBytes;
    std::size_t FPosition;
};

// A BIT column's value as the text protocol sends it: its bytes big-endian, the most significant
// first. A BIT column has at most 64 bits; of a longer run the last 8 bytes count.
std::uint64_t BitValue(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace mysql_client
