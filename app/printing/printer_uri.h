#pragma once

#include <QString>
#include <array>
#include <stdexcept>
#include <vector>

namespace app {

// What the printer does with the paper after a document.
enum class TCut { Partial, Full, None };

// The buzzer command a printer takes: ESC B (1B 42) or ESC ( A (1B 28 41).
enum class TBeep { None, EscB, Epson };

// A printer as named on the command line (--printer URI), taken apart.
struct TPrinterUri {
    enum class TKind { EscPosNetwork, EscPosDevice, Cups, Virtual };

    TKind Kind = TKind::EscPosNetwork;
    QString Text;     // the URI as given
    QString Host;     // EscPosNetwork
    int Port = 9100;  // EscPosNetwork
    QString Path;     // EscPosDevice: the device file; Cups: the queue; Virtual: the directory
    int Baud = 0;     // EscPosDevice: 0 leaves the line's speed alone
    int Width = 576;  // dots: a multiple of 8 from 64 to 1024 (576, 512, 384 usual)
    TCut Cut = TCut::Partial;
    int Feed = 3;        // lines fed before the cut, 0..255
    bool Status = true;  // ask the printer's status
    // The index of the printer that takes this one's documents once it has been down for
    // BackupAfter seconds; -1: none.
    int Backup = -1;
    int BackupAfter = 60;
    // Receipt printers: the pin of the drawer connector (2 or 5) that gets a pulse after a
    // guest's closing receipt; 0: no drawer.
    int Drawer = 0;
    // Only an order with a payment of one of these type_pay ids opens the drawer; empty: any.
    std::vector<int> DrawerPay = {};
    // Receipt printers: the buzzer that rings after each ticket.
    TBeep Beep = TBeep::None;

    bool operator==(const TPrinterUri&) const = default;
};

// A URI that names no printer; the message says which URI and why.
class EPrinterUri : public std::runtime_error {
public:
    using runtime_error::runtime_error;
};

// The line speeds a serial printer can be given with baud=N.
inline constexpr std::array<int, 9> SerialSpeeds{1200,  2400,  4800,   9600,  19200,
                                                 38400, 57600, 115200, 230400};

// escpos://HOST[:PORT][?params] (HOST may be a bracketed IPv6 address), escpos:/dev/...[?params],
// cups:QUEUE[?params], virtual:DIR. The params, name=value joined by '&', are width, cut (partial,
// full or none), feed, status (on or off), drawer (2 or 5), drawer-pay (ids joined by ',', with
// drawer), beep (esc-b or epson), for devices only baud, and for every printer but a virtual one
// backup (an index) and backup-after (seconds, with backup). Raises EPrinterUri "invalid printer
// URI 'TEXT': REASON".
TPrinterUri ParsePrinterUri(const QString& text);

}  // namespace app
