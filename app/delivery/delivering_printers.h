#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/delivery/delivery_store.h"
#include "app/delivery/job_delivery.h"
#include "app/logs/error_log.h"
#include "app/printing/printer.h"
#include "app/printing/printer_routing.h"
#include "app/printing/printer_watch.h"

namespace app {

// A printer that stopped printing, or prints again: what the staff should hear of.
struct TPrinterNotice {
    // false: it prints again.
    bool Down = false;
    // The service's names for it and its own name: "BAR (escpos://10.0.0.6)".
    QString Printer;
    QString Cause;
    // Documents waiting for it.
    int Waiting = 0;
    // Of those, the ones it did not confirm after a repeat: they are not sent to it again on
    // their own, and go to its backup where it has one.
    int Unconfirmed = 0;
    bool Backup = false;
};

// How the delivery stands with a printer now.
struct TPrinterStanding {
    bool Down = false;
    // How long it has been down, and why; zero and empty while it is up.
    TPrinterWatch::Clock::duration DownFor{};
    QString Cause;
    // The backup that takes its documents now, once it has been down long enough.
    std::optional<int> Backup;
    // Documents of pending jobs waiting for it.
    int Waiting = 0;
};

struct TDeliverySettings {
    // By the index of the printer each stands in for.
    std::map<int, TBackupPrinter> Backups;
    std::function<TPrinterWatch::Clock::time_point()> Now = TPrinterWatch::Clock::now;
    // Without threads the printers that are down are probed by Poll (for tests).
    bool WatchThreads = true;
};

// The printer in the chain that delivers each document of a print job once. A document of a job
// is known by the job, what it is, the printer it is meant for and its place among that printer's
// documents of the job; the delivery state, which every copy of the service sees, says when its
// bytes are about to go out and when the printer has confirmed it, and when the job runs again,
// on this copy or another, a confirmed document is skipped. A printer's failure does not stop the
// job: the document waits, the job's other documents print, and the printer is watched, so that the
// job runs again the moment the printer is back (or its backup takes over). A document that may
// have come out without a confirmation is printed again with the mark "ПОВТОР", once: after that it
// waits for the backup; one printed on a backup says whom it was for ("ДЛЯ BAR"). A printer is up
// again once a document succeeds on it.
//
// Outside a job (test prints, copies from the panel) a document goes to the printer asked for,
// and a failure is raised as ever.
class TDeliveringPrinters final : public TPrinterBackend, public TJobDelivery {
public:
    // The store outlives the printers.
    TDeliveringPrinters(std::unique_ptr<TPrinterBackend> printers, TDeliveryStore& store,
                        TDeliverySettings settings);

    std::vector<QString> PrinterNames() const override { return FPrinters->PrinterNames(); }
    int DefaultPrinter() const override { return FPrinters->DefaultPrinter(); }
    void Print(int index, const TPrintDocument& document) override;
    // Nothing: the delivery tells the printers behind it itself, once the delivery state holds
    // the document.
    void Delivered(int /*index*/, const TPrintDocument& /*document*/) override {}
    // The printer's own state, or why it is down, and the documents waiting for it.
    QString PrinterStatus(int index) const override;
    TPrinterHealth Probe(int index) const override { return FPrinters->Probe(index); }

    bool Hold() override { return FStore.Hold(); }
    QString Holder() const override { return FStore.Holder(); }
    bool Connected() const override { return FStore.Connected(); }
    void Open(const TJobIdentity& job) override;
    void CheckComplete() override;
    bool MarkPrinted() override;
    void Close(bool marked) override;
    bool Waiting(const platform::String& job) const override;
    void KeepOnly(const std::set<platform::String>& pending) override;

    // Takes in what the printer watch found: each printer that is back is announced. True when a
    // job that waited can run now, so that the queue is checked without waiting for its timer.
    bool Poll();
    // The documents of pending jobs waiting for the printer.
    int WaitingFor(int printer) const;
    TPrinterStanding Standing(int printer) const;

    // Told, at the end of the job run, of each printer that went down in it (with the
    // documents then waiting for it), that left a document unconfirmed after its repeat, or
    // that printed again.
    std::function<void(const TPrinterNotice&)> Notify;
    // Told of what the delivery does that is no error (a document skipped as printed before).
    std::function<void(TLogPriority, const QString&)> Log;

private:
    // A document of a pending job that waits for its printer, after as many uncertain tries.
    struct TWaitingDocument {
        TDocumentKey Key;
        int Printer = -1;
        int UncertainTries = 0;
    };

    // Prints on the printer the route chose; false when the document has to wait.
    bool Deliver(const TDocumentKey& key, int index, const TPrintDocument& document);
    void Failed(int printer, const EPrinter& error);
    // The documents waiting for the printer that it did not confirm after a repeat.
    int UnconfirmedFor(int printer) const;
    // "BAR (escpos://10.0.0.6)", or the printer's own name where the service gave it none.
    QString Label(int printer) const;
    QString OwnName(int printer) const;
    // The printer's own name without its options: which device it is.
    QString Device(int printer) const;

    // Declared first: the watch's threads probe these printers until the watch is gone.
    std::unique_ptr<TPrinterBackend> FPrinters;
    bool FWatchThreads;
    TDeliveryStore& FStore;
    TPrinterWatch FWatch;
    TPrinterRouting FRouting;
    // The job whose documents print now.
    std::optional<QString> FJob;
    // The documents of the open job each printer was given so far.
    std::map<QString, int> FPositions;
    // Printers that went down during the job's run, that left a document unconfirmed after
    // its repeat, or that printed again, to be announced when it ends.
    std::set<int> FWentDown;
    std::set<int> FUnconfirmed;
    std::set<int> FCameBack;
    // The documents of each pending job that wait, as its last run left them.
    std::map<QString, std::vector<TWaitingDocument>> FWaiting;
    // The open job's documents that waited in its last run.
    std::set<TDocumentKey> FWaited;
    // Jobs whose waiting ended, told by Poll once.
    std::set<QString> FReady;
    // The service's names for each printer, as its documents gave them.
    std::map<int, std::set<QString>> FLogicalNames;
    // Skipped documents already logged.
    std::set<TDocumentKey> FSkipLogged;
};

}  // namespace app
