#include "app/delivery/printer_notices.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// A printer that stops and prints again is told once each way: on the panel's line (there is no
// notification area here) and in the log, a warning and then a notice.
TEST(PrinterNotices, APrinterDownAndBackIsToldOnThePanelAndInTheLog) {
    QWidget panel;
    QSystemTrayIcon tray;
    std::ostringstream log;
    const QDateTime at(QDate(2026, 12, 13), QTime(19, 40, 5));
    app::TPrinterNotices notices(panel, tray, log, [&] { return at; });
    notices.Tell({true, "BAR (escpos://10.0.0.6)", "paper end", 3});
    EXPECT_EQ(notices.Line(),
              "19:40:05 BAR (escpos://10.0.0.6): paper end; 3 documents wait for it");
    notices.Tell({false, "BAR (escpos://10.0.0.6)", {}, 3});
    EXPECT_EQ(notices.Line(), "19:40:05 BAR (escpos://10.0.0.6) prints again");
    EXPECT_EQ(log.str(),
              "2026-12-13 19:40:05 vx26: printer BAR (escpos://10.0.0.6) is down: paper end; 3 "
              "documents wait for it\n"
              "2026-12-13 19:40:05 vx26: printer BAR (escpos://10.0.0.6) prints again\n");
}

// A printer that left documents unconfirmed after their repeat: the notice says how many, and
// whether they go to its backup or wait for someone to see whether they came out.
TEST(PrinterNotices, DocumentsNotConfirmedAfterARepeatAreNamed) {
    QWidget panel;
    QSystemTrayIcon tray;
    std::ostringstream log;
    const QDateTime at(QDate(2026, 12, 13), QTime(19, 40, 5));
    app::TPrinterNotices notices(panel, tray, log, [&] { return at; });
    const QString cause = QStringLiteral("no completion answer within 6 s");
    notices.Tell({true, "KITCHEN (escpos://10.0.0.5)", cause, 2, 1, false});
    EXPECT_EQ(notices.Line(),
              "19:40:05 KITCHEN (escpos://10.0.0.5): no completion answer within 6 s; 2 documents "
              "wait for it, 1 not confirmed after a repeat, not sent again: see whether it came "
              "out");
    notices.Tell({true, "KITCHEN (escpos://10.0.0.5)", cause, 1, 1, true});
    EXPECT_EQ(notices.Line(),
              "19:40:05 KITCHEN (escpos://10.0.0.5): no completion answer within 6 s; 1 document "
              "waits for it, 1 not confirmed after a repeat, for its backup");
}

}  // namespace
