/*
 * Implements the login cryptography. It covers the caching_sha2 scramble, RSA-OAEP encryption of
 * the password, client_ed25519 keys and signatures built by hand from the password with libsodium
 * primitives, and parsec's PBKDF2 seed with standard Ed25519 keys from it. Entry points that touch
 * secrets run inside WipeStackAfter and zero their local secret arrays with sodium_memzero; the
 * value they return is the caller's to wipe. Functions that use libsodium call RequireSodium
 * first. Library failures go through CryptoFailure, while bad input (no RSA key, an overlong
 * password) throws a message meant for the user.
 */
#include "mysql_client/login_crypto.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sodium.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>

#include "mysql_client/mysql_errors.h"
#include "mysql_client/stack_wipe.h"

namespace mysql_client {

namespace {

// What OAEP with SHA-1 adds to a message: two digests and two bytes.
constexpr std::size_t OaepSha1Overhead = 2 * 20 + 2;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// A failure of the library itself (out of memory, say): no input of ours leads there.
[[noreturn]] void CryptoFailure(const char* what) {
    ERR_clear_error();
    throw EMySqlException(CR_AUTH_PLUGIN_ERR, std::string(what) + " failed");
}

// Every libsodium entry point calls this before any other libsodium call.
void RequireSodium() {
    // Thread-safe, and cheap once it has run.
    if (sodium_init() < 0) {
        CryptoFailure("Initialising libsodium");
    }
}

// Hashes the parts one after another, as if they were concatenated.
std::array<std::uint8_t, 64> Sha512(std::initializer_list<std::span<const std::uint8_t>> parts) {
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    for (const auto part : parts) {
        crypto_hash_sha512_update(&state, part.data(), part.size());
    }
    std::array<std::uint8_t, 64> digest;
    crypto_hash_sha512_final(&state, digest.data());
    return digest;
}

// A 64-byte number modulo the group order L.
std::array<std::uint8_t, 32> Reduce(const std::array<std::uint8_t, 64>& wide) {
    std::array<std::uint8_t, 64> copy = wide;
    std::array<std::uint8_t, 32> scalar;
    crypto_core_ed25519_scalar_reduce(scalar.data(), copy.data());
    sodium_memzero(copy.data(), copy.size());
    return scalar;
}

// The no-clamp variant multiplies by the scalar exactly as given, whether it is clamped or
// reduced. A nonzero return is treated as a library failure.
Ed25519PublicKey BaseMultiple(const std::array<std::uint8_t, 32>& scalar) {
    Ed25519PublicKey point;
    if (crypto_scalarmult_ed25519_base_noclamp(point.data(), scalar.data()) != 0) {
        CryptoFailure("Ed25519 scalar multiplication");
    }
    return point;
}

// The expanded secret of client_ed25519: the clamped scalar and the nonce prefix.
struct ExpandedSecret {
    std::array<std::uint8_t, 32> scalar;
    std::array<std::uint8_t, 32> prefix;

    // The first 32 bytes of SHA-512(password) become the scalar and the last 32 the prefix that
    // derives per-message nonces. Clamping clears the low three bits (0xFF becomes 0xF8, a
    // multiple of 8), clears bit 255 and sets bit 254.
    explicit ExpandedSecret(std::string_view password) {
        std::array<std::uint8_t, 64> az = Sha512({AsBytes(password)});
        std::copy_n(az.begin(), 32, scalar.begin());
        std::copy_n(az.begin() + 32, 32, prefix.begin());
        sodium_memzero(az.data(), az.size());
        scalar[0] &= 248;
        scalar[31] &= 63;
        scalar[31] |= 64;
    }
    ~ExpandedSecret() {
        sodium_memzero(scalar.data(), scalar.size());
        sodium_memzero(prefix.data(), prefix.size());
    }
    ExpandedSecret(const ExpandedSecret&) = delete;
    ExpandedSecret& operator=(const ExpandedSecret&) = delete;
};

std::unique_ptr<EVP_PKEY, PkeyFree> ReadPublicKey(std::string_view pem, std::string_view keyName) {
    // The BIO reads the caller's buffer in place, so pem must stay alive while the key is read.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    if (!bio) {
        CryptoFailure("Reading a public key");
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // The queue is cleared on success too, because a failed parse leaves entries there.
    ERR_clear_error();
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) {
        std::string message(keyName);
        // Capitalises the name so the message starts a sentence, e.g. "the key the server sent"
        // becomes "The key the server sent".
        if (!message.empty() && message[0] >= 'a' && message[0] <= 'z') {
            message[0] = char(message[0] - 'a' + 'A');
        }
        throw EMySqlException(
            CR_AUTH_PLUGIN_ERR,
            message + " is not an RSA public key in PEM format (BEGIN PUBLIC KEY)");
    }
    return key;
}

}  // namespace

// reply = SHA256(pw) XOR SHA256(SHA256(SHA256(pw)) || nonce). All three stages are zeroed before
// returning.
Sha256Digest CachingSha2Scramble(std::string_view password, std::span<const std::uint8_t> nonce) {
    // With the reply, the mask (stage3) gives stage1 away, which logs in like the password.
    Sha256Digest stage1 = Sha256({AsBytes(password)});
    Sha256Digest stage2 = Sha256({stage1});
    Sha256Digest stage3 = Sha256({stage2, nonce});
    Sha256Digest scramble;
    for (std::size_t i = 0; i < scramble.size(); ++i) {
        scramble[i] = stage1[i] ^ stage3[i];
    }
    sodium_memzero(stage1.data(), stage1.size());
    sodium_memzero(stage2.data(), stage2.size());
    sodium_memzero(stage3.data(), stage3.size());
    return scramble;
}

std::vector<std::uint8_t> RsaOaepEncrypt(std::string_view pem,
                                         std::span<const std::uint8_t> plaintext,
                                         std::string_view keyName) {
    return WipeStackAfter([&] {
        const auto key = ReadPublicKey(pem, keyName);
        const std::size_t keySize = std::size_t(EVP_PKEY_get_size(key.get()));
        // The first test stops the subtraction from wrapping. Example: a 2048-bit key has keySize
        // 256, so at most 256 - 42 = 214 plaintext bytes pass.
        if (keySize < OaepSha1Overhead || plaintext.size() > keySize - OaepSha1Overhead) {
            throw EMySqlException(
                CR_AUTH_PLUGIN_ERR,
                "The password is too long for " + std::string(keyName) + " (at most " +
                    std::to_string(keySize > OaepSha1Overhead ? keySize - OaepSha1Overhead - 1
                                                              : 0) +
                    " bytes)");
        }
        std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(EVP_PKEY_CTX_new(key.get(), nullptr));
        // length goes in as the buffer size and comes back as the bytes written, and the buffer is
        // cut to it.
        std::vector<std::uint8_t> cipher(keySize);
        std::size_t length = cipher.size();
        // SHA-1 for both the OAEP digest and MGF1, which is what OaepSha1Overhead assumes.
        if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1()) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha1()) != 1 ||
            EVP_PKEY_encrypt(context.get(), cipher.data(), &length, plaintext.data(),
                             plaintext.size()) != 1) {
            CryptoFailure("RSA encryption");
        }
        cipher.resize(length);
        return cipher;
    });
}

Ed25519PublicKey PasswordPublicKey(std::string_view password) {
    RequireSodium();
    return WipeStackAfter([&] {
        const ExpandedSecret secret(password);
        return BaseMultiple(secret.scalar);
    });
}

// An Ed25519 signature from the password's expanded secret. r = SHA-512(prefix || M) mod L, R =
// rB, k = SHA-512(R || A || M) mod L, and S = r + k·a; the signature is R followed by S.
Ed25519Signature SignWithPassword(std::string_view password,
                                  std::span<const std::uint8_t> message) {
    RequireSodium();
    return WipeStackAfter([&] {
        const ExpandedSecret secret(password);
        const Ed25519PublicKey publicKey = BaseMultiple(secret.scalar);
        std::array<std::uint8_t, 64> wideR = Sha512({secret.prefix, message});
        std::array<std::uint8_t, 32> r = Reduce(wideR);
        sodium_memzero(wideR.data(), wideR.size());
        const Ed25519PublicKey commitment = BaseMultiple(r);
        const std::array<std::uint8_t, 32> k = Reduce(Sha512({commitment, publicKey, message}));

        // S = r + k a (mod L), with a reduced first: the clamped scalar may exceed L.
        std::array<std::uint8_t, 64> wideScalar{};
        std::copy(secret.scalar.begin(), secret.scalar.end(), wideScalar.begin());
        std::array<std::uint8_t, 32> a = Reduce(wideScalar);
        sodium_memzero(wideScalar.data(), wideScalar.size());
        std::array<std::uint8_t, 32> ka;
        crypto_core_ed25519_scalar_mul(ka.data(), k.data(), a.data());
        Ed25519Signature signature;
        std::copy(commitment.begin(), commitment.end(), signature.begin());
        crypto_core_ed25519_scalar_add(signature.data() + 32, ka.data(), r.data());
        sodium_memzero(a.data(), a.size());
        sodium_memzero(ka.data(), ka.size());
        sodium_memzero(r.data(), r.size());
        return signature;
    });
}

// PBKDF2-HMAC-SHA512 with 1024 << iterationFactor rounds (factor 2 gives 4096), filling the whole
// seed.
Ed25519Seed ParsecSeed(std::string_view password, std::span<const std::uint8_t> salt,
                       int iterationFactor) {
    return WipeStackAfter([&] {
        Ed25519Seed seed;
        if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()),
                              1024 << iterationFactor, EVP_sha512(), int(seed.size()),
                              seed.data()) != 1) {
            CryptoFailure("PBKDF2");
        }
        return seed;
    });
}

// libsodium derives both halves from the seed; only the public key is kept, and the 64-byte secret
// key is zeroed.
Ed25519PublicKey SeedPublicKey(const Ed25519Seed& seed) {
    RequireSodium();
    return WipeStackAfter([&] {
        Ed25519PublicKey publicKey;
        std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret;
        crypto_sign_seed_keypair(publicKey.data(), secret.data(), seed.data());
        sodium_memzero(secret.data(), secret.size());
        return publicKey;
    });
}

// The secret key is rebuilt from the seed for each signature rather than stored, then zeroed; the
// null length pointer is allowed because a detached signature has a fixed size.
Ed25519Signature SignWithSeed(const Ed25519Seed& seed, std::span<const std::uint8_t> message) {
    RequireSodium();
    return WipeStackAfter([&] {
        Ed25519PublicKey publicKey;
        std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret;
        crypto_sign_seed_keypair(publicKey.data(), secret.data(), seed.data());
        Ed25519Signature signature;
        crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                             secret.data());
        sodium_memzero(secret.data(), secret.size());
        return signature;
    });
}

// Fills the whole span from libsodium's random generator.
void RandomBytes(std::span<std::uint8_t> out) {
    RequireSodium();
    randombytes_buf(out.data(), out.size());
}

}  // namespace mysql_client
