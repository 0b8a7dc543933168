/*
 * Turns each printer notice into a title and a text, chosen by the first of paper low, down or
 * back that holds. It then writes that text to the log, to the panel's line with the time of day
 * in front, and to the tray when the icon shows and the platform takes messages.
 */
#include "app/delivery/printer_notices.h"

#include <QDateTime>

#include "app/logs/plain_text.h"

namespace app {

namespace {

// Below the printer list of the 330 x 350 panel.
constexpr QRect LineGeometry(4, 322, 322, 26);

// "3 documents wait for it", and of those the ones it left unconfirmed after a repeat.
QString Waiting(const TPrinterNotice& notice) {
    QString text = notice.Waiting == 1
                       ? QStringLiteral("1 document waits for it")
                       : QStringLiteral("%1 documents wait for it").arg(notice.Waiting);
    if (notice.Unconfirmed > 0) {
        // Waiting 3, Unconfirmed 1, no backup reads "3 documents wait for it, 1 not confirmed
        // after a repeat, not sent again: see whether it came out".
        text += QStringLiteral(", %1 not confirmed after a repeat, ").arg(notice.Unconfirmed);
        text += notice.Backup ? QStringLiteral("for its backup")
                              : QStringLiteral("not sent again: see whether it came out");
    }
    return text;
}

}  // namespace

TPrinterNotices::TPrinterNotices(QWidget& panel, QSystemTrayIcon& tray, std::ostream& log,
                                 std::function<QDateTime()> now, TTrayText trayText)
    : FLine(AsPlainText(new QLabel(&panel))),
      FTray(tray),
      FLog(log),
      FNow(now ? std::move(now) : [] { return QDateTime::currentDateTime(); }),
      FTrayText(trayText) {
    FLine->setGeometry(LineGeometry);
    FLine->setWordWrap(true);
}

void TPrinterNotices::Tell(const TPrinterNotice& notice) {
    const QDateTime now = FNow();
    QString title;
    QString text;
    // Checked first, so a notice that is both down and low on paper is told as paper running low.
    if (notice.PaperLow) {
        title = QStringLiteral("Paper runs low");
        text = notice.Printer + QStringLiteral(": бумага заканчивается");
        LogLine(FLog, TLogPriority::Warning,
                QStringLiteral("printer %1: its roll of paper is near its end").arg(notice.Printer),
                now);
    } else if (notice.Down) {
        title = QStringLiteral("A printer does not print");
        text = QStringLiteral("%1: %2; %3").arg(notice.Printer, notice.Cause, Waiting(notice));
        LogLine(FLog, TLogPriority::Warning,
                QStringLiteral("printer %1 is down: %2; %3")
                    .arg(notice.Printer, notice.Cause, Waiting(notice)),
                now);
    } else {
        title = QStringLiteral("A printer prints again");
        text = QStringLiteral("%1 prints again").arg(notice.Printer);
        LogLine(FLog, TLogPriority::Info,
                QStringLiteral("printer %1 prints again").arg(notice.Printer), now);
    }
    FLine->setText(now.toString(QStringLiteral("hh:mm:ss ")) + text);
    if (FTray.isVisible() && QSystemTrayIcon::supportsMessages()) {
        // The tray icon warns for a printer that is down or low on paper, and informs for one that
        // prints again.
        FTray.showMessage(title, FTrayText.Message(text),
                          notice.Down || notice.PaperLow ? QSystemTrayIcon::Warning
                                                         : QSystemTrayIcon::Information);
    }
}

}  // namespace app
