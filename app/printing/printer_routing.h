#pragma once

#include <chrono>
#include <map>
#include <optional>

#include "app/printing/printer_watch.h"

namespace app {

// The printer that takes a printer's documents once it has been down for After.
struct TBackupPrinter {
    static constexpr std::chrono::seconds DefaultAfter{60};

    int Printer = -1;
    std::chrono::seconds After = DefaultAfter;

    bool operator==(const TBackupPrinter&) const = default;
};

// Where a document meant for a printer goes: to the printer while it is up, or down and found
// ready again; to its backup, where the restaurant named one, once the printer has been down for
// the backup's delay and while the backup can take it; else nowhere yet: it waits.
//
// A document that may have come out without a confirmation counts its uncertain tries: after
// OwnTries it is not sent to its printer again on its own, and goes to the backup at once. Past
// the delay, a printer found ready again gets only documents that have not waited for it yet, so
// that it can show it prints; those that waited go to the backup.
class TPrinterRouting {
public:
    // The try and one repeat.
    static constexpr int OwnTries = 2;
    // And one more on the backup.
    static constexpr int AllTries = OwnTries + 1;

    struct TRoute {
        int Printer = -1;
        // Printed on the backup: the document must say which printer it was meant for.
        bool Backup = false;
    };

    // backups by the index of the printer they stand in for.
    TPrinterRouting(std::map<int, TBackupPrinter> backups, const TPrinterWatch& watch)
        : FBackups(std::move(backups)), FWatch(watch) {}

    // waited: the document waited for the printer before (a job run again).
    std::optional<TRoute> Route(int printer, int uncertainTries = 0, bool waited = false) const;
    bool HasBackup(int printer) const { return FBackups.contains(printer); }

private:
    // Whether the printer may be tried: up, or found ready again.
    bool Usable(int printer) const;

    std::map<int, TBackupPrinter> FBackups;
    const TPrinterWatch& FWatch;
};

}  // namespace app
