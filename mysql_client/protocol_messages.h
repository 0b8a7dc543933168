#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mysql_client/mysql_binds.h"
#include "mysql_client/mysql_field_info.h"
#include "mysql_client/scramble.h"

namespace mysql_client {

// The messages of the client/server protocol, each decoded from (or encoded into) the bytes of
// one packet payload, without I/O: the session and the result set send and receive the packets
// in the order of the exchange and hand the payloads to these functions. A malformed payload
// raises EMySqlException 2027 with a detail; nothing is read outside the span.
//
// Bytes after the fields a message needs are accepted where a server may legitimately send them
// and refused where they can only mean a malformed packet:
// - greeting: accepted (the rest of the scramble's NUL, the authentication plugin's name and
//   whatever later servers add);
// - OK packet and error packet: the text ends at a NUL and what follows is not read (session
//   state information, for instance);
// - column definitions: accepted after the values (the default value in the answer to a field
//   list), as is a fixed block longer than the fields read from it;
// - local file request: the name ends at a NUL, as it always has;
// - end-of-data packet: exactly 1 byte (old servers) or 5; anything else is refused;
// - text row: refused, a row ends with its last value;
// - result set header and re-challenge: refused;
// - authentication switch request: its plugin data is the rest, whatever its length (the
//   plugin's own decoder in auth_messages.h judges it).

// --- the login --------------------------------------------------------------------------------

// The server's greeting, protocol version 10. Older servers stop early: what they leave out
// stays unset.
struct ServerGreeting {
    struct State {
        std::uint8_t language = 0;
        std::uint16_t status = 0;
    };

    std::string serverVersion;
    std::uint32_t threadId = 0;
    // The first 8 bytes always; all 20 when scramble41.
    std::array<std::uint8_t, Scramble41Length> scramble{};
    // The second part of the scramble arrived whole.
    bool scramble41 = false;
    // The lower 16 capability bits; 0 when the greeting ends before them.
    std::uint32_t capabilities = 0;
    // The character set number and the status, when the greeting reaches them.
    std::optional<State> state;
    // The upper 16 capability bits in place (CLIENT_PLUGIN_AUTH among them), read with the
    // scramble's second part; 0 without it.
    std::uint32_t upperCapabilities = 0;
    // The plugin the greeting's scramble is for, sent after the scramble by servers that offer
    // CLIENT_PLUGIN_AUTH; empty otherwise.
    std::string authPlugin;
};

// Raises 2007 for another protocol version.
ServerGreeting ParseGreeting(std::span<const std::uint8_t> payload);

struct HandshakeResponse {
    // CLIENT_PROTOCOL_41 among them chooses the 4.1 layout.
    std::uint32_t flags = 0;
    std::uint32_t maxPacket = 0;
    std::uint8_t charset = 0;
    std::string_view user;
    // The password part as it goes out: a 4.1 digest after its length byte, or a pre-4.1 one
    // with its closing NUL.
    std::span<const std::uint8_t> authResponse;
    // Sent to servers that take the database at the login.
    std::optional<std::string_view> database;
    // With CLIENT_PLUGIN_AUTH among the flags, the plugin the password part is for: after the
    // database.
    std::optional<std::string_view> authPlugin;
};

std::vector<std::uint8_t> EncodeHandshakeResponse(const HandshakeResponse& response);

// The request to go on in TLS: the response's fixed fields alone (32 bytes in the 4.1 layout),
// CLIENT_SSL among the flags. The whole response follows inside TLS.
std::vector<std::uint8_t> EncodeSslRequest(const HandshakeResponse& response);

// What the server answered to the handshake response (or to the client's reply to a request).
enum class LoginAnswer {
    Final,               // an OK packet lets the client in; anything else fails the login
    OldScrambleRequest,  // 0xFE alone: the pre-4.1 scramble of the greeting's first 8 bytes
    AuthSwitchRequest,   // 0xFE, a plugin name and its data
    ReChallenge,         // 24 bytes: 4 salt bytes and a new scramble
};

LoginAnswer ClassifyLoginAnswer(std::span<const std::uint8_t> payload);

bool IsOkPacket(std::span<const std::uint8_t> payload);

// The server's request to go on with another plugin: its name and the data that starts it (a
// view into the payload).
struct AuthSwitchRequest {
    std::string plugin;
    std::span<const std::uint8_t> data;
};

AuthSwitchRequest ParseAuthSwitchRequest(std::span<const std::uint8_t> payload);

struct ReChallenge {
    // Its first byte 0x2A asks for the pre-4.1 scramble of the new one.
    std::array<std::uint8_t, 4> salt{};
    std::array<std::uint8_t, Scramble41Length> scramble{};
};

ReChallenge ParseReChallenge(std::span<const std::uint8_t> payload);

// --- errors -----------------------------------------------------------------------------------

struct ServerError {
    int code = 0;
    // The five characters of the SQLSTATE ("42000"); empty where the server sent none (before
    // the 4.1 protocol, or an error of the very first packet).
    std::string sqlState;
    std::string message;
};

bool IsErrorPacket(std::span<const std::uint8_t> payload);

// The code, the SQLSTATE and the text of a payload for which IsErrorPacket holds: a state comes
// as '#' and five characters between the code and the text.
ServerError ParseErrorPacket(std::span<const std::uint8_t> payload);

// --- the answer to a query --------------------------------------------------------------------

struct OkPacket {
    std::uint64_t affectedRows = 0;
    std::uint64_t insertId = 0;
    std::optional<std::uint16_t> serverStatus;
    std::optional<std::uint16_t> warningCount;
    std::string info;
};

// Which fields an OK packet carries after its counts.
struct OkLayout {
    bool status = false;    // 4.1, or a server with transactions
    bool warnings = false;  // 4.1
};

struct ResultSetHeader {
    std::uint32_t fieldCount = 0;
    std::optional<std::uint64_t> extraInfo;
};

struct LocalFileRequest {
    std::string fileName;
};

// The first packet of a query's answer, told apart by its leading length-encoded integer: 0 for
// an OK packet, NULL for a local file request, else the column count of a result set. NULL where
// a number belongs and a column count beyond 32 bits raise 2027.
using QueryAnswer = std::variant<OkPacket, ResultSetHeader, LocalFileRequest>;

QueryAnswer ParseQueryAnswer(std::span<const std::uint8_t> payload, OkLayout layout);

// --- result sets ------------------------------------------------------------------------------

struct EndPacket {
    std::uint16_t warningCount = 0;
    std::uint16_t serverStatus = 0;
};

// 0xFE and at most 8 bytes: no row or column definition can look like that.
bool IsEndPacket(std::span<const std::uint8_t> payload);

// The counts of an end-of-data packet; none in the 1-byte packet of older servers.
std::optional<EndPacket> ParseEndPacket(std::span<const std::uint8_t> payload);

// A column definition in the 4.1 layout: catalog, database, table, original table, name,
// original name and the fixed block of character set, length, type, flags and decimals.
TMySqlFieldInfo ParseColumnDefinition41(std::span<const std::uint8_t> payload);

// A column definition in the older layout: table, name, length, type, then flags and decimals,
// the flags in 2 bytes with longFlags (CLIENT_LONG_FLAG), else in 1.
TMySqlFieldInfo ParseColumnDefinitionOld(std::span<const std::uint8_t> payload, bool longFlags);

// Describes the values of a text row in binds, one each, as offsets into the row.
void DescribeTextRow(std::span<const std::uint8_t> row, std::span<TMySqlBind> binds);

}  // namespace mysql_client
