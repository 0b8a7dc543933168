#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

// A D-Bus session bus of the test's own: a dbus-daemon with the session's configuration, named
// in DBUS_SESSION_BUS_ADDRESS for whatever connects afterwards. Stopped when it goes.
class TPrivateSessionBus {
public:
    // Raises std::runtime_error when the daemon cannot start or names no address within 10 s.
    TPrivateSessionBus();
    ~TPrivateSessionBus();

    TPrivateSessionBus(const TPrivateSessionBus&) = delete;
    TPrivateSessionBus& operator=(const TPrivateSessionBus&) = delete;

    const std::string& Address() const { return FAddress; }

private:
    void Stop();

    pid_t FDaemon = -1;
    std::string FAddress;
};

}  // namespace test_support
