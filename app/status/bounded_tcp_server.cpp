#include "app/status/bounded_tcp_server.h"

#include <unistd.h>

#include <QTcpSocket>
#include <QTimer>

namespace app {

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
    TConnectionWatch(QTcpSocket* socket, const TConnectionLimits& limits, std::shared_ptr<int> open)
        : QObject(socket), FLimits(limits), FOpen(std::move(open)) {
        ++*FOpen;
        FIdle.setSingleShot(true);
        QObject::connect(&FIdle, &QTimer::timeout, socket, [socket] { Drop(socket); });
        FIdle.start(limits.Idle);
        FLifetime.setSingleShot(true);
        QObject::connect(&FLifetime, &QTimer::timeout, socket, [socket] { Drop(socket); });
        FLifetime.start(limits.Lifetime);
    }
    ~TConnectionWatch() override { --*FOpen; }

    TConnectionWatch(const TConnectionWatch&) = delete;
    TConnectionWatch& operator=(const TConnectionWatch&) = delete;

    void Answered() { FIdle.start(); }
    // Counts what arrived; false once the client sent more than it may or leaves too much of
    // its answers unread.
    bool Within(const QTcpSocket& socket) {
        FReceived += socket.bytesAvailable();
        return FReceived <= FLimits.Received && socket.bytesToWrite() <= FLimits.Unsent;
    }

private:
    const TConnectionLimits FLimits;
    std::shared_ptr<int> FOpen;
    QTimer FIdle;
    QTimer FLifetime;
    qint64 FReceived = 0;
};

}  // namespace

TBoundedTcpServer::TBoundedTcpServer(TConnectionLimits limits, QObject* parent)
    : QTcpServer(parent), FLimits(limits) {}

void TBoundedTcpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    if (*FOpen >= FLimits.Connections) {
        Drop(socket);
        return;
    }
    // Qt keeps what arrives in its own buffer until the request is read whole: bounded here.
    socket->setReadBufferSize(FLimits.Received);
    auto* watch = new TConnectionWatch(socket, FLimits, FOpen);
    // Connected before the HTTP server's own handler, which thus never sees a request beyond
    // the limit.
    QObject::connect(socket, &QTcpSocket::readyRead, watch, [socket, watch] {
        if (!watch->Within(*socket)) {
            Drop(socket);
        }
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, watch, [watch] { watch->Answered(); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    addPendingConnection(socket);
}

}  // namespace app
