#include "app/printing/printer_uri.h"

#include <arpa/inet.h>

#include <QStringList>
#include <algorithm>
#include <optional>
#include <set>
#include <string>

namespace app {

namespace {

// A day: longer than any outage a restaurant waits out before it wants the backup.
constexpr int MaxBackupAfter = 86400;

[[noreturn]] void Fail(const QString& text, const QString& reason) {
    // Built piece by piece: prepending a literal to a temporary trips a false -Wrestrict at -O3.
    std::string message = "invalid printer URI '";
    message += text.toStdString();
    message += "': ";
    message += reason.toStdString();
    throw EPrinterUri(message);
}

// A decimal number of at most 9 digits, nothing else (no sign, no spaces).
std::optional<int> Number(const QString& text) {
    if (text.isEmpty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return text.toInt();
}

// Names and IPv4 addresses; anything else would only fail later, at the first document.
bool ValidHostName(const QString& host) {
    return std::all_of(host.begin(), host.end(), [](QChar c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_';
    });
}

bool ValidIpv6(const QString& address) {
    in6_addr parsed{};
    return inet_pton(AF_INET6, address.toStdString().c_str(), &parsed) == 1;
}

// HOST[:PORT] or [IPV6][:PORT], with at most a trailing '/'.
void ParseAuthority(const QString& text, QString authority, TPrinterUri& uri) {
    if (authority.endsWith('/')) {
        authority.chop(1);
    }
    if (authority.contains('/')) {
        Fail(text, "a network printer takes no path");
    }
    QString port;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0) {
            Fail(text, "unclosed '[' in the host");
        }
        uri.Host = authority.mid(1, close - 1);
        const QString rest = authority.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(':')) {
            Fail(text, "unexpected '" + rest + "' after the host");
        }
        if (!uri.Host.isEmpty() && !ValidIpv6(uri.Host)) {
            Fail(text, "bad IPv6 address '" + uri.Host + "'");
        }
        if (rest.startsWith(':')) {
            port = rest.mid(1);
            if (port.isEmpty()) {
                Fail(text, "bad port ''");
            }
        }
    } else {
        if (authority.count(':') > 1) {
            Fail(text, "an IPv6 address goes in brackets");
        }
        const qsizetype colon = authority.indexOf(':');
        uri.Host = colon < 0 ? authority : authority.left(colon);
        if (colon >= 0) {
            port = authority.mid(colon + 1);
            if (port.isEmpty()) {
                Fail(text, "bad port ''");
            }
        }
        if (!ValidHostName(uri.Host)) {
            Fail(text, "bad host '" + uri.Host + "'");
        }
    }
    if (uri.Host.isEmpty()) {
        Fail(text, "empty host");
    }
    if (!port.isEmpty()) {
        const std::optional<int> number = Number(port);
        if (!number || *number < 1 || *number > 65535) {
            Fail(text, "bad port '" + port + "'");
        }
        uri.Port = *number;
    }
}

void ParseParameter(const QString& text, const QString& name, const QString& value,
                    TPrinterUri& uri) {
    auto bad = [&](const QString& expected) {
        Fail(text, "bad " + name + " '" + value + "': " + expected);
    };
    if (name == "width") {
        const std::optional<int> width = Number(value);
        if (!width || *width % 8 != 0 || *width < 64 || *width > 1024) {
            bad("a multiple of 8 from 64 to 1024");
        }
        uri.Width = *width;
    } else if (name == "cut") {
        if (value == "partial") {
            uri.Cut = TCut::Partial;
        } else if (value == "full") {
            uri.Cut = TCut::Full;
        } else if (value == "none") {
            uri.Cut = TCut::None;
        } else {
            bad("partial, full or none");
        }
    } else if (name == "feed") {
        const std::optional<int> feed = Number(value);
        if (!feed || *feed > 255) {
            bad("0 to 255");
        }
        uri.Feed = *feed;
    } else if (name == "status") {
        if (value != "on" && value != "off") {
            bad("on or off");
        }
        uri.Status = value == "on";
    } else if (name == "backup") {
        const std::optional<int> backup = Number(value);
        if (!backup) {
            bad("the index of another printer");
        }
        uri.Backup = *backup;
    } else if (name == "backup-after") {
        const std::optional<int> seconds = Number(value);
        if (!seconds || *seconds < 1 || *seconds > MaxBackupAfter) {
            bad("1 to " + QString::number(MaxBackupAfter) + " seconds");
        }
        uri.BackupAfter = *seconds;
    } else if (name == "drawer") {
        if (value != "2" && value != "5") {
            bad("2 or 5, the pin of the drawer connector");
        }
        uri.Drawer = value.toInt();
    } else if (name == "drawer-pay") {
        for (const QString& id : value.split(',')) {
            const std::optional<int> type = Number(id);
            if (!type) {
                bad("type_pay ids joined with ','");
            }
            uri.DrawerPay.push_back(*type);
        }
    } else if (name == "beep") {
        if (value == "esc-b") {
            uri.Beep = TBeep::EscB;
        } else if (value == "epson") {
            uri.Beep = TBeep::Epson;
        } else {
            bad("esc-b or epson");
        }
    } else if (name == "baud") {
        if (uri.Kind != TPrinterUri::TKind::EscPosDevice) {
            Fail(text, "baud applies to device printers only");
        }
        const std::optional<int> baud = Number(value);
        if (!baud ||
            std::find(SerialSpeeds.begin(), SerialSpeeds.end(), *baud) == SerialSpeeds.end()) {
            QString speeds;
            for (int speed : SerialSpeeds) {
                speeds += (speeds.isEmpty() ? "" : ", ") + QString::number(speed);
            }
            bad("one of " + speeds);
        }
        uri.Baud = *baud;
    } else {
        Fail(text, "unknown parameter '" + name + "'");
    }
}

// The parameters of a queue: those of any printer, none of a receipt printer's.
const std::set<QString> QueueParameters{"backup", "backup-after"};

void ParseParameters(const QString& text, const QString& query, TPrinterUri& uri) {
    std::set<QString> seen;
    for (const QString& parameter : query.split('&')) {
        if (parameter.isEmpty()) {
            Fail(text, "empty parameter");
        }
        const qsizetype equals = parameter.indexOf('=');
        const QString name = equals < 0 ? parameter : parameter.left(equals);
        const QString value = equals < 0 ? QString() : parameter.mid(equals + 1);
        if (!seen.insert(name).second) {
            Fail(text, "parameter '" + name + "' given twice");
        }
        if (value.isEmpty()) {
            Fail(text, "parameter '" + name + "' has no value");
        }
        if (uri.Kind == TPrinterUri::TKind::Cups && !QueueParameters.contains(name)) {
            Fail(text, "a queue takes no parameter '" + name + "'");
        }
        ParseParameter(text, name, value, uri);
    }
    if (seen.contains("backup-after") && !seen.contains("backup")) {
        Fail(text, "backup-after needs backup");
    }
    if (seen.contains("drawer-pay") && !seen.contains("drawer")) {
        Fail(text, "drawer-pay needs drawer");
    }
}

void ParseEscPos(const QString& text, const QString& rest, TPrinterUri& uri) {
    const qsizetype question = rest.indexOf('?');
    const QString body = question < 0 ? rest : rest.left(question);
    if (body.startsWith("//")) {
        uri.Kind = TPrinterUri::TKind::EscPosNetwork;
        ParseAuthority(text, body.mid(2), uri);
    } else {
        uri.Kind = TPrinterUri::TKind::EscPosDevice;
        if (body.isEmpty()) {
            Fail(text, "empty device path");
        }
        if (!body.startsWith('/')) {
            Fail(text, "the device path must be absolute");
        }
        uri.Path = body;
    }
    if (question >= 0) {
        ParseParameters(text, rest.mid(question + 1), uri);
    }
}

// Characters the print system does not allow in queue names.
bool ValidQueue(const QString& queue) {
    return std::none_of(queue.begin(), queue.end(), [](QChar c) {
        return c.unicode() <= ' ' || c.unicode() == 0x7f || c == '/' || c == '\\' || c == '\'' ||
               c == '"' || c == '#';
    });
}

}  // namespace

TPrinterUri ParsePrinterUri(const QString& text) {
    TPrinterUri uri;
    uri.Text = text;
    const qsizetype colon = text.indexOf(':');
    if (colon < 0) {
        Fail(text, "no scheme (escpos:, cups: or virtual:)");
    }
    // Schemes are case-insensitive; everything after them is taken as written.
    const QString scheme = text.left(colon).toLower();
    const QString rest = text.mid(colon + 1);
    if (scheme == "escpos") {
        ParseEscPos(text, rest, uri);
    } else if (scheme == "cups") {
        uri.Kind = TPrinterUri::TKind::Cups;
        const qsizetype question = rest.indexOf('?');
        uri.Path = question < 0 ? rest : rest.left(question);
        if (uri.Path.isEmpty()) {
            Fail(text, "empty queue");
        }
        if (!ValidQueue(uri.Path)) {
            Fail(text, "bad queue name '" + uri.Path + "'");
        }
        if (question >= 0) {
            ParseParameters(text, rest.mid(question + 1), uri);
        }
    } else if (scheme == "virtual") {
        uri.Kind = TPrinterUri::TKind::Virtual;
        if (rest.isEmpty()) {
            Fail(text, "empty directory");
        }
        uri.Path = rest;
    } else {
        Fail(text, "unknown scheme '" + text.left(colon) + "'");
    }
    return uri;
}

}  // namespace app
