#pragma once

#include <QByteArray>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "app/status/service_status.h"
#include "app/status/status_access.h"

namespace app {

// A request to the status page, as far as the page looks at it.
struct TStatusRequest {
    QByteArray Method;
    // Without the query.
    QByteArray Path;
    QByteArray Host;
    QByteArray Authorization;
};

struct TStatusResponse {
    int Code = 200;
    QByteArray ContentType;
    QByteArray Body;
    // Besides the content's type and length.
    std::vector<std::pair<QByteArray, QByteArray>> Headers;
    // The request carried a token, and not the right one.
    bool WrongToken = false;
};

struct TStatusSiteSettings {
    TStatusAccess Access;
    // The page listens on a loopback address.
    bool Loopback = true;
    // How long a printer may be down before /health says so.
    std::chrono::seconds DownAfter{300};
};

// What the status page answers: "/" (the page, which fetches "/status.json" every few seconds),
// "/status.css" and "/status.js", "/status.json", "/metrics", "/health" and
// "/documents/N.png" (a document of the history as its printer got it); GET and HEAD only, as
// the page changes nothing. Safe to call from any thread.
class TStatusSite {
public:
    TStatusSite(std::function<TStatusSnapshot()> snapshot, TStatusSiteSettings settings);

    TStatusResponse Answer(const TStatusRequest& request) const;

private:
    TStatusResponse Content(const QByteArray& path) const;

    std::function<TStatusSnapshot()> FSnapshot;
    TStatusSiteSettings FSettings;
    // The page's files, from the program's resources.
    QByteArray FPage;
    QByteArray FStyle;
    QByteArray FScript;
};

}  // namespace app
