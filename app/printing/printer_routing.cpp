#include "app/printing/printer_routing.h"

namespace app {

bool TPrinterRouting::Usable(int printer) const {
    return !FWatch.IsDown(printer) || FWatch.FoundReady(printer);
}

std::optional<TPrinterRouting::TRoute> TPrinterRouting::Route(int printer, int uncertainTries,
                                                              bool waited) const {
    const auto backup = FBackups.find(printer);
    const bool backupUsable = backup != FBackups.end() && Usable(backup->second.Printer);
    const bool delayOver = backup != FBackups.end() && FWatch.IsDown(printer) &&
                           FWatch.DownFor(printer) >= backup->second.After;
    const bool exhausted = uncertainTries >= OwnTries;
    const bool ownPrinter = !exhausted && Usable(printer) &&
                            !(delayOver && backupUsable && (waited || uncertainTries > 0));
    if (ownPrinter) {
        return TRoute{printer, false};
    }
    if (backupUsable && (delayOver || exhausted) && uncertainTries < AllTries) {
        return TRoute{backup->second.Printer, true};
    }
    return std::nullopt;
}

}  // namespace app
