#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Builders of the bytes a server sends, for the tests of the protocol client: every length and
// integer laid out as the protocol wants it, at every size.

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text);
// count bytes of a recognisable, non-repeating-per-page pattern.
Bytes Pattern(std::size_t count, std::uint8_t seed = 0);
void Append(Bytes& to, const Bytes& more);
Bytes Concat(std::initializer_list<Bytes> parts);
// "0a ff 10": failures show bytes readably.
std::string Hex(const Bytes& bytes);

// A copy of bytes in a heap block of exactly their size: a read past the end is an overread the
// sanitizers report, where a vector's spare capacity could hide it.
class ExactBytes {
public:
    explicit ExactBytes(const Bytes& bytes);

    std::span<const std::uint8_t> Span() const noexcept { return {FData.get(), FSize}; }

private:
    std::unique_ptr<std::uint8_t[]> FData;
    std::size_t FSize;
};

// The low count bytes of value, least significant first.
Bytes Le(std::uint64_t value, std::size_t count);
// The text and a NUL.
Bytes Nul(std::string_view text);
// A length-encoded integer in its shortest form: 1 byte up to 250, then 0xFC and 2 bytes,
// 0xFD and 3 bytes, 0xFE and 8 bytes.
Bytes LengthEncoded(std::uint64_t value);
// The bytes after their length-encoded length.
Bytes LengthEncodedString(const Bytes& bytes);
Bytes LengthEncodedString(std::string_view text);

// A plain packet: 3-byte length, sequence number, payload.
Bytes Packet(std::uint8_t sequence, const Bytes& payload);

// A protocol 10 greeting; capabilities are the lower 16 bits the client reads.
struct GreetingFields {
    std::uint8_t protocolVersion = 10;
    const char* serverVersion = "10.11.0-fake";
    std::uint32_t threadId = 42;
    std::uint8_t scramble[20] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x08, 0x19, 0x2A,
                                 0x3B, 0x4C, 0x5D, 0x6E, 0x7F, 0x10, 0x21, 0x32, 0x43, 0x54};
    std::uint16_t capabilities = 0xF7FF;
    std::uint8_t charset = 33;
    std::uint16_t status = 2;
    // The upper 16 capability bits; with CLIENT_PLUGIN_AUTH (0x0008) the plugin's name follows
    // the scramble when one is given.
    std::uint16_t upperCapabilities = 0;
    const char* authPlugin = nullptr;
};

Bytes Greeting(const GreetingFields& fields = {});
// Where the greeting's first 8 scramble bytes end: the filler, then the capabilities.
std::size_t AfterScramble8(const GreetingFields& fields);
// The greeting cut to its first length bytes.
Bytes CutGreeting(const GreetingFields& fields, std::size_t length);

// An OK packet in the 4.1 layout.
struct OkFields {
    std::uint64_t affectedRows = 0;
    std::uint64_t insertId = 0;
    std::uint16_t status = 2;
    std::uint16_t warnings = 0;
    std::string info{};
};

Bytes OkPacket(const OkFields& fields = {});
// An end-of-data packet in the 4.1 layout.
Bytes EofPacket(std::uint16_t warnings = 0, std::uint16_t status = 2);
Bytes ErrorPacket(std::uint16_t code, std::string_view text);

// A 4.1 column definition; its fixed block keeps its first blockLength bytes.
struct ColumnFields {
    std::string catalog = "def";
    std::string schema = "shop";
    std::string table = "t";
    std::string orgTable = "orders";
    std::string name{};
    std::string orgName{};
    std::uint16_t charset = 63;
    std::uint32_t length = 11;
    std::uint8_t type = 0;
    std::uint16_t flags = 0;
    std::uint8_t decimals = 0;
    std::size_t blockLength = 12;
};

Bytes ColumnDefinition41(const ColumnFields& fields);

// A column definition in the older layout, the flags in 2 bytes with longFlags, else in 1.
struct OldColumnFields {
    std::string table{};
    std::string name{};
    std::uint32_t length = 0;
    std::uint8_t type = 0;
    std::uint16_t flags = 0;
    std::uint8_t decimals = 0;
    bool longFlags = true;
};

Bytes ColumnDefinitionOld(const OldColumnFields& fields);

}  // namespace test_support
