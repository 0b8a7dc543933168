/*
 * Turns a snapshot into a health verdict. It gives a reason for a database that is unchecked or
 * unreachable, and one for each printer that is not up and has been down longer than the limit. It
 * is healthy only when there are no reasons.
 */
#include "app/status/status_health.h"

#include "app/status/status_json.h"

namespace app {

THealth HealthOf(const TStatusSnapshot& snapshot, std::chrono::seconds downAfter) {
    THealth health;
    if (!snapshot.Reachable) {
        health.Reasons << QStringLiteral("the queue has not been checked yet");
    } else if (!*snapshot.Reachable) {
        health.Reasons
            << QStringLiteral("the database does not answer (server %1)").arg(snapshot.Role.Server);
    }
    for (const TPrinterView& printer : snapshot.Printers) {
        // Strictly longer: with downAfter at 60, a printer down exactly 60 s is still healthy.
        if (!printer.Up && printer.DownSeconds > downAfter.count()) {
            health.Reasons << QStringLiteral("printer %1 (%2) down for %3 s: %4")
                                  .arg(PrinterLabel(printer), printer.Name)
                                  .arg(printer.DownSeconds)
                                  .arg(StateWords(printer.State));
        }
    }
    health.Healthy = health.Reasons.isEmpty();
    return health;
}

}  // namespace app
