#include "app/printing/uri_printers.h"

#include "app/printing/cups_queue.h"
#include "app/printing/escpos_printer.h"
#include "app/printing/virtual_printers.h"

namespace app {

namespace {

// One directory of virtual printer documents.
class TDirectoryDevice final : public TPrinterDevice {
public:
    explicit TDirectoryDevice(TPrinterUri uri) : FUri(std::move(uri)) {}

    QString Name() const override { return FUri.Text; }
    void Print(const TPrintDocument& document) override {
        WriteVirtualDocument(FUri.Path, FUri.Text, document);
    }
    TPrinterHealth Probe() const override { return VirtualDirectoryHealth(FUri.Path); }

private:
    TPrinterUri FUri;
};

}  // namespace

TUriPrinters::TUriPrinters(std::vector<std::unique_ptr<TPrinterDevice>> devices)
    : FDevices(std::move(devices)) {}

std::vector<QString> TUriPrinters::PrinterNames() const {
    std::vector<QString> names;
    for (const auto& device : FDevices) {
        names.push_back(device->Name());
    }
    return names;
}

void TUriPrinters::Print(int index, const TPrintDocument& document) {
    if (index < 0 || std::size_t(index) >= FDevices.size()) {
        throw EPrinter("Printer index out of range");
    }
    FDevices[std::size_t(index)]->Print(document);
}

QString TUriPrinters::PrinterStatus(int index) const {
    if (index < 0 || std::size_t(index) >= FDevices.size()) {
        return {};
    }
    return FDevices[std::size_t(index)]->LastStatus();
}

TPrinterHealth TUriPrinters::Probe(int index) const {
    if (index < 0 || std::size_t(index) >= FDevices.size()) {
        return NoSuchPrinter();
    }
    return FDevices[std::size_t(index)]->Probe();
}

TPrinterHealth TUriPrinters::AwaitReady(int index, std::chrono::milliseconds limit,
                                        const std::stop_token& stop) const {
    if (index < 0 || std::size_t(index) >= FDevices.size()) {
        return NoSuchPrinter();
    }
    return FDevices[std::size_t(index)]->AwaitReady(limit, stop);
}

std::unique_ptr<TPrinterDevice> MakePrinterDevice(const TPrinterUri& uri,
                                                  std::function<void(const QString&)> warn) {
    switch (uri.Kind) {
        case TPrinterUri::TKind::EscPosNetwork:
        case TPrinterUri::TKind::EscPosDevice:
            return std::make_unique<TEscPosPrinter>(uri, TEscPosLimits{}, std::move(warn));
        case TPrinterUri::TKind::Cups:
            return std::make_unique<TCupsQueue>(uri.Path, uri.Text);
        case TPrinterUri::TKind::Virtual:
            return std::make_unique<TDirectoryDevice>(uri);
    }
    throw EPrinter("unknown printer kind");
}

}  // namespace app
