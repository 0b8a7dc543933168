#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/service_process.h"
#include "bench/spool_database.h"
#include "bench/spool_printers.h"
#include "bench/spool_workload.h"
#include "bench/status_page.h"

namespace bench {

// How often the service looks at an idle printer, and how long one of its waits on a printer that
// is down lasts (TPrinterSenders::IdlePeriod and DownWatch): the benchmark's changes fall at
// random moments within them.
constexpr std::chrono::seconds IdlePeriod{3};
constexpr std::chrono::seconds DownWatch{5};
// How long a look's connect goes unanswered before the service takes a printer for switched off.
constexpr double UnansweredConnect = 1.2;

// What the watch benchmark drives: the database, the printers, the service and its page.
struct TWatchRig {
    TSpoolDatabase& Database;
    TSpoolPrinters& Printers;
    TServiceProcess& Service;
    TStatusPage& Page;
    std::mt19937& Random;
    // The longest any one wait for the service lasts.
    std::chrono::seconds Bound;
};

// Thrown when the service ended, or does not come back to where a scenario goes on from.
struct EWatchStalled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Seconds from each change until one place (/status.json or /metrics) showed it. The first try
// in which it did not show within the bound is the last; Missed says what it showed instead.
struct TShowing {
    std::vector<double> Seconds = {};
    std::optional<std::string> Missed = {};
};

// Tries of a change to an idle printer, and the state the page names it by.
struct TIdleChangeFigures {
    std::string Change;  // "paper end"
    std::string Shown;   // "paper-end"
    TSpoolPrinter Printer;
    // How long the service's look takes to tell it, besides the idle period.
    double Telling = 0;
    int Tries = 0;
    TShowing Page = {};
    TShowing Metrics = {};
};

// Paper back on a printer that is down with a ticket waiting for it: seconds from its return
// until the page shows it up, and until the first waiting document arrives and is out.
struct TPaperBackFigures {
    TSpoolPrinter Printer;
    bool Asb = false;
    int Tries = 0;
    std::vector<double> Up = {};
    std::vector<double> Received = {};
    std::vector<double> Out = {};
    // The documents' own printing time.
    std::vector<double> Printing = {};
    std::optional<std::string> Missed = {};
    // What the printer was asked and told while it waited, from the page showing it down with
    // its ticket until the paper's return, and how long those waits were, over all the tries.
    test_support::TEscPosExchanges Exchanges = {};
    double DownSeconds = 0;
};

// What each printer was asked while nothing was printed, over that many seconds.
struct TIdleLoad {
    double Seconds = 0;
    std::array<test_support::TEscPosExchanges, PrinterCount> Exchanges = {};
};

// Counts the printers' exchanges over the span, two idle periods after the call (the service's
// first looks come one period after its start).
TIdleLoad CountIdleExchanges(TWatchRig& rig, std::chrono::seconds span);
// Paper end, cover open, power off and paper near end, each on a printer of its own while
// nothing is printed, at a random moment of the idle period, and undone once shown.
std::vector<TIdleChangeFigures> RunIdleChanges(TWatchRig& rig, int repeats);
// The printer runs out of paper, the job is queued for it, and once the page shows it down with
// the job's ticket waiting, the paper comes back at a random moment of the service's wait.
TPaperBackFigures RunPaperBack(TWatchRig& rig, TSpoolPrinter printer, const TSpoolJob& job,
                               bool asb, int repeats);

}  // namespace bench
