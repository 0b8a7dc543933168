#pragma once

#include <memory>

#include "app/printing/forwarding_printers.h"
#include "app/status/service_status.h"

namespace app {

// A backend that tells the service's status of each document handed to the printers below it:
// that a printer is printing, and how its document ended. The service's name for the printer
// (KASSA, BAR, ...) is taken from the documents meant for it, not from those it prints as
// another's backup or copies from the panel.
class TObservedPrinters final : public TForwardingPrinters {
public:
    TObservedPrinters(std::unique_ptr<TPrinterBackend> backend, TServiceStatus& status)
        : TForwardingPrinters(std::move(backend)), FStatus(status) {}

    void Print(int index, const TPrintDocument& document) override;

private:
    TServiceStatus& FStatus;
};

}  // namespace app
