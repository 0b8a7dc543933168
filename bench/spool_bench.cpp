// How fast the print service gets a queue onto its printers, driven only from outside: the
// database's rows, four emulated receipt printers that print at a given speed, and the service's
// own program.
//
//   spool_bench VX26 [--speed MM_PER_S] [--pacing SECONDS] [--bill-after SECONDS] [--work DIR]
//
// VX26 is the program measured (the release build's). Printers KASSA, KITCHEN, BAR and CONTROL
// (indexes 0 to 3, as db/sample.sql's printers rows have them) print at 200 mm/s unless told
// (150, 200 and 250 are the speeds of common 80 mm printers). Two scenarios, on one run of the
// service:
// - a backlog of 60 jobs (160 documents) pending when the service starts: when all are marked
//   printed, next to the floor the queue check's cadence sets; each printer's busy time;
// - KITCHEN offline while 60 jobs with a kitchen ticket come in, one every pacing seconds (3 by
//   default), then back: how long after each job's insertion its documents on the other
//   printers are out (its queue check cannot be seen from outside), how long KITCHEN's waiting
//   tickets take to come out next to their printing time, and how long a guest bill queued 1 s
//   (or bill-after seconds) after KITCHEN's return takes to come out on KASSA, beside when the
//   service first heard KITCHEN online again.
// Reads the server from TEST_MYSQL_HOST and TEST_MYSQL_PORT (scripts/mariadb-sandbox env), loads
// db/schema.sql and db/sample.sql with the mariadb client into a database of its own, and keeps
// the service's log in the work directory. Exits 1 when the service does not get there within a
// scenario's bound or the printers got other documents than the jobs bring.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "bench/bench_command.h"
#include "bench/figure_table.h"
#include "bench/measure.h"
#include "bench/service_process.h"
#include "bench/spool_database.h"
#include "bench/spool_printers.h"
#include "bench/spool_scenarios.h"
#include "bench/spool_workload.h"

namespace {

using namespace bench;

constexpr const char* Database = "vx26_bench_spool";

struct TOptions {
    TBenchRun Run;
    int Speed = 200;
    double Pacing = 3;
    double BillAfter = 1;
};

// The options, each setting its field of the options given.
std::vector<TBenchOption> OptionsOf(TOptions& options) {
    return {
        {"--speed", "MM_PER_S",
         [&](const std::string& value) { options.Speed = std::stoi(value); }},
        {"--pacing", "SECONDS",
         [&](const std::string& value) { options.Pacing = std::stod(value); }},
        {"--bill-after", "SECONDS",
         [&](const std::string& value) { options.BillAfter = std::stod(value); }},
    };
}

bool InRange(const TOptions& options) {
    return options.Speed >= 1 && options.Speed <= 1000 && options.Pacing >= 0.1 &&
           options.Pacing <= 60 && options.BillAfter >= 0 && options.BillAfter <= 60;
}

// The restaurant of db/sample.sql without its jobs, the workload's orders, a check every 2 s,
// control copies, and the backlog queued.
void LoadRestaurant(const std::string& host, int port, const TSpoolWorkload& workload) {
    LoadSampleRestaurant(host, port, Database);
    TSpoolDatabase database(host, port, Database);
    database.Execute("DELETE FROM print");
    database.Execute("UPDATE settings SET value='2' WHERE name='printer_timer'");
    database.Execute("UPDATE settings SET value='1' WHERE name='control_printer'");
    for (const std::string& row : workload.Rows) {
        database.Execute(row);
    }
    for (const TSpoolJob& job : workload.Backlog) {
        database.Execute(QueueStatement(job));
    }
}

// Where the printers' documents differ from what the jobs bring: a service that lost or repeated
// some.
bool ReportDocuments(const std::string& scenario, const TDocumentCheck& check) {
    if (check.Matches()) {
        return true;
    }
    std::printf(
        "%s: the printers received %s documents (KASSA / KITCHEN / BAR / CONTROL), the "
        "jobs bring %s\n",
        scenario.c_str(), Joined(check.Received, 0).c_str(), Joined(check.Expected, 0).c_str());
    return false;
}

void PrintBacklog(const TBacklogFigures& figures, const std::vector<TSpoolJob>& jobs) {
    int lines = 0;
    for (const TSpoolJob& job : jobs) {
        lines += job.BillLines;
    }
    const std::array<int, PrinterCount> documents = DocumentsOf(jobs);
    const int total = documents[Kassa] + documents[Kitchen] + documents[Bar] + documents[Control];
    const auto busiest = std::max_element(figures.Busy.begin(), figures.Busy.end());
    TFigureTable table("Backlog: " + std::to_string(jobs.size()) + " jobs, " +
                       std::to_string(total) + " documents pending at the start");
    table.Add("first document received, from the service's start", Fixed(figures.FirstDocument),
              "its first queue check");
    table.Add("all jobs marked printed, from the service's start", Fixed(figures.AllMarked));
    table.Add("all jobs marked printed, from the first document",
              Fixed(figures.AllMarked - figures.FirstDocument),
              "floor " + Fixed(figures.Floor) + " = 2 s x " + std::to_string(jobs.size()) +
                  " jobs + 0.5 s x " + std::to_string(lines) + " bill lines");
    table.Add("last document out, from the service's start", Fixed(figures.LastOut));
    table.Add("busiest printer's busy time (" +
                  std::string(SpoolPrinterNames[busiest - figures.Busy.begin()]) + ")",
              Fixed(*busiest));
    table.Add("busy time KASSA / KITCHEN / BAR / CONTROL", Joined(figures.Busy, 1),
              Joined(documents, 0) + " documents");
    table.Print();
}

void PrintOutage(const TOutageFigures& figures, std::size_t jobs, int lines) {
    std::vector<double> out = figures.OthersOut;
    std::sort(out.begin(), out.end());
    TFigureTable table("KITCHEN offline: " + std::to_string(jobs) +
                       " jobs with a kitchen ticket queued, one every " +
                       Fixed(figures.PacingSeconds) + " s; then KITCHEN back");
    table.Add("each job's BAR and CONTROL documents out, from its insertion: min - max",
              Fixed(out.front()) + " - " + Fixed(out.back()),
              "median " + Fixed(bench::Median(out)) + ", 90% within " +
                  Fixed(out[std::min(out.size() - 1, out.size() * 9 / 10)]));
    table.Add("KITCHEN back: the service heard it online, from its return",
              figures.KitchenAsked ? Fixed(*figures.KitchenAsked) : std::string("never"));
    table.Add("KITCHEN back: its waiting tickets out, from its return", Fixed(figures.KitchenDrain),
              Fixed(figures.KitchenPrinting) + " their printing time");
    table.Add(
        "guest bill queued " + Fixed(figures.BillAfter) +
            " s after the return: out on KASSA, from its insertion",
        Fixed(figures.BillOut),
        Fixed(figures.BillPauses) + " its pauses (0.5 s x " + std::to_string(lines) + " lines)");
    table.Add("every job marked printed, from KITCHEN's return", Fixed(figures.AllMarked));
    table.Print();
    std::printf(
        "Each outage job in queue order, from its insertion to its BAR and CONTROL "
        "documents out (s):");
    for (std::size_t i = 0; i < figures.OthersOut.size(); ++i) {
        std::printf("%s%s", i % 15 == 0 ? "\n   " : " ", Fixed(figures.OthersOut[i]).c_str());
    }
    std::printf("\n");
}

int Run(const TOptions& options, const std::string& host, int port) {
    const TSpoolWorkload workload = MakeSpoolWorkload();
    LoadRestaurant(host, port, workload);
    std::filesystem::create_directories(options.Run.Work);

    TSpoolPrinters printers(options.Speed);
    TSpoolDatabase database(host, port, Database);
    const TSpoolClock::time_point start = TSpoolClock::now();
    TServiceProcess service(options.Run.Program,
                            ServiceArguments(host, port, Database, "off", printers.Uris()),
                            options.Run.Work);
    TSpoolRig rig{database, printers, service, start};
    std::printf(
        "spool_bench: %s, 4 printers at %d mm/s, printer_timer 2; the service's log: "
        "%s\n\n",
        options.Run.Program.c_str(), options.Speed, service.LogPath().c_str());
    std::fflush(stdout);

    const TBacklogFigures backlog = RunBacklog(rig, workload.Backlog);
    PrintBacklog(backlog, workload.Backlog);
    std::printf("\n");
    const TOutageFigures outage =
        RunKitchenOutage(rig, workload.Outage, workload.Bill,
                         std::chrono::milliseconds(std::lround(options.Pacing * 1000)),
                         std::chrono::milliseconds(std::lround(options.BillAfter * 1000)));
    PrintOutage(outage, workload.Outage.size(), workload.Bill.BillLines);
    const bool backlogRight = ReportDocuments("backlog", backlog.Documents);
    const bool outageRight = ReportDocuments("KITCHEN outage", outage.Documents);
    return backlogRight && outageRight ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    const std::vector<TBenchOption> known = OptionsOf(options);
    const bool right =
        ParseCommandLine(argc, argv, "vx26-spool-bench", options.Run, known) && InRange(options);
    return BenchMain("spool_bench", known, right,
                     [&](const std::string& host, int port) { return Run(options, host, port); });
}
