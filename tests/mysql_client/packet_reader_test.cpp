/*
 * Checks PacketReader, which reads a byte span from a position that moves forward: length-encoded
 * numbers at each change of form, the NULL marker, and the error each read past the end raises,
 * along with where it leaves the position. Each case's bytes sit in an ExactBytes block built by
 * the test_support builders. A failing read throws EMySqlException with CR_MALFORMED_PACKET. Its
 * message is a fixed first line followed by the read's name, the byte count, the position and the
 * packet size.
 */
#include "mysql_client/packet_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "mysql_client/mysql_errors.h"
#include "tests/support/protocol_bytes.h"

namespace {

using mysql_client::EMySqlException;
using mysql_client::LengthEncoded;
using mysql_client::PacketReader;
using test_support::Bytes;
using test_support::ExactBytes;

// Eight 0xFF bytes after the 0xFE marker, which must read back as a number and never as NULL.
constexpr std::uint64_t Largest = 0xFFFFFFFFFFFFFFFFull;

class LengthEncodedValue : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(LengthEncodedValue, ReadsBackAtEverySize) {
    // The builder's encoding is read back, so the reader must stop exactly at the span's end, and
    // LengthEncodedSize, given only the first byte, must give the size of the whole encoding with
    // its marker.
    const ExactBytes bytes(test_support::LengthEncoded(GetParam()));
    PacketReader reader(bytes.Span());
    EXPECT_EQ(reader.ReadLengthEncoded(), LengthEncoded(GetParam()));
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(PacketReader::LengthEncodedSize(bytes.Span()[0]), bytes.Span().size());
}

// Each pair straddles a change of form: 250 and 251 leave the one-byte form, 65535 and 65536 the
// 0xFC form, 16777215 and 16777216 the 0xFD form.
INSTANTIATE_TEST_SUITE_P(Boundaries, LengthEncodedValue,
                         ::testing::Values(0, 250, 251, 65535, 65536, 16777215, 16777216,
                                           0x0102030405060708ull, Largest),
                         [](const auto& info) { return std::to_string(info.param); });

TEST(PacketReader, NullIsNoNumberAndTheLargestNumberIsNoNull) {
    const ExactBytes bytes(Bytes{0xFB, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    PacketReader reader(bytes.Span());
    // 0xFB reads as no number and uses one byte, so the next read starts at the 0xFE.
    EXPECT_EQ(reader.ReadLengthEncoded(), std::nullopt);
    EXPECT_EQ(reader.ReadLengthEncoded(), LengthEncoded(Largest));
}

struct OverrunCase {
    const char* name;
    Bytes bytes;
    std::function<void(PacketReader&)> read;
    const char* detail;
    // Where the reader stands after the failed read, which shows whether a failing read moves the
    // position.
    std::size_t positionAfter;
};

class Overrun : public ::testing::TestWithParam<OverrunCase> {};

TEST_P(Overrun, RaisesMalformedPacket) {
    const OverrunCase& c = GetParam();
    const ExactBytes bytes(c.bytes);
    PacketReader reader(bytes.Span());
    try {
        c.read(reader);
        ADD_FAILURE() << "nothing raised";
    } catch (const EMySqlException& e) {
        EXPECT_EQ(e.ErrorCode(), mysql_client::CR_MALFORMED_PACKET);
        EXPECT_EQ(e.Message(), std::string("Malformed packet\r\n") + c.detail);
    }
    // Checked whether or not anything was raised.
    EXPECT_EQ(reader.Position(), c.positionAfter);
}

// The length cases show the marker byte stays consumed when what follows it is cut, and so does an
// invalid 0xFF marker, while a failing Skip keeps its start; PeekByte reports under the name
// ReadByte, and ExpectEnd leaves the position where it was.
INSTANTIATE_TEST_SUITE_P(
    Reads, Overrun,
    ::testing::Values(OverrunCase{"TwoByteLengthCut",
                                  {0xFC, 1},
                                  [](PacketReader& r) { r.ReadLengthEncoded(); },
                                  "ReadUInt16 needs 2 bytes at position 1 of a 2-byte packet",
                                  1},
                      OverrunCase{"ThreeByteLengthCut",
                                  {0xFD, 1, 2},
                                  [](PacketReader& r) { r.ReadLengthEncoded(); },
                                  "ReadInt24 needs 3 bytes at position 1 of a 3-byte packet",
                                  1},
                      OverrunCase{"EightByteLengthCut",
                                  {0xFE, 1, 2, 3, 4, 5, 6, 7},
                                  [](PacketReader& r) { r.ReadLengthEncoded(); },
                                  "ReadInt64 needs 8 bytes at position 1 of a 8-byte packet",
                                  1},
                      OverrunCase{"LengthMarker0xFF",
                                  {0xFF},
                                  [](PacketReader& r) { r.ReadLengthEncoded(); },
                                  "ReadFieldLength: invalid length marker 0xFF at position 0",
                                  1},
                      OverrunCase{"Skip",
                                  {1, 2},
                                  [](PacketReader& r) { r.Skip(3); },
                                  "Skip needs 3 bytes at position 0 of a 2-byte packet",
                                  0},
                      OverrunCase{"PeekAtTheEnd",
                                  {},
                                  [](PacketReader& r) { r.PeekByte(); },
                                  "ReadByte needs 1 bytes at position 0 of a 0-byte packet",
                                  0},
                      OverrunCase{"BytesAfterARead",
                                  {1, 2, 3},
                                  [](PacketReader& r) {
                                      r.ReadByte();
                                      r.ReadBytes(3);
                                  },
                                  "ReadBytes needs 3 bytes at position 1 of a 3-byte packet",
                                  1},
                      OverrunCase{"LeftOver",
                                  {1, 2, 3},
                                  [](PacketReader& r) {
                                      r.ReadByte();
                                      r.ExpectEnd("Greeting");
                                  },
                                  "Greeting: 2 bytes left over after position 1 of a 3-byte packet",
                                  1}),
    [](const auto& info) { return info.param.name; });

TEST(PacketReader, PeekLeavesTheByteAndAPositionPastTheEndHasNothingLeft) {
    const ExactBytes bytes(Bytes{7, 8});
    PacketReader reader(bytes.Span());
    EXPECT_EQ(reader.PeekByte(), 7);
    EXPECT_EQ(reader.ReadByte(), 7);
    EXPECT_EQ(reader.Remaining(), 1u);

    // Starting at 5 in a 2-byte span: nothing is left, so a string reads empty and ExpectEnd
    // passes, yet a byte read still throws.
    PacketReader past(bytes.Span(), 5);
    EXPECT_TRUE(past.AtEnd());
    EXPECT_EQ(past.ReadString(), "");
    EXPECT_NO_THROW(past.ExpectEnd("Row"));
    EXPECT_THROW(past.ReadByte(), EMySqlException);
}

}  // namespace
