#pragma once

#include <array>
#include <string>
#include <vector>

namespace bench {

// The printers of db/sample.sql's printers rows, by the index their port names.
enum TSpoolPrinter { Kassa, Kitchen, Bar, Control, PrinterCount };
extern const std::array<const char*, PrinterCount> SpoolPrinterNames;

// A print job the benchmark queues, and what it brings.
struct TSpoolJob {
    std::string Type;  // podzakaz, predcheck or zakaz_close
    int Order = 0;
    int Batch = 0;  // podzakaz only
    // The documents it prints on each printer, control copies included.
    std::array<int, PrinterCount> Documents = {};
    // The dish lines of a guest bill: the service pauses 500 ms after each.
    int BillLines = 0;
};

// The print row that queues the job.
std::string QueueStatement(const TSpoolJob& job);

// The restaurant of db/sample.sql with orders of its own, and the jobs of both scenarios.
struct TSpoolWorkload {
    // Orders, their items and payments, loaded before the service starts.
    std::vector<std::string> Rows;
    // 60 jobs pending when the service starts: kitchen and bar batches with their control
    // tickets, guest bills and closing receipts, as a busy evening queues them.
    std::vector<TSpoolJob> Backlog;
    // 60 batches with a kitchen ticket each (every other one with a bar ticket too), queued
    // one by one while KITCHEN is offline.
    std::vector<TSpoolJob> Outage;
    // A guest bill queued once KITCHEN is back.
    TSpoolJob Bill;
};

TSpoolWorkload MakeSpoolWorkload();

// Documents of the jobs on each printer.
std::array<int, PrinterCount> DocumentsOf(const std::vector<TSpoolJob>& jobs);

}  // namespace bench
