// How the print service watches its printers, driven only from outside: the database's rows,
// four emulated receipt printers whose state the benchmark changes at known moments, and the
// service's own program with its status page.
//
//   watch_bench VX26 [--repeats N] [--bound SECONDS] [--count SECONDS] [--speed MM_PER_S]
//                    [--seed N] [--work DIR]
//
// VX26 is the program measured (the release build's). Printers KASSA, KITCHEN, BAR and CONTROL
// (indexes 0 to 3, as db/sample.sql's printers rows have them) print at 200 mm/s unless told.
// Three scenarios, on one run of the service:
// - nothing to print for count seconds (60): the connections and status questions each printer
//   got, per minute;
// - an idle printer out of paper (KASSA), with its cover open (KITCHEN), switched off (BAR) and
//   with its roll near its end (CONTROL), each repeats times (5) at a random moment of the
//   service's idle period: seconds until /status.json and /metrics show it;
// - KITCHEN (with Automatic Status Back) and BAR (without) out of paper with a ticket waiting,
//   the paper back at a random moment of the service's wait: seconds until the page shows the
//   printer up and until the ticket arrives and is out.
// Every wait for the service ends at bound seconds (30): a change the service does not show by
// then is reported as such and not tried again. Reads the server from TEST_MYSQL_HOST and
// TEST_MYSQL_PORT (scripts/mariadb-sandbox env), loads db/schema.sql and db/sample.sql with the
// mariadb client into a database of its own, and keeps the service's log in the work directory.
// Exits 1 when the service ended or did not come back to where a scenario goes on from.
#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <tuple>

#include "bench/bench_command.h"
#include "bench/figure_table.h"
#include "bench/measure.h"
#include "bench/service_process.h"
#include "bench/spool_database.h"
#include "bench/spool_printers.h"
#include "bench/spool_workload.h"
#include "bench/status_page.h"
#include "bench/watch_scenarios.h"

namespace {

using namespace bench;

constexpr const char* Database = "vx26_bench_watch";
// Orders of one dish each: a kitchen ticket alone (printers row 2, KITCHEN), a bar ticket alone
// (3, BAR). Control copies are off, so each job prints on that printer only.
constexpr int KitchenOrder = 401;
constexpr int BarOrder = 402;

struct TOptions {
    TBenchRun Run;
    int Repeats = 5;
    int Bound = 30;
    int Count = 60;
    int Speed = 200;
    unsigned Seed = 26;
};

// The options, each setting its field of the options given.
std::vector<TBenchOption> OptionsOf(TOptions& options) {
    const auto number = [](int& field) {
        return [&field](const std::string& value) { field = std::stoi(value); };
    };
    return {
        {"--repeats", "N", number(options.Repeats)},
        {"--bound", "SECONDS", number(options.Bound)},
        {"--count", "SECONDS", number(options.Count)},
        {"--speed", "MM_PER_S", number(options.Speed)},
        {"--seed", "N",
         [&](const std::string& value) { options.Seed = unsigned(std::stoul(value)); }},
    };
}

bool InRange(const TOptions& options) {
    return options.Repeats >= 1 && options.Repeats <= 100 && options.Bound >= 5 &&
           options.Bound <= 600 && options.Count >= 10 && options.Count <= 3600 &&
           options.Speed >= 1 && options.Speed <= 1000;
}

// The restaurant of db/sample.sql without its jobs, with an order for KITCHEN alone and one for
// BAR alone, a check every 2 s and no control copies.
void LoadRestaurant(const std::string& host, int port) {
    LoadSampleRestaurant(host, port, Database);
    TSpoolDatabase database(host, port, Database);
    database.Execute("DELETE FROM print");
    database.Execute("UPDATE settings SET value='2' WHERE name='printer_timer'");
    database.Execute("UPDATE settings SET value='0' WHERE name='control_printer'");
    for (const auto& [order, dish, printer] : {std::tuple{KitchenOrder, 2, 2}, {BarOrder, 7, 3}}) {
        database.Execute(
            "INSERT INTO zakaz (id, date_open, podzakaz, status, tables, waitres) VALUES (" +
            std::to_string(order) + ", 1765375200, 1, 'open', 1, '')");
        database.Execute(
            "INSERT INTO podzakaz (zakaz, podzakaz, menu, kolvo, price, printer) "
            "VALUES (" +
            std::to_string(order) + ", 1, " + std::to_string(dish) + ", 1, 900, " +
            std::to_string(printer) + ")");
    }
}

// "min / median / max" of the seconds.
std::string Spread(const std::vector<double>& seconds) {
    const auto [least, most] = std::minmax_element(seconds.begin(), seconds.end());
    return Fixed(*least, 2) + " / " + Fixed(Median(seconds), 2) + " / " + Fixed(*most, 2);
}

// The spread of the tries in which it showed, and the one in which it did not.
std::string Figures(const std::vector<double>& seconds, int tries,
                    const std::optional<std::string>& missed) {
    if (!missed) {
        return Spread(seconds);
    }
    const std::string shown =
        seconds.empty() ? std::string()
                        : Spread(seconds) + " in " + std::to_string(seconds.size()) + " tries; ";
    return shown + "try " + std::to_string(tries) + ": " + *missed;
}

void PrintIdleLoad(const TIdleLoad& load) {
    const double minutes = load.Seconds / 60;
    std::array<double, PrinterCount> connections = {};
    std::array<double, PrinterCount> questions = {};
    std::array<double, PrinterCount> asb = {};
    for (int printer = 0; printer < PrinterCount; ++printer) {
        const test_support::TEscPosExchanges& exchanges = load.Exchanges[printer];
        connections[printer] = exchanges.Connections / minutes;
        for (const int asked : exchanges.StatusQueries) {
            questions[printer] += asked / minutes;
        }
        asb[printer] = exchanges.AsbCommands / minutes;
    }
    TFigureTable table(
        "Nothing to print for " + Fixed(load.Seconds, 0) + " s: exchanges per printer per minute",
        "KASSA / KITCHEN / BAR / CONTROL");
    table.Add("connections", Joined(connections, 1),
              Fixed(60.0 / double(IdlePeriod.count()), 0) + " at a look every " +
                  std::to_string(IdlePeriod.count()) + " s");
    table.Add("status questions (DLE EOT n)", Joined(questions, 1), "3 a look");
    table.Add("ASB commands (GS a)", Joined(asb, 1));
    table.Print();
}

void PrintIdleChanges(const std::vector<TIdleChangeFigures>& changes, int repeats) {
    TFigureTable table("Idle printer changed at a random moment of the " +
                           std::to_string(IdlePeriod.count()) + " s period, " +
                           std::to_string(repeats) + " tries: from the change until shown",
                       "s: min / median / max");
    for (const TIdleChangeFigures& change : changes) {
        const std::string what = change.Change + " (" + SpoolPrinterNames[change.Printer] + "), " +
                                 change.Shown + " in ";
        const std::string target =
            "target " + Fixed(double(IdlePeriod.count()) + change.Telling + 0.5) +
            (change.Telling > 0
                 ? " (idle period + " + Fixed(change.Telling, 1) + " s unanswered connect + 0.5 s)"
                 : std::string(" (idle period + 0.5 s)"));
        table.Add(what + "/status.json",
                  Figures(change.Page.Seconds, change.Tries, change.Page.Missed), target);
        table.Add(what + "/metrics",
                  Figures(change.Metrics.Seconds, change.Tries, change.Metrics.Missed), target);
    }
    table.Print();
}

void PrintPaperBack(const std::vector<TPaperBackFigures>& printers, int repeats) {
    TFigureTable table(
        "Paper back on a printer down with a ticket waiting, at a random moment of "
        "the service's " +
            std::to_string(DownWatch.count()) + " s wait, " + std::to_string(repeats) +
            " tries: from the paper's return",
        "s: min / median / max");
    for (const TPaperBackFigures& figures : printers) {
        const std::string what = std::string(SpoolPrinterNames[figures.Printer]) +
                                 (figures.Asb ? " (with ASB): " : " (without ASB): ");
        table.Add(what + "up on /status.json", Figures(figures.Up, figures.Tries, figures.Missed),
                  "target 1.0");
        table.Add(what + "the ticket arrives",
                  Figures(figures.Received, figures.Tries, figures.Missed));
        table.Add(what + "the ticket out", Figures(figures.Out, figures.Tries, figures.Missed),
                  "target 1.5; printing " +
                      (figures.Printing.empty() ? std::string("-") : Spread(figures.Printing)));
    }
    table.Print();
    for (const TPaperBackFigures& figures : printers) {
        const test_support::TEscPosExchanges& asked = figures.Exchanges;
        const int questions = asked.StatusQueries[0] + asked.StatusQueries[1] +
                              asked.StatusQueries[2] + asked.StatusQueries[3];
        std::printf(
            "%s while down (%s s in all): %d connections, %d status questions, %d ASB "
            "commands, %d ASB blocks\n",
            SpoolPrinterNames[figures.Printer], Fixed(figures.DownSeconds).c_str(),
            asked.Connections, questions, asked.AsbCommands, asked.AsbBlocks);
    }
    std::fflush(stdout);
}

int Run(const TOptions& options, const std::string& host, int port) {
    LoadRestaurant(host, port);
    std::filesystem::create_directories(options.Run.Work);
    TSpoolPrinters printers(options.Speed);
    TSpoolDatabase database(host, port, Database);
    TServiceProcess service(options.Run.Program,
                            ServiceArguments(host, port, Database, "127.0.0.1:0", printers.Uris()),
                            options.Run.Work);
    TStatusPage page = TStatusPage::Of(service, std::chrono::seconds(options.Bound));
    std::mt19937 random(options.Seed);
    TWatchRig rig{database, printers, service, page, random, std::chrono::seconds(options.Bound)};
    std::printf("watch_bench: %s, 4 printers at %d mm/s, seed %u; the service's log: %s\n\n",
                options.Run.Program.c_str(), options.Speed, options.Seed,
                service.LogPath().c_str());
    std::fflush(stdout);

    PrintIdleLoad(CountIdleExchanges(rig, std::chrono::seconds(options.Count)));
    std::printf("\n");
    PrintIdleChanges(RunIdleChanges(rig, options.Repeats), options.Repeats);
    std::printf("\n");
    const TSpoolJob kitchenTicket{"podzakaz", KitchenOrder, 1};
    const TSpoolJob barTicket{"podzakaz", BarOrder, 1};
    PrintPaperBack({RunPaperBack(rig, Kitchen, kitchenTicket, true, options.Repeats),
                    RunPaperBack(rig, Bar, barTicket, false, options.Repeats)},
                   options.Repeats);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The status page is read with Qt's sockets.
    QCoreApplication application(argc, argv);
    TOptions options;
    const std::vector<TBenchOption> known = OptionsOf(options);
    const bool right =
        ParseCommandLine(argc, argv, "vx26-watch-bench", options.Run, known) && InRange(options);
    return BenchMain("watch_bench", known, right,
                     [&](const std::string& host, int port) { return Run(options, host, port); });
}
