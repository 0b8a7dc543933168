/*
 * Runs the query tool's entry point in the test process through RunTool and checks its exit
 * status, its standard output and its standard error. The first tests need no database. They check
 * argument errors and the help text, and they use scripted servers on a local port that speak only
 * as much of the MySQL protocol as each test needs: logging the tool in, staying silent, asking
 * for the password itself, or showing a self-signed certificate. Each script records what the tool
 * sent. The tests of the QueryTool fixture talk to the server that ServerTest provides and use its
 * accounts, TLS files and socket. Configuration and state directories are temporary ones given to
 * RunTool, so no test reads the user's own files.
 */
#include "app/query_tool/query_tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/certificate_pins.h"
#include "platform/format_settings.h"
#include "tests/app/query_tool/query_tool_run.h"
#include "tests/support/fake_server.h"
#include "tests/support/login_checks.h"
#include "tests/support/server_test.h"
#include "tests/support/temp_file.h"
#include "tests/support/test_certificates.h"

namespace {

using query_tool_test::RunTool;
using query_tool_test::TRun;

// Every usage error exits with 1 and writes nothing to standard output; each message is matched as
// a substring, so a prefix may come before it.
TEST(QueryToolArguments, UsageErrorsExitWithStatusOne) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no statement given"},
        {{"--port", "x", "select 1"}, "invalid port: x"},
        {{"--port=70000", "select 1"}, "invalid port: 70000"},
        {{"--colour", "red", "select 1"}, "unknown option --colour"},
        {{"select 1", "--user"}, "--user needs a value"},
        {{"select", "1"}, "more than one statement given"},
        {{"--help=x", "select 1"}, "unknown option --help"},
        {{"--command-timeout", "soon", "select 1"}, "invalid command timeout: soon"},
        {{"--command-timeout=-1", "select 1"}, "invalid command timeout: -1"},
        {{"--command-timeout=1.5", "select 1"}, "invalid command timeout: 1.5"},
        {{"--command-timeout=", "select 1"}, "invalid command timeout: \n"},
        {{"--get-server-public-key=yes", "select 1"}, "--get-server-public-key takes no value"},
        {{"select 1", "--server-public-key"}, "--server-public-key needs a value"},
        {{"--tls", "maybe", "select 1"},
         "invalid tls mode: maybe (off, preferred, required, verify-ca or verify-identity)"},
        {{"--password=a", "--password-file", "/run/pw", "select 1"},
         "--password and --password-file cannot be used together"},
    };
    // The empty --command-timeout= case includes the newline, which shows the message ends right
    // after the colon and space.
    for (const auto& c : cases) {
        const TRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // --help is not an error: it exits with 0 and writes to standard output. Options without a
    // value are matched up to their newline, so no argument name follows them.
    const TRun help = RunTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--database NAME"), std::string::npos);
    EXPECT_NE(help.out.find("--command-timeout SECONDS"), std::string::npos);
    EXPECT_NE(help.out.find("--get-server-public-key\n"), std::string::npos);
    EXPECT_NE(help.out.find("--server-public-key FILE"), std::string::npos);
    EXPECT_NE(help.out.find("--enable-cleartext-password\n"), std::string::npos);
    EXPECT_NE(help.out.find("known-servers"), std::string::npos);
    for (const char* option : {"--tls MODE", "--tls-ca FILE", "--tls-cert FILE", "--tls-key FILE",
                               "--socket PATH", "--password-file FILE"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }

    // An unreadable password file fails before any connection is made, and the message gives the
    // path and the system's reason.
    const TRun unreadable = RunTool({"--password-file", "/nonexistent/pw", "select 1"});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.err,
              "vx26-query: /nonexistent/pw: cannot read the password file (No "
              "such file or directory)\n");
}

// What a server that logs the tool in and then never answers its statement saw.
struct TSilentServer {
    // The maximum packet size the tool announced in its login packet.
    std::uint32_t announcedLimit = 0;
    std::string statement;
    bool clientClosed = false;
};

TEST(QueryToolTimeout, AStatementWithoutAnswerIsALostConnection) {
    auto seen = std::make_shared<TSilentServer>();
    auto server =
        std::make_unique<test_support::FakeServer>([seen](test_support::FakeConnection& peer) {
            peer.SendPacket(0, test_support::Greeting());
            const test_support::Bytes login = peer.ReceivePacket();
            if (login.size() >= 8) {
                // In the login packet, four little-endian bytes follow the four capability bytes.
                // For example, bytes 00 00 00 04 give 0x04000000, the 64 MiB checked at the end.
                seen->announcedLimit = std::uint32_t(login[4]) | std::uint32_t(login[5]) << 8 |
                                       std::uint32_t(login[6]) << 16 |
                                       std::uint32_t(login[7]) << 24;
            }
            // The greeting was packet 0 and the login packet 1, so this reply is 2. SET NAMES is a
            // new command that starts again at 0, so its reply is 1.
            peer.SendPacket(2, test_support::OkPacket());
            peer.ReceivePacket();  // SET NAMES
            peer.SendPacket(1, test_support::OkPacket());
            const test_support::Bytes statement = peer.ReceivePacket();
            // The first byte of a command packet is the command code and the rest is the
            // statement; for an empty packet nothing is skipped.
            seen->statement.assign(statement.begin() + (statement.empty() ? 0 : 1),
                                   statement.end());
            // The server never answers the statement and waits up to 10 s for the tool to close,
            // which the tool's 1-second command timeout should make it do first.
            seen->clientClosed = peer.AwaitClose(std::chrono::seconds(10));
        });
    const TRun run = RunTool({"--server", "127.0.0.1", "--port", std::to_string(server->Port()),
                              "--command-timeout", "1", "select * from print"});
    server.reset();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Lost connection to MySQL server during query"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(seen->statement, "select * from print");
    EXPECT_TRUE(seen->clientClosed) << "the tool waited until the server closed the connection";
    EXPECT_EQ(seen->announcedLimit, 64u * 1024 * 1024);
}

// A MySQL 8 server whose cache does not know the password yet asks for the password itself; over
// plain TCP the tool encrypts it with the server's key as its options allow, or refuses.
TEST(QueryToolServerKey, TheOptionsDecideHowThePasswordTravels) {
    // The server side of the full authentication uses this key pair, and its public half is
    // written to a file for the case that gives the key by file.
    const test_support::RsaKeyPair key;
    const test_support::TempFile keyFile("server-key.pem", test_support::ToBytes(key.PublicPem()));
    const test_support::TempFile configFile(
        "vx26.conf", test_support::ToBytes("[database]\nget-server-public-key=true\n"));
    // Fetched: the tool asks the server for its key. Pinned: the key comes from the file. None:
    // the tool has no key and must refuse rather than send the password.
    enum class Key { Fetched, Pinned, None };
    const struct {
        const char* name;
        std::vector<std::string> options;
        Key key;
    } cases[] = {
        {"Switch", {"--get-server-public-key"}, Key::Fetched},
        {"ConfigurationFile", {"--config", configFile.Path()}, Key::Fetched},
        {"File", {"--server-public-key", keyFile.Path()}, Key::Pinned},
        {"Neither", {}, Key::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seen = std::make_shared<test_support::FullAuthentication>();
        auto server = std::make_unique<test_support::FakeServer>(
            [&key, seen](test_support::FakeConnection& peer) {
                *seen = test_support::PlayFullAuthentication(peer, key);
                // The script goes on to SET NAMES and the statement only when a password arrived;
                // otherwise the tool has already given up.
                if (seen->password) {
                    peer.ReceivePacket();  // SET NAMES
                    peer.SendPacket(1, test_support::OkPacket());
                    peer.ReceivePacket();  // the statement
                    peer.SendPacket(1, test_support::OkPacket());
                }
            });
        std::vector<std::string> args = {"--server",   "127.0.0.1",
                                         "--port",     std::to_string(server->Port()),
                                         "--password", "secret"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("do 1");
        const TRun run = RunTool(args);
        server.reset();
        // Only the fetched cases request the key from the server, because a key given by file
        // makes the request unnecessary.
        EXPECT_EQ(seen->keyRequested, c.key == Key::Fetched);
        EXPECT_EQ(seen->password.has_value(), c.key != Key::None);
        if (c.key == Key::None) {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("(--get-server-public-key)"), std::string::npos) << run.err;
            // The refusal names the option that would allow the login, and it never shows the
            // password.
            EXPECT_EQ(run.err.find("secret"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            // "do 1" is answered with a plain OK packet and no rows, which the tool prints as 0
            // rows affected.
            EXPECT_EQ(run.out, "0 rows affected\n");
        }
    }
}

// Plays a MySQL 8 server that shows its own certificate and wants the password itself, then
// runs the tool's statement; what it was sent in place of the password, if anything.
std::optional<test_support::Bytes> PlayUnprovenServer(test_support::FakeConnection& peer,
                                                      const test_support::CertificateFiles& id) {
    test_support::GreetingFields greeting;
    greeting.capabilities |= 0x0800;  // TLS
    greeting.upperCapabilities = 0x0008;
    greeting.authPlugin = "caching_sha2_password";
    peer.SendPacket(0, test_support::Greeting(greeting));
    // The tool's first packet here is its request to start TLS; if the tool closed instead, or the
    // handshake fails, the script records that nothing was sent.
    peer.ReceivePacket();
    if (peer.Closed() || !peer.StartTls(id)) {
        return std::nullopt;
    }
    // The login packet, which now arrives inside TLS.
    peer.ReceivePacket();
    // This reply asks for full authentication, so the next packet is the password in the form the
    // tool sends it.
    peer.SendPacket(3, {0x01, 0x04});
    test_support::Bytes password = peer.ReceivePacket();
    if (peer.Closed()) {
        return std::nullopt;
    }
    peer.SendPacket(5, test_support::OkPacket());
    peer.ReceivePacket();  // SET NAMES
    peer.SendPacket(1, test_support::OkPacket());
    peer.ReceivePacket();  // the statement
    peer.SendPacket(1, test_support::OkPacket());
    peer.OnlyQuitFollows();
    return password;
}

// The first login that hands the password to a server nobody vouches for records the server's
// certificate in the state directory and says so; a changed certificate is refused with what
// changed and how to accept it, and gets nothing.
TEST(QueryToolKnownServers, TheFirstLoginRecordsTheCertificateAndAChangedOneIsRefused) {
    const test_support::TempDirectory directory;
    // Two self-signed certificates for the same address, so the second connection shows a
    // certificate different from the one recorded.
    const test_support::CertificateFiles first = test_support::TestAuthority::SelfSigned(
        directory.Path(), {"127.0.0.1", "IP:127.0.0.1"}, "first");
    const test_support::CertificateFiles second = test_support::TestAuthority::SelfSigned(
        directory.Path(), {"127.0.0.1", "IP:127.0.0.1"}, "second");
    const QString state = QString::fromStdString((directory.Path() / "state").string());
    const std::string file = state.toStdString() + "/vx26/known-servers";
    auto sent = std::make_shared<std::vector<std::optional<test_support::Bytes>>>();
    // One script is played for each connection: the first shows the first certificate and the
    // second the second, which is what the expectations on sent rely on.
    std::vector<test_support::FakeServer::Script> scripts;
    for (const test_support::CertificateFiles* id : {&first, &second}) {
        scripts.push_back([id, sent](test_support::FakeConnection& peer) {
            sent->push_back(PlayUnprovenServer(peer, *id));
        });
    }
    auto server = std::make_unique<test_support::FakeServer>(std::move(scripts));
    const std::string name = "127.0.0.1:" + std::to_string(server->Port());
    // The expected fingerprint text is built from the certificate's digest with the same platform
    // formatter, so the messages can be compared exactly.
    const auto fingerprint = [](const test_support::CertificateFiles& id) {
        const test_support::Bytes digest = test_support::CertificateDigest(id.certificate);
        platform::TCertificateFingerprint bytes;
        std::copy(digest.begin(), digest.end(), bytes.begin());
        return platform::FingerprintText(bytes);
    };
    const std::vector<std::string> args = {
        "--server",   "127.0.0.1", "--port", std::to_string(server->Port()),
        "--password", "secret",    "do 1"};

    // Both runs use the same state directory, so the second run finds the record the first one
    // wrote.
    const TRun recorded = RunTool(args, {}, state);
    EXPECT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_EQ(recorded.out, "0 rows affected\n");
    EXPECT_EQ(recorded.err, "vx26-query: recorded the TLS certificate of " + name + " (SHA-256 " +
                                fingerprint(first) + ") in " + file +
                                " on first use; the password goes only to this certificate from "
                                "now on\n");
    QFile known(QString::fromStdString(file));
    ASSERT_TRUE(known.open(QIODevice::ReadOnly));
    // The record is a line of host:port and fingerprint at the end of the file; anything may come
    // before it.
    EXPECT_TRUE(known.readAll().endsWith(
        QByteArray::fromStdString("\n" + name + " " + fingerprint(first) + "\n")));

    const TRun refused = RunTool(args, {}, state);
    server.reset();
    EXPECT_EQ(refused.status, 1);
    for (const std::string& part :
         {"has changed since it was recorded: it was SHA-256 " + fingerprint(first) +
              ", the server now shows " + fingerprint(second),
          "replace the line of " + name + " in " + file + " with: " + name + " " +
              fingerprint(second)}) {
        EXPECT_NE(refused.err.find(part), std::string::npos) << refused.err;
    }
    ASSERT_EQ(sent->size(), 2u);
    // Over TLS the first server received the password itself, as Nul builds it; the second
    // received nothing because the tool refused before sending it.
    EXPECT_EQ(sent->at(0), test_support::Nul("secret"));
    EXPECT_EQ(sent->at(1), std::nullopt);
}

class QueryTool : public test_support::ServerTest {
protected:
    // The fixture's main account is given an empty password.
    std::vector<std::string> Args(const std::string& statement) {
        return {"--server", server.host,  "--port=" + std::to_string(server.port),
                "--user",   server.user,  "--password",
                "",         "--database", server.database,
                statement};
    }
};

TEST_F(QueryTool, PrintsTheValueTextsTheServiceReads) {
    // The format settings are reset to their defaults, which decide the expected texts below: the
    // date 2024-03-05 prints as 05.03.2024 and the decimal 1250.50 as 1250.5.
    platform::FormatSettings() = platform::TFormatSettings{};
    ASSERT_EQ(RunTool(Args("drop table if exists tool_dishes")).status, 0);
    ASSERT_EQ(
        RunTool(Args("create table tool_dishes (id int, name varchar(40), price decimal(8,2), "
                     "note text, added date) default charset utf8mb4"))
            .status,
        0);
    const TRun insert = RunTool(
        Args("insert into tool_dishes values (1, 'Борщ', 1250.50, 'hot\tand\nred', '2024-03-05'), "
             "(2, 'Чай', 300, null, null)"));
    EXPECT_EQ(insert.out, "2 rows affected\n");

    const TRun select = RunTool(Args("select * from tool_dishes order by id"));
    EXPECT_EQ(select.status, 0) << select.err;
    // A tab and a newline inside a value are written as \t and \n so that each row stays one line
    // of tab-separated fields; NULL prints as an empty field.
    EXPECT_EQ(select.out,
              "id\tname\tprice\tnote\tadded\n"
              "1\tБорщ\t1250.5\thot\\tand\\nred\t05.03.2024\n"
              "2\tЧай\t300\t\t\n");
}

// The service's configuration file gives the settings that no option overrides.
TEST_F(QueryTool, ConnectsWithTheSettingsOfTheConfigurationFile) {
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("vx26")));
    QFile file(home.filePath(QStringLiteral("vx26/vx26.conf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The [printers] section holds an entry that is not a printer, yet the run succeeds, so only
    // [database] matters to the tool.
    file.write(
        QStringLiteral("[database]\nserver=%1\nport=%2\nuser=%3\npassword=\n"
                       "database=%4\n[printers]\n0=not a printer\n")
            .arg(QString::fromStdString(server.host))
            .arg(server.port)
            .arg(QString::fromStdString(server.user), QString::fromStdString(server.database))
            .toUtf8());
    file.close();

    // Given configHome, RunTool answers XDG_CONFIG_HOME with this directory, and the tool finds
    // vx26/vx26.conf under it.
    const TRun found = RunTool({"select database()"}, home.path());
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, "database()\n" + server.database + "\n");

    // An option on the command line wins over the file's setting.
    const TRun overridden = RunTool({"--database", "mysql", "select database()"}, home.path());
    EXPECT_EQ(overridden.out, "database()\nmysql\n") << overridden.err;

    // --config reads the named file even when no configuration directory is given.
    const TRun given = RunTool({"--config", file.fileName().toStdString(), "select database()"});
    EXPECT_EQ(given.out, "database()\n" + server.database + "\n") << given.err;

    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The port value "33o6" has the letter o in it, and the error names the file, the section and
    // the key.
    file.write("[database]\nport=33o6\n");
    file.close();
    const TRun bad = RunTool({"select 1"}, home.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "vx26-query: " + file.fileName().toStdString() +
                           ": [database] port=33o6: not a port number (0 to 65535)\n");
}

// A list of servers: the first that answers is used; when none does, each one's failure is said.
TEST_F(QueryTool, UsesTheFirstServerOfAListThatAnswers) {
    // Nothing listens on port 1 of this machine.
    const std::string dead = server.host + ":1";
    std::vector<std::string> args = Args("select 1 as answer");
    // args[1] is the value of --server; each entry of the comma-separated list carries its own
    // host:port.
    args[1] = dead + "," + server.host + ":" + std::to_string(server.port);
    const TRun found = RunTool(args);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, "answer\n1\n");

    args[1] = dead + "," + server.host + ":2";
    const TRun none = RunTool(args);
    EXPECT_EQ(none.status, 1);
    // When no server answers, the message names each server with its own failure, in list order,
    // separated by "; ".
    EXPECT_TRUE(none.err.starts_with("no database server of the list can serve: " + dead + ": "))
        << none.err;
    EXPECT_NE(none.err.find("; " + server.host + ":2: "), std::string::npos) << none.err;
}

// An account of MariaDB's ed25519 plugin logs in, and a wrong password gets the server's error.
TEST_F(QueryTool, LogsInWithAnEd25519Account) {
    const std::vector<std::string> account = {
        "--server",     server.host,        "--port=" + std::to_string(server.port),
        "--user",       server.ed25519User, "--database",
        server.database};
    std::vector<std::string> args = account;
    args.insert(args.end(), {"--password", server.ed25519Password, "select current_user()"});
    const TRun run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    // current_user() shows the account and the host that the server saw for the login.
    EXPECT_EQ(run.out, "current_user()\n" + server.ed25519User + "@127.0.0.1\n");

    args = account;
    args.insert(args.end(), {"--password", "wrong", "select current_user()"});
    const TRun refused = RunTool(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Access denied for user '" + server.ed25519User +
                               "'@'127.0.0.1' (using password: YES)"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "");
}

// The accounts and settings of a current server, as the tool logs in with them: TLS whenever the
// server offers it, the certificate checked when asked, the socket file for unix_socket accounts.
TEST_F(QueryTool, LogsInOverTlsOrTheSocketFileAsTheAccountNeeds) {
    QTemporaryDir directory;
    const QString passwordFile = directory.filePath(QStringLiteral("tls-password"));
    QFile file(passwordFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(server.tlsPassword + "\n"));
    file.close();
    // A distinctive wrong password, so the check below that no secret is printed can search for it
    // too.
    const std::string wrongPassword = "wrong-Password-5e1";
    const std::vector<std::string> tcp = {"--server", server.host, "--port",
                                          std::to_string(server.port)};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), tcp.begin(), tcp.end());
        return args;
    };
    const std::string ca = server.tlsCa;
    // The header line, then the user and a tab; the TLS column follows it.
    const std::string root = "who\ttls\n" + server.user + "@127.0.0.1\t";
    // An expected start ending in "TLSv1." shows an encrypted session. RootInClear and SocketFile
    // end in a tab and a newline, which is an empty ssl_version and so a plain connection.
    // AnAuthorityGivenIsChecked passes the client certificate as the authority, and the server's
    // certificate is rejected as not trusted.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string out;    // the start; empty when the login fails
        std::string err{};  // what the failure says
    } cases[] = {
        {"RootByDefault", with({"--user", server.user}), root + "TLSv1."},
        {"RootInClear", with({"--user", server.user, "--tls", "off"}), root + "\n"},
        {"RootVerified", with({"--user", server.user, "--tls", "verify-identity", "--tls-ca", ca}),
         root + "TLSv1."},
        {"RequireSslFromAPasswordFile",
         with({"--user", server.tlsUser, "--password-file", passwordFile.toStdString()}),
         "who\ttls\n" + server.tlsUser + "@127.0.0.1\tTLSv1."},
        {"RequireSslInClear",
         with({"--user", server.tlsUser, "--password", server.tlsPassword, "--tls", "off"}), "",
         "Access denied for user '" + server.tlsUser + "'@'127.0.0.1' (using password: YES)"},
        {"ClientCertificateCheckingTheServer",
         with({"--user", server.x509User, "--password", server.x509Password, "--tls-ca", ca,
               "--tls-cert", server.clientCert, "--tls-key", server.clientKey}),
         "who\ttls\n" + server.x509User + "@127.0.0.1\tTLSv1."},
        {"AnAuthorityGivenIsChecked", with({"--user", server.user, "--tls-ca", server.clientCert}),
         "", "TLS certificate of host '127.0.0.1' rejected: not trusted"},
        {"WrongHostName",
         {"--server", "localhost", "--port", std::to_string(server.port), "--user", server.user,
          "--tls", "verify-identity", "--tls-ca", ca},
         "",
         "TLS certificate of host 'localhost' rejected: host name does not match"},
        {"WrongPassword", with({"--user", server.passwordUser, "--password", wrongPassword}), "",
         "Access denied for user '" + server.passwordUser + "'@'127.0.0.1'"},
        {"SocketFile",
         {"--socket", server.socket, "--user", server.socketUser},
         "who\ttls\n" + server.socketUser + "@localhost\t\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--database", server.database,
                                 "select current_user() as who, (select variable_value from "
                                 "information_schema.session_status where variable_name = "
                                 "'ssl_version') as tls"});
        const TRun run = RunTool(args);
        // An empty expected output marks a case that must fail, and its message is matched
        // instead.
        if (c.out.empty()) {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            // Only the start is compared, so the minor number of the TLS version does not matter.
            EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << run.out;
        }
        // No password reaches what the tool prints.
        for (const std::string& secret : {server.tlsPassword, server.x509Password, wrongPassword}) {
            EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
            EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
        }
    }
}

// A configuration file with a password that other users can read is worth a warning, once.
TEST_F(QueryTool, WarnsOfAPasswordInAFileOthersCanRead) {
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("vx26")));
    QFile file(home.filePath(QStringLiteral("vx26/vx26.conf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[database]\nserver=%1\nport=%2\nuser=%3\npassword=%4\ndatabase=%5\n")
                   .arg(QString::fromStdString(server.host))
                   .arg(server.port)
                   .arg(QString::fromStdString(server.passwordUser),
                        QString::fromStdString(server.password),
                        QString::fromStdString(server.database))
                   .toUtf8());
    file.close();
    // Read and write for the owner only, the mode 600 that the warning asks for.
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    for (const bool others : {true, false}) {
        // The first pass makes the file readable by others and expects the warning; the second
        // makes it private and expects an empty error output.
        ASSERT_TRUE(file.setPermissions(others ? owner | QFileDevice::ReadOther : owner));
        const TRun run = RunTool({"select 1 as one"}, home.path());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "one\n1\n");
        EXPECT_EQ(run.err, others ? "vx26-query: warning: " + file.fileName().toStdString() +
                                        " holds a password that other users of this machine can "
                                        "read; make the file private: chmod 600 " +
                                        file.fileName().toStdString() + "\n"
                                  : "");
    }
}

// A server's error prints as its SQLSTATE, a colon and its message.
TEST_F(QueryTool, ServerErrorsPrintTheirMessage) {
    const TRun run = RunTool(Args("select * from no_such_table"));
    EXPECT_EQ(run.status, 1);
    // The server's SQLSTATE 42S02, a colon and its message are printed, and nothing goes to
    // standard output.
    EXPECT_EQ(run.err, "42S02: Table '" + server.database + ".no_such_table' doesn't exist\n");
    EXPECT_EQ(run.out, "");
}

}  // namespace
