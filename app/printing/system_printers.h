#pragma once

#include <QString>
#include <vector>

#include "app/printing/printer.h"

namespace app {

// The system's print queues, through Qt's print support. The list and the default are read once,
// when the object is made, so indexes keep meaning the same queue.
class TSystemPrinters : public TPrinterBackend {
public:
    // Receipt printers' resolution; font sizes are converted with it.
    static constexpr int Dpi = 203;

    TSystemPrinters();

    std::vector<QString> PrinterNames() const override { return FNames; }
    int DefaultPrinter() const override { return FDefault; }
    // Draws the document on one page and hands it to the spooler.
    void Print(int index, const TPrintDocument& document) override;
    // The queue's state, as SystemQueueHealth reads it.
    TPrinterHealth Probe(int index) const override;

private:
    std::vector<QString> FNames;
    int FDefault = -1;
};

// Draws the document on one page of the queue at 203 dots per inch, (0, 0) at the corner of the
// printable area, and hands it to the spooler; raises EPrinter when the queue cannot take it.
void PrintOnSystemQueue(const QString& queue, const TPrintDocument& document);

// The queue's state as the spooler reports it: ready when "idle" or "printing"; not ready when
// "stopped" (or in error) or when the spooler knows no such queue ("no such queue"). Safe on any
// thread once the print support is loaded.
TPrinterHealth SystemQueueHealth(const QString& queue);

// Qt loads its print support on first use, without a lock: whatever may ask a queue from another
// thread loads it first, on the thread that makes the printers.
void LoadSystemPrintSupport();

}  // namespace app
