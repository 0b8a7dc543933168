#include "app/status/status_server.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>

#include "app/status/keep_alive.h"

namespace app {

namespace {

QByteArray MethodName(QHttpServerRequest::Method method) {
    switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        case QHttpServerRequest::Method::Options:
            return "OPTIONS";
        default:
            return "OTHER";
    }
}

// The answer, whole; to HEAD without its body.
void Write(QHttpServerResponder& responder, const TStatusResponse& answer, bool head) {
    responder.writeStatusLine(QHttpServerResponder::StatusCode(answer.Code));
    responder.writeHeader("Content-Type", answer.ContentType);
    responder.writeHeader("Content-Length", QByteArray::number(answer.Body.size()));
    for (const auto& [name, value] : answer.Headers) {
        responder.writeHeader(name, value);
    }
    responder.writeBody(head ? QByteArray() : answer.Body);
}

// Qt's server parses the requests; the site answers them. The answer to a wrong token waits on
// a timer of this thread, which goes on serving everyone else meanwhile, and ends its
// connection: one connection, one try.
class THttpServer final : public QAbstractHttpServer {
public:
    THttpServer(std::shared_ptr<const TStatusSite> site, TWrongTokenDelay delay)
        : FSite(std::move(site)), FWrongTokens(delay) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        const TStatusRequest asked{MethodName(request.method()),
                                   request.url().path(QUrl::FullyEncoded).toLatin1(),
                                   request.value("host"), request.value("authorization")};
        TStatusResponse answer = FSite->Answer(asked);
        const bool wrongToken = answer.WrongToken;
        const TRequestVersion* version = TRequestVersion::Of(*socket);
        const bool keepAlive =
            !wrongToken && KeepsAlive(version && version->Http10(), request.value("connection"));
        answer.Headers.emplace_back("Connection", keepAlive ? "keep-alive" : "close");
        if (!keepAlive) {
            // Nothing more is read from a connection that ends with this answer.
            QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        }
        auto send = [responder =
                         std::make_shared<QHttpServerResponder>(makeResponder(request, socket)),
                     answer = std::move(answer), head = asked.Method == "HEAD", keepAlive, socket] {
            // A connection ended while its answer waited hears nothing (and logs nothing).
            if (socket->state() != QAbstractSocket::ConnectedState) {
                return;
            }
            Write(*responder, answer, head);
            if (!keepAlive) {
                socket->disconnectFromHost();
            } else if (socket->bytesAvailable() > 0) {
                // Qt's server reads a request as bytes arrive: one that came along with this
                // one is read now.
                QMetaObject::invokeMethod(
                    socket, [socket] { Q_EMIT socket->readyRead(); }, Qt::QueuedConnection);
            }
        };
        if (wrongToken) {
            QTimer::singleShot(FWrongTokens.Failed(socket->peerAddress()), socket, std::move(send));
        } else {
            send();
        }
        return true;
    }
    // Every request has its answer in handleRequest.
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    std::shared_ptr<const TStatusSite> FSite;
    TWrongTokenDelays FWrongTokens;
};

}  // namespace

TStatusServer::TStatusServer(const TStatusAddress& address, std::shared_ptr<const TStatusSite> site,
                             TConnectionLimits limits, TWrongTokenDelay delay) {
    // Qt's server warns of some requests (an upgrade it does not serve): a client must not be
    // able to write the service's log. QT_LOGGING_RULES still turns them on.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
    FThread.setObjectName(QStringLiteral("status page"));
    FThread.start();
    FContext = new QObject;
    FContext->moveToThread(&FThread);
    QString failure;
    QMetaObject::invokeMethod(
        FContext,
        [&] {
            auto* listener = new TBoundedTcpServer(
                limits, [](QTcpSocket& socket) { new TRequestVersion(socket); });
            if (!listener->listen(address.Host, address.Port)) {
                failure = listener->errorString();
                delete listener;
                return;
            }
            FPort = listener->serverPort();
            auto* server = new THttpServer(std::move(site), delay);
            server->bind(listener);
            FServer = server;
        },
        Qt::BlockingQueuedConnection);
    if (!FServer) {
        Stop();
        throw EStatusOption(
            QStringLiteral("cannot listen on %1: %2").arg(address.Text(), failure).toStdString());
    }
}

TStatusServer::~TStatusServer() {
    Stop();
}

void TStatusServer::Stop() {
    QMetaObject::invokeMethod(
        FContext, [this] { delete std::exchange(FServer, nullptr); }, Qt::BlockingQueuedConnection);
    FContext->deleteLater();
    FThread.quit();
    FThread.wait();
}

}  // namespace app
