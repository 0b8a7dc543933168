/*
 * Exercises the connection, query, command and memo components against a live test server through
 * the MySQL provider. SetUp registers that provider, resets the process-wide format settings and
 * configures the fixture's one connection. Query and Memo then create more components on demand,
 * and the fixture's vectors own them so references stay valid for the whole test. Each memo is
 * bound to its query through a data source of its own. Tests drive the components as a caller
 * would: set the SQL text, activate, read the memo's Text. They then check connection state,
 * raised messages and the fields of the error objects.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data_access/components/uni.h"
#include "data_access/mysql/my_props.h"
#include "data_access/mysql/mysql_uni_provider.h"
#include "platform/db_memo.h"
#include "platform/format_settings.h"
#include "platform/text_encoding.h"
#include "tests/support/raised_message.h"
#include "tests/support/server_test.h"

namespace {

using namespace data_access;
using platform::String;
using platform::TDBMemo;
using test_support::RaisedMessage;

// Turns UTF-8 test data, such as the server settings, into the UTF-16 String that the component
// setters take.
String U16(const std::string& utf8) {
    return platform::Utf8ToUtf16(utf8);
}

// A connection set up as the print service sets up its own, against the throwaway server, with
// queries, a command and memos made on demand.
class UniComponents : public test_support::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // When the base fixture has skipped the test, neither the provider nor the connection is
        // set up.
        if (IsSkipped()) {
            return;
        }
        // Provider names are resolved only when connecting, so the provider must be registered
        // before any Connect or on-demand connect.
        mysql::RegisterMySQLUniProvider();
        // Restores default format settings so the date and time texts that the memo tests expect,
        // such as 05.03.2024, do not depend on settings another test left behind.
        platform::FormatSettings() = platform::TFormatSettings{};
        Configure(connection);
    }

    // Works on any connection, not only the fixture's, so tests can build extra connections that
    // reach the same server. It also turns off the login prompt and adds one UseUnicode option
    // line.
    void Configure(TUniConnection& target) {
        target.SetProviderName(u"MySQL");
        target.SetServer(U16(server.host));
        target.SetPort(server.port);
        target.SetUsername(U16(server.user));
        target.SetDatabase(U16(server.database));
        target.LoginPrompt = false;
        // Tests that need other options first Clear this list, so only their own line remains.
        target.SpecificOptions().Add(u"MySQL.UseUnicode=True");
    }

    // Names queries UniQuery1, UniQuery2 and so on by position. The vector holds unique_ptrs, so
    // growing it moves only pointers and earlier returned references stay valid.
    TUniQuery& Query() {
        queries.push_back(std::make_unique<TUniQuery>(u"UniQuery" + Number(queries.size())));
        queries.back()->SetConnection(&connection);
        return *queries.back();
    }

    // Memos are named DBMemo1, DBMemo2 and so on in creation order, and that name appears in field
    // errors such as "DBMemo2: Field 'missing' not found". The data source and the memo both stay
    // owned by the fixture.
    TDBMemo& Memo(TUniQuery& query, const char16_t* field) {
        sources.push_back(std::make_unique<TUniDataSource>());
        sources.back()->SetDataSet(&query);
        memos.push_back(std::make_unique<TDBMemo>(u"DBMemo" + Number(memos.size())));
        memos.back()->SetDataSource(sources.back().get());
        memos.back()->SetDataField(field);
        return *memos.back();
    }

    // The service's idiom: replace the text, open, read the memo.
    static void RunQuery(TUniQuery& query, const String& sql) {
        // Add appends a line, so clearing first makes the new statement the whole text instead of
        // a second line after the old one.
        query.SQL().Clear();
        query.SQL().Add(sql);
        // Activating runs the statement even when the text equals the previous one, as
        // ReaddingTheSameTextRunsTheStatementAgain checks.
        query.SetActive(true);
    }

    // Runs a statement that returns no rows, such as table setup, through a temporary command on
    // the fixture connection; any error reaches the test.
    void Execute(const String& sql) {
        TUniSQL command;
        command.SetConnection(&connection);
        command.SQL().Add(sql);
        command.Execute();
    }

    // Turns a zero-based count into a one-based suffix: with no queries yet, size 0 gives "1".
    static String Number(std::size_t n) { return U16(std::to_string(n + 1)); }

    // Declared before the vectors, so it is destroyed after every query, source and memo that
    // refers to it.
    TUniConnection connection{u"UniConnection1"};
    std::vector<std::unique_ptr<TUniQuery>> queries;
    // Members are destroyed in reverse order, so memos go before their sources and sources before
    // their queries.
    std::vector<std::unique_ptr<TUniDataSource>> sources;
    std::vector<std::unique_ptr<TDBMemo>> memos;
};

// --- the connection: provider, options, connect and disconnect --------------------------------

TEST_F(UniComponents, ProviderNamesAreLookedUpWhenConnecting) {
    // Each case sets one provider name and expects the message Connect raises. "(nothing)" is
    // compared where no exception occurs, and only that case must end connected. The padded
    // lowercase name connects, so lookup ignores case and surrounding blanks. A known but
    // unregistered name gets a message of its own, distinct from an unknown name.
    const struct {
        const char16_t* name;
        const char* expected;
    } cases[] = {
        {u"", "Provider is not defined"},
        {u"Foo", "Foo is not a valid provider name"},
        {u"Oracle",
         "Oracle provider is not registered. You should add the OracleUniProvider unit to the uses "
         "clause of any unit in your project or place the TOracleUniProvider component on the "
         "form."},
        {u"  mysql  ", "(nothing)"},
    };
    for (const auto& c : cases) {
        // A fresh connection per case keeps a failed Connect from affecting the next case.
        TUniConnection target;
        Configure(target);
        target.SetProviderName(c.name);
        EXPECT_EQ(RaisedMessage([&] { target.Connect(); }), c.expected)
            << "name '" << platform::Utf16ToUtf8(c.name) << "'";
        EXPECT_EQ(target.Connected(), std::string(c.expected) == "(nothing)");
    }
}

TEST_F(UniComponents, OptionLinesReachTheProviderConnectionAtConnect) {
    // An option line may carry a provider prefix, matched regardless of case, or no prefix at all.
    // A line prefixed with another provider's name is ignored, leaving UseUnicode off without an
    // error. A malformed value fails the Connect with a message naming both the value and the
    // option.
    const struct {
        const char16_t* line;
        bool useUnicode;
        const char* error;
    } cases[] = {
        {u"MySQL.UseUnicode=True", true, "(nothing)"},
        {u"UseUnicode=True", true, "(nothing)"},
        {u"mysql.useunicode= true", true, "(nothing)"},
        {u"Oracle.UseUnicode=True", false, "(nothing)"},
        {u"MySQL.UseUnicode=Yes", false, "Invalid value: Yes for option UseUnicode"},
        {u"MySQL.ConnectionTimeout=soon", false,
         "Invalid value: soon for option ConnectionTimeout"},
    };
    for (const auto& c : cases) {
        TUniConnection target;
        Configure(target);
        // Removes the line Configure added, so each case's single line alone decides the option.
        target.SpecificOptions().Clear();
        target.SpecificOptions().Add(c.line);
        EXPECT_EQ(RaisedMessage([&] { target.Connect(); }), c.error)
            << platform::Utf16ToUtf8(c.line);
        // Checked only when the Connect succeeded, since the failing cases raise before there is a
        // provider connection to ask.
        if (target.Connected()) {
            TPropValue useUnicode;
            // Reads the typed property from the provider-level connection, showing that the text
            // line was parsed into prUseUnicode.
            target.IConnection()->GetProp(mysql::prUseUnicode, useUnicode);
            EXPECT_EQ(useUnicode.AsBoolean(), c.useUnicode) << platform::Utf16ToUtf8(c.line);
        }
    }
}

// Setting Connected to its current value fires no event, so AfterConnect and AfterDisconnect each
// run once across the repeated calls. Changing the provider while connected raises and leaves the
// connection open.
TEST_F(UniComponents, ConnectingTwiceConnectsOnceAndDisconnectingTwiceDisconnectsOnce) {
    int connects = 0;
    int disconnects = 0;
    connection.AfterConnect = [&] { ++connects; };
    connection.AfterDisconnect = [&] { ++disconnects; };
    // The connection starts unconnected, so this first false fires no AfterDisconnect.
    connection.SetConnected(false);
    connection.SetConnected(true);
    connection.SetConnected(true);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(RaisedMessage([&] { connection.SetProviderName(u"Oracle"); }),
              "This operation is not allowed on active connection");
    EXPECT_TRUE(connection.Connected());
    connection.SetConnected(false);
    connection.SetConnected(false);
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(connection.Connected());
}

// Changing an option line or the port on a connected connection disconnects it. The new value is
// checked only at the next Connect, and a query's implicit connect reports that failure too.
TEST_F(UniComponents, ChangedSettingsCloseTheConnectionAndApplyAtTheNextConnect) {
    connection.Connect();
    connection.SpecificOptions().Put(0, u"MySQL.UseUnicode=Yes");
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(RaisedMessage([&] { connection.Connect(); }),
              "Invalid value: Yes for option UseUnicode");
    connection.SpecificOptions().Clear();
    // The query below connects implicitly and is expected to fail against port 1 with error code
    // 2003, flagged fatal.
    connection.SetPort(1);
    EXPECT_EQ(connection.Port(), 1);
    TUniQuery& query = Query();
    try {
        // Opening a query on a closed connection connects it first, so the connect error surfaces
        // here as an EUniError.
        RunQuery(query, u"select 1");
        FAIL() << "connected through port 1";
    } catch (const EUniError& error) {
        EXPECT_EQ(error.ErrorCode(), 2003);
        EXPECT_TRUE(error.IsFatalError());
    }
    EXPECT_FALSE(connection.Connected());
    // After the port is restored, the same query object connects and opens, so the failed attempt
    // left it reusable.
    connection.SetPort(server.port);
    RunQuery(query, u"select 1");
    EXPECT_TRUE(query.Active());
}

TEST_F(UniComponents, AServerErrorArrivesAsAUniErrorWithTheProviderErrorInside) {
    // A missing table comes back as a non-fatal EUniError. It carries the server's code and SQL
    // state, a message prefixed with that state, and the connection as its component. The query
    // stays closed while the connection remains open.
    TUniQuery& query = Query();
    try {
        RunQuery(query, u"select * from no_such_table");
        FAIL() << "no error";
    } catch (const EUniError& error) {
        EXPECT_EQ(error.ErrorCode(), 1146);
        EXPECT_EQ(error.SqlState(), "42S02");
        // rfind from position 0 checks that the message starts with the prefix.
        EXPECT_EQ(error.Message().rfind("42S02: Table '", 0), 0u) << error.Message();
        EXPECT_FALSE(error.IsFatalError());
        EXPECT_EQ(error.Component(), &connection);
        // InnerError holds an exception_ptr, and rethrowing it shows that the wrapped provider
        // error is an EDAError.
        EXPECT_THROW(std::rethrow_exception(error.InnerError()), EDAError);
    }
    EXPECT_FALSE(query.Active());
    EXPECT_TRUE(connection.Connected());
}

TEST_F(UniComponents, ComponentsWithoutAConnectionSaySo) {
    // Both components fail with the same message before any SQL is sent.
    TUniQuery query;
    query.SQL().Add(u"select 1");
    EXPECT_EQ(RaisedMessage([&] { query.Open(); }), "Connection is not defined");
    TUniSQL command;
    command.SQL().Add(u"do 1");
    EXPECT_EQ(RaisedMessage([&] { command.Execute(); }), "Connection is not defined");
}

// Components read from a resource act when they finish loading, in resource order: a query
// that finishes first connects the connection, which then finds itself connected.
TEST_F(UniComponents, LoadingAppliesRecordedValuesInResourceOrder) {
    // Values set between BeginLoading and Loaded are recorded, not applied, so neither the
    // connection nor the query becomes active yet. query.Loaded applies Active, which connects the
    // connection on demand and fills the memo. The later connection.Loaded finds it already
    // connected, so AfterConnect fires only once.
    int connects = 0;
    connection.AfterConnect = [&] { ++connects; };
    TUniQuery& query = Query();
    TDBMemo& memo = Memo(query, u"one");
    connection.BeginLoading();
    query.BeginLoading();
    connection.SetConnected(true);
    query.SetActive(true);
    // The SQL arrives after Active was recorded; since nothing runs before Loaded, the order of
    // these setters does not matter.
    query.SQL().Add(u"select 1 as one");
    EXPECT_FALSE(connection.Connected());
    EXPECT_FALSE(query.Active());

    query.Loaded();
    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(memo.Text(), u"1");
    connection.Loaded();
    EXPECT_EQ(connects, 1);
}

TEST_F(UniComponents, AConnectionDestroyedFirstLeavesItsQueriesClosedAndUnbound) {
    // Destroying a connection closes the queries bound to it and clears their Connection pointer,
    // so a later Open reports the missing connection.
    auto owner = std::make_unique<TUniConnection>();
    Configure(*owner);
    TUniQuery query;
    query.SetConnection(owner.get());
    query.SQL().Add(u"select 1");
    query.Open();
    owner.reset();
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.Connection(), nullptr);
    EXPECT_EQ(RaisedMessage([&] { query.Open(); }), "Connection is not defined");
}

// --- queries and the memo texts ------------------------------------------------------------------

TEST_F(UniComponents, MemosShowTheValueTextOfEveryFieldKind) {
    // The row covers integer, unsigned, floating, decimal, temporal, tinyint(1), char, varchar,
    // text, blob, Cyrillic and NULL columns. The cases show how each kind of value becomes memo
    // text.
    Execute(u"drop table if exists memo_kinds");
    Execute(
        u"create table memo_kinds (i int, n int, b bigint, u tinyint unsigned, f double, "
        u"d decimal(10,2), dt date, t time, ts datetime, midnight datetime, flag tinyint(1), "
        u"off tinyint(1), fixed char(6), var varchar(10), txt text, bin blob, cyr varchar(20), "
        u"nul int) default charset utf8mb4");
    // 9007199254740993 is 2^53 + 1, which a double cannot represent, so the expected text shows
    // bigint values are not passed through floating point.
    Execute(
        u"insert into memo_kinds values (42, -7, 9007199254740993, 200, 1.5, 12.30, "
        u"'2024-03-05', '14:05:09', '2024-03-05 14:05:09', '2024-03-05 00:00:00', 1, 0, "
        u"'ab  ', 'cd  ', 'long\ntext', 'bytes', 'Заказ №1', null)");
    // The rules shown: decimals drop trailing zeros (12.30 reads 12.3) and a datetime at midnight
    // shows only its date. tinyint(1) reads True or False, char loses trailing blanks while
    // varchar keeps them, and NULL reads empty.
    const struct {
        const char16_t* field;
        const char16_t* text;
    } cases[] = {
        {u"i", u"42"},
        {u"n", u"-7"},
        {u"b", u"9007199254740993"},
        {u"u", u"200"},
        {u"f", u"1.5"},
        {u"d", u"12.3"},
        {u"dt", u"05.03.2024"},
        {u"t", u"14:05:09"},
        {u"ts", u"05.03.2024 14:05:09"},
        {u"midnight", u"05.03.2024"},
        {u"flag", u"True"},
        {u"off", u"False"},
        {u"fixed", u"ab"},
        {u"var", u"cd  "},
        {u"txt", u"long\ntext"},
        {u"bin", u"bytes"},
        {u"cyr", u"Заказ №1"},
        {u"nul", u""},
    };
    TUniQuery& query = Query();
    for (const auto& c : cases) {
        // All memos are attached before the query opens; each finds its field when the query
        // activates.
        Memo(query, c.field);
    }
    RunQuery(query, u"select * from memo_kinds");
    // memos[i] matches cases[i] because the vector was empty before the loop and Memo appends in
    // case order.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(memos[i]->Text(), cases[i].text) << platform::Utf16ToUtf8(cases[i].field);
    }
    // Closing the query empties every memo, whatever its field.
    query.Close();
    for (const auto& memo : memos) {
        EXPECT_EQ(memo->Text(), u"");
    }
}

// A memo naming a field the result lacks makes the open raise with that memo's name. The memo
// created earlier still shows its value, 5.
TEST_F(UniComponents, AMemoOfAFieldTheResultLacksFailsWhenTheQueryOpens) {
    TUniQuery& query = Query();
    Memo(query, u"id");
    Memo(query, u"missing");
    EXPECT_EQ(RaisedMessage([&] { RunQuery(query, u"select 5 as id"); }),
              "DBMemo2: Field 'missing' not found");
    EXPECT_EQ(memos[0]->Text(), u"5");
}

// An empty result, a NULL value and a query matching no row all leave the memo empty; the query
// stays active on the empty table.
TEST_F(UniComponents, EmptyResultsNullsAndMissingRowsAllReadEmpty) {
    Execute(u"drop table if exists empty_table");
    Execute(u"create table empty_table (id int, name varchar(10))");
    TUniQuery& query = Query();
    TDBMemo& id = Memo(query, u"id");
    RunQuery(query, u"select * from empty_table");
    EXPECT_TRUE(query.Active());
    EXPECT_EQ(id.Text(), u"");
    Execute(u"insert into empty_table values (null, 'x')");
    RunQuery(query, u"select * from empty_table where name='x'");
    EXPECT_EQ(id.Text(), u"");
    RunQuery(query, u"select * from empty_table where name='y'");
    EXPECT_EQ(id.Text(), u"");
}

// Running identical text again queries the server anew, so the memo sees the update made between
// the two runs.
TEST_F(UniComponents, ReaddingTheSameTextRunsTheStatementAgain) {
    Execute(u"drop table if exists rerun");
    Execute(u"create table rerun (id int, status varchar(5))");
    Execute(u"insert into rerun values (1, 'no')");
    TUniQuery& query = Query();
    TDBMemo& status = Memo(query, u"status");
    RunQuery(query, u"select * from rerun where id=1");
    EXPECT_EQ(status.Text(), u"no");
    Execute(u"update rerun set status='yes' where id=1");
    RunQuery(query, u"select * from rerun where id=1");
    EXPECT_EQ(status.Text(), u"yes");
}

// FinalSQL joins the lines and removes trailing blanks, tabs and empty lines from the end of the
// text. Blanks inside the string literal survive, so the memo reads "a  ".
TEST_F(UniComponents, TheFinalTextLosesTrailingBlanksAndLineEnds) {
    TUniQuery& query = Query();
    TDBMemo& memo = Memo(query, u"x");
    query.SQL().Add(u"select 'a  ' as x  ");
    query.SQL().Add(u"  \t");
    query.SQL().Add(u"");
    EXPECT_EQ(query.FinalSQL(), u"select 'a  ' as x");
    query.Open();
    EXPECT_EQ(memo.Text(), u"a  ");
}

// Brace constructs are rewritten before the text is sent: function escapes, provider conditionals,
// date literals and {PROVIDER}. A double-quoted name resolves to the column x rather than to a
// string.
TEST_F(UniComponents, BraceConstructsReachTheServerInMySQLForm) {
    const struct {
        const char16_t* sql;
        const char16_t* text;
    } cases[] = {
        {u"select {fn CONCAT('ab', 'c')} as x", u"abc"},
        {u"select {if MYSQL}'mysql'{else}'other'{endif} as x", u"mysql"},
        {u"select {date '2024-03-05'} as x", u"05.03.2024"},
        {u"select {PROVIDER} as x from (select 'MySQL' as MySQL) t", u"MySQL"},
        {u"select \"x\" from (select 'quoted' as x) t", u"quoted"},
    };
    // One query and one memo serve all cases, because RunQuery clears and replaces the text each
    // time.
    TUniQuery& query = Query();
    TDBMemo& memo = Memo(query, u"x");
    for (const auto& c : cases) {
        RunQuery(query, c.sql);
        EXPECT_EQ(memo.Text(), c.text) << platform::Utf16ToUtf8(c.sql);
    }
}

// A macro is marked with & outside quotes, while the quoted '&value' stays as written. Lookup by
// name ignores case, since VALUE finds value. An inactive macro expands to nothing.
TEST_F(UniComponents, MacrosOfTheTextAreExpandedBeforeItRuns) {
    TUniQuery& query = Query();
    TDBMemo& memo = Memo(query, u"x");
    query.SQL().Add(u"select &value as x, '&value' as y &tail");
    ASSERT_EQ(query.Macros().Count(), 2);
    query.Macros().MacroByName(u"VALUE").Value = u"'макрос'";
    query.Macros().MacroByName(u"tail").Active = false;
    // Trailing blanks go before the macros are expanded.
    EXPECT_EQ(query.FinalSQL(), u"select 'макрос' as x, '&value' as y ");
    query.Open();
    EXPECT_EQ(memo.Text(), u"макрос");
}

// --- the command -----------------------------------------------------------------------------

TEST_F(UniComponents, TheCommandRunsStatementsAndCountsRows) {
    // RowsAffected counts the two rows the UPDATE changed out of three. The command also accepts a
    // SELECT whose rows go nowhere, and the count query afterwards checks both the update and that
    // the connection still works.
    Execute(u"drop table if exists print");
    Execute(u"create table print (id int, status varchar(5))");
    Execute(u"insert into print values (1, 'no'), (2, 'no'), (3, 'yes')");
    TUniSQL command;
    command.SetConnection(&connection);
    command.SQL().Add(u"UPDATE `print` SET status='yes' WHERE status='no'");
    command.Execute();
    EXPECT_EQ(command.RowsAffected(), 2);
    command.SQL().Clear();
    command.SQL().Add(u"SELECT * FROM `print` limit 1");
    command.Execute();
    TUniQuery& query = Query();
    TDBMemo& count = Memo(query, u"n");
    RunQuery(query, u"select count(*) as n from print where status='yes'");
    EXPECT_EQ(count.Text(), u"3");
}

// --- a lost connection ---------------------------------------------------------------------

TEST_F(UniComponents, ALostConnectionFailsOnceClosesEverythingAndReconnects) {
    // A second connection kills the server session behind the shared connection, using the session
    // id the first query read. The next statement raises one fatal error and fires AfterDisconnect
    // once. It also closes every open query and empties their memos. Running a query afterwards
    // reconnects to a session with a different id.
    TUniQuery& first = Query();
    TDBMemo& firstMemo = Memo(first, u"id");
    RunQuery(first, u"select connection_id() as id");
    // The memo text is the session id, reused as the argument of kill below.
    const String victim = firstMemo.Text();
    TUniQuery& second = Query();
    TDBMemo& secondMemo = Memo(second, u"x");
    RunQuery(second, u"select 'open' as x");
    int disconnects = 0;
    connection.AfterDisconnect = [&] { ++disconnects; };

    // The kill must run on a session other than the one it ends, hence a separate connection.
    TUniConnection killer;
    Configure(killer);
    TUniSQL kill;
    kill.SetConnection(&killer);
    kill.SQL().Add(u"kill " + victim);
    kill.Execute();

    TUniQuery& third = Query();
    try {
        RunQuery(third, u"select 1 as x");
        FAIL() << "the killed connection answered";
    } catch (const EUniError& error) {
        EXPECT_TRUE(error.IsFatalError()) << error.what();
        // The test accepts either of two fatal codes, 2013 or 2006, for the killed session.
        EXPECT_TRUE(error.ErrorCode() == 2013 || error.ErrorCode() == 2006) << error.ErrorCode();
    }
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(connection.Connected());
    EXPECT_FALSE(first.Active());
    EXPECT_FALSE(second.Active());
    EXPECT_EQ(firstMemo.Text(), u"");
    EXPECT_EQ(secondMemo.Text(), u"");

    // Reopening connects again, and a different id shows that the session is a new one.
    RunQuery(first, u"select connection_id() as id");
    EXPECT_TRUE(connection.Connected());
    EXPECT_NE(firstMemo.Text(), victim);
}

}  // namespace
