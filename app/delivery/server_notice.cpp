#include "app/delivery/server_notice.h"

#include "app/logs/error_log.h"

namespace app {

TServerNotice::TServerNotice(QWidget& panel, QSystemTrayIcon& tray, std::ostream& log)
    : FPanel(panel),
      FTray(tray),
      FLog(log),
      FTitle(panel.windowTitle()),
      FToolTip(tray.toolTip()) {}

void TServerNotice::Tell(const QString& server) {
    LogLine(FLog, TLogPriority::Info, QStringLiteral("database server in use: %1").arg(server));
    const QString suffix = QStringLiteral(" — ") + server;
    FPanel.setWindowTitle(FTitle + suffix);
    FTray.setToolTip(FToolTip + suffix);
}

}  // namespace app
