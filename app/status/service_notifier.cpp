/*
 * Builds the messages for the service manager and passes each to the send function given at
 * construction. Ready sends READY=1 with the first status line once; later calls go to Status,
 * which sends only a changed line. PingInterval derives the ping period from the watchdog timeout.
 */
#include "app/status/service_notifier.h"

#include <algorithm>

namespace app {

namespace {

// One line: a line break would end the assignment and begin another.
std::string StatusAssignment(const QString& status) {
    QString line = status;
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return "STATUS=" + line.toStdString();
}

}  // namespace

TServiceNotifier::TServiceNotifier(std::function<bool(const std::string&)> send,
                                   std::optional<std::chrono::microseconds> watchdog)
    : FSend(std::move(send)), FWatchdog(watchdog) {}

std::optional<std::chrono::milliseconds> TServiceNotifier::PingInterval() const {
    if (!FWatchdog) {
        return std::nullopt;
    }
    // Example: a 30 s timeout (30000000 µs) gives 15000 ms, while a 1 µs timeout halves and
    // truncates to 0 ms and is raised to 1.
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(*FWatchdog / 2));
}

void TServiceNotifier::Ping() {
    FSend("WATCHDOG=1");
}

void TServiceNotifier::Ready(const QString& status) {
    if (FReady) {
        Status(status);
        return;
    }
    FReady = true;
    FStatus = status;
    FSend("READY=1\n" + StatusAssignment(status));
}

void TServiceNotifier::Status(const QString& status) {
    // The first line is stored by Ready, so repeating it sends nothing.
    if (status == FStatus) {
        return;
    }
    FStatus = status;
    FSend(StatusAssignment(status));
}

}  // namespace app
