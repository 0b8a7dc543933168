/*
 * Parses a comma-separated server list into TServerAddress values and formats an address back as
 * HOST:PORT. ParseServerList splits the list and calls ParseEntry for each item. A port of 0 means
 * "none given", which ServerText resolves later from the caller's default or 3306.
 */
#include "app/settings/server_list.h"

#include <QString>
#include <QStringList>
#include <algorithm>

#include "app/settings/command_line.h"
#include "app/settings/qt_text.h"

namespace app {

namespace {

constexpr int DefaultMySqlPort = 3306;

[[noreturn]] void Reject(const QString& text, const QString& entry, const char* reason) {
    throw EUsage(QStringLiteral("invalid server list '%1': '%2' %3")
                     .arg(text, entry, QLatin1String(reason))
                     .toStdString());
}

int EntryPort(const QString& text, const QString& entry, const QString& port) {
    const std::optional<int> number = ParseInteger(port.toStdString(), 1, MaxPort);
    // Comparing with the number's own text rejects forms such as "03306" that parse to the same
    // value.
    if (!number || port != QString::number(*number)) {
        Reject(text, entry, "has no valid port (1 to 65535)");
    }
    return *number;
}

TServerAddress ParseEntry(const QString& text, const QString& entry) {
    if (entry.isEmpty()) {
        Reject(text, entry, "names no server");
    }
    if (entry.startsWith(QLatin1Char('['))) {
        const qsizetype close = entry.indexOf(QLatin1Char(']'));
        const QString rest = close < 0 ? QString() : entry.mid(close + 1);
        // Demands a non-empty address inside the brackets, so "[]" fails, and only ":PORT" may
        // follow: "[::1]:3307" gives host "::1" and port 3307.
        if (close < 2 || (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))) {
            Reject(text, entry, "is no [IPV6] or [IPV6]:PORT");
        }
        return {entry.mid(1, close - 1).toStdU16String(),
                rest.isEmpty() ? 0 : EntryPort(text, entry, rest.mid(1))};
    }
    // More than one colon: an IPv6 address without a port.
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    // "fe80::1" has two colons and is kept whole with port 0; "db:3307" gives host "db" and port
    // 3307.
    if (colon < 0 || entry.indexOf(QLatin1Char(':'), colon + 1) >= 0) {
        return {entry.toStdU16String(), 0};
    }
    if (colon == 0) {
        Reject(text, entry, "names no host");
    }
    return {entry.left(colon).toStdU16String(), EntryPort(text, entry, entry.mid(colon + 1))};
}

}  // namespace

std::vector<TServerAddress> ParseServerList(platform::StringView value) {
    const QString text = Q(value);
    if (text.trimmed().isEmpty()) {
        // A blank list gives one default address, which ServerText renders as localhost with the
        // default port.
        return {TServerAddress{}};
    }
    std::vector<TServerAddress> servers;
    // A trailing comma, as in "a,", leaves an empty entry that ParseEntry rejects.
    for (const QString& entry : text.split(QLatin1Char(','))) {
        const TServerAddress server = ParseEntry(text, entry.trimmed());
        if (std::find(servers.begin(), servers.end(), server) != servers.end()) {
            Reject(text, entry.trimmed(), "is named twice");
        }
        servers.push_back(server);
    }
    return servers;
}

platform::String ServerText(const TServerAddress& server, int defaultPort) {
    // Port falls back from the entry to defaultPort to 3306: {"::1", 0} with defaultPort 0 gives
    // "[::1]:3306".
    const int port =
        server.Port != 0 ? server.Port : (defaultPort != 0 ? defaultPort : DefaultMySqlPort);
    const platform::String host = server.Host.empty() ? u"localhost" : server.Host;
    const bool ipv6 = host.find(u':') != platform::String::npos;
    return (ipv6 ? u"[" + host + u"]" : host) + u":" + QString::number(port).toStdU16String();
}

}  // namespace app
