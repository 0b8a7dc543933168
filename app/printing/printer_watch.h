#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/printing/printer.h"

namespace app {

// Which printers are down, since when and why. A printer that failed is asked every two seconds,
// on a thread of its own, whether it could print again, so that what waits for it goes out the
// moment it is back rather than at a retry minutes later. An answer only lets the printer be
// tried again: it is up once a document succeeds on it, so a printer that answers and then fails
// its documents stays down from its first failure on. What the threads find takes effect when
// the owner collects it (TakeBack): the state the owner sees changes on its thread only.
class TPrinterWatch {
public:
    using Clock = std::chrono::steady_clock;
    // Asks a printer whether it could print now, within its limits; called on the watch's
    // threads, so it must be safe to call beside printing. One that raises counts as not ready.
    using Probe = std::function<TPrinterHealth(int printer)>;
    static constexpr std::chrono::seconds ProbeInterval{2};

    // Without threads nothing is probed until the owner calls ProbeNow. found is told, on a
    // watch's thread, each time a probe found a printer ready, for the owner to collect it soon.
    TPrinterWatch(Probe probe, std::function<Clock::time_point()> now, bool threads,
                  std::function<void()> found = nullptr);
    // Stops the probing; a probe under way ends within its printer's limits.
    ~TPrinterWatch();

    TPrinterWatch(const TPrinterWatch&) = delete;
    TPrinterWatch& operator=(const TPrinterWatch&) = delete;

    // The printer failed now, for that cause; it is watched until a probe finds it ready. A
    // printer already down keeps the time it went down, takes the new cause and is watched
    // again.
    void Down(int printer, const QString& cause);
    // A document succeeded on the printer: it is up and no longer watched.
    void Up(int printer);
    bool IsDown(int printer) const { return FDown.contains(printer); }
    // Whether a probe found the printer, down, ready since it last failed: it may be tried.
    bool FoundReady(int printer) const;
    // How long the printer has been down; zero while it is up.
    Clock::duration DownFor(int printer) const;
    // Why it went down; empty while it is up.
    QString Cause(int printer) const;
    // The printers that probes found ready since the last call, in ascending order: from now on
    // they may be tried (FoundReady), and are down until a document succeeds on them.
    std::vector<int> TakeBack();
    // One probe of every printer that is down, on the caller's thread: what the threads do every
    // ProbeInterval.
    void ProbeNow();

private:
    struct TDown {
        Clock::time_point Since;
        QString Cause;
        bool Ready = false;
    };
    struct TWatcher {
        int Printer = -1;
        std::shared_ptr<std::atomic<bool>> Finished;
        std::jthread Thread;
    };

    void Watch(int printer, const std::stop_token& stop);
    // Whether the printer answers that it is ready; a probe that raises answers no.
    bool Ready(int printer) const;
    void StartWatching(int printer);
    void StopWatching(int printer);
    // Forgets the threads that have ended.
    void Reap();

    Probe FProbe;
    std::function<Clock::time_point()> FNow;
    std::function<void()> FFound;
    bool FThreads;
    // The owner's view.
    std::map<int, TDown> FDown;
    // What the threads found, for the owner to collect.
    std::mutex FMutex;
    std::condition_variable_any FWake;
    std::set<int> FBack;
    // Last: the threads end before anything they use goes.
    std::vector<TWatcher> FWatchers;
};

}  // namespace app
