#include "app/status/service_notifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What systemd hears, in order: the status as it changes, READY=1 once with the line of that
// moment, and the watchdog's pings; a line break in a name cannot start an assignment of its
// own.
TEST(ServiceNotifier, TellsTheManagerTheStatusAsItChangesAndReadinessOnce) {
    std::vector<std::string> sent;
    app::TServiceNotifier notifier(
        [&](const std::string& message) {
            sent.push_back(message);
            return true;
        },
        2s);
    EXPECT_EQ(notifier.PingInterval(), 1000ms);
    notifier.Status(QStringLiteral("4 printers up"));
    notifier.Status(QStringLiteral("4 printers up"));
    notifier.Ping();
    notifier.Ready(QStringLiteral("4 printers up"));
    notifier.Ready(QStringLiteral("3 printers up, BAR\npaper end"));
    notifier.Status(QStringLiteral("3 printers up, BAR\npaper end"));
    const std::vector<std::string> expected = {
        "STATUS=4 printers up",
        "WATCHDOG=1",
        "READY=1\nSTATUS=4 printers up",
        "STATUS=3 printers up, BAR paper end",
    };
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(notifier.IsReady());
}

}  // namespace
