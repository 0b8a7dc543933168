#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "app/printing/document_description.h"
#include "platform/exceptions.h"

namespace app {

// A failure of the printer object or of spooling.
class EPrinter : public platform::Exception {
public:
    using Exception::Exception;
};

// A failure after the document's bytes began to go out (the connection broke during it, the
// printer went offline or did not answer after it): it may have come out in part or in whole,
// so a copy printed later has to say that it is one.
class EPrintUncertain : public EPrinter {
public:
    using EPrinter::EPrinter;
};

// The printer is there, but another program holds its only connection (a second connection
// refused, a device file busy): nothing was sent, and it says nothing of the printer's state.
class EPrinterBusy : public EPrinter {
public:
    using EPrinter::EPrinter;
};

// What asking a printer found: whether it can take a document now, and its state in the words
// of PrinterStatus ("online", "paper end", "unreachable", ...).
struct TPrinterHealth {
    bool Ready = true;
    QString Status;
    // False when the printer could not be asked for a reason that says nothing of it (another
    // program holds its only connection): Ready and Status mean nothing then.
    bool Known = true;
};

// What asking an index outside the printer list finds.
inline TPrinterHealth NoSuchPrinter() {
    return {false, QStringLiteral("no such printer")};
}

// One text drawn on a document: device coordinates of its top-left corner, size in points.
struct TPrintOp {
    int X = 0;
    int Y = 0;
    int Size = 0;
    QString Text;

    bool operator==(const TPrintOp&) const = default;
};

// Asked before each write of a document to its printer (after the connection is open, before each
// piece of it): raises, with an exception that is no EPrinter, when the document must not go on,
// and the printer lets that through. Empty: nothing is asked.
using TWriteFence = std::function<void()>;

// A finished document, as the printer hands it to its backend.
struct TPrintDocument {
    QString Title;
    std::vector<TPrintOp> Ops;
    // The printer the service meant the document for, by the service's own name for it (KASSA,
    // BAR, ...); empty where none chose it.
    QString LogicalPrinter = {};
    TDocumentDescription Description = {};
    // Set for a job's document only while it is sent.
    TWriteFence Fence = {};
};

// Asks the document's fence, where it has one, before a write to its printer.
inline void CheckFence(const TPrintDocument& document) {
    if (document.Fence) {
        document.Fence();
    }
}

// Where documents go: the installed printers and the spooling of a finished document.
class TPrinterBackend {
public:
    virtual ~TPrinterBackend() = default;

    // The installed printers' names, in the system's order.
    virtual std::vector<QString> PrinterNames() const = 0;
    // The position of the default printer in PrinterNames(); -1 when there is none.
    virtual int DefaultPrinter() const = 0;
    // Spools a finished document on the printer at index, its font sizes converted with the
    // printer's vertical resolution; raises EPrinter when it cannot.
    virtual void Print(int index, const TPrintDocument& document) = 0;
    // The document Print put on the printer at index counts as delivered: whoever keeps a
    // record of what came out has written it. What follows a document (its history) waits
    // for this, so that nothing of it is kept for a document that will be printed again.
    virtual void Delivered(int /*index*/, const TPrintDocument& /*document*/) {}
    // What the printer at index reported last ("online", "paper end", ...); empty where printers
    // report nothing.
    virtual QString PrinterStatus(int /*index*/) const { return {}; }
    // Asks the printer at index, within its limits, whether it could print now; printers that
    // cannot be asked are taken as ready. Safe to call from another thread while documents
    // print.
    virtual TPrinterHealth Probe(int /*index*/) const { return {}; }
    // While the printer at index is down: waits, within limit or until stop, for it to say that
    // it could print, and returns what it said last. Returns at once where printers cannot be
    // asked.
    virtual TPrinterHealth AwaitReady(int index, std::chrono::milliseconds /*limit*/,
                                      const std::stop_token& /*stop*/) const {
        return Probe(index);
    }
};

// The printer's own name (its URI, queue or directory), or its index where the list has none.
QString PrinterOwnName(const TPrinterBackend& printers, int index);
// That name without its options: which device the printer is.
QString PrinterDeviceName(const TPrinterBackend& printers, int index);

// The process's printer object: the printer list, the current printer, and one document at a
// time, drawn as texts at device coordinates in the current font size. A document reaches the
// backend only when it ends; one abandoned before (Abort, or a new printer object) never does.
class TPrinter {
public:
    explicit TPrinter(std::unique_ptr<TPrinterBackend> backend);

    std::vector<QString> Printers() const { return FBackend->PrinterNames(); }
    QString PrinterStatus(int index) const { return FBackend->PrinterStatus(index); }
    int PrinterIndex() const noexcept { return FPrinterIndex; }
    // -1 is the default printer; any other index outside the list raises "Printer index out of
    // range". Raises "Printing in progress" while a document is open.
    void SetPrinterIndex(int index);

    QString Title;
    // Given to each document begun, as TPrintDocument::LogicalPrinter and Description.
    QString LogicalPrinter;
    TDocumentDescription Description;

    // Raises "Printing in progress" while a document is open.
    void BeginDoc();
    // The open document's description, for what its routine learns while drawing it (a closing
    // receipt's payments); the document keeps what it was begun with whatever happens to
    // Description meanwhile. Raises "Printer is not currently printing" without a document.
    TDocumentDescription& DocumentDescription();
    // Draws text with its top-left corner at (x, y) in the current font size; empty text draws
    // nothing.
    void TextOut(int x, int y, const QString& text);
    // Points; the size stays in effect across documents.
    int FontSize() const noexcept { return FFontSize; }
    void SetFontSize(int points) noexcept { FFontSize = points; }
    // Processes pending events (ProcessEvents) while the document is still open, then spools it.
    // Raises "Printer is not currently printing" without an open document.
    void EndDoc();
    // Prints a finished document on the current printer as BeginDoc, its texts and EndDoc would,
    // description and all. Raises "Printing in progress" while a document is open.
    void PrintDocument(const TPrintDocument& document);
    // Drops the open document, if any.
    void Abort() noexcept;
    bool Printing() const noexcept { return FDocument != nullptr; }

    // Run by EndDoc while the document is spooled, as a spooler's abort callback lets the
    // program handle its pending events.
    std::function<void()> ProcessEvents;

private:
    // The index the backend knows: the default printer's for -1.
    int ResolvedIndex() const;
    // Opens the document on the current printer.
    void Begin(TPrintDocument document);

    std::unique_ptr<TPrinterBackend> FBackend;
    int FPrinterIndex = -1;
    int FFontSize = 8;
    std::unique_ptr<TPrintDocument> FDocument;
    int FDocumentPrinter = -1;
};

}  // namespace app
