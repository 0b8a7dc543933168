#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/protocol_bytes.h"

namespace test_support {

// The server side of one scripted connection, in plain (uncompressed) framing.
class FakeConnection {
public:
    explicit FakeConnection(int socket) : FSocket(socket) {}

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

    int FSocket;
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
