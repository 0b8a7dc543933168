/*
 * Checks ParseServerList, which splits a comma-separated list of HOST or HOST:PORT entries into
 * TServerAddress values and raises EUsage on a bad entry. It also checks ServerText, which writes
 * an address back with the port it is reached on. Port 0 in an address means none was given, and
 * an IPv6 host takes a port only inside brackets.
 */
#include "app/settings/server_list.h"

#include <gtest/gtest.h>

#include <QString>

#include "app/settings/command_line.h"
#include "tests/support/raised_message.h"

namespace {

using app::TServerAddress;
using test_support::RaisedMessage;

// Converts UTF-8 test text to the UTF-16 string ParseServerList takes.
std::u16string U(const char* text) {
    return QString::fromUtf8(text).toStdU16String();
}

TEST(ServerList, EntriesAreHostsWithTheirPortsInOrder) {
    // Spaces around entries are dropped, and an empty list gives one entry with an empty host. A
    // bare IPv6 address such as fd00::5 gets no port, since its last colon is not read as one.
    const struct {
        const char* text;
        std::vector<TServerAddress> servers;
    } cases[] = {
        {"", {{u"", 0}}},
        {"localhost", {{u"localhost", 0}}},
        {"db1,db2:3307", {{u"db1", 0}, {u"db2", 3307}}},
        {" 10.0.0.2 , 10.0.0.3:3308 ", {{u"10.0.0.2", 0}, {u"10.0.0.3", 3308}}},
        {"fd00::5,[fd00::6]:3307,[fd00::7]",
         {{u"fd00::5", 0}, {u"fd00::6", 3307}, {u"fd00::7", 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::ParseServerList(U(c.text)), c.servers) << c.text;
    }
}

TEST(ServerList, AnEntryThatIsNotUnderstoodIsRefusedByName) {
    // Each message quotes the whole list, then the entry at fault: an empty entry, a port of 0 or
    // with non-digits, an empty host, brackets not followed by :PORT, or a host named twice.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"db1,,db2", "invalid server list 'db1,,db2': '' names no server"},
        {"db1,", "invalid server list 'db1,': '' names no server"},
        {"db1:0", "invalid server list 'db1:0': 'db1:0' has no valid port (1 to 65535)"},
        {"db1:33o6", "invalid server list 'db1:33o6': 'db1:33o6' has no valid port (1 to 65535)"},
        {"db1:", "invalid server list 'db1:': 'db1:' has no valid port (1 to 65535)"},
        {":3306", "invalid server list ':3306': ':3306' names no host"},
        {"[fd00::6]3307",
         "invalid server list '[fd00::6]3307': '[fd00::6]3307' is no [IPV6] or "
         "[IPV6]:PORT"},
        {"[]:3307", "invalid server list '[]:3307': '[]:3307' is no [IPV6] or [IPV6]:PORT"},
        {"db1,db2,db1", "invalid server list 'db1,db2,db1': 'db1' is named twice"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RaisedMessage<app::EUsage>([&] { app::ParseServerList(U(c.text)); }), c.message)
            << c.text;
    }
}

TEST(ServerList, AServerIsWrittenWithThePortItIsReachedOn) {
    // The entry's own port wins, else the second argument, else 3306; an empty host is written as
    // localhost and an IPv6 host in brackets.
    EXPECT_EQ(app::ServerText({u"db1", 0}, 0), u"db1:3306");
    EXPECT_EQ(app::ServerText({u"db1", 0}, 3310), u"db1:3310");
    EXPECT_EQ(app::ServerText({u"db1", 3307}, 3310), u"db1:3307");
    EXPECT_EQ(app::ServerText({u"fd00::6", 3307}, 0), u"[fd00::6]:3307");
    EXPECT_EQ(app::ServerText({u"", 0}, 0), u"localhost:3306");
}

}  // namespace
