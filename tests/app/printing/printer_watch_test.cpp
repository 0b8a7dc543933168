#include "app/printing/printer_watch.h"

#include <gtest/gtest.h>

#include <string>

#include "app/printing/printer_routing.h"

namespace {

using namespace std::chrono_literals;
using app::TBackupPrinter;
using app::TPrinterRouting;
using app::TPrinterWatch;
using Clock = TPrinterWatch::Clock;

// A printer that failed is down until a document succeeds on it: an answer that it is ready only
// lets it be tried, and a failure after that keeps the time of the first.
TEST(PrinterWatch, APrinterIsDownUntilADocumentSucceedsOnIt) {
    Clock::time_point now{};
    TPrinterWatch watch([&] { return now; });
    watch.Down(2, "paper end");
    now += 30s;
    watch.Down(2, "cover open");
    now += 15s;
    EXPECT_TRUE(watch.IsDown(2));
    EXPECT_EQ(watch.DownFor(2), 45s);
    EXPECT_EQ(watch.Cause(2), "cover open");
    EXPECT_FALSE(watch.FoundReady(2));

    watch.Ready(2);
    EXPECT_TRUE(watch.FoundReady(2));
    EXPECT_TRUE(watch.IsDown(2));
    // It answers, and fails its document again: still down since the first failure.
    now += 10s;
    watch.Down(2, "no completion answer within 5 s");
    EXPECT_FALSE(watch.FoundReady(2));
    EXPECT_EQ(watch.DownFor(2), 55s);

    watch.Up(2);
    EXPECT_FALSE(watch.IsDown(2));
    EXPECT_FALSE(watch.FoundReady(2));
    EXPECT_EQ(watch.DownFor(2), Clock::duration::zero());
    EXPECT_EQ(watch.Cause(2), "");
    // A printer that is up is not "found ready": there is nothing to find.
    watch.Ready(1);
    EXPECT_FALSE(watch.IsDown(1));
    EXPECT_FALSE(watch.FoundReady(1));
}

// A document for a printer that is down waits, unless the restaurant named a backup: once the
// printer has been down for the backup's delay, the backup takes it while it is up itself.
TEST(PrinterRouting, ABackupTakesOverAfterItsDelayWhileItIsUp) {
    Clock::time_point now{};
    TPrinterWatch watch([&] { return now; });
    const TPrinterRouting routing({{2, TBackupPrinter{0, 60s}}}, watch);
    const auto route = [&](int printer) {
        const std::optional<TPrinterRouting::TRoute> found = routing.Route(printer);
        return found ? std::to_string(found->Printer) + (found->Backup ? " backup" : "")
                     : std::string("wait");
    };
    EXPECT_EQ(route(2), "2");
    watch.Down(2, "paper end");
    watch.Down(1, "paper end");
    EXPECT_EQ(route(2), "wait");
    EXPECT_EQ(route(1), "wait") << "no backup named";
    now += 59s;
    EXPECT_EQ(route(2), "wait");
    now += 1s;
    EXPECT_EQ(route(2), "0 backup");
    watch.Down(0, "cover open");
    EXPECT_EQ(route(2), "wait") << "the backup is down itself";
    watch.Up(0);
    EXPECT_EQ(route(2), "0 backup");
    watch.Up(2);
    EXPECT_EQ(route(2), "2");
}

// Where a document for printer 2 (backup 0 after 60 s) goes, by the state of both printers and
// the tries of the document that may have come out without a confirmation.
TEST(PrinterRouting, ADocumentNotConfirmedAfterARepeatGoesOnlyToTheBackup) {
    enum class T { Up, Down, FoundReady };
    const struct {
        T Printer;
        std::chrono::seconds DownFor;
        T Backup;
        int Tries;
        const char* Route;
        bool Waited = false;
    } cases[] = {
        {T::Up, 0s, T::Up, 0, "2"},
        {T::Up, 0s, T::Up, 1, "2 repeat"},
        {T::Up, 0s, T::Up, 2, "0 backup"},
        {T::Up, 0s, T::Down, 2, "wait"},
        {T::Up, 0s, T::FoundReady, 2, "0 backup"},
        {T::Up, 0s, T::Up, 3, "wait"},
        {T::Down, 10s, T::Up, 0, "wait"},
        {T::FoundReady, 10s, T::Up, 0, "2"},
        {T::FoundReady, 10s, T::Up, 1, "2 repeat"},
        {T::FoundReady, 10s, T::Up, 2, "0 backup"},
        {T::Down, 60s, T::Up, 0, "0 backup"},
        {T::Down, 60s, T::Up, 1, "0 backup"},
        // Past the delay a printer found ready again is tried with what never waited for it,
        // so that it can show it prints; the rest goes to the backup.
        {T::FoundReady, 60s, T::Up, 0, "2"},
        {T::FoundReady, 60s, T::Up, 0, "0 backup", true},
        {T::FoundReady, 10s, T::Up, 0, "2", true},
        {T::FoundReady, 60s, T::Up, 1, "0 backup"},
        {T::FoundReady, 60s, T::Down, 1, "2 repeat"},
        {T::Down, 60s, T::Down, 0, "wait"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.Printer)) + " for " + std::to_string(c.DownFor.count()) +
                     " s, backup " + std::to_string(int(c.Backup)) + ", tries " +
                     std::to_string(c.Tries) + (c.Waited ? ", waited" : ""));
        Clock::time_point now{};
        TPrinterWatch watch([&] { return now; });
        for (const auto& [printer, state] : {std::pair{2, c.Printer}, std::pair{0, c.Backup}}) {
            if (state != T::Up) {
                watch.Down(printer, "offline");
            }
            if (state == T::FoundReady) {
                watch.Ready(printer);
            }
        }
        now += c.DownFor;
        const TPrinterRouting routing({{2, TBackupPrinter{0, 60s}}}, watch);
        const std::optional<TPrinterRouting::TRoute> found = routing.Route(2, c.Tries, c.Waited);
        const std::string route = found
                                      ? std::to_string(found->Printer) + (found->Backup ? " backup"
                                                                          : c.Tries > 0 ? " repeat"
                                                                                        : "")
                                      : "wait";
        EXPECT_EQ(route, c.Route);
    }
}

}  // namespace
