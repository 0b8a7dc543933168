#include "app/printing/printer.h"

namespace app {

namespace {

[[noreturn]] void RaiseNotPrinting() {
    throw EPrinter("Printer is not currently printing");
}

}  // namespace

TPrinter::TPrinter(std::unique_ptr<TPrinterBackend> backend) : FBackend(std::move(backend)) {}

void TPrinter::SetPrinterIndex(int index) {
    if (Printing()) {
        throw EPrinter("Printing in progress");
    }
    if (index != -1 && (index < 0 || std::size_t(index) >= FBackend->PrinterNames().size())) {
        throw EPrinter("Printer index out of range");
    }
    FPrinterIndex = index;
}

int TPrinter::ResolvedIndex() const {
    return FPrinterIndex == -1 ? FBackend->DefaultPrinter() : FPrinterIndex;
}

void TPrinter::Begin(TPrintDocument document) {
    if (Printing()) {
        throw EPrinter("Printing in progress");
    }
    const int printer = ResolvedIndex();
    if (printer == -1) {
        throw EPrinter("There is no default printer currently selected");
    }
    FDocument = std::make_unique<TPrintDocument>(std::move(document));
    FDocumentPrinter = printer;
}

void TPrinter::BeginDoc() {
    Begin({Title, {}, LogicalPrinter, Description});
}

TDocumentDescription& TPrinter::DocumentDescription() {
    if (!FDocument) {
        RaiseNotPrinting();
    }
    return FDocument->Description;
}

void TPrinter::PrintDocument(const TPrintDocument& document) {
    Begin(document);
    EndDoc();
}

void TPrinter::TextOut(int x, int y, const QString& text) {
    if (!FDocument) {
        RaiseNotPrinting();
    }
    if (!text.isEmpty()) {
        FDocument->Ops.push_back({x, y, FFontSize, text});
    }
}

void TPrinter::EndDoc() {
    if (!FDocument) {
        RaiseNotPrinting();
    }
    if (ProcessEvents) {
        // A failing event handler must not leave the printer stuck in a document nobody ends.
        try {
            ProcessEvents();
        } catch (...) {
            FDocument.reset();
            throw;
        }
        // An event handler may have aborted the document.
        if (!FDocument) {
            return;
        }
    }
    // Taken out first: the printer stops printing even when spooling fails.
    const std::unique_ptr<TPrintDocument> document = std::move(FDocument);
    FBackend->Print(FDocumentPrinter, *document);
    FBackend->Delivered(FDocumentPrinter, *document);
}

void TPrinter::Abort() noexcept {
    FDocument.reset();
}

QString PrinterOwnName(const TPrinterBackend& printers, int index) {
    const std::vector<QString> names = printers.PrinterNames();
    return index >= 0 && std::size_t(index) < names.size() ? names[std::size_t(index)]
                                                           : QString::number(index);
}

QString PrinterDeviceName(const TPrinterBackend& printers, int index) {
    const QString name = PrinterOwnName(printers, index);
    return name.left(name.indexOf(QLatin1Char('?')));
}

}  // namespace app
