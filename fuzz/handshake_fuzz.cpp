// Plays arbitrary bytes as the server's side of a login: the greeting, the answers to the
// handshake response (pre-4.1 requests, re-challenges, plugin switches and each plugin's further
// packets, the server's RSA key among them) and the final answer, over a plain, a protected and
// an unproven transport.
// Exceptions are the expected answer to bad input; a crash or a sanitizer report is a bug.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "mysql_client/mysql_session.h"
#include "platform/exceptions.h"
#include "tests/support/memory_vio.h"

namespace {

// The transport as TLS might have left it: protected, and perhaps over a certificate the login
// must prove.
class NegotiatedVio : public test_support::MemoryVio {
public:
    NegotiatedVio(bool secure, bool certificate) : FSecure(secure), FCertificate(certificate) {}

    bool Secure() const override { return FSecure; }
    std::optional<std::array<std::uint8_t, 32>> CertificateToProve() const override {
        if (!FCertificate) {
            return std::nullopt;
        }
        return std::array<std::uint8_t, 32>{};
    }

private:
    bool FSecure;
    bool FCertificate;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    auto vio = std::make_unique<NegotiatedVio>(mode & 16, mode & 32);
    vio->Feed(data + 1, size - 1);
    mysql_client::TMySqlSession session;
    session.net.SetVio(std::move(vio));
    session.charset = mode & 1 ? "utf8" : "";
    // Fetching the server's key lets the input reach the PEM reader and the RSA encryption.
    session.SetGetServerPublicKey(mode & 8);
    const std::string_view password = mode & 2 ? "secret" : "";
    const std::uint32_t flags = mode & 4 ? mysql_client::CLIENT_COMPRESS : 0;
    try {
        session.Handshake("user", password, "db", flags | mysql_client::CLIENT_MULTI_STATEMENTS);
        session.Ping();
    } catch (const platform::Exception&) {
    }
    return 0;
}
