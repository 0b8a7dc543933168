#include "mysql_client/login_crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql_client/mysql_errors.h"
#include "tests/support/login_checks.h"
#include "tests/support/protocol_bytes.h"

// The logins' cryptography against published known answers, and against OpenSSL's own
// Ed25519 and RSA where no published answer exists: a signature the standard verification
// accepts, a cipher text the key's owner decrypts.

namespace {

using namespace mysql_client;
using test_support::Bytes;
using test_support::Hex;
using test_support::ToBytes;

Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

template <std::size_t N>
Bytes Of(const std::array<std::uint8_t, N>& array) {
    return Bytes(array.begin(), array.end());
}

// Whether OpenSSL's Ed25519 verification accepts the signature of message under publicKey.
bool StandardVerify(const Ed25519PublicKey& publicKey, const Ed25519Signature& signature,
                    const Bytes& message) {
    return test_support::Ed25519Verifies(Of(publicKey), Of(signature), message);
}

// --- caching_sha2_password --------------------------------------------------------------------

TEST(CachingSha2Scramble, MatchesThePublishedAnswers) {
    const struct {
        const char* password;
        const char* nonce;
        const char* scramble;
    } cases[] = {
        {"secret", "0a2f4a6f4b492230584c724a250d035052021715",
         "f490e76f66d9d86665ce54d98c78d0acfe2fb0b08b423da807144873d30b312c"},
        {"testing", "492f4a69523e7d7b74552d7b47336524227b6878",
         "fc30eb5a4b6d6282520d8a787bd3cfc846b87f2e3114675784eec65e256963ea"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(Of(CachingSha2Scramble(c.password, FromHex(c.nonce)))),
                  Hex(FromHex(c.scramble)))
            << c.password;
    }
}

// --- client_ed25519 ---------------------------------------------------------------------------

TEST(ClientEd25519, KeyAndSignatureMatchTheServersOwnAnswer) {
    const Bytes message(32, 0x41);
    EXPECT_EQ(Hex(Of(PasswordPublicKey("foobar"))),
              Hex(FromHex("aafda61ba1d60aecb7d9295be71855e131d2b5ec0dcf65483553db824f97009f")));
    EXPECT_EQ(Hex(Of(SignWithPassword("foobar", message))),
              Hex(FromHex("e83dc93f433f33355649ee23aa7592d61a1123090884f58d3063423a24e43054"
                          "73febba858a2f93923554feea76a44753887ab2f140e854f0fe57ca0b0648a0e")));
}

TEST(ClientEd25519, SignaturesPassTheStandardVerification) {
    const std::string passwords[] = {"", "secret", "p\xC3\xA4ss word", std::string(300, 'x')};
    const Bytes messages[] = {Bytes(32, 0), test_support::Pattern(32, 9),
                              test_support::Pattern(31, 3)};
    for (const std::string& password : passwords) {
        for (const Bytes& message : messages) {
            const Ed25519Signature signature = SignWithPassword(password, message);
            EXPECT_TRUE(StandardVerify(PasswordPublicKey(password), signature, message))
                << password.size() << "-byte password, message " << Hex(message);
            // The signature is deterministic: the same challenge always gets the same answer.
            EXPECT_EQ(Of(signature), Of(SignWithPassword(password, message)));
        }
    }
    const Bytes message = test_support::Pattern(32, 9);
    EXPECT_FALSE(
        StandardVerify(PasswordPublicKey("secret"), SignWithPassword("Secret", message), message));
}

// --- parsec -----------------------------------------------------------------------------------

// The bytes 10 to 21 (hex).
const Bytes ParsecSalt = FromHex("101112131415161718191a1b1c1d1e1f2021");

// PBKDF2-HMAC-SHA512 of "secret" over that salt, 1024 << factor rounds, 32 bytes, computed from
// the definition with another implementation.
TEST(Parsec, SeedIsPbkdf2OfThePasswordOverTheSalt) {
    EXPECT_EQ(Hex(Of(ParsecSeed("secret", ParsecSalt, 0))),
              Hex(FromHex("c2465ef8479aafbdab38323f9382cb8d190e038029a85499f3a8e3e7f832dadc")));
    EXPECT_EQ(Hex(Of(ParsecSeed("secret", ParsecSalt, 1))),
              Hex(FromHex("ec20981c7a3a596643b9906ba69eaf78348183e0e9967df37eae4e05d0b4b127")));
}

TEST(Parsec, SignatureVerifiesUnderTheKeyTheStandardApiDerivesFromTheSeed) {
    for (int factor = 0; factor <= 3; ++factor) {
        const Ed25519Seed seed = ParsecSeed("secret", ParsecSalt, factor);
        const Bytes standardKey = test_support::ParsecPublicKey("secret", ParsecSalt, factor);
        EXPECT_EQ(Hex(Of(SeedPublicKey(seed))), Hex(standardKey));
        const Bytes nonces = test_support::Pattern(64, std::uint8_t(factor));
        EXPECT_TRUE(
            test_support::Ed25519Verifies(standardKey, Of(SignWithSeed(seed, nonces)), nonces))
            << factor;
    }
}

// --- RSA-OAEP ---------------------------------------------------------------------------------

TEST(RsaOaep, TheKeysOwnerDecryptsWhatWasEncrypted) {
    const test_support::RsaKeyPair key;
    const Bytes plaintext = ToBytes(std::string_view("secret\0", 7));
    const std::vector<std::uint8_t> first = RsaOaepEncrypt(key.PublicPem(), plaintext, "the key");
    const std::vector<std::uint8_t> second = RsaOaepEncrypt(key.PublicPem(), plaintext, "the key");
    EXPECT_EQ(first.size(), 256u);
    EXPECT_NE(first, second) << "OAEP pads with fresh random bytes";
    EXPECT_EQ(key.Decrypt(first), plaintext);
    EXPECT_EQ(key.Decrypt(second), plaintext);
    // The longest plaintext a 2048-bit key takes.
    const Bytes longest(214, 0x5A);
    EXPECT_EQ(key.Decrypt(RsaOaepEncrypt(key.PublicPem(), longest, "the key")), longest);
}

TEST(RsaOaep, RefusesWhatIsNoRsaPublicKeyAndWhatTheKeyCannotHold) {
    const test_support::RsaKeyPair key;
    const std::string pem = key.PublicPem();
    const std::string notRsa =
        "The key file 'k.pem' is not an RSA public key in PEM format (BEGIN PUBLIC KEY)";
    const struct {
        const char* name;
        std::string pem;
        std::size_t plaintextLength;
        std::string message;
    } cases[] = {
        {"Empty", "", 7, notRsa},
        {"NotPem", "ssh-rsa AAAAB3NzaC1yc2E", 7, notRsa},
        {"CutShort", pem.substr(0, pem.size() / 2), 7, notRsa},
        {"PrivateKeyHeader",
         "-----BEGIN PRIVATE KEY-----\n" + pem.substr(27, pem.size() - 27 - 25) +
             "-----END PRIVATE KEY-----\n",
         7, notRsa},
        {"OneByteTooLong", pem, 215,
         "The password is too long for the key file 'k.pem' (at most 213 bytes)"},
    };
    for (const auto& c : cases) {
        try {
            RsaOaepEncrypt(c.pem, Bytes(c.plaintextLength, 0x5A), "the key file 'k.pem'");
            ADD_FAILURE() << c.name << ": nothing raised";
        } catch (const EMySqlException& e) {
            EXPECT_EQ(e.ErrorCode(), CR_AUTH_PLUGIN_ERR) << c.name;
            EXPECT_EQ(e.Message(), c.message) << c.name;
        }
    }
}

}  // namespace
