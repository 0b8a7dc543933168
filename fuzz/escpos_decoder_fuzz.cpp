// Feeds arbitrary bytes to the receipt printer decoder, whole and in pieces whose lengths the
// input chooses, and requires both to decode alike: the same commands, the same raster data,
// the same error. Any crash, sanitizer report or difference is a bug. The input may begin the
// stream with the fixed bytes of a long command, which random bytes seldom spell.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/escpos_decoder.h"

namespace {

using test_support::TEscPosBuzzer;
using test_support::TEscPosCompletion;
using test_support::TEscPosDecoder;
using test_support::TEscPosEvent;
using test_support::TEscPosRaster;

// What the stream may begin with: nothing, a completion request's fixed part (its id and what
// follows come from the input), a raster header's command bytes, the fixed parts of the two
// buzzer commands of ESC ( A.
const std::vector<std::vector<std::uint8_t>> Heads = {
    {},
    {0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30},
    {0x1D, 0x76, 0x30},
    {0x1B, 0x28, 0x41, 0x04, 0x00, 0x30},
    {0x1B, 0x28, 0x41, 0x03, 0x00, 0x61},
};

bool PrintableId(const std::string& id) {
    return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) {
               return static_cast<unsigned char>(c) >= 0x20 &&
                      static_cast<unsigned char>(c) <= 0x7E;
           });
}

struct TOutcome {
    std::vector<std::string> Lines;
    std::uint64_t RasterSum = 0;  // of all raster data, position-weighted
    std::string Error;
    std::size_t Offset = 0;

    bool operator==(const TOutcome&) const = default;
};

TOutcome Decode(const std::uint8_t* data, std::size_t size,
                const std::vector<std::size_t>& pieces) {
    TOutcome outcome;
    TEscPosDecoder decoder([&](TEscPosEvent&& event) {
        outcome.Lines.push_back(test_support::DescribeEscPos(event));
        if (const auto* raster = std::get_if<TEscPosRaster>(&event)) {
            if (raster->Data.size() != std::size_t(raster->WidthBytes) * raster->Rows ||
                raster->WidthBytes > TEscPosDecoder::MaxRowBytes ||
                raster->Rows > TEscPosDecoder::MaxRasterRows) {
                std::abort();
            }
            for (std::size_t i = 0; i < raster->Data.size(); ++i) {
                outcome.RasterSum = outcome.RasterSum * 31 + raster->Data[i] + i;
            }
        }
        if (const auto* completion = std::get_if<TEscPosCompletion>(&event)) {
            if (!PrintableId(completion->Id)) {
                std::abort();
            }
        }
        if (const auto* buzzer = std::get_if<TEscPosBuzzer>(&event)) {
            if (buzzer->Times < 0 || buzzer->Times > 255 || buzzer->Sound < 1 ||
                buzzer->Sound > 58) {
                std::abort();
            }
        }
    });
    std::size_t at = 0;
    for (const std::size_t piece : pieces) {
        const std::size_t take = std::min(piece, size - at);
        decoder.Feed(std::span(data + at, take));
        at += take;
    }
    decoder.Feed(std::span(data + at, size - at));
    if (decoder.Offset() > size) {
        std::abort();
    }
    decoder.Finish();
    outcome.Error = decoder.Error();
    outcome.Offset = decoder.Offset();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte's lower half says how many of the next bytes are piece lengths (0 to 15),
    // its upper half which head goes in front of the rest, the stream.
    const std::size_t count = std::min<std::size_t>(data[0] % 16, size - 1);
    std::vector<std::size_t> pieces(data + 1, data + 1 + count);
    std::vector<std::uint8_t> bytes = Heads[std::size_t(data[0] / 16) % Heads.size()];
    bytes.insert(bytes.end(), data + 1 + count, data + size);
    const std::uint8_t* const stream = bytes.data();
    const std::size_t length = bytes.size();

    const TOutcome whole = Decode(stream, length, {});
    if (Decode(stream, length, pieces) != whole) {
        std::abort();
    }
    // A byte at a time for short inputs: the most splits there are.
    if (length <= 512 && Decode(stream, length, std::vector<std::size_t>(length, 1)) != whole) {
        std::abort();
    }
    return 0;
}
