#include "tests/support/private_session_bus.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

constexpr int StartMilliseconds = 10000;
constexpr int StopMilliseconds = 5000;

// The first line the daemon writes to the pipe, without its line break; empty when none comes
// within the time.
std::string FirstLine(int pipe) {
    std::string line;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(StartMilliseconds);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{pipe, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0) {
            return {};
        }
        char buffer[256];
        const ssize_t read = ::read(pipe, buffer, sizeof buffer);
        if (read <= 0) {
            return {};
        }
        line.append(buffer, std::size_t(read));
    }
    return line.substr(0, line.find('\n'));
}

}  // namespace

TPrivateSessionBus::TPrivateSessionBus() {
    int pipe[2];
    if (::pipe(pipe) != 0) {
        throw std::runtime_error("private session bus: no pipe");
    }
    FDaemon = fork();
    if (FDaemon == 0) {
        close(pipe[0]);
        const std::string print = "--print-address=" + std::to_string(pipe[1]);
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", print.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe[1]);
    if (FDaemon > 0) {
        FAddress = FirstLine(pipe[0]);
    }
    close(pipe[0]);
    if (FAddress.empty()) {
        Stop();
        throw std::runtime_error("private session bus: dbus-daemon named no address");
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", FAddress.c_str(), 1);
}

TPrivateSessionBus::~TPrivateSessionBus() {
    Stop();
}

void TPrivateSessionBus::Stop() {
    if (FDaemon <= 0) {
        return;
    }
    kill(FDaemon, SIGTERM);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(StopMilliseconds);
    while (waitpid(FDaemon, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(FDaemon, SIGKILL);
            waitpid(FDaemon, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FDaemon = -1;
}

}  // namespace test_support
