#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "mysql_client/mysql_api.h"
#include "mysql_client/mysql_errors.h"
#include "mysql_client/packet_reader.h"
#include "mysql_client/scramble.h"
#include "mysql_client/vio_ssl.h"
#include "mysql_client/vio_tcp.h"
#include "platform/certificate_pins.h"
#include "tests/support/fake_server.h"
#include "tests/support/login_checks.h"
#include "tests/support/message_cases.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/server_login.h"
#include "tests/support/system_authorities.h"
#include "tests/support/temp_file.h"
#include "tests/support/test_certificates.h"

// What an interceptor on the restaurant's network gets: a scripted server on loopback that
// answers in TLS with a certificate of its own making (or one an authority the system trusts
// issued for another name), then asks for the password itself, in clear (mysql_clear_password) or
// by MySQL's full authentication. The password goes only to a server that proved who it is, or to
// the certificate pinned for it; everything else is refused before a byte of it is sent.

namespace {

using namespace mysql_client;
using test_support::Bytes;
using test_support::CertificateFiles;
using test_support::Concat;
using test_support::FakeConnection;
using test_support::FakeServer;
using test_support::GreetingFields;
using test_support::Hex;
using test_support::Nul;
using test_support::Pattern;
using test_support::TestAuthority;
using test_support::message_cases::Outcome;
using Fingerprint = platform::TCertificateFingerprint;

const std::string Password = "secret";
const Bytes SwitchNonce = Pattern(20, 0x61);

// The certificates, made once: two authorities, one standing in for the system's (any domain's
// owner can get a certificate from it) and one the user gives with --tls-ca.
struct Identities {
    test_support::TempDirectory directory;
    TestAuthority publicAuthority{directory.Path(), "public-authority"};
    TestAuthority userAuthority{directory.Path(), "user-authority"};
    CertificateFiles selfMade =
        TestAuthority::SelfSigned(directory.Path(), {"127.0.0.1", "IP:127.0.0.1"}, "self-made");
    CertificateFiles otherSelfMade =
        TestAuthority::SelfSigned(directory.Path(), {"127.0.0.1", "IP:127.0.0.1"}, "other");
    CertificateFiles otherName =
        publicAuthority.Issue({"db.example", "DNS:db.example"}, "other-name");
    CertificateFiles publicForAddress =
        publicAuthority.Issue({"127.0.0.1", "IP:127.0.0.1"}, "public-address");
    CertificateFiles userCa = userAuthority.Issue({"127.0.0.1", "IP:127.0.0.1"}, "user-ca");
};

const Identities& Certificates() {
    static const Identities identities;
    return identities;
}

Fingerprint DigestOf(const CertificateFiles& files) {
    const Bytes digest = test_support::CertificateDigest(files.certificate);
    Fingerprint fingerprint;
    std::copy(digest.begin(), digest.end(), fingerprint.begin());
    return fingerprint;
}

// The pins a program keeps, in memory.
class MemoryPins final : public platform::TCertificatePins {
public:
    std::optional<Fingerprint> Recorded(std::string_view host, int port) override {
        const std::lock_guard lock(FMutex);
        const auto found = FPins.find(Name(host, port));
        return found == FPins.end() ? std::nullopt : std::optional(found->second);
    }
    void Record(std::string_view host, int port, const Fingerprint& fingerprint) override {
        const std::lock_guard lock(FMutex);
        FPins[Name(host, port)] = fingerprint;
        ++records;
    }
    std::string HowToAccept(std::string_view host, int port,
                            const Fingerprint& shown) const override {
        return "pin " + Name(host, port) + " to " + platform::FingerprintText(shown);
    }

    int records = 0;

private:
    static std::string Name(std::string_view host, int port) {
        return std::string(host) + ":" + std::to_string(port);
    }

    std::mutex FMutex;
    std::map<std::string, Fingerprint> FPins;
};

// What the server asks for after the handshake response.
enum class Request { ClearPassword, CachingSha2Full, Sha256 };

const char* Name(Request request) {
    switch (request) {
        case Request::ClearPassword:
            return "mysql_clear_password";
        case Request::CachingSha2Full:
            return "caching_sha2_password";
        case Request::Sha256:
            break;
    }
    return "sha256_password";
}

// What reached the server: whether TLS ran, and every packet the client sent inside it; done once
// the client has gone.
struct Seen {
    bool tls = false;
    std::vector<Bytes> packets;
    std::atomic<bool> done{false};
};

// Greets offering TLS, runs the handshake with the identity, takes the handshake response and
// asks for the password as the request says; lets in whoever answers.
void Intercept(FakeConnection& connection, Request request, const CertificateFiles& identity,
               Seen& seen);

// Runs the interceptor's part and says when it is over.
void InterceptAndTell(FakeConnection& connection, Request request, const CertificateFiles& identity,
                      Seen& seen) {
    Intercept(connection, request, identity, seen);
    seen.done = true;
}

void Intercept(FakeConnection& connection, Request request, const CertificateFiles& identity,
               Seen& seen) {
    GreetingFields greeting = test_support::GreetingFor(
        request == Request::CachingSha2Full ? "caching_sha2_password" : "mysql_native_password");
    greeting.capabilities |= CLIENT_SSL;
    connection.SendPacket(0, Greeting(greeting));
    const Bytes tlsRequest = connection.ReceivePacket();
    if (connection.Closed() || !connection.StartTls(identity)) {
        return;
    }
    seen.tls = true;
    std::uint8_t sequence = 2;
    // The client's next packet, recorded; false when it closed instead.
    const auto receive = [&] {
        Bytes packet = connection.ReceivePacket();
        if (connection.Closed()) {
            return false;
        }
        seen.packets.push_back(std::move(packet));
        sequence = std::uint8_t(connection.LastSequence() + 1);
        return true;
    };
    if (!receive()) {
        return;
    }
    const test_support::LoginResponse response =
        test_support::ReadLoginResponse(seen.packets.front());
    if (request != Request::CachingSha2Full || response.plugin != "caching_sha2_password") {
        connection.SendPacket(
            sequence, test_support::SwitchTo(Name(request), request == Request::ClearPassword
                                                                ? Bytes{}
                                                                : Concat({SwitchNonce, {0}})));
        if (request == Request::CachingSha2Full && !receive()) {
            return;
        }
    }
    if (request == Request::CachingSha2Full) {
        connection.SendPacket(sequence, {0x01, 0x04});
    }
    if (receive()) {
        connection.SendPacket(sequence, test_support::OkPacket());
    }
    connection.OnlyQuitFollows();
}

// How the client is set up.
struct Client {
    TMySqlSslMode mode = SSL_MODE_PREFERRED;
    std::string authority{};
    bool enableClearPassword = false;
    std::string serverPublicKeyFile{};
};

class Interceptor : public ::testing::Test {
protected:
    void TearDown() override {
        api.mysql_close(s);
        s = nullptr;
        server.reset();
    }

    // Starts the interceptor on a port of its own: one login for each identity, in turn.
    void Serve(Request request, const std::vector<CertificateFiles>& identities) {
        TearDown();
        seen.clear();
        logins = 0;
        std::vector<FakeServer::Script> scripts;
        for (const CertificateFiles& identity : identities) {
            auto record = std::make_shared<Seen>();
            seen.push_back(record);
            scripts.push_back([request, identity, record](FakeConnection& connection) {
                InterceptAndTell(connection, request, identity, *record);
            });
        }
        server = std::make_unique<FakeServer>(std::move(scripts));
    }

    void Serve(Request request, const CertificateFiles& identity) {
        Serve(request, std::vector<CertificateFiles>{identity});
    }

    // Logs in to the interceptor's next script and closes again; what failed, if anything. Once
    // it returns, that script has seen all it will see.
    Outcome Connect(const Client& client) {
        s = api.mysql_init();
        api.mysql_options(s, MYSQL_OPT_CONNECT_TIMEOUT, 5);
        api.mysql_options(s, MYSQL_OPT_READ_TIMEOUT, 5);
        api.mysql_options(s, MYSQL_OPT_SSL_MODE, client.mode);
        api.mysql_options(s, MYSQL_ENABLE_CLEARTEXT_PLUGIN, int(client.enableClearPassword));
        if (pins) {
            api.mysql_options(s, MYSQL_OPT_CERTIFICATE_PINS, pins);
        }
        if (!client.serverPublicKeyFile.empty()) {
            api.mysql_options(s, MYSQL_SERVER_PUBLIC_KEY, client.serverPublicKeyFile);
        }
        if (!client.authority.empty()) {
            api.mysql_ssl_set(s, "", "", client.authority, "", "");
        }
        Outcome outcome;
        if (api.mysql_real_connect(s, "127.0.0.1", "app", Password, "shop", server->Port(), "",
                                   0) != s) {
            outcome = {int(api.mysql_errno(s)), api.mysql_error(s)};
        }
        api.mysql_close(s);
        s = nullptr;
        const Seen& last = *seen.at(logins++);
        for (int waited = 0; !last.done && waited < 10000; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(last.done) << "the interceptor is still waiting";
        return outcome;
    }

    // The login's record; the last one by default.
    const Seen& Last() const { return *seen.at(logins - 1); }

    // Whether the password crossed: a packet that is the password and its NUL.
    bool PasswordCrossed() const {
        return std::any_of(Last().packets.begin(), Last().packets.end(),
                           [](const Bytes& packet) { return packet == Nul(Password); });
    }

    // Whether any packet holds the password's bytes anywhere.
    bool PasswordAnywhere() const {
        return std::any_of(Last().packets.begin(), Last().packets.end(), [](const Bytes& packet) {
            return std::search(packet.begin(), packet.end(), Password.begin(), Password.end()) !=
                   packet.end();
        });
    }

    void Pin(const CertificateFiles& identity) {
        pins->Record("127.0.0.1", server->Port(), DigestOf(identity));
        pins->records = 0;
    }

    // The error of a refused login, as the facade reports it: the code's own text, where it has
    // one, on a line before the message.
    static Outcome Refused(int code, const std::string& message) {
        const std::string_view text = ClientErrorText(code);
        return {code, text.empty() ? message : std::string(text) + "\r\n" + message};
    }

    const test_support::SystemAuthorities system{Certificates().publicAuthority.CertificateFile()};
    TMySQLAPIDirect& api = MyAPIDirect();
    PMYSQL s = nullptr;
    std::unique_ptr<FakeServer> server;
    std::vector<std::shared_ptr<Seen>> seen;
    std::size_t logins = 0;
    std::shared_ptr<MemoryPins> pins = std::make_shared<MemoryPins>();
};

// Every mode, with and without an authority given, against the interceptor's own certificate,
// a certificate for another name from an authority the system trusts, and its own certificate
// pinned for it or another one pinned: the password crosses only to the certificate pinned, and
// never in clear, which wants a proven server, even with clear passwords allowed.
TEST_F(Interceptor, GetsThePasswordInNoModeUnlessItsCertificateWasPinned) {
    const Identities& id = Certificates();
    enum class Shown { SelfMade, OtherName, Pinned, AnotherPinned };
    const char* shownNames[] = {"self-made", "other name", "pinned", "another pinned"};
    for (const TMySqlSslMode mode :
         {SSL_MODE_PREFERRED, SSL_MODE_REQUIRED, SSL_MODE_VERIFY_CA, SSL_MODE_VERIFY_IDENTITY}) {
        for (const std::string& authority : {std::string(), id.userAuthority.CertificateFile()}) {
            for (const Request request :
                 {Request::ClearPassword, Request::CachingSha2Full, Request::Sha256}) {
                for (const Shown shown :
                     {Shown::SelfMade, Shown::OtherName, Shown::Pinned, Shown::AnotherPinned}) {
                    SCOPED_TRACE(std::to_string(mode) + (authority.empty() ? " " : " --tls-ca ") +
                                 Name(request) + " " + shownNames[int(shown)]);
                    Serve(request, shown == Shown::OtherName ? id.otherName : id.selfMade);
                    pins = nullptr;
                    if (shown == Shown::Pinned || shown == Shown::AnotherPinned) {
                        pins = std::make_shared<MemoryPins>();
                        Pin(shown == Shown::Pinned ? id.selfMade : id.otherSelfMade);
                    }
                    const Outcome outcome = Connect({mode, authority, true});
                    // The authority given vouches for none of these, and refuses them in the
                    // handshake; without it, the system's authorities vouch for none under the
                    // name asked for, and the verify modes refuse the other name before the
                    // login says a word.
                    const bool handshake = authority.empty() || mode == SSL_MODE_PREFERRED;
                    const bool login =
                        handshake && !(authority.empty() && shown == Shown::OtherName &&
                                       mode >= SSL_MODE_VERIFY_CA);
                    const bool crosses =
                        login && shown == Shown::Pinned && request != Request::ClearPassword;
                    EXPECT_EQ(Last().tls, handshake);
                    EXPECT_EQ(!Last().packets.empty(), login);
                    EXPECT_EQ(PasswordCrossed(), crosses);
                    EXPECT_EQ(PasswordAnywhere(), crosses);
                    EXPECT_EQ(outcome.code == 0, crosses) << outcome.message;
                }
            }
        }
    }
}

// The first login that has to hand the password to a server nobody vouches for records its
// certificate; later logins give it only to that certificate, and a changed one is refused with
// both fingerprints and how to accept the new one.
TEST_F(Interceptor, TheFirstLoginPinsTheCertificateAndLaterOnesHoldToIt) {
    const Identities& id = Certificates();
    Serve(Request::CachingSha2Full, {id.selfMade, id.selfMade, id.otherSelfMade});
    const Client preferred;
    EXPECT_EQ(Connect(preferred), Outcome{});
    EXPECT_TRUE(PasswordCrossed());
    EXPECT_EQ(pins->records, 1);
    EXPECT_EQ(pins->Recorded("127.0.0.1", server->Port()), DigestOf(id.selfMade));

    EXPECT_EQ(Connect(preferred), Outcome{});
    EXPECT_TRUE(PasswordCrossed());
    EXPECT_EQ(pins->records, 1) << "recorded again";

    const std::string port = std::to_string(server->Port());
    const std::string pinned = platform::FingerprintText(DigestOf(id.selfMade));
    const std::string shown = platform::FingerprintText(DigestOf(id.otherSelfMade));
    EXPECT_EQ(Connect(preferred),
              Refused(CR_SSL_CONNECTION_ERROR,
                      "The certificate of server 127.0.0.1:" + port +
                          " has changed since it was recorded: it was SHA-256 " + pinned +
                          ", the server now shows " + shown +
                          ". Someone may be intercepting the connection, so the password was not "
                          "sent. If the server's certificate was replaced, compare that "
                          "fingerprint with the one its certificate file gives on the server "
                          "(openssl x509 -noout -fingerprint -sha256 -in FILE), then pin "
                          "127.0.0.1:" +
                          port + " to " + shown));
    EXPECT_FALSE(PasswordAnywhere());
    // Only the handshake response (with caching_sha2_password's scramble) crossed.
    EXPECT_EQ(Last().packets.size(), 1u);
    EXPECT_EQ(pins->Recorded("127.0.0.1", server->Port()), DigestOf(id.selfMade));
}

// One login each: what the server got, and the error word for word.
TEST_F(Interceptor, EachWayToTheServerGivesThePasswordOnlyWhereItShould) {
    const Identities& id = Certificates();
    const test_support::RsaKeyPair key;
    const test_support::TempFile keyFile("interceptor-key.pem",
                                         test_support::ToBytes(key.PublicPem()));
    const std::string userCa = id.userAuthority.CertificateFile();
    const std::string unproven =
        "which this client sends only to a server that has proven who it is, and no authority "
        "vouches for the server's certificate: give the file of the certificate's authority "
        "(--tls-ca)";
    enum class Crossed { Nothing, InClear, Encrypted };
    const struct {
        const char* name;
        Client client;
        Request request;
        const CertificateFiles* shown;
        // No pins at all; else, the certificate shown pinned or not.
        bool withoutPins;
        bool pinned;
        Outcome outcome;
        Crossed crossed;
    } cases[] = {
        {"FullAuthenticationWithoutPins",
         {SSL_MODE_PREFERRED},
         Request::CachingSha2Full,
         &id.selfMade,
         true,
         false,
         Refused(CR_AUTH_PLUGIN_ERR,
                 "The server asks caching_sha2_password for the password "
                 "itself, " +
                     unproven +
                     "; or give the server's RSA public key "
                     "(--server-public-key FILE)"),
         Crossed::Nothing},
        {"KeyGivenInsideUnprovenTls",
         {SSL_MODE_PREFERRED, "", false, keyFile.Path()},
         Request::Sha256,
         &id.selfMade,
         false,
         false,
         {},
         Crossed::Encrypted},
        {"ClearToAnUnprovenServer",
         {SSL_MODE_REQUIRED, "", true},
         Request::ClearPassword,
         &id.selfMade,
         false,
         false,
         Refused(CR_AUTH_PLUGIN_ERR,
                 "The server asks for the password in clear (mysql_clear_password), " + unproven),
         Crossed::Nothing},
        {"ClearNotAllowed",
         {SSL_MODE_VERIFY_CA, userCa},
         Request::ClearPassword,
         &id.userCa,
         false,
         false,
         Refused(CR_AUTH_PLUGIN_ERR,
                 "The server asks for the password in clear (mysql_clear_password, as PAM and "
                 "LDAP accounts do), which this client sends only when allowed "
                 "(--enable-cleartext-password) and only to a server that has proven who it is: "
                 "over TLS with a certificate the authorities of --tls-ca vouch for (or one the "
                 "system's authorities issued for the server's name), or through the server's "
                 "own socket file"),
         Crossed::Nothing},
        {"ClearToTheUsersAuthority",
         {SSL_MODE_VERIFY_CA, userCa, true},
         Request::ClearPassword,
         &id.userCa,
         false,
         false,
         {},
         Crossed::InClear},
        {"ClearToTheSystemsAuthorityForTheName",
         {SSL_MODE_VERIFY_IDENTITY, "", true},
         Request::ClearPassword,
         &id.publicForAddress,
         false,
         false,
         {},
         Crossed::InClear},
        {"FullToTheSystemsAuthorityForTheName",
         {SSL_MODE_PREFERRED},
         Request::CachingSha2Full,
         &id.publicForAddress,
         false,
         false,
         {},
         Crossed::InClear},
        {"AnotherNameFromTheSystemsAuthority",
         {SSL_MODE_VERIFY_CA, "", true},
         Request::ClearPassword,
         &id.otherName,
         false,
         false,
         Refused(CR_SSL_CONNECTION_ERROR,
                 "TLS certificate of host '127.0.0.1' rejected: host name does not match"),
         Crossed::Nothing},
        {"RequiredWithTheUsersAuthority",
         {SSL_MODE_REQUIRED, userCa, true},
         Request::Sha256,
         &id.selfMade,
         false,
         true,
         Refused(CR_SSL_CONNECTION_ERROR,
                 "TLS certificate of host '127.0.0.1' rejected: not trusted (self-signed "
                 "certificate)"),
         Crossed::Nothing},
        {"VerifyModeTakesAPinRecordedBefore",
         {SSL_MODE_VERIFY_CA},
         Request::Sha256,
         &id.selfMade,
         false,
         true,
         {},
         Crossed::InClear},
        {"VerifyModeRecordsNoPin",
         {SSL_MODE_VERIFY_IDENTITY},
         Request::Sha256,
         &id.selfMade,
         false,
         false,
         test_support::LoginCannotProve("with sha256_password"),
         Crossed::Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.request, *c.shown);
        pins = c.withoutPins ? nullptr : std::make_shared<MemoryPins>();
        if (c.pinned) {
            Pin(*c.shown);
        }
        EXPECT_EQ(Connect(c.client), c.outcome);
        EXPECT_EQ(PasswordCrossed(), c.crossed == Crossed::InClear);
        EXPECT_EQ(PasswordAnywhere(), c.crossed == Crossed::InClear);
        if (c.crossed == Crossed::Encrypted) {
            ASSERT_FALSE(Last().packets.empty());
            Bytes expected = Nul(Password);
            for (std::size_t i = 0; i < expected.size(); ++i) {
                expected[i] ^= SwitchNonce[i % SwitchNonce.size()];
            }
            EXPECT_EQ(key.Decrypt(Last().packets.back()), expected);
        }
        if (pins) {
            EXPECT_EQ(pins->records, 0) << "a certificate was pinned";
        }
    }
}

// --- a relayed login ----------------------------------------------------------------------------

// One packet from a transport: its payload, empty when the peer went.
Bytes ReadPacket(TCRVio& vio) {
    std::uint8_t header[4];
    if (vio.Read(header, 4) != 4) {
        return {};
    }
    Bytes payload(std::size_t(header[0]) | std::size_t(header[1]) << 8 |
                  std::size_t(header[2]) << 16);
    if (vio.Read(payload.data(), payload.size()) != payload.size()) {
        return {};
    }
    return payload;
}

void WritePacket(TCRVio& vio, std::uint8_t sequence, const Bytes& payload) {
    const Bytes packet = test_support::Packet(sequence, payload);
    vio.Write(packet.data(), packet.size());
}

// What the real server behind the interceptor saw: a login response, and whether it let the
// sender in.
struct RealServer {
    std::atomic<bool> responded{false};
    std::atomic<bool> letIn{false};
};

// The real server: its own certificate, the password's hash, and the proof of its certificate
// on the OK that lets a mysql_native_password login in.
void ServeAsTheRealServer(FakeConnection& connection, const CertificateFiles& identity,
                          RealServer& real) {
    GreetingFields greeting = test_support::GreetingFor("mysql_native_password");
    greeting.capabilities |= CLIENT_SSL;
    connection.SendPacket(0, Greeting(greeting));
    connection.ReceivePacket();
    if (connection.Closed() || !connection.StartTls(identity)) {
        return;
    }
    const Bytes response = connection.ReceivePacket();
    if (connection.Closed()) {
        return;
    }
    real.responded = true;
    const Bytes scramble(greeting.scramble, greeting.scramble + 20);
    const Sha1Digest expected = ComputeScramble41(Password, scramble.data());
    if (test_support::ReadLoginResponse(response).auth != Bytes(expected.begin(), expected.end())) {
        connection.SendPacket(3, test_support::ErrorPacket(1045, "#28000Access denied"));
        return;
    }
    real.letIn = true;
    connection.SendPacket(
        3, test_support::OkPacket({.info = test_support::CertificateProof(
                                       test_support::NativeProofKey(Password), scramble,
                                       test_support::CertificateDigest(identity.certificate))}));
    connection.OnlyQuitFollows();
}

// The interceptor relays the client's login to the real server, TLS ended on both sides, and
// keeps the session it gets.
void Relay(FakeConnection& client, int realPort, const CertificateFiles& identity) {
    TCRVioSsl upstream(std::make_unique<TCRVioTcp>("127.0.0.1", realPort),
                       TlsOptions{.mode = SSL_MODE_REQUIRED, .host = "127.0.0.1"});
    upstream.SetTimeout(5);
    upstream.Connect();
    client.SendPacket(0, ReadPacket(upstream));
    const Bytes tlsRequest = client.ReceivePacket();
    WritePacket(upstream, 1, tlsRequest);
    upstream.StartTls();
    if (!client.StartTls(identity)) {
        return;
    }
    const Bytes response = client.ReceivePacket();
    if (client.Closed()) {
        return;
    }
    WritePacket(upstream, 2, response);
    client.SendPacket(3, ReadPacket(upstream));
    client.OnlyQuitFollows();
}

// Without an authority given, the client learns that the server is not the one that knows the
// password only from the proof on the final OK: by then the interceptor has relayed its login to
// the real server and holds a session there. With the authority given, the client refuses the
// interceptor's certificate in the handshake and nothing of the login reaches anyone.
TEST_F(Interceptor, ARelayedLoginGetsTheInterceptorASessionUnlessTheAuthorityIsGiven) {
    const Identities& id = Certificates();
    for (const bool authorityGiven : {false, true}) {
        SCOPED_TRACE(authorityGiven ? "--tls-ca" : "no authority given");
        RealServer real;
        const CertificateFiles& realIdentity = authorityGiven ? id.userCa : id.otherSelfMade;
        auto realServer = std::make_unique<FakeServer>([&](FakeConnection& connection) {
            ServeAsTheRealServer(connection, realIdentity, real);
        });
        const int realPort = realServer->Port();
        auto interceptor = std::make_unique<FakeServer>(
            [&](FakeConnection& connection) { Relay(connection, realPort, id.selfMade); });
        PMYSQL session = api.mysql_init();
        api.mysql_options(session, MYSQL_OPT_CONNECT_TIMEOUT, 5);
        api.mysql_options(session, MYSQL_OPT_READ_TIMEOUT, 5);
        api.mysql_options(session, MYSQL_OPT_SSL_MODE, SSL_MODE_VERIFY_CA);
        if (authorityGiven) {
            api.mysql_ssl_set(session, "", "", id.userAuthority.CertificateFile(), "", "");
        }
        EXPECT_EQ(api.mysql_real_connect(session, "127.0.0.1", "app", Password, "shop",
                                         interceptor->Port(), "", 0),
                  nullptr);
        const Outcome outcome{int(api.mysql_errno(session)), api.mysql_error(session)};
        api.mysql_close(session);
        interceptor.reset();
        realServer.reset();
        if (authorityGiven) {
            EXPECT_EQ(outcome, Refused(CR_SSL_CONNECTION_ERROR,
                                       "TLS certificate of host '127.0.0.1' rejected: not "
                                       "trusted (self-signed certificate)"));
            EXPECT_FALSE(real.responded);
        } else {
            EXPECT_EQ(outcome, test_support::WrongProof());
            EXPECT_TRUE(real.letIn) << "the interceptor got no session: the relay is not shown";
        }
    }
}

}  // namespace
