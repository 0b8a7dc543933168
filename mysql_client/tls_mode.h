#pragma once

#include <cstdint>
#include <optional>

namespace mysql_client {

// How a connection uses TLS; the values of the option MYSQL_OPT_SSL_MODE.
enum TMySqlSslMode {
    SSL_MODE_DISABLED = 1,
    // Whenever the server offers it, without checking its certificate.
    SSL_MODE_PREFERRED = 2,
    // Always, without checking the certificate.
    SSL_MODE_REQUIRED = 3,
    // Always, with a certificate that a trusted authority issued.
    SSL_MODE_VERIFY_CA = 4,
    // As SSL_MODE_VERIFY_CA, and issued for the host connected to.
    SSL_MODE_VERIFY_IDENTITY = 5,
};

// The mode set, else the one the other settings imply: TLS asked for (by the protocol or the
// flag) with an authority to check the server against verifies it; without one it is preferred;
// not asked for, it is off.
TMySqlSslMode EffectiveSslMode(std::optional<TMySqlSslMode> set, bool tlsAskedFor,
                               bool authorityGiven);

// Whether the login goes on inside TLS: never when the mode is off or the transport is private
// by itself (a Unix socket), else when the server offers it. A mode that insists on TLS against
// a server without it raises 2026 "TLS is required but the server does not offer it".
bool UseTls(TMySqlSslMode mode, std::uint32_t serverCapabilities, bool transportSecure);

}  // namespace mysql_client
