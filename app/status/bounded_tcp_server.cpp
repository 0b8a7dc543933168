#include "app/status/bounded_tcp_server.h"

#include <unistd.h>

#include <QHash>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace app {

// The connections open, in all and from each client address.
class TOpenConnections {
public:
    bool Admit(const QHostAddress& client, const TConnectionLimits& limits) const {
        return FAll < limits.Connections && FOfClient.value(client) < limits.ConnectionsPerClient;
    }
    void Open(const QHostAddress& client) {
        ++FAll;
        ++FOfClient[client];
    }
    void Close(const QHostAddress& client) {
        --FAll;
        if (--FOfClient[client] <= 0) {
            FOfClient.remove(client);
        }
    }

private:
    int FAll = 0;
    QHash<QHostAddress, int> FOfClient;
};

namespace {

// Ends the connection at once; whoever reads the socket hears nothing more of it.
void Drop(QTcpSocket* socket) {
    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
}

// Belongs to one connection's socket and goes with it, however the socket goes: whoever owns a
// socket may disconnect every signal of it (Qt's HTTP server does so on a request it cannot
// parse), so the count and the timers hang on this object rather than on the socket's signals.
class TConnectionWatch final : public QObject {
public:
    TConnectionWatch(QTcpSocket* socket, const TConnectionLimits& limits,
                     std::shared_ptr<TOpenConnections> open)
        : QObject(socket), FLimits(limits), FOpen(std::move(open)), FClient(socket->peerAddress()) {
        FOpen->Open(FClient);
        // A connection that ended frees its place at once, before its socket goes.
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { Release(); });
        FIdle.setSingleShot(true);
        QObject::connect(&FIdle, &QTimer::timeout, socket, [socket] { Drop(socket); });
        FIdle.start(limits.Idle);
        FLifetime.setSingleShot(true);
        QObject::connect(&FLifetime, &QTimer::timeout, socket, [socket] { Drop(socket); });
        FLifetime.start(limits.Lifetime);
    }
    ~TConnectionWatch() override { Release(); }

    TConnectionWatch(const TConnectionWatch&) = delete;
    TConnectionWatch& operator=(const TConnectionWatch&) = delete;

    void Answered() { FIdle.start(); }
    // Before the server reads: counts what arrived since it last read; false once the client
    // sent more than it may or leaves too much of its answers unread.
    bool Arrived(const QTcpSocket& socket) {
        FReceived += socket.bytesAvailable() - FUnread;
        FUnread = socket.bytesAvailable();
        return FReceived <= FLimits.Received && socket.bytesToWrite() <= FLimits.Unsent;
    }
    // After the server read: what it left is counted already, however often it is offered again
    // (the requests sent after the one it answered).
    void Read(const QTcpSocket& socket) { FUnread = socket.bytesAvailable(); }

private:
    void Release() {
        if (!std::exchange(FReleased, true)) {
            FOpen->Close(FClient);
        }
    }

    const TConnectionLimits FLimits;
    std::shared_ptr<TOpenConnections> FOpen;
    const QHostAddress FClient;
    bool FReleased = false;
    QTimer FIdle;
    QTimer FLifetime;
    qint64 FReceived = 0;
    qint64 FUnread = 0;
};

}  // namespace

TBoundedTcpServer::TBoundedTcpServer(TConnectionLimits limits, TAccepted accepted, QObject* parent)
    : QTcpServer(parent),
      FLimits(limits),
      FAccepted(std::move(accepted)),
      FOpen(std::make_shared<TOpenConnections>()) {}

void TBoundedTcpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    if (!FOpen->Admit(socket->peerAddress(), FLimits)) {
        Drop(socket);
        return;
    }
    // Qt keeps what arrives in its own buffer until the request is read whole: bounded here.
    socket->setReadBufferSize(FLimits.Received);
    auto* watch = new TConnectionWatch(socket, FLimits, FOpen);
    // Connected before the HTTP server's own handler, which thus never sees a request beyond
    // the limit.
    QObject::connect(socket, &QTcpSocket::readyRead, watch, [socket, watch] {
        if (!watch->Arrived(*socket)) {
            Drop(socket);
        }
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, watch, [watch] { watch->Answered(); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (FAccepted) {
        FAccepted(*socket);
    }
    // The HTTP server connects its handler as it takes the connection, here.
    addPendingConnection(socket);
    QObject::connect(socket, &QTcpSocket::readyRead, watch,
                     [socket, watch] { watch->Read(*socket); });
}

}  // namespace app
