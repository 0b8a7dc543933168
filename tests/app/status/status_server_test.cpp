#include "app/status/status_server.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/support/bounded_wait.h"
#include "tests/support/http_client.h"
#include "tests/support/raised_message.h"

namespace {

using namespace std::chrono_literals;
using test_support::HttpGet;

// A server on a free loopback port with small limits, over a status that says which thread
// asked it.
class StatusServerTest : public ::testing::Test {
protected:
    StatusServerTest() { Start(limits); }

    // (Re)starts the server with other limits, a token or delays for wrong ones.
    void Start(const app::TConnectionLimits& with, app::TStatusAccess access = {},
               app::TWrongTokenDelay delay = {}) {
        server.reset();
        auto site = std::make_shared<const app::TStatusSite>(
            [this] {
                askedOn = QThread::currentThread();
                app::TStatusSnapshot snapshot;
                snapshot.Now = QDateTime::currentDateTime();
                snapshot.Reachable = true;
                return snapshot;
            },
            app::TStatusSiteSettings{std::move(access), true, 300s});
        server = std::make_unique<app::TStatusServer>(Loopback(0), std::move(site), with, delay);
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

    // A connection from the address given: each loopback address is a client of its own.
    std::unique_ptr<QTcpSocket> Connect(const QHostAddress& from = Client(1)) {
        auto socket = std::make_unique<QTcpSocket>();
        EXPECT_TRUE(socket->bind(from));
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        EXPECT_TRUE(socket->waitForConnected(5000));
        return socket;
    }
    // 127.0.0.N.
    static QHostAddress Client(int n) { return QHostAddress(QStringLiteral("127.0.0.%1").arg(n)); }

    // Sends the bytes and reads until that many whole answers came, the server ended the
    // connection or the wait is over; returns the answers that came whole, in order.
    static std::vector<test_support::THttpAnswer> Exchange(QTcpSocket& socket,
                                                           const QByteArray& sent,
                                                           std::size_t answers,
                                                           std::chrono::milliseconds wait = 10s) {
        socket.write(sent);
        QByteArray received;
        QElapsedTimer waited;
        waited.start();
        while (Answers(received).size() < answers && waited.elapsed() < wait.count()) {
            received += socket.readAll();
            if (socket.state() != QAbstractSocket::ConnectedState && !socket.bytesAvailable()) {
                break;
            }
            socket.waitForReadyRead(100);
        }
        return Answers(received + socket.readAll());
    }
    // The whole answers at the start of what a server sent.
    static std::vector<test_support::THttpAnswer> Answers(QByteArray bytes) {
        std::vector<test_support::THttpAnswer> answers;
        while (std::optional<test_support::THttpAnswer> answer =
                   test_support::ParseHttpAnswer(bytes)) {
            const qsizetype length = answer->Headers["content-length"].toLongLong();
            bytes = answer->Body.mid(length);
            answer->Body.truncate(length);
            answers.push_back(*std::move(answer));
        }
        return answers;
    }

    bool Serves() { return HttpGet(port, "/health").Code == 200; }

    const app::TConnectionLimits limits{.Connections = 4,
                                        .ConnectionsPerClient = 2,
                                        .Received = 4096,
                                        .Unsent = 1024 * 1024,
                                        .Idle = 1s,
                                        .Lifetime = 5s};
    // Limits that never end a connection within a test: whatever ends it is the server's choice.
    const app::TConnectionLimits patient{.Connections = 4,
                                         .ConnectionsPerClient = 2,
                                         .Received = 64 * 1024,
                                         .Unsent = 1024 * 1024,
                                         .Idle = 1h,
                                         .Lifetime = 1h};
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

// One client address holds at most its share of the connections: a monitor from another gets
// in. Beyond either limit a connection is closed at once; the limits free again as connections
// end.
TEST_F(StatusServerTest, ConnectionsBeyondEitherLimitAreClosedAtOnceAndTheLimitsFreeAgain) {
    Start(patient);
    // The server takes connections in the order they came: one more is too many, and its
    // request, which would be answered at once, gets no answer.
    const auto refused = [&](const QHostAddress& from) {
        const std::unique_ptr<QTcpSocket> extra = Connect(from);
        const std::vector<test_support::THttpAnswer> answers =
            Exchange(*extra, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 1);
        return answers.empty() && extra->state() != QAbstractSocket::ConnectedState;
    };
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < patient.ConnectionsPerClient; ++i) {
        held.push_back(Connect(Client(1)));
    }
    EXPECT_TRUE(refused(Client(1)));
    EXPECT_EQ(test_support::HttpGetFrom(Client(2), port, "/health").Code, 200);
    for (int i = patient.ConnectionsPerClient; i < patient.Connections; ++i) {
        held.push_back(Connect(Client(2)));
    }
    EXPECT_TRUE(refused(Client(3)));
    held.clear();
    EXPECT_TRUE(test_support::Within(10000, [&] { return Serves(); }));
}

// A connection ends after the answer when its request asks for it (HTTP/1.1 with "Connection:
// close") or does not ask to keep it (HTTP/1.0 without "Connection: keep-alive"); otherwise
// it takes the next request.
TEST_F(StatusServerTest, TheConnectionEndsAfterTheAnswerWhenTheRequestSaysSo) {
    Start(patient);
    const struct {
        const char* version;
        const char* connection;
        bool ends;
    } cases[] = {
        {"HTTP/1.1", "", false},
        {"HTTP/1.1", "Connection: close\r\n", true},
        {"HTTP/1.1", "Connection: TE, Close\r\n", true},
        {"HTTP/1.0", "", true},
        {"HTTP/1.0", "Connection: Keep-Alive\r\n", false},
        {"HTTP/1.0", "Connection: keep-alive, close\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.connection);
        const std::unique_ptr<QTcpSocket> socket = Connect();
        const QByteArray request = QByteArray("GET /health ") + c.version +
                                   "\r\nHost: 127.0.0.1\r\n" + c.connection + "\r\n";
        const std::vector<test_support::THttpAnswer> first = Exchange(*socket, request, 1);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].Code, 200);
        EXPECT_EQ(first[0].Headers.at("connection"), c.ends ? "close" : "keep-alive");
        if (c.ends) {
            EXPECT_TRUE(EndedByServer(*socket));
        } else {
            EXPECT_EQ(Exchange(*socket, request, 1).size(), 1u);
            EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
        }
    }
}

// Requests sent one after the other without waiting are all answered, in order: each byte
// counts once against what a connection may send.
TEST_F(StatusServerTest, PipelinedRequestsAreAllAnsweredInOrder) {
    Start(patient);
    const std::unique_ptr<QTcpSocket> socket = Connect();
    constexpr int count = 100;
    QByteArray requests;
    for (int i = 0; i < count; ++i) {
        requests += QByteArray("GET ") + (i % 2 ? "/status.json" : "/health") +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + QByteArray(250, 'p') +
                    (i == count - 1 ? "\r\nConnection: close" : "") + "\r\n\r\n";
    }
    ASSERT_LT(requests.size(), patient.Received);
    const std::vector<test_support::THttpAnswer> answers = Exchange(*socket, requests, count);
    ASSERT_EQ(answers.size(), std::size_t(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(answers[i].Headers.at("content-type"),
                  i % 2 ? "application/json" : "text/plain; charset=utf-8")
            << i;
    }
    EXPECT_TRUE(EndedByServer(*socket));
}

// The answer to a wrong token waits, on a timer of the page's thread: meanwhile the right token
// from the same address is answered at once, as is a request without a token (a browser asks
// without one first) and every other client. The waiting connections count as their address's.
TEST_F(StatusServerTest, AWrongTokenIsAnsweredLateButNothingElseWaitsForIt) {
    const QByteArray right = "Authorization: Bearer the-right-token-0123\r\n";
    const QByteArray wrong =
        "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Authorization: Bearer a-wrong-token-4567\r\n\r\n";
    Start(patient, app::TStatusAccess("the-right-token-0123"), {1h, 1h, 1h});
    const std::unique_ptr<QTcpSocket> guessing = Connect(Client(1));
    guessing->write(wrong);
    ASSERT_TRUE(guessing->waitForBytesWritten(5000));
    EXPECT_EQ(test_support::HttpGetFrom(Client(1), port, "/metrics", right).Code, 200);
    EXPECT_EQ(test_support::HttpGetFrom(Client(1), port, "/metrics").Code, 401);
    const std::unique_ptr<QTcpSocket> guessingMore = Connect(Client(1));
    guessingMore->write(wrong);
    EXPECT_EQ(test_support::HttpGetFrom(Client(2), port, "/metrics", right).Code, 200);
    EXPECT_EQ(test_support::HttpGetFrom(Client(2), port, "/metrics").Code, 401);
    guessing->waitForReadyRead(0);
    EXPECT_EQ(guessing->readAll(), QByteArray());
    EXPECT_EQ(guessing->state(), QAbstractSocket::ConnectedState);

    // Once its time has come, the wrong token gets its 401 and the connection ends: nothing
    // sent after it on that connection is answered.
    Start(patient, app::TStatusAccess("the-right-token-0123"), {1ms, 1ms, 1h});
    const std::unique_ptr<QTcpSocket> late = Connect(Client(1));
    const std::vector<test_support::THttpAnswer> answers =
        Exchange(*late, wrong + "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" + right + "\r\n", 2);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Code, 401);
    EXPECT_EQ(answers[0].Headers.at("connection"), "close");
    EXPECT_TRUE(EndedByServer(*late));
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
