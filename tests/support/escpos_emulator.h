#pragma once

#include <array>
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

// How a model on TCP takes a connect while it serves another connection:
// - Queue: the connect waits in the backlog until the first connection ends.
// - One: it is turned away at once, as by a network printer with one raw port that takes one
//   client: the handshake completes and the connection is reset right away, so the client's
//   first read (or a write after it) fails with ECONNRESET, or its read sees the end at once.
// A connection whose client has already closed its end no longer counts as served.
enum class TEscPosConnections { Queue, One };

// What the emulated printer has been asked and has sent unasked, for benchmarks that count the
// load a client puts on a printer.
struct TEscPosExchanges {
    int Connections = 0;         // taken to serve
    int ConnectionsRefused = 0;  // turned away while another was served (TEscPosConnections::One)
    std::array<int, 4> StatusQueries{};  // DLE EOT n, by n from 1 to 4, answered or not
    int CompletionRequests = 0;
    int AsbCommands = 0;  // GS a n taken, whether the model supports ASB or not
    int AsbBlocks = 0;    // status blocks sent, at GS a n and at changes

    bool operator==(const TEscPosExchanges&) const = default;
};

// The byte a printer in that state answers to status query n (1 to 4).
std::uint8_t EscPosStatusByte(TEscPosState state, int query);

// The four bytes of an Automatic Status Back block for the state, as the GS a command's page of
// the common ESC/POS command reference lays them out ("basic ASB status"), with its appendix on
// telling the printer's answers apart:
// - first, printer information: bits 0, 1 and 7 are 0 and bit 4 is 1, which tells a block from
//   a DLE EOT answer (bit 1 set) and from a completion report (37 22 ...); bit 2 drawer
//   connector pin 3 high, bit 3 offline, bit 5 cover open, bit 6 paper fed by the button;
// - second, error information: bit 0 waiting for online recovery, bit 1 panel switch pushed,
//   bit 2 mechanical error, bit 3 autocutter error, bit 5 unrecoverable, bit 6 automatically
//   recoverable; bits 4 and 7 are 0;
// - third, paper sensors: bits 0-1 roll paper near end, bits 2-3 roll paper end (no paper);
//   bits 4 and 7 are 0;
// - fourth: reserved, 0 here (bits 4 and 7 are 0).
// Online 10 00 00 00, offline 18 00 00 00, cover open 38 00 00 00, paper near end 10 00 03 00,
// paper end 18 00 0F 00 (offline, and the near-end sensor sees no paper either, as DLE EOT 4
// says).
std::array<std::uint8_t, 4> EscPosAsbBlock(TEscPosState state);

// A receipt printer for tests, on TCP or a pseudo-terminal, run by its own thread. It serves one
// connection at a time (later ones wait in the backlog, or are turned away: SetConnections),
// answers each status query at once and each completion request as its reply setting says, and
// records what it was sent as documents: a document opens at initialise (or at a raster after a
// cut) and ends at a cut, or when the connection ends with more than initialise, status queries,
// completion requests and ASB commands in it. Documents are recorded whatever the state: a
// client should not have sent one to a printer that is not ready, and tests check that it did
// not.
//
// Automatic Status Back: GS a n with any of bits 0-4 of n set turns it on for the connection,
// and the block of EscPosAsbBlock goes out at once; from then on a block goes out unasked at
// every change of a state n selects (bit 1 online/offline: offline and cover open; bit 3 roll
// paper sensors: near end and end; bits 0, 2 and 4, the drawer, errors and the panel switch,
// never change here). A block is sent whole between answers, never inside one, and the block of
// a change goes before any answer given in the new state. GS a 0, the end of the connection (on
// the pseudo-terminal: once the emulator sees the client close the slave) and initialise (ESC @)
// turn it off: command references say the setting lasts until initialise, a reset or power
// off, so a client that wants it sends GS a n after each initialise. A model without ASB
// (SetAsbSupported(false)) takes GS a n and sends nothing. Faults that silence status answers
// silence the blocks too.
//
// The thread looks at the clock and at what it was told at least every PollPeriod; SetState and
// SetFault wake it at once.
class TEscPosEmulator {
public:
    static constexpr std::chrono::milliseconds PollPeriod{50};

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

    // Thread-safe, takes effect for the next answer; while ASB is on, the block of each change
    // goes out in order (a change and its undoing, two blocks), promptly: the thread wakes for it.
    void SetState(TEscPosState state);
    // Thread-safe; returns once the emulator acts on it (at most a second), so that a connect
    // made right after meets the fault. NoStatusAnswers and Unreachable silence the next answer
    // already, even when a document handler asks for them in the middle of a connection.
    void SetFault(TEscPosFault fault);
    void SetCompletionReply(TEscPosCompletionReply reply);  // thread-safe, for the next request
    // Thread-safe, for the next GS a n (true by default). Turned off, the ASB of the connection
    // served ends too.
    void SetAsbSupported(bool supported);
    // Thread-safe, for the next connect (Queue by default); TCP only.
    void SetConnections(TEscPosConnections connections);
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
    TEscPosExchanges Exchanges() const;       // thread-safe copy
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
