#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "app/printing/cups_queue.h"
#include "app/printing/printer.h"

namespace app {

// The system's print queues, as CUPS lists them. The list and the default are read once, when
// the object is made, so indexes keep meaning the same queue; each prints as a TCupsQueue.
class TSystemPrinters : public TPrinterBackend {
public:
    explicit TSystemPrinters(const TCupsLimits& limits = {});

    std::vector<QString> PrinterNames() const override;
    int DefaultPrinter() const override { return FDefault; }
    // Prints the document on the queue as a job of its own and waits until CUPS says it
    // completed.
    void Print(int index, const TPrintDocument& document) override;
    QString PrinterStatus(int index) const override;
    // The queue's state, as CupsQueueHealth words it.
    TPrinterHealth Probe(int index) const override;

private:
    std::vector<std::unique_ptr<TCupsQueue>> FQueues;
    int FDefault = -1;
};

}  // namespace app
