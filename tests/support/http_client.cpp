#include "tests/support/http_client.h"

#include <QElapsedTimer>
#include <QList>
#include <QTcpSocket>

namespace test_support {

std::optional<THttpAnswer> ParseHttpAnswer(const QByteArray& bytes, bool head) {
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (!bytes.startsWith("HTTP/1.1 ") || end < 0) {
        return std::nullopt;
    }
    THttpAnswer answer;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    answer.Code = lines.front().mid(9, 3).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            answer.Headers[line.left(colon).trimmed().toLower()] = line.mid(colon + 1).trimmed();
        }
    }
    answer.Body = bytes.mid(end + 4);
    const auto length = answer.Headers.find("content-length");
    if (!head && length != answer.Headers.end() &&
        answer.Body.size() < length->second.toLongLong()) {
        return std::nullopt;
    }
    return answer;
}

THttpAnswer HttpRequest(int port, const QByteArray& method, const QByteArray& path,
                        const QByteArray& headers, std::chrono::milliseconds timeout,
                        const QHostAddress& from) {
    QTcpSocket socket;
    if (!from.isNull() && !socket.bind(from)) {
        return {};
    }
    QElapsedTimer waited;
    waited.start();
    const auto left = [&] { return int(std::max<qint64>(1, timeout.count() - waited.elapsed())); };
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(left())) {
        return {};
    }
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nConnection: close\r\n" + headers + "\r\n");
    QByteArray received;
    while (waited.elapsed() < timeout.count()) {
        received += socket.readAll();
        if (const std::optional<THttpAnswer> answer = ParseHttpAnswer(received, method == "HEAD");
            answer && answer->Headers.contains("content-length")) {
            return *answer;
        }
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) {
            break;
        }
        socket.waitForReadyRead(std::min(left(), 200));
    }
    return ParseHttpAnswer(received, method == "HEAD").value_or(THttpAnswer{});
}

}  // namespace test_support
