#include "app/printing/printer_watch.h"

#include <utility>

namespace app {

TPrinterWatch::TPrinterWatch(std::function<Clock::time_point()> now) : FNow(std::move(now)) {}

void TPrinterWatch::Down(int printer, const QString& cause, bool document) {
    const auto [down, added] = FDown.try_emplace(printer, TDown{FNow(), cause});
    if (!added) {
        down->second.Cause = cause;
        down->second.Ready = false;
    }
    down->second.Document = down->second.Document || document;
}

bool TPrinterWatch::FailedADocument(int printer) const {
    const auto found = FDown.find(printer);
    return found != FDown.end() && found->second.Document;
}

void TPrinterWatch::Up(int printer) {
    FDown.erase(printer);
}

void TPrinterWatch::Ready(int printer) {
    if (const auto down = FDown.find(printer); down != FDown.end()) {
        down->second.Ready = true;
    }
}

bool TPrinterWatch::FoundReady(int printer) const {
    const auto found = FDown.find(printer);
    return found != FDown.end() && found->second.Ready;
}

TPrinterWatch::Clock::duration TPrinterWatch::DownFor(int printer) const {
    const auto found = FDown.find(printer);
    return found == FDown.end() ? Clock::duration::zero() : FNow() - found->second.Since;
}

QString TPrinterWatch::Cause(int printer) const {
    const auto found = FDown.find(printer);
    return found == FDown.end() ? QString() : found->second.Cause;
}

}  // namespace app
