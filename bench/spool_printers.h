#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/spool_workload.h"
#include "tests/support/escpos_emulator.h"

namespace bench {

using TSpoolClock = std::chrono::steady_clock;
// Documents received by each printer.
using TPrinterCounts = std::array<std::size_t, PrinterCount>;

// The four receipt printers of the benchmark, emulated at one print speed on free loopback ports,
// with what each was sent and when it came out.
class TSpoolPrinters {
public:
    explicit TSpoolPrinters(double millimetresPerSecond);

    // escpos://127.0.0.1:PORT, by index.
    std::vector<std::string> Uris() const;
    void SetState(TSpoolPrinter printer, test_support::TEscPosState state);
    // The printer itself, for what else a benchmark changes or counts on it.
    test_support::TEscPosEmulator& Emulator(TSpoolPrinter printer) { return *FEmulators[printer]; }

    TPrinterCounts Counts() const;
    // The documents a printer received after the first `from`.
    std::vector<test_support::TEscPosReceived> Since(TSpoolPrinter printer, std::size_t from) const;
    // The status queries the printer answered "online" so far, documents or not.
    std::size_t OnlineAnswers(TSpoolPrinter printer) const;
    // Each printer received at least the documents expected after the counts given, and all it
    // received are out by now.
    bool AllOut(const TPrinterCounts& from, const std::array<int, PrinterCount>& expected) const;

private:
    std::array<std::unique_ptr<test_support::TEscPosEmulator>, PrinterCount> FEmulators;
};

// Seconds from one time to another.
double SecondsBetween(TSpoolClock::time_point from, TSpoolClock::time_point to);
// How long the printer printed them: the sum of their printing times.
double BusySeconds(const std::vector<test_support::TEscPosReceived>& documents);
// When the last of them came out; the time given when there are none.
TSpoolClock::time_point LastOut(const std::vector<test_support::TEscPosReceived>& documents,
                                TSpoolClock::time_point none);

}  // namespace bench
