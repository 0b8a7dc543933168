#include "app/status/status_site.h"

#include <QFile>

#include "app/status/status_health.h"
#include "app/status/status_json.h"
#include "app/status/status_metrics.h"

namespace app {

namespace {

QByteArray Resource(const char* name) {
    QFile file(QStringLiteral(":/status/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::logic_error(std::string("the status page's resource is missing: ") + name);
    }
    return file.readAll();
}

// On every answer: a page of another site may not use any of it. A browser loads nothing of the
// page as a resource of another origin (the pictures of guest bills in an <img> of theirs,
// which would show them, or tell by loading which documents exist and their sizes), keeps it
// out of their frames and away from a window of theirs that opened it, sends them no address of
// it, and never takes an answer for another type than it says (a picture as a script). The
// page's own script, style and pictures come from the page itself; nothing is kept in caches.
const std::pair<QByteArray, QByteArray> KeptToItself[] = {
    {"Cache-Control", "no-store"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
     "connect-src 'self'; frame-ancestors 'none'"},
};

TStatusResponse Text(int code, const QString& text) {
    return {code, "text/plain; charset=utf-8", text.toUtf8() + '\n', {}};
}

// A document's number from "/documents/N.png"; nullopt for any other path.
std::optional<qint64> DocumentNumber(const QByteArray& path) {
    static const QByteArray prefix = "/documents/";
    static const QByteArray suffix = ".png";
    if (!path.startsWith(prefix) || !path.endsWith(suffix)) {
        return std::nullopt;
    }
    const QByteArray digits = path.mid(prefix.size(), path.size() - prefix.size() - suffix.size());
    bool number = false;
    const qint64 value = digits.toLongLong(&number);
    if (!number || digits.isEmpty() || digits.front() == '+' || digits.front() == '-') {
        return std::nullopt;
    }
    return value;
}

}  // namespace

TStatusSite::TStatusSite(std::function<TStatusSnapshot()> snapshot, TStatusSiteSettings settings)
    : FSnapshot(std::move(snapshot)),
      FSettings(std::move(settings)),
      FPage(Resource("index.html")),
      FStyle(Resource("status.css")),
      FScript(Resource("status.js")) {}

TStatusResponse TStatusSite::Answer(const TStatusRequest& request) const {
    TStatusResponse response;
    if (request.Method != "GET" && request.Method != "HEAD") {
        response = Text(405, QStringLiteral("the status page is read-only: GET and HEAD only"));
        response.Headers.emplace_back("Allow", "GET, HEAD");
    } else if (FSettings.Loopback && !FSettings.Access.RequiresToken() &&
               !NamesLoopback(request.Host)) {
        response = Text(403, QStringLiteral("this page answers requests for localhost only"));
    } else if (const TStatusAccess::TVerdict verdict =
                   FSettings.Access.Check(request.Authorization);
               verdict != TStatusAccess::TVerdict::Admitted) {
        response = Text(401, QStringLiteral("the status page needs its token"));
        response.Headers.emplace_back("WWW-Authenticate", R"(Basic realm="vx26", charset="UTF-8")");
        response.WrongToken = verdict == TStatusAccess::TVerdict::WrongToken;
    } else {
        response = Content(request.Path);
    }
    response.Headers.insert(response.Headers.end(), std::begin(KeptToItself),
                            std::end(KeptToItself));
    return response;
}

TStatusResponse TStatusSite::Content(const QByteArray& path) const {
    if (path == "/" || path == "/index.html") {
        return {200, "text/html; charset=utf-8", FPage, {}};
    }
    if (path == "/status.css") {
        return {200, "text/css; charset=utf-8", FStyle, {}};
    }
    if (path == "/status.js") {
        return {200, "text/javascript; charset=utf-8", FScript, {}};
    }
    if (path == "/status.json") {
        return {200, "application/json", StatusJson(FSnapshot()), {}};
    }
    if (path == "/metrics") {
        return {200, "text/plain; version=0.0.4; charset=utf-8", MetricsText(FSnapshot()), {}};
    }
    if (path == "/health") {
        const THealth health = HealthOf(FSnapshot(), FSettings.DownAfter);
        return health.Healthy ? Text(200, QStringLiteral("ok"))
                              : Text(503, health.Reasons.join(QLatin1Char('\n')));
    }
    if (const std::optional<qint64> number = DocumentNumber(path)) {
        for (const TDocumentPicture& document : FSnapshot().Documents) {
            if (document.Number == *number && !document.Png.isEmpty()) {
                return {200, "image/png", document.Png, {}};
            }
        }
    }
    return Text(404, QStringLiteral("no such page"));
}

}  // namespace app
