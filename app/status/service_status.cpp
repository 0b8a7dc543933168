/*
 * Keeps the service's state behind one mutex. The feeding methods update per-printer records, the
 * results of queue checks, job counts and times, and bounded lists of errors and documents.
 * Snapshot copies all of it out under the same lock. Printer records grow by index as readings or
 * documents name them. Each change to a reading, the printing flag or the counts goes through
 * Restate, which recomputes the state with StateOf and moves Since only when the state changes.
 * Each method that needs the time reads the clock before taking the lock.
 */
#include "app/status/service_status.h"

#include <algorithm>

namespace app {

namespace {

qint64 Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

}  // namespace

// A result never counted has no map entry, so the lookup falls back to 0 instead of inserting one.
qint64 TPrinterView::DocumentsEnded(TDocumentResult result) const {
    const auto found = Documents.find(result);
    return found == Documents.end() ? 0 : found->second;
}

int TStatusSnapshot::DocumentsWaiting() const {
    int waiting = 0;
    for (const TPrinterView& printer : Printers) {
        waiting += printer.Waiting;
    }
    return waiting;
}

std::optional<qint64> TStatusSnapshot::OldestAgeSeconds() const {
    if (!OldestSince.isValid()) {
        return std::nullopt;
    }
    // Clamped at 0, so a first-seen time later than Now reads as 0 s rather than a negative age.
    return std::max<qint64>(0, OldestSince.secsTo(Now));
}

TServiceStatus::TServiceStatus(std::function<QDateTime()> now)
    : FNow(now ? std::move(now) : [] { return QDateTime::currentDateTime(); }), FStarted(FNow()) {}

TServiceStatus::TPrinter& TServiceStatus::At(int printer) {
    // An index past the end gets a default record (Unknown, with an empty reading). Callers reject
    // negative indexes before this.
    if (printer >= int(FPrinters.size())) {
        FPrinters.resize(std::size_t(printer) + 1);
    }
    return FPrinters[std::size_t(printer)];
}

void TServiceStatus::Restate(TPrinter& printer, const QDateTime& now) {
    const TPrinterState state = StateOf(printer.Reading, printer.Printing,
                                        printer.Documents.contains(TDocumentResult::Printed));
    // Since starts invalid, so the first call always sets it, even when the state stays Unknown.
    if (state == printer.State && printer.Since.isValid()) {
        return;
    }
    // Example: a printer read at 12:00:30 that has been down for 90 s gets Since 11:59:00. A
    // printer that is printing takes now, even while it is down.
    printer.State = state;
    // A printer that is down has been so since the printer watch says, not since it was read.
    printer.Since = printer.Reading.Standing.Down && state != TPrinterState::Printing
                        ? now.addSecs(-Seconds(printer.Reading.Standing.DownFor))
                        : now;
}

void TServiceStatus::Printers(const std::vector<TPrinterReading>& readings) {
    const QDateTime now = FNow();
    const std::lock_guard lock(FMutex);
    // Never shrinks, so a printer known only from documents keeps its record. Readings fill
    // indexes 0 to n-1 in the order given.
    FPrinters.resize(std::max(FPrinters.size(), readings.size()));
    for (std::size_t i = 0; i < readings.size(); ++i) {
        FPrinters[i].Reading = readings[i];
        // Roles only accumulate across readings and documents; a role once seen is never dropped.
        FPrinters[i].Roles.insert(readings[i].Roles.begin(), readings[i].Roles.end());
        Restate(FPrinters[i], now);
    }
}

void TServiceStatus::DocumentStarted(int printer) {
    if (printer < 0) {
        return;
    }
    const QDateTime now = FNow();
    const std::lock_guard lock(FMutex);
    TPrinter& entry = At(printer);
    entry.Printing = true;
    Restate(entry, now);
}

void TServiceStatus::DocumentEnded(int printer, const QString& role, TDocumentResult result) {
    if (printer < 0) {
        return;
    }
    const QDateTime now = FNow();
    const std::lock_guard lock(FMutex);
    TPrinter& entry = At(printer);
    entry.Printing = false;
    // Once Printed is counted, Restate treats a printer that reports nothing as Ready instead of
    // Unknown.
    ++entry.Documents[result];
    if (!role.isEmpty()) {
        entry.Roles.insert(role);
    }
    Restate(entry, now);
}

void TServiceStatus::QueueChecked(bool reached, const std::optional<std::set<QString>>& pending,
                                  const TQueueRole& role) {
    const QDateTime now = FNow();
    const std::lock_guard lock(FMutex);
    FReachable = reached;
    FChecked = now;
    FRole = role;
    // An unreached database leaves the pending list and its first-seen times as they were, so
    // their ages go on across the outage.
    if (!reached) {
        return;
    }
    // With no list (this copy does not read the queue), the times are dropped and start afresh
    // when it reads again.
    if (!pending) {
        FPending.reset();
        return;
    }
    // Example: holding {A: 10:00} and reading {A, B} at 10:05 gives {A: 10:00, B: 10:05}. Jobs no
    // longer read fall away.
    std::map<QString, QDateTime> seen;
    for (const QString& job : *pending) {
        QDateTime since = now;
        if (FPending) {
            if (const auto earlier = FPending->find(job); earlier != FPending->end()) {
                since = earlier->second;
            }
        }
        seen.emplace(job, since);
    }
    FPending = std::move(seen);
}

void TServiceStatus::JobRan(const QString& type, TJobResult result,
                            std::chrono::duration<double> took) {
    const std::lock_guard lock(FMutex);
    ++FJobs[{type, result}];
    // A negative duration counts as 0 s.
    const double seconds = std::max(0.0, took.count());
    for (std::size_t i = 0; i < TJobTimes::Bounds.size(); ++i) {
        // Each run counts only in the first bound it fits, so 1.5 s goes to the 2 s slot. A run
        // over 120 s counts in no slot but still adds to Sum and Count.
        if (seconds <= TJobTimes::Bounds[i]) {
            ++FJobTimes.Within[i];
            break;
        }
    }
    FJobTimes.Sum += seconds;
    ++FJobTimes.Count;
}

void TServiceStatus::JobMarked(const QString& job, const QString& type) {
    const QDateTime now = FNow();
    const std::lock_guard lock(FMutex);
    FLastPrinted = TLastJob{job, type, now};
    if (FPending) {
        // The job leaves the pending list at once instead of at the next queue check.
        FPending->erase(job);
    }
}

void TServiceStatus::Error(const QString& text) {
    const QDateTime now = FNow();
    const std::lock_guard lock(FMutex);
    // Only a repeat of the newest error is folded in; the same text after a different error starts
    // a new entry.
    if (!FErrors.empty() && FErrors.front().Text == text) {
        ++FErrors.front().Count;
        FErrors.front().At = now;
        return;
    }
    FErrors.push_front({now, text, 1});
    if (FErrors.size() > KeptErrors) {
        FErrors.pop_back();
    }
}

void TServiceStatus::AddDocument(TDocumentPicture picture) {
    const std::lock_guard lock(FMutex);
    FDocuments.push_front(std::move(picture));
    // Newest first; the ninth document pushes out the oldest.
    if (FDocuments.size() > KeptDocuments) {
        FDocuments.pop_back();
    }
}

qint64 TServiceStatus::LastDocument() const {
    const std::lock_guard lock(FMutex);
    return FDocuments.empty() ? 0 : FDocuments.front().Number;
}

TPrinterView TServiceStatus::View(int index, const TPrinter& printer) const {
    TPrinterView view;
    view.Index = index;
    view.Name = printer.Reading.Name;
    view.Roles = QStringList(printer.Roles.begin(), printer.Roles.end());
    view.State = printer.State;
    view.Detail =
        printer.Reading.Standing.Down ? printer.Reading.Standing.Cause : printer.Reading.Reported;
    view.Since = printer.Since;
    view.Up = !printer.Reading.Standing.Down && TakesDocuments(printer.State);
    view.DownSeconds = Seconds(printer.Reading.Standing.DownFor);
    view.Backup = printer.Reading.Standing.Backup;
    view.Waiting = printer.Reading.Standing.Waiting;
    view.OldestWaitingSeconds = Seconds(printer.Reading.Standing.OldestWaiting);
    view.Documents = printer.Documents;
    return view;
}

TStatusSnapshot TServiceStatus::Snapshot() const {
    TStatusSnapshot snapshot;
    // The clock is read outside the lock. Every other field is copied under one lock, so they
    // agree with each other.
    snapshot.Now = FNow();
    const std::lock_guard lock(FMutex);
    snapshot.Started = FStarted;
    for (std::size_t i = 0; i < FPrinters.size(); ++i) {
        snapshot.Printers.push_back(View(int(i), FPrinters[i]));
    }
    snapshot.Role = FRole;
    snapshot.Reachable = FReachable;
    snapshot.Checked = FChecked;
    if (FPending) {
        snapshot.Pending = int(FPending->size());
        for (const auto& [job, since] : *FPending) {
            // With an empty list, OldestSince stays invalid and OldestAgeSeconds gives nullopt.
            if (!snapshot.OldestSince.isValid() || since < snapshot.OldestSince) {
                snapshot.OldestSince = since;
            }
        }
    }
    snapshot.LastPrinted = FLastPrinted;
    snapshot.Jobs = FJobs;
    snapshot.JobTimes = FJobTimes;
    snapshot.Errors = FErrors;
    snapshot.Documents = FDocuments;
    return snapshot;
}

}  // namespace app
