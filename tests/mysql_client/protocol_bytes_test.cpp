/*
 * Pins down the test_support byte builders against hand-written bytes: the shortest length-encoded
 * form at each size boundary, length-encoded strings up to 16777216 bytes, little-endian integers,
 * NUL-terminated strings, packet headers, and the greeting, OK, EOF, error and column definition
 * messages. Hex renders both sides, so a mismatch shows as readable bytes.
 */
#include "tests/support/protocol_bytes.h"

#include <gtest/gtest.h>

// The byte builders of the protocol tests lay out every size right: a builder that writes a
// length wrongly would make the tests built on it prove nothing.

namespace {

using namespace test_support;

struct LengthCase {
    std::uint64_t value;
    Bytes encoded;
};

class LengthEncodedBuilder : public ::testing::TestWithParam<LengthCase> {};

TEST_P(LengthEncodedBuilder, UsesTheShortestForm) {
    EXPECT_EQ(Hex(LengthEncoded(GetParam().value)), Hex(GetParam().encoded));
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, LengthEncodedBuilder,
    ::testing::Values(LengthCase{0, {0}}, LengthCase{250, {250}}, LengthCase{251, {0xFC, 0xFB, 0}},
                      LengthCase{65535, {0xFC, 0xFF, 0xFF}}, LengthCase{65536, {0xFD, 0, 0, 1}},
                      LengthCase{16777215, {0xFD, 0xFF, 0xFF, 0xFF}},
                      LengthCase{16777216, {0xFE, 0, 0, 0, 1, 0, 0, 0, 0}},
                      LengthCase{0xFFFFFFFFFFFFFFFFull,
                                 {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
    [](const auto& info) { return std::to_string(info.param.value); });

TEST(ProtocolBytes, LengthEncodedStringsCarryTheirLengthAtEverySize) {
    for (const std::size_t size : {0, 250, 251, 65535, 65536, 16777215, 16777216}) {
        SCOPED_TRACE(size);
        const Bytes text = Pattern(size);
        const Bytes prefix = LengthEncoded(size);
        const Bytes encoded = LengthEncodedString(text);
        // The size is asserted first, so the two slices below stay inside the buffer.
        ASSERT_EQ(encoded.size(), prefix.size() + size);
        EXPECT_TRUE(Bytes(encoded.begin(), encoded.begin() + prefix.size()) == prefix);
        EXPECT_TRUE(Bytes(encoded.begin() + prefix.size(), encoded.end()) == text);
    }
}

TEST(ProtocolBytes, IntegersStringsAndPackets) {
    EXPECT_EQ(Hex(Le(0x0A0B0C, 3)), "0c 0b 0a");
    EXPECT_EQ(Hex(Le(0x1122334455667788ull, 8)), "88 77 66 55 44 33 22 11");
    EXPECT_EQ(Hex(Nul("ab")), "61 62 00");
    // A packet header is the payload length in three little-endian bytes followed by the sequence
    // number, so an empty payload with sequence 3 gives 00 00 00 03.
    EXPECT_EQ(Hex(Packet(3, {})), "00 00 00 03");
    // 0xFFFFFF, the largest length three bytes hold, comes out as ff ff ff.
    const Bytes largest = Packet(7, Bytes(0xFFFFFF, 1));
    ASSERT_EQ(largest.size(), 4u + 0xFFFFFF);
    EXPECT_EQ(Hex(Bytes(largest.begin(), largest.begin() + 4)), "ff ff ff 07");
}

TEST(ProtocolBytes, MessagesHaveTheirFieldsSizes) {
    const GreetingFields fields;
    const Bytes greeting = Greeting(fields);
    // filler, capabilities 2, charset, status 2, upper capabilities 2, scramble length, reserved
    // 10, the scramble's second part 12 and its NUL
    EXPECT_EQ(greeting.size(), AfterScramble8(fields) + 32);
    EXPECT_EQ(AfterScramble8(fields), 26u);
    EXPECT_EQ(CutGreeting(fields, 20).size(), 20u);

    // Marker 00, affected rows 0, insert id 0, status 02 00, warnings 00 00.
    EXPECT_EQ(Hex(OkPacket()), "00 00 00 02 00 00 00");
    // 251 becomes fc fb 00 and 65536 becomes fd 00 00 01, then the default status and warnings,
    // then the text.
    EXPECT_EQ(Hex(OkPacket({.affectedRows = 251, .insertId = 65536, .info = "i"})),
              "00 fc fb 00 fd 00 00 01 02 00 00 00 69");
    EXPECT_EQ(Hex(EofPacket(1, 0x22)), "fe 01 00 22 00");
    // 1045 is 0x0415, written low byte first as 15 04.
    EXPECT_EQ(Hex(ErrorPacket(1045, "x")), "ff 15 04 78");

    const std::string name(251, 'n');
    const Bytes column = ColumnDefinition41({.name = name, .orgName = "o"});
    // def, shop, t, orders, the name after a 3-byte length, o, the block after its length
    EXPECT_EQ(column.size(), 4u + 5 + 2 + 7 + (3 + 251) + 2 + 13);
    // A 10-byte block takes its length byte and 10 bytes: 11.
    EXPECT_EQ(ColumnDefinition41({.blockLength = 10}).size(), 4u + 5 + 2 + 7 + 1 + 1 + 11);
    // Table t, name n, the length 40 (0x28) in three bytes, the type in one, then a three-byte
    // value with flags 0x1001 low byte first and the decimals after them.
    EXPECT_EQ(
        Hex(ColumnDefinitionOld(
            {.table = "t", .name = "n", .length = 40, .type = 3, .flags = 0x1001, .decimals = 2})),
        "01 74 01 6e 03 28 00 00 01 03 03 01 10 02");
    // Without long flags the last value shrinks to two bytes: one flag byte and the decimals.
    EXPECT_EQ(Hex(ColumnDefinitionOld({.table = "t",
                                       .name = "n",
                                       .length = 40,
                                       .type = 3,
                                       .flags = 0x21,
                                       .decimals = 2,
                                       .longFlags = false})),
              "01 74 01 6e 03 28 00 00 01 03 02 21 02");
}

}  // namespace
