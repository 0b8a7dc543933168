/*
 * Keeps every unconfirmed document of the spool in a map ordered by job number, job, order and
 * key, behind one mutex that the owner's thread and the senders' threads share. Load and Add fill
 * it; a sender calls Take or Await, which hands out the first entry routed to its device and marks
 * it on its way until Printed, Failed, Returned, Interrupted or Discard reports how it ended. A
 * report is matched to its entry only under the hold it was taken with, so tasks from a dropped or
 * reloaded spool change nothing. What Observed, Busy and Failed learn of a printer goes into the
 * watch, which routing consults, and into events the owner collects with TakeEvents. Most changes
 * call Changed, which wakes senders blocked in Await.
 */
#include "app/delivery/spool_queue.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace app {

// now is copied into FNow before it is moved into FWatch; FRouting is given FWatch, which is
// declared before it and so is built first.
TSpoolQueue::TSpoolQueue(std::map<int, TBackupPrinter> backups,
                         std::function<Clock::time_point()> now)
    : FNow(now), FWatch(std::move(now)), FRouting(std::move(backups), FWatch) {}

bool TSpoolQueue::TPlace::operator<(const TPlace& other) const {
    // Jobs without a number go after those with one.
    const auto rank = [](const TPlace& place) {
        // A job without a number ranks as the largest number, so it follows every numbered job;
        // ties fall to the job, then its order, then the key.
        return place.Number.value_or(std::numeric_limits<std::int64_t>::max());
    };
    // Comparing numbers first puts job "9" before job "10", where comparing their texts would put
    // "10" first.
    return std::tuple(rank(*this), Job, Order, Key) <
           std::tuple(rank(other), other.Job, other.Order, other.Key);
}

TSpoolQueue::TPlace TSpoolQueue::PlaceOf(const TSpooledDocument& document) {
    bool numeric = false;
    // "12" gives 12; "A12" fails the conversion and gets no number.
    const qint64 number = document.Job.Id.toLongLong(&numeric);
    return {numeric ? std::optional<std::int64_t>(number) : std::nullopt, document.Job,
            document.Order, document.Key};
}

bool TSpoolQueue::LoadedFor(std::int64_t holding) const {
    const std::lock_guard lock(FMutex);
    return FHolding == holding;
}

void TSpoolQueue::Load(const std::vector<TPendingDocument>& documents,
                       const std::vector<TJobIdentity>& ended, std::int64_t holding) {
    const std::lock_guard lock(FMutex);
    FEntries.clear();
    FEnded.clear();
    const Clock::time_point now = FNow();
    for (const TPendingDocument& pending : documents) {
        // Since is set back by the document's age, so OldestWaiting counts the time it spent in
        // the spool before this load.
        Insert(pending.Document, pending.UncertainTries, now - pending.Age);
    }
    FEnded.insert(ended.begin(), ended.end());
    FHolding = holding;
    Changed();
}

void TSpoolQueue::Drop(std::optional<std::int64_t> holding) {
    const std::lock_guard lock(FMutex);
    // A drop for an older hold must not wipe a spool loaded since under a new one.
    if (holding && FHolding != holding) {
        return;
    }
    FEntries.clear();
    FEnded.clear();
    FHolding.reset();
    Changed();
}

void TSpoolQueue::Add(const TSpooledDocument& document, int uncertainTries) {
    const std::lock_guard lock(FMutex);
    Insert(document, uncertainTries, FNow());
    Changed();
}

void TSpoolQueue::Insert(const TSpooledDocument& document, int uncertainTries,
                         Clock::time_point since) {
    // A place already present keeps its entry, so adding a document twice resets neither its tries
    // nor its being on its way.
    FEntries.try_emplace(PlaceOf(document), TEntry{document, uncertainTries, false, false, since});
}

bool TSpoolQueue::End(const TJobIdentity& job) {
    const std::lock_guard lock(FMutex);
    FEnded.insert(job);
    // The job stays ended even while documents remain; Printed or KeepOnly reports it done once
    // the last one leaves.
    return !JobLeft(job);
}

bool TSpoolQueue::Ended(const TJobIdentity& job) const {
    const std::lock_guard lock(FMutex);
    return FEnded.contains(job);
}

bool TSpoolQueue::Waiting(const TJobIdentity& job) const {
    const std::lock_guard lock(FMutex);
    return std::any_of(FEntries.begin(), FEntries.end(), [&](const auto& entry) {
        // Counts only documents held back: not on their way and with no route now.
        return entry.first.Job == job && !entry.second.OnItsWay &&
               !FRouting.Route(entry.second.Document.Printer, entry.second.UncertainTries,
                               entry.second.Waited);
    });
}

bool TSpoolQueue::JobLeft(const TJobIdentity& job) const {
    return std::any_of(FEntries.begin(), FEntries.end(),
                       [&](const auto& entry) { return entry.first.Job == job; });
}

std::vector<TJobIdentity> TSpoolQueue::KeepOnly(const std::vector<TJobIdentity>& pending) {
    // Built before the lock so the mutex is not held while copying.
    const std::set<TJobIdentity> jobs(pending.begin(), pending.end());
    const std::lock_guard lock(FMutex);
    std::erase_if(FEntries, [&](const auto& entry) { return !jobs.contains(entry.first.Job); });
    std::erase_if(FEnded, [&](const TJobIdentity& job) { return !jobs.contains(job); });
    std::vector<TJobIdentity> done;
    // Ended jobs that are no longer pending were erased just above, so only pending ones can be
    // returned.
    for (const TJobIdentity& job : FEnded) {
        if (!JobLeft(job)) {
            done.push_back(job);
        }
    }
    return done;
}

std::optional<TSendTask> TSpoolQueue::Take(int device) {
    const std::lock_guard lock(FMutex);
    return TakeLocked(device);
}

std::optional<TSendTask> TSpoolQueue::Await(int device, std::stop_token stop,
                                            Clock::duration wait) {
    std::unique_lock lock(FMutex);
    if (std::optional<TSendTask> task = TakeLocked(device)) {
        return task;
    }
    const std::uint64_t seen = FChanges;
    // Any Changed bumps FChanges, so the wait ends on any change, on timeout, or when stop is
    // requested.
    FChanged.wait_for(lock, stop, wait, [&] { return FChanges != seen; });
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    // Tried once more after any wake; on a timeout with nothing new this still returns nothing.
    return TakeLocked(device);
}

std::optional<TSendTask> TSpoolQueue::TakeLocked(int device) {
    if (!FHolding) {
        // Without a hold this copy does not send anything.
        return std::nullopt;
    }
    for (auto& [place, entry] : FEntries) {
        if (entry.OnItsWay) {
            continue;
        }
        const std::optional<TPrinterRouting::TRoute> route =
            FRouting.Route(entry.Document.Printer, entry.UncertainTries, entry.Waited);
        if (!route) {
            // The entry was held back; routing sees Waited on later calls, which lets it move to
            // the backup past its delay.
            entry.Waited = true;
            continue;
        }
        if (route->Printer != device) {
            // An entry routed to another printer stays for that printer's sender.
            continue;
        }
        entry.OnItsWay = true;
        // The first match in map order goes out, so earlier jobs print first.
        return TSendTask{entry.Document, route->Printer, route->Backup, entry.UncertainTries,
                         *FHolding};
    }
    return std::nullopt;
}

TSpoolQueue::TEntry* TSpoolQueue::EntryOf(const TSendTask& task) {
    // A task from an earlier hold finds nothing, even when a document of the same place was loaded
    // again.
    if (FHolding != task.Holding) {
        return nullptr;
    }
    const auto found = FEntries.find(PlaceOf(task.Document));
    return found == FEntries.end() ? nullptr : &found->second;
}

std::optional<TJobIdentity> TSpoolQueue::Printed(const TSendTask& task) {
    const std::lock_guard lock(FMutex);
    if (!EntryOf(task)) {
        return std::nullopt;
    }
    FEntries.erase(PlaceOf(task.Document));
    FBusySince.erase(task.Device);
    // A confirmed print proves the printer works, so it is brought up and reported as back.
    if (FWatch.IsDown(task.Device)) {
        FWatch.Up(task.Device);
        FEvents.WentDown.erase(task.Device);
        FEvents.CameBack.insert(task.Device);
    }
    Changed();
    const TJobIdentity& job = task.Document.Job;
    // Returns the job only when its routine ended and this was its last document.
    if (FEnded.contains(job) && !JobLeft(job)) {
        return job;
    }
    return std::nullopt;
}

void TSpoolQueue::Failed(const TSendTask& task, const QString& cause, bool uncertain) {
    const std::lock_guard lock(FMutex);
    TEntry* entry = EntryOf(task);
    if (!entry) {
        return;
    }
    entry->OnItsWay = false;
    entry->Waited = true;
    if (uncertain) {
        // Counted from the task's tries, so the next copy is marked as a repeat.
        entry->UncertainTries = task.UncertainTries + 1;
        // Only a document on its own printer is reported unconfirmed, and only once its tries
        // reach OwnTries.
        if (!task.Backup && entry->UncertainTries >= TPrinterRouting::OwnTries) {
            FEvents.Unconfirmed.insert(task.Device);
        }
    }
    FBusySince.erase(task.Device);
    DownLocked(task.Device, cause, true);
    Changed();
}

void TSpoolQueue::Returned(const TSendTask& task) {
    const std::lock_guard lock(FMutex);
    if (TEntry* entry = EntryOf(task)) {
        entry->OnItsWay = false;
        Changed();
    }
}

void TSpoolQueue::Interrupted(const TSendTask& task, bool sent) {
    const std::lock_guard lock(FMutex);
    if (TEntry* entry = EntryOf(task)) {
        entry->OnItsWay = false;
        if (sent) {
            // The printer is not put down: the interruption was not its fault.
            entry->UncertainTries = task.UncertainTries + 1;
        }
        Changed();
    }
}

void TSpoolQueue::Discard(const TSendTask& task) {
    const std::lock_guard lock(FMutex);
    if (EntryOf(task)) {
        FEntries.erase(PlaceOf(task.Document));
        Changed();
    }
}

void TSpoolQueue::Wake() {
    const std::lock_guard lock(FMutex);
    Changed();
}

void TSpoolQueue::Changed() {
    ++FChanges;
    FChanged.notify_all();
}

void TSpoolQueue::Observed(int device, const TPrinterHealth& health) {
    const std::lock_guard lock(FMutex);
    // A look that could not tell is treated as the printer being held by another program.
    if (!health.Known) {
        BusyLocked(device);
        return;
    }
    FBusySince.erase(device);
    const bool low = health.Status.startsWith(QLatin1String("paper near end"));
    // insert reports true only on the first sighting, so the notice is given once a roll.
    if (low && FPaperLow.insert(device).second) {
        FEvents.PaperLow.insert(device);
    } else if (health.Ready && !low) {
        // A roll that has paper left: the next near end is another roll's.
        FPaperLow.erase(device);
    }
    if (!health.Ready) {
        DownLocked(device, health.Status, false);
    } else if (FWatch.IsDown(device)) {
        const bool awaited = std::any_of(FEntries.begin(), FEntries.end(), [&](const auto& entry) {
            return entry.second.Document.Printer == device;
        });
        // A document shows whether it prints where one waits for it or failed on it; else its
        // word is enough.
        if (awaited || FWatch.FailedADocument(device)) {
            // Marked ready to be tried, not up: a waiting document decides whether it prints.
            FWatch.Ready(device);
        } else {
            FWatch.Up(device);
            FEvents.WentDown.erase(device);
            FEvents.CameBack.insert(device);
        }
    }
    Changed();
}

void TSpoolQueue::Busy(int device) {
    const std::lock_guard lock(FMutex);
    BusyLocked(device);
}

void TSpoolQueue::BusyLocked(int device) {
    const Clock::time_point now = FNow();
    // The first busy sighting only records when it began.
    const auto [since, first] = FBusySince.try_emplace(device, now);
    // With BusyLimit of 30 s, busy at 0 s and again at 31 s puts the printer down at 31 s; one
    // already down is left as it is.
    if (!first && now - since->second >= BusyLimit && !FWatch.IsDown(device)) {
        DownLocked(device, QStringLiteral("refuses connections (another program holds it)"),
                   false);
        Changed();
    }
}

void TSpoolQueue::DownLocked(int device, const QString& cause, bool document) {
    if (!FWatch.IsDown(device)) {
        // WentDown is noted only when the printer was up, so a repeated failure is not reported
        // twice.
        FEvents.WentDown.insert(device);
    }
    // A printer that came back and failed again before the owner asked is not reported as back.
    FEvents.CameBack.erase(device);
    FWatch.Down(device, cause, document);
}

bool TSpoolQueue::AwaitsReady(int device) const {
    const std::lock_guard lock(FMutex);
    return FWatch.IsDown(device) && !FWatch.FoundReady(device);
}

TPrinterEvents TSpoolQueue::TakeEvents() {
    const std::lock_guard lock(FMutex);
    // Hands over what gathered since the last call and starts empty.
    return std::exchange(FEvents, {});
}

TPrinterStanding TSpoolQueue::Standing(int printer) const {
    const std::lock_guard lock(FMutex);
    TPrinterStanding standing;
    standing.Down = FWatch.IsDown(printer);
    standing.DownFor = FWatch.DownFor(printer);
    standing.Cause = FWatch.Cause(printer);
    // The backup is shown only when routing already sends this printer's documents there.
    if (const std::optional<TPrinterRouting::TRoute> route = FRouting.Route(printer);
        route && route->Backup) {
        standing.Backup = route->Printer;
    }
    const Clock::time_point now = FNow();
    for (const auto& [place, entry] : FEntries) {
        if (entry.Document.Printer == printer) {
            ++standing.Waiting;
            // The oldest is the largest time since an entry joined the spool.
            standing.OldestWaiting = std::max(standing.OldestWaiting, now - entry.Since);
        }
    }
    return standing;
}

int TSpoolQueue::UnconfirmedFor(int printer) const {
    const std::lock_guard lock(FMutex);
    return int(std::count_if(FEntries.begin(), FEntries.end(), [&](const auto& entry) {
        // Only documents that reached OwnTries uncertain tries count.
        return entry.second.Document.Printer == printer &&
               entry.second.UncertainTries >= TPrinterRouting::OwnTries;
    }));
}

bool TSpoolQueue::IsDown(int printer) const {
    const std::lock_guard lock(FMutex);
    return FWatch.IsDown(printer);
}

QString TSpoolQueue::Cause(int printer) const {
    const std::lock_guard lock(FMutex);
    return FWatch.Cause(printer);
}

bool TSpoolQueue::HasBackup(int printer) const {
    const std::lock_guard lock(FMutex);
    return FRouting.HasBackup(printer);
}

}  // namespace app
