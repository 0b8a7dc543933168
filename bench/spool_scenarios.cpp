/*
 * Drives the two benchmark scenarios through the rig: it inserts print rows into the database,
 * switches printers on or off, and polls every LookEvery until a condition holds. WaitFor throws
 * ESpoolStalled if the service exits or a limit passes. Printer counts are taken as marks so that
 * each scenario only judges the documents it caused. RunBacklog counts from zero, so it covers
 * every document the emulators have ever received. RunKitchenOutage takes KITCHEN offline, queues
 * paced jobs, times the other printers, brings KITCHEN back, queues a bill and waits for
 * everything to drain.
 */
#include "bench/spool_scenarios.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;
using test_support::TEscPosReceived;
using test_support::TEscPosState;

// How often the queue and the printers are looked at: the marks are timed to this, the documents
// by the printers' own records.
constexpr auto LookEvery = 50ms;
// The longest each wait may take before the benchmark gives up on the service; today's service
// on a 2-core machine takes about a quarter of the backlog's and the drain's. Documents may still
// print once their jobs are marked, for as long as a printer's share of the backlog takes.
constexpr auto BacklogLimit = 600s;
// SettleLimit bounds the wait for documents to come out after their jobs are marked, OutageLimit
// the wait for the other printers during the outage, and DrainLimit the drain after KITCHEN's
// return.
constexpr auto SettleLimit = 120s;
constexpr auto OutageLimit = 180s;
constexpr auto DrainLimit = 600s;

long long Pending(TSpoolDatabase& database) {
    // Rows that QueueStatement inserts start with status 'no', so this counts jobs the service has
    // not yet marked.
    return database.Number("SELECT COUNT(*) FROM print WHERE status='no'");
}

void CheckRunning(TSpoolRig& rig, const std::string& what) {
    if (!rig.Service.Running()) {
        throw ESpoolStalled("the service ended while waiting for " + what + " (see " +
                            rig.Service.LogPath() + ")");
    }
}

// Looks until done, the limit or the service's end; throws ESpoolStalled for the latter two.
void WaitFor(TSpoolRig& rig, const std::string& what, std::chrono::milliseconds limit,
             const std::function<bool()>& done) {
    const auto deadline = TSpoolClock::now() + limit;
    // done is checked before the deadline, so a condition that holds right at the limit still
    // returns normally; the service's exit is checked on every look.
    while (!done()) {
        CheckRunning(rig, what);
        if (TSpoolClock::now() > deadline) {
            // The limit is shown in whole seconds, e.g. 600000 ms gives "600 s".
            throw ESpoolStalled(what + " not within " + std::to_string(limit.count() / 1000) +
                                " s");
        }
        std::this_thread::sleep_for(LookEvery);
    }
}

std::array<int, PrinterCount> Without(std::array<int, PrinterCount> documents,
                                      TSpoolPrinter printer) {
    // Zeroing the offline printer's expectation lets AllOut pass without KITCHEN's tickets while
    // KITCHEN holds them back.
    documents[printer] = 0;
    return documents;
}

TDocumentCheck Check(const TSpoolPrinters& printers, const TPrinterCounts& from,
                     const std::array<int, PrinterCount>& expected) {
    TDocumentCheck check{printers.Counts(), expected};
    for (int printer = 0; printer < PrinterCount; ++printer) {
        // Received becomes the number of documents since the mark: counts of 12 now and 4 at the
        // mark give 8.
        check.Received[printer] -= from[printer];
    }
    return check;
}

// When each job's documents on the printers other than KITCHEN were out: each printer prints a
// job's documents in queue order, so its n-th document of the scenario is that of the n-th job
// with one there.
std::vector<TSpoolClock::time_point> OthersOut(const TSpoolPrinters& printers,
                                               const TPrinterCounts& from,
                                               const std::vector<TSpoolJob>& jobs) {
    // A job starts at the clock's epoch and takes the latest Finished among its documents on the
    // three printers.
    std::vector<TSpoolClock::time_point> out(jobs.size());
    for (const TSpoolPrinter printer : {Kassa, Bar, Control}) {
        const std::vector<TEscPosReceived> documents = printers.Since(printer, from[printer]);
        std::size_t next = 0;
        for (std::size_t job = 0; job < jobs.size(); ++job) {
            // next walks each printer's documents in order, handing a job as many as it expects
            // there: Bar counts of 1, 0, 1 give document 0 to job 0 and document 1 to job 2; the
            // bound stops the loop if fewer arrived.
            for (int i = 0; i < jobs[job].Documents[printer] && next < documents.size(); ++i) {
                out[job] = std::max(out[job], documents[next++].Printing.Finished);
            }
        }
    }
    return out;
}

}  // namespace

bool TDocumentCheck::Matches() const {
    for (int printer = 0; printer < PrinterCount; ++printer) {
        if (Received[printer] != std::size_t(Expected[printer])) {
            return false;
        }
    }
    return true;
}

TBacklogFigures RunBacklog(TSpoolRig& rig, const std::vector<TSpoolJob>& jobs) {
    const TPrinterCounts none = {};
    const std::array<int, PrinterCount> expected = DocumentsOf(jobs);
    TBacklogFigures figures;
    WaitFor(rig, "the backlog marked printed", BacklogLimit,
            [&] { return Pending(rig.Database) == 0; });
    // AllMarked is measured when the pending count first reads zero, so it is accurate only to the
    // look interval.
    figures.AllMarked = SecondsBetween(rig.Start, TSpoolClock::now());
    WaitFor(rig, "the backlog's documents out", SettleLimit,
            [&] { return rig.Printers.AllOut(none, expected); });

    // first starts at the maximum so the min picks the earliest Received time; last starts at
    // Start, which is also LastOut's answer for a printer with no documents.
    TSpoolClock::time_point first = TSpoolClock::time_point::max();
    TSpoolClock::time_point last = rig.Start;
    for (int printer = 0; printer < PrinterCount; ++printer) {
        const std::vector<TEscPosReceived> documents =
            rig.Printers.Since(TSpoolPrinter(printer), 0);
        figures.Busy[printer] = BusySeconds(documents);
        last = std::max(last, LastOut(documents, rig.Start));
        for (const TEscPosReceived& document : documents) {
            first = std::min(first, document.Printing.Received);
        }
    }
    figures.FirstDocument = SecondsBetween(rig.Start, first);
    figures.LastOut = SecondsBetween(rig.Start, last);
    // Floor is 2 s per job plus 0.5 s per bill line; the workload's backlog of 60 jobs with ten
    // 5-line bills gives 120 + 25 = 145 s.
    figures.Floor = SecondsPerJob * double(jobs.size());
    for (const TSpoolJob& job : jobs) {
        figures.Floor += SecondsPerBillLine * job.BillLines;
    }
    figures.Documents = Check(rig.Printers, none, expected);
    return figures;
}

TOutageFigures RunKitchenOutage(TSpoolRig& rig, const std::vector<TSpoolJob>& jobs,
                                const TSpoolJob& bill, std::chrono::milliseconds pacing,
                                std::chrono::milliseconds billAfter) {
    TOutageFigures figures;
    figures.PacingSeconds = std::chrono::duration<double>(pacing).count();
    // Counts before the outage, so the figures and checks below ignore what earlier scenarios
    // printed.
    const TPrinterCounts from = rig.Printers.Counts();
    rig.Printers.SetState(Kitchen, TEscPosState::Offline);

    std::vector<TSpoolClock::time_point> queued;
    const TSpoolClock::time_point begin = TSpoolClock::now();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // Sleeping until begin + pacing × i keeps the schedule fixed, so time spent on inserts
        // does not push later jobs back.
        std::this_thread::sleep_until(begin + pacing * i);
        CheckRunning(rig, "the outage's jobs");
        rig.Database.Execute(QueueStatement(jobs[i]));
        // The queue time is taken after the insert returns, and each job's OthersOut is measured
        // from it.
        queued.push_back(TSpoolClock::now());
    }
    const std::array<int, PrinterCount> others = Without(DocumentsOf(jobs), Kitchen);
    WaitFor(rig, "the outage's documents on the other printers", OutageLimit,
            [&] { return rig.Printers.AllOut(from, others); });
    const std::vector<TSpoolClock::time_point> out = OthersOut(rig.Printers, from, jobs);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        figures.OthersOut.push_back(SecondsBetween(queued[i], out[i]));
    }

    // Online answers so far, taken while KITCHEN is still offline; the first rise above this after
    // its return is the service asking again.
    const std::size_t onlineBefore = rig.Printers.OnlineAnswers(Kitchen);
    // back is taken before the state switch, so KitchenAsked, KitchenDrain and AllMarked all
    // include the switch itself.
    const TSpoolClock::time_point back = TSpoolClock::now();
    rig.Printers.SetState(Kitchen, TEscPosState::Online);
    const auto noteAsked = [&] {
        if (!figures.KitchenAsked && rig.Printers.OnlineAnswers(Kitchen) > onlineBefore) {
            figures.KitchenAsked = SecondsBetween(back, TSpoolClock::now());
        }
    };
    figures.BillAfter = std::chrono::duration<double>(billAfter).count();
    // The condition depends only on time, so the extra second keeps the limit from firing first;
    // noteAsked runs on each look meanwhile.
    WaitFor(rig, "the bill's time", billAfter + 1s, [&] {
        noteAsked();
        return TSpoolClock::now() >= back + billAfter;
    });
    rig.Database.Execute(QueueStatement(bill));
    const TSpoolClock::time_point billQueued = TSpoolClock::now();

    std::vector<TSpoolJob> all = jobs;
    all.push_back(bill);
    const std::array<int, PrinterCount> expected = DocumentsOf(all);
    // marked holds the first look at which nothing was pending; the wait ends only when it is set
    // and every expected document is out, so the dereference below has a value.
    std::optional<TSpoolClock::time_point> marked;
    WaitFor(rig, "KITCHEN's waiting tickets and the bill out and marked", DrainLimit, [&] {
        noteAsked();
        if (!marked && Pending(rig.Database) == 0) {
            marked = TSpoolClock::now();
        }
        return marked && rig.Printers.AllOut(from, expected);
    });
    figures.AllMarked = SecondsBetween(back, *marked);

    const std::vector<TEscPosReceived> tickets = rig.Printers.Since(Kitchen, from[Kitchen]);
    // With no tickets LastOut returns back, and KitchenDrain is 0.
    figures.KitchenDrain = SecondsBetween(back, LastOut(tickets, back));
    figures.KitchenPrinting = BusySeconds(tickets);
    const std::vector<TEscPosReceived> bills =
        rig.Printers.Since(Kassa, from[Kassa] + std::size_t(DocumentsOf(jobs)[Kassa]));
    figures.BillOut = SecondsBetween(billQueued, bills.front().Printing.Finished);
    figures.BillPauses = SecondsPerBillLine * bill.BillLines;
    figures.Documents = Check(rig.Printers, from, expected);
    return figures;
}

}  // namespace bench
