#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace test_support {

// An HTTP answer as a test reads it; Code 0 when none came whole in time.
struct THttpAnswer {
    int Code = 0;
    // Names in lower case.
    std::map<QByteArray, QByteArray> Headers;
    QByteArray Body;
};

// Sends one request to 127.0.0.1:port on a connection of its own ("Connection: close") and
// reads the answer until the server closes, within the timeout. headers: extra lines, each
// "Name: value\r\n". from: the client's own address (another loopback address, 127.0.0.2, is
// another client to the server); the system's choice when null.
THttpAnswer HttpRequest(int port, const QByteArray& method, const QByteArray& path,
                        const QByteArray& headers = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(10),
                        const QHostAddress& from = {});
inline THttpAnswer HttpGet(int port, const QByteArray& path, const QByteArray& headers = {}) {
    return HttpRequest(port, "GET", path, headers);
}
inline THttpAnswer HttpGetFrom(const QHostAddress& from, int port, const QByteArray& path,
                               const QByteArray& headers = {}) {
    return HttpRequest(port, "GET", path, headers, std::chrono::seconds(10), from);
}

// Splits what a server sent into an answer; nullopt when it is not a whole HTTP/1.1 answer. The
// answer to HEAD has no body, whatever length it names.
std::optional<THttpAnswer> ParseHttpAnswer(const QByteArray& bytes, bool head = false);

}  // namespace test_support
