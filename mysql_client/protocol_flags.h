#pragma once

#include <cstdint>

namespace mysql_client {

// Capability flags.
constexpr std::uint32_t CLIENT_LONG_PASSWORD = 1;
constexpr std::uint32_t CLIENT_FOUND_ROWS = 2;
constexpr std::uint32_t CLIENT_LONG_FLAG = 4;
constexpr std::uint32_t CLIENT_CONNECT_WITH_DB = 8;
constexpr std::uint32_t CLIENT_COMPRESS = 32;
constexpr std::uint32_t CLIENT_LOCAL_FILES = 128;
constexpr std::uint32_t CLIENT_PROTOCOL_41 = 512;
constexpr std::uint32_t CLIENT_INTERACTIVE = 1024;
constexpr std::uint32_t CLIENT_SSL = 2048;
constexpr std::uint32_t CLIENT_TRANSACTIONS = 8192;
constexpr std::uint32_t CLIENT_SECURE_CONNECTION = 32768;
constexpr std::uint32_t CLIENT_MULTI_STATEMENTS = 65536;
constexpr std::uint32_t CLIENT_MULTI_RESULTS = 131072;
// The handshake response names the plugin its password part is for; the server may then switch
// the login to another plugin. Asked for only when the server offers it.
constexpr std::uint32_t CLIENT_PLUGIN_AUTH = 524288;
constexpr std::uint32_t CLIENT_CAPABILITIES =
    CLIENT_LONG_PASSWORD | CLIENT_LONG_FLAG | CLIENT_LOCAL_FILES | CLIENT_PROTOCOL_41 |
    CLIENT_TRANSACTIONS | CLIENT_SECURE_CONNECTION | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;

// Server status flags.
constexpr std::uint32_t SERVER_STATUS_AUTOCOMMIT = 2;
constexpr std::uint32_t SERVER_MORE_RESULTS_EXISTS = 8;

// The greeting's protocol version, the only one this client speaks.
constexpr int PROTOCOL_VERSION = 10;

}  // namespace mysql_client
