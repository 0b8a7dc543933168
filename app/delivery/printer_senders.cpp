#include "app/delivery/printer_senders.h"

#include <algorithm>

#include "app/printing/document_encoding.h"
#include "app/printing/document_marks.h"

namespace app {

namespace {

// The mark of a document that may have come out before.
const QString RepeatMark = QStringLiteral("ПОВТОР");
// The mark of a document printed on a backup, before the name of the printer it was meant for.
const QString BackupMark = QStringLiteral("ДЛЯ ");
// How long a sender waits for a document before it looks again on its own: what changes with
// time alone (a backup's delay running out) is seen within it.
constexpr std::chrono::seconds LookAgain{1};

// The printers' messages begin with the printer's own name, which the notices give already.
QString Cause(const TPrinterBackend& printers, int printer, const std::exception& error) {
    QString cause = QString::fromUtf8(error.what());
    const QString prefix = PrinterOwnName(printers, printer) + QStringLiteral(": ");
    if (cause.startsWith(prefix)) {
        cause.remove(0, prefix.size());
    }
    return cause;
}

}  // namespace

TPrinterSenders::TPrinterSenders(TSenderContext context, int printers, bool threads)
    : FContext(std::move(context)), FThreads(threads) {
    // An idle printer is first looked at one period after the start, whether or not a
    // document went to it meanwhile.
    for (int device = 0; device < printers; ++device) {
        SetLooked(device);
    }
    if (!threads) {
        return;
    }
    for (int device = 0; device < printers; ++device) {
        FSenders.emplace_back([this, device](std::stop_token stop) { Run(device, stop); });
    }
}

TPrinterSenders::~TPrinterSenders() {
    for (std::jthread& sender : FSenders) {
        sender.request_stop();
    }
    FContext.Queue.Wake();
    FSenders.clear();
}

void TPrinterSenders::Run(int device, std::stop_token stop) {
    while (!stop.stop_requested()) {
        const auto untilLook = Looked(device) + IdlePeriod - FContext.Now();
        const std::optional<TSendTask> task =
            FContext.Queue.Await(device, stop,
                                 std::clamp<TSpoolQueue::Clock::duration>(
                                     untilLook, TSpoolQueue::Clock::duration(0), LookAgain));
        if (!task) {
            Look(device, stop);
            continue;
        }
        TOutcome outcome = TOutcome::Rest;
        try {
            outcome = Send(*task, stop);
        } catch (const std::exception& error) {
            FContext.Queue.Returned(*task);
            StateError(device, error);
        }
        SetLooked(device);
        // Nothing goes before the state or the hold is back: resting spares them a flood.
        if (outcome != TOutcome::Done) {
            Sleep(stop);
        }
    }
}

void TPrinterSenders::Look(int device, const std::stop_token& stop) {
    if (FContext.Queue.AwaitsReady(device)) {
        const auto started = std::chrono::steady_clock::now();
        const TPrinterHealth health = FThreads
                                          ? FContext.Printers.AwaitReady(device, DownWatch, stop)
                                          : FContext.Printers.Probe(device);
        FContext.Queue.Observed(device, health);
        SetLooked(device);
        // A printer that answers at once (it cannot tell of itself) is asked again in a while.
        const auto took = std::chrono::steady_clock::now() - started;
        if (FThreads && !health.Ready && took < AskEvery) {
            Sleep(stop, std::chrono::ceil<std::chrono::milliseconds>(AskEvery - took));
        }
    } else if (FContext.Now() - Looked(device) >= IdlePeriod) {
        FContext.Queue.Observed(device, FContext.Printers.Probe(device));
        SetLooked(device);
    }
}

void TPrinterSenders::Observe() {
    const int printers = int(FContext.Printers.PrinterNames().size());
    for (int device = 0; device < printers; ++device) {
        Look(device, {});
    }
}

TSpoolQueue::Clock::time_point TPrinterSenders::Looked(int device) {
    const std::lock_guard guard(FLookedGuard);
    const auto [looked, added] = FLooked.try_emplace(device, FContext.Now());
    return looked->second;
}

void TPrinterSenders::SetLooked(int device) {
    const std::lock_guard guard(FLookedGuard);
    FLooked[device] = FContext.Now();
}

void TPrinterSenders::SendAll() {
    const int printers = int(FContext.Printers.PrinterNames().size());
    for (bool sent = true; sent;) {
        sent = false;
        for (int device = 0; device < printers; ++device) {
            // A document that could not go now (its printer busy, the hold not safe) waits for
            // the next call rather than being tried again at once.
            if (const std::optional<TSendTask> task = FContext.Queue.Take(device);
                task && Send(*task, {}) == TOutcome::Done) {
                sent = true;
            }
        }
    }
}

void TPrinterSenders::PrintNow(int index, const TPrintDocument& document) {
    {
        const std::lock_guard device(DeviceLock(index));
        FContext.Printers.Print(index, document);
    }
    FContext.Printers.Delivered(index, document);
}

std::mutex& TPrinterSenders::DeviceLock(int device) {
    const std::lock_guard guard(FLocksGuard);
    return FDeviceLocks[device];
}

void TPrinterSenders::Sleep(const std::stop_token& stop, std::chrono::milliseconds time) {
    std::unique_lock lock(FRestGuard);
    FRest.wait_for(lock, stop, time, [] { return false; });
}

QString TPrinterSenders::Named(const TSendTask& task) {
    const TDocumentKey& key = task.Document.Key;
    return QStringLiteral("document %1 on %2").arg(key.Position + 1).arg(key.Printer);
}

TPrintDocument TPrinterSenders::Outgoing(const TSendTask& task) const {
    TPrintDocument document = DecodeDocument(task.Document.Content);
    if (task.Backup) {
        const QString meantFor = document.LogicalPrinter.isEmpty()
                                     ? PrinterOwnName(FContext.Printers, task.Document.Printer)
                                     : document.LogicalPrinter;
        document = WithMark(document, BackupMark + meantFor);
        document.Description.Backup = true;
    }
    if (task.UncertainTries > 0) {
        document = WithMark(document, RepeatMark);
        document.Description.Repeat = true;
    }
    document.Fence = FContext.Store.Fence(task.Holding);
    return document;
}

TPrinterSenders::TOutcome TPrinterSenders::Send(const TSendTask& task,
                                                const std::stop_token& stop) {
    const TJobIdentity& job = task.Document.Job;
    const TDocumentKey& key = task.Document.Key;
    TPrintDocument document;
    try {
        document = Outgoing(task);
    } catch (const EDocumentEncoding& error) {
        if (FContext.Log) {
            FContext.Log(TLogPriority::Error,
                         QStringLiteral("job %1: %2 cannot be sent: %3")
                             .arg(key.Job, Named(task), QString::fromUtf8(error.what())));
        }
        FContext.Queue.Discard(task);
        return TOutcome::Done;
    }
    try {
        // The hold first: a document taken under a hold that has gone is not announced under
        // another one.
        CheckFence(document);
        if (!FContext.Store.Sending(job, key, PrinterDeviceName(FContext.Printers, task.Device))) {
            if (FContext.Log) {
                FContext.Log(TLogPriority::Info,
                             QStringLiteral("job %1 is no longer pending: its %2 is not printed")
                                 .arg(key.Job, Named(task)));
            }
            FContext.Queue.Discard(task);
            return TOutcome::Done;
        }
    } catch (const ELeaseLost& error) {
        LeaseLost(task, error, false);
        return TOutcome::Lost;
    } catch (const std::exception& error) {
        FContext.Queue.Returned(task);
        if (!FThreads) {
            throw;
        }
        StateError(task.Device, error);
        return TOutcome::Rest;
    }
    try {
        const std::lock_guard device(DeviceLock(task.Device));
        FContext.Printers.Print(task.Device, document);
    } catch (const ELeaseLost& error) {
        LeaseLost(task, error, true);
        return TOutcome::Lost;
    } catch (const EPrinterBusy& error) {
        // Another program prints to it: nothing went out, and it is not down.
        try {
            FContext.Store.NotPrinted(job, key);
        } catch (const std::exception&) {
            // The try stays "sending": the next one is marked as a repeat, which is safe.
        }
        FContext.Queue.Returned(task);
        FContext.Queue.Busy(task.Device);
        return TOutcome::Rest;
    } catch (const EPrintUncertain& error) {
        FContext.Queue.Failed(task, Cause(FContext.Printers, task.Device, error), true);
        return TOutcome::Done;
    } catch (const EPrinter& error) {
        try {
            FContext.Store.NotPrinted(job, key);
        } catch (const std::exception&) {
            // The try stays "sending": the next one is marked as a repeat, which is safe.
        }
        FContext.Queue.Failed(task, Cause(FContext.Printers, task.Device, error), false);
        return TOutcome::Done;
    } catch (const std::exception& error) {
        // Not a printer's answer: whatever went out may have, so the next try says it repeats.
        FContext.Queue.Failed(task, QString::fromUtf8(error.what()), true);
        return TOutcome::Done;
    }
    return Confirmed(task, document, stop);
}

TPrinterSenders::TOutcome TPrinterSenders::Confirmed(const TSendTask& task,
                                                     const TPrintDocument& document,
                                                     const std::stop_token& stop) {
    const TJobIdentity& job = task.Document.Job;
    // Recorded before anything else hears of it: a crash after this prints nothing twice. The
    // printer confirmed it, so an outage of the state is waited out rather than the document
    // printed again.
    for (;;) {
        try {
            FContext.Store.Confirm(job, task.Document.Key);
            break;
        } catch (const ELeaseLost& error) {
            LeaseLost(task, error, false);
            return TOutcome::Lost;
        } catch (const std::exception& error) {
            if (!FThreads) {
                FContext.Queue.Returned(task);
                throw;
            }
            StateError(task.Device, error);
            Sleep(stop);
            if (stop.stop_requested()) {
                return TOutcome::Done;
            }
        }
    }
    {
        const std::lock_guard guard(FErrorsGuard);
        FLastErrors.erase(task.Device);
    }
    TPrintDocument delivered = document;
    delivered.Fence = nullptr;
    FContext.ToOwner([this, device = task.Device, delivered] {
        FContext.Printers.Delivered(device, delivered);
    });
    const std::optional<TJobIdentity> done = FContext.Queue.Printed(task);
    // What the printer said after it (a roll near its end) is taken in as a look at it.
    FContext.Queue.Observed(task.Device, {true, FContext.Printers.PrinterStatus(task.Device)});
    if (!done) {
        return TOutcome::Done;
    }
    try {
        FContext.Store.Mark(*done);
    } catch (const ELeaseLost& error) {
        LeaseLost(task, error, false);
        return TOutcome::Lost;
    } catch (const std::exception& error) {
        // The next queue check marks it.
        StateError(task.Device, error);
        return TOutcome::Done;
    }
    FContext.ToOwner([this, job = *done] {
        if (FContext.Marked) {
            FContext.Marked(job);
        }
    });
    return TOutcome::Done;
}

void TPrinterSenders::LeaseLost(const TSendTask& task, const std::exception& error, bool sent) {
    if (FContext.Store.Holding() == task.Holding) {
        // Still held, but not renewed in time to go on: the document stopped where it was, and
        // goes again, marked, once the hold is safe.
        FContext.Queue.Interrupted(task, sent);
    } else {
        // Whatever this copy still holds of the spool is another copy's to send now, or this
        // copy's anew from the database once it holds the queue again.
        FContext.Queue.Drop(task.Holding);
    }
    {
        const std::lock_guard guard(FErrorsGuard);
        if (std::exchange(FLostHolding, task.Holding) == task.Holding) {
            return;
        }
    }
    if (FContext.Log) {
        FContext.Log(TLogPriority::Warning,
                     QStringLiteral("job %1: %2; %3 is not sent on")
                         .arg(task.Document.Key.Job, QString::fromUtf8(error.what()), Named(task)));
    }
}

void TPrinterSenders::StateError(int device, const std::exception& error) {
    const QString text = QString::fromUtf8(error.what());
    {
        const std::lock_guard guard(FErrorsGuard);
        QString& last = FLastErrors[device];
        if (last == text) {
            return;
        }
        last = text;
    }
    if (FContext.Log) {
        FContext.Log(TLogPriority::Error,
                     QStringLiteral("the delivery state cannot be written: %1").arg(text));
    }
}

}  // namespace app
