#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mysql_client/login_crypto.h"
#include "mysql_client/scramble.h"

namespace mysql_client {

// The messages of the authentication plugins, exchanged after the handshake response: each
// decoded from (or encoded into) the bytes of one packet payload or of a switch request's plugin
// data, without I/O. A malformed message raises EMySqlException 2027 with a detail; nothing is
// read outside the span.

inline constexpr const char* NativePasswordPlugin = "mysql_native_password";
inline constexpr const char* CachingSha2Plugin = "caching_sha2_password";
inline constexpr const char* Sha256PasswordPlugin = "sha256_password";
inline constexpr const char* Ed25519Plugin = "client_ed25519";
inline constexpr const char* ParsecPlugin = "parsec";
inline constexpr const char* ClearPasswordPlugin = "mysql_clear_password";

constexpr std::size_t NonceLength = 32;
constexpr std::size_t ParsecSaltLength = 18;

using Scramble20 = std::array<std::uint8_t, Scramble41Length>;
using Nonce32 = std::array<std::uint8_t, NonceLength>;

// --- what the server sends --------------------------------------------------------------------

// The challenge of mysql_native_password, caching_sha2_password and sha256_password: 20 bytes,
// which servers follow with a NUL; plugin names the plugin in the error.
Scramble20 ParseScrambleChallenge(std::string_view plugin, std::span<const std::uint8_t> data);

// The challenge of client_ed25519 and parsec: exactly 32 bytes, a last 00 among them.
Nonce32 ParseNonceChallenge(std::string_view plugin, std::span<const std::uint8_t> data);

// A plugin's packet during the login (the AuthMoreData message): its data after the marker 01,
// which MySQL always sends and MariaDB only where the data would otherwise start like an OK,
// error or switch packet (or with 01 itself).
std::span<const std::uint8_t> ParseMoreData(std::span<const std::uint8_t> payload);

// caching_sha2_password's answer to the scramble, when it is not the OK packet itself: the
// server's cache knew the password (03, the OK follows), or it wants the password itself (04).
enum class FastAuthResult { Success, FullAuthentication };

FastAuthResult ParseFastAuthResult(std::span<const std::uint8_t> data);

// The server's RSA public key in PEM, as the answer to the client's request for it.
std::string_view ParsePublicKey(std::span<const std::uint8_t> data);

// parsec's second packet: 'P', the iteration factor (1024 << factor rounds) and the salt.
struct ParsecSalt {
    std::uint8_t iterationFactor = 0;
    std::array<std::uint8_t, ParsecSaltLength> salt{};
};

ParsecSalt ParseParsecSalt(std::span<const std::uint8_t> data);

// The proof of a server whose certificate nobody could verify, in the info of the login's OK
// packet: 01 and the SHA-256 of the password hash, the scramble and the certificate's digest,
// in hexadecimal (either case). None when the info carries no such proof.
std::optional<Sha256Digest> ParseCertificateProof(std::string_view info);

// --- what the client answers ------------------------------------------------------------------

// The requests for the server's RSA public key.
constexpr std::uint8_t CachingSha2KeyRequest = 0x02;
constexpr std::uint8_t Sha256KeyRequest = 0x01;

// The password as it goes in clear (inside TLS or over a Unix socket): its bytes and a NUL.
std::vector<std::uint8_t> EncodeClearPassword(std::string_view password);

// What the RSA key encrypts: the password and its NUL, each byte xor'ed with the nonce's byte at
// the same position modulo the nonce's length, so that a reply cannot be replayed.
std::vector<std::uint8_t> EncodeXoredPassword(std::string_view password,
                                              std::span<const std::uint8_t> nonce);

// parsec's answer: the client's nonce and the signature of both nonces.
std::vector<std::uint8_t> EncodeParsecReply(const Nonce32& clientNonce,
                                            const Ed25519Signature& signature);

}  // namespace mysql_client
