#pragma once

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/history/document_history.h"
#include "app/logs/error_log.h"
#include "app/status/service_notifier.h"
#include "app/status/service_status.h"
#include "app/status/status_server.h"

namespace app {

struct TStatusPageSettings {
    // nullopt: no page.
    std::optional<TStatusAddress> Address = TStatusAddress{};
    // The file that holds the page's token; empty: none.
    QString TokenFile;
    // How long a printer may be down before /health says so.
    std::chrono::seconds DownAfter{300};
    TConnectionLimits Limits = {};
};

// The service seen from afar, put together on the service's thread: every tenth of a second the
// printers, and every second the newest documents of the history, are read into the status, and
// the service manager hears the status line (and the watchdog's ping, at its own pace); the page
// serves the status on a thread of its own.
class TStatusService {
public:
    using TLog = std::function<void(TLogPriority, const QString&)>;

    // printers reads what the service knows of each printer now.
    TStatusService(TServiceStatus& status, std::function<std::vector<TPrinterReading>()> printers,
                   const TDocumentHistory& history, TServiceNotifier notifier, TLog log);

    // Starts the page as the settings say, and logs where it is, or why it does not start: a
    // page that cannot be served stops nothing else.
    void Serve(const TStatusPageSettings& settings);
    // The port the page listens on; nullopt without a page.
    std::optional<quint16> Port() const;

    // Reads the printers and the history anew and tells the manager what changed; once a queue
    // check has ended, the service is ready.
    void Refresh();

private:
    void AddNewDocuments();

    TServiceStatus& FStatus;
    std::function<std::vector<TPrinterReading>()> FPrinters;
    const TDocumentHistory& FHistory;
    TServiceNotifier FNotifier;
    TLog FLog;
    QTimer FRefresh;
    QTimer FPrinterRefresh;
    QTimer FWatchdog;
    std::unique_ptr<TStatusServer> FServer;
};

}  // namespace app
