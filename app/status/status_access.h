#pragma once

#include <QByteArray>

namespace app {

// Who may read the status page: anyone who reaches it, or, with a token, only a request that
// carries it: "Authorization: Bearer TOKEN" (for monitoring systems), or HTTP basic
// authentication with the token as the password and any user name (which a browser asks for).
class TStatusAccess {
public:
    enum class TVerdict {
        Admitted,
        // No Authorization header: a browser asks without one first.
        NoToken,
        // Anything else that is not the token, which may be a guess.
        WrongToken,
    };

    TStatusAccess() = default;
    explicit TStatusAccess(QByteArray token) : FToken(std::move(token)) {}

    bool RequiresToken() const { return !FToken.isEmpty(); }
    // Whether a request with that Authorization header may read the page.
    TVerdict Check(const QByteArray& authorization) const;

private:
    // Whether the header carries the token, as a bearer token or the basic password.
    bool Carries(const QByteArray& authorization) const;

    QByteArray FToken;
};

// Whether a request's Host header names this machine: "localhost" or a loopback address, with
// or without a port, or no host at all (HTTP/1.0). A page on loopback without a token answers
// only those, so that a web page of another site the user visits cannot read it by making its
// own name point at 127.0.0.1.
bool NamesLoopback(const QByteArray& host);

}  // namespace app
