/*
 * Drives the decoders and encoders of protocol_messages through tables of cases: the greeting, the
 * handshake and TLS responses, the answers during login, error packets, query answers, end-of-data
 * packets, both column definition layouts and text rows. Each Describe function turns a decoded
 * value into one line of text, which a Good case's expected text is matched against. The encoders'
 * output is compared as Hex text with bytes built by test_support. For text rows, the offsets and
 * lengths the decoder stores in TMySqlBind slots are compared with slices of the row itself.
 */
#include "mysql_client/protocol_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "mysql_client/mysql_errors.h"
#include "mysql_client/protocol_flags.h"
#include "platform/format.h"
#include "tests/support/message_cases.h"
#include "tests/support/protocol_bytes.h"

// Every message decoder over named byte tables, each case in a heap block of exactly its size so
// that the sanitizers catch a read past its end: good messages with what they decode to, cut or
// malformed ones with the exact error they raise.

namespace {

using namespace mysql_client;
using test_support::Bytes;
using test_support::ColumnDefinition41;
using test_support::ColumnDefinitionOld;
using test_support::Concat;
using test_support::CutGreeting;
using test_support::EofPacket;
using test_support::ExactBytes;
using test_support::Greeting;
using test_support::GreetingFields;
using test_support::Hex;
using test_support::Le;
using test_support::LengthEncodedString;
using test_support::Nul;
using test_support::Pattern;
using test_support::ToBytes;
using test_support::message_cases::Bad;
using test_support::message_cases::Case;
using test_support::message_cases::CaseName;
using test_support::message_cases::Check;
using test_support::message_cases::Decode;
using test_support::message_cases::Good;
using test_support::message_cases::Malformed;
using test_support::message_cases::Outcome;

// Prints none for an absent field, so the older OK layouts below can be told apart from a present
// zero.
std::string Optional(const std::optional<std::uint16_t>& value) {
    return value ? std::to_string(*value) : "none";
}

// --- greeting ---------------------------------------------------------------------------------

std::string DescribeGreeting(std::span<const std::uint8_t> bytes) {
    const ServerGreeting g = ParseGreeting(bytes);
    // Only the part of the scramble that the 4.1 flag chooses is printed, which the expectations
    // show as 20 bytes or 8.
    const std::size_t scrambleLength = g.scramble41 ? Scramble41Length : ScrambleLength;
    return platform::Format(
               "version '%s', thread %u, capabilities 0x%X, state %s, scramble %s%s",
               g.serverVersion.c_str(), g.threadId, g.capabilities,
               g.state ? platform::Format("%u/%u", g.state->language, g.state->status).c_str()
                       : "none",
               Hex(Bytes(g.scramble.begin(), g.scramble.begin() + scrambleLength)).c_str(),
               g.scramble41 ? " (4.1)" : "") +
           (g.upperCapabilities ? platform::Format(", upper 0x%X", g.upperCapabilities) : "") +
           (g.authPlugin.empty() ? "" : ", plugin '" + g.authPlugin + "'");
}

class GreetingMessage : public ::testing::TestWithParam<Case> {};

TEST_P(GreetingMessage, Decodes) {
    Check(GetParam(), DescribeGreeting);
}

std::vector<Case> GreetingCases() {
    GreetingFields fields;
    // 0x8003 shows up in the text as status 32771.
    fields.status = 0x8003;
    // p is where the eight-byte scramble ends. The protocol version byte, the version 10.11.0-fake
    // and its NUL fill 0 to 13, the thread id 14 to 17 and the scramble 18 to 25, so p is 26. Then
    // come the filler at p, capabilities p+1 and p+2, charset p+3, status p+4 and p+5, upper
    // capabilities p+6 and p+7, the scramble length p+8, reserved bytes p+9 to p+18, the second
    // scramble part p+19 to p+30 and its NUL at p+31.
    const std::size_t p = AfterScramble8(fields);
    GreetingFields version9;
    version9.protocolVersion = 9;
    GreetingFields version11;
    version11.protocolVersion = 11;
    GreetingFields pluginAuth = fields;
    pluginAuth.upperCapabilities = 0x0008;
    pluginAuth.authPlugin = "caching_sha2_password";
    GreetingFields otherUpper = pluginAuth;
    otherUpper.upperCapabilities = 0x81F7;  // everything but CLIENT_PLUGIN_AUTH
    // Shared heads of the expected text, for the cases that reach the state and for those that
    // don't.
    const std::string head = "version '10.11.0-fake', thread 42, ";
    const std::string scramble8 = "scramble 11 22 33 44 55 66 77 08";
    const std::string scramble20 = scramble8 + " 19 2a 3b 4c 5d 6e 7f 10 21 32 43 54 (4.1)";
    const std::string withState = head + "capabilities 0xF7FF, state 33/32771, ";
    const std::string mismatch = "Protocol mismatch. Server Version = %d Client Version = 10";
    return {
        Good("Whole", Greeting(fields), withState + scramble20),
        // Without CLIENT_PLUGIN_AUTH the bytes after the scramble are the server's own business.
        Good("WithPluginName", Concat({Greeting(fields), Nul("mysql_native_password")}),
             withState + scramble20),
        Good("PluginAuthOffered", Greeting(pluginAuth),
             withState + scramble20 + ", upper 0x80000, plugin 'caching_sha2_password'"),
        // Some servers end the name with the packet rather than a NUL.
        Good(
            "PluginNameWithoutNul",
            [&] {
                // Drops the closing NUL of the name.
                Bytes bytes = Greeting(pluginAuth);
                bytes.pop_back();
                return bytes;
            }(),
            withState + scramble20 + ", upper 0x80000, plugin 'caching_sha2_password'"),
        Good("PluginAuthOfferedWithoutName", CutGreeting(pluginAuth, p + 32),
             withState + scramble20 + ", upper 0x80000"),
        Good("PluginNameWithoutPluginAuth", Greeting(otherUpper),
             withState + scramble20 + ", upper 0x81F70000"),
        // The upper capabilities come with the whole scramble only.
        Good("PluginAuthOfferedCutInScramble", CutGreeting(pluginAuth, p + 30),
             withState + scramble8),
        Good("EndingAfterScramble8", CutGreeting(fields, p),
             head + "capabilities 0x0, state none, " + scramble8),
        Good("EndingInsideCapabilities", CutGreeting(fields, p + 2),
             head + "capabilities 0x0, state none, " + scramble8),
        Good("EndingAfterCapabilities", CutGreeting(fields, p + 3),
             head + "capabilities 0xF7FF, state none, " + scramble8),
        Good("EndingInsideReservedBytes", CutGreeting(fields, p + 17),
             head + "capabilities 0xF7FF, state none, " + scramble8),
        Good("EndingBeforeLastReservedByte", CutGreeting(fields, p + 18), withState + scramble8),
        // The second part of the scramble counts only when all its 12 bytes arrived: a greeting
        // cut inside it must not lend the client bytes the server never sent.
        Good("SecondScramblePartNone", CutGreeting(fields, p + 19), withState + scramble8),
        Good("SecondScramblePartHalf", CutGreeting(fields, p + 25), withState + scramble8),
        Good("SecondScramblePartAllButOne", CutGreeting(fields, p + 30), withState + scramble8),
        Good("SecondScramblePartAllWithoutNul", CutGreeting(fields, p + 31),
             withState + scramble20),
        Bad("ProtocolVersion9", Greeting(version9),
            {CR_VERSION_ERROR, platform::Format(mismatch.c_str(), 9)}),
        Bad("ProtocolVersion11", Greeting(version11),
            {CR_VERSION_ERROR, platform::Format(mismatch.c_str(), 11)}),
        Bad("CutInsideScramble", CutGreeting(fields, p - 3),
            Malformed("ReadBytes needs 8 bytes at position 18 of a 23-byte packet")),
        Bad("CutBeforeScramble", CutGreeting(fields, p - 8),
            Malformed("ReadBytes needs 8 bytes at position 18 of a 18-byte packet")),
        Bad("CutInsideThreadId", CutGreeting(fields, p - 10),
            Malformed("ReadInt32 needs 4 bytes at position 14 of a 16-byte packet")),
        Bad("VersionWithoutNul", {10, '1', '0'},
            Malformed("ReadInt32 needs 4 bytes at position 3 of a 3-byte packet")),
        Bad("VersionByteOnly", {10},
            Malformed("ReadInt32 needs 4 bytes at position 1 of a 1-byte packet")),
        Bad("Empty", {}, Malformed("ReadByte needs 1 bytes at position 0 of a 0-byte packet")),
    };
}

INSTANTIATE_TEST_SUITE_P(Greetings, GreetingMessage, ::testing::ValuesIn(GreetingCases()),
                         CaseName);

// --- handshake response -----------------------------------------------------------------------

struct ResponseCase {
    const char* name;
    std::uint32_t flags;
    std::uint32_t maxPacket;
    Bytes authResponse;
    std::optional<std::string_view> database;
    Bytes expected;
    std::optional<std::string_view> authPlugin{};
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const ResponseCase& c, std::ostream* os) {
    *os << c.name;
}

class HandshakeResponseMessage : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(HandshakeResponseMessage, LaysOutTheLayoutTheFlagsChoose) {
    const ResponseCase& c = GetParam();
    HandshakeResponse response;
    response.flags = c.flags;
    response.maxPacket = c.maxPacket;
    // Charset 33 appears as the single byte after the packet limit in the 4.1 layout.
    response.charset = 33;
    response.user = "app";
    response.authResponse = c.authResponse;
    response.database = c.database;
    response.authPlugin = c.authPlugin;
    // Hex on both sides makes a mismatch show which byte differs.
    EXPECT_EQ(Hex(EncodeHandshakeResponse(response)), Hex(c.expected));
}

std::vector<ResponseCase> ResponseCases() {
    // The 4.1 auth response is passed with its own length byte, 20, in front.
    const Bytes digest = Concat({{20}, Pattern(20, 7)});
    // The old layout's eight scramble bytes end with a NUL.
    const Bytes old = Concat({Pattern(8, 3), {0}});
    constexpr std::uint32_t Flags41 = 0x3A28D;
    constexpr std::uint32_t FlagsOld = 0x1A08D;  // no CLIENT_PROTOCOL_41
    // The 4.1 layout is flags in 4 bytes, the packet limit in 4, charset 33, 23 zero bytes, the
    // user with its NUL, the auth response as given and the database with its NUL. A nullopt
    // database writes nothing after the auth response, while an empty one still writes its NUL. In
    // the old layout 0x12345678 keeps 0x5678, written 78 56 00. The plugin name comes last and is
    // left out without CLIENT_PLUGIN_AUTH even when one is set.
    return {
        {"Layout41", Flags41, 0x40000000, digest, "shop",
         Concat({Le(Flags41, 4),
                 Le(0x40000000, 4),
                 {33},
                 Bytes(23, 0),
                 Nul("app"),
                 digest,
                 Nul("shop")})},
        {"Layout41WithoutDatabase",
         Flags41,
         0x40000000,
         {0},
         std::nullopt,
         Concat({Le(Flags41, 4), Le(0x40000000, 4), {33}, Bytes(23, 0), Nul("app"), {0}})},
        {"Layout41EmptyDatabase",
         Flags41,
         1024,
         {0},
         "",
         Concat({Le(Flags41, 4), Le(1024, 4), {33}, Bytes(23, 0), Nul("app"), {0}, {0}})},
        // The lower 16 flags, and the limit's lower 16 bits in 3 bytes.
        {"OldLayout", FlagsOld, 0x12345678, old, "shop",
         Concat({Le(0xA08D, 2), Le(0x5678, 3), Nul("app"), old, Nul("shop")})},
        {"OldLayoutWithoutDatabase",
         FlagsOld,
         0x12345678,
         {0},
         std::nullopt,
         Concat({Le(0xA08D, 2), Le(0x5678, 3), Nul("app"), {0}})},
        // The plugin's name follows the database when the flags ask for it.
        {"PluginNamed", Flags41 | CLIENT_PLUGIN_AUTH, 0x40000000, digest, "shop",
         Concat({Le(Flags41 | CLIENT_PLUGIN_AUTH, 4),
                 Le(0x40000000, 4),
                 {33},
                 Bytes(23, 0),
                 Nul("app"),
                 digest,
                 Nul("shop"),
                 Nul("mysql_native_password")}),
         "mysql_native_password"},
        {"PluginNotNamedWithoutTheFlag", Flags41, 0x40000000, digest, "shop",
         Concat({Le(Flags41, 4),
                 Le(0x40000000, 4),
                 {33},
                 Bytes(23, 0),
                 Nul("app"),
                 digest,
                 Nul("shop")}),
         "mysql_native_password"},
    };
}

INSTANTIATE_TEST_SUITE_P(Responses, HandshakeResponseMessage, ::testing::ValuesIn(ResponseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The request to go on in TLS: the response's fixed fields alone, whatever follows them.
TEST(TlsRequestMessage, IsTheFixedFieldsOfTheResponse) {
    // Both flag sets get 0x800. In the old layout 0xA08D becomes 0xA88D, and the limit 0x40000000
    // has 0 in its lower 16 bits, so three zero bytes follow.
    constexpr std::uint32_t Flags41 = 0x3A28D | 0x800;
    constexpr std::uint32_t FlagsOld = 0x1A08D | 0x800;
    const struct {
        std::uint32_t flags;
        Bytes expected;
    } cases[] = {
        {Flags41, Concat({Le(Flags41, 4), Le(0x40000000, 4), {33}, Bytes(23, 0)})},
        {FlagsOld, Concat({Le(0xA88D, 2), Le(0, 3)})},
    };
    for (const auto& c : cases) {
        HandshakeResponse response;
        response.flags = c.flags;
        response.maxPacket = 0x40000000;
        response.charset = 33;
        response.user = "app";
        // The user and database are set so the expected bytes show EncodeSslRequest leaves them
        // out.
        response.database = "shop";
        EXPECT_EQ(Hex(EncodeSslRequest(response)), Hex(c.expected));
    }
}

// --- the server's answers during the login ----------------------------------------------------

const Bytes Challenge = Pattern(20, 0x41);

// 24 bytes: the first byte, three fixed bytes and the 20-byte Challenge. A shorter length cuts the
// end of Challenge; a longer one pads with 0x33.
Bytes ReChallengeBytes(std::uint8_t first, std::size_t length = 24) {
    Bytes bytes = Concat({{first, 0x5A, 0x6B, 0x7C}, Challenge});
    bytes.resize(length, 0x33);
    return bytes;
}

std::string DescribeLoginAnswer(std::span<const std::uint8_t> bytes) {
    static const char* const Kinds[] = {"final", "old scramble request", "switch request",
                                        "re-challenge"};
    // Kinds is indexed by the integer value of what ClassifyLoginAnswer returns, so its order has
    // to follow that enumeration's.
    return std::string(Kinds[int(ClassifyLoginAnswer(bytes))]) +
           (IsOkPacket(bytes) ? ", OK" : ", not OK");
}

class LoginAnswerKind : public ::testing::TestWithParam<Case> {};

TEST_P(LoginAnswerKind, IsToldApartByItsFirstByteAndLength) {
    Check(GetParam(), DescribeLoginAnswer);
}

// A lone 0xFE asks for the old scramble, and 0xFE with anything after it is a switch request, even
// at 24 bytes. A re-challenge is 24 bytes starting with another byte; at 23 or 25 bytes the same
// bytes are a final answer. The OK packet with 17 characters added is 7 plus 17, 24 bytes.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginAnswerKind,
    ::testing::Values(
        Good("OldScrambleRequest", {0xFE}, "old scramble request, not OK"),
        Good("SwitchRequest", Concat({{0xFE}, Nul("mysql_native_password"), Challenge}),
             "switch request, not OK"),
        Good("SwitchRequestOf24Bytes", Concat({{0xFE}, Pattern(23)}), "switch request, not OK"),
        Good("ReChallengeForThePreviousScramble", ReChallengeBytes(0x2A), "re-challenge, not OK"),
        Good("HashedReChallenge", ReChallengeBytes(0x17), "re-challenge, not OK"),
        Good("ReChallengeOf23Bytes", ReChallengeBytes(0x2A, 23), "final, not OK"),
        Good("ReChallengeOf25Bytes", ReChallengeBytes(0x2A, 25), "final, not OK"),
        // An OK packet is never a challenge, whatever its length.
        Good("OkPacketOf24Bytes", Concat({test_support::OkPacket(), ToBytes("seventeen chars..")}),
             "final, OK"),
        Good("OkPacket", test_support::OkPacket(), "final, OK"),
        Good("NotOk", {0x01, 'x'}, "final, not OK"), Good("Empty", {}, "final, not OK")),
    CaseName);

std::string DescribeSwitch(std::span<const std::uint8_t> bytes) {
    const AuthSwitchRequest request = ParseAuthSwitchRequest(bytes);
    return "'" + request.plugin + "': " + Hex(Bytes(request.data.begin(), request.data.end()));
}

class AuthSwitchMessage : public ::testing::TestWithParam<Case> {};

TEST_P(AuthSwitchMessage, GivesThePluginAndItsData) {
    Check(GetParam(), DescribeSwitch);
}

// The 0xFE marker, the plugin name with its NUL, then the data as given.
Bytes Switch(const char* plugin, const Bytes& data) {
    return Concat({{0xFE}, Nul(plugin), data});
}

std::vector<Case> SwitchCases() {
    const std::string scramble = Hex(Challenge);
    // The Challenge with a trailing 0 comes back whole, that 0 included.
    return {
        Good("NativePassword", Switch("mysql_native_password", Concat({Challenge, {0}})),
             "'mysql_native_password': " + scramble + " 00"),
        Good("Ed25519", Switch("client_ed25519", Pattern(32)),
             "'client_ed25519': " + Hex(Pattern(32))),
        Good("NoData", Switch("mysql_clear_password", {}), "'mysql_clear_password': "),
        // A name the packet ends inside has no data after it.
        Good("NameWithoutNul", Concat({{0xFE}, ToBytes("dialog")}), "'dialog': "),
        Bad("MarkerMissing", {}, Malformed("Skip needs 1 bytes at position 0 of a 0-byte packet")),
    };
}

INSTANTIATE_TEST_SUITE_P(Requests, AuthSwitchMessage, ::testing::ValuesIn(SwitchCases()), CaseName);

std::string DescribeReChallenge(std::span<const std::uint8_t> bytes) {
    const ReChallenge challenge = ParseReChallenge(bytes);
    return "salt " + Hex(Bytes(challenge.salt.begin(), challenge.salt.end())) + ", scramble " +
           Hex(Bytes(challenge.scramble.begin(), challenge.scramble.end()));
}

class ReChallengeMessage : public ::testing::TestWithParam<Case> {};

TEST_P(ReChallengeMessage, SplitsSaltAndScramble) {
    Check(GetParam(), DescribeReChallenge);
}

// The salt is the first four bytes, the first byte included, and the scramble is the 20 after
// them. One byte short fails while reading the scramble at 4; one byte more is left over after 24.
INSTANTIATE_TEST_SUITE_P(
    Challenges, ReChallengeMessage,
    ::testing::Values(
        Good("TwentyFourBytes", ReChallengeBytes(0x2A),
             "salt 2a 5a 6b 7c, scramble " + Hex(Challenge)),
        Bad("Short", ReChallengeBytes(0x2A, 23),
            Malformed("ReadBytes needs 20 bytes at position 4 of a 23-byte packet")),
        Bad("Long", ReChallengeBytes(0x2A, 25),
            Malformed("Re-challenge: 1 bytes left over after position 24 of a 25-byte packet"))),
    CaseName);

// --- error packet -----------------------------------------------------------------------------

std::string DescribeError(std::span<const std::uint8_t> bytes) {
    // Each error case must also be recognized by IsErrorPacket before it is parsed.
    EXPECT_TRUE(IsErrorPacket(bytes));
    const ServerError error = ParseErrorPacket(bytes);
    return std::to_string(error.code) + " [" + error.sqlState + "] '" + error.message + "'";
}

class ErrorMessage : public ::testing::TestWithParam<Case> {};

TEST_P(ErrorMessage, GivesCodeAndText) {
    Check(GetParam(), DescribeError);
}

// After 0xFF and the two-byte code, a # with five characters after it is taken as the SQL state
// and kept out of the message. A code cut to one byte, or missing, fails at position 1.
INSTANTIATE_TEST_SUITE_P(
    Packets, ErrorMessage,
    ::testing::Values(
        Good("Protocol41", test_support::ErrorPacket(1045, "#28000Access denied for user 'x'"),
             "1045 [28000] 'Access denied for user 'x''"),
        Good("StateWithoutText", test_support::ErrorPacket(1317, "#70100"), "1317 [70100] ''"),
        Good("NoState", test_support::ErrorPacket(1040, "Too many connections"),
             "1040 [] 'Too many connections'"),
        // Too short for a state: the marker is the text's.
        Good("ShortAfterMarker", test_support::ErrorPacket(1146, "#4200"), "1146 [] '#4200'"),
        // What follows a NUL is not part of the text.
        Good("EndsAtNul", test_support::ErrorPacket(1146, std::string_view("gone\0junk", 9)),
             "1146 [] 'gone'"),
        Good("NoText", test_support::ErrorPacket(1040, ""), "1040 [] ''"),
        Bad("CutCode", {0xFF, 0x15},
            Malformed("ReadInt16 needs 2 bytes at position 1 of a 2-byte packet")),
        Bad("MarkerOnly", {0xFF},
            Malformed("ReadInt16 needs 2 bytes at position 1 of a 1-byte packet"))),
    CaseName);

// --- the answer to a query --------------------------------------------------------------------

std::string DescribeAnswer(std::span<const std::uint8_t> bytes, OkLayout layout) {
    // The layout says whether the OK packet carries status and warnings after the insert id;
    // absent ones stay empty optionals.
    const QueryAnswer answer = ParseQueryAnswer(bytes, layout);
    if (const auto* ok = std::get_if<OkPacket>(&answer)) {
        return platform::Format("OK: affected %llu, insert id %llu, status %s, warnings %s, '%s'",
                                static_cast<unsigned long long>(ok->affectedRows),
                                static_cast<unsigned long long>(ok->insertId),
                                Optional(ok->serverStatus).c_str(),
                                Optional(ok->warningCount).c_str(), ok->info.c_str());
    }
    if (const auto* header = std::get_if<ResultSetHeader>(&answer)) {
        return platform::Format("%u columns", header->fieldCount) +
               (header->extraInfo ? ", extra " + std::to_string(*header->extraInfo) : "");
    }
    // Neither an OK packet nor a header, so the variant's third kind.
    return "local file '" + std::get<LocalFileRequest>(answer).fileName + "'";
}

class QueryAnswerMessage : public ::testing::TestWithParam<Case> {};

TEST_P(QueryAnswerMessage, IsAnOkPacketAResultSetOrALocalFileRequest) {
    Check(GetParam(), [](std::span<const std::uint8_t> bytes) {
        // The 4.1 layout, with both status and warnings present.
        return DescribeAnswer(bytes, {.status = true, .warnings = true});
    });
}

// 0xFE and eight 0xFF bytes, the largest eight-byte number; the row cases use it as the largest
// length.
const Bytes Largest = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Worked values: fc 2c 01 is 300 and fd 01 00 01 is 65537. fc 00 00 is zero in the two-byte form
// and still gives an OK packet, so the first field is read as a length-encoded number. 1 << 33 is
// 8589934592 in the eight-byte form. A non-zero first number gives a result set header whose count
// may be followed by one more number, the extra. 0xFB gives a local file request whose name runs
// to a NUL or to the end.
std::vector<Case> QueryAnswerCases() {
    const Bytes a = LengthEncodedString("a");
    // A count above 32 bits fails, 1 << 32 being 4294967296, and NULL is refused as the extra, the
    // affected rows or the insert id. Each cut names the read that ran out and where it started,
    // such as ReadInt24 at 3 for the fd after affected rows 5 in a 4-byte packet.
    return {
        Good("OkOneByteLengths", {0, 1, 2, 2, 0, 0, 0},
             "OK: affected 1, insert id 2, status 2, warnings 0, ''"),
        Good("OkTwoAndThreeByteLengthsWithInfo",
             Concat({{0, 0xFC, 0x2C, 0x01, 0xFD, 0x01, 0x00, 0x01, 2, 0, 1, 0},
                     ToBytes("Rows matched: 300")}),
             "OK: affected 300, insert id 65537, status 2, warnings 1, 'Rows matched: 300'"),
        Good("OkEightByteLength",
             Concat({{0, 0xFE}, Le(std::uint64_t(1) << 33, 8), {7, 2, 0, 0, 0}}),
             "OK: affected 8589934592, insert id 7, status 2, warnings 0, ''"),
        // FE and eight FF bytes are the largest number, not NULL.
        Good("OkLargestAffectedRows", Concat({{0}, Largest, {0, 2, 0, 0, 0}}),
             "OK: affected 18446744073709551615, insert id 0, status 2, warnings 0, ''"),
        Good("OkWithZeroInThreeBytes", {0xFC, 0, 0, 1, 2, 2, 0, 0, 0},
             "OK: affected 1, insert id 2, status 2, warnings 0, ''"),
        // Session state information after the text is left alone.
        Good("OkWithSessionStateAfterInfo",
             Concat({test_support::OkPacket({.info = "done"}), {0, 3, 1, 2, 3}}),
             "OK: affected 0, insert id 0, status 2, warnings 0, 'done'"),
        Good("ResultSetHeader", {2}, "2 columns"),
        Good("ResultSetHeaderWithExtra", {2, 5}, "2 columns, extra 5"),
        Good("ResultSetHeaderTwoByteCount", {0xFC, 0x2C, 0x01}, "300 columns"),
        Good("ResultSetHeaderThreeByteCount", {0xFD, 0, 0, 1}, "65536 columns"),
        Good("LocalFileRequest", Concat({{0xFB}, ToBytes("/tmp/data.csv")}),
             "local file '/tmp/data.csv'"),
        Good("LocalFileRequestWithoutName", {0xFB}, "local file ''"),
        Good("LocalFileNameEndsAtNul", {0xFB, 'a', 0, 'b'}, "local file 'a'"),
        Bad("Empty", {}, Malformed("ReadByte needs 1 bytes at position 0 of a 0-byte packet")),
        Bad("LengthMarker0xFF", {0xFF, 1, 2},
            Malformed("ReadFieldLength: invalid length marker 0xFF at position 0")),
        Bad("HeaderColumnCountCut", {0xFC, 0x02},
            Malformed("ReadUInt16 needs 2 bytes at position 1 of a 2-byte packet")),
        // Once read as NULL and taken for a local file request.
        Bad("HeaderWithLargestCount", Largest,
            Malformed("Result set header announces 18446744073709551615 columns")),
        Bad("HeaderCountBeyond32Bits", Concat({{0xFE}, Le(std::uint64_t(1) << 32, 8)}),
            Malformed("Result set header announces 4294967296 columns")),
        Bad("HeaderWithLeftover", {1, 5, 9},
            Malformed("Result set header: 1 bytes left over after position 2 of a 3-byte packet")),
        Bad("HeaderWithNullExtra", {1, 0xFB},
            Malformed("Result set header extra information: NULL (0xFB) at position 1")),
        Bad("OkPacketCutInAffectedRows", {0x00, 0xFC, 0x01},
            Malformed("ReadUInt16 needs 2 bytes at position 2 of a 3-byte packet")),
        Bad("OkPacketWithoutAffectedRows", {0x00},
            Malformed("ReadByte needs 1 bytes at position 1 of a 1-byte packet")),
        Bad("OkPacketCutInInsertId", {0x00, 0x05, 0xFD, 0x01},
            Malformed("ReadInt24 needs 3 bytes at position 3 of a 4-byte packet")),
        Bad("OkPacketWithLengthMarker0xFF", {0x00, 0xFF, 0x01},
            Malformed("ReadFieldLength: invalid length marker 0xFF at position 1")),
        Bad("OkPacketCutInStatus", {0x00, 0x00, 0x00, 0x02},
            Malformed("ReadUInt16 needs 2 bytes at position 3 of a 4-byte packet")),
        Bad("OkPacketCutInWarnings", {0x00, 0x00, 0x00, 0x02, 0x00, 0x00},
            Malformed("ReadUInt16 needs 2 bytes at position 5 of a 6-byte packet")),
        Bad("OkPacketNullAffectedRows", {0x00, 0xFB, 0x00, 0x02, 0x00, 0x00, 0x00},
            Malformed("OK packet affected rows: NULL (0xFB) at position 1")),
        Bad("OkPacketNullInsertId", {0x00, 0x00, 0xFB, 0x02, 0x00, 0x00, 0x00},
            Malformed("OK packet insert id: NULL (0xFB) at position 2")),
    };
}

INSTANTIATE_TEST_SUITE_P(Answers, QueryAnswerMessage, ::testing::ValuesIn(QueryAnswerCases()),
                         CaseName);

TEST(OkPacketLayout, OlderServersSendFewerFields) {
    // Status present without warnings: affected 1, insert id 0, status 2 0, then the text.
    const ExactBytes withStatus(Bytes{0, 1, 0, 2, 0, 'h', 'i'});
    EXPECT_EQ(DescribeAnswer(withStatus.Span(), {.status = true, .warnings = false}),
              "OK: affected 1, insert id 0, status 2, warnings none, 'hi'");
    // Neither status nor warnings, so the text follows the insert id.
    const ExactBytes countsOnly(Bytes{0, 1, 0, 'h', 'i'});
    EXPECT_EQ(DescribeAnswer(countsOnly.Span(), {}),
              "OK: affected 1, insert id 0, status none, warnings none, 'hi'");
}

// --- end-of-data packet -----------------------------------------------------------------------

std::string DescribeEnd(std::span<const std::uint8_t> bytes) {
    // nullopt stands for a lone 0xFE, which carries no counts.
    const std::optional<EndPacket> end = ParseEndPacket(bytes);
    return end ? platform::Format("warnings %u, status %u", end->warningCount, end->serverStatus)
               : "no counts";
}

class EndMessage : public ::testing::TestWithParam<Case> {};

TEST_P(EndMessage, GivesWarningsAndStatus) {
    Check(GetParam(), DescribeEnd);
}

// Of the lengths tried, 1 and 5 decode, while 2, 3, 6 and 8 fail with the length in the message.
// EofPacket(3, 0x22) gives warnings 3 and status 34.
INSTANTIATE_TEST_SUITE_P(
    Packets, EndMessage,
    ::testing::Values(Good("OldServer", {0xFE}, "no counts"),
                      Good("Protocol41", EofPacket(3, 0x22), "warnings 3, status 34"),
                      Bad("TwoBytes", {0xFE, 0}, Malformed("End-of-data packet of 2 bytes")),
                      Bad("Cut", {0xFE, 0, 0}, Malformed("End-of-data packet of 3 bytes")),
                      Bad("OneByteTooMany", Concat({EofPacket(), {0}}),
                          Malformed("End-of-data packet of 6 bytes")),
                      Bad("EightBytes", Concat({EofPacket(), {0, 0, 0}}),
                          Malformed("End-of-data packet of 8 bytes"))),
    CaseName);

// IsEndPacket takes a 0xFE first byte with at most seven bytes after it; nine bytes, or another
// first byte, is not an end.
TEST(EndPacketRecognition, IsAtMostEightBytesFromTheMarker) {
    const struct {
        Bytes bytes;
        bool end;
    } cases[] = {
        {{}, false},
        {{0xFE}, true},
        {EofPacket(), true},
        {Concat({{0xFE}, Bytes(7, 0)}), true},
        // A row whose first value has an 8-byte length.
        {Concat({{0xFE}, Bytes(8, 0)}), false},
        {{0xFB}, false},
        {test_support::OkPacket(), false},
    };
    for (const auto& c : cases) {
        // Each case is copied into its own exact block, so a check reading past the end is caught.
        EXPECT_EQ(IsEndPacket(ExactBytes(c.bytes).Span()), c.end) << Hex(c.bytes);
    }
}

// --- column definitions -----------------------------------------------------------------------

std::string DescribeField(const TMySqlFieldInfo& f) {
    return platform::Format(
        "database '%s', table '%s' ('%s'), name '%s' ('%s'), charset %d, length %d, type %u, "
        "flags 0x%X, decimals %d",
        f.Database.c_str(), f.Table.c_str(), f.OrgTable.c_str(), f.Name.c_str(), f.OrgName.c_str(),
        f.CharsetNr, f.Length, f.MyType, f.Flags, f.Scale);
}

class ColumnDefinition41Message : public ::testing::TestWithParam<Case> {};

TEST_P(ColumnDefinition41Message, Decodes) {
    Check(GetParam(), [](std::span<const std::uint8_t> bytes) {
        return DescribeField(ParseColumnDefinition41(bytes));
    });
}

// The original name is the name with _org after it, so the two can be told apart in the text.
test_support::ColumnFields Column(const std::string& name, std::uint8_t type) {
    return {.name = name, .orgName = name + "_org", .type = type};
}

std::vector<Case> Definition41Cases() {
    auto fields = [](std::uint32_t length, std::uint8_t type, std::uint16_t flags,
                     std::uint8_t decimals, int charset) {
        return platform::Format(", charset %d, length %u, type %u, flags 0x%X, decimals %u",
                                charset, length, type, flags, decimals);
    };
    const std::string shop = "database 'shop', table 't' ('orders'), ";
    // Flags 3 on a LONG column come back as 0x8003. Charset 63, length 11 and table 't' ('orders')
    // under 'shop' come from the builder, as the expectations show.
    const Bytes id = ColumnDefinition41(
        {.name = "id", .orgName = "id_org", .length = 11, .type = MYSQL_TYPE_LONG, .flags = 3});
    const std::string idText =
        shop + "name 'id' ('id_org')" + fields(11, MYSQL_TYPE_LONG, 0x8003, 0, 63);
    const std::string longName(300, 'n');
    const std::string longSchema(251, 's');
    // Both empty names are then turned into 0xFB, so a NULL catalog and database read as empty
    // strings.
    Bytes nullNames = ColumnDefinition41({.catalog = "", .schema = "", .name = "x", .type = 1});
    nullNames[0] = nullNames[1] = 0xFB;
    // The last 13 bytes are the fixed-field block with its length byte, and here the block is
    // replaced by a NULL marker.
    Bytes nullBlock = ColumnDefinition41(Column("a", MYSQL_TYPE_VAR_STRING));
    nullBlock.resize(nullBlock.size() - 13);
    nullBlock.push_back(0xFB);
    // The same with the block removed, leaving 26 bytes: def 4, shop 5, t 2, orders 7, a 2 and
    // a_org 6.
    Bytes withoutBlock = ColumnDefinition41(Column("a", MYSQL_TYPE_VAR_STRING));
    withoutBlock.resize(withoutBlock.size() - 13);
    // A block length of 10 is accepted without the two further bytes the default 12-byte block
    // carries, while 9 is refused.
    test_support::ColumnFields shortBlock = Column("a", MYSQL_TYPE_VAR_STRING);
    shortBlock.blockLength = 9;
    test_support::ColumnFields tenByteBlock = Column("a", MYSQL_TYPE_VAR_STRING);
    tenByteBlock.blockLength = 10;
    // In StringRunsPast, column 4 claims 9 bytes but only 2 follow it in a row of 4 + 5 + 2 + 1 +
    // 2 = 14 bytes. Columns are counted from 1 in the messages.
    return {
        // Numeric types get NUM_FLAG besides the server's flags.
        Good("NumericColumn", id, idText),
        Good("TextColumn",
             ColumnDefinition41({.name = "note",
                                 .orgName = "note",
                                 .charset = 33,
                                 .length = 765,
                                 .type = MYSQL_TYPE_VAR_STRING,
                                 .decimals = 2}),
             shop + "name 'note' ('note')" + fields(765, MYSQL_TYPE_VAR_STRING, 0, 2, 33)),
        Good("NamesOfTwoByteLengths",
             ColumnDefinition41({.schema = longSchema,
                                 .name = longName,
                                 .orgName = longName,
                                 .type = MYSQL_TYPE_BLOB}),
             "database '" + longSchema + "', table 't' ('orders'), name '" + longName + "' ('" +
                 longName + "')" + fields(11, MYSQL_TYPE_BLOB, 0, 0, 63)),
        // The default value of a field list's answer follows the definition.
        Good("WithDefaultValue", Concat({id, LengthEncodedString("0")}), idText),
        Good("BlockWithoutFiller", ColumnDefinition41(tenByteBlock),
             shop + "name 'a' ('a_org')" + fields(11, MYSQL_TYPE_VAR_STRING, 0, 0, 63)),
        Good("NullCatalogAndDatabase", nullNames,
             "database '', table 't' ('orders'), name 'x' ('')" + fields(11, 1, 0x8000, 0, 63)),
        Bad("BlockTooShort", ColumnDefinition41(shortBlock),
            Malformed("Column definition value 7 has 9 bytes, 10 needed")),
        Bad("NullBlock", nullBlock, Malformed("Column definition value 7 has 0 bytes, 10 needed")),
        Bad("WithoutBlock", withoutBlock, Malformed("Row of 26 bytes ends before column 7")),
        Bad("StringRunsPast",
            Concat({LengthEncodedString("def"),
                    LengthEncodedString("shop"),
                    LengthEncodedString("t"),
                    {9},
                    ToBytes("or")}),
            Malformed("Value of column 4 (9 bytes) runs past the row of 14 bytes")),
        Bad("LengthMarker0xFF", Concat({LengthEncodedString("def"), {0xFF, 1, 2}}),
            Malformed("Invalid length marker 0xFF for column 2 at position 4")),
        Bad("Empty", {}, Malformed("Row of 0 bytes ends before column 1")),
    };
}

INSTANTIATE_TEST_SUITE_P(Definitions, ColumnDefinition41Message,
                         ::testing::ValuesIn(Definition41Cases()), CaseName);

struct OldDefinitionCase {
    Case c;
    bool longFlags;
};

void PrintTo(const OldDefinitionCase& c, std::ostream* os) {
    *os << c.c.name;
}

class ColumnDefinitionOldMessage : public ::testing::TestWithParam<OldDefinitionCase> {};

TEST_P(ColumnDefinitionOldMessage, Decodes) {
    const bool longFlags = GetParam().longFlags;
    Check(GetParam().c, [longFlags](std::span<const std::uint8_t> bytes) {
        return DescribeField(ParseColumnDefinitionOld(bytes, longFlags));
    });
}

std::vector<OldDefinitionCase> DefinitionOldCases() {
    // Table tbl with name 'name'; the expectations show the table repeated as the original table,
    // with an empty database and original name and charset 0.
    const test_support::OldColumnFields name = {.table = "tbl",
                                                .name = "name",
                                                .length = 40,
                                                .type = MYSQL_TYPE_VAR_STRING,
                                                .flags = 0x1001};
    test_support::OldColumnFields shortFlags = name;
    shortFlags.flags = 0x21;
    shortFlags.decimals = 4;
    shortFlags.longFlags = false;
    test_support::OldColumnFields numeric = name;
    numeric.type = MYSQL_TYPE_LONG;
    const std::string head = "database '', table 'tbl' ('tbl'), name 'name' (''), charset 0, ";
    // Hand-built old definitions: table, name, the length value, the type value and a last value
    // holding flags and decimals.
    auto values = [](const Bytes& length, const Bytes& type, const Bytes& last) {
        return Concat({LengthEncodedString("tbl"), LengthEncodedString("n"),
                       LengthEncodedString(length), LengthEncodedString(type),
                       LengthEncodedString(last)});
    };
    // One flag byte and the decimals: two bytes where long flags need three.
    const Bytes oneFlagByte = {0x01, 0};
    // The length value needs 3 bytes and the type 1, and with long flags the last value needs 3.
    // WithoutLastValue has 4 + 2 + 4 + 2 = 12 bytes. 0x1001 on a LONG column becomes 0x9001.
    return {
        {Good("LongFlags", ColumnDefinitionOld(name),
              head + "length 40, type 253, flags 0x1001, decimals 0"),
         true},
        {Good("ShortFlags", ColumnDefinitionOld(shortFlags),
              head + "length 40, type 253, flags 0x21, decimals 4"),
         false},
        {Good("NumericColumn", ColumnDefinitionOld(numeric),
              head + "length 40, type 3, flags 0x9001, decimals 0"),
         true},
        {Good("WithDefaultValue", Concat({ColumnDefinitionOld(name), LengthEncodedString("x")}),
              head + "length 40, type 253, flags 0x1001, decimals 0"),
         true},
        {Bad("LengthOfTwoBytes", values({40, 0}, {1}, {0, 0, 0}),
             Malformed("Column definition value 3 has 2 bytes, 3 needed")),
         true},
        {Bad("NoType", values({40, 0, 0}, {}, {0, 0, 0}),
             Malformed("Column definition value 4 has 0 bytes, 1 needed")),
         true},
        {Bad("OneFlagByteWhereTwoBelong", values({40, 0, 0}, {1}, oneFlagByte),
             Malformed("Column definition value 5 has 2 bytes, 3 needed")),
         true},
        {Bad("WithoutLastValue",
             Concat({LengthEncodedString("tbl"), LengthEncodedString("n"),
                     LengthEncodedString(Bytes{40, 0, 0}), LengthEncodedString(Bytes{1})}),
             Malformed("Row of 12 bytes ends before column 5")),
         false},
    };
}

INSTANTIATE_TEST_SUITE_P(Definitions, ColumnDefinitionOldMessage,
                         ::testing::ValuesIn(DefinitionOldCases()),
                         [](const auto& info) { return std::string(info.param.c.name); });

// --- text rows --------------------------------------------------------------------------------

struct RowCase {
    const char* name;
    Bytes row;
    std::vector<std::optional<Bytes>> values;  // none for NULL; the expected error's columns
    Outcome raised;
};

void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.name;
}

class TextRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(TextRow, DescribesEachValueInPlace) {
    const RowCase& c = GetParam();
    // One bind per listed value, so a bad case's list sets how many columns the decoder is asked
    // for.
    std::vector<TMySqlBind> binds(c.values.size());
    const Outcome outcome =
        Decode(c.row, [&](std::span<const std::uint8_t> bytes) { DescribeTextRow(bytes, binds); });
    ASSERT_EQ(outcome, c.raised);
    // A raised error leaves the binds unchecked.
    if (outcome.code != 0) {
        return;
    }
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(binds[i].IsNull, !c.values[i]);
        if (!c.values[i]) {
            // A NULL value leaves offset and length at zero.
            EXPECT_EQ(binds[i].Offset, 0u);
            EXPECT_EQ(binds[i].Length, 0u);
            continue;
        }
        // Offsets count from the start of the row and are checked against the row size before the
        // slice is taken.
        ASSERT_LE(std::size_t(binds[i].Offset) + binds[i].Length, c.row.size());
        EXPECT_TRUE(Bytes(c.row.begin() + binds[i].Offset,
                          c.row.begin() + binds[i].Offset + binds[i].Length) == *c.values[i]);
    }
}

RowCase Value(const char* name, const Bytes& wire, std::optional<Bytes> value) {
    // A one-column row that decodes without error.
    return {name, wire, {std::move(value)}, {}};
}

// A two-column row whose second value is malformed.
RowCase BadSecond(const char* name, const Bytes& second, const std::string& detail) {
    // The first column, a, decodes; the entry for the malformed second is there only so that two
    // columns are asked for.
    return {name,
            Concat({LengthEncodedString("a"), second}),
            {ToBytes("a"), std::nullopt},
            Malformed(detail)};
}

// In the bad rows the first value takes 2 bytes, so the sizes in the messages are 2 plus the
// second's bytes: fc 01 makes 4, fe with 7 bytes 10, and fe with eight bytes and b 12.
std::vector<RowCase> RowCases() {
    // 2^32 + 1, which is 4294967297.
    const std::uint64_t beyond32 = (std::uint64_t(1) << 32) + 1;
    // Each length form is tried at its bounds: 250, 251, 65535, 65536, and eight-byte lengths for
    // 16777216 and for 300, which a shorter form could hold. A value made of 0xFB is data, since
    // its length comes first.
    return {
        Value("Null", {0xFB}, std::nullopt),
        Value("Empty", {0}, Bytes{}),
        Value("OneByteLength", Concat({{3}, ToBytes("abc")}), ToBytes("abc")),
        Value("OneByteLength250", Concat({{250}, Pattern(250, 1)}), Pattern(250, 1)),
        Value("TwoByteLength251", Concat({{0xFC, 0xFB, 0x00}, Pattern(251, 2)}), Pattern(251, 2)),
        Value("TwoByteLength65535", Concat({{0xFC, 0xFF, 0xFF}, Pattern(65535, 3)}),
              Pattern(65535, 3)),
        Value("ThreeByteLength65536", Concat({{0xFD, 0x00, 0x00, 0x01}, Pattern(65536, 4)}),
              Pattern(65536, 4)),
        Value("EightByteLength16777216", Concat({{0xFE}, Le(16777216, 8), Pattern(16777216, 6)}),
              Pattern(16777216, 6)),
        Value("EightByteLength300", Concat({{0xFE}, Le(300, 8), Pattern(300, 5)}), Pattern(300, 5)),
        Value("TwoByteLengthOfAShortValue", Concat({{0xFC, 2, 0}, ToBytes("xy")}), ToBytes("xy")),
        Value("ValueMadeOf0xFB", Concat({{1}, {0xFB}}), Bytes{0xFB}),
        {"SeveralValues",
         Concat({LengthEncodedString("1"), {0xFB}, {0}, LengthEncodedString(Pattern(300))}),
         {ToBytes("1"), std::nullopt, Bytes{}, Pattern(300)},
         {}},
        {"NoColumns", {}, {}, {}},
        BadSecond("ValueRunsPastRow", {5, 'b', 'c'},
                  "Value of column 2 (5 bytes) runs past the row of 5 bytes"),
        BadSecond("LengthMarker0xFF", {0xFF, 'b'},
                  "Invalid length marker 0xFF for column 2 at position 2"),
        BadSecond("TwoByteLengthCut", {0xFC, 0x01},
                  "Length of column 2 runs past the row of 4 bytes"),
        BadSecond("ThreeByteLengthCut", {0xFD, 0x01, 0x00},
                  "Length of column 2 runs past the row of 5 bytes"),
        BadSecond("EightByteLengthCut", {0xFE, 1, 0, 0, 0, 0, 0, 0},
                  "Length of column 2 runs past the row of 10 bytes"),
        BadSecond("ThreeByteLengthRunsPastRow", Concat({{0xFD, 0, 0, 1}, ToBytes("bc")}),
                  "Value of column 2 (65536 bytes) runs past the row of 8 bytes"),
        BadSecond("EightByteLengthRunsPastRow", Concat({{0xFE}, Le(16, 8), ToBytes("b")}),
                  "Value of column 2 (16 bytes) runs past the row of 12 bytes"),
        // Cutting the length to 32 bits would fit it in the row.
        BadSecond("EightByteLengthBeyond32BitsRunsPastRow",
                  Concat({{0xFE}, Le(beyond32, 8), ToBytes("b")}),
                  "Value of column 2 (4294967297 bytes) runs past the row of 12 bytes"),
        // FE and eight FF bytes are a length like any other, never NULL.
        BadSecond("LargestLength", Largest,
                  "Value of column 2 (18446744073709551615 bytes) runs past the row of 11 bytes"),
        BadSecond("WithoutItsSecondValue", {}, "Row of 2 bytes ends before column 2"),
        BadSecond("LeftOverAfterTheLastValue", Concat({LengthEncodedString("b"), {'x'}}),
                  "Row: 1 bytes left over after position 4 of a 5-byte packet"),
    };
}

INSTANTIATE_TEST_SUITE_P(Rows, TextRow, ::testing::ValuesIn(RowCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
