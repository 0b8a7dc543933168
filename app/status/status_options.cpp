/*
 * Parses the status page's address and reads its token file. Both throw EStatusOption, with a
 * message naming the input, when the value cannot be used. TStatusAddress::Text writes an address
 * back in the same ADDRESS:PORT form the parser accepts.
 */
#include "app/status/status_options.h"

#include <QFile>

#include "app/settings/command_line.h"

namespace app {

// An IPv6 host goes in brackets so its colons stay apart from the port: ::1 with 8026 gives
// "[::1]:8026".
QString TStatusAddress::Text() const {
    const QString host = Host.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(Host.toString())
                             : Host.toString();
    return QStringLiteral("%1:%2").arg(host).arg(Port);
}

std::optional<TStatusAddress> ParseStatusAddress(const QString& text) {
    if (text == QLatin1String("off")) {
        return std::nullopt;
    }
    const auto invalid = [&](const char* why) {
        return EStatusOption(QStringLiteral("invalid status address '%1': %2")
                                 .arg(text, QLatin1String(why))
                                 .toStdString());
    };
    // The last colon splits off the port, so an IPv6 host keeps its own colons: "[::1]:8026"
    // splits into "[::1]" and "8026".
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        throw invalid("not ADDRESS:PORT or off");
    }
    QString host = text.left(colon);
    // The range starts at 0, so port 0 is accepted.
    const std::optional<int> port = ParseInteger(text.mid(colon + 1).toStdString(), 0, MaxPort);
    if (!port) {
        throw invalid("not a port number (0 to 65535)");
    }
    TStatusAddress address;
    address.Port = quint16(*port);
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed) {
        host = host.mid(1, host.size() - 2);
    }
    // localhost is taken with or without brackets and becomes the IPv4 loopback address.
    if (host == QLatin1String("localhost")) {
        address.Host = QHostAddress(QHostAddress::LocalHost);
        return address;
    }
    address.Host = QHostAddress(host);
    const bool v6 = address.Host.protocol() == QAbstractSocket::IPv6Protocol;
    // An IPv6 address must be bracketed and an IPv4 one must not. "::1:80" splits into host "::1"
    // and port 80, and is refused as unbracketed IPv6.
    if (address.Host.isNull() || v6 != bracketed) {
        throw invalid("not an IP address (an IPv6 address goes in brackets)");
    }
    return address;
}

QByteArray ReadStatusToken(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EStatusOption(QStringLiteral("%1: cannot read the status page's token: %2")
                                .arg(path, file.errorString())
                                .toStdString());
    }
    // A token is a line; a file of megabytes is a mistake, not a token.
    const QByteArray token = file.readLine(4096).trimmed();
    // Length is counted in characters after UTF-8 decoding, not in bytes, so a multibyte character
    // counts once.
    const qsizetype characters = QString::fromUtf8(token).size();
    if (characters < MinStatusTokenLength) {
        throw EStatusOption(
            QStringLiteral("%1: the status page's token has %2 character%3; it needs at least %4 "
                           "that cannot be guessed, e.g. head -c 24 /dev/urandom | base64 > %1")
                .arg(path, QString::number(characters),
                     characters == 1 ? QString() : QStringLiteral("s"),
                     QString::number(MinStatusTokenLength))
                .toStdString());
    }
    // The trimmed bytes are returned as read, without decoding.
    return token;
}

}  // namespace app
