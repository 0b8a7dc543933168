#pragma once

#include <QString>
#include <chrono>
#include <stop_token>

#include "app/printing/printer.h"

namespace app {

// One printer of a printer list given by URIs: it prints a finished document and says how it
// was when last asked.
class TPrinterDevice {
public:
    virtual ~TPrinterDevice() = default;

    // The URI the printer was given by, as the panel lists it.
    virtual QString Name() const = 0;
    // Prints the document; raises EPrinter, its message naming the printer and the cause, when
    // it cannot or does not know that the document came out: EPrintUncertain when it may have
    // come out in part or in whole.
    virtual void Print(const TPrintDocument& document) = 0;
    // The state the printer reported last ("online", "paper near end", "paper end", ...); empty
    // for printers that report none, and before the first document.
    virtual QString LastStatus() const { return {}; }
    // Asks the printer, within its limits, whether it could print now; safe to call from another
    // thread while a document prints.
    virtual TPrinterHealth Probe() const { return {}; }
    // While the printer is down: waits, within limit or until stop, for it to say it could
    // print; what it said last. Printers that cannot tell of themselves are asked once.
    virtual TPrinterHealth AwaitReady(std::chrono::milliseconds /*limit*/,
                                      const std::stop_token& /*stop*/) const {
        return Probe();
    }
};

}  // namespace app
