#include "app/printing/printer_watch.h"

#include <utility>

namespace app {

TPrinterWatch::TPrinterWatch(Probe probe, std::function<Clock::time_point()> now, bool threads,
                             std::function<void()> found)
    : FProbe(std::move(probe)), FNow(std::move(now)), FFound(std::move(found)), FThreads(threads) {}

TPrinterWatch::~TPrinterWatch() {
    for (TWatcher& watcher : FWatchers) {
        watcher.Thread.request_stop();
    }
    FWatchers.clear();
}

void TPrinterWatch::Down(int printer, const QString& cause) {
    Reap();
    const auto [down, added] = FDown.try_emplace(printer, TDown{FNow(), cause});
    if (!added) {
        down->second.Cause = cause;
        // Still watched unless a probe found it ready since.
        if (!std::exchange(down->second.Ready, false)) {
            return;
        }
    }
    if (FThreads) {
        StartWatching(printer);
    }
}

bool TPrinterWatch::FoundReady(int printer) const {
    const auto found = FDown.find(printer);
    return found != FDown.end() && found->second.Ready;
}

bool TPrinterWatch::Ready(int printer) const {
    try {
        return FProbe(printer).Ready;
    } catch (...) {
        return false;
    }
}

void TPrinterWatch::StartWatching(int printer) {
    // A thread still ending after the printer was last up is left to end.
    StopWatching(printer);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    FWatchers.push_back(
        {printer, finished, std::jthread([this, printer, finished](const std::stop_token& stop) {
             Watch(printer, stop);
             *finished = true;
         })});
}

void TPrinterWatch::Up(int printer) {
    FDown.erase(printer);
    StopWatching(printer);
    const std::lock_guard lock(FMutex);
    FBack.erase(printer);
}

TPrinterWatch::Clock::duration TPrinterWatch::DownFor(int printer) const {
    const auto found = FDown.find(printer);
    return found == FDown.end() ? Clock::duration::zero() : FNow() - found->second.Since;
}

QString TPrinterWatch::Cause(int printer) const {
    const auto found = FDown.find(printer);
    return found == FDown.end() ? QString() : found->second.Cause;
}

std::vector<int> TPrinterWatch::TakeBack() {
    std::set<int> back;
    {
        const std::lock_guard lock(FMutex);
        back.swap(FBack);
    }
    std::vector<int> taken;
    for (int printer : back) {
        const auto down = FDown.find(printer);
        if (down != FDown.end() && !down->second.Ready) {
            down->second.Ready = true;
            taken.push_back(printer);
        }
    }
    Reap();
    return taken;
}

void TPrinterWatch::ProbeNow() {
    for (const auto& [printer, down] : FDown) {
        if (!down.Ready && Ready(printer)) {
            const std::lock_guard lock(FMutex);
            FBack.insert(printer);
        }
    }
}

void TPrinterWatch::Watch(int printer, const std::stop_token& stop) {
    std::unique_lock lock(FMutex);
    for (;;) {
        // Wakes early only to stop.
        FWake.wait_for(lock, stop, ProbeInterval, [] { return false; });
        if (stop.stop_requested()) {
            return;
        }
        lock.unlock();
        const bool ready = Ready(printer);
        lock.lock();
        if (stop.stop_requested()) {
            return;
        }
        if (ready) {
            FBack.insert(printer);
            // Told without the lock: the owner collects under its own lock, which it may hold
            // while it takes ours.
            lock.unlock();
            if (FFound) {
                FFound();
            }
            return;
        }
    }
}

void TPrinterWatch::StopWatching(int printer) {
    for (TWatcher& watcher : FWatchers) {
        if (watcher.Printer == printer) {
            watcher.Thread.request_stop();
            watcher.Printer = -1;
        }
    }
}

void TPrinterWatch::Reap() {
    std::erase_if(FWatchers, [](const TWatcher& watcher) { return watcher.Finished->load(); });
}

}  // namespace app
