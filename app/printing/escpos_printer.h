#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>

#include "app/printing/escpos_exchange.h"
#include "app/printing/escpos_link.h"
#include "app/printing/printer_device.h"
#include "app/printing/printer_uri.h"

namespace app {

// A receipt printer spoken to directly, over TCP or a device file: every document goes out as a
// raster image on a connection of its own (many network printers take one at a time). With
// status on, the printer is asked before (paper, cover, online) and after (online) the document,
// and a document counts as printed only when the printer says it is online after it and, where
// it reports finished documents (1D 28 48), reports this one within the time the document takes
// at a conservative speed. A printer that does not report it is asked on an idle connection
// whether it reports anything at all: if not, it confirms documents by its state from then on,
// asked again once the document has had the time to come out (paper, cover, online). While the
// document prints the printer tells each change of its state by itself where it does (a roll
// that ends fails the document at once, a roll near its end is noted). Then the drawer opens
// after a guest's closing receipt and the buzzer rings after a ticket, where the URI asks for
// them.
class TEscPosPrinter final : public TPrinterDevice {
public:
    // warn hears of trouble that does not stop printing ("URI: paper near end") and of each
    // change of how the printer confirms documents.
    explicit TEscPosPrinter(TPrinterUri uri, TEscPosLimits limits = {},
                            std::function<void(const QString&)> warn = {});

    QString Name() const override { return FUri.Text; }
    // Raises EPrinter "URI: CAUSE": paper end, cover open, offline, cannot connect: REASON,
    // no status answer within N ms, ... when nothing of the document went out; EPrintUncertain
    // once it began to: connection closed, write stalled for N ms, offline after printing, paper
    // end after printing, no status answer within N ms after printing, no completion answer
    // within N s.
    void Print(const TPrintDocument& document) override;
    // "online", "paper near end", "paper end", "cover open", "offline", "unreachable" (no
    // connection, or it closed) or "no answer" (no or no sensible status answer, a stalled
    // write, or no report of a finished document from a printer that gives them); empty before
    // the first document and with status off. Set by Print and by Probe.
    QString LastStatus() const override;
    // A new connection and, with status on, the questions asked before a document, and the
    // connection ends: a network printer may take one at a time, and other programs may print
    // to it. While a document is printing the printer is not disturbed: what it said last is
    // the answer. Another program holding the printer says nothing of its state (Known false).
    TPrinterHealth Probe() const override;
    // While the printer is down: one connection held, on which the printer tells each change of
    // its state by itself (automatic status back) where it does, and is asked every half second
    // where it does not, until it can print again or the time is up.
    TPrinterHealth AwaitReady(std::chrono::milliseconds limit,
                              const std::stop_token& stop) const override;

private:
    // Whether the printer reports a finished document (1D 28 48 ... function 48): learnt from
    // its first document, and asked again on an idle connection whenever a document goes
    // unreported.
    enum class TCompletion { Unknown, Answered, NotAnswered };

    // After the document, which takes printTime to come out: the printer is online, and it
    // confirms the document as it can. Returns the link to go on with, which may be a new one.
    std::unique_ptr<TEscPosConnection> Confirm(std::unique_ptr<TEscPosConnection> link,
                                               std::chrono::milliseconds printTime);
    // For a printer without reports: once the document has had its time, the printer still has
    // paper, its cover shut and is online.
    void ConfirmByState(TEscPosConnection& link, std::chrono::milliseconds printTime);
    // Learns how the printer confirms, saying so when it changes.
    void SetCompletion(TCompletion completion);
    // Once the document is out: the drawer pulse or the buzzer the document calls for on this
    // printer. Their failure fails no document: it is logged as a warning.
    void SendSignals(TEscPosConnection& link, const TDocumentDescription& document);
    // Turns the printer's status blocks off before the connection ends.
    void StatusBackOff(TEscPosConnection& link) const;
    // A connection of its own, made within connect (or the limits' connect, if shorter), on which
    // ask finds the printer's health; what it found, or the failure's state, becomes the last
    // status where it tells anything of the printer.
    TPrinterHealth Exchange(std::chrono::milliseconds connect,
                            const std::function<TPrinterHealth(TEscPosConnection&)>& ask) const;
    void SetLastStatus(const QString& status) const;

    const TPrinterUri FUri;
    const TEscPosLimits FLimits;
    const std::function<void(const QString&)> FWarn;

    // Held while a connection to the printer is open, by Print and by Probe: a printer may take
    // one connection at a time, and two readers of one device file would take each other's
    // answers. It guards FCompletion and FNextId too.
    mutable std::mutex FLinkMutex;
    TCompletion FCompletion = TCompletion::Unknown;
    unsigned FNextId;

    mutable std::mutex FStatusMutex;
    mutable QString FLastStatus;
};

}  // namespace app
