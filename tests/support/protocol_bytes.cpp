#include "tests/support/protocol_bytes.h"

#include <algorithm>
#include <cstring>

namespace test_support {

Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes Pattern(std::size_t count, std::uint8_t seed) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = std::uint8_t(i * 31 + (i >> 8) + seed);
    }
    return bytes;
}

void Append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        Append(all, part);
    }
    return all;
}

std::string Hex(const Bytes& bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += Digits[b >> 4];
        text += Digits[b & 15];
    }
    return text;
}

ExactBytes::ExactBytes(const Bytes& bytes)
    : FData(new std::uint8_t[bytes.size()]), FSize(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), FData.get());
}

Bytes Le(std::uint64_t value, std::size_t count) {
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes.push_back(std::uint8_t(value >> (8 * i)));
    }
    return bytes;
}

Bytes Nul(std::string_view text) {
    Bytes bytes = ToBytes(text);
    bytes.push_back(0);
    return bytes;
}

Bytes LengthEncoded(std::uint64_t value) {
    if (value <= 250) {
        return {std::uint8_t(value)};
    }
    if (value <= 0xFFFF) {
        return Concat({{0xFC}, Le(value, 2)});
    }
    if (value <= 0xFFFFFF) {
        return Concat({{0xFD}, Le(value, 3)});
    }
    return Concat({{0xFE}, Le(value, 8)});
}

Bytes LengthEncodedString(const Bytes& bytes) {
    return Concat({LengthEncoded(bytes.size()), bytes});
}

Bytes LengthEncodedString(std::string_view text) {
    return LengthEncodedString(ToBytes(text));
}

Bytes Packet(std::uint8_t sequence, const Bytes& payload) {
    return Concat({Le(payload.size(), 3), {sequence}, payload});
}

Bytes Greeting(const GreetingFields& fields) {
    Bytes bytes = Concat({{fields.protocolVersion},
                          Nul(fields.serverVersion),
                          Le(fields.threadId, 4),
                          Bytes(fields.scramble, fields.scramble + 8),
                          {0},  // filler
                          Le(fields.capabilities, 2),
                          {fields.charset},
                          Le(fields.status, 2),
                          Le(fields.upperCapabilities, 2),
                          {21},          // scramble length
                          Bytes(10, 0),  // reserved
                          Bytes(fields.scramble + 8, fields.scramble + 20),
                          {0}});
    if (fields.authPlugin) {
        Append(bytes, Nul(fields.authPlugin));
    }
    return bytes;
}

std::size_t AfterScramble8(const GreetingFields& fields) {
    return 1 + std::strlen(fields.serverVersion) + 1 + 4 + 8;
}

Bytes CutGreeting(const GreetingFields& fields, std::size_t length) {
    Bytes bytes = Greeting(fields);
    bytes.resize(length);
    return bytes;
}

Bytes OkPacket(const OkFields& fields) {
    return Concat({{0},
                   LengthEncoded(fields.affectedRows),
                   LengthEncoded(fields.insertId),
                   Le(fields.status, 2),
                   Le(fields.warnings, 2),
                   ToBytes(fields.info)});
}

Bytes EofPacket(std::uint16_t warnings, std::uint16_t status) {
    return Concat({{0xFE}, Le(warnings, 2), Le(status, 2)});
}

Bytes ErrorPacket(std::uint16_t code, std::string_view text) {
    return Concat({{0xFF}, Le(code, 2), ToBytes(text)});
}

Bytes ColumnDefinition41(const ColumnFields& fields) {
    Bytes block = Concat({Le(fields.charset, 2),
                          Le(fields.length, 4),
                          {fields.type},
                          Le(fields.flags, 2),
                          {fields.decimals},
                          {0, 0}});
    block.resize(fields.blockLength);
    return Concat({LengthEncodedString(fields.catalog), LengthEncodedString(fields.schema),
                   LengthEncodedString(fields.table), LengthEncodedString(fields.orgTable),
                   LengthEncodedString(fields.name), LengthEncodedString(fields.orgName),
                   LengthEncodedString(block)});
}

Bytes ColumnDefinitionOld(const OldColumnFields& fields) {
    const Bytes flags = fields.longFlags ? Le(fields.flags, 2) : Le(fields.flags, 1);
    return Concat({LengthEncodedString(fields.table), LengthEncodedString(fields.name),
                   LengthEncodedString(Le(fields.length, 3)),
                   LengthEncodedString(Bytes{fields.type}),
                   LengthEncodedString(Concat({flags, {fields.decimals}}))});
}

}  // namespace test_support
