#include "tests/support/tls_echo_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback_listener.h"

namespace test_support {

namespace {

// How long the server waits for the client at any step before it gives up.
constexpr int WaitMs = 10000;

}  // namespace

TlsEchoServer::TlsEchoServer(CertificateFiles identity) : FIdentity(std::move(identity)) {
    FListener = ListenOnLoopback("TlsEchoServer", 1, FPort);
    FThread = std::thread([this] { Serve(); });
}

TlsEchoServer::~TlsEchoServer() {
    FStopping = true;
    FThread.join();
    close(FListener);
}

void TlsEchoServer::Serve() {
    pollfd entry{FListener, POLLIN, 0};
    for (int waited = 0; !FStopping && waited < WaitMs; waited += 20) {
        if (poll(&entry, 1, 20) == 1) {
            break;
        }
    }
    if (FStopping || !(entry.revents & POLLIN)) {
        return;
    }
    const int client = accept(FListener, nullptr, nullptr);
    const timeval limit{WaitMs / 1000, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL* ssl = nullptr;
    if (SSL_CTX_use_certificate_file(context, FIdentity.certificate.c_str(), SSL_FILETYPE_PEM) ==
            1 &&
        SSL_CTX_use_PrivateKey_file(context, FIdentity.key.c_str(), SSL_FILETYPE_PEM) == 1) {
        ssl = SSL_new(context);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
            char buffer[4096];
            int n;
            while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0 &&
                   SSL_write(ssl, buffer, n) > 0) {
            }
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
    ERR_clear_error();
    close(client);
}

}  // namespace test_support
