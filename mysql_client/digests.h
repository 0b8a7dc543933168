#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace mysql_client {

// The digests of the logins, by OpenSSL. The logins feed them the password and hashes that log
// in as well as it, so nothing of their input stays behind: OpenSSL cleanses its context when
// the context is freed, and the stack its block functions ran on (the message schedule they keep
// there) is wiped before a digest returns. The caller wipes the digest it gets.

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// The bytes of text (a password), as a part.
inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The digest of the parts one after another.
Sha1Digest Sha1(std::initializer_list<std::span<const std::uint8_t>> parts);
Sha256Digest Sha256(std::initializer_list<std::span<const std::uint8_t>> parts);

}  // namespace mysql_client
