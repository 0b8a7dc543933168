#pragma once

#include <vector>

#include "platform/text.h"

namespace app {

// One database server of a list: its host, and its port where the entry names one.
struct TServerAddress {
    platform::String Host;
    // 0: the port the settings give every server (3306 by default).
    int Port = 0;

    bool operator==(const TServerAddress&) const = default;
};

// The servers a --server or server= value names, in order: entries separated by commas, each a
// host name or address with an optional ":PORT", an IPv6 address in brackets where it has a port
// ("[fd00::5]:3307"). An empty value is the one server of the local machine. Raises EUsage naming
// the entry that is not understood.
std::vector<TServerAddress> ParseServerList(platform::StringView text);

// "HOST:PORT" ("[IPV6]:PORT"), the port the entry's or else defaultPort (0: 3306), for messages.
platform::String ServerText(const TServerAddress& server, int defaultPort);

}  // namespace app
