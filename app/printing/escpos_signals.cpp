#include "app/printing/escpos_signals.h"

#include <algorithm>

namespace app {

namespace {

// The drawer pulse's times, in units of 2 ms.
constexpr unsigned char PulseOn = 25;    // 50 ms
constexpr unsigned char PulseOff = 250;  // 500 ms
constexpr char Beeps = 3;

}  // namespace

QByteArray DrawerPulse(int pin) {
    const char bytes[] = {0x1B, 0x70, char(pin == 5 ? 1 : 0), char(PulseOn), char(PulseOff)};
    return QByteArray(bytes, sizeof bytes);
}

QByteArray BuzzerCommand(TBeep beep) {
    switch (beep) {
        case TBeep::None:
            return {};
        case TBeep::EscB: {
            // n beeps of t x 50 ms (100 ms on some models).
            const char bytes[] = {0x1B, 0x42, Beeps, 3};
            return QByteArray(bytes, sizeof bytes);
        }
        case TBeep::Epson: {
            // Function 97: pL pH = 3, fn = 97, the sound pattern (1: A), the number of times.
            const char bytes[] = {0x1B, 0x28, 0x41, 0x03, 0x00, 0x61, 0x01, Beeps};
            return QByteArray(bytes, sizeof bytes);
        }
    }
    return {};
}

bool OpensDrawer(const TPrinterUri& uri, const TDocumentDescription& document) {
    if (uri.Drawer == 0 || document.Kind != TDocumentKind::ClosingReceipt || document.Copy ||
        document.Backup) {
        return false;
    }
    return uri.DrawerPay.empty() ||
           std::any_of(document.PaymentTypes.begin(), document.PaymentTypes.end(), [&](int type) {
               return std::find(uri.DrawerPay.begin(), uri.DrawerPay.end(), type) !=
                      uri.DrawerPay.end();
           });
}

QByteArray EscPosSignals(const TPrinterUri& uri, const TDocumentDescription& document) {
    QByteArray bytes;
    if (OpensDrawer(uri, document)) {
        bytes += DrawerPulse(uri.Drawer);
    }
    if (IsTicket(document.Kind)) {
        bytes += BuzzerCommand(uri.Beep);
    }
    return bytes;
}

}  // namespace app
