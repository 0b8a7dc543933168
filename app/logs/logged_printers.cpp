#include "app/logs/logged_printers.h"

#include "app/logs/error_log.h"

namespace app {

void TLoggedPrinters::Print(int index, const TPrintDocument& document) {
    TForwardingPrinters::Print(index, document);
    const std::vector<QString> names = PrinterNames();
    const QString name =
        index >= 0 && std::size_t(index) < names.size() ? names[std::size_t(index)] : QString();
    // A copy from the panel is no job's document: the log says whose copy it is.
    const QString what = document.Description.Copy
                             ? QStringLiteral("a copy of \"%1\" (order %2)")
                                   .arg(document.Title, document.Description.Order)
                             : QStringLiteral("\"%1\"").arg(document.Title);
    LogLine(FLog, TLogPriority::Info,
            QStringLiteral("printed %1 on %2 (%3 lines of text)")
                .arg(what, name)
                .arg(document.Ops.size()));
}

}  // namespace app
