#include "app/printing/printer_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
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

// A printer that failed is down until a probe finds it ready and the owner takes that in; only
// printers that are down are probed.
TEST(PrinterWatch, APrinterIsDownUntilAProbeFindsItReady) {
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

    printers.Ready[2] = true;
    watch.ProbeNow();
    EXPECT_TRUE(watch.IsDown(2)) << "until the owner takes it in";
    EXPECT_EQ(watch.TakeBack(), std::vector<int>{2});
    EXPECT_FALSE(watch.IsDown(2));
    EXPECT_EQ(watch.DownFor(2), Clock::duration::zero());
    EXPECT_EQ(watch.Cause(2), "");
    EXPECT_TRUE(watch.TakeBack().empty());

    // A printer that printed in the meantime is up, whatever a probe found before.
    watch.Down(1, "offline");
    printers.Ready[1] = true;
    watch.ProbeNow();
    watch.Up(1);
    EXPECT_TRUE(watch.TakeBack().empty());
    EXPECT_FALSE(watch.IsDown(1));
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

}  // namespace
