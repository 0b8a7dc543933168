/*
 * Drives the print service through its idle and paper-back scenarios from outside, by changing the
 * emulated printers, queueing jobs in the database and reading the status page every 50 ms. Every
 * wait goes through LookUntil, which checks on each pass that the service still runs and turns its
 * end into EWatchStalled. Waits a scenario cannot go on without use Await, which throws at the
 * bound; waits being measured only record what was shown. Idle changes fall at a random moment of
 * the idle period, are timed on /status.json and /metrics, then undone, and the page must show the
 * earlier state again before the next try. Each paper-back try starts from an empty queue, and the
 * scenario ends with the tickets printed and ASB support set back on.
 */
#include "bench/watch_scenarios.h"

#include <functional>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;
using test_support::TEscPosEmulator;
using test_support::TEscPosExchanges;
using test_support::TEscPosFault;
using test_support::TEscPosReceived;
using test_support::TEscPosState;

// How often the page and the printers are looked at while a change is awaited.
constexpr auto LookEvery = 50ms;

// A change made to an idle printer, and its undoing.
struct TIdleChange {
    // Change names the change in messages and tables; Shown is the state that both the page and
    // the metrics must report for it.
    const char* Change;
    const char* Shown;
    TSpoolPrinter Printer;
    // Called once with undo false to make the change and once with undo true to bring the printer
    // back online and reachable.
    void (*Make)(TEscPosEmulator& printer, bool undo);
    // Extra seconds the service needs to tell the change, which are added to the printed target;
    // only the power-off entry sets it, to UnansweredConnect.
    double Telling = 0;
};

void SetPaperEnd(TEscPosEmulator& printer, bool undo) {
    printer.SetState(undo ? TEscPosState::Online : TEscPosState::PaperEnd);
}
void SetCoverOpen(TEscPosEmulator& printer, bool undo) {
    printer.SetState(undo ? TEscPosState::Online : TEscPosState::CoverOpen);
}
// Switched off, a printer on the network answers no connect at all.
void SetPowerOff(TEscPosEmulator& printer, bool undo) {
    printer.SetFault(undo ? TEscPosFault::None : TEscPosFault::Unreachable);
}
void SetPaperNearEnd(TEscPosEmulator& printer, bool undo) {
    printer.SetState(undo ? TEscPosState::Online : TEscPosState::PaperNearEnd);
}

// Each entry uses a different printer, so no change is watched on a printer that another change
// has left altered; RunIdleChanges runs them in this order.
const TIdleChange IdleChanges[] = {
    {"paper end", "paper-end", Kassa, SetPaperEnd},
    {"cover open", "cover-open", Kitchen, SetCoverOpen},
    {"power off", "unreachable", Bar, SetPowerOff, UnansweredConnect},
    {"paper near end", "paper-low", Control, SetPaperNearEnd},
};

double SecondsSince(TSpoolClock::time_point from) {
    return SecondsBetween(from, TSpoolClock::now());
}

// Checked on every look, so a service that has ended is reported at once rather than after the
// bound.
void CheckRunning(TWatchRig& rig) {
    if (!rig.Service.Running()) {
        throw EWatchStalled("the service ended (see " + rig.Service.LogPath() + ")");
    }
}

// Looks until done or the limit; false at the limit. Throws EWatchStalled when the service ends.
bool LookUntil(TWatchRig& rig, TSpoolClock::duration limit, const std::function<bool()>& done) {
    const auto deadline = TSpoolClock::now() + limit;
    while (!done()) {
        CheckRunning(rig);
        // The limit is tested only after done() fails and the service is found running, so the
        // last look can fall up to one LookEvery past the limit.
        if (TSpoolClock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(LookEvery);
    }
    return true;
}

// Sleeps a random part of the span, so that what follows falls anywhere in the service's cycle.
void SleepRandomly(TWatchRig& rig, std::chrono::milliseconds span) {
    // The bounds are inclusive: a span of 3 s gives a sleep of 0 to 3000 ms. The numbers are drawn
    // from the rig's seeded generator, so a given seed repeats the same moments.
    std::uniform_int_distribution<long> milliseconds(0, long(span.count()));
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(rig.Random)));
}

TPrinterShown Shown(TWatchRig& rig, TSpoolPrinter printer) {
    const std::vector<TPrinterShown> printers = rig.Page.Printers();
    // A printer the page does not list yields the state "no answer", so the waits keep looking
    // instead of indexing past the end.
    return std::size_t(printer) < printers.size() ? printers[printer]
                                                  : TPrinterShown{"no answer", false, 0};
}

// Waits for what the scenario goes on from; throws EWatchStalled when it does not come.
void Await(TWatchRig& rig, const std::string& what, const std::function<bool()>& done) {
    // A failure here ends the whole run, because the next try would start from an unknown state.
    if (!LookUntil(rig, rig.Bound, done)) {
        throw EWatchStalled(what + " not within " + std::to_string(rig.Bound.count()) + " s");
    }
}

std::string NotWithin(TWatchRig& rig, const std::string& what, const std::string& showing) {
    return what + " not within " + std::to_string(rig.Bound.count()) + " s (the page showed " +
           showing + ")";
}

// The exchanges of both, added (sign 1) or the second taken from the first (sign -1).
TEscPosExchanges Combined(const TEscPosExchanges& first, const TEscPosExchanges& second, int sign) {
    // Every counter is combined, including ConnectionsRefused and CompletionRequests, which the
    // tables do not print.
    TEscPosExchanges combined;
    combined.Connections = first.Connections + sign * second.Connections;
    combined.ConnectionsRefused = first.ConnectionsRefused + sign * second.ConnectionsRefused;
    for (std::size_t n = 0; n < first.StatusQueries.size(); ++n) {
        combined.StatusQueries[n] = first.StatusQueries[n] + sign * second.StatusQueries[n];
    }
    combined.CompletionRequests = first.CompletionRequests + sign * second.CompletionRequests;
    combined.AsbCommands = first.AsbCommands + sign * second.AsbCommands;
    combined.AsbBlocks = first.AsbBlocks + sign * second.AsbBlocks;
    return combined;
}
TEscPosExchanges Sum(const TEscPosExchanges& first, const TEscPosExchanges& second) {
    return Combined(first, second, 1);
}
TEscPosExchanges Difference(const TEscPosExchanges& later, const TEscPosExchanges& earlier) {
    return Combined(later, earlier, -1);
}

// Lets time pass, making sure the service goes on.
void Pause(TWatchRig& rig, TSpoolClock::duration time) {
    // Because done never holds, LookUntil runs to the full limit while still checking on the
    // service every 50 ms; its false result carries no meaning here.
    LookUntil(rig, time, [] { return false; });
}

long long Pending(TWatchRig& rig) {
    // Counts the print rows whose status is still 'no', that is, the jobs not yet printed.
    return rig.Database.Number("SELECT COUNT(*) FROM print WHERE status='no'");
}

// Records when the place first showed the state, or, at the bound, what it showed instead.
class TShowingWatch {
public:
    // The read is a callable, so the same watch serves both the page's state for the printer and
    // the metrics state for its URI.
    TShowingWatch(std::string state, std::function<std::string()> read)
        : FState(std::move(state)), FRead(std::move(read)) {}

    // Whether the place shows it by now.
    bool Shows(TSpoolClock::time_point since) {
        // Once the state has been seen, its time is kept and the place is not read again, so a
        // later flicker does not move the figure.
        if (!FSeconds) {
            FLast = FRead();
            if (FLast == FState) {
                FSeconds = SecondsSince(since);
            }
        }
        return FSeconds.has_value();
    }
    // Into the figures; false when it did not show.
    bool Record(TShowing& showing, std::chrono::seconds bound) const {
        if (FSeconds) {
            showing.Seconds.push_back(*FSeconds);
        } else {
            // FLast is the last reading taken; for example, "online" when the place never moved.
            showing.Missed = "not within " + std::to_string(bound.count()) + " s, showed " + FLast;
        }
        return FSeconds.has_value();
    }

private:
    std::string FState;
    std::function<std::string()> FRead;
    std::optional<double> FSeconds;
    std::string FLast;
};

// One try of a change on an idle printer; false when it did not show.
bool TryIdleChange(TWatchRig& rig, const TIdleChange& change, TIdleChangeFigures& figures) {
    TEscPosEmulator& printer = rig.Printers.Emulator(change.Printer);
    const std::string uri = rig.Printers.Uris()[change.Printer];
    // This is the state that the printer, once undone, must show again before the next try.
    const std::string before = Shown(rig, change.Printer).State;
    TShowingWatch page(change.Shown, [&] { return Shown(rig, change.Printer).State; });
    TShowingWatch metrics(change.Shown, [&] { return rig.Page.MetricsState(uri); });
    // The random sleep comes first, so the change falls anywhere in the service's 3 s idle cycle.
    SleepRandomly(rig, IdlePeriod);
    change.Make(printer, false);
    // Time is taken right after the change, so the figures cover both the wait for the service's
    // next look and its reaction.
    const TSpoolClock::time_point made = TSpoolClock::now();
    ++figures.Tries;
    LookUntil(rig, rig.Bound, [&] {
        // The page is read on its own line so that both places are read on each pass; with
        // page.Shows placed after &&, the page would be read only once the metrics had shown the
        // change, and its time would come late.
        const bool onPage = page.Shows(made);
        return metrics.Shows(made) && onPage;
    });
    // The change is undone whether or not it showed, so the next change starts from a printer back
    // online.
    change.Make(printer, true);
    const bool pageShowed = page.Record(figures.Page, rig.Bound);
    const bool metricsShowed = metrics.Record(figures.Metrics, rig.Bound);
    Await(rig, std::string(change.Change) + " undone: " + before + " again on the page",
          [&] { return Shown(rig, change.Printer).State == before; });
    // A false result makes RunIdleChanges stop trying this change; the try that missed is the last
    // one, as TShowing describes.
    return pageShowed && metricsShowed;
}

}  // namespace

TIdleLoad CountIdleExchanges(TWatchRig& rig, std::chrono::seconds span) {
    // Waiting two idle periods lets the service's first looks, which come one period after its
    // start, take place before counting begins.
    Pause(rig, 2 * IdlePeriod);
    std::array<TEscPosExchanges, PrinterCount> before;
    for (int printer = 0; printer < PrinterCount; ++printer) {
        before[printer] = rig.Printers.Emulator(TSpoolPrinter(printer)).Exchanges();
    }
    const TSpoolClock::time_point start = TSpoolClock::now();
    Pause(rig, span);
    TIdleLoad load;
    // The time actually elapsed is used instead of span, because Pause can overrun by up to one
    // look.
    load.Seconds = SecondsSince(start);
    for (int printer = 0; printer < PrinterCount; ++printer) {
        // Only the counts made since the snapshot are kept, so exchanges made while the service
        // was starting are left out.
        load.Exchanges[printer] =
            Difference(rig.Printers.Emulator(TSpoolPrinter(printer)).Exchanges(), before[printer]);
    }
    return load;
}

std::vector<TIdleChangeFigures> RunIdleChanges(TWatchRig& rig, int repeats) {
    std::vector<TIdleChangeFigures> figures;
    for (const TIdleChange& change : IdleChanges) {
        TIdleChangeFigures& kind = figures.emplace_back(
            TIdleChangeFigures{change.Change, change.Shown, change.Printer, change.Telling});
        // The body is empty because TryIdleChange counts the try, and its first miss stops the
        // loop; for example, with 5 repeats and a miss on try 3, the figures hold 2 seconds and a
        // Missed.
        while (kind.Tries < repeats && TryIdleChange(rig, change, kind)) {
        }
    }
    return figures;
}

TPaperBackFigures RunPaperBack(TWatchRig& rig, TSpoolPrinter printer, const TSpoolJob& job,
                               bool asb, int repeats) {
    TEscPosEmulator& emulator = rig.Printers.Emulator(printer);
    // Set for the whole scenario; it is set back to true at the end.
    emulator.SetAsbSupported(asb);
    TPaperBackFigures figures{printer, asb};
    while (figures.Tries < repeats && !figures.Missed) {
        ++figures.Tries;
        // Starting from an empty queue makes this ticket the only one waiting, so the first
        // document after from belongs to this try.
        Await(rig, "the queue empty", [&] { return Pending(rig) == 0; });
        // Documents are counted before the paper runs out, so Since(printer, from) returns only
        // what arrives afterwards.
        const std::size_t from = emulator.Documents().size();
        // The paper runs out before the job is queued, so the service cannot print the ticket
        // first.
        emulator.SetState(TEscPosState::PaperEnd);
        rig.Database.Execute(QueueStatement(job));
        std::string showing;
        if (!LookUntil(rig, rig.Bound, [&] {
                const TPrinterShown shown = Shown(rig, printer);
                showing = shown.State + " with " + std::to_string(shown.Waiting) + " waiting";
                return shown.State == "paper-end" && shown.Waiting > 0;
            })) {
            // No exception is thrown here; the paper goes back and the loop ends, keeping this
            // try's message.
            figures.Missed = NotWithin(rig, "paper-end with the ticket waiting", showing);
            emulator.SetState(TEscPosState::Online);
            break;
        }
        const TSpoolClock::time_point down = TSpoolClock::now();
        // The snapshot is taken once the page shows the printer down, so the exchanges counted are
        // only those during the random wait.
        const TEscPosExchanges asked = emulator.Exchanges();
        SleepRandomly(rig, DownWatch);
        emulator.SetState(TEscPosState::Online);
        const TSpoolClock::time_point back = TSpoolClock::now();
        // Summed over the tries, so the printed counts go with the total DownSeconds.
        figures.DownSeconds += SecondsBetween(down, back);
        figures.Exchanges = Sum(figures.Exchanges, Difference(emulator.Exchanges(), asked));

        std::optional<double> up;
        std::vector<TEscPosReceived> documents;
        const bool out = LookUntil(rig, rig.Bound, [&] {
            // Recorded on the first look at which the page shows the printer up; later looks leave
            // it unchanged.
            if (!up && Shown(rig, printer).Up) {
                up = SecondsSince(back);
            }
            documents = rig.Printers.Since(printer, from);
            // Done only when the printer is up and the first new document has finished by the
            // emulator's time; while that document is still printing, its Finished lies in the
            // future.
            return up && !documents.empty() &&
                   documents.front().Printing.Finished <= TSpoolClock::now();
        });
        if (!out) {
            // The message names the step that failed: "up again" when the page never showed the
            // printer up, otherwise the document.
            figures.Missed = NotWithin(rig, up ? "the first waiting document out" : "up again",
                                       Shown(rig, printer).State);
            break;
        }
        const TEscPosReceived& first = documents.front();
        figures.Up.push_back(*up);
        // All three times count from the paper's return; for example, received at 0.8 s and
        // finished at 1.3 s give a Printing time of 0.5 s.
        figures.Received.push_back(SecondsBetween(back, first.Printing.Received));
        figures.Out.push_back(SecondsBetween(back, first.Printing.Finished));
        figures.Printing.push_back(SecondsBetween(first.Printing.Started, first.Printing.Finished));
    }
    // Runs even after a miss, so the next scenario starts with the ticket printed; it throws if
    // that does not happen within the bound.
    Await(rig, "the waiting tickets printed", [&] { return Pending(rig) == 0; });
    emulator.SetAsbSupported(true);
    return figures;
}

}  // namespace bench
