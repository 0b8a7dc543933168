/*
 * Turns a printer byte stream into typed events and formats those events as one-line log text.
 * Feed keeps a partial command in FHeader across calls and hands each new byte to DecodeHeader,
 * which dispatches on the first byte and returns NeedMore until that command's fixed length is in.
 * A completed command goes through Emit to the sink. A raster header instead switches Feed into
 * copying FRasterNeed data bytes into FRaster, which is emitted once whole. Fail records the
 * message with the command's starting offset and clears all partial state, after which Feed
 * consumes nothing more; FDocumentRows counts raster rows since the last cut.
 */
#include "tests/support/escpos_decoder.h"

#include <algorithm>
#include <cstdio>

namespace test_support {

namespace {

constexpr std::uint8_t Dle = 0x10;
constexpr std::uint8_t Esc = 0x1B;
constexpr std::uint8_t Gs = 0x1D;

// Two uppercase hex digits, e.g. 10 gives "0A"; the four-char buffer holds them plus the
// terminator.
std::string Hex(std::uint8_t byte) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    return digits;
}

// Joins each byte's hex with single spaces, so {0x1D, 0x56, 0x02} gives "1D 56 02" and an empty
// span gives an empty string.
std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += Hex(byte);
    }
    return text;
}

// Bytes per row, then rows: 72 bytes by 128 rows gives "72x128", used both in event lines and in
// error messages.
std::string RasterSize(const TEscPosRaster& raster) {
    return std::to_string(raster.WidthBytes) + "x" + std::to_string(raster.Rows);
}

// One overload per variant alternative; std::visit needs a callable overload for every
// alternative, so adding an event type without a description here does not compile.
struct TDescriber {
    std::string operator()(const TEscPosInitialise&) const { return "initialise"; }
    std::string operator()(const TEscPosRaster& raster) const {
        // Indexed by Mode & 3, so any Mode value picks one of the four suffixes; normal mode adds
        // nothing.
        static const char* const modes[] = {"", " double width", " double height", " quadruple"};
        return "raster " + RasterSize(raster) + modes[raster.Mode & 3];
    }
    std::string operator()(const TEscPosFeed& feed) const {
        return "feed " + std::to_string(feed.Lines);
    }
    std::string operator()(const TEscPosCut& cut) const {
        // A feed of 0 adds nothing, so GS V 66 0 reads the same as a plain partial cut.
        std::string text = cut.Full ? "cut full" : "cut partial";
        if (cut.Feed > 0) {
            text += " after feed " + std::to_string(cut.Feed);
        }
        return text;
    }
    std::string operator()(const TEscPosDrawer& drawer) const {
        return "drawer pin " + std::to_string(drawer.Pin) + ", " + std::to_string(drawer.OnMs) +
               " ms on, " + std::to_string(drawer.OffMs) + " ms off";
    }
    std::string operator()(const TEscPosStatus& status) const {
        return "status " + std::to_string(status.Query);
    }
    std::string operator()(const TEscPosCompletion& completion) const {
        return "completion " + completion.Id;
    }
    std::string operator()(const TEscPosBuzzer& buzzer) const {
        // For ESC B, Sound holds t and Times holds n, so 1B 42 03 03 prints "beep ESC B 3 times, t
        // 3".
        const std::string times = std::to_string(buzzer.Times) + " times";
        switch (buzzer.Command) {
            case TEscPosBuzzer::TCommand::EscB:
                return "beep ESC B " + times + ", t " + std::to_string(buzzer.Sound);
            case TEscPosBuzzer::TCommand::Tone:
                return "beep ESC ( A tone " + std::to_string(buzzer.Sound) + ", " + times + ", " +
                       std::to_string(buzzer.CycleMs) + " ms";
            case TEscPosBuzzer::TCommand::Pattern:
                return "beep ESC ( A pattern " + std::to_string(buzzer.Sound) + ", " + times;
        }
        // Reached only if Command holds a value outside the three enumerators.
        return "beep";
    }
    std::string operator()(const TEscPosAutoStatusBack& asb) const {
        // Selection is narrowed to one byte and shown as two hex digits, so 10 gives "asb 0A".
        return "asb " + Hex(std::uint8_t(asb.Selection));
    }
};

}  // namespace

std::string DescribeEscPos(const TEscPosEvent& event) {
    return std::visit(TDescriber{}, event);
}

TEscPosDecoder::TEscPosDecoder(TSink sink) : FSink(std::move(sink)) {}

// Returns false as soon as the decoder has failed, including on entry when an earlier call failed;
// bytes after the failing one are neither decoded nor counted in FOffset.
bool TEscPosDecoder::Feed(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size() && !Failed()) {
        // Raster data mode copies as many bytes as this piece holds, up to what the raster still
        // needs, without looking at them, so command-like bytes inside image data stay data.
        if (FRasterNeed > 0) {
            const std::size_t take = std::min(FRasterNeed, bytes.size() - at);
            FRaster.Data.insert(FRaster.Data.end(), bytes.begin() + at, bytes.begin() + at + take);
            at += take;
            FOffset += take;
            FRasterNeed -= take;
            // The raster event goes out only with its last data byte; FRaster is then reset so the
            // next raster starts with empty Data.
            if (FRasterNeed == 0) {
                Emit(std::move(FRaster));
                FRaster = {};
            }
            continue;
        }
        // Remember where the command begins, so errors and Pending name the offset of its first
        // byte even when the command spans several Feed calls.
        if (FHeaderSize == 0) {
            FCommandStart = FOffset;
        }
        // FHeader cannot overflow: every branch of DecodeHeader finishes or fails by a command's
        // 11th byte, the completion request being the longest.
        FHeader[FHeaderSize++] = bytes[at++];
        ++FOffset;
        // Done and Failed both end the command; on Failed the loop condition then stops further
        // decoding.
        if (DecodeHeader() != TStep::NeedMore) {
            FHeaderSize = 0;
        }
    }
    return !Failed();
}

bool TEscPosDecoder::Finish() {
    // A stream ending between commands passes; one ending mid-header or mid-raster fails with what
    // Pending reports, e.g. "stream ends inside command 1B at byte 0".
    if (!Failed() && (FHeaderSize > 0 || FRasterNeed > 0)) {
        Fail("stream ends inside " + Pending());
    }
    return !Failed();
}

std::string TEscPosDecoder::Pending() const {
    if (FRasterNeed > 0) {
        // Bytes received are the total minus those still needed: a 2x2 raster after one data byte
        // gives "1 of 4 data bytes".
        const std::size_t all = std::size_t(FRaster.WidthBytes) * std::size_t(FRaster.Rows);
        return "raster " + RasterSize(FRaster) + ", " + std::to_string(all - FRasterNeed) + " of " +
               std::to_string(all) + " data bytes";
    }
    if (FHeaderSize > 0) {
        return "command " + HeaderHex();
    }
    return {};
}

// Runs after each byte appended to FHeader, with size counting that byte; every branch rereads the
// header from the start and checks a parameter only once its byte is in.
TEscPosDecoder::TStep TEscPosDecoder::DecodeHeader() {
    const std::uint8_t* const h = FHeader.data();
    const std::size_t size = FHeaderSize;
    // Each case returns NeedMore until its fixed-length header is complete.
    switch (h[0]) {
        case Esc:
            if (size < 2) {
                return TStep::NeedMore;
            }
            // An unknown second byte leaves the inner switch and reaches the shared "unknown
            // command" failure below, naming just the two bytes read.
            switch (h[1]) {
                case 0x40:
                    return Emit(TEscPosInitialise{});
                case 0x64:
                    if (size < 3) {
                        return TStep::NeedMore;
                    }
                    return Emit(TEscPosFeed{h[2]});
                case 0x70:
                    if (size < 5) {
                        return TStep::NeedMore;
                    }
                    // The pin byte may be 0, 1, '0' or '1'; its low bit picks pin 5 over pin 2,
                    // and the times count in 2 ms units, so 1B 70 00 19 FA gives 50 ms on and 500
                    // ms off.
                    if (h[2] != 0 && h[2] != 1 && h[2] != '0' && h[2] != '1') {
                        return Fail("unknown drawer pin " + HeaderHex());
                    }
                    return Emit(TEscPosDrawer{(h[2] & 1) ? 5 : 2, h[3] * 2, h[4] * 2});
                case 0x42:
                    if (size < 4) {
                        return TStep::NeedMore;
                    }
                    // ESC B takes n, the number of beeps, then t; both must lie in 1 to 9.
                    if (h[2] < 1 || h[2] > 9 || h[3] < 1 || h[3] > 9) {
                        return Fail("beep out of range " + HeaderHex());
                    }
                    // Fields follow TEscPosBuzzer's order Command, Sound, Times, CycleMs, so t
                    // goes to Sound and n to Times.
                    return Emit(TEscPosBuzzer{TEscPosBuzzer::TCommand::EscB, h[3], h[2], 0});
                case 0x28:
                    if (size < 3) {
                        return TStep::NeedMore;
                    }
                    // Only ESC ( A is decoded; any other ESC ( fails as unknown, naming its three
                    // bytes.
                    if (h[2] != 0x41) {
                        break;
                    }
                    return DecodeBuzzer();
            }
            break;
        case Gs:
            if (size < 2) {
                return TStep::NeedMore;
            }
            switch (h[1]) {
                case 0x56:
                    if (size < 3) {
                        return TStep::NeedMore;
                    }
                    // 0 and '0' are full, 1 and '1' partial; 65 and 66 take one more byte, the
                    // lines to feed before cutting, with 65 full and 66 partial.
                    switch (h[2]) {
                        case 0:
                        case '0':
                            return Emit(TEscPosCut{true, 0});
                        case 1:
                        case '1':
                            return Emit(TEscPosCut{false, 0});
                        case 65:
                        case 66:
                            if (size < 4) {
                                return TStep::NeedMore;
                            }
                            return Emit(TEscPosCut{h[2] == 65, h[3]});
                    }
                    return Fail("unknown cut mode " + HeaderHex());
                case 0x76:
                    if (size < 3) {
                        return TStep::NeedMore;
                    }
                    // Only GS v 0 is decoded; its full 8-byte header holds the mode, width and
                    // rows that StartRaster reads.
                    if (h[2] != 0x30) {
                        break;
                    }
                    if (size < 8) {
                        return TStep::NeedMore;
                    }
                    return StartRaster();
                case 0x28:
                    if (size < 3) {
                        return TStep::NeedMore;
                    }
                    // Only GS ( H reaches DecodeCompletion; any other GS ( fails naming three
                    // bytes.
                    if (h[2] != 0x48) {
                        break;
                    }
                    return DecodeCompletion();
                case 0x61:
                    // Every n from 0 to 255 is valid: undefined bits select nothing.
                    if (size < 3) {
                        return TStep::NeedMore;
                    }
                    return Emit(TEscPosAutoStatusBack{h[2]});
            }
            break;
        case Dle:
            if (size < 2) {
                return TStep::NeedMore;
            }
            // DLE EOT is the only DLE command decoded, and its query byte must be 1 to 4.
            if (h[1] != 0x04) {
                break;
            }
            if (size < 3) {
                return TStep::NeedMore;
            }
            if (h[2] < 1 || h[2] > 4) {
                return Fail("unknown status query " + HeaderHex());
            }
            return Emit(TEscPosStatus{h[2]});
    }
    // Reached after one byte for an unknown first byte, or through the breaks out of the inner
    // switches.
    return Fail("unknown command " + HeaderHex());
}

// Checks each byte as it arrives, so a wrong byte fails at once and the error names the header
// only up to it: 1D 28 48 03 fails at four bytes because the length must be 06 00.
TEscPosDecoder::TStep TEscPosDecoder::DecodeCompletion() {
    // GS ( H takes a length and a function; function 48 with its one form, six bytes long, is
    // the only one a printer of this system is sent.
    static constexpr std::uint8_t Fixed[] = {Gs, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30};
    constexpr std::size_t IdSize = 4;
    const std::size_t size = FHeaderSize;
    const std::uint8_t last = FHeader[size - 1];
    // DecodeHeader calls this from the third byte on, with the first three already matching Fixed;
    // until the prefix is complete, each new byte must equal Fixed at the same index.
    if (size <= std::size(Fixed)) {
        if (last != Fixed[size - 1]) {
            return Fail("unknown command " + HeaderHex());
        }
        return TStep::NeedMore;
    }
    // Every id byte after the prefix must be printable ASCII, 0x20 to 0x7E, and is checked on
    // arrival.
    if (last < 0x20 || last > 0x7E) {
        return Fail("unprintable completion id " + HeaderHex());
    }
    if (size < std::size(Fixed) + IdSize) {
        return TStep::NeedMore;
    }
    // The id is header bytes 7 to 10, so '0' '0' '4' '2' gives "0042".
    return Emit(
        TEscPosCompletion{std::string(FHeader.begin() + std::size(Fixed), FHeader.begin() + size)});
}

// Runs for every header byte from the third on and rechecks the known prefix each time, so a wrong
// length or function byte fails as soon as it arrives.
TEscPosDecoder::TStep TEscPosDecoder::DecodeBuzzer() {
    // ESC ( A takes a length and a function: function 48 with a tone, a count and a cycle, and
    // function 97 with a sound pattern and a count, in the lengths those take.
    static constexpr std::uint8_t Tone[] = {Esc, 0x28, 0x41, 0x04, 0x00, 0x30};
    static constexpr std::uint8_t Pattern[] = {Esc, 0x28, 0x41, 0x03, 0x00, 0x61};
    const std::size_t size = FHeaderSize;
    // Compares the header so far with at most the first six bytes of a form, so a partial header
    // matching either form's start keeps going; at three bytes both match and tone is true, and
    // the fourth byte, 04 or 03, decides.
    const auto begins = [&](const std::uint8_t* form) {
        return std::equal(FHeader.begin(), FHeader.begin() + std::min<std::size_t>(size, 6), form);
    };
    const bool tone = begins(Tone);
    if (!tone && !begins(Pattern)) {
        return Fail("unknown command " + HeaderHex());
    }
    const std::uint8_t* const h = FHeader.data();
    if (tone) {
        if (size < 9) {
            return TStep::NeedMore;
        }
        // Tone n 48 to 58, count 1 to 63, cycle byte at least 10 in 100 ms units, so 0x0A gives
        // 1000 ms and 0xFF gives 25500 ms.
        if (h[6] < 48 || h[6] > 58 || h[7] < 1 || h[7] > 63 || h[8] < 10) {
            return Fail("beep out of range " + HeaderHex());
        }
        return Emit(TEscPosBuzzer{TEscPosBuzzer::TCommand::Tone, h[6], h[7], h[8] * 100});
    }
    // Function 97 takes a pattern number 1 to 7 and a count, which passes at any value, 0
    // included.
    if (size < 8) {
        return TStep::NeedMore;
    }
    if (h[6] < 1 || h[6] > 7) {
        return Fail("beep out of range " + HeaderHex());
    }
    return Emit(TEscPosBuzzer{TEscPosBuzzer::TCommand::Pattern, h[6], h[7], 0});
}

// Validates an 8-byte GS v 0 header and arms raster data mode; Feed emits the event after the last
// data byte.
TEscPosDecoder::TStep TEscPosDecoder::StartRaster() {
    const std::uint8_t* const h = FHeader.data();
    // Mode is 0 to 3 or '0' to '3'; & 3 maps the digits onto the same values, '3' (0x33) giving 3.
    if (h[3] > 3 && (h[3] < '0' || h[3] > '3')) {
        return Fail("unknown raster mode " + HeaderHex());
    }
    TEscPosRaster raster;
    raster.Mode = h[3] & 3;
    // Width and rows are little-endian 16-bit, so 00 01 gives 256.
    raster.WidthBytes = h[4] | h[5] << 8;
    raster.Rows = h[6] | h[7] << 8;
    const std::string what = "raster " + RasterSize(raster);
    // Checks run in the order empty, width, rows, document total, so 65535x65535 reports its
    // width.
    if (raster.WidthBytes == 0 || raster.Rows == 0) {
        return Fail("empty " + what);
    }
    if (raster.WidthBytes > MaxRowBytes) {
        return Fail(what + " over " + std::to_string(MaxRowBytes) + " bytes a row");
    }
    if (raster.Rows > MaxRasterRows) {
        return Fail(what + " over " + std::to_string(MaxRasterRows) + " rows");
    }
    // Rows are added here at the header, and only a cut resets the sum; a document may reach
    // MaxDocumentRows exactly.
    if (FDocumentRows + raster.Rows > MaxDocumentRows) {
        return Fail(what + " makes the document over " + std::to_string(MaxDocumentRows) + " rows");
    }
    FDocumentRows += raster.Rows;
    // Width at most 256 and rows at most 4096 bound this to 1048576 data bytes.
    FRasterNeed = std::size_t(raster.WidthBytes) * std::size_t(raster.Rows);
    FRaster = std::move(raster);
    return TStep::Done;
}

// The message carries the offset of the failing command's first byte; clearing the header and
// raster state also drops any partial raster.
TEscPosDecoder::TStep TEscPosDecoder::Fail(const std::string& what) {
    FError = what + " at byte " + std::to_string(FCommandStart);
    FHeaderSize = 0;
    FRasterNeed = 0;
    FRaster = {};
    return TStep::Failed;
}

// A cut starts a new document for the MaxDocumentRows count; the reset happens before the sink
// runs.
TEscPosDecoder::TStep TEscPosDecoder::Emit(TEscPosEvent&& event) {
    if (std::holds_alternative<TEscPosCut>(event)) {
        FDocumentRows = 0;
    }
    FSink(std::move(event));
    return TStep::Done;
}

// Hex of the header bytes read so far, up to and including the failing one.
std::string TEscPosDecoder::HeaderHex() const {
    return Hex(std::span(FHeader.data(), FHeaderSize));
}

}  // namespace test_support
