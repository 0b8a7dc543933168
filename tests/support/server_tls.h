#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/test_certificates.h"

namespace test_support {

// The server's side of TLS on a connected socket, for the test servers: the handshake with the
// certificate given, then the plain bytes both ways. The handshake bounds every later read of
// the socket too, so that a client that stops answering cannot hold a test.
class ServerTls {
public:
    static constexpr int WaitSeconds = 10;

    // Runs the handshake; nothing when it failed (the client refused the certificate, or left).
    // tls12Only keeps the session at TLS 1.2, the last version that can renegotiate.
    static std::unique_ptr<ServerTls> Accept(int socket, const CertificateFiles& identity,
                                             bool tls12Only = false);
    ~ServerTls();

    ServerTls(const ServerTls&) = delete;
    ServerTls& operator=(const ServerTls&) = delete;

    // What one call moved; 0 once the client has closed, or TLS has failed.
    std::size_t Read(std::uint8_t* buffer, std::size_t count);
    std::size_t Write(const std::uint8_t* buffer, std::size_t count);
    // Bytes already received and decrypted, which a wait on the socket would not see.
    bool HasPending() const;
    // Asks the client for a new handshake (TLS 1.2); it happens, or fails, at the next read.
    bool RequestRenegotiation();
    // Why the last read or write failed, in OpenSSL's words; empty when none failed.
    const std::string& Failure() const { return FFailure; }

private:
    struct ContextFree {
        void operator()(SSL_CTX* context) const noexcept;
    };
    struct SslFree {
        void operator()(SSL* ssl) const noexcept;
    };

    ServerTls() = default;

    std::unique_ptr<SSL_CTX, ContextFree> FContext;
    std::unique_ptr<SSL, SslFree> FSsl;
    std::string FFailure;
};

}  // namespace test_support
