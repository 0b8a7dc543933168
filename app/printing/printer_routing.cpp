#include "app/printing/printer_routing.h"

namespace app {

std::optional<TPrinterRouting::TRoute> TPrinterRouting::Route(int printer) const {
    if (!FWatch.IsDown(printer)) {
        return TRoute{printer, false};
    }
    const auto backup = FBackups.find(printer);
    if (backup == FBackups.end() || FWatch.DownFor(printer) < backup->second.After ||
        FWatch.IsDown(backup->second.Printer)) {
        return std::nullopt;
    }
    return TRoute{backup->second.Printer, true};
}

}  // namespace app
