#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mysql_client/tls_mode.h"
#include "mysql_client/vio.h"
#include "platform/exceptions.h"

namespace mysql_client {

// A TLS handshake that failed, or a server certificate the mode refuses: the message says why
// and names the host.
class TlsException : public platform::Exception {
public:
    using Exception::Exception;
};

// What the TLS side of a connection is set up with.
struct TlsOptions {
    TMySqlSslMode mode = SSL_MODE_PREFERRED;
    // The host connected to: what its certificate must be issued for, and what errors name.
    std::string host{};
    // Trusted authorities, a file and a directory of them; neither given: the system's.
    std::string ca{};
    std::string capath{};
    // The client's own certificate (with its chain) and private key; without a key file the key
    // is taken from the certificate file.
    std::string cert{};
    std::string key{};
    // The cipher list for TLS 1.2; empty: OpenSSL's default.
    std::string cipher{};
};

// TLS over another transport (the TCP one), which it owns. Until StartTls the bytes pass through
// unchanged, as the login's first exchange is in the clear; afterwards every byte crosses as TLS
// records through that transport, so that every wait (handshake, reads, writes) is one of its
// own, with its time limits.
class TCRVioSsl final : public TCRVio {
public:
    using CertificateDigest = std::array<std::uint8_t, 32>;

    TCRVioSsl(std::unique_ptr<TCRVio> transport, TlsOptions options);
    ~TCRVioSsl() override;

    int GetTimeout() const override { return FTransport->GetTimeout(); }
    void SetTimeout(int seconds) override { FTransport->SetTimeout(seconds); }
    void Connect() override;
    // Sends TLS's closing alert while the session is sound, then closes the transport.
    void Close() override;
    std::size_t ReadNoWait(std::uint8_t* buffer, std::size_t count) override;
    std::size_t WriteNoWait(const std::uint8_t* buffer, std::size_t count) override;
    bool WaitForData(int timeoutSeconds) override;

    // Runs the TLS handshake and checks the server's certificate as the mode asks: the verify
    // modes refuse a certificate that the authorities given do not vouch for. Without
    // authorities given, one the system's do not vouch for is accepted for the login to prove
    // (CertificateToProve). Raises TlsException; the transport then moves no more bytes.
    void StartTls();

    bool Secure() const override { return FRunning && !FBroken; }
    std::optional<CertificateDigest> CertificateToProve() const override {
        return FCertificateToProve;
    }

private:
    struct ContextFree {
        void operator()(SSL_CTX* context) const noexcept;
    };
    struct SslFree {
        void operator()(SSL* ssl) const noexcept;
    };

    bool AuthorityGiven() const noexcept;
    std::unique_ptr<SSL_CTX, ContextFree> NewContext() const;
    std::unique_ptr<SSL, SslFree> NewSession(SSL_CTX* context) const;
    std::string HandshakeFailure() const;
    void CheckCertificate();
    // Records why a TLS read or write failed; a closed connection records nothing, like the
    // transport's own reads.
    void RecordFailure(const char* what, int result);
    // One read or write: the transport's call before the handshake, taking over its error;
    // TLS's call afterwards; nothing once TLS has failed.
    template <typename TransportCall, typename TlsCall>
    std::size_t Transfer(const char* what, TransportCall transportCall, TlsCall tlsCall);

    std::unique_ptr<TCRVio> FTransport;
    TlsOptions FOptions;
    std::unique_ptr<SSL_CTX, ContextFree> FContext;
    std::unique_ptr<SSL, SslFree> FSsl;
    // The handshake has succeeded.
    bool FRunning = false;
    // The handshake or a later TLS call failed, or the transport was closed: no more bytes move.
    bool FBroken = false;
    std::optional<CertificateDigest> FCertificateToProve;
};

}  // namespace mysql_client
