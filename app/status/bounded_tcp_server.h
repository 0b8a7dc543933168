#pragma once

#include <QTcpServer>
#include <chrono>
#include <memory>

namespace app {

// How much one client of the status page may take.
struct TConnectionLimits {
    // Connections open at once; one more is closed as it comes.
    int Connections = 16;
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

// A TCP server that hands on its connections only within the limits: no client can make the
// program hold more than a bounded number of connections, bytes or seconds for it. A browser
// whose connection was closed opens a new one for its next request.
class TBoundedTcpServer final : public QTcpServer {
public:
    explicit TBoundedTcpServer(TConnectionLimits limits = {}, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    TConnectionLimits FLimits;
    std::shared_ptr<int> FOpen = std::make_shared<int>(0);
};

}  // namespace app
