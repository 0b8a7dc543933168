#include "app/printing/system_printers.h"

namespace app {

TSystemPrinters::TSystemPrinters(const TCupsLimits& limits) {
    const TCupsDestinations destinations = ReadCupsDestinations();
    for (const QString& queue : destinations.Queues) {
        FQueues.push_back(std::make_unique<TCupsQueue>(queue, queue, limits));
    }
    FDefault = destinations.Default;
}

std::vector<QString> TSystemPrinters::PrinterNames() const {
    std::vector<QString> names;
    for (const auto& queue : FQueues) {
        names.push_back(queue->Name());
    }
    return names;
}

void TSystemPrinters::Print(int index, const TPrintDocument& document) {
    if (index < 0 || std::size_t(index) >= FQueues.size()) {
        throw EPrinter("Printer index out of range");
    }
    FQueues[std::size_t(index)]->Print(document);
}

QString TSystemPrinters::PrinterStatus(int index) const {
    if (index < 0 || std::size_t(index) >= FQueues.size()) {
        return {};
    }
    return FQueues[std::size_t(index)]->LastStatus();
}

TPrinterHealth TSystemPrinters::Probe(int index) const {
    if (index < 0 || std::size_t(index) >= FQueues.size()) {
        return NoSuchPrinter();
    }
    return FQueues[std::size_t(index)]->Probe();
}

}  // namespace app
