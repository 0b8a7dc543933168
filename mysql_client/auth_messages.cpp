#include "mysql_client/auth_messages.h"

#include <algorithm>
#include <string>

#include "mysql_client/mysql_errors.h"
#include "platform/format.h"
#include "platform/text.h"

namespace mysql_client {

namespace {

constexpr std::uint8_t MoreDataMarker = 0x01;
constexpr std::uint8_t FastAuthSuccess = 0x03;
constexpr std::uint8_t FullAuthentication = 0x04;
constexpr std::uint8_t ParsecAlgorithm = 'P';
constexpr std::size_t ParsecSaltPacketLength = 2 + ParsecSaltLength;
constexpr std::string_view PemStart = "-----BEGIN ";
constexpr char ProofMarker = '\x01';

template <typename... Args>
EMySqlException Malformed(const char* format, Args... args) {
    return EMySqlException(CR_MALFORMED_PACKET, platform::Format(format, args...));
}

}  // namespace

// --- what the server sends --------------------------------------------------------------------

Scramble20 ParseScrambleChallenge(std::string_view plugin, std::span<const std::uint8_t> data) {
    const bool withNul = data.size() == Scramble41Length + 1 && data.back() == 0;
    if (data.size() != Scramble41Length && !withNul) {
        throw Malformed("The challenge of %.*s has %zu bytes; 20 expected, or 20 and a NUL",
                        int(plugin.size()), plugin.data(), data.size());
    }
    Scramble20 scramble;
    std::copy_n(data.begin(), scramble.size(), scramble.begin());
    return scramble;
}

Nonce32 ParseNonceChallenge(std::string_view plugin, std::span<const std::uint8_t> data) {
    if (data.size() != NonceLength) {
        throw Malformed("The challenge of %.*s has %zu bytes; 32 expected", int(plugin.size()),
                        plugin.data(), data.size());
    }
    Nonce32 nonce;
    std::copy(data.begin(), data.end(), nonce.begin());
    return nonce;
}

std::span<const std::uint8_t> ParseMoreData(std::span<const std::uint8_t> payload) {
    if (!payload.empty() && payload[0] == MoreDataMarker) {
        return payload.subspan(1);
    }
    return payload;
}

FastAuthResult ParseFastAuthResult(std::span<const std::uint8_t> data) {
    if (data.size() != 1) {
        throw Malformed(
            "The fast authentication result of caching_sha2_password has %zu bytes; "
            "1 expected",
            data.size());
    }
    switch (data[0]) {
        case FastAuthSuccess:
            return FastAuthResult::Success;
        case FullAuthentication:
            return FastAuthResult::FullAuthentication;
        default:
            throw Malformed(
                "The fast authentication result of caching_sha2_password is 0x%02X; "
                "03 (done) or 04 (full authentication) expected",
                data[0]);
    }
}

std::string_view ParsePublicKey(std::span<const std::uint8_t> data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (!text.starts_with(PemStart)) {
        throw Malformed("The server's public key (%zu bytes) is not in PEM format", data.size());
    }
    return text;
}

ParsecSalt ParseParsecSalt(std::span<const std::uint8_t> data) {
    if (data.size() != ParsecSaltPacketLength) {
        throw Malformed("The salt of parsec has %zu bytes; 20 expected", data.size());
    }
    if (data[0] != ParsecAlgorithm) {
        throw Malformed("The salt of parsec is for the algorithm 0x%02X; 'P' expected", data[0]);
    }
    ParsecSalt salt;
    salt.iterationFactor = data[1];
    std::copy(data.begin() + 2, data.end(), salt.salt.begin());
    return salt;
}

std::optional<Sha256Digest> ParseCertificateProof(std::string_view info) {
    Sha256Digest digest;
    if (info.size() < 1 + 2 * digest.size() || info[0] != ProofMarker) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = platform::HexDigitValue(info[1 + 2 * i]);
        const int low = platform::HexDigitValue(info[2 + 2 * i]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        digest[i] = std::uint8_t(high << 4 | low);
    }
    return digest;
}

// --- what the client answers ------------------------------------------------------------------

std::vector<std::uint8_t> EncodeClearPassword(std::string_view password) {
    std::vector<std::uint8_t> bytes(password.begin(), password.end());
    bytes.push_back(0);
    return bytes;
}

std::vector<std::uint8_t> EncodeXoredPassword(std::string_view password,
                                              std::span<const std::uint8_t> nonce) {
    std::vector<std::uint8_t> bytes = EncodeClearPassword(password);
    if (!nonce.empty()) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] ^= nonce[i % nonce.size()];
        }
    }
    return bytes;
}

std::vector<std::uint8_t> EncodeParsecReply(const Nonce32& clientNonce,
                                            const Ed25519Signature& signature) {
    std::vector<std::uint8_t> bytes(clientNonce.begin(), clientNonce.end());
    bytes.insert(bytes.end(), signature.begin(), signature.end());
    return bytes;
}

}  // namespace mysql_client
