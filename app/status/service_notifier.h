#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace app {

// What the service tells the service manager that started it: that it is ready, a line of
// status that `systemctl status` shows, and the watchdog's "still alive" from the event loop, so
// that a loop that hangs gets the service restarted.
class TServiceNotifier {
public:
    // send delivers one message ("READY=1\nSTATUS=..."); watchdog: the manager's timeout, when
    // it watches the service.
    TServiceNotifier(std::function<bool(const std::string&)> send,
                     std::optional<std::chrono::microseconds> watchdog);

    // How often Ping must run: half the watchdog's timeout, so that one late ping is no
    // failure; nullopt without a watchdog.
    std::optional<std::chrono::milliseconds> PingInterval() const;
    void Ping();
    // The service is up: "READY=1" with the status line, once.
    void Ready(const QString& status);
    bool IsReady() const { return FReady; }
    // The status line, when it changed.
    void Status(const QString& status);

private:
    std::function<bool(const std::string&)> FSend;
    std::optional<std::chrono::microseconds> FWatchdog;
    bool FReady = false;
    QString FStatus;
};

}  // namespace app
