#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace platform {

// Tells the service manager that started the program (systemd, through the socket it names in
// NOTIFY_SOCKET) a state such as "READY=1", "WATCHDOG=1" or "STATUS=...", one assignment a line.
// False where no manager listens (the program was started otherwise) or the message could not
// be sent; the program goes on either way.
bool NotifyServiceManager(const std::string& state);

// How often the manager wants to hear "WATCHDOG=1" at the latest (WATCHDOG_USEC, for this
// process); nullopt when it watches nothing.
std::optional<std::chrono::microseconds> WatchdogTimeout();

}  // namespace platform
