#include "tests/support/escpos_endpoints.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace test_support {

namespace {

// Small enough that a peer nobody reads from stalls after about a hundred kilobytes: with
// large segments the peer's send buffer grows to megabytes first.
constexpr int SmallReceiveBuffer = 4096;
constexpr int SmallSegment = 536;
constexpr int FillerConnectMs = 1000;

[[noreturn]] void Throw(const std::string& what) {
    throw std::runtime_error("printer emulator: " + what + ": " + std::strerror(errno));
}

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    return address;
}

TEscPosFd Socket() {
    TEscPosFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        Throw("socket");
    }
    return fd;
}

void SetOption(int fd, int level, int name, int value, const char* what) {
    if (setsockopt(fd, level, name, &value, sizeof value) != 0) {
        Throw(what);
    }
}

// The internal connection that takes the one place in the accept queue.
TEscPosFd FillQueue(int port) {
    TEscPosFd filler = Socket();
    const sockaddr_in address = Loopback(port);
    if (connect(filler.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        Throw("connect to fill the accept queue");
    }
    if (!(PollEscPosFd(filler.Get(), POLLOUT, FillerConnectMs) & POLLOUT)) {
        errno = ETIMEDOUT;
        Throw("connect to fill the accept queue");
    }
    return filler;
}

bool SetRaw(int master) {
    termios modes{};
    if (tcgetattr(master, &modes) != 0) {
        return false;
    }
    cfmakeraw(&modes);
    return tcsetattr(master, TCSANOW, &modes) == 0;
}

}  // namespace

TEscPosFd& TEscPosFd::operator=(TEscPosFd&& other) noexcept {
    if (this != &other) {
        Reset();
        FFd = std::exchange(other.FFd, -1);
    }
    return *this;
}

void TEscPosFd::Reset() {
    if (FFd >= 0) {
        close(FFd);
        FFd = -1;
    }
}

TEscPosTcpPort OpenEscPosTcpPort(int port, TEscPosListening how) {
    TEscPosTcpPort result;
    result.Listener = Socket();
    const int fd = result.Listener.Get();
    SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR");
    if (how == TEscPosListening::SmallBuffers) {
        // Set before listening: accepted connections inherit them, and the window offered in
        // the handshake follows them.
        SetOption(fd, SOL_SOCKET, SO_RCVBUF, SmallReceiveBuffer, "SO_RCVBUF");
        SetOption(fd, IPPROTO_TCP, TCP_MAXSEG, SmallSegment, "TCP_MAXSEG");
    }
    sockaddr_in address = Loopback(port);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        Throw("bind 127.0.0.1:" + std::to_string(port));
    }
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Throw("getsockname");
    }
    result.Port = ntohs(address.sin_port);
    if (how == TEscPosListening::BoundOnly) {
        return result;
    }
    // A backlog of 0 still queues one connection on Linux; the filler takes it.
    const int backlog = how == TEscPosListening::FullAcceptQueue ? 0 : 16;
    if (listen(fd, backlog) != 0) {
        Throw("listen");
    }
    if (how == TEscPosListening::FullAcceptQueue) {
        result.Filler = FillQueue(result.Port);
    }
    return result;
}

TEscPosPty OpenEscPosPty() {
    TEscPosPty pty;
    pty.Master = TEscPosFd(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!pty.Master || grantpt(pty.Master.Get()) != 0 || unlockpt(pty.Master.Get()) != 0) {
        Throw("pseudo-terminal");
    }
    char path[128];
    if (ptsname_r(pty.Master.Get(), path, sizeof path) != 0) {
        Throw("ptsname");
    }
    pty.Path = path;
    if (!SetRaw(pty.Master.Get())) {
        Throw("raw mode");
    }
    const TEscPosFd slave(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) {
        Throw(std::string("open ") + path);
    }
    return pty;
}

bool HangUpEscPosPty(const TEscPosPty& pty) {
    const TEscPosFd slave(open(pty.Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!slave || ioctl(slave.Get(), TIOCVHANGUP) != 0) {
        return false;
    }
    // A hang-up resets the terminal's modes.
    return SetRaw(pty.Master.Get());
}

void LockEscPosPty(const TEscPosPty& pty, bool locked) {
    int lock = locked;
    ioctl(pty.Master.Get(), TIOCSPTLCK, &lock);
}

short PollEscPosFd(int fd, short events, int timeoutMs) {
    pollfd entry{fd, events, 0};
    return poll(&entry, 1, timeoutMs) > 0 ? entry.revents : 0;
}

}  // namespace test_support
