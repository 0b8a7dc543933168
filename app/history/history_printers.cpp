#include "app/history/history_printers.h"

namespace app {

THistoryPrinters::THistoryPrinters(std::unique_ptr<TPrinterBackend> backend,
                                   TDocumentHistory& history, std::vector<int> widths,
                                   std::function<QDateTime()> now)
    : TForwardingPrinters(std::move(backend)),
      FHistory(history),
      FWidths(std::move(widths)),
      FNow(now ? std::move(now) : [] { return QDateTime::currentDateTime(); }) {}

void THistoryPrinters::Delivered(int index, const TPrintDocument& document) {
    TForwardingPrinters::Delivered(index, document);
    if (document.Description.Copy) {
        return;
    }
    THistoryEntry entry;
    entry.Time = FNow();
    entry.Printer = index;
    const std::vector<QString> names = PrinterNames();
    if (index >= 0 && std::size_t(index) < names.size()) {
        entry.PrinterName = names[std::size_t(index)];
    }
    if (index >= 0 && std::size_t(index) < FWidths.size()) {
        entry.Width = FWidths[std::size_t(index)];
    }
    entry.Document = document;
    FHistory.Add(std::move(entry));
}

}  // namespace app
