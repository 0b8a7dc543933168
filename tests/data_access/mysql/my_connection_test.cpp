/*
 * Tests TMySQLConnection and TMySQLCommand directly at the provider level. The MyConnection
 * fixture configures a connection to the test server through numbered properties. Its Value helper
 * reads single values through the connection's own client API session, so checks see what the
 * server holds without going through a command. The tests cover connecting, TLS and socket
 * options, property access by number, text in UTF-8 and in an ANSI code page, parameter scanning,
 * value rendering and string literals. They also cover timeouts, cancellation, error objects and
 * the error handler's reconnect loop, some against scripted FakeServers or a subclass whose
 * Connect only records calls.
 */
#include "data_access/mysql/my_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data_access/mysql/my_command.h"
#include "data_access/mysql/my_error.h"
#include "data_access/mysql/my_sql_values.h"
#include "data_access/provider/cr_errors.h"
#include "platform/date_time.h"
#include "platform/text_encoding.h"
#include "tests/support/fake_server.h"
#include "tests/support/login_checks.h"
#include "tests/support/server_test.h"
#include "tests/support/temp_file.h"

namespace {

using namespace data_access;
using namespace data_access::mysql;
using platform::String;

String U16(const std::string& utf8) {
    return platform::Utf8ToUtf16(utf8);
}

// A connection to the throwaway server and commands on it.
class MyConnection : public test_support::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // Only configures; each test calls Connect itself when it needs a session.
        Configure(connection, true);
    }

    // Sets the login properties by number, with an empty password. useUnicode decides whether text
    // travels as UTF-8 or in the charset set separately through prCharset.
    void Configure(TMySQLConnection& target, bool useUnicode) {
        target.SetProp(prServer, U16(server.host));
        target.SetProp(prUsername, U16(server.user));
        target.SetProp(prPassword, String());
        target.SetProp(prDatabase, U16(server.database));
        target.SetProp(prPort, server.port);
        target.SetProp(prUseUnicode, useUnicode);
    }

    // Runs a statement through a temporary command on the fixture connection; errors propagate to
    // the test.
    void Exec(const String& sql) {
        TMySQLCommand command;
        command.SetConnection(&connection);
        command.SetSQL(sql);
        command.Execute();
    }

    // The first column of the first row, read through the facade on the connection's own
    // session, as the bytes the server sent; nothing for NULL or no row.
    std::optional<std::string> Value(TMySQLConnection& on, const std::string& sql) {
        // Sends the SQL on the connection's own handle, streams the result and reads only the
        // first column of the first row. It returns nullopt when there is no result set, no row,
        // or a NULL value. A failing query is recorded as a test failure, and the result, if any,
        // is freed before returning.
        mysql_client::TMySQLAPI& api = on.API();
        EXPECT_EQ(api.mysql_real_query(on.Handle(), sql.data(), sql.size()), 0)
            << api.mysql_error(on.Handle());
        mysql_client::PMYSQL_RES result = api.mysql_use_result(on.Handle());
        std::optional<std::string> value;
        if (!result) {
            return value;
        }
        if (mysql_client::PMYSQL_ROW row = api.mysql_fetch_row(result)) {
            if (!api._mysql_fetch_value_is_null(row, 0)) {
                value = api._mysql_fetch_value_str(row, 0);
            }
        }
        api.mysql_free_result(result);
        return value;
    }

    std::optional<std::string> Value(const std::string& sql) { return Value(connection, sql); }

    // Runs the command and returns the error it raised.
    static EMyError ErrorOf(TMySQLCommand& command) {
        try {
            command.Execute();
        } catch (const EMyError& e) {
            return e;
        }
        ADD_FAILURE() << "no error raised";
        return EMyError(0, "");
    }

    TMySQLConnection connection;
};

// --- connecting -------------------------------------------------------------------------------

TEST_F(MyConnection, ConnectsWithUtf8AndDisconnects) {
    // With UseUnicode the session's client and result charsets both start with utf8, which covers
    // utf8 and utf8mb4 alike. The session also opened the configured database.
    connection.Connect(u"");
    ASSERT_TRUE(connection.GetConnected());
    EXPECT_TRUE(connection.IsValid());
    EXPECT_EQ(Value("SELECT @@character_set_client").value_or("").substr(0, 4), "utf8");
    EXPECT_EQ(Value("SELECT @@character_set_results").value_or("").substr(0, 4), "utf8");
    EXPECT_EQ(Value("SELECT DATABASE()"), server.database);
    EXPECT_FALSE(connection.GetServerVersion().empty());
    EXPECT_EQ(connection.GetClientVersion(), u"7.0.0 Direct");
    EXPECT_TRUE(connection.CheckIsValid());

    connection.Connect(u"");  // already connected: nothing happens
    EXPECT_TRUE(connection.GetConnected());

    connection.Disconnect();
    EXPECT_FALSE(connection.GetConnected());
    // Disconnect clears the handle, after which CheckIsValid reports false.
    EXPECT_EQ(connection.Handle(), nullptr);
    EXPECT_FALSE(connection.CheckIsValid());
    connection.Disconnect();  // a second time does nothing
}

// Without UseUnicode the charset property is applied to the session as written, as
// character_set_client reading cp1251 shows.
TEST_F(MyConnection, CharsetWithoutUnicodeSendsSetNamesWithThatText) {
    TMySQLConnection ansi;
    Configure(ansi, false);
    ansi.SetProp(prCharset, u"cp1251");
    ansi.Connect(u"");
    EXPECT_EQ(Value(ansi, "SELECT @@character_set_client"), "cp1251");
    EXPECT_FALSE(ansi.UseUnicode());
}

TEST_F(MyConnection, FailedConnectLeavesNoHandle) {
    // The password-protected user makes the wrong password fail at login with 1045. Afterwards no
    // connected state and no handle remain.
    connection.SetProp(prPassword, u"wrong password");
    connection.SetProp(prUsername, U16(server.passwordUser));
    try {
        connection.Connect(u"");
        FAIL() << "connected with a wrong password";
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 1045);
    }
    EXPECT_FALSE(connection.GetConnected());
    EXPECT_EQ(connection.Handle(), nullptr);
}

// The TLS and socket options reach the protocol client, and an auxiliary connection made from the
// connection goes the same way.
TEST_F(MyConnection, TlsModeAndSocketFileReachTheSession) {
    // Each case sets properties on a fresh connection and expects the text of mysql_get_host_info.
    // An empty hostInfo marks the case whose connect must fail with 2026 and a not-trusted
    // message, because the authority given does not match the server. The SSL protocol with the
    // mode disabled connects over plain TCP, so the mode wins over the protocol.
    const String ca = U16(server.tlsCa);
    const struct {
        const char* name;
        std::vector<std::pair<int, TPropValue>> props;
        std::string hostInfo;  // empty when the connect fails with 2026
    } cases[] = {
        {"Default", {}, "127.0.0.1 via TCP/IP"},
        {"ModeAlone", {{prSSL_Mode, int(smRequired)}}, "127.0.0.1 via SSL"},
        {"TlsProtocol", {{prProtocol, int(mpSSL)}}, "127.0.0.1 via SSL"},
        {"TlsProtocolVerifyingIdentity",
         {{prProtocol, int(mpSSL)}, {prSSL_Mode, int(smVerifyIdentity)}, {prSSL_CA, ca}},
         "127.0.0.1 via SSL"},
        {"ModeVerifyingAgainstAnotherAuthority",
         {{prSSL_Mode, int(smVerifyCA)}, {prSSL_CA, U16(server.clientCert)}},
         ""},
        {"TlsProtocolOff",
         {{prProtocol, int(mpSSL)}, {prSSL_Mode, int(smDisabled)}},
         "127.0.0.1 via TCP/IP"},
        {"SocketFile",
         {{prProtocol, int(mpSocket)},
          {prUnixSocket, U16(server.socket)},
          {prUsername, U16(server.socketUser)}},
         "Localhost via UNIX socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMySQLConnection first;
        Configure(first, true);
        for (const auto& [prop, value] : c.props) {
            first.SetProp(prop, value);
        }
        if (c.hostInfo.empty()) {
            try {
                first.Connect(u"");
                ADD_FAILURE() << "connected";
            } catch (const EMyError& e) {
                EXPECT_EQ(e.ErrorCode(), 2026);
                EXPECT_NE(e.Message().find("rejected: not trusted"), std::string::npos)
                    << e.Message();
            }
            continue;
        }
        first.Connect(u"");
        EXPECT_EQ(first.API().mysql_get_host_info(first.Handle()), c.hostInfo);
        TMySQLConnection auxiliary;
        // Assign copies the settings, so the auxiliary connection reaches the server the same way
        // and reports the same host info.
        auxiliary.Assign(first);
        auxiliary.Connect(u"");
        EXPECT_EQ(auxiliary.API().mysql_get_host_info(auxiliary.Handle()), c.hostInfo);
    }
}

TEST_F(MyConnection, RefusedPortIsFatal) {
    // Port 1 is expected to refuse the connection; the error is fatal and no handle is left.
    connection.SetProp(prPort, 1);
    try {
        connection.Connect(u"");
        FAIL() << "connected to port 1";
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 2003);
        EXPECT_TRUE(e.IsFatalError());
    }
    EXPECT_EQ(connection.Handle(), nullptr);
}

// --- properties -------------------------------------------------------------------------------

TEST(MyConnectionProps, SetAndGetByNumber) {
    // Each property written by number must read back equal. A fresh connection's defaults are a
    // 15-second connect timeout, NeedBackslashes on, and a 1073741824-byte (2^30) packet limit.
    TMySQLConnection connection;
    struct Case {
        int prop;
        TPropValue value;
    };
    const std::vector<Case> cases = {
        {prDatabase, u"screen"},
        {prPort, 3307},
        {prConnectionTimeout, 7},
        {prCompress, true},
        {prCharset, u"cp1251"},
        {prUseUnicode, true},
        {prCheckBackslashes, true},
        {prInteractive, true},
        {prUsername, u"root"},
        {prServer, u"db.example"},
        {prAutoCommit, false},
        {prEnableBCD, true},
        {prMaxAllowedPacket, 67108864},
        {prGetServerPublicKey, true},
        {prServerPublicKey, u"/etc/vx26/server-key.pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prop);
        EXPECT_TRUE(connection.SetProp(c.prop, c.value));
        TPropValue read;
        EXPECT_TRUE(connection.GetProp(c.prop, read));
        EXPECT_EQ(read, c.value);
    }
    TPropValue timeout;
    TMySQLConnection fresh;
    fresh.GetProp(prConnectionTimeout, timeout);
    EXPECT_EQ(timeout.AsInteger(), 15);
    TPropValue need;
    fresh.GetProp(prNeedBackslashes, need);
    EXPECT_TRUE(need.AsBoolean());
    TPropValue limit;
    fresh.GetProp(prMaxAllowedPacket, limit);
    EXPECT_EQ(limit.AsInteger(), 1073741824);
}

// The server's RSA key, fetched or pinned, reaches the login that must encrypt the password over
// plain TCP: a server whose cache does not know the password asks for the password itself.
TEST(MyConnectionProps, ServerPublicKeyOptionsReachTheLogin) {
    // For each mode a FakeServer plays full authentication with a generated key pair. Fetch true
    // asks the server for its key, while false pins the key from a temporary PEM file. The server
    // records whether the key was requested and the password as decrypted.
    const test_support::RsaKeyPair key;
    const test_support::TempFile keyFile("server-key.pem", test_support::ToBytes(key.PublicPem()));
    for (const bool fetch : {true, false}) {
        SCOPED_TRACE(fetch ? "fetched" : "pinned");
        auto seen = std::make_shared<test_support::FullAuthentication>();
        auto server = std::make_unique<test_support::FakeServer>(
            [&key, seen](test_support::FakeConnection& peer) {
                *seen = test_support::PlayFullAuthentication(peer, key);
            });
        TMySQLConnection connection;
        connection.SetProp(prServer, String(u"127.0.0.1"));
        connection.SetProp(prPort, server->Port());
        connection.SetProp(prConnectionTimeout, 2);
        connection.SetProp(prPassword, String(u"secret"));
        connection.SetProp(prGetServerPublicKey, fetch);
        connection.SetProp(prServerPublicKey, fetch ? String() : U16(keyFile.Path()));
        EXPECT_NO_THROW(connection.Connect(u""));
        connection.Disconnect();
        // The server is reset before seen is read.
        server.reset();
        EXPECT_EQ(seen->keyRequested, fetch);
        const test_support::GreetingFields fields;
        // The expected plaintext is the password with its NUL terminator, XORed with the
        // greeting's 20-byte scramble. Byte i uses scramble[i % 20], so a password longer than 20
        // bytes would wrap around to the scramble's start.
        test_support::Bytes expected = test_support::Nul("secret");
        for (std::size_t i = 0; i < expected.size(); ++i) {
            expected[i] ^= fields.scramble[i % 20];
        }
        EXPECT_EQ(seen->password, expected) << "the password as the server's key decrypts it";
    }
}

// Unknown or misplaced property numbers raise EAssertionFailed. An unknown number appears in the
// message. prCommandTimeout belongs only to the command, and prPort only to the connection.
TEST(MyConnectionProps, UnknownNumberIsAnAssertionCarryingIt) {
    TMySQLConnection connection;
    TMySQLCommand command;
    TPropValue value;
    EXPECT_THROW(
        {
            try {
                connection.SetProp(9999, true);
            } catch (const platform::EAssertionFailed& e) {
                EXPECT_NE(e.Message().find("9999"), std::string::npos) << e.Message();
                throw;
            }
        },
        platform::EAssertionFailed);
    EXPECT_THROW(connection.GetProp(prCommandTimeout, value), platform::EAssertionFailed);
    EXPECT_THROW(command.SetProp(prPort, 1), platform::EAssertionFailed);
    EXPECT_THROW(command.GetProp(9998, value), platform::EAssertionFailed);
}

// Only the direct client facade is supported: Embedded false and Direct true succeed, while their
// opposites raise ENotSupportedException.
TEST(MyConnectionProps, FacadeChoice) {
    TMySQLConnection connection;
    EXPECT_TRUE(connection.SetProp(prEmbedded, false));
    EXPECT_TRUE(connection.SetProp(prDirect, true));
    EXPECT_THROW(connection.SetProp(prDirect, false), platform::ENotSupportedException);
    EXPECT_THROW(connection.SetProp(prEmbedded, true), platform::ENotSupportedException);
}

// --- statements -------------------------------------------------------------------------------

TEST_F(MyConnection, CyrillicTextBothWays) {
    // Text written over UTF-8 reads back unchanged.
    connection.Connect(u"");
    Exec(u"DROP TABLE IF EXISTS my_conn_text");
    Exec(u"CREATE TABLE my_conn_text (id INT PRIMARY KEY, v VARCHAR(40)) CHARACTER SET utf8");
    Exec(u"INSERT INTO my_conn_text VALUES (1, 'Привет, мир')");
    EXPECT_EQ(Value("SELECT v FROM my_conn_text WHERE id = 1"), "Привет, мир");

    // Without UseUnicode the text goes in the ANSI code page (1251 here).
    TMySQLConnection ansi;
    // A cp1251 connection writes Cyrillic that the UTF-8 session reads correctly. Reading through
    // the cp1251 session yields the stored text's ANSI bytes, hence the comparison with
    // Utf16ToAnsi.
    Configure(ansi, false);
    ansi.SetProp(prCharset, u"cp1251");
    ansi.Connect(u"");
    TMySQLCommand command;
    command.SetConnection(&ansi);
    command.SetSQL(u"INSERT INTO my_conn_text VALUES (2, 'Счёт №5')");
    command.Execute();
    EXPECT_EQ(Value("SELECT v FROM my_conn_text WHERE id = 2"), "Счёт №5");
    EXPECT_EQ(Value(ansi, "SELECT v FROM my_conn_text WHERE id = 1"),
              platform::Utf16ToAnsi(u"Привет, мир"));
    Exec(u"DROP TABLE my_conn_text");
}

// Rows processed counts rows the WHERE matched, not only those changed: of the two id 5 rows one
// already says yes, yet the count is 2. OnExecute receives the text unchanged, and a statement
// without colons has no parameters.
TEST_F(MyConnection, RowsAffectedCountsRowsFound) {
    connection.Connect(u"");
    Exec(u"DROP TABLE IF EXISTS my_conn_rows");
    Exec(u"CREATE TABLE my_conn_rows (id INT, status VARCHAR(5))");
    Exec(u"INSERT INTO my_conn_rows VALUES (5, 'yes'), (5, 'no'), (6, 'no')");
    TMySQLCommand command;
    command.SetConnection(&connection);
    std::vector<String> sent;
    command.OnExecute = [&](const String& sql) { sent.push_back(sql); };
    const String update = u"UPDATE my_conn_rows SET status='yes' WHERE id='5'";
    command.SetSQL(update);
    command.Execute();
    TPropValue rows;
    command.GetProp(prRowsProcessed, rows);
    EXPECT_EQ(rows.AsInteger(), 2);  // one row changed, two found
    EXPECT_EQ(command.GetCursorState(), csInactive);
    EXPECT_EQ(sent, std::vector<String>{update});
    EXPECT_TRUE(command.Params().empty());
    Exec(u"DROP TABLE my_conn_rows");
}

// A multi-statement text runs in order until one statement fails. The first INSERT's row remains,
// and the error raised is the second statement's.
TEST_F(MyConnection, MultiStatementRunsToTheFailingStatement) {
    connection.Connect(u"");
    Exec(u"DROP TABLE IF EXISTS my_conn_multi");
    Exec(u"CREATE TABLE my_conn_multi (id INT)");
    TMySQLCommand command;
    command.SetConnection(&connection);
    command.SetSQL(u"INSERT INTO my_conn_multi VALUES (1); INSERT INTO no_such_table VALUES (2)");
    EXPECT_EQ(ErrorOf(command).ErrorCode(), 1146);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM my_conn_multi"), "1");
    Exec(u"DROP TABLE my_conn_multi");
}

// A failed run would add 100, so the count tells successes from failures. With RequestResultset
// the result stays open and the cursor is csExecuted. Executing again while it is open runs
// nothing, not even AfterExecute. FreeResult plus an inactive cursor allow the next run.
TEST_F(MyConnection, OpenResultBlocksExecution) {
    connection.Connect(u"");
    TMySQLCommand command;
    command.SetConnection(&connection);
    command.SetRequestResultset(true);
    int executions = 0;
    command.AfterExecute = [&](bool success) { executions += success ? 1 : 100; };
    command.SetSQL(u"SELECT 1 UNION SELECT 2");
    command.Execute();
    ASSERT_NE(command.SQLResult(), nullptr);
    EXPECT_EQ(command.GetCursorState(), csExecuted);
    command.Execute();  // result still open: nothing
    EXPECT_EQ(executions, 1);
    command.FreeResult();
    command.SetCursorState(csInactive);
    command.Execute();
    EXPECT_EQ(executions, 2);
}

// --- errors -----------------------------------------------------------------------------------

TEST_F(MyConnection, ServerErrorCarriesCodeMessageAndComponent) {
    // The error carries back the pointer passed to SetComponent; the test only compares it and
    // never dereferences it.
    int owner = 0;
    auto* component = reinterpret_cast<TComponent*>(&owner);
    connection.SetComponent(component);
    connection.Connect(u"");
    TMySQLCommand command;
    command.SetConnection(&connection);
    // A failed statement calls AfterExecute with false and leaves the cursor inactive. The
    // connection stays valid because the error is not fatal.
    bool succeeded = true;
    command.AfterExecute = [&](bool success) { succeeded = success; };
    command.SetSQL(u"SELECT * FROM таблица_которой_нет");
    const EMyError error = ErrorOf(command);
    EXPECT_EQ(error.ErrorCode(), 1146);
    EXPECT_EQ(error.SqlState(), "42S02");
    EXPECT_EQ(error.Message(),
              "42S02: Table '" + server.database + ".таблица_которой_нет' doesn't exist");
    EXPECT_EQ(error.Component(), component);
    EXPECT_FALSE(error.IsFatalError());
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(command.GetCursorState(), csInactive);
    EXPECT_TRUE(connection.IsValid());
}

// Over a cp1251 session the server's message arrives in that code page. Finding the Cyrillic table
// name in the message shows it was decoded.
TEST_F(MyConnection, AnsiMessageIsDecodedFromTheCodePage) {
    TMySQLConnection ansi;
    Configure(ansi, false);
    ansi.SetProp(prCharset, u"cp1251");
    ansi.Connect(u"");
    TMySQLCommand command;
    command.SetConnection(&ansi);
    command.SetSQL(u"SELECT * FROM таблица_которой_нет");
    EXPECT_NE(ErrorOf(command).Message().find("таблица_которой_нет"), std::string::npos);
}

TEST_F(MyConnection, SyntaxErrorGivesItsLine) {
    connection.Connect(u"");
    TMySQLCommand command;
    command.SetConnection(&connection);
    command.SetSQL(u"SELECT 1\nFROM dual\nWHERE WHERE");
    const EMyError error = ErrorOf(command);
    EXPECT_EQ(error.ErrorCode(), 1064);
    EXPECT_EQ(error.LineNumber(), 3) << error.Message();
}

// Another connection kills this connection's server thread. The next command must fail with a
// fatal error, after which IsValid and CheckIsValid report false.
TEST_F(MyConnection, KilledConnectionIsFatalAndInvalid) {
    connection.Connect(u"");
    const std::uint32_t id = connection.GetThreadId();
    TMySQLConnection killer;
    Configure(killer, true);
    killer.Connect(u"");
    ASSERT_EQ(killer.API().mysql_kill(killer.Handle(), id), 0)
        << killer.API().mysql_error(killer.Handle());
    // Gives the server time to end the session before the command is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    TMySQLCommand command;
    command.SetConnection(&connection);
    command.SetSQL(u"SELECT 1");
    const EMyError error = ErrorOf(command);
    EXPECT_TRUE(error.IsFatalError()) << error.ErrorCode() << " " << error.Message();
    EXPECT_FALSE(connection.IsValid());
    EXPECT_FALSE(connection.CheckIsValid());
    connection.Disconnect();  // never fails on a dead connection
}

// --- parameters -------------------------------------------------------------------------------

TEST_F(MyConnection, ParameterValuesRoundTrip) {
    // Values with quotes, backslashes, markers, line breaks, Ctrl-Z, an embedded NUL and Cyrillic
    // go in through :id and :v. Each must read back byte for byte, both with and without
    // FillParamPosition. The explicit length keeps the NUL that a plain literal would stop at.
    connection.Connect(u"");
    Exec(u"DROP TABLE IF EXISTS my_conn_params");
    Exec(u"CREATE TABLE my_conn_params (id INT, v VARCHAR(100)) CHARACTER SET utf8");
    const std::vector<String> values = {
        u"it's",         u"\"quoted\"",
        u"back\\slash",  u"end\\",
        u"\\'",          u"a ? b",
        u"12:30 :id",    u"line\nbreak\r",
        u"ctrl\x1aZ",    String(u"nul\0in", 7),
        u"Привет 'мир'", u"'); DROP TABLE my_conn_params; -- ",
    };
    // id runs from 1 to 24 across both passes over the 12 values, so each insert is read back by
    // its own row.
    int id = 0;
    for (const bool positions : {false, true}) {
        for (const String& value : values) {
            SCOPED_TRACE(platform::Utf16ToUtf8(value));
            TMySQLCommand command;
            command.SetConnection(&connection);
            command.SetProp(prFillParamPosition, positions);
            // The :comment and ? after -- lie in a comment, so only :id and :v become parameters.
            command.SetSQL(u"INSERT INTO my_conn_params VALUES (:id, :v) -- :comment ?");
            ASSERT_EQ(command.Params().size(), 2u);
            command.Params()[0].DataType = dtInt32;
            command.Params()[0].Value = std::int64_t(++id);
            command.Params()[1].DataType = dtWideString;
            command.Params()[1].Value = value;
            command.Execute();
            EXPECT_EQ(Value("SELECT v FROM my_conn_params WHERE id = " + std::to_string(id)),
                      platform::Utf16ToUtf8(value));
        }
    }
    Exec(u"DROP TABLE my_conn_params");
}

// Backslash escapes are assumed by default; a server that does not read them must still never
// see a value end its literal early.
TEST_F(MyConnection, QuotesCannotEscapeWithoutBackslashMode) {
    // The session switches to NO_BACKSLASH_ESCAPES while the connection still assumes backslash
    // escapes. A value holding a quote, a parenthesis and statement text must still be stored
    // exactly as written.
    connection.Connect(u"");
    Exec(u"DROP TABLE IF EXISTS my_conn_nobs");
    Exec(u"CREATE TABLE my_conn_nobs (v VARCHAR(100))");
    Exec(u"SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    // Used as a parameter value only; its text must come back unchanged.
    const String attack = u"'); DROP TABLE my_conn_nobs; -- ";
    TMySQLCommand command;
    command.SetConnection(&connection);
    command.SetSQL(u"INSERT INTO my_conn_nobs VALUES (:v)");
    command.Params()[0].DataType = dtString;
    command.Params()[0].Value = attack;
    command.Execute();
    EXPECT_EQ(Value("SELECT v FROM my_conn_nobs"), platform::Utf16ToUtf8(attack));

    // Asked, the connection learns the mode and keeps backslashes as they are.
    connection.SetProp(prCheckBackslashes, true);
    // Setting CheckBackslashes makes the connection ask the session at once. It then learns that
    // backslashes need no escaping and sends them through as literal characters.
    EXPECT_FALSE(connection.NeedBackslashes());
    Exec(u"DELETE FROM my_conn_nobs");
    command.Params()[0].Value = String(u"a\\'b\\");
    command.Execute();
    EXPECT_EQ(Value("SELECT v FROM my_conn_nobs"), "a\\'b\\");
    Exec(u"DROP TABLE my_conn_nobs");
}

// A literal the connection makes reads back as its value in the mode its session has, which it
// asked at connect; a connection that did not ask makes none.
TEST_F(MyConnection, AStringLiteralReadsBackAsItsValueInTheSessionsMode) {
    // StringLiteral raises EAssertionFailed while the session's mode is unknown, as on a
    // connection that never enabled CheckBackslashes. For each sql_mode, the literal of every
    // value must select back as that value.
    const String values[] = {u"it's",   u"back\\slash",  u"a\\'b",
                             u"ends\\", u"1' or '1'='1", u"\"O'Neil\" \\2"};
    connection.Connect(u"");
    EXPECT_THROW(connection.StringLiteral(u"x"), platform::EAssertionFailed);
    for (const char16_t* mode : {u"STRICT_TRANS_TABLES", u"NO_BACKSLASH_ESCAPES"}) {
        SCOPED_TRACE(platform::Utf16ToUtf8(mode));
        // A new session per mode, with CheckBackslashes off at connect, so that the SetProp after
        // the SET SESSION is what reads the mode.
        connection.Disconnect();
        connection.SetProp(prCheckBackslashes, false);
        connection.Connect(u"");
        Exec(u"SET SESSION sql_mode = '" + String(mode) + u"'");
        // Switched on, the connection asks the session at once, as it does at each connect.
        connection.SetProp(prCheckBackslashes, true);
        for (const String& value : values) {
            const String literal = connection.StringLiteral(value);
            EXPECT_EQ(Value("SELECT " + platform::Utf16ToUtf8(literal)),
                      platform::Utf16ToUtf8(value))
                << platform::Utf16ToUtf8(literal);
        }
    }
    // The loop ended in NO_BACKSLASH_ESCAPES, so only the quote doubles: a\'b becomes 'a\''b'.
    // After reconnecting, the backslash doubles too, giving 'a\\''b'.
    EXPECT_EQ(connection.StringLiteral(u"a\\'b"), u"'a\\''b'");
    // A new session has the server's mode again.
    connection.Disconnect();
    connection.Connect(u"");
    EXPECT_EQ(connection.StringLiteral(u"a\\'b"), u"'a\\\\''b'");
}

// SetSQL replaces each :name with ? and records the name. Quoted text, backquoted identifiers, :=
// assignments, comments, :: casts and a lone colon stay as written. A backquoted name keeps its
// spaces without the quotes, :order is recorded as ORDER, and a repeated :a gives two entries. A ?
// the user wrote stays in the text but adds no name.
TEST_F(MyConnection, ParameterScan) {
    struct Case {
        String text;
        String sql;
        std::vector<String> names;
    };
    const std::vector<Case> cases = {
        {u"select '12:30', :id", u"select '12:30', ?", {u"id"}},
        {u"SET @a := 5", u"SET @a := 5", {}},
        {u"select `a:b`, :`my name`, :order", u"select `a:b`, ?, ?", {u"my name", u"ORDER"}},
        {u"select :a /* :b */ # :c\n, :a", u"select ? /* :b */ # :c\n, ?", {u"a", u"a"}},
        {u"select ? from t where x = :x", u"select ? from t where x = ?", {u"x"}},
        {u"select a::int, :", u"select a::int, :", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
        TMySQLCommand command;
        command.SetProp(prFillParamPosition, true);
        command.SetSQL(c.text);
        EXPECT_EQ(command.SQL(), c.sql);
        std::vector<String> names;
        for (const TParamDesc& param : command.Params()) {
            names.push_back(param.Name);
        }
        EXPECT_EQ(names, c.names);
    }
}

// A "?" the user wrote is a marker too; the text without ":" keeps no parameters.
TEST_F(MyConnection, QuestionMarkWithoutParametersIsSentUnchanged) {
    connection.Connect(u"");
    TMySQLCommand command;
    command.SetConnection(&connection);
    std::vector<String> sent;
    command.OnExecute = [&](const String& sql) { sent.push_back(sql); };
    // The ? sits inside quotes and the text has no colon, so OnExecute sees the text exactly as
    // given.
    command.SetSQL(u"SELECT '?' AS q");
    command.Execute();
    EXPECT_EQ(sent, std::vector<String>{u"SELECT '?' AS q"});
}

// AppendValueToSQL writes each typed value as SQL text with both context flags on. An empty value
// becomes NULL, and EncodeDate(100, 1, 1) becomes the zero datetime for both date types. Times are
// fractions of a day shown as signed hours past 24: 30/24 + 1/86400 is 30 h 1 s, giving
// '30:00:01', and -1.5/24 gives '-1:30:00'. A string in an integer parameter is quoted. Blob bytes
// NUL, Ctrl-Z, quote and backslash become \0, \Z, '' and \\.
TEST(MySQLValues, Rendering) {
    using platform::EncodeDate;
    struct Case {
        TDataType type;
        TParamValue value;
        std::string sql;
    };
    const std::vector<Case> cases = {
        {dtString, std::monostate{}, "NULL"},
        {dtDate, EncodeDate(100, 1, 1), "'0000-00-00 00:00:00'"},
        {dtDateTime, EncodeDate(100, 1, 1), "'0000-00-00 00:00:00'"},
        {dtDate, EncodeDate(2024, 3, 9), "'2024-03-09'"},
        {dtDateTime, platform::EncodeDateTime(2024, 3, 9, 7, 5, 3, 0), "'2024-03-09 07:05:03'"},
        {dtTime, -1.5 / 24, "'-1:30:00'"},
        {dtTime, 30.0 / 24 + 1.0 / 86400, "'30:00:01'"},
        {dtFloat, 2.5, "2.5"},
        {dtCurrency, -0.25, "-0.25"},
        {dtBoolean, true, "1"},
        {dtInt32, std::int64_t(-42), "-42"},
        {dtInt32, String(u"1 OR 1=1"), "'1 OR 1=1'"},
        {dtBlob, std::string("\x00\x1a'\\", 4), "'\\0\\Z''\\\\'"},
        {dtString, String(u"a\"b"), "'a\\\"b'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        TParamDesc param;
        param.DataType = c.type;
        param.Value = c.value;
        std::string out;
        AppendValueToSQL(param, TSQLValueContext{true, true}, out);
        EXPECT_EQ(out, c.sql);
    }
    std::string plain;
    // With backslash escapes off only the quote doubles; backslash and newline pass through
    // unchanged.
    EscapeAndQuoteStr("a'b\\c\n", false, plain);
    EXPECT_EQ(plain, "'a''b\\c\n'");
}

// --- timeouts ---------------------------------------------------------------------------------

TEST_F(MyConnection, CommandTimeoutGoesToTheSession) {
    // The connection timeout sets the connect timeout and, while connecting, the command timeout
    // as well.
    connection.SetProp(prConnectionTimeout, 9);
    connection.Connect(u"");
    EXPECT_EQ(connection.Handle()->connectTimeout, 9);
    EXPECT_EQ(connection.Handle()->commandTimeout, 9);  // SET NAMES ran with the connect timeout

    TMySQLCommand command;
    command.SetConnection(&connection);
    command.SetSQL(u"SELECT 1");
    command.Execute();
    // A command without its own timeout puts the session back to CLIENT_NET_READ_TIMEOUT.
    EXPECT_EQ(connection.Handle()->commandTimeout, mysql_client::CLIENT_NET_READ_TIMEOUT);

    command.SetProp(prCommandTimeout, 1);
    command.SetSQL(u"SELECT SLEEP(3)");
    const EMyError error = ErrorOf(command);
    // The fatal error may leave no handle; then this check passes on the constant 1.
    EXPECT_EQ(connection.Handle() ? connection.Handle()->commandTimeout : 1, 1);
    EXPECT_TRUE(error.IsFatalError()) << error.ErrorCode() << " " << error.Message();
}

// The connection's own question at connect goes unanswered: the connect timeout ends the wait.
TEST(MyConnectionTimeouts, OwnStatementsAtConnectWaitNoLongerThanTheLogin) {
    // The script logs the client in, records the first statement and waits up to ten seconds for
    // the client to close. With CheckBackslashes on, the connect itself sends the sql_mode query,
    // which goes unanswered. The one-second connect timeout then ends the wait with 2013, leaving
    // no connection and no handle.
    auto statement = std::make_shared<std::string>();
    auto clientClosed = std::make_shared<std::atomic<bool>>(false);
    auto server = std::make_unique<test_support::FakeServer>(
        [statement, clientClosed](test_support::FakeConnection& peer) {
            peer.SendPacket(0, test_support::Greeting());
            peer.ReceivePacket();
            peer.SendPacket(2, test_support::OkPacket());
            const test_support::Bytes query = peer.ReceivePacket();
            // Drops the command byte; an empty packet gives an empty statement.
            statement->assign(query.begin() + (query.empty() ? 0 : 1), query.end());
            *clientClosed = peer.AwaitClose(std::chrono::seconds(10));
        });
    TMySQLConnection connection;
    connection.SetProp(prServer, String(u"127.0.0.1"));
    connection.SetProp(prPort, server->Port());
    connection.SetProp(prConnectionTimeout, 1);
    connection.SetProp(prCheckBackslashes, true);
    try {
        connection.Connect(u"");
        ADD_FAILURE() << "connected without an answer";
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 2013) << e.Message();
    }
    EXPECT_FALSE(connection.GetConnected());
    EXPECT_EQ(connection.Handle(), nullptr);
    server.reset();
    EXPECT_EQ(*statement, "SELECT @@session.sql_mode");
    EXPECT_TRUE(*clientClosed) << "the client waited until the server closed the connection";
}

// --- cancelling -------------------------------------------------------------------------------

TEST_F(MyConnection, BreakExecEndsWithSilentAbort) {
    // A second thread calls BreakExec 300 ms into a ten-second SLEEP. Execute then throws EAbort
    // well before the sleep would end, checked against eight seconds.
    connection.Connect(u"");
    TMySQLCommand command;
    command.SetConnection(&connection);
    command.SetSQL(u"SELECT SLEEP(10)");
    std::thread breaker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        command.BreakExec();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(command.Execute(), EAbort);
    breaker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    command.BreakExec();  // nothing running: nothing happens
}

// --- error handler and reconnect --------------------------------------------------------------

// A connection whose connects fail a given number of times, recording every call.
class ScriptedConnection : public TMySQLConnection {
public:
    // Records every call. Connect throws EMyError 2003 while failures is still positive, counting
    // it down, and otherwise only marks itself connected without opening any session.
    void Connect(platform::StringView) override {
        calls.push_back("connect");
        // Post-decrement: with failures 1 the first call throws and leaves 0, and the second
        // succeeds.
        if (failures-- > 0) {
            throw EMyError(2003, "refused");
        }
        FConnected = true;
    }
    void Disconnect() override {
        calls.push_back("disconnect");
        FConnected = false;
    }
    // Passes the error to DoError with fail starting true and records whether the handlers left it
    // true.
    void Raise(const EMyError& error) {
        bool fail = true;
        DoError(error, fail);
        calls.push_back(fail ? "fail" : "declined");
    }

    int failures = 0;
    std::vector<std::string> calls;
};

// Each case's expected calls trace the reconnect loop, from the handler's first run at attempt 0
// to the end. For "gives up" (5 failures, 2 attempts wanted), the path runs through handler 0,
// disconnect and a failed connect. It continues with handler 1 and a second failed connect without
// another disconnect. Handler 2 then declines, and OnReconnectError runs. A successful reconnect
// runs OnReconnectSuccess, and with reexecute DoError throws EFailOver carrying the original code
// instead of returning.
TEST(MyReconnect, LoopCallsInOrder) {
    struct Case {
        const char* name;
        int failures;
        int attemptsWanted;  // the handler asks for a reconnect while attempt < this
        bool reexecute;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"no reconnect", 0, 0, false, {"handler 0", "fail"}},
        {"reconnect", 0, 1, false, {"handler 0", "disconnect", "connect", "success", "fail"}},
        {"reconnect and repeat",
         0,
         1,
         true,
         {"handler 0", "disconnect", "connect", "success", "failover"}},
        {"second attempt",
         1,
         2,
         false,
         {"handler 0", "disconnect", "connect", "handler 1", "connect", "success", "fail"}},
        {"gives up",
         5,
         2,
         false,
         {"handler 0", "disconnect", "connect", "handler 1", "connect", "handler 2",
          "reconnect error", "fail"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConnection connection;
        connection.failures = c.failures;
        connection.OnError = [&](const EDAError& error, bool&, bool& reconnect, bool& reexecute,
                                 int attempt) {
            // Every handler call receives the original 2013 error, never the 2003 raised by the
            // failed connects.
            EXPECT_EQ(error.ErrorCode(), 2013);
            connection.calls.push_back("handler " + std::to_string(attempt));
            reconnect = attempt < c.attemptsWanted;
            reexecute = c.reexecute;
        };
        connection.OnReconnectSuccess = [&] { connection.calls.push_back("success"); };
        connection.OnReconnectError = [&] { connection.calls.push_back("reconnect error"); };
        try {
            connection.Raise(EMyError(2013, "Lost connection"));
        } catch (const EFailOver& e) {
            EXPECT_EQ(e.ErrorCode(), 2013);
            connection.calls.push_back("failover");
        }
        EXPECT_EQ(connection.calls, c.calls);
    }
}

// The handler asks for a reconnect, yet an auxiliary connection makes no disconnect or connect
// calls. Clearing fail makes DoError report the error as declined.
TEST(MyReconnect, DeclinedErrorAndAuxiliaryConnection) {
    ScriptedConnection connection;
    connection.OnError = [&](const EDAError&, bool& fail, bool& reconnect, bool&, int) {
        connection.calls.push_back("handler");
        fail = false;
        reconnect = true;
    };
    connection.SetAdditional(true);  // no reconnect for an auxiliary connection
    connection.Raise(EMyError(2013, "Lost connection"));
    EXPECT_EQ(connection.calls, (std::vector<std::string>{"handler", "declined"}));
}

// The handler reconnects once for a fatal error and asks for a repeat. After OnReconnectSuccess,
// Execute therefore throws EFailOver instead of returning. The connection is valid again with a
// new thread id, and the same command then runs normally.
TEST_F(MyConnection, KilledConnectionReconnectsAndRepeats) {
    connection.Connect(u"");
    int handled = 0;
    int restored = 0;
    connection.OnError = [&](const EDAError& error, bool&, bool& reconnect, bool& reexecute,
                             int attempt) {
        ++handled;
        reconnect = static_cast<const EMyError&>(error).IsFatalError() && attempt == 0;
        reexecute = true;
    };
    connection.OnReconnectSuccess = [&] { ++restored; };
    const std::uint32_t id = connection.GetThreadId();
    TMySQLConnection killer;
    Configure(killer, true);
    killer.Connect(u"");
    ASSERT_EQ(killer.API().mysql_kill(killer.Handle(), id), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    TMySQLCommand command;
    command.SetConnection(&connection);
    command.SetSQL(u"SELECT 1");
    EXPECT_THROW(command.Execute(), EFailOver);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(restored, 1);
    EXPECT_TRUE(connection.IsValid());
    EXPECT_NE(connection.GetThreadId(), id);
    command.Execute();  // the repeat works on the new connection
}

}  // namespace
