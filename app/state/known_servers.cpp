/*
 * Keeps a trust-on-first-use record of database servers' TLS certificate fingerprints in a text
 * file, one HOST:PORT and fingerprint per line. Recorded and Record both hold the mutex and read
 * the whole file through Contents on each call, so two logins cannot interleave a read with a
 * rewrite. Record appends a line and rewrites the file whole through ReplaceFile. HowToAccept only
 * builds the message naming the line to edit. An unreadable file or a malformed line reached
 * throws EInOutError.
 */
#include "app/state/known_servers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

#include "app/state/durable_file.h"
#include "platform/exceptions.h"

namespace app {

namespace {

// More than a line for every server anyone runs: a larger file is not this one.
constexpr qint64 MaxFileSize = 1024 * 1024;

// Written only at the top of a file that is missing or empty.
const QByteArray Header =
    "# Database servers whose TLS certificate vx26 took on trust at the first login that had\n"
    "# to hand it the password: HOST:PORT and the certificate's SHA-256 fingerprint, as\n"
    "# 'openssl x509 -noout -fingerprint -sha256 -in CERTIFICATE' prints it. Later logins give\n"
    "# the password only to the certificate recorded here.\n";

[[noreturn]] void Fail(const QString& message) {
    throw platform::EInOutError(message.toStdString());
}

// How a server is named in the file: HOST:PORT, an IPv6 address in brackets.
std::string KnownServerName(std::string_view host, int port) {
    // Any colon marks an IPv6 address: ("fd00::5", 3307) gives "[fd00::5]:3307", and ("db1", 3306)
    // gives "db1:3306".
    const std::string name(host);
    const bool ipv6 = name.find(':') != std::string::npos;
    return (ipv6 ? "[" + name + "]" : name) + ":" + std::to_string(port);
}

}  // namespace

TKnownServers::TKnownServers(QString path, std::function<void(const QString&)> log)
    : FPath(std::move(path)), FLog(std::move(log)) {}

QByteArray TKnownServers::Contents() const {
    QFile file(FPath);
    if (!file.exists()) {
        return {};
    }
    // The reason in the message is picked by size: a file over 1 MiB fails with that reason, not
    // with the open error.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxFileSize) {
        Fail(QStringLiteral("%1: cannot read the known servers (%2)")
                 .arg(FPath, file.size() > MaxFileSize ? QStringLiteral("larger than 1 MiB")
                                                       : file.errorString()));
    }
    return file.readAll();
}

std::optional<platform::TCertificateFingerprint> TKnownServers::Recorded(std::string_view host,
                                                                         int port) {
    const std::lock_guard lock(FMutex);
    const QByteArray wanted = QByteArray::fromStdString(KnownServerName(host, port));
    // Counts every line, blank and comment lines too, so the number in a message matches the line
    // an editor shows.
    int number = 0;
    for (const QByteArray& line : Contents().split('\n')) {
        ++number;
        const QByteArray text = line.trimmed();
        if (text.isEmpty() || text.startsWith('#')) {
            continue;
        }
        // simplified collapses runs of blanks and tabs, so a line with two spaces before the
        // fingerprint still splits into two fields. A third field or a bad fingerprint fails the
        // look-up.
        const QList<QByteArray> fields = text.simplified().split(' ');
        const std::optional<platform::TCertificateFingerprint> fingerprint =
            fields.size() == 2 ? platform::ParseFingerprint(fields[1].toStdString()) : std::nullopt;
        // A malformed line fails the look-up only when it comes before the server's own line;
        // lines after the first match are not read.
        if (!fingerprint) {
            Fail(QStringLiteral("%1 line %2: not 'HOST:PORT FINGERPRINT' (the SHA-256 as "
                                "AB:CD:...)")
                     .arg(FPath)
                     .arg(number));
        }
        // Names compare byte for byte: "DB1:3306" does not match "db1:3306".
        if (fields[0] == wanted) {
            return fingerprint;
        }
    }
    return std::nullopt;
}

void TKnownServers::Record(std::string_view host, int port,
                           const platform::TCertificateFingerprint& fingerprint) {
    const std::lock_guard lock(FMutex);
    QByteArray contents = Contents();
    // An existing file without a final newline gets one, so the new line is not joined to the last
    // one.
    if (contents.isEmpty()) {
        contents = Header;
    } else if (!contents.endsWith('\n')) {
        contents += '\n';
    }
    const std::string name = KnownServerName(host, port);
    const std::string text = platform::FingerprintText(fingerprint);
    contents += QByteArray::fromStdString(name + ' ' + text + '\n');
    // The state directory may not exist before the first record. If it cannot be made, its error
    // is reported and no write is tried.
    const int madeDirectory = MakePrivateDirectories(QFileInfo(FPath).absolutePath());
    const int error = madeDirectory != 0 ? madeDirectory : ReplaceFile(FPath, contents);
    if (error != 0) {
        Fail(QStringLiteral("%1: cannot record the server's certificate (%2)")
                 .arg(FPath, QString::fromLocal8Bit(strerror(error))));
    }
    // Logged only after the file was written, so the message never names a record that failed.
    if (FLog) {
        FLog(QStringLiteral("recorded the TLS certificate of %1 (SHA-256 %2) in %3 on first use; "
                            "the password goes only to this certificate from now on")
                 .arg(QString::fromStdString(name), QString::fromStdString(text), FPath));
    }
}

std::string TKnownServers::HowToAccept(std::string_view host, int port,
                                       const platform::TCertificateFingerprint& shown) const {
    const std::string name = KnownServerName(host, port);
    return "replace the line of " + name + " in " + FPath.toStdString() + " with: " + name + " " +
           platform::FingerprintText(shown);
}

QString KnownServersPath(const QString& stateDirectory) {
    return QDir(stateDirectory).filePath(QStringLiteral("known-servers"));
}

}  // namespace app
