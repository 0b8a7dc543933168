#pragma once

#include <QString>
#include <QStringList>

#include "app/delivery/delivering_printers.h"

namespace app {

// What the service knows of one printer at a moment, read on the service's thread.
struct TPrinterReading {
    // The printer's own name: its URI, queue or directory.
    QString Name;
    // What it reported last, in the words of PrinterStatus ("online", "paper near end", ...);
    // empty where printers report nothing, and before their first document.
    QString Reported;
    TPrinterStanding Standing;
    // The service's names for it (KASSA, BAR, ...) as the delivery knows them.
    QStringList Roles = {};
};

// A printer's state as those who watch the service see it.
enum class TPrinterState {
    // Nothing heard of it yet: no document and no report since the start.
    Unknown,
    Ready,
    Printing,
    PaperLow,
    PaperEnd,
    CoverOpen,
    Offline,
    Unreachable,
    // Down, its documents printed by its backup.
    OnBackup,
};

// The state of a printer from what was read of it: printing while a document is on its way to
// it; else, while it is down, on its backup where one took over, else why it is down (what it
// reports, as the printer watch keeps asking it, or the cause of its failure); else what it
// reported last. printedBefore: a document came out on it since the start, so a printer that
// reports nothing is ready.
TPrinterState StateOf(const TPrinterReading& reading, bool printing, bool printedBefore);

// Whether a printer in that state takes documents.
bool TakesDocuments(TPrinterState state);

// The state's name in the status data and the metrics: "paper-end", "on-backup", ...
QString StateName(TPrinterState state);
// In words, for the log and the service manager: "paper end", "on its backup", ...
QString StateWords(TPrinterState state);

}  // namespace app
