#pragma once

#include <memory>
#include <ostream>

#include "app/printing/forwarding_printers.h"

namespace app {

// A backend that writes a log line for every document another backend spooled.
class TLoggedPrinters final : public TForwardingPrinters {
public:
    TLoggedPrinters(std::unique_ptr<TPrinterBackend> backend, std::ostream& log)
        : TForwardingPrinters(std::move(backend)), FLog(log) {}

    void Print(int index, const TPrintDocument& document) override;

private:
    std::ostream& FLog;
};

}  // namespace app
