/*
 * Checks how the components recover when the server breaks off a statement. Each instantiation
 * uses a scripted FakeServer whose first session misbehaves after reading the statement: it stays
 * silent, cuts a result after two rows, or sends a row over the packet limit. Its second session
 * answers normally. The query or command must fail once with a fatal EUniError of the expected
 * code and message start, and the client must close the broken session and end up disconnected.
 * The next query must then reconnect and read the second script's value. The scripts report what
 * they saw through shared_ptr state that the test reads after resetting the server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data_access/components/uni.h"
#include "data_access/mysql/mysql_uni_provider.h"
#include "platform/field.h"
#include "platform/text_encoding.h"
#include "tests/support/fake_server.h"

namespace {

using namespace data_access;
using test_support::Bytes;
using test_support::FakeConnection;
using test_support::FakeServer;

// How long a script waits for the client to close: far beyond the 1 s command timeout.
constexpr std::chrono::seconds ServerPatience{10};
// The connection's packet limit in these tests.
constexpr std::size_t PacketLimit = 1024;

using test_support::Append;
using test_support::LengthEncodedString;

// A one-column result header and the first rows, without the end of the result when cut.
Bytes Result(std::initializer_list<Bytes> rows, bool cut) {
    // Frames a one-column text result: column count 1, one column definition, an EOF marker, the
    // rows, and a closing EOF unless cut. Sequence numbers start at 1 and rise per packet, so two
    // rows with cut give five packets numbered 1 to 5.
    std::vector<Bytes> packets = {{1},
                                  test_support::ColumnDefinition41({.table = "t",
                                                                    .orgTable = "t",
                                                                    .name = "x",
                                                                    .orgName = "x",
                                                                    .charset = 33,
                                                                    .length = 30,
                                                                    .type = 253}),
                                  test_support::EofPacket()};
    packets.insert(packets.end(), rows.begin(), rows.end());
    if (!cut) {
        packets.push_back(test_support::EofPacket());
    }
    Bytes stream;
    std::uint8_t sequence = 1;
    for (const Bytes& packet : packets) {
        Append(stream, test_support::Packet(sequence++, packet));
    }
    return stream;
}

// Sends the greeting as packet 0, reads the client's login reply, and accepts it with an OK
// numbered 2.
void LogIn(FakeConnection& connection) {
    connection.SendPacket(0, test_support::Greeting());
    connection.ReceivePacket();
    connection.SendPacket(2, test_support::OkPacket());
}

// The statement the client sends next, without its command byte.
std::string Statement(FakeConnection& connection) {
    // An empty packet yields an empty string; otherwise the first byte, the command code, is
    // dropped.
    const Bytes packet = connection.ReceivePacket();
    return packet.empty() ? std::string() : std::string(packet.begin() + 1, packet.end());
}

// What the first connection's server does after reading the statement.
using Misbehaviour = void (*)(FakeConnection&);

// Sends nothing, so the client can only give up through its one-second command timeout.
void SaysNothing(FakeConnection&) {}

// Never sends the closing EOF, so the client keeps waiting for rows until its timeout.
void StopsAfterTwoRows(FakeConnection& connection) {
    connection.SendRaw(Result({LengthEncodedString("1"), LengthEncodedString("2")}, true));
}

// A 1024-byte value plus its 3-byte length prefix makes a 1027-byte packet, above the 1024-byte
// limit the client is given.
void SendsARowOverTheLimit(FakeConnection& connection) {
    connection.SendRaw(Result({LengthEncodedString(std::string(PacketLimit, 'v'))}, false));
}

enum class Component { Query, Command };

// name labels the instantiation; code and text give the expected error number and the required
// message prefix.
struct LostCase {
    const char* name;
    Component component;
    Misbehaviour misbehaviour;
    int code;
    const char* text;
};

class UniLostConnection : public ::testing::TestWithParam<LostCase> {};

TEST_P(UniLostConnection, FailsOnceWithAFatalErrorAndTheNextStatementReconnects) {
    const LostCase c = GetParam();
    // The scripts capture these shared_ptrs by value and write into them on the server side.
    // clientClosed is atomic because it is written there and read here.
    auto firstStatement = std::make_shared<std::string>();
    auto clientClosed = std::make_shared<std::atomic<bool>>(false);
    auto secondStatement = std::make_shared<std::string>();
    auto server = std::make_unique<FakeServer>(std::vector<FakeServer::Script>{
        [c, firstStatement, clientClosed](FakeConnection& connection) {
            LogIn(connection);
            *firstStatement = Statement(connection);
            // After misbehaving, the script waits up to ServerPatience for the client to close;
            // true means the client dropped the broken session itself.
            c.misbehaviour(connection);
            *clientClosed = connection.AwaitClose(ServerPatience);
        },
        [secondStatement](FakeConnection& connection) {
            LogIn(connection);
            *secondStatement = Statement(connection);
            // The second session answers the reconnecting query with a single row holding 7.
            connection.SendRaw(Result({LengthEncodedString("7")}, false));
            connection.AwaitClose(ServerPatience);
        }});
    mysql::RegisterMySQLUniProvider();
    TUniConnection connection(u"UniConnection1");
    connection.SetProviderName(u"MySQL");
    connection.SetServer(u"127.0.0.1");
    connection.SetPort(server->Port());
    connection.SetUsername(u"app");
    connection.SetDatabase(u"shop");
    connection.LoginPrompt = false;
    // Sets the client's packet limit to PacketLimit, the size SendsARowOverTheLimit exceeds.
    connection.SpecificOptions().Add(u"MySQL.MaxAllowedPacket=" +
                                     platform::Utf8ToUtf16(std::to_string(PacketLimit)));

    try {
        if (c.component == Component::Query) {
            TUniQuery query(u"UniQuery1");
            query.SetConnection(&connection);
            // The one-second command timeout bounds the wait in the silent and cut cases.
            // ServerPatience is far longer, so the client always gives up before the server
            // closes.
            query.SpecificOptions().Add(u"MySQL.CommandTimeout=1");
            query.SQL().Add(u"select x from t");
            query.Open();
        } else {
            TUniSQL command(u"UniSQL1");
            command.SetConnection(&connection);
            command.SpecificOptions().Add(u"MySQL.CommandTimeout=1");
            command.SQL().Add(u"select x from t");
            command.Execute();
        }
        FAIL() << "the statement succeeded";
    } catch (const EUniError& error) {
        EXPECT_EQ(error.ErrorCode(), c.code);
        EXPECT_EQ(std::string(error.what()).substr(0, std::strlen(c.text)), c.text) << error.what();
        EXPECT_TRUE(error.IsFatalError());
    }
    // The fatal error leaves the connection disconnected without any explicit Disconnect.
    EXPECT_FALSE(connection.Connected());

    TUniQuery next(u"UniQuery2");
    next.SetConnection(&connection);
    next.SQL().Add(u"select 7 as x");
    // Opening connects on demand, which reaches the second script.
    next.Open();
    EXPECT_TRUE(connection.Connected());
    ASSERT_EQ(next.Fields().size(), 1u);
    EXPECT_EQ(next.Fields()[0]->AsString(), u"7");
    next.Close();
    connection.Disconnect();
    // Reset before the checks below, which read what both scripts stored.
    server.reset();
    EXPECT_EQ(*firstStatement, "select x from t");
    EXPECT_TRUE(*clientClosed) << "the client kept the first connection open";
    EXPECT_EQ(*secondStatement, "select 7 as x");
}

// The generator lambda names each instantiation after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Servers, UniLostConnection,
    ::testing::Values(LostCase{"QueryNeverAnswered", Component::Query, SaysNothing, 2013,
                               "Lost connection to MySQL server during query"},
                      LostCase{"CommandNeverAnswered", Component::Command, SaysNothing, 2013,
                               "Lost connection to MySQL server during query"},
                      LostCase{"RowsStopInTheMiddle", Component::Query, StopsAfterTwoRows, 2013,
                               "Lost connection to MySQL server during query"},
                      LostCase{"RowOverThePacketLimit", Component::Query, SendsARowOverTheLimit,
                               2020, "Got packet bigger than 'max_allowed_packet'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
