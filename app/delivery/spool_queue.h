#pragma once

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

#include "app/delivery/delivery_store.h"
#include "app/printing/printer_routing.h"
#include "app/printing/printer_watch.h"

namespace app {

// A document of the spool on its way to a printer: what a sender takes.
struct TSendTask {
    TSpooledDocument Document;
    // The printer it goes to now: its own, or its backup.
    int Device = -1;
    bool Backup = false;
    // Tries that may have put it on paper before: the copy sent now says it is a repeat.
    int UncertainTries = 0;
    // The hold of the queue it was taken under (TDeliveryStore::Holding).
    std::int64_t Holding = 0;
};

// What became of the printers since the owner last asked, for the staff's notices: those that
// went down, those that left a document unconfirmed after its repeat, those that print again,
// those whose roll is near its end (once a roll).
struct TPrinterEvents {
    std::set<int> WentDown;
    std::set<int> Unconfirmed;
    std::set<int> CameBack;
    std::set<int> PaperLow;
};

// How the delivery stands with a printer now.
struct TPrinterStanding {
    bool Down = false;
    // How long it has been down, and why; zero and empty while it is up.
    TPrinterWatch::Clock::duration DownFor{};
    QString Cause;
    // The backup that takes its documents now, once it has been down long enough.
    std::optional<int> Backup;
    // Documents of pending jobs meant for it and not yet confirmed, and how long the oldest of
    // them has been in the spool.
    int Waiting = 0;
    TPrinterWatch::Clock::duration OldestWaiting{};
};

// The spool as the copy that holds the queue sends it: every document not yet confirmed, in the
// order the printers take them (job by job, then as each job's routine ended them), which
// printer takes which now, and how each printer is by what its sender finds. A printer's
// documents go out one at a time: a sender takes the next one for its printer and says how it
// ended. A printer that fails, or is found unable to print, is down and holds only its own
// documents; past its backup's delay they go to the backup (TPrinterRouting), and a document that
// may have come out is sent again marked, once on its own printer. Safe to use from the owner's
// thread and the senders' threads at once.
class TSpoolQueue {
public:
    using Clock = TPrinterWatch::Clock;

    TSpoolQueue(std::map<int, TBackupPrinter> backups, std::function<Clock::time_point()> now);

    // Whether the spool is loaded for the hold given.
    bool LoadedFor(std::int64_t holding) const;
    // The spool as this copy found it on taking the queue by the hold given, instead of anything
    // kept before.
    void Load(const std::vector<TPendingDocument>& documents,
              const std::vector<TJobIdentity>& ended, std::int64_t holding);
    // Forgets the spool, loaded under the hold given (any hold when none is given): this copy no
    // longer holds the queue by it. What is on its way is dropped when its sender tells how it
    // ended.
    void Drop(std::optional<std::int64_t> holding = std::nullopt);
    // A document its routine has just put into the spool.
    void Add(const TSpooledDocument& document, int uncertainTries);
    // The job's routine ended: true when none of its documents waits, so that it is done.
    bool End(const TJobIdentity& job);
    bool Ended(const TJobIdentity& job) const;
    // Whether some of the job's documents wait for a printer that cannot take them now.
    bool Waiting(const TJobIdentity& job) const;
    // Forgets the jobs that are no longer pending, with their documents; returns the ended jobs
    // whose documents are all out, for marking.
    std::vector<TJobIdentity> KeepOnly(const std::vector<TJobIdentity>& pending);

    // The next document the printer takes now, if any; it is on its way until Printed, Failed or
    // Returned tells how it ended.
    std::optional<TSendTask> Take(int device);
    // As Take, waiting up to the time given for one, or until stop.
    std::optional<TSendTask> Await(int device, std::stop_token stop, Clock::duration wait);
    // The printer confirmed it. Returns the job it was the last document of, where the job's
    // routine ended, for marking.
    std::optional<TJobIdentity> Printed(const TSendTask& task);
    // It did not come out for sure, or (uncertain) may have in part or in whole; the printer is
    // down for that cause.
    void Failed(const TSendTask& task, const QString& cause, bool uncertain);
    // It never went to the printer (the state could not be written): it is taken again later.
    void Returned(const TSendTask& task);
    // It was stopped on its way, the printer not at fault (the hold of the queue was not renewed
    // in time); sent: its try had begun, so the next one says it repeats.
    void Interrupted(const TSendTask& task, bool sent);
    // It cannot be sent at all (its content cannot be read): it leaves the spool.
    void Discard(const TSendTask& task);
    // Something changed that the waiting senders should look at.
    void Wake();

    // What a look at the printer found: down when it cannot print, up again when it can and
    // nothing waits for it (or ready to be tried when something does), and its roll near its
    // end told once a roll. A look that could not tell (another program holds the printer)
    // changes nothing.
    void Observed(int device, const TPrinterHealth& health);
    // Whether the printer is down and has not answered since that it could print: its sender
    // watches it for that.
    bool AwaitsReady(int device) const;
    // Another program held the printer when it was looked at or sent a document: nothing is
    // known of it. One held longer than BusyLimit is taken for down: a printer that refuses
    // every connection (a wrong port, a hung interface) must not hold its documents unsaid.
    void Busy(int device);
    static constexpr std::chrono::seconds BusyLimit{30};
    TPrinterEvents TakeEvents();
    TPrinterStanding Standing(int printer) const;
    // Of the printer's documents waiting, those it did not confirm after a repeat.
    int UnconfirmedFor(int printer) const;
    bool IsDown(int printer) const;
    QString Cause(int printer) const;
    bool HasBackup(int printer) const;

private:
    // Where a document stands in the order the printers take them.
    struct TPlace {
        // A job's number comes before its text, so that job 10 follows job 9.
        std::optional<std::int64_t> Number;
        TJobIdentity Job;
        int Order = 0;
        TDocumentKey Key;

        bool operator<(const TPlace& other) const;
    };
    struct TEntry {
        TSpooledDocument Document;
        int UncertainTries = 0;
        // Held back for its printer before: past the backup's delay it goes to the backup.
        bool Waited = false;
        bool OnItsWay = false;
        Clock::time_point Since;
    };

    static TPlace PlaceOf(const TSpooledDocument& document);
    void Insert(const TSpooledDocument& document, int uncertainTries, Clock::time_point since);
    // The entry of a task taken under the present hold; nullptr for one of a hold before.
    TEntry* EntryOf(const TSendTask& task);
    std::optional<TSendTask> TakeLocked(int device);
    void BusyLocked(int device);
    // document: a document failed on it (else a look found it unable to print).
    void DownLocked(int device, const QString& cause, bool document);
    bool JobLeft(const TJobIdentity& job) const;
    void Changed();

    std::function<Clock::time_point()> FNow;
    mutable std::mutex FMutex;
    std::condition_variable_any FChanged;
    std::uint64_t FChanges = 0;
    std::optional<std::int64_t> FHolding;
    std::map<TPlace, TEntry> FEntries;
    std::set<TJobIdentity> FEnded;
    TPrinterEvents FEvents;
    // The printers whose roll was found near its end, until one is found without.
    std::set<int> FPaperLow;
    // Since when each printer was found held by another program, until it is heard again.
    std::map<int, Clock::time_point> FBusySince;
    TPrinterWatch FWatch;
    TPrinterRouting FRouting;
};

}  // namespace app
