#pragma once

#include <QDateTime>
#include <functional>
#include <memory>
#include <vector>

#include "app/document_history.h"
#include "app/printing/printer.h"

namespace app {

// A backend that adds each document another backend printed to the history, as that printer got
// it, marks and all. Copies from the panel stay out of it: they are the documents it holds.
class THistoryPrinters final : public TPrinterBackend {
public:
    // widths: the paper's width of each printer by index, where it is not 576 dots.
    THistoryPrinters(std::unique_ptr<TPrinterBackend> backend, TDocumentHistory& history,
                     std::vector<int> widths, std::function<QDateTime()> now = nullptr);

    std::vector<QString> PrinterNames() const override { return FBackend->PrinterNames(); }
    int DefaultPrinter() const override { return FBackend->DefaultPrinter(); }
    QString PrinterStatus(int index) const override { return FBackend->PrinterStatus(index); }
    TPrinterHealth Probe(int index) const override { return FBackend->Probe(index); }
    void Print(int index, const TPrintDocument& document) override;

private:
    std::unique_ptr<TPrinterBackend> FBackend;
    TDocumentHistory& FHistory;
    std::vector<int> FWidths;
    std::function<QDateTime()> FNow;
};

}  // namespace app
