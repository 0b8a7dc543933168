#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/escpos_document.h"

namespace test_support {

enum class TEscPosState { Online, Offline, CoverOpen, PaperNearEnd, PaperEnd };

// How the emulated printer misbehaves. On TCP:
// - RefuseConnections: the port is held but nothing listens, so a connect is refused.
// - NeverRead: connections are accepted and never read; small receive buffers and segments make
//   a writer with default buffers stall after about 100 KB.
// - CloseMidDocument: the connection is closed once a document's first raster header (or 300 of
//   its bytes) has arrived; the part received is recorded as an uncut document.
// - NoStatusAnswers: everything is decoded, no status query is answered.
// - Unreachable: the accept queue is full, so a connect gets no answer at all and hangs until
//   the client gives up (the kernel drops the handshake's first packet and the client resends
//   it for about two minutes).
// Changing to RefuseConnections or Unreachable ends the connection being served, and changing
// how the port listens resets the connections waiting in its queue.
// On the pseudo-terminal, RefuseConnections and CloseMidDocument hang up the client (its reads
// and writes fail with EIO; it has to open the path again), RefuseConnections also locks the
// slave so that opening it fails with EIO, and Unreachable reads and drops everything without
// answering, like a serial line with nothing at the other end. Hanging up needs CAP_SYS_ADMIN;
// without it the pseudo-terminal is replaced, and PtyPath() changes.
enum class TEscPosFault {
    None,
    RefuseConnections,
    NeverRead,
    CloseMidDocument,
    NoStatusAnswers,
    Unreachable
};

// How the emulated printer answers a completion request (1D 28 48 06 00 30 30 d1 d2 d3 d4):
// - Answer: 37 22 d1 d2 d3 d4 00, once the commands before it are taken (a document cut before
//   it is recorded by then).
// - Ignore: the request's bytes are skipped and nothing is answered, as by older printers that
//   lack the command.
// - AnswerAnotherId: answered with an id whose first character differs, as a report meant for
//   another request would be.
// A fault that silences status answers silences these too, and so does a printer out of paper,
// which stopped before it reached the request.
enum class TEscPosCompletionReply { Answer, Ignore, AnswerAnotherId };

// The byte a printer in that state answers to status query n (1 to 4).
std::uint8_t EscPosStatusByte(TEscPosState state, int query);

// A receipt printer for tests, on TCP or a pseudo-terminal, run by its own thread. It serves one
// connection at a time (later ones wait in the backlog), answers each status query at once and
// each completion request as its reply setting says, and records what it was sent as documents:
// a document opens at initialise (or at a raster after a cut) and ends at a cut, or when the
// connection ends with more than initialise, status queries and completion requests in it.
// Documents are recorded whatever the state: a client should not have sent one to a printer that is
// not ready, and tests check that it did not.
class TEscPosEmulator {
public:
    // Listens on 127.0.0.1 at a free port (or the port given), or on a pseudo-terminal; when
    // outputDirectory is not empty, writes each document there as NNNNNN.png and NNNNNN.log.
    // Throw std::runtime_error when that cannot be had.
    static std::unique_ptr<TEscPosEmulator> OnTcp(std::string outputDirectory = {});
    static std::unique_ptr<TEscPosEmulator> OnTcp(std::string outputDirectory, int port);
    static std::unique_ptr<TEscPosEmulator> OnPty(std::string outputDirectory = {});
    ~TEscPosEmulator();  // stops its thread, closes everything

    TEscPosEmulator(const TEscPosEmulator&) = delete;
    TEscPosEmulator& operator=(const TEscPosEmulator&) = delete;

    int Port() const;             // TCP only
    std::string PtyPath() const;  // pty only: the slave's path, e.g. /dev/pts/7

    void SetState(TEscPosState state);  // thread-safe, takes effect for the next answer
    // Thread-safe; returns once the emulator acts on it (at most a second), so that a connect
    // made right after meets the fault. NoStatusAnswers and Unreachable silence the next answer
    // already, even when a document handler asks for them in the middle of a connection.
    void SetFault(TEscPosFault fault);
    void SetCompletionReply(TEscPosCompletionReply reply);  // thread-safe, for the next request
    // Thread-safe, for the documents recorded from then on: each takes time to come out (none
    // by default): this time, plus its raster rows at the print speed below. Documents come out
    // one after another, each once the one before it is out, and a completion request that
    // follows one is answered once it is out, on the connection it came on if that is still
    // open. With paperRunsOut the roll ends half way through: the state turns to paper end then,
    // and the request is never answered. Status queries are answered at once all the while, as
    // real printers do.
    void SetPrintingTime(std::chrono::milliseconds time, bool paperRunsOut = false);
    // Thread-safe, likewise: the speed in millimetres a second at which the rows come out, 8
    // dots a millimetre (203 dpi); 0, the default, for rows that take no time.
    void SetPrintSpeed(double millimetresPerSecond);
    // The clock the printing times are read from (steady_clock by default), for tests that
    // move time themselves; it is called on the emulator's thread and must not call back.
    void SetClock(std::function<std::chrono::steady_clock::time_point()> clock);

    // Thread-safe copies, oldest first, with when each came and came out.
    std::vector<TEscPosReceived> Documents() const;
    bool WaitForDocuments(std::size_t count, std::chrono::milliseconds timeout) const;
    std::vector<std::string> Errors() const;  // decode errors seen, and files not written
    int Connections() const;                  // connections accepted so far
    // Commands outside any document, e.g. "status 2 -> 12" before printing, a drawer kick or
    // "completion 0042 -> answered" after the cut.
    std::vector<std::string> CommandsOutsideDocuments() const;

    // Called on the emulator's thread after a document is recorded (and written), with its
    // number from 1; and for each error. Set them before clients connect.
    void OnDocument(std::function<void(std::size_t number, const TEscPosReceived&)> handler);
    void OnError(std::function<void(const std::string&)> handler);
    // Called on the emulator's thread as it takes a connection to serve, with its number from 1,
    // before it reads anything of it. Set it before clients connect.
    void OnConnection(std::function<void(int number)> handler);

private:
    class TImpl;

    explicit TEscPosEmulator(std::unique_ptr<TImpl> impl);

    std::unique_ptr<TImpl> FImpl;
};

}  // namespace test_support
