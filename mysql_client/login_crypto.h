#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "mysql_client/digests.h"

namespace mysql_client {

// The cryptography of the logins after mysql_native_password: caching_sha2_password's scramble,
// RSA-OAEP, PBKDF2 and two kinds of Ed25519 signature. Nothing here keeps or logs a password, a
// key or a nonce, nor leaves anything of them on the stack it ran on.

using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// caching_sha2_password's answer to the server's 20-byte nonce:
// SHA256(p) xor SHA256(SHA256(SHA256(p)) || nonce).
Sha256Digest CachingSha2Scramble(std::string_view password, std::span<const std::uint8_t> nonce);

// Encrypts plaintext with the RSA public key in PEM (SubjectPublicKeyInfo) with OAEP padding
// (SHA-1, MGF1 with SHA-1, no label), as the servers decrypt a password. Raises
// EMySqlException 2061 when pem holds no RSA public key, naming it keyName, or when the
// plaintext is too long for the key.
std::vector<std::uint8_t> RsaOaepEncrypt(std::string_view pem,
                                         std::span<const std::uint8_t> plaintext,
                                         std::string_view keyName);

// client_ed25519: SHA-512 of the password is the expanded Ed25519 secret (the clamped first
// half the scalar, the second half the nonce prefix), which no seed-based signing API takes.
Ed25519PublicKey PasswordPublicKey(std::string_view password);
Ed25519Signature SignWithPassword(std::string_view password, std::span<const std::uint8_t> message);

// parsec: PBKDF2-HMAC-SHA512 of the password over the salt, 1024 << iterationFactor rounds,
// 32 bytes, used as a standard Ed25519 seed.
Ed25519Seed ParsecSeed(std::string_view password, std::span<const std::uint8_t> salt,
                       int iterationFactor);
Ed25519PublicKey SeedPublicKey(const Ed25519Seed& seed);
Ed25519Signature SignWithSeed(const Ed25519Seed& seed, std::span<const std::uint8_t> message);

// Unpredictable bytes for the client's nonces.
void RandomBytes(std::span<std::uint8_t> out);

}  // namespace mysql_client
