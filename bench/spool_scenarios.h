#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/service_process.h"
#include "bench/spool_database.h"
#include "bench/spool_printers.h"
#include "bench/spool_workload.h"

namespace bench {

// The queue check's cadence as the service has it: one job a check, the next check 2 s after a
// job (printer_timer 2 makes a check that finds nothing come as soon), and 500 ms after each dish
// line of a guest bill.
constexpr double SecondsPerJob = 2;
constexpr double SecondsPerBillLine = 0.5;

// What the benchmark drives: the database, the printers and the service, started at Start.
struct TSpoolRig {
    TSpoolDatabase& Database;
    TSpoolPrinters& Printers;
    TServiceProcess& Service;
    TSpoolClock::time_point Start;
};

// What each printer received in a scenario, against what its jobs bring.
struct TDocumentCheck {
    TPrinterCounts Received = {};
    std::array<int, PrinterCount> Expected = {};
    bool Matches() const;
};

struct TBacklogFigures {
    // Seconds after the service's start.
    double FirstDocument = 0;
    double AllMarked = 0;
    double LastOut = 0;
    // What the check cadence alone takes for the jobs.
    double Floor = 0;
    std::array<double, PrinterCount> Busy = {};
    TDocumentCheck Documents;
};

struct TOutageFigures {
    double PacingSeconds = 0;
    // Per job in queue order: from its insertion until its documents on BAR and CONTROL are out.
    std::vector<double> OthersOut;
    // From KITCHEN's return until the service first asked it and heard it is online (to the
    // benchmark's look, every 50 ms), none when it never asked before the end.
    std::optional<double> KitchenAsked;
    // From KITCHEN's return until its last waiting ticket is out, and their printing time.
    double KitchenDrain = 0;
    double KitchenPrinting = 0;
    // The guest bill queued after KITCHEN's return: from its insertion until it is out on KASSA;
    // its own pauses; and from KITCHEN's return until every job is marked printed.
    double BillAfter = 0;
    double BillOut = 0;
    double BillPauses = 0;
    double AllMarked = 0;
    TDocumentCheck Documents;
};

// Thrown when the service does not get there within a scenario's bound, or ended.
struct ESpoolStalled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Waits until every job of the backlog, pending since the start, is marked printed and out.
TBacklogFigures RunBacklog(TSpoolRig& rig, const std::vector<TSpoolJob>& jobs);
// Takes KITCHEN offline, queues the jobs one every pacing seconds until the service has handled
// them, brings KITCHEN back, queues the bill billAfter later and waits until everything is out
// and marked.
TOutageFigures RunKitchenOutage(TSpoolRig& rig, const std::vector<TSpoolJob>& jobs,
                                const TSpoolJob& bill, std::chrono::milliseconds pacing,
                                std::chrono::milliseconds billAfter);

}  // namespace bench
