#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace test_support {

// The commands a receipt printer in this system is sent, one event per complete command.
struct TEscPosInitialise {};
struct TEscPosRaster {
    int Mode = 0;  // 0 normal, 1 double width, 2 double height, 3 quadruple
    int WidthBytes = 0;
    int Rows = 0;
    // Rows * WidthBytes bytes, row after row; the high bit of a byte is its leftmost dot, 1 =
    // black.
    std::vector<std::uint8_t> Data;
};
struct TEscPosFeed {
    int Lines = 0;
};
struct TEscPosCut {
    bool Full = false;
    int Feed = 0;  // lines fed before cutting
};
struct TEscPosDrawer {
    int Pin = 2;  // 2 or 5
    int OnMs = 0;
    int OffMs = 0;
};
struct TEscPosStatus {
    int Query = 0;  // 1 printer, 2 offline cause, 3 error cause, 4 paper sensors
};
// A request to report once everything before it has printed (GS ( H, function 48); a printer
// that has it answers 37 22, the id and 00.
struct TEscPosCompletion {
    std::string Id;  // four printable ASCII characters
};
// A buzzer command: ESC B n t, or ESC ( A with function 48 (a tone) or 97 (a sound pattern the
// printer keeps).
struct TEscPosBuzzer {
    enum class TCommand { EscB, Tone, Pattern };
    TCommand Command = TCommand::EscB;
    int Sound = 0;  // ESC B: t, the length of a beep; tone: n, 48 to 58; pattern: 1 to 7
    int Times = 0;
    int CycleMs = 0;  // tone only
};
// GS a n: report the states whose bits are set in n unasked, in four-byte blocks, at once and at
// every change (bit 0 drawer, 1 online/offline, 2 errors, 3 roll paper sensors, 4 panel
// switch); 0 stops it.
struct TEscPosAutoStatusBack {
    int Selection = 0;
};
using TEscPosEvent =
    std::variant<TEscPosInitialise, TEscPosRaster, TEscPosFeed, TEscPosCut, TEscPosDrawer,
                 TEscPosStatus, TEscPosCompletion, TEscPosBuzzer, TEscPosAutoStatusBack>;

// The event as one line of a command log: "initialise", "raster 72x128", "feed 3", "cut partial",
// "completion 0042", "beep ESC B 3 times, t 3", "asb 0A" (its selection in hex).
std::string DescribeEscPos(const TEscPosEvent& event);

// Decodes a printer's input stream fed in pieces of any size: a command may start in one call
// and end in a later one. Each complete command goes to the sink at once, before the rest of the
// piece is decoded, so that a status query can be answered in order.
//
// Malformed input (an unknown command, a parameter out of range, a raster over the limits) is
// an error naming the bytes and their offset. The decoder then stays failed and ignores the rest:
// without knowing a command's length there is no telling where the next one starts, and guessing
// would turn image data into commands.
class TEscPosDecoder {
public:
    static constexpr int MaxRowBytes = 256;  // 2048 dots, wider than any paper
    static constexpr int MaxRasterRows = 4096;
    // Rows between two cuts; keeps a stream that never cuts from growing a document forever.
    static constexpr int MaxDocumentRows = 100000;

    using TSink = std::function<void(TEscPosEvent&& event)>;

    explicit TEscPosDecoder(TSink sink);

    // False once the stream is malformed (then Error() says why).
    bool Feed(std::span<const std::uint8_t> bytes);
    // The end of the stream: false, with an error, when it ends inside a command.
    bool Finish();

    bool Failed() const { return !FError.empty(); }
    const std::string& Error() const { return FError; }
    // Bytes fed so far, ignored ones after a failure excepted.
    std::size_t Offset() const { return FOffset; }
    // Between a raster command's header and its last data byte.
    bool InRasterData() const { return FRasterNeed > 0; }
    // The command begun and not yet complete, e.g. "raster 72x128, 30 of 9216 data bytes";
    // empty between commands.
    std::string Pending() const;

private:
    enum class TStep { NeedMore, Done, Failed };

    TStep DecodeHeader();
    TStep DecodeCompletion();
    TStep DecodeBuzzer();
    TStep StartRaster();
    TStep Fail(const std::string& what);
    TStep Emit(TEscPosEvent&& event);
    std::string HeaderHex() const;

    TSink FSink;
    std::string FError;
    std::size_t FOffset = 0;
    std::size_t FCommandStart = 0;
    // Long enough for the longest command with a fixed length: a completion request's 11 bytes.
    std::array<std::uint8_t, 11> FHeader{};
    std::size_t FHeaderSize = 0;
    TEscPosRaster FRaster;
    std::size_t FRasterNeed = 0;
    long FDocumentRows = 0;
};

}  // namespace test_support
