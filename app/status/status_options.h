#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <optional>
#include <stdexcept>

namespace app {

// Where the status page listens.
struct TStatusAddress {
    static constexpr quint16 DefaultPort = 8026;

    QHostAddress Host{QHostAddress::LocalHost};
    // 0: any free port, which the log names at the start.
    quint16 Port = DefaultPort;

    // Only this machine can reach the page.
    bool Loopback() const { return Host.isLoopback(); }
    // "127.0.0.1:8026", "[::1]:8026".
    QString Text() const;
};

// A --status value or status-token file that cannot be used; the message says why.
class EStatusOption : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "ADDRESS:PORT" (an IPv4 address, an IPv6 one in brackets, or localhost; 0.0.0.0 or [::] for
// every address of the machine), or "off": nullopt. Raises EStatusOption for anything else.
std::optional<TStatusAddress> ParseStatusAddress(const QString& text);

// Fewer characters can be tried out.
constexpr int MinStatusTokenLength = 16;

// The token in the file: its first line without the blanks around it. Raises EStatusOption when
// the file cannot be read or that line is shorter than MinStatusTokenLength.
QByteArray ReadStatusToken(const QString& path);

}  // namespace app
