#include "platform/zlib_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = std::uint8_t("the restaurant's receipt "[i % 25] + (i / 1000) % 3);
    }
    return bytes;
}

Bytes Deflate(const Bytes& plain) {
    uLongf length = compressBound(uLong(plain.size()));
    Bytes out(length);
    EXPECT_EQ(compress(out.data(), &length, plain.data(), uLong(plain.size())), Z_OK);
    out.resize(length);
    return out;
}

// The stream with its two header bytes replaced, the check bits made right again unless told.
Bytes WithHeader(Bytes stream, std::uint8_t method, std::uint8_t flags, bool fixCheck = true) {
    stream[0] = method;
    flags &= 0xE0;
    if (fixCheck) {
        flags |= std::uint8_t(31 - (method << 8 | flags) % 31) % 31;
    }
    stream[1] = flags;
    return stream;
}

struct ExactCase {
    const char* name;
    std::function<Bytes(Bytes)> change;  // of the deflated stream of 3000 bytes of text
    std::size_t expected;                // the length asked for
    bool inflates;
};

class InflateExact : public ::testing::TestWithParam<ExactCase> {};

// Every stream goes through one inflater, as the compressed protocol's packets do: each
// refusal leaves it ready for the next stream.
TEST_P(InflateExact, InflatesOnlyAnIntactStreamOfTheExactLength) {
    const Bytes plain = Text(3000);
    const Bytes stream = GetParam().change(Deflate(plain));
    platform::TInflater inflater;
    for (int round = 0; round < 2; ++round) {
        // An exact copy of the input, so that a read past its end is a sanitizer report.
        auto input = std::make_unique<std::uint8_t[]>(stream.size());
        std::copy(stream.begin(), stream.end(), input.get());
        Bytes out(GetParam().expected);
        EXPECT_EQ(inflater.InflateExact(input.get(), stream.size(), out.data(), out.size()),
                  GetParam().inflates);
        if (GetParam().inflates) {
            EXPECT_TRUE(out == plain);
        }
        const Bytes next = Text(100);
        const Bytes nextStream = Deflate(next);
        Bytes nextOut(next.size());
        EXPECT_TRUE(inflater.InflateExact(nextStream.data(), nextStream.size(), nextOut.data(),
                                          nextOut.size()));
        EXPECT_TRUE(nextOut == next);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, InflateExact,
    ::testing::Values(
        ExactCase{"Intact", [](Bytes s) { return s; }, 3000, true},
        ExactCase{"BytesAfterTheTrailerAreNotRead",
                  [](Bytes s) {
                      s.push_back(0x55);
                      return s;
                  },
                  3000, true},
        ExactCase{"SmallerWindow", [](Bytes s) { return WithHeader(s, 0x58, 0); }, 3000, true},
        ExactCase{"LongerThanAsked", [](Bytes s) { return s; }, 2999, false},
        ExactCase{"ShorterThanAsked", [](Bytes s) { return s; }, 3001, false},
        ExactCase{"ChecksumWrong",
                  [](Bytes s) {
                      s.back() ^= 0x01;
                      return s;
                  },
                  3000, false},
        ExactCase{"ChecksumCut",
                  [](Bytes s) {
                      s.pop_back();
                      return s;
                  },
                  3000, false},
        ExactCase{"NoChecksum",
                  [](Bytes s) {
                      s.resize(s.size() - 4);
                      return s;
                  },
                  3000, false},
        ExactCase{"CheckBitsWrong", [](Bytes s) { return WithHeader(s, 0x78, 0x9C, false); }, 3000,
                  false},
        ExactCase{"NotDeflate", [](Bytes s) { return WithHeader(s, 0x77, 0); }, 3000, false},
        ExactCase{"WindowTooLarge", [](Bytes s) { return WithHeader(s, 0x88, 0); }, 3000, false},
        ExactCase{"PresetDictionary", [](Bytes s) { return WithHeader(s, 0x78, 0x20); }, 3000,
                  false},
        ExactCase{"DeflatedDataDamaged",
                  [](Bytes s) {
                      s[s.size() / 2] ^= 0x5A;
                      return s;
                  },
                  3000, false},
        ExactCase{"HeaderAlone", [](Bytes s) { return Bytes(s.begin(), s.begin() + 2); }, 3000,
                  false},
        ExactCase{"Nothing", [](Bytes) { return Bytes{}; }, 3000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Inflater, EmptyStreamInflatesToNothing) {
    const Bytes stream = Deflate({});
    platform::TInflater inflater;
    std::uint8_t none = 0;
    EXPECT_TRUE(inflater.InflateExact(stream.data(), stream.size(), &none, 0));
}

// The same inflater serves the exact inflate and the one into a buffer of fixed size by turns.
TEST(Inflater, ExactAndBoundedInflatesTakeTurns) {
    const Bytes plain = Text(5000);
    const Bytes stream = Deflate(plain);
    platform::TInflater inflater;
    for (int round = 0; round < 2; ++round) {
        Bytes out(plain.size());
        EXPECT_TRUE(inflater.InflateExact(stream.data(), stream.size(), out.data(), out.size()));
        EXPECT_TRUE(out == plain);
        Bytes bounded(plain.size() + 10);
        std::size_t produced = 0;
        EXPECT_EQ(inflater.Inflate(stream.data(), stream.size(), bounded.data(), bounded.size(),
                                   produced),
                  platform::InflateStatus::StreamEnd);
        EXPECT_EQ(produced, plain.size());
        Bytes cut(100);
        EXPECT_EQ(inflater.Inflate(stream.data(), stream.size(), cut.data(), cut.size(), produced),
                  platform::InflateStatus::OutputFull);
    }
}

}  // namespace
