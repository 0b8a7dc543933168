/*
 * Tests the decoder by feeding streams whole, split once at every offset, and a byte at a time,
 * comparing the described event lines, raster data and error text. Decode wraps a decoder whose
 * sink records DescribeEscPos lines and raster data, and ExpectSameInEveryPiece reuses it to show
 * that where the input is split changes nothing. Table-driven cases cover each accepted command
 * form and each malformed or cut-short form. Separate tests cover raster data order, offsets
 * across pieces, staying failed, the rows-between-cuts limit and the Pending report.
 */
#include "tests/support/escpos_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/escpos_bytes.h"

namespace {

using test_support::Bytes;
using test_support::TBytes;
using test_support::TEscPosDecoder;
using test_support::TEscPosEvent;
using test_support::TEscPosRaster;
using test_support::operator+;

// Width and rows go low byte first, high byte via >> 8, so 257 becomes 01 01 as in the over-width
// error case.
TBytes RasterHeader(int mode, int widthBytes, int rows) {
    return Bytes(
        {0x1D, 0x76, 0x30, mode, widthBytes & 0xFF, widthBytes >> 8, rows & 0xFF, rows >> 8});
}

// A raster whose data bytes count up from seed, so that misplaced bytes show.
TBytes Raster(int widthBytes, int rows, int seed = 1) {
    // seed + i is cast to a byte, so values wrap after 255; Raster(1, 2, 7) gives data 07 08.
    TBytes bytes = RasterHeader(0, widthBytes, rows);
    for (int i = 0; i < widthBytes * rows; ++i) {
        bytes.push_back(std::uint8_t(seed + i));
    }
    return bytes;
}

struct TDecoded {
    std::vector<std::string> Lines;
    std::vector<TBytes> RasterData;
    std::string Error;  // from Feed, or from Finish when the stream is cut short
};

// Feeds the stream cut at the given offsets, in order, then finishes it.
TDecoded Decode(const TBytes& stream, const std::vector<std::size_t>& cuts = {}) {
    // The sink copies each raster's Data while the event is alive, so the comparison sees the
    // bytes as emitted.
    TDecoded decoded;
    TEscPosDecoder decoder([&](TEscPosEvent&& event) {
        decoded.Lines.push_back(test_support::DescribeEscPos(event));
        if (const auto* raster = std::get_if<TEscPosRaster>(&event)) {
            decoded.RasterData.push_back(raster->Data);
        }
    });
    std::size_t from = 0;
    // Cuts must rise and stay within the stream; each piece runs from the previous cut to this
    // one, and the tail after the last cut is fed below. Finish runs even after a failed Feed and
    // leaves that error in place.
    for (const std::size_t cut : cuts) {
        decoder.Feed(std::span(stream.data() + from, cut - from));
        from = cut;
    }
    decoder.Feed(std::span(stream.data() + from, stream.size() - from));
    decoder.Finish();
    decoded.Error = decoder.Error();
    return decoded;
}

// Decodes the stream whole, cut once at every offset, and a byte at a time: each must give the
// same as whole.
void ExpectSameInEveryPiece(const TBytes& stream, const TDecoded& whole) {
    std::vector<std::size_t> everyByte;
    // A stream of n bytes gets n - 1 two-piece decodings, and the same offsets make the
    // byte-at-a-time run.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        everyByte.push_back(cut);
        const TDecoded split = Decode(stream, {cut});
        EXPECT_EQ(split.Lines, whole.Lines) << "cut at " << cut;
        EXPECT_EQ(split.RasterData, whole.RasterData) << "cut at " << cut;
        EXPECT_EQ(split.Error, whole.Error) << "cut at " << cut;
    }
    const TDecoded bytewise = Decode(stream, everyByte);
    EXPECT_EQ(bytewise.Lines, whole.Lines);
    EXPECT_EQ(bytewise.Error, whole.Error);
}

struct TCommandCase {
    TBytes Bytes;
    std::string Line;
};

// Each entry is one command's bytes and the one line it must describe to. The list also forms a
// single concatenated stream in a later test, so every entry must decode cleanly, and the cuts
// among the entries keep its raster rows far below the document limit.
const std::vector<TCommandCase> Commands = {
    {Bytes({0x1B, 0x40}), "initialise"},
    {Bytes({0x1B, 0x64, 0x00}), "feed 0"},
    {Bytes({0x1B, 0x64, 0xFF}), "feed 255"},
    {Bytes({0x1D, 0x56, 0x00}), "cut full"},
    {Bytes({0x1D, 0x56, 0x30}), "cut full"},
    {Bytes({0x1D, 0x56, 0x01}), "cut partial"},
    {Bytes({0x1D, 0x56, 0x31}), "cut partial"},
    {Bytes({0x1D, 0x56, 0x41, 0x05}), "cut full after feed 5"},
    {Bytes({0x1D, 0x56, 0x42, 0x00}), "cut partial"},
    {Bytes({0x1D, 0x56, 0x42, 0x03}), "cut partial after feed 3"},
    {Bytes({0x1B, 0x70, 0x00, 0x19, 0xFA}), "drawer pin 2, 50 ms on, 500 ms off"},
    {Bytes({0x1B, 0x70, 0x30, 0x01, 0x02}), "drawer pin 2, 2 ms on, 4 ms off"},
    {Bytes({0x1B, 0x70, 0x01, 0x32, 0x32}), "drawer pin 5, 100 ms on, 100 ms off"},
    {Bytes({0x1B, 0x70, 0x31, 0x00, 0x00}), "drawer pin 5, 0 ms on, 0 ms off"},
    {Bytes({0x1B, 0x42, 0x03, 0x03}), "beep ESC B 3 times, t 3"},
    {Bytes({0x1B, 0x42, 0x09, 0x01}), "beep ESC B 9 times, t 1"},
    {Bytes({0x1B, 0x28, 0x41, 0x04, 0x00, 0x30, 0x33, 0x03, 0x0A}),
     "beep ESC ( A tone 51, 3 times, 1000 ms"},
    {Bytes({0x1B, 0x28, 0x41, 0x04, 0x00, 0x30, 0x3A, 0x3F, 0xFF}),
     "beep ESC ( A tone 58, 63 times, 25500 ms"},
    {Bytes({0x1B, 0x28, 0x41, 0x03, 0x00, 0x61, 0x01, 0x03}), "beep ESC ( A pattern 1, 3 times"},
    {Bytes({0x1B, 0x28, 0x41, 0x03, 0x00, 0x61, 0x07, 0x00}), "beep ESC ( A pattern 7, 0 times"},
    {Bytes({0x10, 0x04, 0x01}), "status 1"},
    {Bytes({0x10, 0x04, 0x02}), "status 2"},
    {Bytes({0x10, 0x04, 0x03}), "status 3"},
    {Bytes({0x10, 0x04, 0x04}), "status 4"},
    {Bytes({0x1D, 0x61, 0x00}), "asb 00"},
    {Bytes({0x1D, 0x61, 0x0A}), "asb 0A"},
    {Bytes({0x1D, 0x61, 0xFF}), "asb FF"},
    {Bytes({0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30, '0', '0', '4', '2'}), "completion 0042"},
    {Bytes({0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30, ' ', '~', 'A', 'z'}), "completion  ~Az"},
    {Raster(2, 3), "raster 2x3"},
    {Raster(1, 1), "raster 1x1"},
    // The header's own command bytes inside image data stay image data.
    {RasterHeader(0, 2, 2) + Bytes({0x1B, 0x40, 0x10, 0x04}), "raster 2x2"},
    {RasterHeader(1, 1, 1) + Bytes({0xFF}), "raster 1x1 double width"},
    {RasterHeader(2, 1, 1) + Bytes({0xFF}), "raster 1x1 double height"},
    {RasterHeader(3, 1, 1) + Bytes({0xFF}), "raster 1x1 quadruple"},
    {RasterHeader('0', 1, 1) + Bytes({0xFF}), "raster 1x1"},
    {RasterHeader('3', 1, 1) + Bytes({0xFF}), "raster 1x1 quadruple"},
    {RasterHeader(0, 256, 1) + TBytes(256, 0xAA), "raster 256x1"},
    {RasterHeader(0, 1, 4096) + TBytes(4096, 0x55), "raster 1x4096"},
};

// Each command alone must give exactly its line; the assertion skips the split checks for a case
// whose whole decoding already differs.
TEST(EscPosDecoderTest, DecodesEachCommandInAnyPieces) {
    for (const TCommandCase& command : Commands) {
        SCOPED_TRACE(command.Line);
        const TDecoded whole = Decode(command.Bytes);
        ASSERT_EQ(whole.Lines, std::vector<std::string>{command.Line}) << whole.Error;
        ExpectSameInEveryPiece(command.Bytes, whole);
    }
}

// Decoding all commands back to back shows each one ends exactly where the decoder thinks: a wrong
// length would shift every later command.
TEST(EscPosDecoderTest, DecodesAllCommandsInOneStreamInAnyPieces) {
    TBytes stream;
    std::vector<std::string> lines;
    for (const TCommandCase& command : Commands) {
        stream = stream + command.Bytes;
        lines.push_back(command.Line);
    }
    const TDecoded whole = Decode(stream);
    EXPECT_EQ(whole.Lines, lines);
    EXPECT_EQ(whole.Error, "");
    ExpectSameInEveryPiece(stream, whole);
}

TEST(EscPosDecoderTest, RasterDataComesOutAsSentRowAfterRow) {
    const TBytes data = Bytes({0x80, 0x01, 0xFF, 0x00, 0x3C, 0xA5});
    // The second raster's seed 7 gives data 07 08, showing the second band carries no bytes from
    // the first.
    const TDecoded decoded = Decode(RasterHeader(0, 2, 3) + data + Raster(1, 2, 7));
    ASSERT_EQ(decoded.RasterData.size(), 2u);
    EXPECT_EQ(decoded.RasterData[0], data);
    EXPECT_EQ(decoded.RasterData[1], Bytes({7, 8}));
}

struct TErrorCase {
    TBytes Bytes;
    std::string Error;
    std::vector<std::string> LinesBefore;
};

TEST(EscPosDecoderTest, MalformedInputIsAnErrorNamingTheBytesAndWhere) {
    // Each case gives the exact error, naming the header bytes read up to the failing one and the
    // offset of the command's first byte, plus the lines emitted before it; 1B 28 41 05 fails at
    // its fourth byte, so the bytes after it never show.
    const std::vector<TErrorCase> cases = {
        {Bytes({0x41}), "unknown command 41 at byte 0", {}},
        {Bytes({0x1B, 0x40, 0x1B, 0x21, 0x00}), "unknown command 1B 21 at byte 2", {"initialise"}},
        {Bytes({0x1D, 0x21, 0x11}), "unknown command 1D 21 at byte 0", {}},
        {Bytes({0x1D, 0x76, 0x31, 0x00}), "unknown command 1D 76 31 at byte 0", {}},
        {Bytes({0x10, 0x05, 0x01}), "unknown command 10 05 at byte 0", {}},
        {Bytes({0x10, 0x04, 0x00}), "unknown status query 10 04 00 at byte 0", {}},
        {Bytes({0x10, 0x04, 0x05}), "unknown status query 10 04 05 at byte 0", {}},
        {Bytes({0x1D, 0x56, 0x02}), "unknown cut mode 1D 56 02 at byte 0", {}},
        {Bytes({0x1D, 0x56, 0x43, 0x00}), "unknown cut mode 1D 56 43 at byte 0", {}},
        {Bytes({0x1B, 0x70, 0x02, 0x10, 0x10}), "unknown drawer pin 1B 70 02 10 10 at byte 0", {}},
        {Bytes({0x1B, 0x42, 0x00, 0x03}), "beep out of range 1B 42 00 03 at byte 0", {}},
        {Bytes({0x1B, 0x42, 0x03, 0x0A}), "beep out of range 1B 42 03 0A at byte 0", {}},
        // Of ESC ( only functions 48 and 97 of ESC ( A, in their lengths.
        {Bytes({0x1B, 0x28, 0x42, 0x02, 0x00}), "unknown command 1B 28 42 at byte 0", {}},
        {Bytes({0x1B, 0x28, 0x41, 0x05, 0x00, 0x61, 0x64, 0x01, 0x01, 0x01}),
         "unknown command 1B 28 41 05 at byte 0",
         {}},
        {Bytes({0x1B, 0x28, 0x41, 0x04, 0x00, 0x61, 0x01, 0x01, 0x01}),
         "unknown command 1B 28 41 04 00 61 at byte 0",
         {}},
        {Bytes({0x1B, 0x28, 0x41, 0x03, 0x00, 0x30, 0x33, 0x01}),
         "unknown command 1B 28 41 03 00 30 at byte 0",
         {}},
        {Bytes({0x1B, 0x28, 0x41, 0x04, 0x00, 0x30, 0x2F, 0x01, 0x0A}),
         "beep out of range 1B 28 41 04 00 30 2F 01 0A at byte 0",
         {}},
        {Bytes({0x1B, 0x28, 0x41, 0x04, 0x00, 0x30, 0x33, 0x40, 0x0A}),
         "beep out of range 1B 28 41 04 00 30 33 40 0A at byte 0",
         {}},
        {Bytes({0x1B, 0x28, 0x41, 0x04, 0x00, 0x30, 0x33, 0x01, 0x09}),
         "beep out of range 1B 28 41 04 00 30 33 01 09 at byte 0",
         {}},
        {Bytes({0x1B, 0x28, 0x41, 0x03, 0x00, 0x61, 0x08, 0x01}),
         "beep out of range 1B 28 41 03 00 61 08 01 at byte 0",
         {}},
        // Of GS ( only function 48 of GS ( H, in its one length.
        {Bytes({0x1D, 0x28, 0x41, 0x02, 0x00}), "unknown command 1D 28 41 at byte 0", {}},
        {Bytes({0x1D, 0x28, 0x48, 0x03, 0x00, 0x31, 0x30, 0x00}),
         "unknown command 1D 28 48 03 at byte 0",
         {}},
        {Bytes({0x1D, 0x28, 0x48, 0x06, 0x01}), "unknown command 1D 28 48 06 01 at byte 0", {}},
        {Bytes({0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x31, '1', '2', '3', '4'}),
         "unknown command 1D 28 48 06 00 30 31 at byte 0",
         {}},
        {Bytes({0x1B, 0x40, 0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30, '1', 0x1F, '3', '4'}),
         "unprintable completion id 1D 28 48 06 00 30 30 31 1F at byte 2",
         {"initialise"}},
        {Bytes({0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30, '1', '2', '3', 0x7F}),
         "unprintable completion id 1D 28 48 06 00 30 30 31 32 33 7F at byte 0",
         {}},
        {RasterHeader(4, 1, 1), "unknown raster mode 1D 76 30 04 01 00 01 00 at byte 0", {}},
        {RasterHeader('4', 1, 1), "unknown raster mode 1D 76 30 34 01 00 01 00 at byte 0", {}},
        {RasterHeader(0, 0, 5), "empty raster 0x5 at byte 0", {}},
        {RasterHeader(0, 5, 0), "empty raster 5x0 at byte 0", {}},
        {Bytes({0x1B, 0x40}) + RasterHeader(0, 257, 1),
         "raster 257x1 over 256 bytes a row at byte 2",
         {"initialise"}},
        {RasterHeader(0, 0xFFFF, 0xFFFF), "raster 65535x65535 over 256 bytes a row at byte 0", {}},
        {RasterHeader(0, 1, 4097), "raster 1x4097 over 4096 rows at byte 0", {}},
        // Cut short: the decoder says what it was in the middle of.
        {Bytes({0x1B}), "stream ends inside command 1B at byte 0", {}},
        {Bytes({0x1B, 0x40, 0x1D, 0x56, 0x41}),
         "stream ends inside command 1D 56 41 at byte 2",
         {"initialise"}},
        {Bytes({0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30, '1', '2', '3'}),
         "stream ends inside command 1D 28 48 06 00 30 30 31 32 33 at byte 0",
         {}},
        {RasterHeader(0, 2, 2) + Bytes({0xAA}),
         "stream ends inside raster 2x2, 1 of 4 data bytes at byte 0",
         {}},
        {Bytes({0x1B, 0x28, 0x41, 0x03, 0x00, 0x61, 0x01}),
         "stream ends inside command 1B 28 41 03 00 61 01 at byte 0",
         {}},
        {RasterHeader(0, 256, 4096),
         "stream ends inside raster 256x4096, 0 of 1048576 data bytes at byte 0",
         {}},
    };
    // The split checks also show that the error text and offset do not depend on where the input
    // is cut.
    for (const TErrorCase& test : cases) {
        SCOPED_TRACE(test.Error);
        const TDecoded whole = Decode(test.Bytes);
        EXPECT_EQ(whole.Error, test.Error);
        EXPECT_EQ(whole.Lines, test.LinesBefore);
        ExpectSameInEveryPiece(test.Bytes, whole);
    }
}

TEST(EscPosDecoderTest, OffsetsCountAcrossPieces) {
    TBytes stream;
    // 617 two-byte ESC @ commands fill offsets 0 to 1233, so the ESC ! after them starts at 1234.
    for (int i = 0; i < 617; ++i) {
        stream = stream + Bytes({0x1B, 0x40});
    }
    stream = stream + Bytes({0x1B, 0x21, 0x00});
    // The cuts fall inside the first command, mid-stream, inside the last ESC @ and inside the
    // failing command, so the offset must carry across each kind of boundary.
    EXPECT_EQ(Decode(stream, {1, 100, 1233, 1235}).Error, "unknown command 1B 21 at byte 1234");
}

TEST(EscPosDecoderTest, StaysFailedAfterAnError) {
    std::vector<std::string> lines;
    TEscPosDecoder decoder(
        [&](TEscPosEvent&& event) { lines.push_back(test_support::DescribeEscPos(event)); });
    // A status query, an unknown ESC ! at offset 3, then a second query that must not be decoded.
    const TBytes bad = Bytes({0x10, 0x04, 0x01, 0x1B, 0x21, 0x00, 0x10, 0x04, 0x01});
    EXPECT_FALSE(decoder.Feed(bad));
    // Feed returns false without decoding ESC @, and Finish keeps the first error instead of
    // adding one about a pending command.
    EXPECT_FALSE(decoder.Feed(Bytes({0x1B, 0x40})));
    EXPECT_FALSE(decoder.Finish());
    EXPECT_EQ(lines, std::vector<std::string>{"status 1"});
    EXPECT_EQ(decoder.Error(), "unknown command 1B 21 at byte 3");
}

TEST(EscPosDecoderTest, LimitsRowsBetweenCuts) {
    // 100000 rows in bands of 4000 fill a document; one row more is refused, after a cut it is
    // the next document's first.
    TBytes full;
    // 25 bands of 4000 rows reach MaxDocumentRows exactly; each band is 8 header bytes plus 4000
    // data bytes, 4008 in all.
    for (int band = 0; band < 25; ++band) {
        full = full + RasterHeader(0, 1, 4000) + TBytes(4000, 0);
    }
    const TBytes oneRow = Raster(1, 1);
    const TBytes cut = Bytes({0x1D, 0x56, 0x01});

    const TDecoded filled = Decode(full + cut);
    EXPECT_EQ(filled.Error, "");
    // 25 raster lines plus the cut.
    EXPECT_EQ(filled.Lines.size(), 26u);

    // The error offset is full.size(), where the one-row raster's header starts.
    EXPECT_EQ(
        Decode(full + oneRow).Error,
        "raster 1x1 makes the document over 100000 rows at byte " + std::to_string(full.size()));
    // Initialise does not start new paper.
    EXPECT_NE(Decode(full + Bytes({0x1B, 0x40}) + oneRow).Error, "");
    // After the cut, one row plus 24 bands gives 96001 rows, so the 25th band would make 100001;
    // it starts one band, 4008 bytes, before the stream's end.
    const TDecoded next = Decode(full + cut + oneRow + full);
    EXPECT_EQ(next.Error, "raster 1x4000 makes the document over 100000 rows at byte " +
                              std::to_string(full.size() * 2 + cut.size() + oneRow.size() - 4008));
}

TEST(EscPosDecoderTest, TellsWhatIsPending) {
    TEscPosDecoder decoder([](TEscPosEvent&&) {});
    EXPECT_EQ(decoder.Pending(), "");
    // The 8 header bytes put the decoder in raster data mode, awaiting 3 × 2 = 6 bytes.
    decoder.Feed(RasterHeader(0, 3, 2));
    EXPECT_TRUE(decoder.InRasterData());
    EXPECT_EQ(decoder.Pending(), "raster 3x2, 0 of 6 data bytes");
    decoder.Feed(Bytes({1, 2, 3, 4, 5}));
    EXPECT_TRUE(decoder.InRasterData());
    // The 6th data byte completes the raster, and 0x1B begins a new header in the same piece.
    decoder.Feed(Bytes({6, 0x1B}));
    EXPECT_FALSE(decoder.InRasterData());
    EXPECT_EQ(decoder.Pending(), "command 1B");
    decoder.Feed(Bytes({0x40}));
    EXPECT_EQ(decoder.Pending(), "");
    // 8 + 5 + 2 + 1 = 16 bytes fed.
    EXPECT_EQ(decoder.Offset(), 16u);
    EXPECT_TRUE(decoder.Finish());
}

}  // namespace
