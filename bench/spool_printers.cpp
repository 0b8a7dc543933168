/*
 * Runs one ESC/POS emulator per TSpoolPrinter on a loopback TCP port, all at one print speed, and
 * answers questions from their records. A benchmark takes Counts() as a mark before a scenario and
 * later hands it to Since or AllOut, so that only documents received after the mark count. AllOut
 * treats a printer as done once it has the expected number of new documents and the latest of
 * their Finished times is not after now, so documents still printing keep the wait going.
 */
#include "bench/spool_printers.h"

#include <algorithm>
#include <cstdio>

namespace bench {

using test_support::TEscPosEmulator;
using test_support::TEscPosReceived;

namespace {

// A status byte as the emulator's log writes it.
std::string StatusText(std::uint8_t byte) {
    char text[4];
    // "%02X" gives two upper-case hex digits, e.g. byte 0x0A becomes "0A"; the four-char buffer
    // holds them and the terminator.
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

}  // namespace

TSpoolPrinters::TSpoolPrinters(double millimetresPerSecond) {
    for (auto& emulator : FEmulators) {
        emulator = TEscPosEmulator::OnTcp();
        emulator->SetPrintSpeed(millimetresPerSecond);
    }
}

std::vector<std::string> TSpoolPrinters::Uris() const {
    std::vector<std::string> uris;
    for (const auto& emulator : FEmulators) {
        // Index i of the result is printer i in the enum's order, since FEmulators is indexed the
        // same way.
        uris.push_back("escpos://127.0.0.1:" + std::to_string(emulator->Port()));
    }
    return uris;
}

void TSpoolPrinters::SetState(TSpoolPrinter printer, test_support::TEscPosState state) {
    // The index is not checked, so only real printers, not PrinterCount, may be passed.
    FEmulators[printer]->SetState(state);
}

TPrinterCounts TSpoolPrinters::Counts() const {
    TPrinterCounts counts = {};
    for (int printer = 0; printer < PrinterCount; ++printer) {
        counts[printer] = FEmulators[printer]->Documents().size();
    }
    return counts;
}

std::vector<TEscPosReceived> TSpoolPrinters::Since(TSpoolPrinter printer, std::size_t from) const {
    std::vector<TEscPosReceived> documents = FEmulators[printer]->Documents();
    // The cut is clamped to the size, so a mark past the end gives an empty list: 5 documents with
    // from 7 leave none.
    documents.erase(documents.begin(),
                    documents.begin() + std::ptrdiff_t(std::min(from, documents.size())));
    return documents;
}

std::size_t TSpoolPrinters::OnlineAnswers(TSpoolPrinter printer) const {
    // The exact line the emulator logs when it answers status query 1 with its online byte; only
    // lines outside documents are counted, each exact match once.
    const std::string online = "status 1 -> " + StatusText(test_support::EscPosStatusByte(
                                                    test_support::TEscPosState::Online, 1));
    const std::vector<std::string> lines = FEmulators[printer]->CommandsOutsideDocuments();
    return std::size_t(std::count(lines.begin(), lines.end(), online));
}

bool TSpoolPrinters::AllOut(const TPrinterCounts& from,
                            const std::array<int, PrinterCount>& expected) const {
    const TSpoolClock::time_point now = TSpoolClock::now();
    for (int printer = 0; printer < PrinterCount; ++printer) {
        const std::vector<TEscPosReceived> documents = Since(TSpoolPrinter(printer), from[printer]);
        // With expected 0 and no new documents, LastOut returns now itself, which is not later
        // than now, so that printer passes.
        if (documents.size() < std::size_t(expected[printer]) || LastOut(documents, now) > now) {
            return false;
        }
    }
    return true;
}

double SecondsBetween(TSpoolClock::time_point from, TSpoolClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double BusySeconds(const std::vector<TEscPosReceived>& documents) {
    double busy = 0;
    for (const TEscPosReceived& document : documents) {
        busy += SecondsBetween(document.Printing.Started, document.Printing.Finished);
    }
    return busy;
}

TSpoolClock::time_point LastOut(const std::vector<TEscPosReceived>& documents,
                                TSpoolClock::time_point none) {
    if (documents.empty()) {
        return none;
    }
    TSpoolClock::time_point last = documents.front().Printing.Finished;
    for (const TEscPosReceived& document : documents) {
        last = std::max(last, document.Printing.Finished);
    }
    return last;
}

}  // namespace bench
