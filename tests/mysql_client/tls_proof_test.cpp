#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mysql_client/login_crypto.h"
#include "mysql_client/mysql_api.h"
#include "mysql_client/mysql_errors.h"
#include "mysql_client/packet_reader.h"
#include "mysql_client/scramble.h"
#include "tests/support/fake_server.h"
#include "tests/support/login_checks.h"
#include "tests/support/message_cases.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/server_login.h"
#include "tests/support/temp_file.h"
#include "tests/support/test_certificates.h"

// The login over real TLS to a scripted server that shows a certificate it made itself, as a
// server does when nobody gave it one: with a verify mode and no authority given, the client lets
// in only a server that proves on the final OK that it knows the password, gives nothing of the
// password away before that proof, and closes the connection to any other.

namespace {

using namespace mysql_client;
using test_support::Bytes;
using test_support::CertificateFiles;
using test_support::CertificateProof;
using test_support::Concat;
using test_support::FakeConnection;
using test_support::FakeServer;
using test_support::GreetingFields;
using test_support::Hex;
using test_support::LoginResponse;
using test_support::Pattern;
using test_support::ServerLogin;
using test_support::SwitchTo;
using test_support::message_cases::Outcome;

const std::string Password = "secret";
const Bytes GreetingScramble = [] {
    const GreetingFields fields;
    return Bytes(fields.scramble, fields.scramble + 20);
}();

template <typename Container>
Bytes Of(const Container& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

// The key an ed25519 account's server keeps: the password's public key.
Bytes Ed25519Key(const std::string& password) {
    return Of(PasswordPublicKey(password));
}

// A greeting that offers TLS.
GreetingFields TlsGreeting(const char* plugin) {
    GreetingFields fields = test_support::GreetingFor(plugin);
    fields.capabilities |= CLIENT_SSL;
    return fields;
}

// The server's certificate, made by itself, and an authority that has nothing to do with it.
struct Identities {
    test_support::TempDirectory directory;
    CertificateFiles server = test_support::TestAuthority::SelfSigned(
        directory.Path(), {"127.0.0.1", "IP:127.0.0.1"}, "server");
    Bytes serverDigest = test_support::CertificateDigest(server.certificate);
    test_support::TestAuthority other{directory.Path(), "other-authority"};
};

// Made once for the process.
const Identities& Certificates() {
    static const Identities identities;
    return identities;
}

class TlsProof : public ::testing::Test {
protected:
    void TearDown() override {
        // Closing first ends scripts that wait for the client; then the server joins its thread.
        api.mysql_close(s);
        server.reset();
    }

    void Serve(FakeServer::Script script) {
        server = std::make_unique<FakeServer>(std::move(script));
    }

    // Connects in the mode, with the authority file when one is given; what failed, if anything.
    Outcome LogIn(TMySqlSslMode mode, const std::string& password,
                  const std::string& authority = {}) {
        s = api.mysql_init();
        api.mysql_options(s, MYSQL_OPT_CONNECT_TIMEOUT, 5);
        api.mysql_options(s, MYSQL_OPT_READ_TIMEOUT, 5);
        api.mysql_options(s, MYSQL_OPT_SSL_MODE, mode);
        if (!authority.empty()) {
            api.mysql_ssl_set(s, "", "", authority, "", "");
        }
        if (api.mysql_real_connect(s, "127.0.0.1", "app", password, "shop", server->Port(), "",
                                   0) == s) {
            return {};
        }
        return {int(api.mysql_errno(s)), api.mysql_error(s)};
    }

    TMySQLAPIDirect& api = MyAPIDirect();
    PMYSQL s = nullptr;
    std::unique_ptr<FakeServer> server;
};

// Takes the client's request for TLS (the first 32 bytes of a login response, with CLIENT_SSL, as
// packet 1) and runs the handshake; false when the client broke it off.
bool AcceptTls(ServerLogin& login, FakeConnection& connection, const CertificateFiles& identity) {
    const Bytes request = login.Receive();
    EXPECT_EQ(request.size(), 32u);
    EXPECT_TRUE(request.size() >= 4 && (PacketReader(request).ReadInt32() & CLIENT_SSL))
        << Hex(request);
    return connection.StartTls(identity);
}

// --- the proof ------------------------------------------------------------------------------

// What the server does after the client's handshake response.
enum class Exchange {
    Native,          // nothing more: mysql_native_password's reply was the login
    Ed25519,         // a switch to client_ed25519
    ParsecCutShort,  // a switch to parsec, and the OK where the salt was due
    CachingSha2,     // a switch to caching_sha2_password, whose full path wants the password
    Sha256,          // a switch to sha256_password
    ClearPassword,   // a switch to mysql_clear_password
    OldScramble,     // the request for the pre-4.1 scramble
    NoResponse,      // none: the client must not send its response
};

struct ProofCase {
    const char* name;
    TMySqlSslMode mode;
    std::string password;
    GreetingFields greeting;
    Exchange exchange;
    // The final OK's info from the proof key; none: the client refuses before the OK.
    std::function<std::string(const Bytes& key)> info;
    Outcome raised;
};

void PrintTo(const ProofCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerProof : public TlsProof, public ::testing::WithParamInterface<ProofCase> {};

// Plays the server's part after the response; the key the server proves with, or nothing when
// the client is to refuse the exchange.
std::optional<Bytes> PlayExchange(ServerLogin& login, const ProofCase& c) {
    switch (c.exchange) {
        case Exchange::Native:
            return test_support::NativeProofKey(c.password);
        case Exchange::Ed25519:
            login.Send(SwitchTo("client_ed25519", Pattern(32, 0x41)));
            EXPECT_TRUE(test_support::Ed25519Verifies(Ed25519Key(c.password), login.Receive(),
                                                      Pattern(32, 0x41)));
            return Ed25519Key(c.password);
        case Exchange::ParsecCutShort:
            login.Send(SwitchTo("parsec", Pattern(32)));
            EXPECT_EQ(Hex(login.Receive()), "") << "the request for the salt";
            // Whoever skips the salt knows nothing of the password.
            return Bytes{};
        case Exchange::CachingSha2:
            login.Send(SwitchTo("caching_sha2_password", Concat({Pattern(20, 0x61), {0}})));
            return std::nullopt;
        case Exchange::Sha256:
            login.Send(SwitchTo("sha256_password", Concat({Pattern(20, 0x61), {0}})));
            return std::nullopt;
        case Exchange::ClearPassword:
            login.Send(SwitchTo("mysql_clear_password", {}));
            return std::nullopt;
        case Exchange::OldScramble:
            login.Send({0xFE});
            return std::nullopt;
        case Exchange::NoResponse:
            break;
    }
    return std::nullopt;
}

TEST_P(ServerProof, LetsInOnlyAServerThatProvesItKnowsThePassword) {
    const ProofCase c = GetParam();
    const Identities& id = Certificates();
    Serve([c, &id](FakeConnection& connection) {
        ServerLogin login(connection);
        login.SendGreeting(c.greeting);
        ASSERT_TRUE(AcceptTls(login, connection, id.server)) << "the client broke off TLS";
        if (c.exchange == Exchange::NoResponse) {
            login.ExpectNothingMore();
            return;
        }
        // Inside TLS, and only mysql_native_password answers first: it can prove the server.
        const LoginResponse response = test_support::ReadLoginResponse(login.Receive());
        EXPECT_EQ(response.plugin, "mysql_native_password");
        EXPECT_EQ(Hex(response.auth),
                  Hex(Of(ComputeScramble41(c.password, GreetingScramble.data()))));
        const std::optional<Bytes> key = PlayExchange(login, c);
        if (!key || !c.info) {
            login.ExpectNothingMore();
            return;
        }
        login.Ok(c.info(*key));
        if (c.raised.code != 0) {
            login.ExpectNothingMore();
            return;
        }
        // The session goes on inside TLS.
        EXPECT_EQ(Hex(connection.ReceivePacket()), "0e") << "the ping";
        connection.SendPacket(1, test_support::OkPacket());
        login.ExpectNothingMore();
    });
    const Outcome outcome = LogIn(c.mode, c.password);
    EXPECT_EQ(outcome, c.raised);
    if (c.raised.code != 0) {
        EXPECT_EQ(s->net.GetVio(), nullptr) << "the connection stays open";
        return;
    }
    EXPECT_TRUE(s->net.GetVio()->Secure());
    EXPECT_EQ(api.mysql_get_host_info(s), "127.0.0.1 via SSL");
    EXPECT_EQ(api.mysql_ping(s), 0) << api.mysql_error(s);
}

std::vector<ProofCase> ProofCases() {
    constexpr auto ca = SSL_MODE_VERIFY_CA;
    constexpr auto identity = SSL_MODE_VERIFY_IDENTITY;
    const GreetingFields native = TlsGreeting("mysql_native_password");
    const auto good = [](const Bytes& key) {
        return CertificateProof(key, GreetingScramble, Certificates().serverDigest);
    };
    const Outcome wrongProof = test_support::WrongProof();
    const Outcome notProven = test_support::NoProof();
    const auto cannotProve = test_support::LoginCannotProve;
    GreetingFields withoutSecureConnection = native;
    withoutSecureConnection.capabilities &= ~std::uint16_t(CLIENT_SECURE_CONNECTION);
    return {
        {"NativeVerifyCa", ca, Password, native, Exchange::Native, good, {}},
        {"NativeVerifyIdentity", identity, Password, native, Exchange::Native, good, {}},
        {"Ed25519VerifyCa", ca, Password, native, Exchange::Ed25519, good, {}},
        {"Ed25519VerifyIdentity", identity, Password, native, Exchange::Ed25519, good, {}},
        {"NativeWhereTheGreetingNamesCachingSha2",
         identity,
         Password,
         TlsGreeting("caching_sha2_password"),
         Exchange::Native,
         good,
         {}},
        // What the real server behind an interceptor would send: its own certificate's proof.
        {"ProofOfAnotherCertificate", ca, Password, native, Exchange::Native,
         [](const Bytes& key) {
             return CertificateProof(key, GreetingScramble, Pattern(32, 0xC3));
         },
         wrongProof},
        {"ProofWithAnotherPassword", identity, Password, native, Exchange::Ed25519,
         [](const Bytes&) {
             return CertificateProof(Ed25519Key("other"), GreetingScramble,
                                     Certificates().serverDigest);
         },
         wrongProof},
        {"NoProof", ca, Password, native, Exchange::Native,
         [](const Bytes&) { return std::string(); }, notProven},
        {"ParsecOkBeforeTheSalt", ca, Password, native, Exchange::ParsecCutShort, good, notProven},
        {"EmptyPassword", identity, "", native, Exchange::NoResponse, nullptr,
         cannotProve("without a password")},
        {"PreviousScrambleInTheResponse", ca, Password, withoutSecureConnection,
         Exchange::NoResponse, nullptr, cannotProve("with mysql_old_password")},
        {"PreviousScrambleAskedFor", ca, Password, native, Exchange::OldScramble, nullptr,
         cannotProve("with mysql_old_password")},
        {"CachingSha2FullPath", ca, Password, TlsGreeting("caching_sha2_password"),
         Exchange::CachingSha2, nullptr, cannotProve("with caching_sha2_password")},
        {"Sha256Password", identity, Password, native, Exchange::Sha256, nullptr,
         cannotProve("with sha256_password")},
        {"ClearPassword", identity, Password, native, Exchange::ClearPassword, nullptr,
         cannotProve("with mysql_clear_password")},
    };
}

INSTANTIATE_TEST_SUITE_P(Logins, ServerProof, ::testing::ValuesIn(ProofCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- where no proof is wanted, or none can help -----------------------------------------------

// An authority given decides alone: the server's own certificate fails in the handshake, before
// any part of the login.
TEST_F(TlsProof, AnAuthorityGivenRefusesTheServersOwnCertificateInTheHandshake) {
    for (const TMySqlSslMode mode : {SSL_MODE_VERIFY_CA, SSL_MODE_VERIFY_IDENTITY}) {
        SCOPED_TRACE(mode);
        TearDown();
        auto handshakeFailed = std::make_shared<std::atomic<bool>>(false);
        const Identities& id = Certificates();
        Serve([&id, handshakeFailed](FakeConnection& connection) {
            ServerLogin login(connection);
            login.SendGreeting(TlsGreeting("mysql_native_password"));
            *handshakeFailed = !AcceptTls(login, connection, id.server);
        });
        EXPECT_EQ(LogIn(mode, Password, id.other.CertificateFile()),
                  (Outcome{CR_SSL_CONNECTION_ERROR,
                           "SSL connection error\r\nTLS certificate of host '127.0.0.1' rejected: "
                           "not trusted (self-signed certificate)"}));
        api.mysql_close(s);
        s = nullptr;
        server.reset();
        EXPECT_TRUE(*handshakeFailed) << "the client finished the handshake";
    }
}

// Modes that check no certificate ask for no proof: the login is the ordinary one, inside TLS.
TEST_F(TlsProof, ModesThatCheckNoCertificateAskForNoProof) {
    const struct {
        TMySqlSslMode mode;
        std::string password;
    } cases[] = {{SSL_MODE_PREFERRED, Password}, {SSL_MODE_REQUIRED, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TearDown();
        const Identities& id = Certificates();
        Serve([&id, c](FakeConnection& connection) {
            ServerLogin login(connection);
            login.SendGreeting(TlsGreeting("mysql_native_password"));
            ASSERT_TRUE(AcceptTls(login, connection, id.server));
            const LoginResponse response = test_support::ReadLoginResponse(login.Receive());
            EXPECT_EQ(response.auth.size(), c.password.empty() ? 0u : 20u);
            login.Ok();
            login.ExpectNothingMore();
        });
        ASSERT_EQ(LogIn(c.mode, c.password), Outcome{});
        EXPECT_TRUE(s->net.GetVio()->Secure());
        EXPECT_FALSE(s->net.GetVio()->CertificateToProve());
    }
}

}  // namespace
