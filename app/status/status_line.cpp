/*
 * Builds the one-line summary of the service from a snapshot. It counts the printers that are up
 * and the documents waiting, and names each printer that is down or low on paper. It then adds the
 * pending jobs and the database or standby state, and joins all the parts with commas.
 */
#include "app/status/status_line.h"

#include <QStringList>

#include "app/status/status_json.h"

namespace app {

namespace {

// The singular is used only for exactly 1, so a count of 0 reads "0 printers up".
QString Counted(qint64 count, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

}  // namespace

QString StatusLine(const TStatusSnapshot& snapshot) {
    QStringList parts;
    int up = 0;
    int waiting = 0;
    QStringList troubled;
    for (const TPrinterView& printer : snapshot.Printers) {
        up += printer.Up ? 1 : 0;
        waiting += printer.Waiting;
        if (!printer.Up || printer.State == TPrinterState::PaperLow) {
            troubled << PrinterLabel(printer) + QLatin1Char(' ') + StateWords(printer.State);
        }
    }
    // The count of printers up always comes first, even at 0, followed by the troubled printers in
    // the snapshot's order.
    parts << Counted(up, "printer up", "printers up") << troubled;
    if (waiting > 0) {
        parts << Counted(waiting, "document waiting", "documents waiting");
    }
    if (snapshot.Pending && *snapshot.Pending > 0) {
        parts << Counted(*snapshot.Pending, "job pending", "jobs pending");
    }
    // Reachable is compared with false, so an unknown reachability adds nothing; standby is named
    // only when the database is not known to be unreachable.
    if (snapshot.Reachable == false) {
        parts << QStringLiteral("database unreachable");
    } else if (snapshot.Role.Part == TQueueRole::TPart::Standby) {
        parts << QStringLiteral("standing by: another copy prints the queue");
    }
    return parts.join(QStringLiteral(", "));
}

}  // namespace app
