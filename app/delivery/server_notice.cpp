/*
 * Logs the database server in use and appends its name to the panel's title and the tray's
 * tooltip; both base texts are captured at construction, so each Tell replaces the previous
 * server's name.
 */
#include "app/delivery/server_notice.h"

#include "app/logs/error_log.h"

namespace app {

TServerNotice::TServerNotice(QWidget& panel, QSystemTrayIcon& tray, std::ostream& log,
                             TTrayText trayText)
    : FPanel(panel),
      FTray(tray),
      FLog(log),
      FTitle(panel.windowTitle()),
      FToolTip(tray.toolTip()),
      FTrayText(trayText) {}

void TServerNotice::Tell(const QString& server) {
    LogLine(FLog, TLogPriority::Info, QStringLiteral("database server in use: %1").arg(server));
    const QString suffix = QStringLiteral(" — ") + server;
    FPanel.setWindowTitle(FTitle + suffix);
    FTray.setToolTip(FTrayText.ToolTip(FToolTip + suffix));
}

}  // namespace app
