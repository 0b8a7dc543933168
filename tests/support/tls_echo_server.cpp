/*
 * Runs a one-connection TLS echo server on a thread the constructor starts. Serve waits for a
 * client in 20 ms polls, echoes through ServerTls and stores the failure text under FMutex for
 * Ending. The destructor stops and joins the thread before closing the listener.
 */
#include "tests/support/tls_echo_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback_listener.h"
#include "tests/support/server_tls.h"

namespace test_support {

namespace {

// How long the server waits for the client at any step before it gives up.
constexpr int WaitMs = 10000;

}  // namespace

TlsEchoServer::TlsEchoServer(CertificateFiles identity, bool renegotiating)
    : FIdentity(std::move(identity)), FRenegotiating(renegotiating) {
    FListener = ListenOnLoopback("TlsEchoServer", 1, FPort);
    // Started only once the listener exists, since Serve polls it at once.
    FThread = std::thread([this] { Serve(); });
}

TlsEchoServer::~TlsEchoServer() {
    FStopping = true;
    // Joining before close keeps Serve from polling a closed descriptor.
    FThread.join();
    close(FListener);
}

void TlsEchoServer::Serve() {
    pollfd entry{FListener, POLLIN, 0};
    // Short slices let FStopping take effect within 20 ms; 10000 / 20 gives at most 500 polls.
    for (int waited = 0; !FStopping && waited < WaitMs; waited += 20) {
        if (poll(&entry, 1, 20) == 1) {
            break;
        }
    }
    if (FStopping || !(entry.revents & POLLIN)) {
        return;
    }
    const int client = accept(FListener, nullptr, nullptr);
    if (const std::unique_ptr<ServerTls> tls =
            ServerTls::Accept(client, FIdentity, FRenegotiating)) {
        std::uint8_t buffer[4096];
        std::size_t n;
        bool echoed = false;
        while ((n = tls->Read(buffer, sizeof buffer)) > 0 && tls->Write(buffer, n) == n) {
            // Asks for renegotiation only once, after the first echo; a refusal ends the echo.
            if (FRenegotiating && !echoed && !tls->RequestRenegotiation()) {
                break;
            }
            echoed = true;
        }
        // Ending reads this from another thread.
        const std::lock_guard lock(FMutex);
        FEnding = tls->Failure();
    }
    close(client);
}

std::string TlsEchoServer::Ending() const {
    const std::lock_guard lock(FMutex);
    return FEnding;
}

}  // namespace test_support
