#pragma once

#include <vector>

#include "app/delivery/delivering_printers.h"
#include "app/status/printer_states.h"

namespace app {

// Each printer as the delivery stands with it, with what it reported last as the printers below
// the delivery tell it (without the documents waiting, which the standing counts).
std::vector<TPrinterReading> ReadPrinters(const TDeliveringPrinters& delivery,
                                          const TPrinterBackend& reported);

}  // namespace app
