#include "mysql_client/vio_ssl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "mysql_client/vio_tcp.h"
#include "tests/support/memory_vio.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/raised_message.h"
#include "tests/support/system_authorities.h"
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
// Who vouches for certificates: nobody; the authority given (--tls-ca) or another one; the
// authority as the system's, which any domain's owner could get a certificate from.
enum class Trusting { Nobody, TheAuthority, AnotherAuthority, TheSystem };

// What the handshake left.
enum class Outcome { Unproven, Proven, ToProve };

struct HandshakeCase {
    const char* name;
    Shown shown;
    TMySqlSslMode mode;
    Trusting trusting;
    const char* host;
    // Why the certificate is refused, after "TLS certificate of host 'HOST' rejected: "; empty
    // when the handshake succeeds.
    std::string refusal;
    Outcome outcome = Outcome::Unproven;
};

void PrintTo(const HandshakeCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<HandshakeCase> HandshakeCases() {
    constexpr auto preferred = SSL_MODE_PREFERRED;
    constexpr auto required = SSL_MODE_REQUIRED;
    constexpr auto ca = SSL_MODE_VERIFY_CA;
    constexpr auto identity = SSL_MODE_VERIFY_IDENTITY;
    constexpr auto authority = Trusting::TheAuthority;
    constexpr auto system = Trusting::TheSystem;
    constexpr auto proven = Outcome::Proven;
    return {
        {"PreferredTakesAnyCertificate", Shown::Expired, preferred, Trusting::Nobody, "127.0.0.1",
         ""},
        {"PreferredProvenByTheAuthorityGiven", Shown::ForOtherHost, preferred, authority,
         "127.0.0.1", "", proven},
        {"PreferredProvenByTheSystemForTheName", Shown::ForAddress, preferred, system, "127.0.0.1",
         "", proven},
        {"PreferredNotProvenByTheSystemForAnotherName", Shown::ForOtherHost, preferred, system,
         "127.0.0.1", ""},
        {"RequiredWithoutAuthorityTakesAnyCertificate", Shown::SelfSigned, required,
         Trusting::Nobody, "127.0.0.1", ""},
        {"RequiredVerifiesWithTheAuthorityGiven", Shown::ForAddress, required, authority,
         "127.0.0.1", "", proven},
        {"RequiredRefusesWhatTheAuthorityGivenDoesNotVouchFor", Shown::SelfSigned, required,
         authority, "127.0.0.1", "not trusted (self-signed certificate)"},
        {"VerifyCaIgnoresTheNameWithTheAuthorityGiven", Shown::ForOtherHost, ca, authority,
         "127.0.0.1", "", proven},
        {"VerifyIdentityOfAnAddress", Shown::ForAddress, identity, authority, "127.0.0.1", "",
         proven},
        {"VerifyIdentityOfAName", Shown::ForName, identity, authority, "localhost", "", proven},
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
        // Without an authority given, the system's vouch for a server only under its name.
        {"VerifyCaWithTheSystemForTheName", Shown::ForAddress, ca, system, "127.0.0.1", "", proven},
        {"VerifyCaWithTheSystemForAnotherName", Shown::ForOtherHost, ca, system, "127.0.0.1",
         "host name does not match"},
        {"VerifyIdentityWithTheSystemExpired", Shown::Expired, identity, system, "127.0.0.1",
         "expired"},
        // A certificate the server made for itself is left to the login to prove, whatever
        // name it carries; one from an authority nobody trusts is not.
        {"SelfSignedWithoutAuthority", Shown::SelfSigned, ca, Trusting::Nobody, "127.0.0.1", "",
         Outcome::ToProve},
        {"SelfSignedForAnotherNameWithoutAuthority", Shown::SelfSigned, identity, system,
         "localhost", "", Outcome::ToProve},
        {"UnknownAuthorityWithoutAuthority", Shown::ForAddress, identity, Trusting::Nobody,
         "127.0.0.1", "not trusted (unable to get local issuer certificate)"},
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
            case Trusting::TheSystem:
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
    const test_support::SystemAuthorities system(
        c.trusting == Trusting::TheSystem ? identities->authority.CertificateFile() : "");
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
    EXPECT_EQ(vio.ServerProven(), c.outcome == Outcome::Proven);
    ASSERT_EQ(vio.CertificateToProve().has_value(), c.outcome == Outcome::ToProve);
    ASSERT_TRUE(vio.ServerCertificate());
    const TCRVioSsl::CertificateDigest digest = *vio.ServerCertificate();
    EXPECT_EQ(test_support::Hex(Bytes(digest.begin(), digest.end())),
              test_support::Hex(test_support::CertificateDigest(shown.certificate)));
    if (vio.CertificateToProve()) {
        EXPECT_EQ(*vio.CertificateToProve(), digest);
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
    EXPECT_FALSE(vio.ServerProven());
}

INSTANTIATE_TEST_SUITE_P(Certificates, TlsHandshake, ::testing::ValuesIn(HandshakeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether the bytes written come back from the echo server.
bool Echoes(TCRVioSsl& vio, const Bytes& sent) {
    Bytes received(sent.size());
    return vio.Write(sent.data(), sent.size()) == sent.size() &&
           vio.Read(received.data(), received.size()) == received.size() && received == sent;
}

// A server may not start the handshake again (TLS 1.2 renegotiation): the client refuses and the
// connection ends rather than carry on under keys it never asked for.
TEST(TlsRenegotiation, IsRefused) {
    TempDirectory directory;
    const CertificateFiles identity =
        TestAuthority::SelfSigned(directory.Path(), {"127.0.0.1", "IP:127.0.0.1"}, "server");
    TlsEchoServer server(identity, true);
    TCRVioSsl vio(std::make_unique<TCRVioTcp>("127.0.0.1", server.Port()),
                  TlsOptions{.mode = SSL_MODE_REQUIRED, .host = "127.0.0.1"});
    vio.SetTimeout(5);
    vio.Connect();
    vio.StartTls();
    // The request follows the first echo; the client answers it as it reads on, and the server
    // gives up on the refusal.
    ASSERT_TRUE(Echoes(vio, {1, 2, 3})) << vio.LastError();
    int rounds = 0;
    while (rounds < 3 && Echoes(vio, {4, 5, 6})) {
        ++rounds;
    }
    EXPECT_LT(rounds, 3) << "the session went on";
    vio.Close();
    std::string ending;
    for (int waited = 0; ending.empty() && waited < 10000; waited += 10) {
        std::this_thread::sleep_for(10ms);
        ending = server.Ending();
    }
    EXPECT_EQ(ending, "no renegotiation");
}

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
