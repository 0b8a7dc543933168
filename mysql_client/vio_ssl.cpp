#include "mysql_client/vio_ssl.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "platform/format.h"

namespace mysql_client {

namespace {

// --- the transport under OpenSSL --------------------------------------------------------------

TCRVio& TransportOf(BIO* bio) {
    return *static_cast<TCRVio*>(BIO_get_data(bio));
}

// A transport call that moved nothing has failed when it says why, else the peer has closed.
int TransportRead(BIO* bio, char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    TCRVio& transport = TransportOf(bio);
    const std::size_t moved =
        transport.ReadNoWait(reinterpret_cast<std::uint8_t*>(buffer), std::size_t(length));
    if (moved > 0) {
        return int(moved);
    }
    return transport.LastError().empty() ? 0 : -1;
}

int TransportWrite(BIO* bio, const char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    const std::size_t moved = TransportOf(bio).WriteNoWait(
        reinterpret_cast<const std::uint8_t*>(buffer), std::size_t(length));
    return moved > 0 ? int(moved) : -1;
}

long TransportControl(BIO*, int command, long, void*) {
    // Every write has gone out when it returns: there is nothing to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int TransportCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// Made once and kept for the process; nothing when OpenSSL could not make it.
BIO_METHOD* TransportMethod() {
    static BIO_METHOD* const method = []() -> BIO_METHOD* {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "transport");
        if (made && BIO_meth_set_read(made, TransportRead) == 1 &&
            BIO_meth_set_write(made, TransportWrite) == 1 &&
            BIO_meth_set_ctrl(made, TransportControl) == 1 &&
            BIO_meth_set_create(made, TransportCreate) == 1) {
            return made;
        }
        BIO_meth_free(made);
        return nullptr;
    }();
    return method;
}

// --- what went wrong --------------------------------------------------------------------------

// The reason of the oldest error OpenSSL queued on this thread; empty when there is none. The
// queue is emptied.
std::string OpenSslReason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return {};
    }
    if (const char* reason = ERR_reason_error_string(code)) {
        return reason;
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// A certificate check's result in the words a user acts on.
std::string CertificateProblem(long result) {
    switch (result) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "expired";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "not yet valid";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "host name does not match";
        default:
            return std::string("not trusted (") + X509_verify_cert_error_string(result) + ")";
    }
}

bool IsIpAddress(const std::string& host) {
    std::uint8_t address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

void TCRVioSsl::ContextFree::operator()(SSL_CTX* context) const noexcept {
    SSL_CTX_free(context);
}

void TCRVioSsl::SslFree::operator()(SSL* ssl) const noexcept {
    SSL_free(ssl);
}

TCRVioSsl::TCRVioSsl(std::unique_ptr<TCRVio> transport, TlsOptions options)
    : FTransport(std::move(transport)), FOptions(std::move(options)) {}

TCRVioSsl::~TCRVioSsl() = default;

void TCRVioSsl::Connect() {
    TCRVio::Connect();
    try {
        FTransport->Connect();
    } catch (...) {
        SetError(FTransport->LastError(), FTransport->LastErrorCode());
        throw;
    }
}

void TCRVioSsl::Close() {
    if (Secure()) {
        // One call only sends the alert; the answer is not waited for.
        SSL_shutdown(FSsl.get());
        ERR_clear_error();
    }
    FBroken = true;
    FTransport->Close();
}

bool TCRVioSsl::AuthorityGiven() const noexcept {
    return !FOptions.ca.empty() || !FOptions.capath.empty();
}

bool TCRVioSsl::RefuseInHandshake() const noexcept {
    return AuthorityGiven() && FOptions.mode >= SSL_MODE_REQUIRED;
}

bool TCRVioSsl::ChecksHostName() const noexcept {
    // Any domain's owner can get a certificate from a public authority: without the user's
    // authorities, a certificate proves a server only for the name it was issued for.
    return !AuthorityGiven() || FOptions.mode == SSL_MODE_VERIFY_IDENTITY;
}

// --- the handshake ----------------------------------------------------------------------------

void TCRVioSsl::StartTls() {
    platform::Assert(!FSsl, "TCRVioSsl.StartTls: TLS already started");
    try {
        // Bytes that arrived before the handshake could only be injected into what the client
        // would then read as protected.
        if (BufferedBytes() != 0) {
            throw TlsException(platform::Format(
                "TLS handshake with host '%s' failed: the server sent data before it",
                FOptions.host.c_str()));
        }
        ERR_clear_error();
        FContext = NewContext();
        FSsl = NewSession(FContext.get());
        if (SSL_connect(FSsl.get()) != 1) {
            throw TlsException(HandshakeFailure());
        }
        CheckCertificate();
        FRunning = true;
    } catch (...) {
        FBroken = true;
        ERR_clear_error();
        throw;
    }
}

std::unique_ptr<SSL_CTX, TCRVioSsl::ContextFree> TCRVioSsl::NewContext() const {
    std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        throw TlsException("Cannot set TLS up: " + OpenSslReason());
    }
    SSL_CTX* ctx = context.get();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        throw TlsException("Cannot set TLS up: " + OpenSslReason());
    }
    // The protocol's own framing tells a cut stream; a close without TLS's alert then reads as
    // the closed connection it is, as over TCP. A server has no business renegotiating a
    // session (TLS 1.2), which only opens it to attacks on the handshake.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // Whole records per transport call rather than a header and a body.
    SSL_CTX_set_read_ahead(ctx, 1);
    const TlsOptions& o = FOptions;
    if (!o.cipher.empty() && SSL_CTX_set_cipher_list(ctx, o.cipher.c_str()) != 1) {
        throw TlsException(
            platform::Format("No TLS cipher of the list '%s' is available", o.cipher.c_str()));
    }
    if (!o.key.empty() && o.cert.empty()) {
        throw TlsException(platform::Format(
            "The TLS key file '%s' was given without a certificate file", o.key.c_str()));
    }
    if (!o.cert.empty()) {
        const std::string& key = o.key.empty() ? o.cert : o.key;
        if (SSL_CTX_use_certificate_chain_file(ctx, o.cert.c_str()) != 1) {
            throw TlsException(platform::Format("Cannot use the TLS certificate file '%s': %s",
                                                o.cert.c_str(), OpenSslReason().c_str()));
        }
        // A key that does not belong to the certificate fails here too.
        if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw TlsException(platform::Format("Cannot use the TLS key file '%s': %s", key.c_str(),
                                                OpenSslReason().c_str()));
        }
    }
    // Every mode checks the certificate, if only to tell whether the server proved itself.
    if (!AuthorityGiven()) {
        if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
            throw TlsException("Cannot read the system's TLS authorities: " + OpenSslReason());
        }
    } else if (SSL_CTX_load_verify_locations(ctx, o.ca.empty() ? nullptr : o.ca.c_str(),
                                             o.capath.empty() ? nullptr : o.capath.c_str()) != 1) {
        throw TlsException(platform::Format("Cannot read the TLS authorities '%s': %s",
                                            (o.ca.empty() ? o.capath : o.ca).c_str(),
                                            OpenSslReason().c_str()));
    }
    ERR_clear_error();
    return context;
}

std::unique_ptr<SSL, TCRVioSsl::SslFree> TCRVioSsl::NewSession(SSL_CTX* context) {
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(context));
    BIO_METHOD* method = TransportMethod();
    BIO* bio = ssl && method ? BIO_new(method) : nullptr;
    if (!bio) {
        throw TlsException("Cannot set TLS up: " + OpenSslReason());
    }
    BIO_set_data(bio, FTransport.get());
    SSL_set_bio(ssl.get(), bio, bio);

    const std::string& host = FOptions.host;
    const bool address = IsIpAddress(host);
    if (!address && SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1) {
        throw TlsException(platform::Format("Cannot set TLS up for host '%s': %s", host.c_str(),
                                            OpenSslReason().c_str()));
    }
    if (ChecksHostName()) {
        X509_VERIFY_PARAM* check = SSL_get0_param(ssl.get());
        X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const int set = address ? X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str())
                                : X509_VERIFY_PARAM_set1_host(check, host.c_str(), host.size());
        if (set != 1) {
            throw TlsException(platform::Format("Cannot check TLS certificates for host '%s': %s",
                                                host.c_str(), OpenSslReason().c_str()));
        }
    }
    if (SSL_set_app_data(ssl.get(), this) != 1) {
        throw TlsException("Cannot set TLS up: " + OpenSslReason());
    }
    // A certificate that must be vouched for ends the handshake with an alert to the server;
    // otherwise each check is noted and judged afterwards.
    FFailedChecks.clear();
    SSL_set_verify(ssl.get(), RefuseInHandshake() ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, NoteCheck);
    return ssl;
}

int TCRVioSsl::NoteCheck(int passed, X509_STORE_CTX* store) {
    SSL* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* vio = ssl ? static_cast<TCRVioSsl*>(SSL_get_app_data(ssl)) : nullptr;
    if (!vio) {
        return 0;
    }
    if (!passed) {
        vio->FFailedChecks.push_back(X509_STORE_CTX_get_error(store));
    }
    // Going on collects every failed check; the judgement comes after the handshake.
    return vio->RefuseInHandshake() ? passed : 1;
}

std::string TCRVioSsl::HandshakeFailure() const {
    const long verified = SSL_get_verify_result(FSsl.get());
    if (RefuseInHandshake() && verified != X509_V_OK) {
        ERR_clear_error();
        return platform::Format("TLS certificate of host '%s' rejected: %s", FOptions.host.c_str(),
                                CertificateProblem(verified).c_str());
    }
    std::string reason = FTransport->LastError();
    if (reason.empty()) {
        reason = OpenSslReason();
    }
    if (reason.empty()) {
        reason = "the server closed the connection";
    }
    ERR_clear_error();
    return platform::Format("TLS handshake with host '%s' failed: %s", FOptions.host.c_str(),
                            reason.c_str());
}

void TCRVioSsl::CheckCertificate() {
    const bool verifying = FOptions.mode >= SSL_MODE_VERIFY_CA;
    X509* certificate = SSL_get0_peer_certificate(FSsl.get());
    if (!certificate) {
        if (verifying || RefuseInHandshake()) {
            throw TlsException(platform::Format("TLS certificate of host '%s' rejected: none sent",
                                                FOptions.host.c_str()));
        }
        return;
    }
    CertificateDigest digest{};
    unsigned length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1 ||
        length != digest.size()) {
        throw TlsException("Cannot take the digest of the server's TLS certificate");
    }
    FCertificate = digest;
    FProven = FFailedChecks.empty() && SSL_get_verify_result(FSsl.get()) == X509_V_OK;
    if (FProven || !verifying) {
        return;
    }
    // A certificate the server signed itself, as a server does when nobody gave it one: its name
    // and dates prove nothing either way, the login has to show that the server knows the
    // password. Any other failed check (another name, an unknown or expired issuer) is final.
    const bool selfSigned =
        std::find(FFailedChecks.begin(), FFailedChecks.end(),
                  X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) != FFailedChecks.end();
    if (AuthorityGiven() || !selfSigned) {
        const long problem =
            FFailedChecks.empty() ? SSL_get_verify_result(FSsl.get()) : FFailedChecks.front();
        throw TlsException(platform::Format("TLS certificate of host '%s' rejected: %s",
                                            FOptions.host.c_str(),
                                            CertificateProblem(problem).c_str()));
    }
    FToProve = true;
}

// --- reading and writing ----------------------------------------------------------------------

template <typename TransportCall, typename TlsCall>
std::size_t TCRVioSsl::Transfer(const char* what, TransportCall transportCall, TlsCall tlsCall) {
    if (FBroken) {
        SetError(std::string(what) + ": the TLS session has failed", 0);
        return 0;
    }
    if (!FRunning) {
        const std::size_t moved = transportCall();
        SetError(FTransport->LastError(), FTransport->LastErrorCode());
        return moved;
    }
    ClearError();
    std::size_t moved = 0;
    const int result = tlsCall(moved);
    if (result == 1) {
        return moved;
    }
    RecordFailure(what, result);
    return 0;
}

std::size_t TCRVioSsl::ReadNoWait(std::uint8_t* buffer, std::size_t count) {
    return Transfer(
        "Error on data reading from the connection",
        [&] { return FTransport->ReadNoWait(buffer, count); },
        [&](std::size_t& moved) { return SSL_read_ex(FSsl.get(), buffer, count, &moved); });
}

std::size_t TCRVioSsl::WriteNoWait(const std::uint8_t* buffer, std::size_t count) {
    return Transfer(
        "Error on data writing to the connection",
        [&] { return FTransport->WriteNoWait(buffer, count); },
        [&](std::size_t& moved) { return SSL_write_ex(FSsl.get(), buffer, count, &moved); });
}

void TCRVioSsl::RecordFailure(const char* what, int result) {
    const int error = SSL_get_error(FSsl.get(), result);
    FBroken = true;
    if (error == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return;
    }
    if (!FTransport->LastError().empty()) {
        ERR_clear_error();
        SetError(FTransport->LastError(), FTransport->LastErrorCode());
        return;
    }
    if (const std::string reason = OpenSslReason(); !reason.empty()) {
        SetError(std::string(what) + ":\r\nTLS: " + reason, 0);
    }
}

bool TCRVioSsl::WaitForData(int timeoutSeconds) {
    if (Secure() && SSL_has_pending(FSsl.get())) {
        return true;
    }
    return FTransport->WaitForData(timeoutSeconds);
}

}  // namespace mysql_client
