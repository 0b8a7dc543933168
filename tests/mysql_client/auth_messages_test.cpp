#include "mysql_client/auth_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/format.h"
#include "tests/support/message_cases.h"
#include "tests/support/protocol_bytes.h"

// The messages of the authentication plugins over named byte tables: what each decoder makes of
// good data, the exact error of bad data, and the bytes of each answer.

namespace {

using namespace mysql_client;
using test_support::Bytes;
using test_support::Concat;
using test_support::Hex;
using test_support::Pattern;
using test_support::ToBytes;
using test_support::message_cases::Bad;
using test_support::message_cases::Case;
using test_support::message_cases::CaseName;
using test_support::message_cases::Check;
using test_support::message_cases::Good;
using test_support::message_cases::Malformed;

template <std::size_t N>
std::string HexOf(const std::array<std::uint8_t, N>& array) {
    return Hex(Bytes(array.begin(), array.end()));
}

// --- challenges -------------------------------------------------------------------------------

class ScrambleChallenge : public ::testing::TestWithParam<Case> {};

TEST_P(ScrambleChallenge, IsTwentyBytesWithOrWithoutTheirNul) {
    Check(GetParam(), [](std::span<const std::uint8_t> data) {
        return HexOf(ParseScrambleChallenge("caching_sha2_password", data));
    });
}

const Bytes Twenty = Pattern(20, 0x41);
const std::string WrongScramble =
    "The challenge of caching_sha2_password has %zu bytes; 20 expected, or 20 and a NUL";

INSTANTIATE_TEST_SUITE_P(
    Challenges, ScrambleChallenge,
    ::testing::Values(Good("WithNul", Concat({Twenty, {0}}), Hex(Twenty)),
                      Good("WithoutNul", Twenty, Hex(Twenty)),
                      Bad("Short", Pattern(19),
                          Malformed(platform::Format(WrongScramble.c_str(), 19))),
                      Bad("Empty", {}, Malformed(platform::Format(WrongScramble.c_str(), 0))),
                      Bad("ByteOtherThanNul", Concat({Twenty, {'x'}}),
                          Malformed(platform::Format(WrongScramble.c_str(), 21))),
                      Bad("TwoNuls", Concat({Twenty, {0, 0}}),
                          Malformed(platform::Format(WrongScramble.c_str(), 22)))),
    CaseName);

class NonceChallenge : public ::testing::TestWithParam<Case> {};

TEST_P(NonceChallenge, IsExactlyThirtyTwoBytes) {
    Check(GetParam(), [](std::span<const std::uint8_t> data) {
        return HexOf(ParseNonceChallenge("client_ed25519", data));
    });
}

const std::string WrongNonce = "The challenge of client_ed25519 has %zu bytes; 32 expected";

INSTANTIATE_TEST_SUITE_P(
    Challenges, NonceChallenge,
    ::testing::Values(
        Good("ThirtyTwo", Pattern(32), Hex(Pattern(32))),
        // A last 00 is the nonce's own byte, not a terminator to strip.
        Good("EndingWithZero", Concat({Pattern(31), {0}}), Hex(Concat({Pattern(31), {0}}))),
        Bad("TwentyWithNul", Concat({Twenty, {0}}),
            Malformed(platform::Format(WrongNonce.c_str(), 21))),
        Bad("ThirtyThree", Pattern(33), Malformed(platform::Format(WrongNonce.c_str(), 33)))),
    CaseName);

// --- the server's further packets -------------------------------------------------------------

class MoreData : public ::testing::TestWithParam<Case> {};

TEST_P(MoreData, LosesItsMarkerWhenItHasOne) {
    Check(GetParam(), [](std::span<const std::uint8_t> payload) {
        const std::span<const std::uint8_t> data = ParseMoreData(payload);
        return "[" + Hex(Bytes(data.begin(), data.end())) + "]";
    });
}

INSTANTIATE_TEST_SUITE_P(Packets, MoreData,
                         ::testing::Values(Good("Marked", {0x01, 0x03}, "[03]"),
                                           Good("MarkedMarker", {0x01, 0x01, 0x50}, "[01 50]"),
                                           Good("Unmarked", {0x50, 0x00}, "[50 00]"),
                                           Good("MarkerOnly", {0x01}, "[]"),
                                           Good("Empty", {}, "[]")),
                         CaseName);

class FastAuth : public ::testing::TestWithParam<Case> {};

TEST_P(FastAuth, IsDoneOrFullAuthentication) {
    Check(GetParam(), [](std::span<const std::uint8_t> data) -> std::string {
        return ParseFastAuthResult(data) == FastAuthResult::Success ? "done"
                                                                    : "full authentication";
    });
}

INSTANTIATE_TEST_SUITE_P(
    Results, FastAuth,
    ::testing::Values(
        Good("Success", {0x03}, "done"), Good("FullAuthentication", {0x04}, "full authentication"),
        Bad("OtherValue", {0x05},
            Malformed("The fast authentication result of caching_sha2_password is 0x05; 03 "
                      "(done) or 04 (full authentication) expected")),
        Bad("TwoBytes", {0x03, 0x00},
            Malformed("The fast authentication result of caching_sha2_password has 2 bytes; 1 "
                      "expected")),
        Bad("Empty", {},
            Malformed("The fast authentication result of caching_sha2_password has 0 bytes; 1 "
                      "expected"))),
    CaseName);

class PublicKey : public ::testing::TestWithParam<Case> {};

TEST_P(PublicKey, IsPemText) {
    Check(GetParam(),
          [](std::span<const std::uint8_t> data) { return std::string(ParsePublicKey(data)); });
}

const std::string Pem = "-----BEGIN PUBLIC KEY-----\nMIIBIjAN\n-----END PUBLIC KEY-----\n";

INSTANTIATE_TEST_SUITE_P(
    Keys, PublicKey,
    ::testing::Values(Good("Pem", ToBytes(Pem), Pem),
                      Bad("Binary", Pattern(300),
                          Malformed("The server's public key (300 bytes) is not in PEM format")),
                      Bad("Empty", {},
                          Malformed("The server's public key (0 bytes) is not in PEM format"))),
    CaseName);

class ParsecSaltPacket : public ::testing::TestWithParam<Case> {};

TEST_P(ParsecSaltPacket, GivesTheIterationFactorAndTheSalt) {
    Check(GetParam(), [](std::span<const std::uint8_t> data) {
        const ParsecSalt salt = ParseParsecSalt(data);
        return std::to_string(salt.iterationFactor) + ": " + HexOf(salt.salt);
    });
}

const Bytes Salt = Pattern(18, 0x77);

INSTANTIATE_TEST_SUITE_P(
    Salts, ParsecSaltPacket,
    ::testing::Values(Good("FactorZero", Concat({{'P', 0}, Salt}), "0: " + Hex(Salt)),
                      // The factor is the exchange's to judge.
                      Good("FactorNine", Concat({{'P', 9}, Salt}), "9: " + Hex(Salt)),
                      Bad("OtherAlgorithm", Concat({{'Q', 0}, Salt}),
                          Malformed("The salt of parsec is for the algorithm 0x51; 'P' expected")),
                      Bad("Short", Concat({{'P', 0}, Pattern(17)}),
                          Malformed("The salt of parsec has 19 bytes; 20 expected")),
                      Bad("Long", Concat({{'P', 0}, Salt, {0}}),
                          Malformed("The salt of parsec has 21 bytes; 20 expected"))),
    CaseName);

// --- the certificate proof in the OK packet's info --------------------------------------------

TEST(CertificateProof, IsTheMarkerAndSixtyFourHexDigitsOfEitherCase) {
    const std::string lower(64, 'a');
    const std::string digits = "0123456789abcdef0123456789ABCDEFfedcba9876543210FEDCBA9876543210";
    const struct {
        const char* name;
        std::string info;
        std::optional<std::string> digest;  // hex, lower case
    } cases[] = {
        {"Lower", "\x01" + lower, Hex(Bytes(32, 0xAA))},
        {"Mixed", "\x01" + digits,
         "01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef fe dc ba 98 76 54 32 10 fe dc ba 98 76 "
         "54 32 10"},
        {"NoMarker", lower + "aa", std::nullopt},
        {"OneDigitShort", "\x01" + lower.substr(1), std::nullopt},
        {"NotHex", "\x01" + lower.substr(1) + "g", std::nullopt},
        {"Empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Sha256Digest> proof = ParseCertificateProof(c.info);
        EXPECT_EQ(proof ? std::optional(HexOf(*proof)) : std::nullopt, c.digest) << c.name;
    }
}

// --- the client's answers ---------------------------------------------------------------------

TEST(ClientAnswers, CarryThePasswordAsEachPluginWantsIt) {
    const Bytes nonce = Pattern(20, 0x30);
    Bytes xored = ToBytes(std::string_view("secret\0", 7));
    for (std::size_t i = 0; i < xored.size(); ++i) {
        xored[i] ^= nonce[i];
    }
    // A password longer than the nonce wraps around it.
    Bytes longXored = Bytes(25, 'p');
    longXored.push_back(0);
    for (std::size_t i = 0; i < longXored.size(); ++i) {
        longXored[i] ^= nonce[i % 20];
    }
    Nonce32 clientNonce;
    std::copy_n(Pattern(32, 5).begin(), 32, clientNonce.begin());
    Ed25519Signature signature;
    std::copy_n(Pattern(64, 6).begin(), 64, signature.begin());

    EXPECT_EQ(Hex(EncodeClearPassword("secret")), Hex(ToBytes(std::string_view("secret\0", 7))));
    EXPECT_EQ(Hex(EncodeClearPassword("")), "00");
    EXPECT_EQ(Hex(EncodeXoredPassword("secret", nonce)), Hex(xored));
    EXPECT_EQ(Hex(EncodeXoredPassword(std::string(25, 'p'), nonce)), Hex(longXored));
    EXPECT_EQ(Hex(EncodeParsecReply(clientNonce, signature)),
              Hex(Concat({Pattern(32, 5), Pattern(64, 6)})));
}

}  // namespace
