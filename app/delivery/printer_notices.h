#pragma once

#include <QLabel>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <ostream>

#include "app/delivery/delivering_printers.h"
#include "app/delivery/tray_text.h"

namespace app {

// Tells the staff when a printer stops printing, when it prints again and when its roll is near
// its end ("BAR: бумага заканчивается", once a roll): a message of the tray icon where there is a
// notification area, a line at the foot of the panel in any case, and a line in the log (a
// warning when it goes down or runs low, a notice when it is back), one each time and not one a
// try. The printer's name and the cause read as they are, markup and all.
class TPrinterNotices {
public:
    // The line is made at the foot of the panel, which owns it.
    TPrinterNotices(QWidget& panel, QSystemTrayIcon& tray, std::ostream& log,
                    std::function<QDateTime()> now = nullptr,
                    TTrayText trayText = TTrayText::OfSession());

    void Tell(const TPrinterNotice& notice);
    // What the panel's line says.
    QString Line() const { return FLine->text(); }

private:
    QLabel* FLine;
    QSystemTrayIcon& FTray;
    std::ostream& FLog;
    std::function<QDateTime()> FNow;
    TTrayText FTrayText;
};

}  // namespace app
