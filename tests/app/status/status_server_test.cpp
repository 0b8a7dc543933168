#include "app/status/status_server.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/raised_message.h"

namespace {

using namespace std::chrono_literals;
using test_support::HttpGet;

// A server on a free loopback port with small limits, over a status that says which thread
// asked it.
class StatusServerTest : public ::testing::Test {
protected:
    StatusServerTest() {
        auto site = std::make_shared<const app::TStatusSite>(
            [this] {
                askedOn = QThread::currentThread();
                app::TStatusSnapshot snapshot;
                snapshot.Now = QDateTime::currentDateTime();
                snapshot.Reachable = true;
                return snapshot;
            },
            app::TStatusSiteSettings{app::TStatusAccess(), true, 300s});
        server = std::make_unique<app::TStatusServer>(Loopback(0), std::move(site), limits);
        port = server->Port();
    }

    static app::TStatusAddress Loopback(quint16 port) {
        app::TStatusAddress address;
        address.Port = port;
        return address;
    }

    // A connection that sends bytes and reads what comes; true when the server ended it
    // within the wait.
    static bool EndedByServer(QTcpSocket& socket, std::chrono::milliseconds wait = 10s) {
        QElapsedTimer waited;
        waited.start();
        while (socket.state() == QAbstractSocket::ConnectedState &&
               waited.elapsed() < wait.count()) {
            socket.waitForReadyRead(100);
            socket.readAll();
        }
        return socket.state() != QAbstractSocket::ConnectedState;
    }

    std::unique_ptr<QTcpSocket> Connect() {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        EXPECT_TRUE(socket->waitForConnected(5000));
        return socket;
    }

    bool Serves() { return HttpGet(port, "/health").Code == 200; }

    const app::TConnectionLimits limits{4, 4096, 1024 * 1024, 1s, 5s};
    std::atomic<QThread*> askedOn = nullptr;
    std::unique_ptr<app::TStatusServer> server;
    int port = 0;
};

// This thread runs no event loop at all: the page is served by a thread of its own.
TEST_F(StatusServerTest, ServesOnAThreadOfItsOwn) {
    const test_support::THttpAnswer answer = HttpGet(port, "/status.json");
    EXPECT_EQ(answer.Code, 200);
    EXPECT_EQ(answer.Headers.at("content-type"), "application/json");
    EXPECT_TRUE(answer.Body.startsWith("{")) << answer.Body.toStdString();
    EXPECT_NE(askedOn.load(), nullptr);
    EXPECT_NE(askedOn.load(), QThread::currentThread());
    const test_support::THttpAnswer head = test_support::HttpRequest(port, "HEAD", "/");
    EXPECT_EQ(head.Code, 200);
    EXPECT_GT(head.Headers.at("content-length").toInt(), 100);
    EXPECT_TRUE(head.Body.isEmpty());
}

// What Qt logged, from whichever thread.
std::mutex qtMessagesMutex;
std::vector<std::string> qtMessages;

// Each hostile client is let go within the limits, the page goes on serving, and nothing a
// client sends reaches the service's log.
TEST_F(StatusServerTest, AHostileClientIsEndedWithinTheLimits) {
    qtMessages.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            const std::lock_guard lock(qtMessagesMutex);
            qtMessages.push_back(text.toStdString());
        });
    const struct {
        const char* what;
        QByteArray sent;
    } cases[] = {
        {"a request larger than the limit",
         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + QByteArray(8000, 'a') + "\r\n\r\n"},
        {"a body beyond the limit",
         "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
         "1000000\r\n\r\n" +
             QByteArray(6000, 'b')},
        {"a request never finished", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
        {"a connection that says nothing", ""},
        {"bytes that are no HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 garbage\r\n\r\n"},
        {"an upgrade the page does not serve",
         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<QTcpSocket> socket = Connect();
        socket->write(c.sent);
        socket->flush();
        EXPECT_TRUE(EndedByServer(*socket)) << c.what;
        EXPECT_TRUE(Serves()) << c.what;
    }
    qInstallMessageHandler(previous);
    const std::lock_guard lock(qtMessagesMutex);
    EXPECT_EQ(qtMessages, std::vector<std::string>{});
}

TEST_F(StatusServerTest, ConnectionsBeyondTheLimitAreClosedAtOnceAndTheLimitFreesAgain) {
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < limits.Connections; ++i) {
        held.push_back(Connect());
    }
    // The server takes connections in the order they came: one more is too many, and its
    // request, which would be answered at once, gets no answer.
    const std::unique_ptr<QTcpSocket> extra = Connect();
    extra->write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answered;
    QElapsedTimer waited;
    waited.start();
    while (extra->state() == QAbstractSocket::ConnectedState && waited.elapsed() < 10000) {
        extra->waitForReadyRead(100);
        answered += extra->readAll();
    }
    EXPECT_NE(extra->state(), QAbstractSocket::ConnectedState);
    EXPECT_FALSE(answered.contains("200")) << answered.toStdString();
    // The held connections say nothing and are closed as idle; then the page serves again.
    for (const auto& socket : held) {
        EXPECT_TRUE(EndedByServer(*socket));
    }
    EXPECT_TRUE(Serves());
}

TEST_F(StatusServerTest, AnAddressInUseIsRefusedWithTheReason) {
    auto site = std::make_shared<const app::TStatusSite>([] { return app::TStatusSnapshot{}; },
                                                         app::TStatusSiteSettings{});
    const std::string message = test_support::RaisedMessage<app::EStatusOption>(
        [&] { app::TStatusServer second(Loopback(quint16(port)), site); });
    EXPECT_EQ(message.rfind("cannot listen on 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
        << message;
}

}  // namespace
