#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "mysql_client/mysql_api.h"
#include "mysql_client/mysql_errors.h"
#include "mysql_client/tls_mode.h"
#include "tests/support/fake_server.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/raised_message.h"

namespace {

using namespace mysql_client;
using test_support::Bytes;
using test_support::Concat;
using test_support::FakeConnection;
using test_support::FakeServer;
using test_support::Greeting;
using test_support::GreetingFields;
using test_support::Hex;
using test_support::Le;

// What every 4.1 login carries besides the caller's flags.
constexpr std::uint32_t BaseFlags = 0x3A285 | CLIENT_CONNECT_WITH_DB;
constexpr std::uint16_t WithoutTls = 0xF7FF;
constexpr std::uint16_t WithTls = 0xFFFF;
constexpr std::uint32_t MaxPacketSize = 1073741824;
constexpr std::uint8_t Latin1Number = 8;

// --- which mode, and whether TLS runs ---------------------------------------------------------

TEST(TlsMode, TheModeSetElseWhatTheSettingsImply) {
    const struct {
        std::optional<TMySqlSslMode> set;
        bool askedFor;
        bool authority;
        TMySqlSslMode effective;
    } cases[] = {
        {std::nullopt, false, false, SSL_MODE_DISABLED},
        {std::nullopt, false, true, SSL_MODE_DISABLED},
        {std::nullopt, true, false, SSL_MODE_PREFERRED},
        {std::nullopt, true, true, SSL_MODE_VERIFY_CA},
        {SSL_MODE_DISABLED, true, true, SSL_MODE_DISABLED},
        {SSL_MODE_REQUIRED, false, false, SSL_MODE_REQUIRED},
        {SSL_MODE_PREFERRED, true, true, SSL_MODE_PREFERRED},
        {SSL_MODE_VERIFY_IDENTITY, false, false, SSL_MODE_VERIFY_IDENTITY},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EffectiveSslMode(c.set, c.askedFor, c.authority), c.effective)
            << (c.set ? int(*c.set) : 0) << " " << c.askedFor << " " << c.authority;
    }
}

TEST(TlsMode, TlsRunsWhenOfferedUnlessOffOrTheTransportIsPrivateAlready) {
    const std::string refusal =
        "SSL connection error\r\nTLS is required but the server does not "
        "offer it";
    const struct {
        TMySqlSslMode mode;
        std::uint32_t server;
        bool privateTransport;
        std::string outcome;  // "tls", "plain" or the error's message
    } cases[] = {
        {SSL_MODE_DISABLED, CLIENT_SSL, false, "plain"},
        {SSL_MODE_PREFERRED, CLIENT_SSL, false, "tls"},
        {SSL_MODE_PREFERRED, 0, false, "plain"},
        {SSL_MODE_REQUIRED, CLIENT_SSL, false, "tls"},
        {SSL_MODE_REQUIRED, 0, false, refusal},
        {SSL_MODE_VERIFY_CA, 0, false, refusal},
        {SSL_MODE_VERIFY_IDENTITY, 0, false, refusal},
        {SSL_MODE_VERIFY_IDENTITY, CLIENT_SSL, true, "plain"},
        {SSL_MODE_REQUIRED, 0, true, "plain"},
    };
    for (const auto& c : cases) {
        std::string outcome;
        try {
            outcome = UseTls(c.mode, c.server, c.privateTransport) ? "tls" : "plain";
        } catch (const EMySqlException& e) {
            EXPECT_EQ(e.ErrorCode(), CR_SSL_CONNECTION_ERROR);
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.mode << " " << c.server << " " << c.privateTransport;
    }
}

// --- the login against scripted servers -------------------------------------------------------

// The 4.1 login response's fixed fields, as the TLS request carries them alone.
Bytes ResponseHead(std::uint32_t flags) {
    return Concat({Le(flags, 4), Le(MaxPacketSize, 4), {Latin1Number}, Bytes(23, 0)});
}

// The client's next packet, which must carry this sequence number.
Bytes Expect(FakeConnection& connection, std::uint8_t sequence) {
    Bytes payload = connection.ReceivePacket();
    EXPECT_FALSE(connection.Closed()) << "closed instead of sending packet " << int(sequence);
    EXPECT_EQ(connection.LastSequence(), sequence);
    return payload;
}

GreetingFields Offering(std::uint16_t capabilities) {
    GreetingFields fields;
    fields.capabilities = capabilities;
    return fields;
}

class TlsLogin : public ::testing::Test {
protected:
    void SetUp() override {
        s = api.mysql_init();
        api.mysql_options(s, MYSQL_OPT_CONNECT_TIMEOUT, 1);
    }
    void TearDown() override {
        api.mysql_close(s);
        server.reset();
    }

    PMYSQL Connect() {
        return api.mysql_real_connect(s, "127.0.0.1", "app", "", "shop", server->Port(), "", 0);
    }

    TMySQLAPIDirect& api = MyAPIDirect();
    PMYSQL s = nullptr;
    std::unique_ptr<FakeServer> server;
};

TEST_F(TlsLogin, AModeThatInsistsFailsAgainstAServerWithoutTlsBeforeSendingAnything) {
    for (const TMySqlSslMode mode :
         {SSL_MODE_REQUIRED, SSL_MODE_VERIFY_CA, SSL_MODE_VERIFY_IDENTITY}) {
        SCOPED_TRACE(mode);
        TearDown();
        SetUp();
        auto firstPacket = std::make_shared<std::optional<Bytes>>();
        server = std::make_unique<FakeServer>([firstPacket](FakeConnection& connection) {
            connection.SendPacket(0, Greeting(Offering(WithoutTls)));
            const Bytes packet = connection.ReceivePacket();
            if (!connection.Closed()) {
                *firstPacket = packet;
            }
        });
        ASSERT_EQ(api.mysql_options(s, MYSQL_OPT_SSL_MODE, mode), 0);
        EXPECT_EQ(Connect(), nullptr);
        EXPECT_EQ(api.mysql_errno(s), unsigned(CR_SSL_CONNECTION_ERROR));
        EXPECT_EQ(api.mysql_error(s),
                  "SSL connection error\r\nTLS is required but the server does not offer it");
        api.mysql_close(s);
        s = nullptr;
        server.reset();
        // Nothing but the quit command.
        EXPECT_EQ(firstPacket->has_value() ? Hex(**firstPacket) : "01", "01");
    }
}

// Preferred, and a mode that is off, log in with the bytes of a client without TLS.
TEST_F(TlsLogin, WithoutTlsTheLoginIsTheSameAsEver) {
    const struct {
        TMySqlSslMode mode;
        std::uint16_t offered;
    } cases[] = {{SSL_MODE_PREFERRED, WithoutTls}, {SSL_MODE_DISABLED, WithTls}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TearDown();
        SetUp();
        server = std::make_unique<FakeServer>([c](FakeConnection& connection) {
            connection.SendPacket(0, Greeting(Offering(c.offered)));
            EXPECT_EQ(Hex(Expect(connection, 1)), Hex(Concat({ResponseHead(BaseFlags),
                                                              {'a', 'p', 'p', 0, 0},
                                                              {'s', 'h', 'o', 'p', 0}})));
            connection.SendPacket(2, test_support::OkPacket());
            connection.AwaitClose(std::chrono::seconds(5));
        });
        ASSERT_EQ(api.mysql_options(s, MYSQL_OPT_SSL_MODE, c.mode), 0);
        ASSERT_EQ(Connect(), s) << api.mysql_error(s);
        EXPECT_FALSE(s->net.GetVio()->Secure());
        EXPECT_EQ(api.mysql_get_host_info(s), "127.0.0.1 via TCP/IP");
    }
}

// The request to go on in TLS is the login response's first 32 bytes with CLIENT_SSL, as packet 1;
// the TLS handshake that follows waits no longer than the connect timeout, and fails saying why
// when the server answers with something else.
TEST_F(TlsLogin, TheTlsRequestThenAHandshakeWithinTheConnectTimeout) {
    enum class Then { Silence, NoTls };
    for (const Then then : {Then::Silence, Then::NoTls}) {
        SCOPED_TRACE(then == Then::Silence ? "silence" : "no TLS");
        TearDown();
        SetUp();
        auto request = std::make_shared<Bytes>();
        auto clientGaveUp = std::make_shared<std::atomic<bool>>(false);
        server = std::make_unique<FakeServer>([=](FakeConnection& connection) {
            connection.SendPacket(0, Greeting(Offering(WithTls)));
            *request = Expect(connection, 1);
            if (then == Then::NoTls) {
                connection.SendPacket(2, test_support::ErrorPacket(1045, "Access denied"));
            }
            // Ten times the client's limit.
            *clientGaveUp = connection.AwaitClose(std::chrono::seconds(10));
        });
        ASSERT_EQ(api.mysql_ssl_set(s, "", "", "", "", ""), 0);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(Connect(), nullptr);
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(api.mysql_errno(s), unsigned(CR_SSL_CONNECTION_ERROR));
        const std::string expected =
            then == Then::Silence
                ? "SSL connection error\r\nTLS handshake with host '127.0.0.1' failed: Error on "
                  "data reading from the connection:\r\n"
                : "SSL connection error\r\nTLS handshake with host '127.0.0.1' failed: ";
        EXPECT_EQ(api.mysql_error(s).substr(0, expected.size()), expected) << api.mysql_error(s);
        EXPECT_GT(api.mysql_error(s).size(), expected.size()) << "no reason given";
        EXPECT_LT(waited, std::chrono::seconds(5));
        api.mysql_close(s);
        s = nullptr;
        server.reset();
        EXPECT_EQ(Hex(*request), Hex(ResponseHead(BaseFlags | CLIENT_SSL)));
        EXPECT_TRUE(*clientGaveUp) << "the client waited until the server closed";
    }
}

TEST_F(TlsLogin, AnUnknownModeIsRefused) {
    EXPECT_NE(api.mysql_options(s, MYSQL_OPT_SSL_MODE, 0), 0);
    EXPECT_NE(api.mysql_options(s, MYSQL_OPT_SSL_MODE, 6), 0);
}

// --- the server's socket file -----------------------------------------------------------------

TEST_F(TlsLogin, ASocketFileThatIsNotThereFailsTheConnectNamingIt) {
    ASSERT_EQ(api.mysql_options(s, MYSQL_OPT_PROTOCOL, MYSQL_PROTOCOL_SOCKET), 0);
    EXPECT_EQ(api.mysql_real_connect(s, "", "app", "", "", 0, "/nonexistent/mysqld.sock", 0),
              nullptr);
    EXPECT_EQ(api.mysql_errno(s), unsigned(CR_CONN_HOST_ERROR));
    EXPECT_EQ(api.mysql_error(s),
              "Cannot connect to server through socket '/nonexistent/mysqld.sock':\r\nNo such "
              "file or directory.\r\nSocket Error Code: 2($2)");
    EXPECT_EQ(api.mysql_get_host_info(s), "Localhost via UNIX socket");
}

}  // namespace
