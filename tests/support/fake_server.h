#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/protocol_bytes.h"
#include "tests/support/test_certificates.h"

namespace test_support {

class ServerTls;

// The server side of one scripted connection, in plain (uncompressed) framing, in clear until
// the script starts TLS.
class FakeConnection {
public:
    explicit FakeConnection(int socket);
    ~FakeConnection();

    FakeConnection(const FakeConnection&) = delete;
    FakeConnection& operator=(const FakeConnection&) = delete;

    // Answers the client's request for TLS: runs the handshake with the certificate given, after
    // which every byte either way crosses inside TLS. False when the handshake failed (the client
    // refused the certificate, or left); the connection then counts as closed.
    bool StartTls(const CertificateFiles& identity);

    // Returns how many of the bytes the connection took: fewer once the client has gone.
    std::size_t SendRaw(const Bytes& bytes);
    void SendPacket(std::uint8_t sequence, const Bytes& payload);
    // The payload of the next packet; LastSequence() tells its sequence number. Empty with
    // Closed() true when the client closed the connection.
    Bytes ReceivePacket();
    std::uint8_t LastSequence() const { return FLastSequence; }
    bool Closed() const { return FClosed; }
    // Discards what the client sends until it closes the connection; false when it has not
    // closed within the limit.
    bool AwaitClose(std::chrono::milliseconds limit);
    // Reads what the client sends until it closes the connection: true when that was nothing,
    // or nothing but the quit command (01, sequence 0).
    bool OnlyQuitFollows();

private:
    bool ReadExactly(std::uint8_t* buffer, std::size_t count);
    // One receive or send, inside TLS once it runs; 0 when the client has closed or failed.
    std::size_t ReceiveSome(std::uint8_t* buffer, std::size_t count);
    std::size_t SendSome(const std::uint8_t* buffer, std::size_t count);

    int FSocket;
    std::unique_ptr<ServerTls> FTls;
    std::uint8_t FLastSequence = 0;
    bool FClosed = false;
};

// A server for what a real one will not do: listens on 127.0.0.1 at a free port, accepts one
// connection and plays the script on it in a thread of its own, then closes the connection.
// Given several scripts, it accepts as many connections one after another, a script each.
class FakeServer {
public:
    using Script = std::function<void(FakeConnection&)>;

    explicit FakeServer(Script script);
    explicit FakeServer(std::vector<Script> scripts);
    ~FakeServer();

    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int Port() const { return FPort; }

private:
    int FListener = -1;
    int FPort = 0;
    std::thread FThread;
};

}  // namespace test_support
