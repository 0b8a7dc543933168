#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/test_certificates.h"

namespace test_support {

// A TLS server for the tests of the TLS transport: listens on 127.0.0.1 at a free port, accepts
// one connection, runs the TLS handshake with the certificate given, then sends back whatever it
// reads until the client closes. A handshake the client breaks off just ends the connection.
class TlsEchoServer {
public:
    explicit TlsEchoServer(CertificateFiles identity);
    ~TlsEchoServer();

    TlsEchoServer(const TlsEchoServer&) = delete;
    TlsEchoServer& operator=(const TlsEchoServer&) = delete;

    int Port() const { return FPort; }

private:
    void Serve();

    CertificateFiles FIdentity;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::thread FThread;
};

}  // namespace test_support
