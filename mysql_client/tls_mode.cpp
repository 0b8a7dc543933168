#include "mysql_client/tls_mode.h"

#include "mysql_client/mysql_errors.h"
#include "mysql_client/protocol_flags.h"

namespace mysql_client {

TMySqlSslMode EffectiveSslMode(std::optional<TMySqlSslMode> set, bool tlsAskedFor,
                               bool authorityGiven) {
    if (set) {
        return *set;
    }
    if (!tlsAskedFor) {
        return SSL_MODE_DISABLED;
    }
    // An authority given is meant to be checked against.
    return authorityGiven ? SSL_MODE_VERIFY_CA : SSL_MODE_PREFERRED;
}

bool UseTls(TMySqlSslMode mode, std::uint32_t serverCapabilities, bool transportSecure) {
    if (mode == SSL_MODE_DISABLED || transportSecure) {
        return false;
    }
    if (serverCapabilities & CLIENT_SSL) {
        return true;
    }
    if (mode == SSL_MODE_PREFERRED) {
        return false;
    }
    throw EMySqlException(CR_SSL_CONNECTION_ERROR,
                          "TLS is required but the server does not offer it");
}

}  // namespace mysql_client
