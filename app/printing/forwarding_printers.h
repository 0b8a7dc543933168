#pragma once

#include <memory>

#include "app/printing/printer.h"

namespace app {

// A backend in front of another, which does everything; those built on it add to Print.
class TForwardingPrinters : public TPrinterBackend {
public:
    explicit TForwardingPrinters(std::unique_ptr<TPrinterBackend> backend)
        : FBackend(std::move(backend)) {}

    std::vector<QString> PrinterNames() const override { return FBackend->PrinterNames(); }
    int DefaultPrinter() const override { return FBackend->DefaultPrinter(); }
    void Print(int index, const TPrintDocument& document) override {
        FBackend->Print(index, document);
    }
    void Delivered(int index, const TPrintDocument& document) override {
        FBackend->Delivered(index, document);
    }
    QString PrinterStatus(int index) const override { return FBackend->PrinterStatus(index); }
    TPrinterHealth Probe(int index) const override { return FBackend->Probe(index); }
    TPrinterHealth AwaitReady(int index, std::chrono::milliseconds limit,
                              const std::stop_token& stop) const override {
        return FBackend->AwaitReady(index, limit, stop);
    }

private:
    std::unique_ptr<TPrinterBackend> FBackend;
};

}  // namespace app
