#include "mysql_client/digests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/secret.h"
#include "tests/support/stack_residue.h"

// The logins' digests against the published answers, fed whole or in parts, and what they leave
// on the stack they ran on: nothing that depends on their input.

namespace {

using mysql_client::AsBytes;
using mysql_client::Sha1;
using mysql_client::Sha256;

template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& digest) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : digest) {
        text += Digits[b >> 4];
        text += Digits[b & 15];
    }
    return text;
}

std::string AllByteValues() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    return bytes;
}

const std::string TwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(Sha1, MatchesReferenceDigests) {
    const struct {
        const char* name;
        std::string input;
        const char* digest;
    } cases[] = {
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"two-block message", TwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // Around the padding boundaries: the length still fits the first block up to 55 bytes.
        {"55 a", std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {"56 a", std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {"63 a", std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {"64 a", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {"65 a", std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {"bytes 0..255", AllByteValues(), "4916d6bdb7f78e6803698cab32d1586ea457dfc8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(Sha1({AsBytes(c.input)})), c.digest) << c.name;
    }
}

TEST(Sha256, MatchesReferenceDigests) {
    const struct {
        const char* name;
        std::string input;
        const char* digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two-block message", TwoBlocks,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(Sha256({AsBytes(c.input)})), c.digest) << c.name;
    }
}

// The logins hash a scramble and a hash, or a salt and a hash, as parts: wherever the input is
// cut, and with empty parts, the digest is the whole's.
TEST(Digests, OfPartsAreTheDigestsOfTheWhole) {
    const std::string_view whole = TwoBlocks;
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        const std::string_view head = whole.substr(0, cut);
        const std::string_view tail = whole.substr(cut);
        SCOPED_TRACE(cut);
        EXPECT_EQ(Sha1({AsBytes(head), AsBytes(tail)}), Sha1({AsBytes(whole)}));
        EXPECT_EQ(Sha256({AsBytes(head), {}, AsBytes(tail)}), Sha256({AsBytes(whole)}));
    }
}

// --- what a digest leaves on the stack ---------------------------------------------------------

using Input = std::span<const std::uint8_t>;

void Sha1Of(Input input) {
    mysql_client::Sha1Digest digest = Sha1({input});
    platform::WipeAll(digest);
}

void Sha256Of(Input input) {
    mysql_client::Sha256Digest digest = Sha256({input});
    platform::WipeAll(digest);
}

// What the harness must see: a copy of the input left behind.
void CopyOf(Input input) {
    std::array<std::uint8_t, test_support::MaxStackWorkInput> copy;
    std::memcpy(copy.data(), input.data(), input.size());
    __asm__ volatile("" : : "r"(copy.data()) : "memory");
}

// OpenSSL's block functions keep the message schedule (the input, and words that give it back)
// on the stack, on the vector paths of processors without SHA instructions above all. CTest runs
// this case again with those instructions turned off (OPENSSL_ia32cap).
TEST(Digests, LeaveNothingOfTheirInputOnTheStack) {
    if (!test_support::StackResidueMeasurable) {
        GTEST_SKIP() << "the work's registers are set up for x86-64 only";
    }
    const struct {
        const char* name;
        void (*work)(Input);
        bool leaves;
    } cases[] = {
        {"SHA-1", Sha1Of, false},
        {"SHA-256", Sha256Of, false},
        {"a copy left behind", CopyOf, true},
    };
    for (const auto& c : cases) {
        // A hash, a password filling a block and its padding, and more than a block.
        for (const std::size_t length : {20, 60, 100}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " bytes");
            const test_support::TStackResidue residue =
                test_support::StackResidueOf(c.work, length);
            if (c.leaves) {
                EXPECT_GE(residue.dependent, length);
            } else {
                EXPECT_EQ(residue.dependent, 0u);
                EXPECT_EQ(residue.varying, 0u);
            }
        }
    }
}

}  // namespace
