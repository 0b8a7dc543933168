#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/test_certificates.h"

namespace test_support {

// A TLS server for the tests of the TLS transport: listens on 127.0.0.1 at a free port, accepts
// one connection, runs the TLS handshake with the certificate given, then sends back whatever it
// reads until the client closes. A handshake the client breaks off just ends the connection.
// A renegotiating server speaks TLS 1.2 and asks for a new handshake after its first echo.
class TlsEchoServer {
public:
    explicit TlsEchoServer(CertificateFiles identity, bool renegotiating = false);
    ~TlsEchoServer();

    TlsEchoServer(const TlsEchoServer&) = delete;
    TlsEchoServer& operator=(const TlsEchoServer&) = delete;

    int Port() const { return FPort; }
    // Why the echo ended, in OpenSSL's words ("closed" when the client closed); for after the
    // client is done.
    std::string Ending() const;

private:
    void Serve();

    CertificateFiles FIdentity;
    bool FRenegotiating;
    mutable std::mutex FMutex;
    std::string FEnding;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::thread FThread;
};

}  // namespace test_support
