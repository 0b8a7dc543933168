#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mysql_client/mysql_api.h"
#include "mysql_client/mysql_errors.h"
#include "tests/support/server_test.h"
#include "tests/support/tcp_proxy.h"
#include "tests/support/test_certificates.h"

namespace {

using namespace mysql_client;

constexpr std::uint32_t ServiceFlags = CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS;

// How one session reaches the server.
struct Way {
    std::optional<TMySqlSslMode> mode{};
    std::string ca{};
    std::string host = "127.0.0.1";
    std::string cert{};
    std::string key{};
};

// Sessions on the throwaway server over TLS and its socket file, closed after each test.
class TlsServer : public test_support::ServerTest {
protected:
    void TearDown() override {
        for (PMYSQL s : sessions) {
            api.mysql_close(s);
        }
    }

    PMYSQL NewSession(const Way& way) {
        PMYSQL s = api.mysql_init();
        sessions.push_back(s);
        api.mysql_options(s, MYSQL_SET_CHARSET_NAME, std::string("utf8"));
        api.mysql_options(s, MYSQL_OPT_CONNECT_TIMEOUT, 10);
        api.SetTimeout(s, 30);
        if (!way.ca.empty() || !way.cert.empty()) {
            api.mysql_ssl_set(s, way.key, way.cert, way.ca, "", "");
        }
        if (way.mode) {
            api.mysql_options(s, MYSQL_OPT_SSL_MODE, *way.mode);
        }
        return s;
    }

    // The session, or nullptr with the error in the session.
    PMYSQL Connect(PMYSQL s, const Way& way, const std::string& user, const std::string& password,
                   int port = 0, std::uint32_t flags = ServiceFlags) {
        return api.mysql_real_connect(s, way.host, user, password, server.database,
                                      port ? port : server.port, "", flags);
    }

    // The first value of every row of the statement, as text.
    std::vector<std::string> Column(PMYSQL s, const std::string& sql) {
        EXPECT_EQ(api.mysql_real_query(s, sql.data(), sql.size()), 0) << api.mysql_error(s);
        std::vector<std::string> values;
        PMYSQL_RES r = api.mysql_use_result(s);
        if (!r) {
            return values;
        }
        while (PMYSQL_ROW w = api.mysql_fetch_row(r)) {
            values.push_back(api._mysql_fetch_value_str(w, 0));
        }
        EXPECT_EQ(api.mysql_errno(s), 0u) << api.mysql_error(s);
        api.mysql_free_result(r);
        return values;
    }

    // The first value of the statement's first row; nothing without a row.
    std::optional<std::string> Value(PMYSQL s, const std::string& sql) {
        const std::vector<std::string> values = Column(s, sql);
        return values.empty() ? std::nullopt : std::optional(values.front());
    }

    // The TLS version the server sees on the session; empty without TLS.
    std::string ServerSeenTls(PMYSQL s) {
        return Value(s,
                     "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE "
                     "VARIABLE_NAME = 'SSL_VERSION'")
            .value_or("(no row)");
    }

    TMySQLAPIDirect& api = MyAPIDirect();
    std::vector<PMYSQL> sessions;
};

TEST_F(TlsServer, EachModeLogsInAsItShould) {
    const struct {
        const char* name;
        Way way;
        bool tls;
    } cases[] = {
        {"NothingAsked", {}, false},
        {"Off", {SSL_MODE_DISABLED}, false},
        {"Preferred", {SSL_MODE_PREFERRED}, true},
        {"Required", {SSL_MODE_REQUIRED}, true},
        {"VerifyCa", {SSL_MODE_VERIFY_CA, server.tlsCa}, true},
        {"VerifyIdentity", {SSL_MODE_VERIFY_IDENTITY, server.tlsCa}, true},
        // The TLS protocol as the provider asks for it: an authority given is checked.
        {"ProtocolWithAuthority", {std::nullopt, server.tlsCa}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PMYSQL s = NewSession(c.way);
        ASSERT_EQ(Connect(s, c.way, server.user, ""), s) << api.mysql_error(s);
        EXPECT_EQ(s->net.GetVio()->Secure(), c.tls);
        EXPECT_FALSE(s->net.GetVio()->CertificateToProve());
        EXPECT_EQ(api.mysql_get_host_info(s), c.tls ? "127.0.0.1 via SSL" : "127.0.0.1 via TCP/IP");
        const std::string seen = ServerSeenTls(s);
        EXPECT_EQ(seen.starts_with("TLSv1."), c.tls) << seen;
    }
}

// Every account logs in by its plugin every way it could before: none of these plugins hands the
// password itself over, so a server nobody proved is no obstacle; the authority given proves the
// server, the system's authorities, which do not know the test's, do not.
TEST_F(TlsServer, EveryAccountLogsInEveryWayItCould) {
    const struct {
        const char* name;
        Way way;
        bool tls;
        bool proven;
    } ways[] = {
        {"Off", {SSL_MODE_DISABLED}, false, false},
        {"Preferred", {SSL_MODE_PREFERRED}, true, false},
        {"Required", {SSL_MODE_REQUIRED}, true, false},
        {"RequiredWithAuthority", {SSL_MODE_REQUIRED, server.tlsCa}, true, true},
        {"VerifyCa", {SSL_MODE_VERIFY_CA, server.tlsCa}, true, true},
        {"VerifyIdentity", {SSL_MODE_VERIFY_IDENTITY, server.tlsCa}, true, true},
    };
    const struct {
        std::string user;
        std::string password;
        bool onlyInTls;
    } accounts[] = {
        {server.user, "", false},
        {server.passwordUser, server.password, false},
        {server.ed25519User, server.ed25519Password, false},
        {server.tlsUser, server.tlsPassword, true},
    };
    for (const auto& way : ways) {
        for (const auto& account : accounts) {
            SCOPED_TRACE(std::string(way.name) + " " + account.user);
            PMYSQL s = NewSession(way.way);
            if (account.onlyInTls && !way.tls) {
                EXPECT_EQ(Connect(s, way.way, account.user, account.password), nullptr);
                EXPECT_EQ(api.mysql_errno(s), 1045u) << api.mysql_error(s);
                continue;
            }
            ASSERT_EQ(Connect(s, way.way, account.user, account.password), s) << api.mysql_error(s);
            EXPECT_EQ(Value(s, "SELECT CURRENT_USER()"), account.user + "@127.0.0.1");
            EXPECT_EQ(s->net.GetVio()->Secure(), way.tls);
            EXPECT_EQ(s->net.GetVio()->ServerProven(), way.proven);
        }
    }
}

TEST_F(TlsServer, ACertificateTheModeRefusesFailsTheConnectWithItsReason) {
    const std::filesystem::path directory = std::filesystem::temp_directory_path();
    const test_support::TestAuthority other(directory,
                                            "tls-server-test-other-" + std::to_string(getpid()));
    const struct {
        const char* name;
        Way way;
        std::string message;
    } cases[] = {
        // The server sends its authority's certificate along with its own.
        {"AnotherAuthority",
         {SSL_MODE_VERIFY_CA, other.CertificateFile()},
         "TLS certificate of host '127.0.0.1' rejected: not trusted (self-signed certificate in "
         "certificate chain)"},
        // The harness's certificate is issued for 127.0.0.1 alone.
        {"AnotherName",
         {SSL_MODE_VERIFY_IDENTITY, server.tlsCa, "localhost"},
         "TLS certificate of host 'localhost' rejected: host name does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PMYSQL s = NewSession(c.way);
        EXPECT_EQ(Connect(s, c.way, server.user, ""), nullptr);
        EXPECT_EQ(api.mysql_errno(s), unsigned(CR_SSL_CONNECTION_ERROR));
        EXPECT_EQ(api.mysql_error(s), "SSL connection error\r\n" + c.message);
    }
    std::filesystem::remove(other.CertificateFile());
    std::filesystem::remove(
        std::filesystem::path(other.CertificateFile()).replace_extension(".key"));
}

// Accounts that the server lets in only over TLS, or only with a client certificate.
TEST_F(TlsServer, AccountsThatRequireTlsOrACertificate) {
    const Way plain{SSL_MODE_DISABLED};
    const Way tls{SSL_MODE_PREFERRED};
    const Way certified{SSL_MODE_VERIFY_IDENTITY, server.tlsCa, "127.0.0.1", server.clientCert,
                        server.clientKey};
    const struct {
        const char* name;
        Way way;
        std::string user;
        std::string password;
        bool in;
    } cases[] = {
        {"RequireSslInClear", plain, server.tlsUser, server.tlsPassword, false},
        {"RequireSslInTls", tls, server.tlsUser, server.tlsPassword, true},
        {"RequireX509WithoutCertificate", tls, server.x509User, server.x509Password, false},
        {"RequireX509WithCertificate", certified, server.x509User, server.x509Password, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PMYSQL s = NewSession(c.way);
        if (!c.in) {
            EXPECT_EQ(Connect(s, c.way, c.user, c.password), nullptr);
            EXPECT_EQ(api.mysql_errno(s), 1045u) << api.mysql_error(s);
            continue;
        }
        ASSERT_EQ(Connect(s, c.way, c.user, c.password), s) << api.mysql_error(s);
        EXPECT_EQ(Value(s, "SELECT CURRENT_USER()"), c.user + "@127.0.0.1");
    }
}

// Debian's unix_socket accounts: the server knows the user by the socket's peer.
TEST_F(TlsServer, TheSocketFileLetsTheSystemUserIn) {
    if (server.socket.empty()) {
        GTEST_SKIP() << "the harness names no socket file";
    }
    PMYSQL s = NewSession({SSL_MODE_REQUIRED});
    api.mysql_options(s, MYSQL_OPT_PROTOCOL, MYSQL_PROTOCOL_SOCKET);
    ASSERT_EQ(api.mysql_real_connect(s, "", server.socketUser, "", server.database, 0,
                                     server.socket, ServiceFlags),
              s)
        << api.mysql_error(s);
    EXPECT_EQ(Value(s, "SELECT CURRENT_USER()"), server.socketUser + "@localhost");
    EXPECT_EQ(api.mysql_get_host_info(s), "Localhost via UNIX socket");
    EXPECT_TRUE(s->net.GetVio()->Secure());
    // The test server runs as root, as the harness starts it.
    EXPECT_TRUE(s->net.GetVio()->ServerProven());
    EXPECT_EQ(ServerSeenTls(s), "") << "TLS over the socket file adds nothing";
}

// Packets, then zlib frames, then TLS records.
TEST_F(TlsServer, CompressionWorksInsideTls) {
    const Way way{SSL_MODE_REQUIRED};
    PMYSQL s = NewSession(way);
    ASSERT_EQ(Connect(s, way, server.user, "", 0, ServiceFlags | CLIENT_COMPRESS), s)
        << api.mysql_error(s);
    EXPECT_TRUE(s->net.GetCompress());
    EXPECT_TRUE(s->net.GetVio()->Secure());
    const std::string big(300000, 'z');
    EXPECT_EQ(Value(s, "SELECT REPEAT('z', 300000)"), big);
    const std::vector<std::string> rows =
        Column(s, "SELECT CONCAT(seq, REPEAT('y', 40)) FROM seq_1_to_20000");
    ASSERT_EQ(rows.size(), 20000u);
    EXPECT_EQ(rows.back(), "20000" + std::string(40, 'y'));
    EXPECT_EQ(ServerSeenTls(s).substr(0, 6), "TLSv1.");
}

// What crosses the network, seen between the client and the server.
TEST_F(TlsServer, NoStatementTextCrossesTheNetworkInTls) {
    const std::string marker = "statement-marker-7a1c";
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        test_support::TcpProxy proxy(server.host, server.port);
        const Way way{tls ? SSL_MODE_REQUIRED : SSL_MODE_DISABLED};
        PMYSQL s = NewSession(way);
        ASSERT_EQ(Connect(s, way, server.passwordUser, server.password, proxy.Port()), s)
            << api.mysql_error(s);
        EXPECT_EQ(Value(s, "SELECT '" + marker + "'"), marker);
        api.mysql_close(s);
        sessions.pop_back();
        const std::string seen = proxy.Transcript();
        EXPECT_GT(seen.size(), 100u);
        // Without TLS the capture shows it, which tells that the capture works.
        EXPECT_EQ(seen.find(marker) != std::string::npos, !tls);
        EXPECT_EQ(seen.find(server.passwordUser) != std::string::npos, !tls);
    }
}

// A server that stops answering a statement inside TLS: the command timeout ends the wait.
TEST_F(TlsServer, AStatementWithoutAnAnswerInTlsEndsAtTheCommandTimeout) {
    test_support::TcpProxy proxy(server.host, server.port);
    const Way way{SSL_MODE_REQUIRED};
    PMYSQL s = NewSession(way);
    ASSERT_EQ(Connect(s, way, server.user, "", proxy.Port()), s) << api.mysql_error(s);
    api.SetTimeout(s, 1);
    proxy.SetForwarding(false);
    const auto started = std::chrono::steady_clock::now();
    const std::string sql = "SELECT 1";
    EXPECT_EQ(api.mysql_real_query(s, sql.data(), sql.size()), CR_SERVER_LOST);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(api.mysql_error(s).substr(0, 44), "Lost connection to MySQL server during query");
}

}  // namespace
