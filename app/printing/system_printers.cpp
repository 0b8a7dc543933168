#include "app/printing/system_printers.h"

#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>

#include "app/printing/document_renderer.h"

namespace app {

TSystemPrinters::TSystemPrinters() {
    const QStringList names = QPrinterInfo::availablePrinterNames();
    FNames.assign(names.begin(), names.end());
    const auto found = std::find(FNames.begin(), FNames.end(), QPrinterInfo::defaultPrinterName());
    if (found != FNames.end()) {
        FDefault = int(found - FNames.begin());
    }
}

void TSystemPrinters::Print(int index, const TPrintDocument& document) {
    if (index < 0 || std::size_t(index) >= FNames.size()) {
        throw EPrinter("Printer index out of range");
    }
    PrintOnSystemQueue(FNames[std::size_t(index)], document);
}

TPrinterHealth TSystemPrinters::Probe(int index) const {
    if (index < 0 || std::size_t(index) >= FNames.size()) {
        return NoSuchPrinter();
    }
    return SystemQueueHealth(FNames[std::size_t(index)]);
}

void PrintOnSystemQueue(const QString& queue, const TPrintDocument& document) {
    QPrinter printer(QPrinterInfo::printerInfo(queue), QPrinter::HighResolution);
    printer.setDocName(document.Title);
    // (0, 0) is the corner of the printable area: a printer cannot draw in its margins.
    printer.setFullPage(false);
    printer.setResolution(TSystemPrinters::Dpi);
    QPainter painter;
    if (!painter.begin(&printer)) {
        throw EPrinter("Cannot print on " + queue.toStdString());
    }
    RenderDocument(painter, document);
    // Ending the painter spools the document.
    if (!painter.end()) {
        throw EPrinter("Cannot spool the document on " + queue.toStdString());
    }
}

TPrinterHealth SystemQueueHealth(const QString& queue) {
    // A new look each time: the printer info reads the queue's attributes when it is made.
    const QPrinterInfo info = QPrinterInfo::printerInfo(queue);
    if (info.isNull()) {
        return {false, QStringLiteral("no such queue")};
    }
    switch (info.state()) {
        case QPrinter::Idle:
            return {true, QStringLiteral("idle")};
        case QPrinter::Active:
            return {true, QStringLiteral("printing")};
        case QPrinter::Aborted:
            return {false, QStringLiteral("aborted")};
        case QPrinter::Error:
            break;
    }
    // The spooler's third state, a queue stopped by hand or by its backend's failure, comes as
    // an error.
    return {false, QStringLiteral("stopped")};
}

void LoadSystemPrintSupport() {
    QPrinterInfo::defaultPrinterName();
}

}  // namespace app
