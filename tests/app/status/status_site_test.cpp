#include "app/status/status_site.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

app::TStatusSnapshot Snapshot() {
    app::TStatusSnapshot snapshot;
    snapshot.Now = QDateTime::currentDateTime();
    app::TPrinterView bar;
    bar.Name = QStringLiteral("escpos://10.0.0.6");
    bar.Roles = {QStringLiteral("BAR")};
    bar.State = app::TPrinterState::PaperEnd;
    bar.Up = false;
    bar.DownSeconds = 600;
    snapshot.Printers = {bar};
    snapshot.Reachable = true;
    snapshot.Documents = {{17, snapshot.Now, {}, {}, {}, "\x89PNG picture"},
                          {16, snapshot.Now, {}, {}, {}, {}}};
    return snapshot;
}

app::TStatusRequest Request(QByteArray method, QByteArray path, QByteArray host = "127.0.0.1:8026",
                            QByteArray authorization = {}) {
    return {std::move(method), std::move(path), std::move(host), std::move(authorization)};
}

TEST(StatusSite, AnswersEachPathWithItsContent) {
    const app::TStatusSite site(Snapshot, {app::TStatusAccess(), true, 300s});
    const struct {
        const char* path;
        int code;
        const char* type;
        const char* contains;
    } cases[] = {
        {"/", 200, "text/html; charset=utf-8", "<script src=\"/status.js\""},
        {"/index.html", 200, "text/html; charset=utf-8", "Принтеры"},
        {"/status.css", 200, "text/css; charset=utf-8", ".printer"},
        {"/status.js", 200, "text/javascript; charset=utf-8", "/status.json"},
        {"/status.json", 200, "application/json", "\"state\":\"paper-end\""},
        {"/metrics", 200, "text/plain; version=0.0.4; charset=utf-8",
         "vx26_printer_up{printer=\"escpos://10.0.0.6\"} 0"},
        {"/health", 503, "text/plain; charset=utf-8",
         "printer BAR (escpos://10.0.0.6) down for 600 s: paper end"},
        {"/documents/17.png", 200, "image/png", "PNG picture"},
        // Known to the history but not drawn, gone from it, or no number at all.
        {"/documents/16.png", 404, "text/plain; charset=utf-8", "no such page"},
        {"/documents/3.png", 404, "text/plain; charset=utf-8", "no such page"},
        {"/documents/-17.png", 404, "text/plain; charset=utf-8", "no such page"},
        {"/documents/.png", 404, "text/plain; charset=utf-8", "no such page"},
        {"/../etc/passwd", 404, "text/plain; charset=utf-8", "no such page"},
        {"/status.json/", 404, "text/plain; charset=utf-8", "no such page"},
    };
    for (const auto& c : cases) {
        const app::TStatusResponse response = site.Answer(Request("GET", c.path));
        EXPECT_EQ(response.Code, c.code) << c.path;
        EXPECT_EQ(response.ContentType, c.type) << c.path;
        EXPECT_TRUE(QString::fromUtf8(response.Body).contains(QString::fromUtf8(c.contains)))
            << c.path << ": " << response.Body.left(300).toStdString();
    }
    const app::TStatusSite lenient(Snapshot, {app::TStatusAccess(), true, 900s});
    EXPECT_EQ(lenient.Answer(Request("GET", "/health")).Body, "ok\n");
}

std::optional<QByteArray> Header(const app::TStatusResponse& response, const QByteArray& name) {
    for (const auto& [key, value] : response.Headers) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// Read-only; on loopback without a token, only for names of this machine (a site the user
// visits may point its own name at 127.0.0.1); with a token, only with it.
TEST(StatusSite, RefusesWhatItMayNotAnswer) {
    const app::TStatusSite local(Snapshot, {app::TStatusAccess(), true, 300s});
    const app::TStatusSite guarded(Snapshot, {app::TStatusAccess("tok"), false, 300s});
    const struct {
        const app::TStatusSite& site;
        app::TStatusRequest request;
        int code;
    } cases[] = {
        {local, Request("POST", "/status.json"), 405},
        {local, Request("DELETE", "/"), 405},
        {local, Request("OTHER", "/"), 405},
        {local, Request("HEAD", "/metrics"), 200},
        {local, Request("GET", "/", "evil.example:8026"), 403},
        {local, Request("GET", "/", "localhost:8026"), 200},
        {local, Request("GET", "/", ""), 200},
        {guarded, Request("GET", "/status.json", "10.0.0.9:8026"), 401},
        {guarded, Request("GET", "/metrics", "10.0.0.9:8026", "Bearer wrong"), 401},
        {guarded, Request("GET", "/metrics", "10.0.0.9:8026", "Digest response=\"tok\""), 401},
        {guarded, Request("GET", "/health", "10.0.0.9:8026", "Bearer wrong"), 401},
        {guarded, Request("GET", "/documents/17.png", "10.0.0.9:8026"), 401},
        {guarded, Request("GET", "/metrics", "10.0.0.9:8026", "Bearer tok"), 200},
        {guarded, Request("GET", "/", "evil.example", "Basic " + QByteArray(":tok").toBase64()),
         200},
        {guarded, Request("PUT", "/", "10.0.0.9:8026", "Bearer tok"), 405},
    };
    for (const auto& c : cases) {
        const app::TStatusResponse response = c.site.Answer(c.request);
        EXPECT_EQ(response.Code, c.code)
            << c.request.Method.toStdString() << " " << c.request.Path.toStdString() << " "
            << c.request.Host.toStdString() << " " << c.request.Authorization.toStdString();
        EXPECT_EQ(Header(response, "Cache-Control"), QByteArray("no-store"));
        if (c.code == 401) {
            EXPECT_EQ(Header(response, "WWW-Authenticate"),
                      QByteArray(R"(Basic realm="vx26", charset="UTF-8")"));
            EXPECT_FALSE(response.Body.contains("paper"));
        }
        // Only a token that is there and wrong: a browser asks without one first.
        EXPECT_EQ(response.WrongToken, c.code == 401 && !c.request.Authorization.isEmpty());
        if (c.code == 405) {
            EXPECT_EQ(Header(response, "Allow"), QByteArray("GET, HEAD"));
        }
    }
}

// Every answer, whatever it says, keeps pages of other sites from using it: a picture of a
// document or the data as a resource of theirs (which would show guest bills to whoever opens
// such a page, or tell which documents exist and their sizes), the page in a frame of theirs,
// a window of theirs that opened it, and the page's address as their referrer.
TEST(StatusSite, EveryAnswerKeepsOtherSitesFromUsingIt) {
    const app::TStatusSite local(Snapshot, {app::TStatusAccess(), true, 300s});
    const app::TStatusSite guarded(Snapshot, {app::TStatusAccess("tok"), false, 300s});
    const std::pair<const app::TStatusSite&, app::TStatusRequest> cases[] = {
        {local, Request("GET", "/documents/17.png")},
        {local, Request("GET", "/")},
        {local, Request("HEAD", "/status.json")},
        {local, Request("GET", "/metrics")},
        {local, Request("GET", "/documents/3.png")},
        {local, Request("GET", "/", "evil.example")},
        {local, Request("POST", "/")},
        {guarded, Request("GET", "/documents/17.png", "10.0.0.9:8026")},
    };
    const std::pair<QByteArray, QByteArray> expected[] = {
        {"Cross-Origin-Resource-Policy", "same-origin"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    };
    for (const auto& [site, request] : cases) {
        const app::TStatusResponse response = site.Answer(request);
        for (const auto& [name, value] : expected) {
            EXPECT_EQ(Header(response, name), value)
                << request.Path.toStdString() << ": " << name.toStdString();
        }
        EXPECT_TRUE(Header(response, "Content-Security-Policy")
                        .value_or(QByteArray())
                        .contains("frame-ancestors 'none'"))
            << request.Path.toStdString();
    }
}

}  // namespace
