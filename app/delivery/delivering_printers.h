#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "app/delivery/delivery_store.h"
#include "app/delivery/job_delivery.h"
#include "app/delivery/printer_senders.h"
#include "app/delivery/spool_queue.h"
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
    // Instead: its roll is near its end (the service's names for it alone: "BAR"); it prints on.
    bool PaperLow = false;
};

struct TDeliverySettings {
    // By the index of the printer each stands in for.
    std::map<int, TBackupPrinter> Backups;
    std::function<TPrinterWatch::Clock::time_point()> Now = TPrinterWatch::Clock::now;
    // Without threads the printers are looked at by Poll, and the spool's documents are sent on
    // the thread that spools them or polls (for tests).
    bool Threads = true;
};

// The printer in the chain that puts each document of a print job into the spool, once, and
// sends the spool on: one sender a printer, each at its printer's pace (TPrinterSenders), in the
// order and on the routes the spool gives (TSpoolQueue). A document of a job is known by the job,
// what it is, the printer it is meant for and its place among that printer's documents of the
// job; drawn once, it is kept in the spool in the database until its printer confirms it, so that
// a copy that takes the queue over sends on what another copy drew, never drawing it again. The
// job's routine goes on as soon as each document is spooled; a printer that is down holds only its
// own documents, and the job is marked printed when its last document is out.
//
// Outside a job (test prints, copies from the panel) a document goes to the printer asked for,
// after the document that printer prints now, and a failure is raised as ever.
class TDeliveringPrinters final : public TPrinterBackend, public TJobDelivery {
public:
    // The store outlives the printers.
    TDeliveringPrinters(std::unique_ptr<TPrinterBackend> printers, TDeliveryStore& store,
                        TDeliverySettings settings);

    std::vector<QString> PrinterNames() const override { return FPrinters->PrinterNames(); }
    int DefaultPrinter() const override { return FPrinters->DefaultPrinter(); }
    void Print(int index, const TPrintDocument& document) override;
    // Nothing: the senders tell the printers behind it themselves, once the delivery state holds
    // the document.
    void Delivered(int /*index*/, const TPrintDocument& /*document*/) override {}
    // The service's names for the printer, its own state or why it is down, and the documents
    // waiting for it: "BAR: paper end, 2 documents waiting".
    QString PrinterStatus(int index) const override;
    TPrinterHealth Probe(int index) const override { return FPrinters->Probe(index); }

    bool Hold() override;
    QString Holder() const override { return FStore.Holder(); }
    bool Connected() const override { return FStore.Connected(); }
    void KeepOnly(const std::vector<TJobIdentity>& pending) override;
    bool Spooled(const TJobIdentity& job) const override { return FQueue.Ended(job); }
    void Open(const TJobIdentity& job) override;
    bool MarkPrinted() override;
    bool Waiting(const TJobIdentity& job) const override { return FQueue.Waiting(job); }
    void Close() override;
    std::vector<TSpoolWaiting> SpoolWaiting() const override;

    // Takes in, on the owner's thread, what the senders did and found: the documents that came
    // out go to the printers behind (their history), the staff hear of the printers that went
    // down, are back or run low on paper, the marks are told. Without threads it also looks at
    // the printers and sends what can go now.
    void Poll();
    TPrinterStanding Standing(int printer) const { return FQueue.Standing(printer); }
    // The service's names for the printer: from the restaurant's printers rows, read at the
    // first queue check and every minute after, and from the documents meant for it.
    QStringList NamesOf(int printer) const;

    // How often the printers rows are read again.
    static constexpr std::chrono::minutes NamesEvery{1};

    // Told, on the owner's thread, of each printer that went down (with the documents then
    // waiting for it), that left a document unconfirmed after its repeat, or that prints again.
    std::function<void(const TPrinterNotice&)> Notify;
    // Told of what the delivery does that is no error (a document skipped as printed before),
    // and of the senders' errors, from their threads too.
    std::function<void(TLogPriority, const QString&)> Log;
    // Told, on the owner's thread, of each job marked printed.
    std::function<void(const TJobIdentity&)> Marked;

private:
    // The spool as the database holds it, for the hold this copy has now.
    void Load(std::int64_t holding);
    void Mark(const TJobIdentity& job);
    // Runs what the senders left for the owner's thread, and tells the notices.
    void TakeIn();
    void Tell(const TPrinterEvents& events);
    // "BAR (escpos://10.0.0.6)", or the printer's own name where the service gave it none.
    QString Label(int printer) const;
    // "BAR", "KITCHEN/BAR": the service's names for it, or its own name where it has none.
    QString Roles(int printer) const;

    std::unique_ptr<TPrinterBackend> FPrinters;
    TDeliveryStore& FStore;
    bool FThreads;
    std::function<TPrinterWatch::Clock::time_point()> FNow;
    std::optional<TPrinterWatch::Clock::time_point> FNamesRead;
    TSpoolQueue FQueue;
    // What the senders leave for the owner's thread.
    std::mutex FOwnerWorkGuard;
    std::vector<std::function<void()>> FOwnerWork;
    // The job whose documents are drawn now, what every copy recorded of it, and how many
    // documents of it each printer and the job were given so far.
    std::optional<TJobIdentity> FJob;
    TJobRecord FRecord;
    std::map<QString, int> FPositions;
    int FOrder = 0;
    // The service's names for each printer, as its documents gave them.
    std::map<int, std::set<QString>> FLogicalNames;
    // Skipped documents already logged.
    std::set<TDocumentKey> FSkipLogged;
    // Last: the senders end before anything they use goes.
    TPrinterSenders FSenders;
};

}  // namespace app
