/*
 * Puts each document of an open print job into the shared spool once and hands it to per-printer
 * senders; documents outside a job, and copies, go straight to the senders instead. Open reads
 * what every copy recorded of the job and resets the per-printer positions, Print draws a key for
 * each document and skips those already confirmed or already spooled, and MarkPrinted ends the
 * job. KeepOnly reloads the spool when this copy gets a new hold and rereads the printers' role
 * names every NamesEvery. Sender threads leave work in FOwnerWork under a mutex, and Poll and
 * Close run it on the owner's thread through TakeIn before turning queue events into notices.
 */
#include "app/delivery/delivering_printers.h"

#include <QStringList>

#include "app/printing/document_encoding.h"

namespace app {

// FSenders is built from references to FPrinters, FStore and FQueue, so it must stay declared
// after them. Its callbacks capture this and forward to Log and Marked only when those are set.
TDeliveringPrinters::TDeliveringPrinters(std::unique_ptr<TPrinterBackend> printers,
                                         TDeliveryStore& store, TDeliverySettings settings)
    : FPrinters(std::move(printers)),
      FStore(store),
      FThreads(settings.Threads),
      FNow(settings.Now),
      FQueue(std::move(settings.Backups), settings.Now),
      FSenders(TSenderContext{*FPrinters, FStore, FQueue,
                              [this](TLogPriority priority, const QString& text) {
                                  if (Log) {
                                      Log(priority, text);
                                  }
                              },
                              [this](std::function<void()> work) {
                                  // Without threads, sender work runs at once on the calling
                                  // thread; with threads it is queued for TakeIn to run on the
                                  // owner's thread.
                                  if (!FThreads) {
                                      work();
                                      return;
                                  }
                                  const std::lock_guard guard(FOwnerWorkGuard);
                                  FOwnerWork.push_back(std::move(work));
                              },
                              [this](const TJobIdentity& job) {
                                  if (Marked) {
                                      Marked(job);
                                  }
                              },
                              settings.Now},
               int(FPrinters->PrinterNames().size()), settings.Threads) {}

void TDeliveringPrinters::Print(int index, const TPrintDocument& document) {
    // With no open job, or for a copy, the document goes to PrintNow with no key, spool entry or
    // record check.
    if (!FJob || document.Description.Copy) {
        FSenders.PrintNow(index, document);
        return;
    }
    if (!document.LogicalPrinter.isEmpty()) {
        FLogicalNames[index].insert(document.LogicalPrinter);
    }
    // The key names the printer by its logical name, or else by the device name. FPositions counts
    // per name, so the first two KITCHEN documents of a job get positions 0 and 1, whatever other
    // printers receive in between. Open resets the counters, so a routine that runs again draws
    // the same keys in the same order.
    const QString printer = document.LogicalPrinter.isEmpty() ? PrinterDeviceName(*FPrinters, index)
                                                              : document.LogicalPrinter;
    const TDocumentKey key{FJob->Id,
                           QString::fromLatin1(DocumentKindKey(document.Description.Kind)), printer,
                           FPositions[printer]++};
    // Order advances for skipped documents too, so MarkPrinted hands EndJob the count of every
    // document drawn for the job.
    const int order = FOrder++;
    if (FRecord.Delivered(key)) {
        // insert(...).second is true only for the first skip of a key, so each skipped document is
        // logged once.
        if (FSkipLogged.insert(key).second && Log) {
            Log(TLogPriority::Info,
                QStringLiteral("job %1: document %2 on %3 came out before; not printed again")
                    .arg(key.Job)
                    .arg(key.Position + 1)
                    .arg(Label(index)));
        }
        return;
    }
    // Drawn once: a routine that runs again after a failure leaves what it spooled as it was.
    if (FRecord.Spooled.contains(key)) {
        return;
    }
    // The store's Spool raises on a lost lease or a write failure, and then the key is neither
    // marked spooled nor queued. The record's count of uncertain tries goes to the queue along
    // with the document.
    const TSpooledDocument spooled{*FJob, key, index, order, EncodeDocument(document)};
    FStore.Spool(spooled);
    FRecord.Spooled.insert(key);
    FQueue.Add(spooled, FRecord.UncertainTries(key));
    // Without threads nothing else would send, so the queue is sent here.
    if (!FThreads) {
        FSenders.SendAll();
    }
}

// When the hold is lost, the queue is dropped so that this copy sends nothing more of what it
// loaded.
bool TDeliveringPrinters::Hold() {
    const bool held = FStore.Hold();
    if (!held) {
        FQueue.Drop();
    }
    return held;
}

void TDeliveringPrinters::KeepOnly(const std::vector<TJobIdentity>& pending) {
    // A holding number the queue was not loaded for means a new hold, so the spool is read from
    // the store again.
    if (const std::optional<std::int64_t> holding = FStore.Holding();
        holding && !FQueue.LoadedFor(*holding)) {
        Load(*holding);
    }
    // The first call reads the names, and later calls read them once NamesEvery has passed. merge
    // only adds names, so a name once known stays.
    if (const auto now = FNow(); !FNamesRead || now - *FNamesRead >= NamesEvery) {
        for (auto& [printer, names] : FStore.PrinterRoles()) {
            FLogicalNames[printer].merge(names);
        }
        FNamesRead = now;
    }
    // Each job the queue reports as finished is marked in the store and passed to Marked.
    for (const TJobIdentity& job : FQueue.KeepOnly(pending)) {
        Mark(job);
    }
    if (!FThreads) {
        FSenders.SendAll();
    }
}

void TDeliveringPrinters::Load(std::int64_t holding) {
    TSpoolContents contents = FStore.Contents();
    const int printers = int(FPrinters->PrinterNames().size());
    std::vector<TPendingDocument> readable;
    for (TPendingDocument& pending : contents.Documents) {
        const TSpooledDocument& document = pending.Document;
        // Drawn for a printer the list no longer has (it was shortened since): it waits, and
        // says so, until the printer is back in the list.
        if (document.Printer >= printers && Log) {
            Log(TLogPriority::Error,
                QStringLiteral("job %1: document %2 on %3 waits in the spool for printer %4, "
                               "which is not in the list of printers")
                    .arg(document.Key.Job)
                    .arg(document.Key.Position + 1)
                    .arg(document.Key.Printer)
                    .arg(document.Printer));
        }
        try {
            // Decoding serves two ends: it adds the document's logical name to its printer, and it
            // rejects a document that cannot be read, which is left out of the queue.
            const QString logical = DecodeDocument(document.Content).LogicalPrinter;
            if (!logical.isEmpty()) {
                FLogicalNames[document.Printer].insert(logical);
            }
        } catch (const EDocumentEncoding& error) {
            if (Log) {
                Log(TLogPriority::Error,
                    QStringLiteral("job %1: document %2 on %3 in the spool cannot be read, and "
                                   "is not printed: %4")
                        .arg(document.Key.Job)
                        .arg(document.Key.Position + 1)
                        .arg(document.Key.Printer, QString::fromUtf8(error.what())));
            }
            continue;
        }
        readable.push_back(std::move(pending));
    }
    if (!readable.empty() && Log) {
        Log(TLogPriority::Info,
            readable.size() == 1
                ? QStringLiteral("1 document of the spool waits to be sent")
                : QStringLiteral("%1 documents of the spool wait to be sent").arg(readable.size()));
    }
    // The jobs whose routines ended and the hold number go along with the readable documents.
    FQueue.Load(readable, contents.Ended, holding);
}

void TDeliveringPrinters::Open(const TJobIdentity& job) {
    // The job is cleared before Read, so if Read throws no job stays open.
    FJob.reset();
    FRecord = FStore.Read(job);
    FJob = job;
    FPositions.clear();
    FOrder = 0;
}

bool TDeliveringPrinters::MarkPrinted() {
    if (!FJob) {
        return false;
    }
    // FOrder is the number of documents drawn for the job. If the queue reports the job finished
    // at once, it is marked now; otherwise KeepOnly marks it later.
    FStore.EndJob(*FJob, FOrder);
    if (FQueue.End(*FJob)) {
        Mark(*FJob);
    }
    return true;
}

void TDeliveringPrinters::Mark(const TJobIdentity& job) {
    FStore.Mark(job);
    if (Marked) {
        Marked(job);
    }
}

void TDeliveringPrinters::Close() {
    FJob.reset();
    TakeIn();
}

void TDeliveringPrinters::Poll() {
    if (!FThreads) {
        FSenders.Observe();
        FSenders.SendAll();
    }
    TakeIn();
}

// The work is swapped out under the lock and run outside it, so sender threads can keep queuing.
// Items added during the run wait for the next TakeIn.
void TDeliveringPrinters::TakeIn() {
    std::vector<std::function<void()>> work;
    {
        const std::lock_guard guard(FOwnerWorkGuard);
        work.swap(FOwnerWork);
    }
    for (const std::function<void()>& item : work) {
        item();
    }
    Tell(FQueue.TakeEvents());
}

void TDeliveringPrinters::Tell(const TPrinterEvents& events) {
    if (!Notify) {
        return;
    }
    // A printer that left a document unconfirmed is reported as down while such a document still
    // waits. A printer is told as down only if the queue still reports it down.
    std::set<int> down = events.WentDown;
    // A document left unconfirmed is told while it waits, not once its backup printed it.
    for (int printer : events.Unconfirmed) {
        if (FQueue.UnconfirmedFor(printer) > 0) {
            down.insert(printer);
        }
    }
    for (int printer : down) {
        if (FQueue.IsDown(printer)) {
            Notify({true, Label(printer), FQueue.Cause(printer), Standing(printer).Waiting,
                    FQueue.UnconfirmedFor(printer), FQueue.HasBackup(printer)});
        }
    }
    for (int printer : events.CameBack) {
        Notify({false, Label(printer), {}, Standing(printer).Waiting});
    }
    // A paper-low notice carries only the role names and leaves Down false.
    for (int printer : events.PaperLow) {
        TPrinterNotice notice;
        notice.PaperLow = true;
        notice.Printer = Roles(printer);
        Notify(notice);
    }
}

std::vector<TSpoolWaiting> TDeliveringPrinters::SpoolWaiting() const {
    std::vector<TSpoolWaiting> waiting;
    const int printers = int(FPrinters->PrinterNames().size());
    for (int printer = 0; printer < printers; ++printer) {
        const TPrinterStanding standing = Standing(printer);
        if (standing.Waiting == 0) {
            continue;
        }
        // The age of the oldest waiting document is truncated to whole seconds. Printers with
        // nothing waiting are left out.
        waiting.push_back(
            {Roles(printer), standing.Waiting,
             std::chrono::duration_cast<std::chrono::seconds>(standing.OldestWaiting)});
    }
    return waiting;
}

QString TDeliveringPrinters::PrinterStatus(int index) const {
    QString status = FPrinters->PrinterStatus(index);
    // Example: the backend status is empty, the queue cause is "paper end", 2 documents wait, 1 is
    // unconfirmed, and the names are {BAR}. The result is "BAR: paper end, 2 documents waiting (1
    // not confirmed after a repeat)".
    if (status.isEmpty() && FQueue.IsDown(index)) {
        status = FQueue.Cause(index);
    }
    if (const int waiting = Standing(index).Waiting; waiting > 0) {
        if (!status.isEmpty()) {
            status += QStringLiteral(", ");
        }
        status += waiting == 1 ? QStringLiteral("1 document waiting")
                               : QStringLiteral("%1 documents waiting").arg(waiting);
        if (const int unconfirmed = FQueue.UnconfirmedFor(index); unconfirmed > 0) {
            status += QStringLiteral(" (%1 not confirmed after a repeat)").arg(unconfirmed);
        }
    }
    // The service's names for it first, known from the start: "BAR: paper end".
    if (FLogicalNames.contains(index)) {
        status = status.isEmpty() ? Roles(index) : Roles(index) + QStringLiteral(": ") + status;
    }
    return status;
}

QStringList TDeliveringPrinters::NamesOf(int printer) const {
    const auto found = FLogicalNames.find(printer);
    return found == FLogicalNames.end() ? QStringList()
                                        : QStringList(found->second.begin(), found->second.end());
}

QString TDeliveringPrinters::Roles(int printer) const {
    const auto found = FLogicalNames.find(printer);
    // The names come in std::set order joined by '/', so {KITCHEN, BAR} gives "BAR/KITCHEN".
    return found == FLogicalNames.end()
               ? PrinterOwnName(*FPrinters, printer)
               : QStringList(found->second.begin(), found->second.end()).join(QLatin1Char('/'));
}

QString TDeliveringPrinters::Label(int printer) const {
    if (!FLogicalNames.contains(printer)) {
        return PrinterOwnName(*FPrinters, printer);
    }
    return Roles(printer) + QStringLiteral(" (") + PrinterOwnName(*FPrinters, printer) +
           QLatin1Char(')');
}

}  // namespace app
