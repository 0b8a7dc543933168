#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/printing/printer.h"
#include "app/printing/printer_device.h"
#include "app/printing/printer_uri.h"

namespace app {

// Printers given one by one, each by a URI, in the order given: a printer's index is its place
// in the list. Each is named by its URI; the first is the default.
class TUriPrinters final : public TPrinterBackend {
public:
    explicit TUriPrinters(std::vector<std::unique_ptr<TPrinterDevice>> devices);

    std::vector<QString> PrinterNames() const override;
    int DefaultPrinter() const override { return FDevices.empty() ? -1 : 0; }
    void Print(int index, const TPrintDocument& document) override;
    QString PrinterStatus(int index) const override;
    // The device's own Probe; "no such printer" outside the list.
    TPrinterHealth Probe(int index) const override;
    TPrinterHealth AwaitReady(int index, std::chrono::milliseconds limit,
                              const std::stop_token& stop) const override;

private:
    std::vector<std::unique_ptr<TPrinterDevice>> FDevices;
};

// The printer a URI names: an ESC/POS printer on the network or a device file, a system print
// queue, or a directory of virtual printer documents. An ESC/POS printer tells warn of what
// prints but needs attention (paper near its end).
std::unique_ptr<TPrinterDevice> MakePrinterDevice(const TPrinterUri& uri,
                                                  std::function<void(const QString&)> warn);

}  // namespace app
