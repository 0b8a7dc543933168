#include "platform/service_manager.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace platform {

bool NotifyServiceManager(const std::string& state) {
    return sd_notify(0, state.c_str()) > 0;
}

std::optional<std::chrono::microseconds> WatchdogTimeout() {
    std::uint64_t microseconds = 0;
    if (sd_watchdog_enabled(0, &microseconds) <= 0 || microseconds == 0) {
        return std::nullopt;
    }
    return std::chrono::microseconds(microseconds);
}

}  // namespace platform
