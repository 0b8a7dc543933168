#include "app/status/printer_states.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using app::TPrinterState;

app::TPrinterReading Reading(const char* reported, bool down = false, const char* cause = "",
                             std::optional<int> backup = std::nullopt) {
    app::TPrinterReading reading{
        QStringLiteral("escpos://10.0.0.6"), QString::fromUtf8(reported), {}};
    reading.Standing.Down = down;
    reading.Standing.DownFor = down ? 30s : 0s;
    reading.Standing.Cause = QString::fromUtf8(cause);
    reading.Standing.Backup = backup;
    return reading;
}

// A printer that is down is down for the reason it gives now (the printer watch keeps asking
// it), else for the cause of its failure; one that printers report nothing of is ready once a
// document came out on it.
TEST(PrinterStates, TheStateComesFromWhatThePrinterSaidAndHowTheDeliveryStandsWithIt) {
    const struct {
        app::TPrinterReading reading;
        bool printing;
        bool printedBefore;
        TPrinterState state;
    } cases[] = {
        {Reading(""), false, false, TPrinterState::Unknown},
        {Reading(""), false, true, TPrinterState::Ready},
        {Reading("online"), false, false, TPrinterState::Ready},
        {Reading("paper near end"), false, true, TPrinterState::PaperLow},
        {Reading("online"), true, true, TPrinterState::Printing},
        {Reading("paper end", true, "paper end"), true, true, TPrinterState::Printing},
        {Reading("paper end", true, "paper end"), false, true, TPrinterState::PaperEnd},
        // Down for paper, then the cover was opened to change the roll.
        {Reading("cover open", true, "paper end"), false, true, TPrinterState::CoverOpen},
        {Reading("unreachable", true, "cannot connect: Connection refused"), false, true,
         TPrinterState::Unreachable},
        {Reading("no answer", true, "no status answer within 1000 ms"), false, true,
         TPrinterState::Unreachable},
        // A queue of the system reports nothing: the cause tells.
        {Reading("", true, "offline after printing"), false, true, TPrinterState::Offline},
        {Reading("", true, "the queue refused the job"), false, true, TPrinterState::Unreachable},
        // A CUPS queue paused or refusing jobs reports it in its own words.
        {Reading("stopped: Paused", true, "stopped: Paused"), false, true, TPrinterState::Offline},
        {Reading("not accepting jobs: Rejecting Jobs", true, "not accepting jobs: Rejecting Jobs"),
         false, true, TPrinterState::Offline},
        {Reading("no such queue", true, "no such queue"), false, true,
         TPrinterState::Unreachable},
        // Probed fine but not yet taken back: still down, for its cause.
        {Reading("online", true, "paper end"), false, true, TPrinterState::PaperEnd},
        {Reading("paper end", true, "paper end", 3), false, true, TPrinterState::OnBackup},
        // A test print that failed leaves the printer's report without the watch.
        {Reading("paper end"), false, true, TPrinterState::PaperEnd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::StateOf(c.reading, c.printing, c.printedBefore), c.state)
            << c.reading.Reported.toStdString() << " / " << c.reading.Standing.Cause.toStdString()
            << " printing " << c.printing;
    }
}

}  // namespace
