#pragma once

#include <QByteArray>
#include <QObject>

class QTcpSocket;

namespace app {

// The protocol version of a connection's requests, which Qt's HTTP server reads but does not
// tell: taken from the first request line as it arrives (a client speaks one version on a
// connection). Belongs to the socket; made before the HTTP server reads the socket, so that it
// sees the bytes first.
class TRequestVersion final : public QObject {
public:
    explicit TRequestVersion(QTcpSocket& socket);
    // The one the socket has; nullptr for none.
    static const TRequestVersion* Of(const QTcpSocket& socket);

    // The first request line came whole and names HTTP/1.0.
    bool Http10() const { return FHttp10; }

private:
    void Arrived(QTcpSocket& socket);

    // What came of the first request line so far.
    QByteArray FLine;
    bool FHttp10 = false;
};

// Whether the connection stays open after the answer, as its request asks: one of HTTP/1.1
// unless its Connection header says "close", one of HTTP/1.0 only when the header says
// "keep-alive" (and not "close").
bool KeepsAlive(bool http10, const QByteArray& connection);

}  // namespace app
