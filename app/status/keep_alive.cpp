#include "app/status/keep_alive.h"

#include <QList>
#include <QTcpSocket>
#include <algorithm>

namespace app {

namespace {

// Longer than any request line of the page; a client that sends more is not one of its own.
constexpr qsizetype LongestLine = 8192;

}  // namespace

TRequestVersion::TRequestVersion(QTcpSocket& socket) : QObject(&socket) {
    QObject::connect(&socket, &QTcpSocket::readyRead, this, [this, &socket] { Arrived(socket); });
}

const TRequestVersion* TRequestVersion::Of(const QTcpSocket& socket) {
    for (const QObject* child : socket.children()) {
        if (const auto* version = dynamic_cast<const TRequestVersion*>(child)) {
            return version;
        }
    }
    return nullptr;
}

void TRequestVersion::Arrived(QTcpSocket& socket) {
    // Until the line is whole the HTTP server reads all that came: what is there now is new.
    FLine += socket.peek(std::min<qint64>(socket.bytesAvailable(), LongestLine - FLine.size()));
    // As the HTTP server does, blanks left before a request are skipped.
    while (!FLine.isEmpty() && QByteArray(" \t\r\n\v").contains(FLine.front())) {
        FLine.remove(0, 1);
    }
    const qsizetype end = FLine.indexOf('\n');
    if (end < 0 && FLine.size() < LongestLine) {
        return;
    }
    const QList<QByteArray> words = FLine.left(end).trimmed().split(' ');
    FHttp10 = end >= 0 && words.back() == "HTTP/1.0";
    FLine.clear();
    QObject::disconnect(&socket, &QTcpSocket::readyRead, this, nullptr);
}

bool KeepsAlive(bool http10, const QByteArray& connection) {
    bool close = false;
    bool keepAlive = false;
    for (const QByteArray& option : connection.split(',')) {
        const QByteArray name = option.trimmed().toLower();
        close = close || name == "close";
        keepAlive = keepAlive || name == "keep-alive";
    }
    return !close && (!http10 || keepAlive);
}

}  // namespace app
