#pragma once

#include <optional>
#include <string_view>

namespace app {

// How both programs use TLS with the database server.
enum class TTlsMode { Off, Preferred, Required, VerifyCa, VerifyIdentity };

// The names --tls and the configuration file's tls take, as messages list them.
inline constexpr const char* TlsModeNames =
    "off, preferred, required, verify-ca or verify-identity";

// The mode a name stands for; nullopt for any other text.
std::optional<TTlsMode> ParseTlsMode(std::string_view name);

}  // namespace app
