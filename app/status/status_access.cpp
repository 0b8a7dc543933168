/*
 * Decides whether a request may read the status page. Check admits everyone when no token is set;
 * otherwise it tells a missing header from a wrong one. Carries accepts the token as Bearer
 * credentials or as the Basic password. NamesLoopback strips a Host header down to its name and
 * accepts only localhost or a loopback address.
 */
#include "app/status/status_access.h"

#include <QHostAddress>
#include <QString>
#include <optional>

namespace app {

namespace {

// Compares the whole of both, so that the time taken tells nothing of where they differ.
bool SameSecret(const QByteArray& given, const QByteArray& secret) {
    // Different sizes already make the result nonzero. The loop still runs over the whole given
    // value, wrapping round the secret, so it never stops early. An empty secret never matches.
    unsigned difference = unsigned(given.size() ^ secret.size());
    for (qsizetype i = 0; i < given.size(); ++i) {
        difference |= unsigned(given[i] ^ secret[secret.isEmpty() ? 0 : i % secret.size()]);
    }
    return difference == 0 && !secret.isEmpty();
}

// The credentials after the scheme's name, when the header uses that scheme.
std::optional<QByteArray> Credentials(const QByteArray& authorization, const char* scheme) {
    const QByteArray name(scheme);
    // The scheme name is matched regardless of case and must be followed by a space; "Bearer x"
    // yields "x".
    if (authorization.size() <= name.size() || authorization.left(name.size()).toLower() != name ||
        authorization[name.size()] != ' ') {
        return std::nullopt;
    }
    return authorization.mid(name.size() + 1).trimmed();
}

}  // namespace

TStatusAccess::TVerdict TStatusAccess::Check(const QByteArray& authorization) const {
    if (!RequiresToken()) {
        return TVerdict::Admitted;
    }
    if (authorization.isEmpty()) {
        return TVerdict::NoToken;
    }
    return Carries(authorization) ? TVerdict::Admitted : TVerdict::WrongToken;
}

bool TStatusAccess::Carries(const QByteArray& authorization) const {
    if (const std::optional<QByteArray> bearer = Credentials(authorization, "bearer")) {
        return SameSecret(*bearer, FToken);
    }
    if (const std::optional<QByteArray> basic = Credentials(authorization, "basic")) {
        const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(*basic, QByteArray::AbortOnBase64DecodingErrors);
        const qsizetype colon = decoded.decoded.indexOf(':');
        return decoded && colon >= 0 && SameSecret(decoded.decoded.mid(colon + 1), FToken);
    }
    return false;
}

bool NamesLoopback(const QByteArray& host) {
    if (host.isEmpty()) {
        return true;
    }
    QByteArray name = host;
    if (name.startsWith('[')) {
        // A bracket left unclosed is rejected outright.
        const qsizetype end = name.indexOf(']');
        if (end < 0) {
            return false;
        }
        name = name.mid(1, end - 1);
    } else if (const qsizetype colon = name.lastIndexOf(':'); colon >= 0) {
        name = name.left(colon);
    }
    if (name.toLower() == "localhost") {
        return true;
    }
    const QHostAddress address(QString::fromLatin1(name));
    return !address.isNull() && address.isLoopback();
}

}  // namespace app
