#include "mysql_client/vio_ssl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "mysql_client/vio_tcp.h"
#include "tests/support/memory_vio.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/raised_message.h"
#include "tests/support/temp_file.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_echo_server.h"

namespace {

using namespace mysql_client;
using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::CertificateFiles;
using test_support::RaisedMessage;
using test_support::TempDirectory;
using test_support::TestAuthority;
using test_support::TlsEchoServer;

// The certificates a server may show, made once for the suite.
struct Identities {
    TempDirectory directory;
    TestAuthority authority{directory.Path(), "authority"};
    TestAuthority other{directory.Path(), "other-authority"};
    CertificateFiles forAddress = authority.Issue({"127.0.0.1", "IP:127.0.0.1"}, "address");
    CertificateFiles forName = authority.Issue({"localhost", "DNS:localhost"}, "name");
    CertificateFiles forOtherHost =
        authority.Issue({"db.example", "DNS:db.example, IP:10.9.9.9"}, "other-host");
    CertificateFiles expired =
        authority.Issue({"127.0.0.1", "IP:127.0.0.1", -48h, -24h}, "expired");
    CertificateFiles notYetValid =
        authority.Issue({"127.0.0.1", "IP:127.0.0.1", 24h, 48h}, "not-yet-valid");
    CertificateFiles selfSigned =
        TestAuthority::SelfSigned(directory.Path(), {"127.0.0.1", "IP:127.0.0.1"}, "self-signed");
};

enum class Shown { ForAddress, ForName, ForOtherHost, Expired, NotYetValid, SelfSigned };
enum class Trusting { Nobody, TheAuthority, AnotherAuthority };

struct HandshakeCase {
    const char* name;
    Shown shown;
    TMySqlSslMode mode;
    Trusting trusting;
    const char* host;
    // Why the certificate is refused, after "TLS certificate of host 'HOST' rejected: "; empty
    // when the handshake succeeds.
    std::string refusal;
    // Accepted for the login to prove.
    bool toProve = false;
};

void PrintTo(const HandshakeCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<HandshakeCase> HandshakeCases() {
    constexpr auto ca = SSL_MODE_VERIFY_CA;
    constexpr auto identity = SSL_MODE_VERIFY_IDENTITY;
    constexpr auto authority = Trusting::TheAuthority;
    return {
        {"PreferredTakesAnyCertificate", Shown::Expired, SSL_MODE_PREFERRED, Trusting::Nobody,
         "127.0.0.1", ""},
        {"RequiredChecksNothing", Shown::SelfSigned, SSL_MODE_REQUIRED, authority, "127.0.0.1", ""},
        {"VerifyCaIgnoresTheName", Shown::ForOtherHost, ca, authority, "127.0.0.1", ""},
        {"VerifyIdentityOfAnAddress", Shown::ForAddress, identity, authority, "127.0.0.1", ""},
        {"VerifyIdentityOfAName", Shown::ForName, identity, authority, "localhost", ""},
        {"AnotherHostsCertificate", Shown::ForOtherHost, identity, authority, "127.0.0.1",
         "host name does not match"},
        {"AnAddressesCertificateForAName", Shown::ForAddress, identity, authority, "localhost",
         "host name does not match"},
        {"Expired", Shown::Expired, ca, authority, "127.0.0.1", "expired"},
        {"NotYetValid", Shown::NotYetValid, ca, authority, "127.0.0.1", "not yet valid"},
        {"IssuedByAnotherAuthority", Shown::ForAddress, ca, Trusting::AnotherAuthority, "127.0.0.1",
         "not trusted (unable to get local issuer certificate)"},
        {"SelfSignedAgainstAnAuthority", Shown::SelfSigned, identity, authority, "127.0.0.1",
         "not trusted (self-signed certificate)"},
        // Without an authority given, what the system's do not vouch for is left to the login.
        {"SelfSignedWithoutAuthority", Shown::SelfSigned, ca, Trusting::Nobody, "127.0.0.1", "",
         true},
        {"UnknownAuthorityWithoutAuthority", Shown::ForAddress, identity, Trusting::Nobody,
         "127.0.0.1", "", true},
    };
}

class TlsHandshake : public ::testing::TestWithParam<HandshakeCase> {
protected:
    static void SetUpTestSuite() { identities = new Identities(); }
    static void TearDownTestSuite() {
        delete identities;
        identities = nullptr;
    }

    static const CertificateFiles& Certificate(Shown shown) {
        switch (shown) {
            case Shown::ForAddress:
                return identities->forAddress;
            case Shown::ForName:
                return identities->forName;
            case Shown::ForOtherHost:
                return identities->forOtherHost;
            case Shown::Expired:
                return identities->expired;
            case Shown::NotYetValid:
                return identities->notYetValid;
            case Shown::SelfSigned:
                break;
        }
        return identities->selfSigned;
    }

    static std::string AuthorityFile(Trusting trusting) {
        switch (trusting) {
            case Trusting::TheAuthority:
                return identities->authority.CertificateFile();
            case Trusting::AnotherAuthority:
                return identities->other.CertificateFile();
            case Trusting::Nobody:
                break;
        }
        return {};
    }

    static Identities* identities;
};

Identities* TlsHandshake::identities = nullptr;

TEST_P(TlsHandshake, ChecksTheCertificateAsTheModeAsksThenCarriesBytesBothWays) {
    const HandshakeCase c = GetParam();
    const CertificateFiles& shown = Certificate(c.shown);
    TlsEchoServer server(shown);
    TlsOptions options;
    options.mode = c.mode;
    options.host = c.host;
    options.ca = AuthorityFile(c.trusting);
    TCRVioSsl vio(std::make_unique<TCRVioTcp>(c.host, server.Port()), options);
    vio.SetTimeout(5);
    vio.Connect();
    EXPECT_FALSE(vio.Secure());

    if (!c.refusal.empty()) {
        EXPECT_EQ(RaisedMessage<TlsException>([&] { vio.StartTls(); }),
                  "TLS certificate of host '" + std::string(c.host) + "' rejected: " + c.refusal);
        EXPECT_FALSE(vio.Secure());
        const std::uint8_t byte = 1;
        EXPECT_EQ(vio.Write(&byte, 1), 0u) << "bytes moved after a refused handshake";
        return;
    }
    vio.StartTls();
    EXPECT_TRUE(vio.Secure());
    ASSERT_EQ(vio.CertificateToProve().has_value(), c.toProve);
    if (c.toProve) {
        const TCRVioSsl::CertificateDigest digest = *vio.CertificateToProve();
        EXPECT_EQ(test_support::Hex(Bytes(digest.begin(), digest.end())),
                  test_support::Hex(test_support::CertificateDigest(shown.certificate)));
    }
    // More than a TLS record each way, read in pieces.
    const Bytes sent = test_support::Pattern(100000);
    ASSERT_EQ(vio.Write(sent.data(), sent.size()), sent.size()) << vio.LastError();
    Bytes received(sent.size());
    std::size_t got = 0;
    while (got < received.size()) {
        const std::size_t n =
            vio.Read(received.data() + got, std::min<std::size_t>(3000, received.size() - got));
        ASSERT_GT(n, 0u) << vio.LastError();
        got += n;
    }
    EXPECT_EQ(received, sent);
    vio.Close();
    EXPECT_FALSE(vio.Secure());
}

INSTANTIATE_TEST_SUITE_P(Certificates, TlsHandshake, ::testing::ValuesIn(HandshakeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- settings that fail before a byte is sent -------------------------------------------------

TEST(TlsSettings, FilesThatCannotBeUsedFailTheHandshakeNamingThem) {
    TempDirectory directory;
    const TestAuthority authority(directory.Path(), "authority");
    const CertificateFiles mine = authority.Issue({"client", ""}, "mine");
    const CertificateFiles theirs = authority.Issue({"other", ""}, "theirs");
    const struct {
        const char* name;
        TlsOptions options;
        std::string message;  // the start
    } cases[] = {
        {"AuthorityFileMissing",
         {.mode = SSL_MODE_VERIFY_CA, .host = "db", .ca = "/nonexistent/ca.pem"},
         "Cannot read the TLS authorities '/nonexistent/ca.pem': "},
        {"CertificateMissing",
         {.mode = SSL_MODE_REQUIRED, .host = "db", .cert = "/nonexistent/client.pem"},
         "Cannot use the TLS certificate file '/nonexistent/client.pem': "},
        {"KeyOfAnotherCertificate",
         {.mode = SSL_MODE_REQUIRED, .host = "db", .cert = mine.certificate, .key = theirs.key},
         "Cannot use the TLS key file '" + theirs.key + "': "},
        {"KeyWithoutCertificate",
         {.mode = SSL_MODE_REQUIRED, .host = "db", .key = mine.key},
         "The TLS key file '" + mine.key + "' was given without a certificate file"},
        {"NoSuchCipher",
         {.mode = SSL_MODE_REQUIRED, .host = "db", .cipher = "NO-SUCH-CIPHER"},
         "No TLS cipher of the list 'NO-SUCH-CIPHER' is available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transport = std::make_unique<test_support::MemoryVio>();
        const test_support::MemoryVio& wire = *transport;
        TCRVioSsl vio(std::move(transport), c.options);
        const std::string message = RaisedMessage<TlsException>([&] { vio.StartTls(); });
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
        EXPECT_GT(message.size(), c.message.size() - 1);
        EXPECT_TRUE(wire.Written().empty()) << "a handshake was begun";
    }
}

// Before the handshake the bytes pass unchanged; a byte the server sends ahead of the handshake
// could be read afterwards as if it had been protected.
TEST(TlsSettings, BytesPassUnchangedUntilTheHandshakeAndNoneMayWaitAheadOfIt) {
    auto transport = std::make_unique<test_support::MemoryVio>();
    test_support::MemoryVio& wire = *transport;
    TCRVioSsl vio(std::move(transport), TlsOptions{.mode = SSL_MODE_PREFERRED, .host = "db"});
    const Bytes request = {1, 2, 3};
    EXPECT_EQ(vio.Write(request.data(), request.size()), 3u);
    EXPECT_EQ(wire.Written(), request);
    wire.Feed({7, 8, 9, 10});
    std::uint8_t first[3];
    ASSERT_EQ(vio.Read(first, sizeof first), 3u);
    EXPECT_EQ(Bytes(first, first + 3), (Bytes{7, 8, 9}));

    EXPECT_EQ(RaisedMessage<TlsException>([&] { vio.StartTls(); }),
              "TLS handshake with host 'db' failed: the server sent data before it");
    EXPECT_FALSE(vio.Secure());
    EXPECT_EQ(vio.Write(request.data(), request.size()), 0u);
    EXPECT_EQ(wire.Written(), request) << "written after the failed handshake";
}

}  // namespace
