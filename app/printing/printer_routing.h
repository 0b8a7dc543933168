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

// Where a document meant for a printer goes: to the printer while it is up; to its backup, where
// the restaurant named one, once the printer has been down for the backup's delay and while the
// backup is up itself; else nowhere yet: it waits.
class TPrinterRouting {
public:
    struct TRoute {
        int Printer = -1;
        // Printed on the backup: the document must say which printer it was meant for.
        bool Backup = false;
    };

    // backups by the index of the printer they stand in for.
    TPrinterRouting(std::map<int, TBackupPrinter> backups, const TPrinterWatch& watch)
        : FBackups(std::move(backups)), FWatch(watch) {}

    std::optional<TRoute> Route(int printer) const;

private:
    std::map<int, TBackupPrinter> FBackups;
    const TPrinterWatch& FWatch;
};

}  // namespace app
