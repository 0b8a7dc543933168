/*
 * Runs the client's logins against FakeServer scripts. Each test starts a script with Serve, which
 * plays the server on its own thread and checks the client's packets with EXPECT. The test then
 * logs in, either through the C API facade (LogIn) or through TMySqlSession::Handshake over a
 * NegotiatedVio (LogInNegotiated), and compares the Outcome, empty on success, with what the case
 * expects. TearDown closes the client before destroying the server so that a script still waiting
 * on the client ends, and it resets the handle and session so a test can call it between its own
 * cases.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "mysql_client/auth_messages.h"
#include "mysql_client/login_crypto.h"
#include "mysql_client/mysql_api.h"
#include "mysql_client/mysql_errors.h"
#include "mysql_client/vio_tcp.h"
#include "tests/support/fake_server.h"
#include "tests/support/login_checks.h"
#include "tests/support/message_cases.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/server_login.h"
#include "tests/support/temp_file.h"

// The logins by plugin against scripted servers, for what the test server cannot do: MySQL's
// caching_sha2_password and sha256_password with their RSA keys, parsec, the password in clear,
// and a server that must prove a certificate nobody verified. Over plain TCP through the facade,
// or over a transport that says what TLS would have negotiated.

namespace {

using namespace mysql_client;
using test_support::Bytes;
using test_support::Concat;
using test_support::FakeConnection;
using test_support::FakeServer;
using test_support::Greeting;
using test_support::GreetingFields;
using test_support::GreetingFor;
using test_support::Hex;
using test_support::Le;
using test_support::LoginResponse;
using test_support::NativeProofKey;
using test_support::Nul;
using test_support::OkPacket;
using test_support::Pattern;
using test_support::ServerLogin;
using test_support::SwitchTo;
using test_support::ToBytes;
using test_support::message_cases::Outcome;

using Digest = std::array<std::uint8_t, 32>;

// Every script checks against this password, and ExpectRefusal checks that no error text contains
// it.
const std::string Password = "secret";
// These are the 20 scramble bytes the default greeting carries, which the client must use when it
// answers the greeting's own plugin without a switch.
const Bytes GreetingScramble = [] {
    const GreetingFields fields;
    return Bytes(fields.scramble, fields.scramble + 20);
}();
// The nonce of a switch into a plugin with a 20-byte challenge.
const Bytes SwitchNonce = Pattern(20, 0x61);
// NegotiatedVio reports this digest as the certificate the login must prove, and the proof cases
// derive the server's answer from it.
const Digest Certificate = [] {
    Digest digest;
    const Bytes bytes = Pattern(32, 0xC3);
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}();

template <typename Container>
Bytes Of(const Container& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

// The password and its NUL xor'ed with the nonce, as the RSA key must decrypt it.
Bytes XoredPassword(const std::string& password, const Bytes& nonce) {
    // The nonce repeats when the password is longer. Here "secret" plus its NUL is 7 bytes and
    // uses nonce[0] to nonce[6]; a 21st byte would reuse nonce[0].
    Bytes bytes = Nul(password);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] ^= nonce[i % nonce.size()];
    }
    return bytes;
}

const test_support::RsaKeyPair& ServerKey() {
    // A function-local static, so the key pair is made once, on first use, and shared by every
    // test and by the key file.
    static const test_support::RsaKeyPair key;
    return key;
}

// --- the server's side ------------------------------------------------------------------------

// Lets the client in when the password decrypts from cipher with the server's key.
void CheckEncrypted(ServerLogin& login, const Bytes& cipher, const Bytes& nonce) {
    const std::optional<Bytes> plain = ServerKey().Decrypt(cipher);
    // The expectation reports a wrong password, but the branch still answers, so a bad cipher ends
    // in an access-denied error rather than leaving the client waiting.
    EXPECT_EQ(plain, XoredPassword(Password, nonce)) << "the RSA-encrypted password";
    if (plain == XoredPassword(Password, nonce)) {
        login.Ok();
    } else {
        login.Send(test_support::ErrorPacket(1045, "#28000Access denied"));
    }
}

// The certificate proof for the fixture's certificate digest.
std::string Proof(const Bytes& hash, const Bytes& scramble, const Digest& certificate,
                  bool upperCase = false) {
    return test_support::CertificateProof(hash, scramble, Of(certificate), upperCase);
}

// --- the client's side ------------------------------------------------------------------------

// The TCP transport as the TLS layer would leave it: protected, the server proven by its
// certificate or not, and perhaps over a certificate nobody verified that the login must prove.
class NegotiatedVio : public TCRVioTcp {
public:
    // Secure() is always true, while whether the server counts as proven and which certificate
    // digest needs proving are fixed at construction.
    NegotiatedVio(int port, bool proven, std::optional<Digest> toProve)
        : TCRVioTcp("127.0.0.1", port), FProven(proven), FToProve(toProve) {}

    bool Secure() const override { return true; }
    bool ServerProven() const override { return FProven; }
    std::optional<Digest> CertificateToProve() const override { return FToProve; }

private:
    bool FProven;
    std::optional<Digest> FToProve;
};

// How the client reaches the scripted server.
enum class Route {
    Proven,     // TLS to a server whose certificate an authority vouched for
    Unproven,   // TLS to a server nobody vouched for
    FetchKey,   // plain TCP, fetching the server's RSA key allowed
    PinnedKey,  // plain TCP, the server's RSA key in a file
    NoKey,      // plain TCP and nothing else
};

class SessionAuth : public ::testing::Test {
protected:
    // Also called between the cases of one test; it leaves a fresh session and no server, so the
    // next Serve and LogIn start clean.
    void TearDown() override {
        // Closing first ends scripts that wait for the client; then the server joins its thread.
        api.mysql_close(s);
        try {
            session->Close();
        } catch (const EMySqlException&) {
            // A refused server's connection is gone already.
        }
        server.reset();
        s = nullptr;
        session = std::make_unique<TMySqlSession>();
    }

    // Must be called before LogIn, which asks the server for its port.
    void Serve(FakeServer::Script script) {
        server = std::make_unique<FakeServer>(std::move(script));
    }

    // Logs in by the route with the password; what failed, if anything.
    Outcome LogIn(Route route, const std::string& password = Password) {
        // These routes need NegotiatedVio, so they go through Handshake with no certificate to
        // prove; the other routes use the facade over plain TCP.
        if (route == Route::Proven || route == Route::Unproven) {
            return LogInNegotiated(password, route == Route::Proven, std::nullopt);
        }
        s = api.mysql_init();
        // Short timeouts make a script that stops answering fail the test quickly.
        api.mysql_options(s, MYSQL_OPT_CONNECT_TIMEOUT, 2);
        api.mysql_options(s, MYSQL_OPT_READ_TIMEOUT, 2);
        api.mysql_options(s, MYSQL_ENABLE_CLEARTEXT_PLUGIN, int(enableClearPassword));
        if (route == Route::FetchKey) {
            api.mysql_options(s, MYSQL_OPT_GET_SERVER_PUBLIC_KEY, 1);
        }
        if (route == Route::PinnedKey) {
            api.mysql_options(s, MYSQL_SERVER_PUBLIC_KEY, keyFile.Path());
        }
        // Success means mysql_real_connect returned the same handle; otherwise the outcome takes
        // mysql_errno and mysql_error.
        if (api.mysql_real_connect(s, "127.0.0.1", "app", password, "shop", server->Port(), "",
                                   0) == s) {
            return {};
        }
        return {int(api.mysql_errno(s)), api.mysql_error(s)};
    }

    Outcome LogInNegotiated(const std::string& password, bool proven,
                            std::optional<Digest> toProve) {
        // The transport is connected before the session takes it, and Handshake then reads the
        // greeting from it.
        auto vio = std::make_unique<NegotiatedVio>(server->Port(), proven, toProve);
        vio->SetTimeout(2);
        vio->Connect();
        session->net.SetVio(std::move(vio));
        session->SetEnableClearPassword(enableClearPassword);
        try {
            session->Handshake("app", password, "shop", 0);
        } catch (const EMySqlException& e) {
            return {e.ErrorCode(), e.Message()};
        }
        return {};
    }

    TMySQLAPIDirect& api = MyAPIDirect();
    PMYSQL s = nullptr;
    std::unique_ptr<TMySqlSession> session = std::make_unique<TMySqlSession>();
    std::unique_ptr<FakeServer> server;
    bool enableClearPassword = false;
    // The public key in PEM form, written to a temporary file for the PinnedKey route.
    const test_support::TempFile keyFile{"server-key.pem", ToBytes(ServerKey().PublicPem())};
};

// The error of a client that refused to go on: its code and a text that tells how to go on and
// gives nothing of the password away.
void ExpectRefusal(const Outcome& outcome, int code, const std::string& part) {
    EXPECT_EQ(outcome.code, code) << outcome.message;
    EXPECT_NE(outcome.message.find(part), std::string::npos) << outcome.message;
    EXPECT_EQ(outcome.message.find(Password), std::string::npos) << outcome.message;
}

// --- the plugin named in the handshake response -----------------------------------------------

TEST_F(SessionAuth, AServerThatTakesPluginNamesHearsWhichOneTheResponseIsFor) {
    Serve([](FakeConnection& connection) {
        ServerLogin login(connection);
        connection.SendPacket(0, Greeting(GreetingFor("mysql_native_password")));
        // The handshake response, byte for byte: the capability flags with CLIENT_PLUGIN_AUTH, the
        // maximum packet size, a charset byte and 23 zero bytes. Then come the user, the native
        // scramble of GreetingScramble behind its length byte 20, the database and the plugin's
        // name, each name NUL-terminated.
        const Bytes expected = Concat({Le(0x3A28D | CLIENT_PLUGIN_AUTH, 4),
                                       Le(1073741824, 4),
                                       {8},
                                       Bytes(23, 0),
                                       Nul("app"),
                                       {20},
                                       Of(ComputeScramble41(Password, GreetingScramble.data())),
                                       Nul("shop"),
                                       Nul("mysql_native_password")});
        EXPECT_EQ(Hex(connection.ReceivePacket()), Hex(expected));
        // Sequence 2 follows the greeting at 0 and the client's response at 1.
        connection.SendPacket(2, OkPacket());
    });
    EXPECT_EQ(LogIn(Route::NoKey), Outcome{});
}

// --- caching_sha2_password --------------------------------------------------------------------

TEST_F(SessionAuth, CachingSha2FastPathFromTheGreeting) {
    Serve([](FakeConnection& connection) {
        ServerLogin login(connection);
        const LoginResponse response = login.Greet(GreetingFor("caching_sha2_password"));
        EXPECT_EQ(response.plugin, "caching_sha2_password");
        EXPECT_EQ(Hex(response.auth), Hex(Of(CachingSha2Scramble(Password, GreetingScramble))));
        // 0x01 then 0x03 means fast authentication succeeded, so the client waits for the OK
        // without sending anything more.
        login.Send({0x01, 0x03});
        login.Ok();
    });
    EXPECT_EQ(LogIn(Route::NoKey), Outcome{});
}

TEST_F(SessionAuth, CachingSha2FastPathAfterASwitchUsesTheNewNonce) {
    Serve([](FakeConnection& connection) {
        ServerLogin login(connection);
        EXPECT_EQ(login.Greet(GreetingFor("mysql_native_password")).plugin,
                  "mysql_native_password");
        login.Send(SwitchTo("caching_sha2_password", Concat({SwitchNonce, {0}})));
        // After the switch the scramble must come from SwitchNonce, not from the greeting's bytes.
        EXPECT_EQ(Hex(login.Receive()), Hex(Of(CachingSha2Scramble(Password, SwitchNonce))));
        login.Send({0x01, 0x03});
        login.Ok();
    });
    EXPECT_EQ(LogIn(Route::NoKey), Outcome{});
}

TEST_F(SessionAuth, CachingSha2EmptyPasswordSendsAnEmptyScramble) {
    Serve([](FakeConnection& connection) {
        ServerLogin login(connection);
        // An empty password sends empty auth data, and the server goes straight to the OK with no
        // fast-auth status.
        EXPECT_EQ(Hex(login.Greet(GreetingFor("caching_sha2_password")).auth), "");
        login.Ok();
    });
    EXPECT_EQ(LogIn(Route::NoKey, ""), Outcome{});
}

// --- the password itself: caching_sha2_password's full authentication, sha256_password ---------

struct FullCase {
    const char* name;
    const char* plugin;
    Route route;
};

void PrintTo(const FullCase& c, std::ostream* os) {
    *os << c.name;
}

class FullAuthentication : public SessionAuth, public ::testing::WithParamInterface<FullCase> {};

// One script covers every plugin and route. caching_sha2_password first gets its fast scramble
// answered with 0x04, asking for full authentication; sha256_password starts at the route's steps
// directly. Each route then decides how the password may travel.
TEST_P(FullAuthentication, SendsThePasswordOnlyAsTheTransportAndTheKeysAllow) {
    const FullCase c = GetParam();
    const bool cachingSha2 = std::string_view(c.plugin) == "caching_sha2_password";
    Serve([c, cachingSha2](FakeConnection& connection) {
        ServerLogin login(connection);
        login.Greet(GreetingFor("mysql_native_password"));
        login.Send(SwitchTo(c.plugin, Concat({SwitchNonce, {0}})));
        if (cachingSha2) {
            EXPECT_EQ(Hex(login.Receive()), Hex(Of(CachingSha2Scramble(Password, SwitchNonce))));
            login.Send({0x01, 0x04});
        }
        switch (c.route) {
            case Route::Proven:
                // A proven TLS server gets the password in clear, NUL-terminated.
                EXPECT_EQ(Hex(login.Receive()), Hex(Nul(Password)));
                login.Ok();
                break;
            case Route::FetchKey:
                // The client asks for the key with 02 under caching_sha2_password and with 01
                // under sha256_password, and the server answers 0x01 followed by the PEM.
                EXPECT_EQ(Hex(login.Receive()), cachingSha2 ? "02" : "01");
                login.Send(Concat({{0x01}, ToBytes(ServerKey().PublicPem())}));
                // The password is xored with the switch's nonce, not the greeting's, before it is
                // encrypted.
                CheckEncrypted(login, login.Receive(), SwitchNonce);
                break;
            case Route::PinnedKey:
                // With the key taken from the file, no key request comes before the encrypted
                // password.
                CheckEncrypted(login, login.Receive(), SwitchNonce);
                break;
            case Route::NoKey:
            case Route::Unproven:
                // Both refusing routes must send nothing after the switch.
                login.ExpectNothingMore();
                break;
        }
    });
    const Outcome outcome = LogIn(c.route);
    if (c.route == Route::NoKey) {
        ExpectRefusal(outcome, CR_AUTH_PLUGIN_ERR,
                      std::string("The server asks ") + c.plugin +
                          " for the password itself, which this client sends over plain TCP "
                          "only encrypted with the server's RSA public key: allow fetching that "
                          "key from the server (--get-server-public-key), give its file "
                          "(--server-public-key FILE), or connect over TLS");
    } else if (c.route == Route::Unproven) {
        ExpectRefusal(outcome, CR_AUTH_PLUGIN_ERR,
                      std::string("The server asks ") + c.plugin +
                          " for the password itself, which this client sends only to a server "
                          "that has proven who it is, and no authority vouches for the server's "
                          "certificate: give the file of the certificate's authority (--tls-ca); "
                          "or give the server's RSA public key (--server-public-key FILE)");
    } else {
        EXPECT_EQ(outcome, Outcome{});
    }
}

// Each plugin is crossed with all five routes, and each case is named after its name field in the
// test report.
INSTANTIATE_TEST_SUITE_P(
    Routes, FullAuthentication,
    ::testing::Values(
        FullCase{"CachingSha2InClearToAProvenServer", CachingSha2Plugin, Route::Proven},
        FullCase{"CachingSha2RefusedToAnUnprovenServer", CachingSha2Plugin, Route::Unproven},
        FullCase{"CachingSha2FetchingTheKey", CachingSha2Plugin, Route::FetchKey},
        FullCase{"CachingSha2PinnedKey", CachingSha2Plugin, Route::PinnedKey},
        FullCase{"CachingSha2RefusedWithoutKey", CachingSha2Plugin, Route::NoKey},
        FullCase{"Sha256InClearToAProvenServer", Sha256PasswordPlugin, Route::Proven},
        FullCase{"Sha256RefusedToAnUnprovenServer", Sha256PasswordPlugin, Route::Unproven},
        FullCase{"Sha256FetchingTheKey", Sha256PasswordPlugin, Route::FetchKey},
        FullCase{"Sha256PinnedKey", Sha256PasswordPlugin, Route::PinnedKey},
        FullCase{"Sha256RefusedWithoutKey", Sha256PasswordPlugin, Route::NoKey}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a switch, the nonce to xor with is the greeting's scramble.
TEST_F(SessionAuth, CachingSha2FullAuthenticationFromTheGreetingEncryptsWithTheGreetingsNonce) {
    Serve([](FakeConnection& connection) {
        ServerLogin login(connection);
        login.Greet(GreetingFor("caching_sha2_password"));
        login.Send({0x01, 0x04});
        EXPECT_EQ(Hex(login.Receive()), "02");
        login.Send(Concat({{0x01}, ToBytes(ServerKey().PublicPem())}));
        CheckEncrypted(login, login.Receive(), GreetingScramble);
    });
    EXPECT_EQ(LogIn(Route::FetchKey), Outcome{});
}

TEST_F(SessionAuth, Sha256EmptyPasswordSaysSoWithoutAKey) {
    Serve([](FakeConnection& connection) {
        ServerLogin login(connection);
        login.Greet(GreetingFor("mysql_native_password"));
        login.Send(SwitchTo("sha256_password", Concat({SwitchNonce, {0}})));
        // An empty password under sha256_password goes as a single 0x00 byte, so no key is needed
        // and no refusal is raised.
        EXPECT_EQ(Hex(login.Receive()), "00");
        login.Ok();
    });
    EXPECT_EQ(LogIn(Route::NoKey, ""), Outcome{});
}

TEST_F(SessionAuth, AKeyFileThatCannotBeReadFailsTheLogin) {
    Serve([](FakeConnection& connection) {
        ServerLogin login(connection);
        login.Greet(GreetingFor("mysql_native_password"));
        login.Send(SwitchTo("sha256_password", Concat({SwitchNonce, {0}})));
        login.ExpectNothingMore();
    });
    // The options are set by hand here because LogIn only offers a key file that exists.
    s = api.mysql_init();
    api.mysql_options(s, MYSQL_OPT_READ_TIMEOUT, 2);
    api.mysql_options(s, MYSQL_SERVER_PUBLIC_KEY, std::string("/nonexistent/server-key.pem"));
    EXPECT_EQ(
        api.mysql_real_connect(s, "127.0.0.1", "app", Password, "shop", server->Port(), "", 0),
        nullptr);
    // The refusal names the path it could not read.
    ExpectRefusal({int(api.mysql_errno(s)), api.mysql_error(s)}, CR_AUTH_PLUGIN_ERR,
                  "Cannot read the server's public key file '/nonexistent/server-key.pem'");
}

// --- what the server's plugin data may not be -------------------------------------------------

struct BadDataCase {
    const char* name;
    const char* plugin;
    Bytes switchData;
    Bytes answer;  // to the client's first reply
    Outcome raised;
};

void PrintTo(const BadDataCase& c, std::ostream* os) {
    *os << c.name;
}

class BadPluginData : public SessionAuth, public ::testing::WithParamInterface<BadDataCase> {};

TEST_P(BadPluginData, FailsTheLoginWithoutAnotherReply) {
    const BadDataCase c = GetParam();
    Serve([c](FakeConnection& connection) {
        ServerLogin login(connection);
        login.Greet(GreetingFor("mysql_native_password"));
        login.Send(SwitchTo(c.plugin, c.switchData));
        // A case with an answer lets the client send its first reply and then sends the bad
        // answer; a case without one has the fault in the switch data itself.
        if (!c.answer.empty()) {
            login.Receive();
            login.Send(c.answer);
        }
        login.ExpectNothingMore();
    });
    // FetchKey lets sha256_password go as far as asking for the key, so the cases with a bad PEM
    // are reached.
    EXPECT_EQ(LogIn(Route::FetchKey), c.raised);
}

// The cases cover a fast-auth result of 0x05, 40 bytes with no PEM header, and a PEM header with
// no valid RSA body. They also cover a 31-byte ed25519 challenge, a parsec salt for algorithm 'Q'
// (0x51) instead of 'P', and factor 4, one above the largest of 3 that the client takes.
INSTANTIATE_TEST_SUITE_P(
    Answers, BadPluginData,
    ::testing::Values(
        BadDataCase{"FastAuthResultUnknown",
                    CachingSha2Plugin,
                    Concat({SwitchNonce, {0}}),
                    {0x01, 0x05},
                    test_support::message_cases::Malformed(
                        "The fast authentication result of caching_sha2_password is 0x05; 03 "
                        "(done) or 04 (full authentication) expected")},
        BadDataCase{"KeyNotPem", Sha256PasswordPlugin, Concat({SwitchNonce, {0}}),
                    Concat({{0x01}, Pattern(40)}),
                    test_support::message_cases::Malformed(
                        "The server's public key (40 bytes) is not in PEM format")},
        BadDataCase{"KeyNotRsa",
                    Sha256PasswordPlugin,
                    Concat({SwitchNonce, {0}}),
                    Concat({{0x01}, ToBytes("-----BEGIN PUBLIC KEY-----\nAAAA\n")}),
                    {CR_AUTH_PLUGIN_ERR,
                     "The key the server sent is not an RSA public key in PEM format "
                     "(BEGIN PUBLIC KEY)"}},
        BadDataCase{"Ed25519NonceOf31Bytes",
                    Ed25519Plugin,
                    Pattern(31),
                    {},
                    test_support::message_cases::Malformed(
                        "The challenge of client_ed25519 has 31 bytes; 32 expected")},
        BadDataCase{"ParsecSaltForAnotherAlgorithm", ParsecPlugin, Pattern(32),
                    Concat({{'Q', 0}, Pattern(18)}),
                    test_support::message_cases::Malformed(
                        "The salt of parsec is for the algorithm 0x51; 'P' expected")},
        BadDataCase{"ParsecTooManyRounds",
                    ParsecPlugin,
                    Pattern(32),
                    Concat({{'P', 4}, Pattern(18)}),
                    {CR_AUTH_PLUGIN_ERR,
                     "The server asks parsec for 1024 << 4 rounds; at most 1024 << 3 are "
                     "taken"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- MariaDB's ed25519 and parsec -------------------------------------------------------------

TEST_F(SessionAuth, Ed25519SignsTheNonceWithThePasswordsKey) {
    Serve([](FakeConnection& connection) {
        ServerLogin login(connection);
        login.Greet(GreetingFor("mysql_native_password"));
        // The nonce is 32 bytes of 0x41, and the client's whole reply is the 64-byte signature
        // checked below.
        login.Send(SwitchTo("client_ed25519", Bytes(32, 0x41)));
        // The server's own known answer for the password foobar.
        EXPECT_EQ(Hex(login.Receive()),
                  "e8 3d c9 3f 43 3f 33 35 56 49 ee 23 aa 75 92 d6 1a 11 23 09 08 84 f5 8d 30 63 "
                  "42 3a 24 e4 30 54 73 fe bb a8 58 a2 f9 39 23 55 4f ee a7 6a 44 75 38 87 ab 2f "
                  "14 0e 85 4f 0f e5 7c a0 b0 64 8a 0e");
        login.Ok();
    });
    EXPECT_EQ(LogIn(Route::NoKey, "foobar"), Outcome{});
}

TEST_F(SessionAuth, Ed25519WrongPasswordGetsTheServersError) {
    Serve([](FakeConnection& connection) {
        ServerLogin login(connection);
        login.Greet(GreetingFor("mysql_native_password"));
        login.Send(SwitchTo("client_ed25519", Bytes(32, 0x41)));
        login.Receive();
        login.Send(test_support::ErrorPacket(1045, "#28000Access denied for user 'app'"));
    });
    // The server's "#28000" prefix comes back as "28000: " ahead of the text, together with the
    // server's code 1045.
    EXPECT_EQ(LogIn(Route::NoKey, "barfoo"),
              (Outcome{1045, "28000: Access denied for user 'app'"}));
}

class ParsecFactor : public SessionAuth, public ::testing::WithParamInterface<int> {};

TEST_P(ParsecFactor, AsksForTheSaltThenSignsBothNonces) {
    const int factor = GetParam();
    Serve([factor](FakeConnection& connection) {
        const Bytes serverNonce = Pattern(32, 0x17);
        const Bytes salt = Pattern(18, 0x29);
        ServerLogin login(connection);
        login.Greet(GreetingFor("mysql_native_password"));
        login.Send(SwitchTo("parsec", serverNonce));
        EXPECT_EQ(Hex(login.Receive()), "") << "the request for the salt";
        // Escaped as MySQL would; MariaDB sends the 'P' as it is.
        const Bytes saltPacket = Concat({{'P', std::uint8_t(factor)}, salt});
        // Odd factors send the salt packet behind a 0x01 byte and even ones without it, so the
        // client must accept both forms.
        login.Send(factor % 2 ? Concat({{0x01}, saltPacket}) : saltPacket);
        const Bytes reply = login.Receive();
        // The reply is 96 bytes: the client's 32-byte nonce, then a 64-byte signature over the
        // server's nonce followed by the client's. The signature is checked with the public key
        // derived from the password, salt and factor.
        ASSERT_EQ(reply.size(), 96u);
        const Bytes clientNonce(reply.begin(), reply.begin() + 32);
        const Bytes signature(reply.begin() + 32, reply.end());
        EXPECT_TRUE(
            test_support::Ed25519Verifies(test_support::ParsecPublicKey(Password, salt, factor),
                                          signature, Concat({serverNonce, clientNonce})));
        login.Ok();
    });
    EXPECT_EQ(LogIn(Route::NoKey), Outcome{});
}

// Factor 3 is the largest one ParsecTooManyRounds lets through, and factor 1 covers the
// 0x01-prefixed salt.
INSTANTIATE_TEST_SUITE_P(Factors, ParsecFactor, ::testing::Values(0, 1, 3));

// --- the password in clear --------------------------------------------------------------------

// Only when the user allows it, and then only to a server that proved who it is.
TEST_F(SessionAuth, ClearPasswordGoesOnlyWhenAllowedAndOnlyToAProvenServer) {
    const std::string start = "The server asks for the password in clear (mysql_clear_password";
    // Only ProvenTls lets the password go. NotAllowed is refused even to a proven server, PlainTcp
    // takes the FetchKey route over unencrypted TCP, and UnprovenTls is TLS to a server no
    // authority vouched for.
    const struct {
        const char* name;
        bool enabled;
        Route route;
        std::string refusal;  // after start; empty: the password goes
    } cases[] = {
        {"NotAllowed", false, Route::Proven,
         ", as PAM and LDAP accounts do), which this client sends only when allowed "
         "(--enable-cleartext-password) and only to a server that has proven who it is: over "
         "TLS with a certificate the authorities of --tls-ca vouch for (or one the system's "
         "authorities issued for the server's name), or through the server's own socket file"},
        {"PlainTcp", true, Route::FetchKey,
         "), which this client sends only to a server that has proven who it is, and the "
         "connection is not even encrypted: connect over TLS with a certificate the authorities "
         "of --tls-ca vouch for (or one the system's authorities issued for the server's name), "
         "or through the server's socket file (--socket)"},
        {"UnprovenTls", true, Route::Unproven,
         "), which this client sends only to a server that has proven who it is, and no "
         "authority vouches for the server's certificate: give the file of the certificate's "
         "authority (--tls-ca)"},
        {"ProvenTls", true, Route::Proven, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the previous case's server, handle and session; the fixture's own TearDown still
        // runs once after the loop.
        TearDown();
        enableClearPassword = c.enabled;
        const bool goes = c.refusal.empty();
        Serve([goes](FakeConnection& connection) {
            ServerLogin login(connection);
            login.Greet(GreetingFor("mysql_native_password"));
            login.Send(SwitchTo("mysql_clear_password", Concat({SwitchNonce, {0}})));
            if (!goes) {
                login.ExpectNothingMore();
                return;
            }
            // The clear password goes NUL-terminated, as in the full authentication route.
            EXPECT_EQ(Hex(login.Receive()), Hex(Nul(Password)));
            login.Ok();
        });
        const Outcome outcome = LogIn(c.route);
        if (goes) {
            EXPECT_EQ(outcome, Outcome{});
        } else {
            ExpectRefusal(outcome, CR_AUTH_PLUGIN_ERR, start + c.refusal);
        }
    }
}

// --- a certificate nobody verified, which the login must prove --------------------------------

// What the server does after the handshake response; it answers with the OK whose info the
// case gives, unless the client is to refuse before.
enum class ProofPlugin { Native, Ed25519, Parsec, CachingSha2, ClearPassword };

struct ProofCase {
    const char* name;
    const char* greetingPlugin;
    ProofPlugin plugin;
    std::string password;
    // The OK's info from the proof key, the scramble and the certificate; none: the client
    // refuses before the OK.
    std::function<std::string(const Bytes& key)> info;
    Outcome raised;
};

void PrintTo(const ProofCase& c, std::ostream* os) {
    *os << c.name;
}

class CertificateProof : public SessionAuth, public ::testing::WithParamInterface<ProofCase> {};

TEST_P(CertificateProof, LetsInOnlyAServerThatProvesItKnowsThePassword) {
    const ProofCase c = GetParam();
    Serve([c](FakeConnection& connection) {
        ServerLogin login(connection);
        // With an empty password the client must refuse right after the greeting, so the script
        // sends only the greeting and expects no handshake response.
        if (c.password.empty()) {
            connection.SendPacket(0, Greeting(GreetingFor(c.greetingPlugin)));
            login.ExpectNothingMore();
            return;
        }
        const LoginResponse response = login.Greet(GreetingFor(c.greetingPlugin));
        // Nothing but mysql_native_password answers first: it can prove the server.
        EXPECT_EQ(response.plugin, "mysql_native_password");
        // The key the proof is computed from depends on the plugin that ends the login. It is the
        // native proof key, the password's ed25519 public key, or parsec's 'P', factor 0, salt and
        // public key.
        Bytes key = NativeProofKey(c.password);
        const Bytes salt = Pattern(18, 0x29);
        switch (c.plugin) {
            case ProofPlugin::Native:
                break;
            case ProofPlugin::Ed25519:
                // The ed25519 reply is read and not checked; only the later proof matters here.
                login.Send(SwitchTo("client_ed25519", Bytes(32, 0x41)));
                login.Receive();
                key = Of(PasswordPublicKey(c.password));
                break;
            case ProofPlugin::Parsec:
                login.Send(SwitchTo("parsec", Pattern(32)));
                login.Receive();
                // Factor 0 and the salt, with no 0x01 prefix.
                login.Send(Concat({{'P', 0}, salt}));
                login.Receive();
                key = Concat({{'P', 0}, salt, test_support::ParsecPublicKey(c.password, salt, 0)});
                break;
            // caching_sha2_password and mysql_clear_password cannot prove the server, so the
            // client must refuse after the switch and the script sends no OK.
            case ProofPlugin::CachingSha2:
                login.Send(SwitchTo("caching_sha2_password", Concat({SwitchNonce, {0}})));
                break;
            case ProofPlugin::ClearPassword:
                login.Send(SwitchTo("mysql_clear_password", {}));
                break;
        }
        if (c.info) {
            login.Ok(c.info(key));
        }
        login.ExpectNothingMore();
    });
    // The transport reports itself unproven with Certificate as the digest to prove, so only the
    // proof in the OK can let the login finish.
    EXPECT_EQ(LogInNegotiated(c.password, false, Certificate), c.raised);
    if (c.raised.code != 0) {
        EXPECT_EQ(session->net.GetVio(), nullptr) << "the connection stays open";
    }
}

std::vector<ProofCase> ProofCases() {
    // The proof the client accepts, built from the case's key, the greeting's scramble and the
    // certificate digest.
    const auto good = [](const Bytes& key) { return Proof(key, GreetingScramble, Certificate); };
    // The outcomes the client must raise for a proof that does not match, and for one that is
    // missing or cut short.
    const Outcome wrongProof = test_support::WrongProof();
    const Outcome notProven = test_support::NoProof();
    Digest otherCertificate = Certificate;
    // Flipping the low bit of the first byte gives a digest one bit away from the one being
    // proven.
    otherCertificate[0] ^= 1;
    return {
        {"Native", "mysql_native_password", ProofPlugin::Native, Password, good, {}},
        {"NativeUpperCaseHex",
         "mysql_native_password",
         ProofPlugin::Native,
         Password,
         [](const Bytes& key) { return Proof(key, GreetingScramble, Certificate, true); },
         {}},
        {"NativeEvenWhereTheGreetingNamesCachingSha2",
         "caching_sha2_password",
         ProofPlugin::Native,
         Password,
         good,
         {}},
        {"Ed25519", "mysql_native_password", ProofPlugin::Ed25519, Password, good, {}},
        {"Parsec", "mysql_native_password", ProofPlugin::Parsec, Password, good, {}},
        {"ProofOfAnotherCertificate", "mysql_native_password", ProofPlugin::Native, Password,
         [otherCertificate](const Bytes& key) {
             return Proof(key, GreetingScramble, otherCertificate);
         },
         wrongProof},
        {"ProofOfAnotherPassword", "mysql_native_password", ProofPlugin::Ed25519, Password,
         [](const Bytes&) {
             // The proof comes from the key of a different password, while the client logged in
             // with Password.
             return Proof(Of(PasswordPublicKey("other")), GreetingScramble, Certificate);
         },
         wrongProof},
        {"NoProof", "mysql_native_password", ProofPlugin::Native, Password,
         [](const Bytes&) { return std::string(); }, notProven},
        {"ProofCutShort", "mysql_native_password", ProofPlugin::Native, Password,
         [good](const Bytes& key) { return good(key).substr(0, 64); }, notProven},
        {"CachingSha2CannotProve", "mysql_native_password", ProofPlugin::CachingSha2, Password,
         nullptr, test_support::LoginCannotProve("with caching_sha2_password")},
        // The transport is TLS, but to a server nobody vouched for.
        {"ClearPasswordCannotProve", "mysql_native_password", ProofPlugin::ClearPassword, Password,
         nullptr, test_support::LoginCannotProve("with mysql_clear_password")},
        {"EmptyPasswordCannotProve", "mysql_native_password", ProofPlugin::Native, "", nullptr,
         test_support::LoginCannotProve("without a password")},
    };
}

// ProofCases() runs once, when the suite is registered.
INSTANTIATE_TEST_SUITE_P(Logins, CertificateProof, ::testing::ValuesIn(ProofCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
