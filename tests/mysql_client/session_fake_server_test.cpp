/*
 * Drives the MySQL client facade against a scripted fake server over a real socket, and checks
 * both the bytes the client writes and the state it keeps. Each test passes
 * FakeServerSession::Serve a script that runs on the server side, then calls the facade from the
 * test body. The script checks each client packet and its sequence number with Expect, sends
 * answers with SendPacket or Answer, and ends with ExpectQuit or DrainUntilClosed. The helpers
 * above the fixture build the expected login responses, result sets and challenges from the same
 * scramble functions the client uses. Parameterized suites list their cases as structs whose
 * PrintTo prints only the name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mysql_client/mysql_api.h"
#include "mysql_client/mysql_errors.h"
#include "mysql_client/scramble.h"
#include "platform/exceptions.h"
#include "tests/support/fake_server.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/temp_file.h"

namespace {

using namespace mysql_client;
using test_support::AfterScramble8;
using test_support::Append;
using test_support::Bytes;
using test_support::ColumnDefinition41;
using test_support::Concat;
using test_support::CutGreeting;
using test_support::EofPacket;
using test_support::FakeConnection;
using test_support::FakeServer;
using test_support::Greeting;
using test_support::GreetingFields;
using test_support::Hex;
using test_support::Le;
using test_support::LengthEncodedString;
using test_support::Nul;
using test_support::OkPacket;
using test_support::Pattern;
using test_support::TempFile;
using test_support::ToBytes;

// What every 4.1 login carries besides the caller's flags.
constexpr std::uint32_t BaseFlags = 0x3A285 | CLIENT_CONNECT_WITH_DB;
// The greeting capability word most cases use; cases clear single bits of it, such as
// CLIENT_PROTOCOL_41, CLIENT_SECURE_CONNECTION, CLIENT_COMPRESS or CLIENT_CONNECT_WITH_DB, to
// reach the older response layouts and login paths.
constexpr std::uint16_t AllCapabilities = 0xF7FF;  // everything but TLS
// A 4.1 server without secure connections: the client answers a password with the old scramble,
// and any further authentication request from it fails the login with 2012.
constexpr std::uint16_t NoSecureConnection = AllCapabilities & ~CLIENT_SECURE_CONNECTION;
// Charset numbers in the response. Per the cases below, only the exact lowercase name utf8 selects
// Utf8Number; utf8mb4, UTF8 or no name at all give Latin1Number.
constexpr std::uint8_t Utf8Number = 33;
constexpr std::uint8_t Latin1Number = 8;
// 1073741824 is 2^30, the limit the login response carries unless MYSQL_OPT_MAX_ALLOWED_PACKET
// sets another, as the packet-limit test shows.
constexpr std::uint32_t MaxPacketSize = 1073741824;
// Built once and shared by every result set; it both closes the column definitions and ends the
// rows.
const Bytes EndPacket = EofPacket();
// Start of every error 2027 message; the tests also require some detail text after it.
const std::string MalformedPrefix = "Malformed packet\r\n";

// --- greetings and login responses ------------------------------------------------------------

GreetingFields Fields(std::uint16_t capabilities) {
    // Starts from the default greeting and changes only capabilities and status, so the scramble
    // stays the one Scramble20 reads.
    GreetingFields fields;
    fields.capabilities = capabilities;
    fields.status = 3;  // not the client's default, so that taking it over shows
    return fields;
}

// The scramble of a default GreetingFields, held static so the returned pointer stays valid after
// the call. Expected answers are computed from it because greetings built from default fields
// carry the same scramble.
const std::uint8_t* Scramble20() {
    static const GreetingFields fields;
    return fields.scramble;
}

// The 4.1 password part: a length byte of 20, then the 20-byte ComputeScramble41 digest, 21 bytes
// in all.
Bytes Part41(std::string_view password, const std::uint8_t* scramble20) {
    const Sha1Digest response = ComputeScramble41(password, scramble20);
    Bytes bytes = {20};
    bytes.insert(bytes.end(), response.begin(), response.end());
    return bytes;
}

// The pre-4.1 password part: the ComputeScramble323 bytes followed by a NUL, because this form
// ends the password with a terminator instead of starting it with a length byte.
Bytes Part323(std::string_view password, const std::uint8_t* scramble8) {
    const auto response = ComputeScramble323(password, scramble8);
    Bytes bytes(response.begin(), response.end());
    bytes.push_back(0);
    return bytes;
}

// Sent for a password when the greeting carried only the 8-byte scramble.
const Bytes PlaceholderPart = {0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0};
// An empty password is the single zero byte in every layout: a zero length byte in the 4.1 form, a
// bare terminator in the old one.
const Bytes EmptyPart = {0};

// Expected 4.1 login response: 4-byte little-endian flags, 4-byte packet limit, one charset byte,
// 23 zero filler bytes, the NUL-ended user, the password part as given, and the NUL-ended database
// only when db is set. For user app, an empty password and db shop that is 4+4+1+23+4+1+5 = 42
// bytes.
Bytes Response41(std::uint32_t flags, std::uint8_t charset, std::string_view user,
                 const Bytes& password, std::optional<std::string_view> db,
                 std::uint32_t maxPacket = MaxPacketSize) {
    Bytes bytes =
        Concat({Le(flags, 4), Le(maxPacket, 4), {charset}, Bytes(23, 0), Nul(user), password});
    if (db) {
        Append(bytes, Nul(*db));
    }
    return bytes;
}

// Expected pre-4.1 response: a 2-byte flags word and three zero bytes, then user, password part
// and optional database as in Response41, with no charset byte and no filler.
Bytes ResponseOld(std::uint32_t flags, std::string_view user, const Bytes& password,
                  std::optional<std::string_view> db) {
    Bytes bytes = Concat({Le(flags, 2), Bytes(3, 0), Nul(user), password});
    if (db) {
        Append(bytes, Nul(*db));
    }
    return bytes;
}

// --- result sets ------------------------------------------------------------------------------

// A 4.1 column definition whose fixed block keeps its first blockLength bytes.
Bytes ColumnDefinition(std::string_view name, std::uint8_t type, std::uint32_t length = 11,
                       std::uint16_t flags = 0, std::uint8_t decimals = 0,
                       std::uint16_t charset = 63, std::size_t blockLength = 12) {
    // orgName is the name plus _org, which the result-set test reads back as OrgName. The default
    // blockLength 12 keeps the whole fixed block, and smaller values cut it short for the
    // malformed cases.
    return ColumnDefinition41({.name = std::string(name),
                               .orgName = std::string(name) + "_org",
                               .charset = charset,
                               .length = length,
                               .type = type,
                               .flags = flags,
                               .decimals = decimals,
                               .blockLength = blockLength});
}

// A result set of two text columns and these rows.
std::vector<Bytes> TwoColumnResult(std::initializer_list<Bytes> rows) {
    // Packets in reply order: the column count 2, two definitions, the EOF after the definitions,
    // the given rows, and a closing EOF. Answer numbers them from sequence 1.
    std::vector<Bytes> packets = {{2},
                                  ColumnDefinition("a", MYSQL_TYPE_VAR_STRING),
                                  ColumnDefinition("b", MYSQL_TYPE_VAR_STRING),
                                  EndPacket};
    packets.insert(packets.end(), rows.begin(), rows.end());
    packets.push_back(EndPacket);
    return packets;
}

// --- the server side --------------------------------------------------------------------------

// The client's next packet, which must carry this sequence number.
Bytes Expect(FakeConnection& connection, std::uint8_t sequence) {
    // Checks with EXPECT rather than ASSERT, so a wrong packet is reported while the script goes
    // on and still returns whatever payload was read.
    Bytes payload = connection.ReceivePacket();
    EXPECT_FALSE(connection.Closed())
        << "the client closed instead of sending packet " << int(sequence);
    // Sequence numbers count up across a login and restart at 0 for each command, so 1 is the
    // login response and 3 the reply to a server's further request.
    EXPECT_EQ(connection.LastSequence(), sequence);
    return payload;
}

// The client has nothing left to say but the quit command.
void ExpectQuit(FakeConnection& connection) {
    // The first packet, if one comes, must be the one-byte quit command 01 at sequence 0, since
    // quit starts a new command. A client that simply closes also passes.
    const Bytes payload = connection.ReceivePacket();
    if (!connection.Closed()) {
        EXPECT_EQ(Hex(payload), "01") << "sequence " << int(connection.LastSequence());
        EXPECT_EQ(connection.LastSequence(), 0);
    }
    // Reads out anything that follows until the close, so the script ends only once the client has
    // gone.
    while (!connection.Closed()) {
        connection.ReceivePacket();
    }
}

// Waits for the client to close without reading its packets (compressed ones, for instance).
void DrainUntilClosed(FakeConnection& connection) {
    while (!connection.Closed()) {
        connection.ReceivePacket();
    }
}

// A minimal login for tests about later commands: the greeting at sequence 0, a response at 1
// whose bytes are not checked, then OK at 2.
void LogIn(FakeConnection& connection, const GreetingFields& fields = {}) {
    connection.SendPacket(0, Greeting(fields));
    Expect(connection, 1);
    connection.SendPacket(2, OkPacket());
}

// Sends a command's answer packets with sequence numbers from 1, in one write: packet by packet,
// the fake server's small writes would wait on the client's delayed acknowledgements.
void Answer(FakeConnection& connection, const std::vector<Bytes>& packets) {
    Bytes stream;
    // Starts at 1 because the client's command was packet 0; a uint8_t wraps after 255, which none
    // of these answers reach.
    std::uint8_t sequence = 1;
    for (const Bytes& packet : packets) {
        Append(stream, test_support::Packet(sequence++, packet));
    }
    connection.SendRaw(stream);
}

// A text query is the command byte 3 followed by the statement's bytes, with no terminator or
// length. Both sides are compared in hex so a failure shows them.
void ExpectQuery(FakeConnection& connection, std::string_view statement) {
    EXPECT_EQ(Hex(Expect(connection, 0)), Hex(Concat({{3}, ToBytes(statement)})));
}

// One facade session against one scripted server. Scripts capture by value: they may still run
// after the test body's locals are gone, until TearDown closes the session.
class FakeServerSession : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh session, and Connect reuses it, so options set here and in the
        // test body apply to the connection.
        s = api.mysql_init();
        // A client waiting for a packet the script never sends fails instead of hanging.
        api.mysql_options(s, MYSQL_OPT_CONNECT_TIMEOUT, 2);
        api.mysql_options(s, MYSQL_OPT_READ_TIMEOUT, 2);
    }

    void TearDown() override {
        // Closing first ends scripts that wait for the client; then the server joins its thread.
        api.mysql_close(s);
        server.reset();
    }

    // Must run before Connect, which reads the port from server.
    void Serve(FakeServer::Script script) {
        server = std::make_unique<FakeServer>(std::move(script));
    }

    // Connects to the local fake server as user app with database shop unless told otherwise. The
    // facade returns s on success and null on failure, and the tests compare against both.
    PMYSQL Connect(std::string_view password = "", std::uint32_t flags = 0,
                   std::string_view user = "app", std::string_view db = "shop") {
        return api.mysql_real_connect(s, "127.0.0.1", user, password, db, server->Port(), "",
                                      flags);
    }

    // Passes pointer and length, so statements with embedded NULs are sent whole.
    int Query(std::string_view statement) {
        return api.mysql_real_query(s, statement.data(), statement.size());
    }

    std::string Error() { return api.mysql_error(s); }

    // The session's error is code with a message that starts with prefix and names part.
    void ExpectError(unsigned code, const std::string& prefix, const std::string& part = {}) {
        // Checks the code first, then the message: prefix must match from the start and part may
        // occur anywhere. An empty part always matches, because finding an empty string returns 0.
        EXPECT_EQ(api.mysql_errno(s), code);
        const std::string message = Error();
        EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
        EXPECT_NE(message.find(part), std::string::npos) << message;
    }

    // The facade's direct API, used for every call in the fixture and the tests.
    TMySQLAPIDirect& api = MyAPIDirect();
    PMYSQL s = nullptr;
    std::unique_ptr<FakeServer> server;
};

// --- the login response -----------------------------------------------------------------------

enum class GreetingEnd { Whole, AfterCapabilities };

struct ResponseCase {
    const char* name;
    std::uint16_t capabilities;
    GreetingEnd end;
    std::string charset;  // MYSQL_SET_CHARSET_NAME; not set when empty
    std::string user;
    std::string password;
    // Flags passed to mysql_real_connect; the cases show which of them reach the response and
    // which are dropped.
    std::uint32_t clientflag;
    Bytes expected;
    // The status the session should keep: 3 from Fields when the greeting is whole, and 2, the
    // client's own value, when the greeting ends before its status field.
    std::uint32_t serverStatus;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const ResponseCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case pins down one rule: the charset choice, which password part follows from secure
// connections and protocol 4.1, when the database is left out, and which requested flags reach the
// wire.
std::vector<ResponseCase> ResponseCases() {
    const std::uint8_t* scramble = Scramble20();
    // A server with neither protocol 4.1 nor secure connections, which gets the old response
    // layout and the old scramble.
    constexpr std::uint16_t Old = AllCapabilities & ~CLIENT_PROTOCOL_41 & ~CLIENT_SECURE_CONNECTION;
    // Without CLIENT_CONNECT_WITH_DB the response leaves out the database even though Connect
    // passes shop; the flags word still equals BaseFlags.
    constexpr std::uint16_t NoDb = AllCapabilities & ~CLIENT_CONNECT_WITH_DB;
    constexpr auto Whole = GreetingEnd::Whole;
    // The greeting ends right after the capability bytes, so the client has only the 8-byte
    // scramble and no status. With a password and secure connections it then sends
    // PlaceholderPart, and the expected status stays 2.
    constexpr auto Cut = GreetingEnd::AfterCapabilities;
    return {
        {"EmptyPasswordUtf8", AllCapabilities, Whole, "utf8", "app", "", 0,
         Response41(BaseFlags, Utf8Number, "app", EmptyPart, "shop"), 3},
        {"Scramble41Latin1", AllCapabilities, Whole, "latin1", "app", "secret", 0,
         Response41(BaseFlags, Latin1Number, "app", Part41("secret", scramble), "shop"), 3},
        {"CharsetNameOtherThanUtf8", AllCapabilities, Whole, "utf8mb4", "app", "", 0,
         Response41(BaseFlags, Latin1Number, "app", EmptyPart, "shop"), 3},
        {"CharsetNameInCapitals", AllCapabilities, Whole, "UTF8", "app", "", 0,
         Response41(BaseFlags, Latin1Number, "app", EmptyPart, "shop"), 3},
        {"CharsetNotSet", AllCapabilities, Whole, "", "app", "", 0,
         Response41(BaseFlags, Latin1Number, "app", EmptyPart, "shop"), 3},
        {"EightBitUserAndPassword", AllCapabilities, Whole, "utf8", "\xC3\xBCser",
         "p\xC3\xA4ss word", 0,
         Response41(BaseFlags, Utf8Number, "\xC3\xBCser", Part41("p\xC3\xA4ss word", scramble),
                    "shop"),
         3},
        {"NoDatabaseWithoutConnectWithDb", NoDb, Whole, "utf8", "app", "secret", 0,
         Response41(BaseFlags, Utf8Number, "app", Part41("secret", scramble), std::nullopt), 3},
        {"RequestedFlagsAdded", AllCapabilities, Whole, "utf8", "app", "",
         CLIENT_FOUND_ROWS | CLIENT_INTERACTIVE,
         Response41(0x3A68F, Utf8Number, "app", EmptyPart, "shop"), 3},
        {"CompressionKeptWhenOffered", AllCapabilities, Whole, "utf8", "app", "", CLIENT_COMPRESS,
         Response41(0x3A2AD, Utf8Number, "app", EmptyPart, "shop"), 3},
        {"CompressionDroppedWhenNotOffered", AllCapabilities & ~CLIENT_COMPRESS, Whole, "utf8",
         "app", "", CLIENT_COMPRESS, Response41(0x3A28D, Utf8Number, "app", EmptyPart, "shop"), 3},
        {"PreSecureServerGetsOldScramble", NoSecureConnection, Whole, "utf8", "app", "secret", 0,
         Response41(BaseFlags, Utf8Number, "app", Part323("secret", scramble), "shop"), 3},
        {"PreSecureServerEmptyPassword", NoSecureConnection, Whole, "utf8", "app", "", 0,
         Response41(BaseFlags, Utf8Number, "app", EmptyPart, "shop"), 3},
        {"GreetingEndingAfterCapabilities", AllCapabilities, Cut, "utf8", "app", "secret", 0,
         Response41(BaseFlags, Utf8Number, "app", PlaceholderPart, "shop"), 2},
        {"GreetingEndingAfterCapabilitiesEmptyPassword", AllCapabilities, Cut, "utf8", "app", "", 0,
         Response41(BaseFlags, Utf8Number, "app", EmptyPart, "shop"), 2},
        {"GreetingEndingAfterCapabilitiesPreSecure", NoSecureConnection, Cut, "utf8", "app",
         "secret", 0, Response41(BaseFlags, Utf8Number, "app", Part323("secret", scramble), "shop"),
         2},
        {"Pre41ServerOldLayout", Old, Whole, "utf8", "app", "secret", 0,
         ResponseOld(0xA08D, "app", Part323("secret", scramble), "shop"), 3},
        {"Pre41ServerOldLayoutEmptyPassword", Old, Whole, "utf8", "app", "", 0,
         ResponseOld(0xA08D, "app", EmptyPart, "shop"), 3},
        {"Pre41ServerOldLayoutNoDatabase", Old & ~CLIENT_CONNECT_WITH_DB, Whole, "utf8", "app",
         "secret", 0, ResponseOld(0xA08D, "app", Part323("secret", scramble), std::nullopt), 3},
        {"Pre41ServerWithSecureConnection", AllCapabilities & ~CLIENT_PROTOCOL_41, Whole, "utf8",
         "app", "secret", 0, ResponseOld(0xA08D, "app", Part41("secret", scramble), "shop"), 3},
        // Flags above the lower 16 bits have no room in the old layout.
        {"Pre41ServerDropsHighFlags", Old, Whole, "utf8", "app", "", CLIENT_MULTI_STATEMENTS,
         ResponseOld(0xA08D, "app", EmptyPart, "shop"), 3},
    };
}

class HandshakeResponse : public FakeServerSession,
                          public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(HandshakeResponse, CarriesFlagsCharsetUserPasswordAndDatabase) {
    const ResponseCase c = GetParam();
    Serve([c](FakeConnection& connection) {
        const GreetingFields fields = Fields(c.capabilities);
        // The cut greeting keeps AfterScramble8(fields) + 3 bytes: everything through the 8-byte
        // scramble, one byte more and the two capability bytes.
        connection.SendPacket(0, c.end == GreetingEnd::Whole
                                     ? Greeting(fields)
                                     : CutGreeting(fields, AfterScramble8(fields) + 3));
        EXPECT_EQ(Hex(Expect(connection, 1)), Hex(c.expected));
        connection.SendPacket(2, OkPacket());
        // When compression is both offered and requested, the client frames packets compressed
        // after the OK. ExpectQuit cannot read those, so the script only waits for the close.
        if ((c.clientflag & c.capabilities & CLIENT_COMPRESS) != 0) {
            DrainUntilClosed(connection);
        } else {
            ExpectQuit(connection);
        }
    });
    // An empty charset leaves the option unset (the CharsetNotSet case), which still yields
    // Latin1Number.
    if (!c.charset.empty()) {
        api.mysql_options(s, MYSQL_SET_CHARSET_NAME, c.charset);
    }
    ASSERT_EQ(Connect(c.password, c.clientflag, c.user), s) << Error();
    EXPECT_EQ(api.mysql_errno(s), 0u);
    // The session stores the greeting's capability word as sent, including bits the client does
    // not use.
    EXPECT_EQ(s->serverCapabilities, c.capabilities);
    EXPECT_EQ(s->serverStatus, c.serverStatus);
    // Thread id and version come before the capabilities in the greeting, so the cut cases are
    // checked for them too.
    EXPECT_EQ(api.mysql_thread_id(s), 42u);
    EXPECT_EQ(api.mysql_get_server_info(s), "10.11.0-fake");
}

// Names each instance after its case, so a failure reads as
// Greetings/HandshakeResponse.CarriesFlagsCharsetUserPasswordAndDatabase/EmptyPasswordUtf8.
INSTANTIATE_TEST_SUITE_P(Greetings, HandshakeResponse, ::testing::ValuesIn(ResponseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- greetings the client refuses -------------------------------------------------------------

struct BadGreetingCase {
    const char* name;
    Bytes greeting;
    unsigned code;
    std::string message;  // exact, or for 2027 the start
};

void PrintTo(const BadGreetingCase& c, std::ostream* os) {
    *os << c.name;
}

// A greeting with protocol version 9 fails with 2007 and an exact message. One cut 3 bytes before
// the end of the 8-byte scramble fails as malformed, 2027.
std::vector<BadGreetingCase> BadGreetingCases() {
    GreetingFields version9;
    version9.protocolVersion = 9;
    const GreetingFields fields;
    const std::size_t p = AfterScramble8(fields);
    return {
        {"ProtocolVersion9", Greeting(version9), 2007,
         "Protocol mismatch. Server Version = 9 Client Version = 10"},
        {"CutInsideScramble", CutGreeting(fields, p - 3), 2027, MalformedPrefix},
    };
}

class BadGreeting : public FakeServerSession,
                    public ::testing::WithParamInterface<BadGreetingCase> {};

TEST_P(BadGreeting, FailsTheConnectWithoutALoginResponse) {
    const BadGreetingCase c = GetParam();
    // The client must give up right after the greeting and send no login response, so the first
    // thing the script reads is either quit or the close.
    Serve([c](FakeConnection& connection) {
        connection.SendPacket(0, c.greeting);
        ExpectQuit(connection);
    });
    EXPECT_EQ(Connect("secret"), nullptr);
    EXPECT_EQ(api.mysql_errno(s), c.code);
    // For 2027 only the prefix is fixed, and a non-empty detail must follow, so the message must
    // be longer than the prefix.
    if (c.code == CR_MALFORMED_PACKET) {
        ExpectError(c.code, c.message);
        EXPECT_GT(Error().size(), c.message.size()) << "no detail";
    } else {
        EXPECT_EQ(Error(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Greetings, BadGreeting, ::testing::ValuesIn(BadGreetingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a server that stops answering during the login -------------------------------------------

enum class StopsAt { Greeting, LoginResponse };

struct SilentLoginCase {
    const char* name;
    StopsAt stopsAt;
};

class SilentLogin : public FakeServerSession,
                    public ::testing::WithParamInterface<SilentLoginCase> {};

TEST_P(SilentLogin, FailsAsALostConnectionWithinTheConnectTimeout) {
    const StopsAt stopsAt = GetParam().stopsAt;
    // Shared with the script through a shared_ptr, so the flag outlives the script's copy of the
    // lambda and can be read after the server thread has ended.
    auto clientGaveUp = std::make_shared<std::atomic<bool>>(false);
    Serve([stopsAt, clientGaveUp](FakeConnection& connection) {
        if (stopsAt == StopsAt::LoginResponse) {
            connection.SendPacket(0, Greeting());
            Expect(connection, 1);
        }
        // Ten times the client's limit: a client without one would outwait this server.
        *clientGaveUp = connection.AwaitClose(std::chrono::seconds(10));
    });
    // Overrides the fixture's 2 seconds; the script's ten-second wait counts on this 1-second
    // limit.
    api.mysql_options(s, MYSQL_OPT_CONNECT_TIMEOUT, 1);
    EXPECT_EQ(Connect(), nullptr);
    // A silent server and one that goes quiet after the login response both surface as
    // CR_SERVER_LOST with the same text.
    ExpectError(CR_SERVER_LOST, "Lost connection to MySQL server during query");
    // Destroying the server joins its thread, so clientGaveUp has its final value when it is read
    // below.
    server.reset();
    EXPECT_TRUE(*clientGaveUp) << "the client waited until the server closed the connection";
}

INSTANTIATE_TEST_SUITE_P(Stops, SilentLogin,
                         ::testing::Values(SilentLoginCase{"BeforeTheGreeting", StopsAt::Greeting},
                                           SilentLoginCase{"AfterTheLoginResponse",
                                                           StopsAt::LoginResponse}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the packet limit -------------------------------------------------------------------------

TEST_F(FakeServerSession, LoginAnnouncesTheSessionsPacketLimit) {
    // 64 MiB is accepted by the option; 0 and -1 are refused below and leave the default in place.
    constexpr std::uint32_t Limit = 64 * 1024 * 1024;
    Serve([](FakeConnection& connection) {
        connection.SendPacket(0, Greeting());
        EXPECT_EQ(Hex(Expect(connection, 1)),
                  Hex(Response41(BaseFlags, Latin1Number, "app", EmptyPart, "shop", Limit)));
        connection.SendPacket(2, OkPacket());
        ExpectQuit(connection);
    });
    EXPECT_NE(api.mysql_options(s, MYSQL_OPT_MAX_ALLOWED_PACKET, 0), 0);
    EXPECT_NE(api.mysql_options(s, MYSQL_OPT_MAX_ALLOWED_PACKET, -1), 0);
    // Refused values must not change the limit, so the net layer still holds its default.
    EXPECT_EQ(s->net.GetMaxAllowedPacket(), TMySqlNet::MaxAllowedPacket);
    EXPECT_EQ(api.mysql_options(s, MYSQL_OPT_MAX_ALLOWED_PACKET, int(Limit)), 0);
    EXPECT_EQ(Connect(), s) << Error();
}

class EndlessGreeting : public FakeServerSession,
                        public ::testing::WithParamInterface<std::size_t> {};

// The server streams continuation packets instead of a greeting, up to this much before it
// gives up: far more than a limited client takes in.
constexpr std::size_t EndlessStreamCap = 256 * 1024 * 1024;
// What the socket buffers of both ends may hold besides what the client read.
constexpr std::size_t SocketBuffers = 40 * 1024 * 1024;

TEST_P(EndlessGreeting, StopsAtThePacketLimitAndCloses) {
    const std::size_t limit = GetParam();
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    Serve([sent](FakeConnection& connection) {
        // Each packet claims the largest length, 0xFFFFFF in its three length bytes, which the
        // protocol reads as a payload that continues in the next packet, so no greeting ever
        // completes.
        Bytes packet(4 + TMySqlNet::MaxPacketLength, 0);
        packet[0] = packet[1] = packet[2] = 0xFF;
        // The sequence byte wraps after 255. The loop ends at the cap, or when the client stops
        // taking bytes.
        for (std::uint8_t sequence = 0; *sent < EndlessStreamCap; ++sequence) {
            packet[3] = sequence;
            const std::size_t taken = connection.SendRaw(packet);
            *sent += taken;
            // A short write means the client has closed its socket; the partial count is already
            // added to sent.
            if (taken < packet.size()) {
                break;
            }
        }
    });
    api.mysql_options(s, MYSQL_OPT_MAX_ALLOWED_PACKET, int(limit));
    EXPECT_EQ(Connect(), nullptr);
    ExpectError(CR_NET_PACKET_TOO_LARGE, "Got packet bigger than 'max_allowed_packet'");
    // After the overrun the client drops its transport, and a ping reports the server as gone
    // instead of reconnecting.
    EXPECT_EQ(s->net.GetVio(), nullptr);
    EXPECT_EQ(api.mysql_ping(s), CR_SERVER_GONE_ERROR);
    server.reset();
    // The server can have pushed at most the limit, one more whole packet and whatever both socket
    // buffers held. With the 1 MiB case the bound is 1 MiB + 4 + MaxPacketLength + 40 MiB.
    EXPECT_LE(*sent, limit + 4 + TMySqlNet::MaxPacketLength + SocketBuffers);
}

INSTANTIATE_TEST_SUITE_P(Limits, EndlessGreeting,
                         ::testing::Values(std::size_t(1024 * 1024), std::size_t(20 * 1024 * 1024)),
                         [](const auto& info) { return std::to_string(info.param); });

// --- what the server asks for after the login response ----------------------------------------

Bytes NativeSwitch(const Bytes& challenge, bool trailingNul) {
    // An auth switch request: 0xFE, the NUL-ended plugin name, then the challenge, with an
    // optional trailing NUL; the client must accept it either way.
    Bytes bytes = Concat({{0xFE}, Nul("mysql_native_password"), challenge});
    if (trailingNul) {
        bytes.push_back(0);
    }
    return bytes;
}

const Bytes NewScramble = {0xA0, 0x91, 0x82, 0x73, 0x64, 0x55, 0x46, 0x37, 0x28, 0x19,
                           0x0A, 0xFB, 0xEC, 0xDD, 0xCE, 0xBF, 0xB0, 0xA1, 0x92, 0x83};

// A 24-byte re-challenge: four header bytes whose first the caller picks, then NewScramble. The
// cases use 0x2A for the previous-scramble kind and 0x17 or 0xC4 for the hashed kind.
Bytes ReChallenge(std::uint8_t first) {
    return Concat({{first, 0x5A, 0x6B, 0x7C}, NewScramble});
}

// The answer to a 24-byte re-challenge that is not the pre-4.1 one: the stage-1 hash xor the
// new scramble, which the challenge carries xor'ed with the stage-2 hash of its first 4 bytes.
Bytes HashedReply(std::string_view password, const Bytes& challenge) {
    // Stage 2 is taken over the challenge's start, which the comment above says means its first 4
    // bytes.
    const Sha1Digest stage1 = PasswordHashStage1(password);
    const Sha1Digest stage2 = PasswordHashStage2(stage1, challenge.data());
    Bytes reply(20);
    for (std::size_t i = 0; i < 20; ++i) {
        // reply[i] = stage1[i] xor challenge[4+i] xor stage2[i] for each of the 20 bytes. The cast
        // keeps the inner xor a byte before the outer one.
        reply[i] = stage1[i] ^ std::uint8_t(challenge[4 + i] ^ stage2[i]);
    }
    return reply;
}

// Native-password switch replies are the bare 20-byte digest, without the length byte that Part41
// adds.
Bytes Digest(const Sha1Digest& digest) {
    return Bytes(digest.begin(), digest.end());
}

struct ExchangeCase {
    const char* name;
    std::string password;
    Bytes answer;                // the server's answer to the login response
    std::optional<Bytes> reply;  // the client's reply to it; none when the answer ends the login
};

void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ExchangeCase> ExchangeCases() {
    const std::uint8_t* scramble = Scramble20();
    // 20 bytes, the length a native switch reply is computed over; LoginFailureCases shows a
    // 10-byte challenge being refused.
    const Bytes challenge = Pattern(20, 0x41);
    // An OK packet padded with 17 bytes of text to the 24 bytes of a re-challenge, to show the
    // client goes by the packet's kind rather than its length.
    const Bytes longOk = Concat({OkPacket(), ToBytes("seventeen chars..")});
    // A bare 0xFE asks for the old scramble over the greeting's own scramble, while a 0x2A
    // re-challenge supplies NewScramble for it. An empty password answers either with the single
    // zero byte, and a native switch with no bytes at all.
    return {
        {"OldScrambleRequest", "secret", {0xFE}, Part323("secret", scramble)},
        {"OldScrambleRequestEmptyPassword", "", {0xFE}, EmptyPart},
        {"PreviousScrambleReChallenge", "secret", ReChallenge(0x2A),
         Part323("secret", NewScramble.data())},
        {"PreviousScrambleReChallengeEmptyPassword", "", ReChallenge(0x2A), EmptyPart},
        {"HashedReChallenge", "secret", ReChallenge(0x17),
         HashedReply("secret", ReChallenge(0x17))},
        {"HashedReChallengeHighFirstByte", "sec ret", ReChallenge(0xC4),
         HashedReply("sec ret", ReChallenge(0xC4))},
        {"NativePasswordSwitch", "secret", NativeSwitch(challenge, true),
         Digest(ComputeScramble41("secret", challenge.data()))},
        {"NativePasswordSwitchWithoutTrailingNul", "secret", NativeSwitch(challenge, false),
         Digest(ComputeScramble41("secret", challenge.data()))},
        {"NativePasswordSwitchEmptyPassword", "", NativeSwitch(challenge, true), Bytes{}},
        // An OK packet is never a challenge, whatever its length.
        {"OkPacketOf24Bytes", "secret", longOk, std::nullopt},
    };
}

class LoginExchange : public FakeServerSession,
                      public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(LoginExchange, ClientAnswersThenAcceptsTheOkPacket) {
    const ExchangeCase c = GetParam();
    Serve([c](FakeConnection& connection) {
        connection.SendPacket(0, Greeting(Fields(AllCapabilities)));
        Expect(connection, 1);
        // The server's answer goes out at 2; when a reply is expected it must come at 3, and the
        // closing OK goes out at 4.
        connection.SendPacket(2, c.answer);
        if (c.reply) {
            EXPECT_EQ(Hex(Expect(connection, 3)), Hex(*c.reply));
            connection.SendPacket(4, OkPacket());
        }
        ExpectQuit(connection);
    });
    EXPECT_EQ(Connect(c.password), s) << Error();
    EXPECT_EQ(api.mysql_errno(s), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, LoginExchange, ::testing::ValuesIn(ExchangeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct LoginFailureCase {
    const char* name;
    std::uint16_t capabilities;
    std::vector<Bytes> answers;  // the client replies to each but the last
    unsigned code;
    std::string prefix;
    std::string part;  // a text the message must contain
};

void PrintTo(const LoginFailureCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<LoginFailureCase> LoginFailureCases() {
    const Bytes challenge = Pattern(20, 0x41);
    // A two-byte packet that is neither OK nor a request the client knows.
    const Bytes notOk = {0x01, 'x'};
    const std::string handshake = "Error in server handshake";
    // A switch to the named plugin with a 20-byte challenge and a trailing NUL, for plugins the
    // client does not speak.
    auto plugin = [](const char* name) {
        return Concat({{0xFE}, Nul(name), Pattern(20, 0x41), {0}});
    };
    // 2012 covers every answer the client cannot use at that point, including a second 0xFE after
    // the old scramble was already sent. An unknown plugin gives 2059 with the whole text as
    // prefix, and a switch challenge shorter than 20 bytes gives 2027.
    return {
        {"NotOkFinalAnswer", AllCapabilities, {notOk}, 2012, handshake, ""},
        {"EmptyFinalAnswer", AllCapabilities, {Bytes{}}, 2012, handshake, ""},
        // Without secure connections the server's extra requests are not understood.
        {"OldScrambleRequestFromPreSecureServer",
         NoSecureConnection,
         {{0xFE}},
         2012,
         handshake,
         ""},
        {"ReChallengeFromPreSecureServer",
         NoSecureConnection,
         {ReChallenge(0x2A)},
         2012,
         handshake,
         ""},
        {"SwitchFromPreSecureServer",
         NoSecureConnection,
         {NativeSwitch(challenge, true)},
         2012,
         handshake,
         ""},
        {"NotOkAfterOldScramble", AllCapabilities, {{0xFE}, notOk}, 2012, handshake, ""},
        {"NotOkAfterPreviousScrambleReChallenge",
         AllCapabilities,
         {ReChallenge(0x2A), notOk},
         2012,
         handshake,
         ""},
        {"NotOkAfterHashedReChallenge",
         AllCapabilities,
         {ReChallenge(0x17), notOk},
         2012,
         handshake,
         ""},
        {"NotOkAfterNativeSwitch",
         AllCapabilities,
         {NativeSwitch(challenge, true), notOk},
         2012,
         handshake,
         ""},
        {"SecondOldScrambleRequest", AllCapabilities, {{0xFE}, {0xFE}}, 2012, handshake, ""},
        {"SwitchToUnknownPlugin",
         AllCapabilities,
         {plugin("auth_gssapi_client")},
         2059,
         "The server asks for the authentication plugin 'auth_gssapi_client', which this "
         "client does not support (only mysql_native_password, caching_sha2_password, "
         "sha256_password, client_ed25519, parsec and mysql_clear_password)",
         ""},
        {"NativeSwitchWithShortChallenge",
         AllCapabilities,
         {NativeSwitch(Pattern(10), false)},
         2027,
         MalformedPrefix,
         ""},
    };
}

class LoginFailure : public FakeServerSession,
                     public ::testing::WithParamInterface<LoginFailureCase> {};

TEST_P(LoginFailure, FailsTheConnectAndSaysNoMore) {
    const LoginFailureCase c = GetParam();
    Serve([c](FakeConnection& connection) {
        connection.SendPacket(0, Greeting(Fields(c.capabilities)));
        Expect(connection, 1);
        // Answers go out at 2, 4, 6 and the client's replies come in between, at 3, 5. For {0xFE,
        // notOk} the script sends 2, reads 3, sends 4, then expects quit.
        std::uint8_t sequence = 2;
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            connection.SendPacket(sequence, c.answers[i]);
            if (i + 1 < c.answers.size()) {
                Expect(connection, std::uint8_t(sequence + 1));
            }
            sequence += 2;
        }
        ExpectQuit(connection);
    });
    // The password is non-empty, so every request has a password to answer with.
    EXPECT_EQ(Connect("secret"), nullptr);
    ExpectError(c.code, c.prefix, c.part);
}

INSTANTIATE_TEST_SUITE_P(Answers, LoginFailure, ::testing::ValuesIn(LoginFailureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- queries and result sets ------------------------------------------------------------------

// Values of each length encoding through the facade; protocol_messages_test decodes every size.
struct WireValue {
    const char* name;
    Bytes wire;
    std::optional<Bytes> value;  // none for NULL
};

// 0xFB marks NULL, a zero byte an empty value, a single byte up to 250 the length itself, and 0xFD
// a 3-byte little-endian length: 00 00 01 is 65536.
std::vector<WireValue> WireValues() {
    return {
        {"null", {0xFB}, std::nullopt},
        {"empty", {0}, Bytes{}},
        {"one byte length", Concat({{3}, ToBytes("abc")}), ToBytes("abc")},
        {"three byte length 65536", Concat({{0xFD, 0x00, 0x00, 0x01}, Pattern(65536, 4)}),
         Pattern(65536, 4)},
    };
}

TEST_F(FakeServerSession, QueryIsSentVerbatimAndRowsReachTheFacade) {
    // Twelve bytes: the eleven written characters, including an embedded NUL and a byte above
    // 0x7F, plus the literal's terminating NUL. Sending it verbatim thus means no byte is dropped
    // at either zero.
    const std::string statement("SELECT '\0\xE9'", 12);
    const std::vector<WireValue> values = WireValues();
    Serve([statement, values](FakeConnection& connection) {
        LogIn(connection);
        ExpectQuery(connection, statement);
        // id carries flags 3 and charset 63; note carries length 765, two decimals and charset 33.
        // The checks below read all of these back.
        std::vector<Bytes> packets = {
            {2},
            ColumnDefinition("id", MYSQL_TYPE_LONG, 11, 3, 0, 63),
            ColumnDefinition("note", MYSQL_TYPE_VAR_STRING, 765, 0, 2, 33),
            EndPacket,
        };
        // Row i holds i as text in the first column and case i's wire bytes in the second, so the
        // fetch loop can match rows to cases.
        for (std::size_t i = 0; i < values.size(); ++i) {
            packets.push_back(Concat({LengthEncodedString(std::to_string(i)), values[i].wire}));
        }
        packets.push_back(EndPacket);
        // The whole answer, including the 64 KiB value, goes out in one write; see Answer.
        Answer(connection, packets);
        // A second command shows the connection is still usable once every row has been read.
        ExpectQuery(connection, "DO 1");
        Answer(connection, {OkPacket()});
        ExpectQuit(connection);
    });
    ASSERT_EQ(Connect(), s) << Error();
    ASSERT_EQ(Query(statement), 0) << Error();
    EXPECT_EQ(api.mysql_field_count(s), 2u);
    // mysql_use_result streams, so each fetch below reads the next row packet from the socket.
    PMYSQL_RES r = api.mysql_use_result(s);
    ASSERT_NE(r, nullptr) << Error();
    ASSERT_EQ(api.mysql_num_fields(r), 2u);

    TMYSQL_FIELD field;
    api._mysql_fetch_field_direct(r, 0, field, false);
    EXPECT_EQ(field.Name, "id");
    EXPECT_EQ(field.OrgName, "id_org");
    EXPECT_EQ(field.Table, "t");
    EXPECT_EQ(field.OrgTable, "orders");
    EXPECT_EQ(field.MyType, MYSQL_TYPE_LONG);
    EXPECT_EQ(field.LengthInBytes, 11u);
    // NUM_FLAG is masked out, so whether the facade adds it for the LONG column does not matter.
    // The rest of the low 16 bits must equal the 3 the server sent.
    EXPECT_EQ(field.Flags & 0xFFFF & ~NUM_FLAG, 3u);
    EXPECT_EQ(field.CharsetNr, 63);
    api._mysql_fetch_field_direct(r, 1, field, false);
    EXPECT_EQ(field.Name, "note");
    EXPECT_EQ(field.MyType, MYSQL_TYPE_VAR_STRING);
    EXPECT_EQ(field.LengthInBytes, 765u);
    EXPECT_EQ(field.Decimals, 2u);
    EXPECT_EQ(field.CharsetNr, 33);

    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i].name);
        PMYSQL_ROW w = api.mysql_fetch_row(r);
        ASSERT_NE(w, nullptr) << Error();
        EXPECT_EQ(api._mysql_fetch_value_str(w, 0), std::to_string(i));
        // Filled by _mysql_fetch_lengths for the current row; a NULL value must report length 0.
        std::uint32_t lengths[2] = {};
        api._mysql_fetch_lengths(r, lengths);
        EXPECT_EQ(api._mysql_fetch_value_is_null(w, 1), !values[i].value.has_value());
        if (values[i].value) {
            const std::string text = api._mysql_fetch_value_str(w, 1);
            EXPECT_EQ(Hex(Bytes(text.begin(), text.end())), Hex(*values[i].value));
            EXPECT_EQ(lengths[1], values[i].value->size());
        } else {
            EXPECT_EQ(lengths[1], 0u);
        }
    }
    // The closing EOF ends the stream with a null row and no error, unlike a fetch that fails.
    EXPECT_EQ(api.mysql_fetch_row(r), nullptr);
    EXPECT_EQ(api.mysql_errno(s), 0u) << Error();
    api.mysql_free_result(r);
    EXPECT_EQ(Query("DO 1"), 0) << Error();
}

// --- malformed answers ------------------------------------------------------------------------

enum class FailsAt { Query, SecondRow };

struct MalformedCase {
    const char* name;
    std::vector<Bytes> answer;
    FailsAt failsAt;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

// A two-column result whose first row is sound and whose second is this one.
std::vector<Bytes> SecondRow(const Bytes& row) {
    // The first row, 1 and ok, both length-encoded, parses cleanly, so only the given row can
    // cause the failure.
    return TwoColumnResult({Concat({LengthEncodedString("1"), LengthEncodedString("ok")}), row});
}

// A one-column result set header with this definition.
std::vector<Bytes> Definition(const Bytes& definition) {
    // Column count 1, the definition, the EOF ending the definitions, and a second EOF ending an
    // empty row set.
    return {{1}, definition, EndPacket, EndPacket};
}

// How a malformed answer fails the query or the fetch; protocol_messages_test has every malformed
// message with its exact error.
std::vector<MalformedCase> MalformedCases() {
    const Bytes a = LengthEncodedString("a");
    const Bytes column = ColumnDefinition("a", MYSQL_TYPE_VAR_STRING);
    // blockLength 9 cuts the fixed block three bytes short of 12.
    const Bytes shortBlock = ColumnDefinition("a", MYSQL_TYPE_VAR_STRING, 11, 0, 0, 33, 9);
    constexpr auto Query = FailsAt::Query;
    constexpr auto Row = FailsAt::SecondRow;
    // Header and definition faults surface from the query, while a bad value surfaces only when
    // its row is fetched. In ValueRunsPastRow the second value claims 5 bytes but only b and c
    // follow.
    return {
        {"HeaderAnnouncesMoreColumnsThanDefined", {{2}, column, EndPacket, EndPacket}, Query},
        {"HeaderAnnouncesFewerColumnsThanDefined",
         {{1}, column, column, EndPacket, EndPacket},
         Query},
        {"DefinitionBlockTooShort", Definition(shortBlock), Query},
        {"ValueRunsPastRow", SecondRow(Concat({a, {5, 'b', 'c'}})), Row},
    };
}

class MalformedAnswer : public FakeServerSession,
                        public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedAnswer, IsError2027ThroughTheFacade) {
    const MalformedCase c = GetParam();
    Serve([c](FakeConnection& connection) {
        LogIn(connection);
        ExpectQuery(connection, "SELECT a, b FROM t");
        Answer(connection, c.answer);
        ExpectQuit(connection);
    });
    ASSERT_EQ(Connect(), s) << Error();
    const int code = Query("SELECT a, b FROM t");
    // For a row fault the query and the first fetch succeed and the second fetch returns null; the
    // 2027 error then sits on the session.
    if (c.failsAt == FailsAt::SecondRow) {
        ASSERT_EQ(code, 0) << Error();
        PMYSQL_RES r = api.mysql_use_result(s);
        ASSERT_NE(r, nullptr) << Error();
        PMYSQL_ROW first = api.mysql_fetch_row(r);
        EXPECT_NE(first, nullptr) << Error();
        EXPECT_EQ(api.mysql_fetch_row(r), nullptr);
        api.mysql_free_result(r);
    } else {
        EXPECT_EQ(code, CR_MALFORMED_PACKET);
    }
    // Both paths must leave the same error on the session.
    ExpectError(CR_MALFORMED_PACKET, MalformedPrefix);
    EXPECT_GT(Error().size(), MalformedPrefix.size()) << "no detail";
}

INSTANTIATE_TEST_SUITE_P(Answers, MalformedAnswer, ::testing::ValuesIn(MalformedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- local files ------------------------------------------------------------------------------

Bytes LocalFileRequest(const std::string& name) {
    // A local-file request: 0xFB, then the file name with no terminator, filling the rest of the
    // packet.
    return Concat({{0xFB}, ToBytes(name)});
}

struct RefusalCase {
    const char* name;
    std::vector<int> localInfileOptions;  // values given to MYSQL_OPT_LOCAL_INFILE in turn
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class LocalFileRefusal : public FakeServerSession,
                         public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LocalFileRefusal, SendsNothingOfTheFileAndKeepsTheConnection) {
    // The file exists and has content, so a refusal cannot be confused with a missing file.
    const TempFile file("refused.csv", ToBytes("1,secret\n"));
    const std::string name = file.Path();
    Serve([name](FakeConnection& connection) {
        LogIn(connection);
        ExpectQuery(connection, "LOAD DATA LOCAL INFILE 'x' INTO TABLE t");
        connection.SendPacket(1, LocalFileRequest(name));
        // A refusing client still sends an empty packet at 2, the end of a transfer, so the server
        // can finish the statement with OK at 3.
        EXPECT_EQ(Hex(Expect(connection, 2)), "");
        connection.SendPacket(3, OkPacket());
        ExpectQuery(connection, "SELECT 2");
        Answer(connection, {OkPacket()});
        ExpectQuit(connection);
    });
    // Default leaves the option unset; EnabledThenDisabled shows that a later 0 overrides an
    // earlier 1.
    for (const int value : GetParam().localInfileOptions) {
        api.mysql_options(s, MYSQL_OPT_LOCAL_INFILE, value);
    }
    ASSERT_EQ(Connect(), s) << Error();
    EXPECT_EQ(Query("LOAD DATA LOCAL INFILE 'x' INTO TABLE t"), CR_LOCAL_FILE_REFUSED);
    // The message must name the file path; its opening words are not checked.
    ExpectError(CR_LOCAL_FILE_REFUSED, "", name);
    EXPECT_EQ(Query("SELECT 2"), 0) << Error();
}

INSTANTIATE_TEST_SUITE_P(Options, LocalFileRefusal,
                         ::testing::Values(RefusalCase{"Default", {}},
                                           RefusalCase{"EnabledThenDisabled", {1, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TransferCase {
    std::size_t size;
    std::vector<std::size_t> packets;  // payload lengths before the closing empty packet
};

void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.size << " bytes";
}

class LocalFileTransfer : public FakeServerSession,
                          public ::testing::WithParamInterface<TransferCase> {};

TEST_P(LocalFileTransfer, SendsTheFileInPacketsThenAnEmptyOne) {
    const TransferCase c = GetParam();
    const Bytes contents = Pattern(c.size, 9);
    const TempFile file("sent_" + std::to_string(c.size) + ".csv", contents);
    const std::string name = file.Path();
    Serve([c, contents, name](FakeConnection& connection) {
        LogIn(connection);
        ExpectQuery(connection, "LOAD DATA LOCAL INFILE 'x' INTO TABLE t");
        connection.SendPacket(1, LocalFileRequest(name));
        // Numbering continues after the request at 1: file packets from 2, then the empty packet,
        // then the server's OK.
        std::uint8_t sequence = 2;
        std::size_t offset = 0;
        for (const std::size_t length : c.packets) {
            const Bytes packet = Expect(connection, sequence++);
            EXPECT_EQ(packet.size(), length);
            // Clamped to the file's end, so a client sending too many bytes cannot make the
            // comparison read past contents.
            const std::size_t end = std::min(offset + length, contents.size());
            EXPECT_TRUE(packet == Bytes(contents.begin() + offset, contents.begin() + end))
                << "packet " << int(sequence - 1);
            offset = end;
        }
        EXPECT_EQ(Hex(Expect(connection, sequence++)), "") << "the closing empty packet";
        // An OK packet reporting 5 affected rows, which mysql_affected_rows returns below; insert
        // id and warnings are zero and the status is 2.
        connection.SendPacket(sequence, {0, 5, 0, 2, 0, 0, 0});
        ExpectQuery(connection, "SELECT 2");
        Answer(connection, {OkPacket()});
        ExpectQuit(connection);
    });
    api.mysql_options(s, MYSQL_OPT_LOCAL_INFILE, 1);
    ASSERT_EQ(Connect(), s) << Error();
    EXPECT_EQ(Query("LOAD DATA LOCAL INFILE 'x' INTO TABLE t"), 0) << Error();
    EXPECT_EQ(api.mysql_affected_rows(s), 5);
    EXPECT_EQ(Query("SELECT 2"), 0) << Error();
}

// The file goes in packets of at most 8192 bytes: 20000 splits into 8192 + 8192 + 3616, 8193 into
// 8192 + 1, and an empty file sends only the closing empty packet.
INSTANTIATE_TEST_SUITE_P(Sizes, LocalFileTransfer,
                         ::testing::Values(TransferCase{0, {}}, TransferCase{1, {1}},
                                           TransferCase{8192, {8192}},
                                           TransferCase{8193, {8192, 1}},
                                           TransferCase{20000, {8192, 8192, 3616}}),
                         [](const auto& info) { return std::to_string(info.param.size); });

TEST_F(FakeServerSession, MissingLocalFileStillEndsTheTransferAndKeepsTheConnection) {
    // A path under a directory the test expects not to exist, so opening it fails.
    const std::string name = "/nonexistent-dir/session_fake_server/missing.csv";
    Serve([name](FakeConnection& connection) {
        LogIn(connection);
        ExpectQuery(connection, "LOAD DATA LOCAL INFILE 'x' INTO TABLE t");
        connection.SendPacket(1, LocalFileRequest(name));
        // Even without a file the client must end the transfer with an empty packet, which keeps
        // the sequence numbers and the connection in step.
        EXPECT_EQ(Hex(Expect(connection, 2)), "");
        connection.SendPacket(3, OkPacket());
        ExpectQuery(connection, "SELECT 2");
        Answer(connection, {OkPacket()});
        ExpectQuit(connection);
    });
    api.mysql_options(s, MYSQL_OPT_LOCAL_INFILE, 1);
    ASSERT_EQ(Connect(), s) << Error();
    // How the failure surfaces is the facade's choice; that it names the file is not.
    std::string failure;
    try {
        if (Query("LOAD DATA LOCAL INFILE 'x' INTO TABLE t") != 0) {
            failure = Error();
        }
    } catch (const platform::Exception& e) {
        failure = e.Message();
    }
    EXPECT_NE(failure.find(name), std::string::npos) << "failure: " << failure;
    EXPECT_EQ(Query("SELECT 2"), 0) << Error();
}

// --- compression ------------------------------------------------------------------------------

TEST_F(FakeServerSession, CompressionNotOfferedConnectsUncompressed) {
    Serve([](FakeConnection& connection) {
        // The greeting offers everything but compression, while Connect below asks for it.
        connection.SendPacket(0, Greeting(Fields(AllCapabilities & ~CLIENT_COMPRESS)));
        const Bytes response = Expect(connection, 1);
        ASSERT_GE(response.size(), 4u);
        // Reads only the first byte of the little-endian flags, the one that holds the low 8 flag
        // bits.
        EXPECT_EQ(response[0] & CLIENT_COMPRESS, 0u);
        connection.SendPacket(2, OkPacket());
        ExpectQuery(connection, "SELECT 1");
        Answer(connection, {OkPacket()});
        ExpectQuit(connection);
    });
    ASSERT_EQ(Connect("", CLIENT_COMPRESS), s) << Error();
    // The net layer must stay uncompressed, so the script can read the query and the quit that
    // follow as plain packets.
    EXPECT_FALSE(s->net.GetCompress());
    EXPECT_EQ(Query("SELECT 1"), 0) << Error();
}

}  // namespace
