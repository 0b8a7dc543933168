#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/printing/print_time.h"
#include "app/printing/printer.h"
#include "app/printing/printer_uri.h"

namespace app {

// How long a printer may keep us waiting.
struct TEscPosLimits {
    std::chrono::milliseconds Connect{3000};       // connect (TCP) / open (device)
    std::chrono::milliseconds StatusAnswer{1000};  // each status byte
    std::chrono::milliseconds WriteStall{10000};   // a write that makes no progress that long fails
    // A printer's report that a document has printed, besides the time the document takes
    // at DotsPerSecond; alone, the answer to a request on an idle connection.
    std::chrono::milliseconds Completion{5000};
    int DotsPerSecond = ConservativeDotsPerSecond;
    // Waits for a document to come out of a printer that does not report it; null: sleeps.
    std::function<void(std::chrono::milliseconds)> Sleep = nullptr;
};

// The printer went away: the connection closed, the device disappeared.
class ELinkClosed : public EPrinter {
public:
    using EPrinter::EPrinter;
};

// The byte stream to one printer. Its EPrinter messages name the cause only ("connection
// closed", "write stalled for 10 s"); the printer puts its own name in front.
class TEscPosLink {
public:
    virtual ~TEscPosLink() = default;

    // Hands the bytes to the system; raises EPrinter when none go out for WriteStall,
    // ELinkClosed when the printer has gone.
    virtual void Write(const QByteArray& bytes) = 0;
    // Waits until the system has passed every written byte on (sent on a serial line,
    // acknowledged by the printer over TCP), so an answer that follows is not stuck behind them;
    // raises EPrinter when the queue does not shrink for WriteStall.
    virtual void Drain() = 0;
    // The next byte from the printer; nullopt when none comes within limit. Raises ELinkClosed
    // when the printer has gone.
    virtual std::optional<std::uint8_t> ReadByte(std::chrono::milliseconds limit) = 0;
};

// "1 s", "250 ms": limits as the messages show them.
std::string DurationText(std::chrono::milliseconds duration);

// A new link to the printer of an escpos: URI: a TCP connection, or the device file opened
// (a serial line set to raw 8N1, at Baud when it is not 0). Raises EPrinter
// "cannot connect: REASON" within the Connect limit.
std::unique_ptr<TEscPosLink> OpenLink(const TPrinterUri& uri, const TEscPosLimits& limits);

}  // namespace app
