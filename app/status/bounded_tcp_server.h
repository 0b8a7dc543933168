#pragma once

#include <QTcpServer>
#include <chrono>
#include <functional>
#include <memory>

namespace app {

// How much one client of the status page may take.
struct TConnectionLimits {
    // Connections open at once; one more is closed as it comes.
    int Connections = 16;
    // Of those, from one client address: one client cannot take them all, and a monitor always
    // gets in.
    int ConnectionsPerClient = 4;
    // Bytes one connection may send in all: a request larger than that ends the connection.
    qint64 Received = 64 * 1024;
    // Bytes of answers waiting for a client that does not read them.
    qint64 Unsent = 1024 * 1024;
    // A connection that got no answer for this long is closed: a request sent slowly, a client
    // gone without a word, one that keeps its connection open for nothing.
    std::chrono::milliseconds Idle{5000};
    // No connection lives longer, however busy.
    std::chrono::milliseconds Lifetime{30000};
};

// The connections open, in all and from each client address.
class TOpenConnections;

// A TCP server that hands on its connections only within the limits: no client can make the
// program hold more than a bounded number of connections, bytes or seconds for it. A browser
// whose connection was closed opens a new one for its next request.
class TBoundedTcpServer final : public QTcpServer {
public:
    // Told of each connection taken, before anything of it is read: whoever serves it can watch
    // the bytes as they come, ahead of the server it hands them on to.
    using TAccepted = std::function<void(QTcpSocket&)>;

    explicit TBoundedTcpServer(TConnectionLimits limits = {}, TAccepted accepted = {},
                               QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    TConnectionLimits FLimits;
    TAccepted FAccepted;
    // Shared with each connection's watch, which may go after the server.
    std::shared_ptr<TOpenConnections> FOpen;
};

}  // namespace app
