/*
 * Keeps the shared TServiceStatus current on the service's thread and reports its line to the
 * service manager. A full refresh runs each second, a printer-only refresh every 100 ms, and a
 * watchdog ping only when the notifier asks for one. Serve builds a TStatusSite that reads
 * snapshots through FStatus and hands it to a TStatusServer running on its own thread.
 */
#include "app/status/status_service.h"

#include <algorithm>

#include "app/settings/secrets.h"
#include "app/status/document_pictures.h"
#include "app/status/status_line.h"

namespace app {

TStatusService::TStatusService(TServiceStatus& status,
                               std::function<std::vector<TPrinterReading>()> printers,
                               const TDocumentHistory& history, TServiceNotifier notifier, TLog log)
    : FStatus(status),
      FPrinters(std::move(printers)),
      FHistory(history),
      FNotifier(std::move(notifier)),
      FLog(std::move(log)) {
    // QTimer fires only through an event loop, so this object must live on a thread that runs one.
    QObject::connect(&FRefresh, &QTimer::timeout, [this] { Refresh(); });
    FRefresh.start(1000);
    // The senders know a printer's change the moment it comes; the page should not lag them by
    // much more than a look at a few counters costs.
    QObject::connect(&FPrinterRefresh, &QTimer::timeout, [this] { FStatus.Printers(FPrinters()); });
    FPrinterRefresh.start(100);
    // Pings happen only when the notifier gives an interval; the first ping goes out at once
    // rather than after one interval.
    if (const std::optional<std::chrono::milliseconds> interval = FNotifier.PingInterval()) {
        QObject::connect(&FWatchdog, &QTimer::timeout, [this] { FNotifier.Ping(); });
        FWatchdog.start(*interval);
        FNotifier.Ping();
    }
    // One refresh at construction gives the status and the manager's line a value before the first
    // tick.
    Refresh();
}

void TStatusService::Serve(const TStatusPageSettings& settings) {
    // With no address the token file is never read.
    if (!settings.Address) {
        FLog(TLogPriority::Info, QStringLiteral("status page: off"));
        return;
    }
    const TStatusAddress& address = *settings.Address;
    try {
        QByteArray token;
        // A token file is read even for a loopback address. Without one, only a loopback address
        // is allowed, and it gets an empty token.
        if (!settings.TokenFile.isEmpty()) {
            if (const std::optional<QString> warning =
                    ExposedSecretFileWarning(settings.TokenFile, "the status page's token")) {
                FLog(TLogPriority::Warning, *warning);
            }
            token = ReadStatusToken(settings.TokenFile);
        } else if (!address.Loopback()) {
            throw EStatusOption(QStringLiteral("%1 can be reached from other machines: give the "
                                               "page a token (--status-token-file FILE)")
                                    .arg(address.Text())
                                    .toStdString());
        }
        // ReadStatusToken never returns fewer than MinStatusTokenLength characters, so the token
        // is empty only when no file was given.
        const bool needsToken = !token.isEmpty();
        // The site reads the status through this object, which outlives it: FServer is the last
        // member and so is destroyed first.
        auto site = std::make_shared<const TStatusSite>(
            [this] { return FStatus.Snapshot(); },
            TStatusSiteSettings{TStatusAccess(std::move(token)), address.Loopback(),
                                settings.DownAfter});
        FServer = std::make_unique<TStatusServer>(address, std::move(site), settings.Limits);
        // The log names the port actually bound, which differs from the requested one when port 0
        // was asked.
        TStatusAddress listening = address;
        listening.Port = FServer->Port();
        FLog(TLogPriority::Info,
             QStringLiteral("status page on http://%1/ (%2)")
                 .arg(listening.Text(),
                      needsToken ? QStringLiteral("the token is required: as a bearer token or "
                                                  "the password of HTTP basic authentication")
                                 : QStringLiteral("this machine only, no token")));
    } catch (const EStatusOption& error) {
        // The error is logged, not rethrown, and FServer stays as it was.
        FLog(TLogPriority::Error,
             QStringLiteral("status page not started: ") + QString::fromUtf8(error.what()));
    }
}

std::optional<quint16> TStatusService::Port() const {
    return FServer ? std::optional<quint16>(FServer->Port()) : std::nullopt;
}

// The printers are read here as well as by the 100 ms timer, so each line reflects a fresh
// reading.
void TStatusService::Refresh() {
    FStatus.Printers(FPrinters());
    AddNewDocuments();
    const TStatusSnapshot snapshot = FStatus.Snapshot();
    const QString line = StatusLine(snapshot);
    // A queue check has ended once the database's answer is known.
    if (snapshot.Reachable) {
        // Reachable only needs a value here, so an unreachable database also sends Ready.
        FNotifier.Ready(line);
    } else {
        FNotifier.Status(line);
    }
}

void TStatusService::AddNewDocuments() {
    // Entries numbered above the last document already added are the new ones.
    const qint64 last = FStatus.LastDocument();
    const std::deque<THistoryEntry>& entries = FHistory.Entries();
    // Only the newest few are shown: the rest are not drawn at all.
    const std::size_t shown = std::min(entries.size(), TServiceStatus::KeptDocuments);
    // This walks the newest entries from oldest to newest, so AddDocument receives them in history
    // order. If KeptDocuments were 10 and the history held 30 entries, only entries 21 to 30 would
    // be checked.
    for (auto entry = entries.end() - std::ptrdiff_t(shown); entry != entries.end(); ++entry) {
        if (entry->Number > last) {
            FStatus.AddDocument(PictureOf(*entry));
        }
    }
}

}  // namespace app
