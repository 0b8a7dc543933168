#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
//
// Every handshake checks the server's certificate, whatever the mode; the mode decides only what
// a failed check ends. With authorities given (ca, capath) they alone decide, and the host name
// counts only in verify-identity; without, the system's authorities decide together with the
// host name. A certificate that passes proves the server (ServerProven). Preferred accepts any
// certificate; required refuses one the authorities given do not vouch for; the verify modes
// refuse every failed check at once, but for a certificate the server signed itself while no
// authority is given, which is left to the login to prove (CertificateToProve).
class TCRVioSsl final : public TCRVio {
public:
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

    // Runs the TLS handshake and checks the server's certificate as the mode asks. Raises
    // TlsException; the transport then moves no more bytes.
    void StartTls();

    bool Secure() const override { return FRunning && !FBroken; }
    bool ServerProven() const override { return Secure() && FProven; }
    std::optional<CertificateDigest> ServerCertificate() const override {
        return Secure() ? FCertificate : std::nullopt;
    }
    std::optional<CertificateDigest> CertificateToProve() const override {
        return Secure() && FToProve ? FCertificate : std::nullopt;
    }

private:
    struct ContextFree {
        void operator()(SSL_CTX* context) const noexcept;
    };
    struct SslFree {
        void operator()(SSL* ssl) const noexcept;
    };

    bool AuthorityGiven() const noexcept;
    // Whether a certificate the authorities given do not vouch for ends the handshake.
    bool RefuseInHandshake() const noexcept;
    // Whether the host name is part of the check.
    bool ChecksHostName() const noexcept;
    std::unique_ptr<SSL_CTX, ContextFree> NewContext() const;
    std::unique_ptr<SSL, SslFree> NewSession(SSL_CTX* context);
    std::string HandshakeFailure() const;
    void CheckCertificate();
    // OpenSSL's verification reports each failed check of the chain here.
    static int NoteCheck(int passed, X509_STORE_CTX* store);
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
    // The checks of the server's certificate that failed, in the order OpenSSL made them.
    std::vector<long> FFailedChecks;
    std::optional<CertificateDigest> FCertificate;
    bool FProven = false;
    bool FToProve = false;
};

}  // namespace mysql_client
