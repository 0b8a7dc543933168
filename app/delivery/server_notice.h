#pragma once

#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>
#include <ostream>

#include "app/delivery/tray_text.h"

namespace app {

// Says which database server the service prints through, whenever that changes (the first
// connect, a move to the next server of the list when one goes): a line in the log, and the
// server after the panel's title and the tray icon's tooltip, as it is.
class TServerNotice {
public:
    TServerNotice(QWidget& panel, QSystemTrayIcon& tray, std::ostream& log,
                  TTrayText trayText = TTrayText::OfSession());

    void Tell(const QString& server);

private:
    QWidget& FPanel;
    QSystemTrayIcon& FTray;
    std::ostream& FLog;
    QString FTitle;
    QString FToolTip;
    TTrayText FTrayText;
};

}  // namespace app
