#include "app/printing/printer_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>

#include "app/printing/printer_routing.h"

namespace {

using namespace std::chrono_literals;
using app::TBackupPrinter;
using app::TPrinterHealth;
using app::TPrinterRouting;
using app::TPrinterWatch;
using Clock = TPrinterWatch::Clock;

// Printers whose readiness the test sets; counts the probes.
struct TProbedPrinters {
    TPrinterHealth Probe(int printer) {
        ++Probes;
        return {Ready[printer].load(), Ready[printer] ? "online" : "paper end"};
    }

    std::array<std::atomic<bool>, 4> Ready{};
    std::atomic<int> Probes{0};
};

// A printer that failed is down until a document succeeds on it: a probe that finds it ready
// only lets it be tried, and a failure after that keeps the time of the first; only printers
// that are down and not yet found ready are probed.
TEST(PrinterWatch, APrinterIsDownUntilADocumentSucceedsOnIt) {
    TProbedPrinters printers;
    Clock::time_point now{};
    TPrinterWatch watch([&](int printer) { return printers.Probe(printer); }, [&] { return now; },
                        false);
    watch.ProbeNow();
    EXPECT_EQ(printers.Probes, 0);

    watch.Down(2, "paper end");
    now += 30s;
    watch.Down(2, "cover open");
    now += 15s;
    EXPECT_TRUE(watch.IsDown(2));
    EXPECT_EQ(watch.DownFor(2), 45s);
    EXPECT_EQ(watch.Cause(2), "cover open");
    watch.ProbeNow();
    EXPECT_EQ(printers.Probes, 1);
    EXPECT_TRUE(watch.TakeBack().empty());
    EXPECT_FALSE(watch.FoundReady(2));

    printers.Ready[2] = true;
    watch.ProbeNow();
    EXPECT_FALSE(watch.FoundReady(2)) << "until the owner takes it in";
    EXPECT_EQ(watch.TakeBack(), std::vector<int>{2});
    EXPECT_TRUE(watch.FoundReady(2));
    EXPECT_TRUE(watch.IsDown(2));
    EXPECT_TRUE(watch.TakeBack().empty());
    const int probes = printers.Probes;
    watch.ProbeNow();
    EXPECT_EQ(printers.Probes, probes) << "found ready: not asked again";

    // It answers, and fails its document again: still down since the first failure, and
    // watched again.
    now += 10s;
    watch.Down(2, "no completion answer within 5 s");
    EXPECT_FALSE(watch.FoundReady(2));
    EXPECT_EQ(watch.DownFor(2), 55s);
    watch.ProbeNow();
    EXPECT_EQ(printers.Probes, probes + 1);
    EXPECT_EQ(watch.TakeBack(), std::vector<int>{2});

    watch.Up(2);
    EXPECT_FALSE(watch.IsDown(2));
    EXPECT_FALSE(watch.FoundReady(2));
    EXPECT_EQ(watch.DownFor(2), Clock::duration::zero());
    EXPECT_EQ(watch.Cause(2), "");

    // A printer that printed in the meantime is up, whatever a probe found before.
    watch.Down(1, "offline");
    printers.Ready[1] = true;
    watch.ProbeNow();
    watch.Up(1);
    EXPECT_TRUE(watch.TakeBack().empty());
    EXPECT_FALSE(watch.IsDown(1));
}

// A probe that raises (a printer's library throwing, memory running out) finds the printer not
// ready; on the watch's own threads it must not end the process.
TEST(PrinterWatch, AProbeThatRaisesFindsThePrinterDown) {
    std::atomic<int> probes = 0;
    const auto raising = [&](int) -> TPrinterHealth {
        ++probes;
        throw std::runtime_error("probe failed");
    };
    TPrinterWatch owned(raising, Clock::now, false);
    owned.Down(0, "unreachable");
    owned.ProbeNow();
    EXPECT_TRUE(owned.TakeBack().empty());
    EXPECT_TRUE(owned.IsDown(0));

    auto watch = std::make_unique<TPrinterWatch>(raising, Clock::now, true);
    watch->Down(1, "unreachable");
    const auto deadline = Clock::now() + 20s;
    while (probes < 3 && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(probes, 3) << "the thread goes on probing";
    EXPECT_TRUE(watch->TakeBack().empty());
    watch.reset();
}

// The watch's own threads ask every two seconds; a printer that comes back is found without the
// owner doing anything but taking it in, and stopping the watch stops them.
TEST(PrinterWatch, ItsThreadsFindAPrinterThatIsBack) {
    TProbedPrinters printers;
    auto watch = std::make_unique<TPrinterWatch>(
        [&](int printer) { return printers.Probe(printer); }, Clock::now, true);
    watch->Down(0, "unreachable");
    watch->Down(3, "paper end");
    printers.Ready[3] = true;
    std::vector<int> back;
    const auto deadline = Clock::now() + 20s;
    while (back.empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        back = watch->TakeBack();
    }
    EXPECT_EQ(back, std::vector<int>{3});
    EXPECT_TRUE(watch->IsDown(0));
    watch.reset();
    const int probes = printers.Probes;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(printers.Probes, probes);
}

// A document for a printer that is down waits, unless the restaurant named a backup: once the
// printer has been down for the backup's delay, the backup takes it while it is up itself.
TEST(PrinterRouting, ABackupTakesOverAfterItsDelayWhileItIsUp) {
    TProbedPrinters printers;
    Clock::time_point now{};
    TPrinterWatch watch([&](int printer) { return printers.Probe(printer); }, [&] { return now; },
                        false);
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
        TProbedPrinters printers;
        printers.Ready[0] = true;
        printers.Ready[2] = true;
        Clock::time_point now{};
        TPrinterWatch watch([&](int printer) { return printers.Probe(printer); },
                            [&] { return now; }, false);
        for (const auto& [printer, state] : {std::pair{2, c.Printer}, std::pair{0, c.Backup}}) {
            if (state != T::Up) {
                watch.Down(printer, "offline");
            }
        }
        now += c.DownFor;
        for (const auto& [printer, state] : {std::pair{2, c.Printer}, std::pair{0, c.Backup}}) {
            if (state != T::FoundReady) {
                printers.Ready[std::size_t(printer)] = false;
            }
        }
        watch.ProbeNow();
        watch.TakeBack();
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
