// Plays arbitrary bytes as the server's side of a login: the greeting, the answers to the
// handshake response (pre-4.1 requests, re-challenges, plugin switches and each plugin's further
// packets, the server's RSA key among them) and the final answer, over a plain, a protected, a
// proven and an unproven transport, with clear passwords allowed or not and certificates pinned
// on first use.
// Exceptions are the expected answer to bad input; a crash or a sanitizer report is a bug.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mysql_client/mysql_session.h"
#include "platform/certificate_pins.h"
#include "platform/exceptions.h"
#include "tests/support/memory_vio.h"

namespace {

// The transport as TLS might have left it: protected, the server proven or not, and perhaps
// over a certificate the login must prove.
class NegotiatedVio : public test_support::MemoryVio {
public:
    NegotiatedVio(bool secure, bool proven, bool certificate)
        : FSecure(secure), FProven(proven), FCertificate(certificate) {}

    bool Secure() const override { return FSecure; }
    bool ServerProven() const override { return FSecure && FProven; }
    std::optional<CertificateDigest> ServerCertificate() const override {
        return FSecure ? std::optional<CertificateDigest>(CertificateDigest{}) : std::nullopt;
    }
    std::optional<CertificateDigest> CertificateToProve() const override {
        return FCertificate ? ServerCertificate() : std::nullopt;
    }

private:
    bool FSecure;
    bool FProven;
    bool FCertificate;
};

// Pins kept in memory: the first certificate is recorded.
class Pins final : public platform::TCertificatePins {
public:
    std::optional<platform::TCertificateFingerprint> Recorded(std::string_view, int) override {
        return FRecorded;
    }
    void Record(std::string_view, int, const platform::TCertificateFingerprint& pin) override {
        FRecorded = pin;
    }
    std::string HowToAccept(std::string_view, int,
                            const platform::TCertificateFingerprint&) const override {
        return {};
    }

private:
    std::optional<platform::TCertificateFingerprint> FRecorded;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    auto vio = std::make_unique<NegotiatedVio>(mode & 16, mode & 64, mode & 32);
    vio->Feed(data + 1, size - 1);
    mysql_client::TMySqlSession session;
    session.net.SetVio(std::move(vio));
    session.charset = mode & 1 ? "utf8" : "";
    // Fetching the server's key lets the input reach the PEM reader and the RSA encryption.
    session.SetGetServerPublicKey(mode & 8);
    session.SetEnableClearPassword(mode & 128);
    session.SetCertificatePins(std::make_shared<Pins>());
    const std::string_view password = mode & 2 ? "secret" : "";
    const std::uint32_t flags = mode & 4 ? mysql_client::CLIENT_COMPRESS : 0;
    try {
        session.Handshake("user", password, "db", flags | mysql_client::CLIENT_MULTI_STATEMENTS);
        session.Ping();
    } catch (const platform::Exception&) {
    }
    return 0;
}
