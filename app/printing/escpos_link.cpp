/*
 * Opens a byte link to an ESC/POS printer, either over TCP or through a device file, and hands
 * back the same TFdLink for both: a non-blocking descriptor whose every wait goes through
 * PollUntil with a deadline. OpenLink picks the path by URI kind. ConnectTcp resolves the host and
 * then tries each address, all within one Connect deadline. OpenDevice retries a busy device until
 * that deadline and puts serial lines into raw mode. Failures become EPrinter, EPrinterBusy when
 * another program holds the printer, and ELinkClosed once the link is up and the printer goes
 * away.
 */
#include "app/printing/escpos_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace app {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

[[noreturn]] void Fail(const std::string& reason) {
    throw EPrinter(reason);
}

[[noreturn]] void FailConnect(const std::string& reason) {
    std::string message = "cannot connect: ";
    message += reason;
    throw EPrinter(message);
}

// A live printer that serves another connection refuses ours, or accepts and resets it at once.
bool TurnedAway(int error) {
    return error == ECONNREFUSED || error == ECONNRESET;
}

// The printer is there but another program holds its only connection.
[[noreturn]] void FailBusy(const std::string& reason) {
    throw EPrinterBusy("cannot connect: " + reason + " (another program holds the printer)");
}

std::string SystemError(int error) {
    return std::strerror(error);
}

// One owner for a file descriptor.
class TFd {
public:
    explicit TFd(int fd = -1) noexcept : FFd(fd) {}
    TFd(TFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
    // Swapping hands the old descriptor to the moved-from object, whose destructor closes it. In
    // OpenDevice each reassignment therefore closes what device held before, which is only the -1
    // of a failed open.
    TFd& operator=(TFd&& other) noexcept {
        std::swap(FFd, other.FFd);
        return *this;
    }
    ~TFd() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }

    int Get() const noexcept { return FFd; }
    bool Valid() const noexcept { return FFd >= 0; }

private:
    int FFd;
};

// poll() on one descriptor until deadline: the events that came, 0 on timeout.
short PollUntil(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The remaining time is rounded up so that 0.4 ms left becomes a 1 ms wait rather than an
        // early 0. It is clamped at zero once the deadline has passed, which turns the call into a
        // check that does not block.
        const auto left = std::chrono::ceil<milliseconds>(
            std::max(Clock::duration::zero(), deadline - Clock::now()));
        pollfd entry{fd, events, 0};
        const int ready =
            ::poll(&entry, 1, int(std::min<milliseconds::rep>(left.count(), 1 << 30)));
        if (ready > 0) {
            return entry.revents;
        }
        if (ready == 0) {
            return 0;
        }
        // An interrupted poll starts again with the remaining time worked out afresh, so the
        // deadline stays fixed.
        if (errno != EINTR) {
            Fail("poll failed: " + SystemError(errno));
        }
    }
}

// These errors mean the peer or device is gone rather than a local fault; the link turns them into
// ELinkClosed instead of a plain EPrinter.
bool Gone(int error) {
    return error == EPIPE || error == ECONNRESET || error == EIO || error == ENODEV ||
           error == ENXIO || error == ENOTCONN || error == ETIMEDOUT;
}

// A socket or a device file, both non-blocking, so every wait goes through poll with a limit.
class TFdLink final : public TEscPosLink {
public:
    TFdLink(TFd fd, bool socket, milliseconds writeStall)
        : FFd(std::move(fd)), FSocket(socket), FWriteStall(writeStall) {}

    void Write(const QByteArray& bytes) override {
        const char* data = bytes.constData();
        std::size_t left = std::size_t(bytes.size());
        // The stall limit counts from the last accepted byte, not from the call. A long document
        // that keeps moving never fails; only a gap fails it. Example: with WriteStall 10 s and
        // bytes last taken at t = 8 s, the write fails at t = 18 s.
        Clock::time_point progress = Clock::now();
        while (left > 0) {
            // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE. Device
            // files take plain write.
            const ssize_t written = FSocket ? ::send(FFd.Get(), data, left, MSG_NOSIGNAL)
                                            : ::write(FFd.Get(), data, left);
            if (written > 0) {
                data += written;
                left -= std::size_t(written);
                progress = Clock::now();
                continue;
            }
            if (written < 0 && errno == EINTR) {
                continue;
            }
            // A full buffer (EAGAIN) and a zero-byte write both fall through to the poll below.
            if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                if (Gone(errno)) {
                    throw ELinkClosed("connection closed");
                }
                Fail("write failed: " + SystemError(errno));
            }
            const short events = PollUntil(FFd.Get(), POLLOUT, progress + FWriteStall);
            if (events == 0) {
                Stalled();
            }
            // Hangup without writability means closed. If POLLOUT comes with an error flag, the
            // loop writes again and the write reports the real errno.
            if ((events & POLLOUT) == 0 && (events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                throw ELinkClosed("connection closed");
            }
        }
    }

    void Drain() override {
        // last is -1 until the first count. Only a shrinking queue counts as progress, so a count
        // that stays at 4096 for WriteStall ends in Stalled.
        int last = -1;
        Clock::time_point progress = Clock::now();
        for (;;) {
            // A reset connection keeps its count of unacknowledged bytes: ask poll whether it
            // is gone before reading the count.
            if ((PollUntil(FFd.Get(), 0, Clock::now()) & (POLLHUP | POLLERR)) != 0) {
                throw ELinkClosed("connection closed");
            }
            int queued = 0;
            // Devices that keep no queue of their own cannot say; what they took is passed on.
            if (::ioctl(FFd.Get(), TIOCOUTQ, &queued) != 0 || queued <= 0) {
                // This also returns once the queue is empty, which is the normal end.
                return;
            }
            const Clock::time_point now = Clock::now();
            if (last < 0 || queued < last) {
                last = queued;
                progress = now;
            } else if (now - progress >= FWriteStall) {
                Stalled();
            }
            // The sleep is at most 5 ms, and shorter when the stall limit is nearer, so the stall
            // is noticed on time.
            std::this_thread::sleep_for(
                std::min<Clock::duration>(milliseconds(5), progress + FWriteStall - now));
        }
    }

    // The deadline is fixed once at entry, so retries after EINTR or a spurious wakeup do not
    // lengthen the wait. A read of 0 means the other end closed; MakeRaw sets VMIN to 1 so that an
    // empty serial line gives EAGAIN rather than 0.
    std::optional<std::uint8_t> ReadByte(milliseconds limit) override {
        const Clock::time_point deadline = Clock::now() + limit;
        for (;;) {
            std::uint8_t byte = 0;
            const ssize_t got = ::read(FFd.Get(), &byte, 1);
            if (got == 1) {
                return byte;
            }
            if (got == 0) {
                throw ELinkClosed("connection closed");
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                if (Gone(errno)) {
                    throw ELinkClosed("connection closed");
                }
                Fail("read failed: " + SystemError(errno));
            }
            const short events = PollUntil(FFd.Get(), POLLIN, deadline);
            if (events == 0) {
                return std::nullopt;
            }
            if ((events & POLLIN) == 0 && (events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                throw ELinkClosed("connection closed");
            }
        }
    }

private:
    // The message reads, for example, "write stalled for 10 s" with the default limit.
    [[noreturn]] void Stalled() const {
        std::string message = "write stalled for ";
        message += DurationText(FWriteStall);
        Fail(message);
    }

    TFd FFd;
    // Chooses send with MSG_NOSIGNAL for sockets and write for device files.
    bool FSocket;
    milliseconds FWriteStall;
};

using TAddresses = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// A name lookup that may outlive our wait: the thread doing it finishes on its own.
struct TLookup {
    std::mutex Mutex;
    std::condition_variable Finished;
    bool Done = false;
    int Error = 0;
    addrinfo* Result = nullptr;

    ~TLookup() {
        if (Result != nullptr) {
            ::freeaddrinfo(Result);
        }
    }
};

// The first lookup accepts only numeric addresses, which answer without the network. EAI_NONAME
// means the host is a name, so the blocking lookup runs on a detached thread. That thread copies
// host and port because the caller may already have returned.
TAddresses Resolve(const std::string& host, const std::string& port, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* result = nullptr;
    int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
    if (error == EAI_NONAME) {
        // A name: the system's resolver has no limit we can give it, so it runs on a thread of
        // its own and we wait for it only until the deadline.
        auto lookup = std::make_shared<TLookup>();
        std::thread([lookup, host, port] {
            addrinfo named{};
            named.ai_family = AF_UNSPEC;
            named.ai_socktype = SOCK_STREAM;
            // AI_ADDRCONFIG returns only address families the machine has configured.
            named.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
            addrinfo* found = nullptr;
            const int failure = ::getaddrinfo(host.c_str(), port.c_str(), &named, &found);
            const std::lock_guard lock(lookup->Mutex);
            lookup->Error = failure;
            lookup->Result = found;
            lookup->Done = true;
            lookup->Finished.notify_all();
        }).detach();
        std::unique_lock lock(lookup->Mutex);
        // A false result means the deadline passed before Done. The thread keeps running and its
        // result is freed later through TLookup.
        if (!lookup->Finished.wait_until(lock, deadline, [&] { return lookup->Done; })) {
            FailConnect("cannot resolve " + host + " in time");
        }
        error = lookup->Error;
        // The exchange with nullptr keeps TLookup's destructor from freeing the list the caller
        // now owns.
        result = std::exchange(lookup->Result, nullptr);
    }
    if (error != 0) {
        FailConnect(host + ": " + ::gai_strerror(error));
    }
    return TAddresses(result, &::freeaddrinfo);
}

std::unique_ptr<TEscPosLink> ConnectTcp(const TPrinterUri& uri, const TEscPosLimits& limits) {
    // One deadline covers the name lookup and every connect attempt. A connect that times out
    // therefore ends the whole attempt instead of moving to the next address.
    const Clock::time_point deadline = Clock::now() + limits.Connect;
    const TAddresses addresses =
        Resolve(uri.Host.toStdString(), std::to_string(uri.Port), deadline);
    std::string failure = "no address";
    // A printer with one raw port refuses a second connection while another program prints.
    bool refusedOnly = true;
    for (const addrinfo* address = addresses.get(); address != nullptr;
         address = address->ai_next) {
        TFd socket(::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket.Valid()) {
            failure = SystemError(errno);
            refusedOnly = false;
            continue;
        }
        int error = 0;
        if (::connect(socket.Get(), address->ai_addr, address->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                failure = SystemError(errno);
                refusedOnly = refusedOnly && TurnedAway(errno);
                continue;
            }
            if (PollUntil(socket.Get(), POLLOUT, deadline) == 0) {
                std::string reason = "no answer within ";
                reason += DurationText(limits.Connect);
                FailConnect(reason);
            }
            socklen_t size = sizeof error;
            // After a non-blocking connect becomes writable, SO_ERROR holds its outcome; 0 means
            // connected.
            if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                error = errno;
            }
        }
        if (error != 0) {
            failure = SystemError(error);
            refusedOnly = refusedOnly && TurnedAway(error);
            continue;
        }
        // Small writes (status questions) go out at once; a dead peer is noticed eventually.
        const int on = 1;
        ::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(socket.Get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        return std::make_unique<TFdLink>(std::move(socket), true, limits.WriteStall);
    }
    // An empty list would leave refusedOnly true with nothing refused, so busy is reported only
    // when there was at least one address.
    if (refusedOnly && addresses) {
        FailBusy(failure);
    }
    FailConnect(failure);
}

// Maps a numeric baud rate to its termios constant. Any rate not listed fails as a connect error.
speed_t Speed(int baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            FailConnect("unsupported speed " + std::to_string(baud));
    }
}

// Raw 8N1: no byte of an image may be translated (a 0x0A turned into 0x0D 0x0A) or held back
// waiting for a line end.
void MakeRaw(int fd, const std::string& path, int baud) {
    termios line{};
    if (::tcgetattr(fd, &line) != 0) {
        FailConnect(path + ": " + SystemError(errno));
    }
    ::cfmakeraw(&line);
    // cfmakeraw alone leaves these bits as they were, so 8 data bits, 1 stop bit, no parity and no
    // hardware flow are set explicitly. CLOCAL ignores the modem lines and CREAD enables the
    // receiver.
    line.c_cflag &= ~tcflag_t(CSTOPB | PARENB | CSIZE | CRTSCTS);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    // With VMIN 0 a read with nothing to read returns 0, which would look like a hangup; with 1
    // it fails with EAGAIN, as on a socket.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    // A baud of 0 keeps whatever speed the line already has.
    if (baud != 0 &&
        (::cfsetispeed(&line, Speed(baud)) != 0 || ::cfsetospeed(&line, Speed(baud)) != 0)) {
        FailConnect(path + ": cannot set speed " + std::to_string(baud));
    }
    if (::tcsetattr(fd, TCSANOW, &line) != 0) {
        FailConnect(path + ": " + SystemError(errno));
    }
}

// O_NONBLOCK lets the link wait through poll, and O_NOCTTY keeps a terminal device from becoming
// the process's controlling terminal. EBUSY and EINTR are retried every 20 ms until the Connect
// deadline; EBUSY still failing then is reported as busy.
std::unique_ptr<TEscPosLink> OpenDevice(const TPrinterUri& uri, const TEscPosLimits& limits) {
    const std::string path = uri.Path.toStdString();
    const Clock::time_point deadline = Clock::now() + limits.Connect;
    TFd device;
    for (;;) {
        device = TFd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (device.Valid()) {
            break;
        }
        const int error = errno;
        // A USB printer is busy while another program (or our previous document) still holds it.
        if ((error == EBUSY || error == EINTR) && Clock::now() < deadline) {
            std::this_thread::sleep_for(
                std::min<Clock::duration>(milliseconds(20), deadline - Clock::now()));
            continue;
        }
        if (error == EBUSY) {
            FailBusy(path + ": " + SystemError(error));
        }
        FailConnect(path + ": " + SystemError(error));
    }
    if (::isatty(device.Get()) != 0) {
        MakeRaw(device.Get(), path, uri.Baud);
    } else if (uri.Baud != 0) {
        // The URI asked for a baud rate, but the device is not a terminal and cannot take one.
        FailConnect(path + " is not a serial line, so it takes no baud");
    }
    return std::make_unique<TFdLink>(std::move(device), false, limits.WriteStall);
}

}  // namespace

// Whole seconds show as seconds and anything else in milliseconds. Example: 10000 gives "10 s",
// 1500 gives "1500 ms", and 0 gives "0 ms".
std::string DurationText(milliseconds duration) {
    if (duration.count() != 0 && duration.count() % 1000 == 0) {
        return std::to_string(duration.count() / 1000) + " s";
    }
    return std::to_string(duration.count()) + " ms";
}

std::unique_ptr<TEscPosLink> OpenLink(const TPrinterUri& uri, const TEscPosLimits& limits) {
    switch (uri.Kind) {
        case TPrinterUri::TKind::EscPosNetwork:
            return ConnectTcp(uri, limits);
        case TPrinterUri::TKind::EscPosDevice:
            return OpenDevice(uri, limits);
        default:
            // Fail never returns, so no value is needed after the switch.
            Fail("not an escpos printer");
    }
}

}  // namespace app
