#include "tests/support/fake_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/server_tls.h"

namespace test_support {

namespace {

// How long the server waits for its client before giving up.
constexpr int AcceptTimeoutMs = 10000;

}  // namespace

FakeConnection::FakeConnection(int socket) : FSocket(socket) {}

FakeConnection::~FakeConnection() = default;

bool FakeConnection::StartTls(const CertificateFiles& identity) {
    FTls = ServerTls::Accept(FSocket, identity);
    FClosed = FTls == nullptr;
    return !FClosed;
}

std::size_t FakeConnection::ReceiveSome(std::uint8_t* buffer, std::size_t count) {
    if (FTls) {
        return FTls->Read(buffer, count);
    }
    const ssize_t n = recv(FSocket, buffer, count, 0);
    return n > 0 ? std::size_t(n) : 0;
}

std::size_t FakeConnection::SendSome(const std::uint8_t* buffer, std::size_t count) {
    if (FTls) {
        return FTls->Write(buffer, count);
    }
    const ssize_t n = send(FSocket, buffer, count, MSG_NOSIGNAL);
    return n > 0 ? std::size_t(n) : 0;
}

std::size_t FakeConnection::SendRaw(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::size_t n = SendSome(bytes.data() + sent, bytes.size() - sent);
        if (n == 0) {
            break;
        }
        sent += n;
    }
    return sent;
}

void FakeConnection::SendPacket(std::uint8_t sequence, const Bytes& payload) {
    SendRaw(Packet(sequence, payload));
}

bool FakeConnection::ReadExactly(std::uint8_t* buffer, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const std::size_t n = ReceiveSome(buffer + got, count - got);
        if (n == 0) {
            FClosed = true;
            return false;
        }
        got += n;
    }
    return true;
}

Bytes FakeConnection::ReceivePacket() {
    std::uint8_t header[4];
    if (!ReadExactly(header, sizeof header)) {
        return {};
    }
    FLastSequence = header[3];
    Bytes payload(std::size_t(header[0]) | std::size_t(header[1]) << 8 |
                  std::size_t(header[2]) << 16);
    if (!ReadExactly(payload.data(), payload.size())) {
        return {};
    }
    return payload;
}

bool FakeConnection::AwaitClose(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::uint8_t scratch[4096];
    while (!FClosed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{FSocket, POLLIN, 0};
        const bool waiting = FTls && FTls->HasPending();
        if (!waiting && (left.count() <= 0 || poll(&entry, 1, int(left.count())) != 1)) {
            return false;
        }
        if (ReceiveSome(scratch, sizeof scratch) == 0) {
            FClosed = true;
        }
    }
    return true;
}

bool FakeConnection::OnlyQuitFollows() {
    bool onlyQuit = true;
    for (bool first = true; !FClosed; first = false) {
        const Bytes payload = ReceivePacket();
        if (!FClosed && !(first && FLastSequence == 0 && payload == Bytes{0x01})) {
            onlyQuit = false;
        }
    }
    return onlyQuit;
}

FakeServer::FakeServer(Script script) : FakeServer(std::vector<Script>{std::move(script)}) {}

FakeServer::FakeServer(std::vector<Script> scripts) {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(FListener, 1);
    socklen_t length = sizeof address;
    getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);

    FThread = std::thread([this, scripts = std::move(scripts)] {
        for (const Script& script : scripts) {
            pollfd entry{FListener, POLLIN, 0};
            if (poll(&entry, 1, AcceptTimeoutMs) != 1) {
                return;
            }
            const int connection = accept(FListener, nullptr, nullptr);
            if (connection == -1) {
                return;
            }
            FakeConnection peer(connection);
            script(peer);
            shutdown(connection, SHUT_RDWR);
            close(connection);
        }
    });
}

FakeServer::~FakeServer() {
    FThread.join();
    close(FListener);
}

}  // namespace test_support
