#pragma once

#include <QString>
#include <functional>

#include "app/printing/escpos_link.h"
#include "app/printing/printer_device.h"
#include "app/printing/printer_uri.h"

namespace app {

// A receipt printer spoken to directly, over TCP or a device file: every document goes out as a
// raster image on a connection of its own (many network printers take one at a time). With
// status on, the printer is asked before (paper, cover, online) and after (online) the document,
// and a document counts as printed only when the printer says it is online after it.
class TEscPosPrinter final : public TPrinterDevice {
public:
    // warn hears of trouble that does not stop printing ("URI: paper near end").
    explicit TEscPosPrinter(TPrinterUri uri, TEscPosLimits limits = {},
                            std::function<void(const QString&)> warn = {});

    QString Name() const override { return FUri.Text; }
    // Raises EPrinter "URI: CAUSE": paper end, cover open, offline, cannot connect: REASON,
    // no status answer within N ms, write stalled for N ms, connection closed, ...
    void Print(const TPrintDocument& document) override;
    // "online", "paper near end", "paper end", "cover open", "offline", "unreachable" (no
    // connection, or it closed) or "no answer" (no or no sensible status answer, or a stalled
    // write); empty before the first document.
    QString LastStatus() const override { return FLastStatus; }

private:
    // The answer to 10 04 question; raises when there is none or it makes no sense.
    std::uint8_t Ask(TEscPosLink& link, std::uint8_t question, const char* after);
    // Runs a call on the link, turning its failures into this printer's.
    template <typename Call>
    auto OnLink(const QString& status, Call&& call) -> decltype(call());
    [[noreturn]] void Fail(const QString& status, const std::string& cause);

    TPrinterUri FUri;
    TEscPosLimits FLimits;
    std::function<void(const QString&)> FWarn;
    QString FLastStatus;
};

}  // namespace app
