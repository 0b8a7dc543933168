/*
 * A TCP transport under TCRVio: it opens a socket to the host and port, connects within the
 * connection timeout, turns on no-delay and keep-alive, and moves bytes with single recv/send
 * calls that the base class loops. Connect drives OpenSocket, which records lookup and connect
 * failures in FLastError instead of throwing; Connect turns them into a SocketException and closes
 * the socket. Receive and send timeouts live in fields and reach the socket only while it is open,
 * so Connect applies them again to each new socket. Every socket failure becomes a message made of
 * a description, the system's text and the code.
 */
#include "mysql_client/vio_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/format.h"
#include "platform/system_error_text.h"

namespace mysql_client {

namespace {

// Keep-alive timing: first probe after 15 s of idleness, then one probe a second.
constexpr int KeepAliveIdleSeconds = 15;
constexpr int KeepAliveIntervalSeconds = 1;

// A negative value means no limit, which poll takes as -1. The product is computed in long long
// and capped, so 3,000,000 seconds (3e9 ms) becomes INT_MAX instead of overflowing.
int SecondsToPollMs(int seconds) {
    return seconds < 0 ? -1 : static_cast<int>(std::min<long long>(seconds * 1000LL, INT_MAX));
}

// Shows the code in decimal and hex: 111 gives "Socket Error Code: 111($6F)".
std::string CodeLine(int code) {
    return platform::Format("Socket Error Code: %d($%X)", code, static_cast<unsigned>(code));
}

// Waits for one event on the socket, resuming after signals; returns poll's result.
int PollSocket(int socket, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a signal does not restart the whole wait. With -1 it is never
    // consulted.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd entry{socket, events, 0};
    for (;;) {
        const int result = poll(&entry, 1, timeoutMs);
        if (result >= 0 || errno != EINTR) {
            return result;
        }
        // After EINTR the wait resumes with what is left: a 5000 ms wait interrupted at 1200 ms
        // goes on for about 3800 ms. A deadline already passed gives 0, and poll then only checks.
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
}

// The pending error of a socket whose connect has finished.
int PendingSocketError(int socket) {
    int error = 0;
    socklen_t length = sizeof error;
    // If getsockopt itself fails, its errno stands in for the connect's outcome.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

}  // namespace

TCRVioTcp::TCRVioTcp(std::string hostname, int port)
    : FHostname(std::move(hostname)), FPort(port) {}

TCRVioTcp::~TCRVioTcp() {
    Close();
}

void TCRVioTcp::SetHost(std::string value) {
    // Host and port change only between connections; the next Connect uses the new value.
    if (IsActive()) {
        FLastErrorCode = 0;
        throw SocketException("Cannot change host for the active connection");
    }
    FHostname = std::move(value);
}

void TCRVioTcp::SetPort(int value) {
    if (IsActive()) {
        FLastErrorCode = 0;
        throw SocketException("Cannot change port for the active connection");
    }
    FPort = value;
}

void TCRVioTcp::SetTimeout(int seconds) {
    // Sets both the receive limit and the connect limit; the send limit is left as it is.
    SetReceiveTimeout(seconds);
    FConnectionTimeout = seconds;
}

void TCRVioTcp::SetReceiveTimeout(int seconds) {
    // The early return on an unchanged value is why Connect first resets the field to -1.
    if (seconds == FReceiveTimeout) {
        return;
    }
    FReceiveTimeout = seconds;
    if (IsActive()) {
        ApplySocketTimeout(SO_RCVTIMEO, seconds);
    }
}

void TCRVioTcp::SetSendTimeout(int seconds) {
    if (seconds == FSendTimeout) {
        return;
    }
    FSendTimeout = seconds;
    // A send timeout below one second is stored but not applied, so the socket keeps its current
    // setting.
    if (IsActive() && seconds >= 1) {
        ApplySocketTimeout(SO_SNDTIMEO, seconds);
    }
}

void TCRVioTcp::ApplySocketTimeout(int option, int seconds) {
    // Zero, and a negative value the system would refuse, mean no timeout.
    const timeval limit{seconds > 0 ? static_cast<time_t>(seconds) : 0, 0};
    if (setsockopt(FSd, SOL_SOCKET, option, &limit, sizeof limit) != 0) {
        throw platform::EOSError(errno);
    }
}

void TCRVioTcp::RecordSocketError(const std::string& what, int code) {
    // The parts are joined by CRLF: what failed, the system's text, then the code line.
    SetError(what + ":\r\n" + platform::SystemErrorText(code) + ".\r\n" + CodeLine(code), code);
}

void TCRVioTcp::Connect() {
    platform::Assert(!IsActive(), "TCRVioTcp.Connect: already connected");
    TCRVio::Connect();
    try {
        OpenSocket();
        // OpenSocket leaves lookup and connect failures in FLastError. Here they are raised, and
        // the outer catch closes the socket.
        if (!FLastError.empty()) {
            throw SocketException(FLastError);
        }

        // Timeouts set before Connect reach the new socket now: the setters act only on change.
        const int receiveTimeout = FReceiveTimeout;
        // -1 gets past the setter's unchanged check, unless -1 is itself the stored value. On
        // failure the field is restored, so it still holds what the caller set.
        FReceiveTimeout = -1;
        try {
            SetReceiveTimeout(receiveTimeout);
        } catch (...) {
            FReceiveTimeout = receiveTimeout;
            throw;
        }
        const int sendTimeout = FSendTimeout;
        FSendTimeout = -1;
        try {
            SetSendTimeout(sendTimeout);
        } catch (...) {
            FSendTimeout = sendTimeout;
            throw;
        }
    } catch (...) {
        // Closing on every failure leaves the object inactive, so a later Connect passes its
        // assertion.
        Close();
        throw;
    }
}

void TCRVioTcp::CreateSocket(int family, const char* failure) {
    // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
    FSd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FSd == -1) {
        RecordSocketError(failure, errno);
        throw SocketException(FLastError);
    }
}

void TCRVioTcp::OpenSocket() {
    if (FHostname.empty()) {
        // The default host is written back, so later messages and SetHost see it.
        FHostname = LocalHostName;
    }
    // An IPv6 address is reached as written; a name resolves to its IPv4 address.
    sockaddr_in6 destination6{};
    const bool ipv6 = inet_pton(AF_INET6, FHostname.c_str(), &destination6.sin6_addr) == 1;
    CreateSocket(ipv6 ? AF_INET6 : AF_INET, "Cannot create TCP/IP socket");
    // Cleared once the socket exists, so the FLastError check in Connect sees only this attempt's
    // lookup or connect failure.
    ClearError();

    sockaddr_in destination{};
    if (ipv6) {
        destination6.sin6_family = AF_INET6;
        destination6.sin6_port = htons(static_cast<std::uint16_t>(FPort));
    } else {
        destination.sin_family = AF_INET;
        destination.sin_port = htons(static_cast<std::uint16_t>(FPort));
        if (inet_pton(AF_INET, FHostname.c_str(), &destination.sin_addr) != 1) {
            // The code is either getaddrinfo's own or an errno (for EAI_SYSTEM), and the message
            // shows it as it is.
            const int code = LookupHost(FHostname, destination.sin_addr);
            if (code != 0) {
                SetError(
                    platform::Format("Unknown host '%s'\r\n", FHostname.c_str()) + CodeLine(code),
                    code);
                // Returns without throwing; Connect raises the recorded error.
                return;
            }
        }
    }
    const int error = ipv6 ? ConnectWithinLimit(reinterpret_cast<const sockaddr*>(&destination6),
                                                sizeof destination6)
                           : ConnectWithinLimit(reinterpret_cast<const sockaddr*>(&destination),
                                                sizeof destination);
    if (error != 0) {
        // A timeout was already described by ConnectWithinLimit and is kept.
        if (FLastError.empty()) {
            RecordSocketError(
                platform::Format("Cannot connect to server on host '%s'", FHostname.c_str()),
                error);
        }
        return;
    }
    const int on = 1;
    // Small protocol packets go out at once instead of waiting to be merged. The result is not
    // checked.
    setsockopt(FSd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ApplyKeepAlive();
}

void TCRVioTcp::ApplyKeepAlive() noexcept {
    const int on = 1;
    setsockopt(FSd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(FSd, IPPROTO_TCP, TCP_KEEPIDLE, &KeepAliveIdleSeconds, sizeof KeepAliveIdleSeconds);
    setsockopt(FSd, IPPROTO_TCP, TCP_KEEPINTVL, &KeepAliveIntervalSeconds,
               sizeof KeepAliveIntervalSeconds);
}

int TCRVioTcp::LookupHost(const std::string& name, in_addr& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        // EAI_SYSTEM means the real cause is in errno.
        return result == EAI_SYSTEM ? errno : result;
    }
    // Only the first result is used. The hints allow IPv4 only, so the cast to sockaddr_in holds.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

int TCRVioTcp::ConnectWithinLimit(const sockaddr* address, socklen_t length) {
    // A limit of zero or less means a plain blocking connect with no time limit.
    if (FConnectionTimeout <= 0) {
        if (connect(FSd, address, length) == 0) {
            return 0;
        }
        const int error = errno;
        // An interrupted connect goes on in the background: wait for its outcome.
        if (error == EINTR && PollSocket(FSd, POLLOUT, -1) == 1) {
            return PendingSocketError(FSd);
        }
        return error;
    }
    const int flags = fcntl(FSd, F_GETFL);
    // Non-blocking mode makes connect return EINPROGRESS, so poll can bound the wait. The original
    // flags are set back on the path that reaches the end.
    fcntl(FSd, F_SETFL, flags | O_NONBLOCK);
    int error = 0;
    if (connect(FSd, address, length) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            const int ready = PollSocket(FSd, POLLOUT, SecondsToPollMs(FConnectionTimeout));
            if (ready == 0) {
                SetError(
                    platform::Format("Cannot connect to server on host '%s': Connection timed out",
                                     FHostname.c_str()),
                    FLastErrorCode);
                return ETIMEDOUT;
            }
            // A failed poll gives errno; otherwise the socket's pending error, which is 0 on
            // success.
            error = ready < 0 ? errno : PendingSocketError(FSd);
        }
    }
    fcntl(FSd, F_SETFL, flags);
    return error;
}

void TCRVioTcp::Close() {
    // Calling Close again does nothing. shutdown ends both directions before the descriptor is
    // released.
    if (!IsActive()) {
        return;
    }
    shutdown(FSd, SHUT_RDWR);
    close(FSd);
    FSd = -1;
}

std::size_t TCRVioTcp::ReadNoWait(std::uint8_t* buffer, std::size_t count) {
    return TransferOnce("Error on data reading from the connection",
                        [&] { return recv(FSd, buffer, count, 0); });
}

std::size_t TCRVioTcp::WriteNoWait(const std::uint8_t* buffer, std::size_t count) {
    // A peer that has gone must give an error here, not a signal that ends the process.
    return TransferOnce("Error on data writing to the connection",
                        [&] { return send(FSd, buffer, count, MSG_NOSIGNAL); });
}

template <typename SocketCall>
std::size_t TCRVioTcp::TransferOnce(const char* failure, SocketCall call) {
    ClearError();
    // Signals retry the call. A recv returning 0 (the peer closed) records no error, which is how
    // callers tell a close from a failure.
    ssize_t moved;
    do {
        moved = call();
    } while (moved < 0 && errno == EINTR);
    if (moved < 0) {
        RecordSocketError(failure, errno);
        return 0;
    }
    return static_cast<std::size_t>(moved);
}

std::size_t TCRVioTcp::Write(const std::uint8_t* buffer, std::size_t count) {
    if (!IsActive()) {
        // Without an open socket, Write reports an error instead of calling send on -1.
        SetError("Error on data writing to the connection: Invalid socket", 0);
        return 0;
    }
    return TCRVio::Write(buffer, count);
}

bool TCRVioTcp::WaitForData(int timeoutSeconds) {
    // A negative timeout waits without limit. A failed poll throws, unlike reads, which only
    // record. The result is true when poll reports the socket, a hang-up included.
    const int ready = PollSocket(FSd, POLLIN, SecondsToPollMs(timeoutSeconds));
    if (ready < 0) {
        RecordSocketError("Error on data waiting from the connection", errno);
        throw SocketException(FLastError);
    }
    return ready == 1;
}

}  // namespace mysql_client
