#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace mysql_client {

// A byte-stream transport. Concrete transports supply the single-shot socket calls; this class
// turns them into reads and writes of a requested number of bytes, with a read-ahead buffer
// that serves protocol headers and short packets.
//
// Reads and writes never throw: a failure is recorded in LastError()/LastErrorCode() and the
// operation returns fewer bytes than asked.
class TCRVio {
public:
    static constexpr std::size_t VIO_READ_BUFFER_SIZE = 16384;
    // Reads of at least this many bytes bypass the read-ahead buffer to save a copy.
    static constexpr std::size_t VIO_UNBUFFERED_READ_MIN_SIZE = 2048;
    // Pause between unproductive socket calls of the read and write loops.
    static constexpr std::chrono::milliseconds RetryPause{10};

    using SleepFunction = std::function<void(std::chrono::milliseconds)>;

    TCRVio();
    virtual ~TCRVio();

    TCRVio(const TCRVio&) = delete;
    TCRVio& operator=(const TCRVio&) = delete;

    // The Timeout property, in seconds.
    virtual int GetTimeout() const = 0;
    virtual void SetTimeout(int seconds) = 0;

    // The base only resets the read-ahead buffer.
    virtual void Connect();
    virtual void Close() = 0;

    // One transport call each: returns what it moved, 0 on close or failure.
    virtual std::size_t ReadNoWait(std::uint8_t* buffer, std::size_t count) = 0;
    virtual std::size_t WriteNoWait(const std::uint8_t* buffer, std::size_t count) = 0;

    // Loops until count bytes were moved or the transport gave up; returns the bytes moved.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t count);
    virtual std::size_t Write(const std::uint8_t* buffer, std::size_t count);

    // Reading in place, for the packet layer: Fill makes at least count bytes (at most
    // VIO_READ_BUFFER_SIZE) wait in the read-ahead buffer and returns every byte waiting there,
    // fewer than count only when the transport gave up (as Read does, after one pause). The
    // bytes stay where they are until Consume takes them and the next Fill or Read moves on.
    std::span<const std::uint8_t> Fill(std::size_t count) {
        if (FBufferLen - FBufferPos < count) {
            Refill(count);
        }
        return Buffered();
    }
    // What waits in the read-ahead buffer, without reading.
    std::span<const std::uint8_t> Buffered() const noexcept {
        return {FBuffer.get() + FBufferPos, FBufferLen - FBufferPos};
    }
    void Consume(std::size_t count) noexcept {
        FBufferPos += count;
        if (FBufferPos == FBufferLen) {
            FBufferPos = 0;
            FBufferLen = 0;
        }
    }

    // Waits until the transport is readable; the base does not support it.
    virtual bool WaitForData(int timeoutSeconds);

    using CertificateDigest = std::array<std::uint8_t, 32>;

    // Whether what crosses the transport is protected (TLS negotiated and running) or never
    // leaves the machine (a Unix socket). Judged by what was negotiated, never by what was asked
    // for. Protected is not proven: whoever answers may still be a stranger.
    virtual bool Secure() const { return false; }
    // Whether the transport proves who the server is: TLS with a certificate the authorities
    // given vouch for (without any given, one the system's issued for the host asked for), or a
    // socket file whose server runs as root or as the database's own account. Only then may a
    // login send the password itself without a pin or a key of the user's.
    virtual bool ServerProven() const { return false; }
    // The SHA-256 of the server's certificate (DER) while TLS runs: what a pinned certificate is
    // compared with. nullopt without TLS or without a certificate.
    virtual std::optional<CertificateDigest> ServerCertificate() const { return std::nullopt; }
    // The same digest when the certificate is one the server made for itself and a verify mode
    // leaves it to the login to prove the server; nullopt otherwise.
    virtual std::optional<CertificateDigest> CertificateToProve() const { return std::nullopt; }

    const std::string& LastError() const noexcept { return FLastError; }
    int LastErrorCode() const noexcept { return FLastErrorCode; }

    // Replaces the pause of the retry loops (tests record it instead of sleeping).
    void SetSleep(SleepFunction sleep) { FSleep = std::move(sleep); }

protected:
    void ClearError() noexcept;
    void SetError(std::string message, int code);
    // Bytes received ahead and not yet read.
    std::size_t BufferedBytes() const noexcept { return FBufferLen - FBufferPos; }

    std::string FLastError;
    int FLastErrorCode = 0;

private:
    // Moves what waits to the front of the buffer and reads behind it until count bytes wait or
    // the transport gives up.
    void Refill(std::size_t count);
    std::size_t ServeFromBuffer(std::uint8_t* buffer, std::size_t count) noexcept;

    std::unique_ptr<std::uint8_t[]> FBuffer;
    std::size_t FBufferLen = 0;
    std::size_t FBufferPos = 0;
    SleepFunction FSleep;
};

}  // namespace mysql_client
