/*
 * Finds the service's status page by reading its log for the port, then reads /status.json and
 * /metrics over HTTP with a two-second limit on each request. Any answer other than 200 becomes an
 * empty body, which Printers turns into an empty list and MetricsState into "none".
 */
#include "bench/status_page.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/http_client.h"

namespace bench {

namespace {

constexpr auto AnswerLimit = std::chrono::seconds(2);
constexpr auto ReadLogEvery = std::chrono::milliseconds(50);

QByteArray Get(int port, const QByteArray& path) {
    const test_support::THttpAnswer answer =
        test_support::HttpRequest(port, "GET", path, {}, AnswerLimit);
    return answer.Code == 200 ? answer.Body : QByteArray();
}

// The port the log names for the page; 0 before it does.
int PortInLog(const std::string& path) {
    // The whole log is read again on each call, and the first matching line wins.
    std::ifstream file(path);
    std::stringstream log;
    log << file.rdbuf();
    static const std::regex started("status page on http://[^ ]*:(\\d+)/");
    std::smatch match;
    const std::string text = log.str();
    return std::regex_search(text, match, started) ? std::stoi(match[1]) : 0;
}

}  // namespace

TStatusPage TStatusPage::Of(TServiceProcess& service, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The log is checked before the service's state, so a port logged just before the service
        // ended is still returned.
        if (const int port = PortInLog(service.LogPath()); port != 0) {
            return TStatusPage(port);
        }
        if (!service.Running() || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the service's log names no status page (see " +
                                     service.LogPath() + ")");
        }
        std::this_thread::sleep_for(ReadLogEvery);
    }
}

std::vector<TPrinterShown> TStatusPage::Printers() const {
    const QJsonArray printers =
        QJsonDocument::fromJson(Get(FPort, "/status.json")).object()["printers"].toArray();
    std::vector<TPrinterShown> shown;
    for (const QJsonValue& printer : printers) {
        const QJsonObject fields = printer.toObject();
        // Missing fields read as Qt's defaults: empty state, false and 0.
        shown.push_back({fields["state"].toString().toStdString(), fields["up"].toBool(),
                         fields["waiting"].toInt()});
    }
    return shown;
}

std::string TStatusPage::MetricsState(const std::string& printer) const {
    const QByteArray prefix =
        QByteArray::fromStdString("vx26_printer_state{printer=\"" + printer + "\",state=\"");
    const QByteArray suffix = "\"} 1";
    for (const QByteArray& line : Get(FPort, "/metrics").split('\n')) {
        if (line.startsWith(prefix) && line.endsWith(suffix) &&
            line.size() > prefix.size() + suffix.size()) {
            return line.mid(prefix.size(), line.size() - prefix.size() - suffix.size())
                .toStdString();
        }
    }
    return "none";
}

}  // namespace bench
