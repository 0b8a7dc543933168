#include "tests/support/server_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>

namespace test_support {

void ServerTls::ContextFree::operator()(SSL_CTX* context) const noexcept {
    SSL_CTX_free(context);
}

void ServerTls::SslFree::operator()(SSL* ssl) const noexcept {
    SSL_free(ssl);
}

namespace {

// The reason of OpenSSL's oldest queued error, the queue emptied.
std::string TakeReason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : "closed";
}

}  // namespace

std::unique_ptr<ServerTls> ServerTls::Accept(int socket, const CertificateFiles& identity,
                                             bool tls12Only) {
    const timeval limit{WaitSeconds, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a write to a client that has gone must
    // fail rather than end the test process. Blocked for this server thread alone, so that the
    // client's own writes are still caught if they raise the signal.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_ptr<ServerTls> tls(new ServerTls);
    tls->FContext.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* context = tls->FContext.get();
    const bool ready =
        context &&
        SSL_CTX_use_certificate_file(context, identity.certificate.c_str(), SSL_FILETYPE_PEM) ==
            1 &&
        SSL_CTX_use_PrivateKey_file(context, identity.key.c_str(), SSL_FILETYPE_PEM) == 1;
    const bool versionSet =
        !tls12Only || (context && SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION) == 1);
    if (ready && versionSet) {
        tls->FSsl.reset(SSL_new(context));
    }
    const bool accepted =
        tls->FSsl && SSL_set_fd(tls->FSsl.get(), socket) == 1 && SSL_accept(tls->FSsl.get()) == 1;
    ERR_clear_error();
    return accepted ? std::move(tls) : nullptr;
}

ServerTls::~ServerTls() = default;

std::size_t ServerTls::Read(std::uint8_t* buffer, std::size_t count) {
    std::size_t moved = 0;
    if (SSL_read_ex(FSsl.get(), buffer, count, &moved) != 1) {
        FFailure = TakeReason();
        return 0;
    }
    return moved;
}

std::size_t ServerTls::Write(const std::uint8_t* buffer, std::size_t count) {
    std::size_t moved = 0;
    if (SSL_write_ex(FSsl.get(), buffer, count, &moved) != 1) {
        FFailure = TakeReason();
        return 0;
    }
    return moved;
}

bool ServerTls::HasPending() const {
    return SSL_pending(FSsl.get()) > 0;
}

bool ServerTls::RequestRenegotiation() {
    const bool requested = SSL_renegotiate(FSsl.get()) == 1 && SSL_do_handshake(FSsl.get()) == 1;
    if (!requested) {
        FFailure = TakeReason();
    }
    return requested;
}

}  // namespace test_support
