#include "tests/support/escpos_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/escpos_endpoints.h"

namespace test_support {

namespace {

// The longest the thread sleeps between looks at its switches; the wake pipe cuts it short.
constexpr int PollMs = int(TEscPosEmulator::PollPeriod.count());
// poll cannot wait for a client to open the slave, so an idle pseudo-terminal is looked at
// this often.
constexpr int PtyIdleMs = 10;
// The longest SetFault waits for the thread to act on it.
constexpr auto FaultApplyLimit = std::chrono::seconds(1);
// CloseMidDocument closes after this much of a document when no raster header comes first.
constexpr std::size_t CutOffBytes = 300;
constexpr std::size_t ReadChunk = 65536;
// 203 dpi.
constexpr double DotsPerMillimetre = 8;

std::string StatusAnswerText(std::uint8_t byte) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    return hex;
}

std::string BlockText(const std::array<std::uint8_t, 4>& block) {
    std::string text;
    for (const std::uint8_t byte : block) {
        text += (text.empty() ? "" : " ") + StatusAnswerText(byte);
    }
    return text;
}

// The bits of GS a n that turn ASB on; the others are undefined and select nothing.
constexpr int AsbSelectable = 0x1F;

// Which bits of a block each selection bit of GS a n (0 to 4) covers.
constexpr std::array<std::array<std::uint8_t, 4>, 5> AsbCovers = {{
    {0x04, 0x00, 0x00, 0x00},  // drawer connector pin 3
    {0x28, 0x01, 0x00, 0x00},  // offline, cover open, waiting for online recovery
    {0x00, 0x6C, 0x00, 0x00},  // mechanical, autocutter, unrecoverable, auto-recoverable errors
    {0x00, 0x00, 0x0F, 0x00},  // roll paper near end and end
    {0x40, 0x02, 0x00, 0x00},  // paper fed by the button, panel switch pushed
}};

// Whether a state the selection covers differs between the two blocks.
bool SelectedChange(const std::array<std::uint8_t, 4>& before,
                    const std::array<std::uint8_t, 4>& after, int selection) {
    for (std::size_t bit = 0; bit < AsbCovers.size(); ++bit) {
        if (!(selection & (1 << bit))) {
            continue;
        }
        for (std::size_t byte = 0; byte < 4; ++byte) {
            if ((before[byte] ^ after[byte]) & AsbCovers[bit][byte]) {
                return true;
            }
        }
    }
    return false;
}

TEscPosListening ListeningFor(TEscPosFault fault) {
    switch (fault) {
        case TEscPosFault::RefuseConnections:
            return TEscPosListening::BoundOnly;
        case TEscPosFault::NeverRead:
            return TEscPosListening::SmallBuffers;
        case TEscPosFault::Unreachable:
            return TEscPosListening::FullAcceptQueue;
        default:
            return TEscPosListening::Normal;
    }
}

// How long a document of that many raster rows takes to come out.
std::chrono::steady_clock::duration PrintingTime(int rows, std::chrono::milliseconds fixed,
                                                 double millimetresPerSecond) {
    std::chrono::steady_clock::duration time = fixed;
    if (millimetresPerSecond > 0) {
        time += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(rows / DotsPerMillimetre / millimetresPerSecond));
    }
    return time;
}

}  // namespace

std::uint8_t EscPosStatusByte(TEscPosState state, int query) {
    // Bits 1 and 4 are always set; each query reports its own causes on top.
    constexpr std::uint8_t Healthy = 0x12;
    switch (query) {
        case 1:
            return state == TEscPosState::Offline || state == TEscPosState::CoverOpen ||
                           state == TEscPosState::PaperEnd
                       ? Healthy | 0x08
                       : Healthy;
        case 2:
            return state == TEscPosState::CoverOpen  ? Healthy | 0x04
                   : state == TEscPosState::PaperEnd ? Healthy | 0x20
                                                     : Healthy;
        case 4:
            return state == TEscPosState::PaperNearEnd ? Healthy | 0x0C
                   : state == TEscPosState::PaperEnd   ? Healthy | 0x6C
                                                       : Healthy;
        default:
            return Healthy;
    }
}

std::array<std::uint8_t, 4> EscPosAsbBlock(TEscPosState state) {
    // Laid out as the basic ASB status of GS a in the common ESC/POS command reference: first
    // byte 0xx1xx00, bits 4 and 7 of the others 0.
    constexpr std::uint8_t Fixed = 0x10;
    constexpr std::uint8_t Offline = 0x08;
    constexpr std::uint8_t CoverOpen = 0x20;
    constexpr std::uint8_t NearEnd = 0x03;
    constexpr std::uint8_t PaperEnd = 0x0C;
    switch (state) {
        case TEscPosState::Online:
            return {Fixed, 0, 0, 0};
        case TEscPosState::Offline:
            return {Fixed | Offline, 0, 0, 0};
        case TEscPosState::CoverOpen:
            return {Fixed | Offline | CoverOpen, 0, 0, 0};
        case TEscPosState::PaperNearEnd:
            return {Fixed, 0, NearEnd, 0};
        case TEscPosState::PaperEnd:
            return {Fixed | Offline, 0, NearEnd | PaperEnd, 0};
    }
    return {Fixed, 0, 0, 0};
}

class TEscPosEmulator::TImpl {
public:
    TImpl(std::string outputDirectory, bool pty, int port);
    ~TImpl();

    int Port() const { return FPort; }
    std::string PtyPath() const;
    void SetState(TEscPosState state);
    void SetFault(TEscPosFault fault);
    void SetCompletionReply(TEscPosCompletionReply reply) { FCompletionReply = reply; }
    void SetAsbSupported(bool supported) {
        FAsbSupported = supported;
        Wake();
    }
    void SetConnections(TEscPosConnections connections) { FConnectionsMode = connections; }
    void SetPrintingTime(std::chrono::milliseconds time, bool paperRunsOut) {
        FPrintingMs = time.count();
        FPaperRunsOut = paperRunsOut;
    }
    void SetPrintSpeed(double millimetresPerSecond) {
        FMillimetresPerSecond = millimetresPerSecond;
    }
    void SetClock(std::function<std::chrono::steady_clock::time_point()> clock);
    std::vector<TEscPosReceived> Documents() const;
    bool WaitForDocuments(std::size_t count, std::chrono::milliseconds timeout) const;
    std::vector<std::string> Errors() const;
    int Connections() const { return FConnections; }
    TEscPosExchanges Exchanges() const;
    std::vector<std::string> CommandsOutsideDocuments() const;
    void OnDocument(std::function<void(std::size_t, const TEscPosReceived&)> handler);
    void OnError(std::function<void(const std::string&)> handler);
    void OnConnection(std::function<void(int)> handler);

private:
    using Clock = std::chrono::steady_clock;

    Clock::time_point Now() const;
    void Run();
    // The paper running out and the answers due by now; how long until the next, for poll.
    int Tick();
    void Wake();
    void WaitForWake(int timeoutMs);
    void ApplyFault();
    void ServeTcp();
    void ServePty();
    // Ends the client's session for good: it must open the slave again.
    void DropPtyClient(const std::string& closedBy);
    void ReopenPty();
    void ReadPty();
    void DropPtyInput();

    void StartConnection();
    // A connect while another connection is served, with TEscPosConnections::One: reset at once.
    void TurnAway();
    void Consume(const std::uint8_t* bytes, std::size_t size);
    void OnEvent(TEscPosEvent&& event);
    std::string Answer(int query);
    std::string Answer(const TEscPosCompletion& request);
    std::string Answer(const TEscPosAutoStatusBack& request);
    // Sends the block of each state change not yet reported, in order, where ASB selects it.
    void SendStatusBacks();
    // Sends the block of the state when ASB selects a change from the last block (or always);
    // what was sent, or why not.
    std::string SendStatusBack(TEscPosState state, bool always);
    void Count(const std::function<void(TEscPosExchanges&)>& count);
    // Sends bytes to the client; what went wrong, empty when they went out.
    std::string Send(std::span<const std::uint8_t> bytes);
    void ReportDecodeError();
    // Ends the connection being served; closedBy says why when the printer ended it.
    void EndConnection(const std::string& closedBy);
    void Record(TEscPosReceived document);
    void ReportError(const std::string& error);
    void SetAside();

    const std::string FOutputDirectory;
    const bool FOnPty;
    int FPort = 0;

    // Shared with the callers' threads.
    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::vector<TEscPosReceived> FDocuments;
    std::vector<std::string> FErrors;
    std::vector<std::string> FOutside;
    std::string FPtyPath;
    std::function<void(std::size_t, const TEscPosReceived&)> FDocumentHandler;
    std::function<void(const std::string&)> FErrorHandler;
    std::function<void(int)> FConnectionHandler;
    std::function<Clock::time_point()> FClock;
    TEscPosFault FRequestedFault = TEscPosFault::None;
    std::uint64_t FRequested = 0;
    std::uint64_t FApplied = 0;
    std::atomic<TEscPosState> FState{TEscPosState::Online};
    // The states set since the thread last looked, oldest first, for the ASB blocks.
    std::vector<TEscPosState> FStateChanges;
    TEscPosExchanges FExchanges;
    std::atomic<TEscPosCompletionReply> FCompletionReply{TEscPosCompletionReply::Answer};
    std::atomic<bool> FAsbSupported{true};
    std::atomic<TEscPosConnections> FConnectionsMode{TEscPosConnections::Queue};
    std::atomic<long long> FPrintingMs{0};
    std::atomic<bool> FPaperRunsOut{false};
    std::atomic<double> FMillimetresPerSecond{0};
    // Set with the fault asked for rather than when it is acted on, so that a handler can
    // silence the answers that follow the document it hears of.
    std::atomic<bool> FSilent{false};
    std::atomic<int> FConnections{0};
    std::atomic<bool> FStopping{false};
    TEscPosFd FWakeRead;
    TEscPosFd FWakeWrite;

    // The thread's own.
    TEscPosFault FFault = TEscPosFault::None;
    TEscPosListening FListening = TEscPosListening::Normal;
    TEscPosTcpPort FTcp;
    TEscPosFd FClient;
    TEscPosPty FPty;
    bool FPtyConnected = false;
    bool FPtyHungUp = false;
    std::unique_ptr<TEscPosDecoder> FDecoder;
    TEscPosPaper FPaper;
    // The connection's last document, which takes the commands that follow it outside documents.
    std::optional<std::size_t> FLastDocument;
    bool FErrorReported = false;
    std::size_t FDocumentStart = 0;
    // The last document recorded comes out until then; the paper ends on it at FPaperOut.
    Clock::time_point FPrintedAt{};
    std::optional<Clock::time_point> FPaperOut;
    // Completion answers held until the document before them is out, on this connection.
    std::vector<std::pair<Clock::time_point, std::vector<std::uint8_t>>> FLateAnswers;
    // GS a n's selection on this connection (0: off) and the last block sent on it.
    int FAsbSelection = 0;
    std::array<std::uint8_t, 4> FAsbSent{};

    std::thread FThread;
};

TEscPosEmulator::TImpl::TImpl(std::string outputDirectory, bool pty, int port)
    : FOutputDirectory(std::move(outputDirectory)), FOnPty(pty) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("printer emulator: pipe: ") + std::strerror(errno));
    }
    FWakeRead = TEscPosFd(pipeFds[0]);
    FWakeWrite = TEscPosFd(pipeFds[1]);
    if (pty) {
        FPty = OpenEscPosPty();
        FPtyPath = FPty.Path;
    } else {
        FTcp = OpenEscPosTcpPort(port, TEscPosListening::Normal);
        FPort = FTcp.Port;
    }
    FThread = std::thread([this] { Run(); });
}

TEscPosEmulator::TImpl::~TImpl() {
    FStopping = true;
    Wake();
    FThread.join();
}

std::string TEscPosEmulator::TImpl::PtyPath() const {
    std::lock_guard lock(FMutex);
    return FPtyPath;
}

void TEscPosEmulator::TImpl::SetFault(TEscPosFault fault) {
    std::unique_lock lock(FMutex);
    FRequestedFault = fault;
    FSilent = fault == TEscPosFault::NoStatusAnswers || fault == TEscPosFault::Unreachable;
    const std::uint64_t request = ++FRequested;
    lock.unlock();
    Wake();
    if (std::this_thread::get_id() == FThread.get_id()) {
        return;  // a handler asking: the thread acts on it when the handler returns
    }
    lock.lock();
    FChanged.wait_for(lock, FaultApplyLimit, [&] { return FApplied >= request; });
}

void TEscPosEmulator::TImpl::SetState(TEscPosState state) {
    std::unique_lock lock(FMutex);
    FState = state;
    FStateChanges.push_back(state);
    lock.unlock();
    Wake();
}

TEscPosExchanges TEscPosEmulator::TImpl::Exchanges() const {
    std::lock_guard lock(FMutex);
    return FExchanges;
}

void TEscPosEmulator::TImpl::Count(const std::function<void(TEscPosExchanges&)>& count) {
    std::lock_guard lock(FMutex);
    count(FExchanges);
}

std::vector<TEscPosReceived> TEscPosEmulator::TImpl::Documents() const {
    std::lock_guard lock(FMutex);
    return FDocuments;
}

bool TEscPosEmulator::TImpl::WaitForDocuments(std::size_t count,
                                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [&] { return FDocuments.size() >= count; });
}

std::vector<std::string> TEscPosEmulator::TImpl::Errors() const {
    std::lock_guard lock(FMutex);
    return FErrors;
}

std::vector<std::string> TEscPosEmulator::TImpl::CommandsOutsideDocuments() const {
    std::lock_guard lock(FMutex);
    return FOutside;
}

void TEscPosEmulator::TImpl::OnDocument(
    std::function<void(std::size_t, const TEscPosReceived&)> handler) {
    std::lock_guard lock(FMutex);
    FDocumentHandler = std::move(handler);
}

void TEscPosEmulator::TImpl::OnError(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(FMutex);
    FErrorHandler = std::move(handler);
}

void TEscPosEmulator::TImpl::OnConnection(std::function<void(int)> handler) {
    std::lock_guard lock(FMutex);
    FConnectionHandler = std::move(handler);
}

void TEscPosEmulator::TImpl::SetClock(std::function<Clock::time_point()> clock) {
    std::lock_guard lock(FMutex);
    FClock = std::move(clock);
}

TEscPosEmulator::TImpl::Clock::time_point TEscPosEmulator::TImpl::Now() const {
    std::unique_lock lock(FMutex);
    const std::function<Clock::time_point()> clock = FClock;
    lock.unlock();
    return clock ? clock() : Clock::now();
}

void TEscPosEmulator::TImpl::Run() {
    while (!FStopping) {
        Tick();
        ApplyFault();
        if (FOnPty) {
            ServePty();
        } else {
            ServeTcp();
        }
    }
    EndConnection("closed by the printer: stopped");
}

int TEscPosEmulator::TImpl::Tick() {
    const Clock::time_point now = Now();
    if (FPaperOut && now >= *FPaperOut) {
        FPaperOut.reset();
        SetState(TEscPosState::PaperEnd);
    }
    SendStatusBacks();
    Clock::time_point next = now + std::chrono::milliseconds(PollMs);
    std::erase_if(FLateAnswers, [&](const auto& answer) {
        if (answer.first > now) {
            next = std::min(next, answer.first);
            return false;
        }
        Send(answer.second);
        return true;
    });
    if (FPaperOut) {
        next = std::min(next, *FPaperOut);
    }
    return int(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

void TEscPosEmulator::TImpl::Wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = write(FWakeWrite.Get(), &byte, 1);
}

void TEscPosEmulator::TImpl::WaitForWake(int timeoutMs) {
    if (PollEscPosFd(FWakeRead.Get(), POLLIN, timeoutMs) & POLLIN) {
        char drain[64];
        while (read(FWakeRead.Get(), drain, sizeof drain) > 0) {
        }
    }
}

void TEscPosEmulator::TImpl::ApplyFault() {
    std::unique_lock lock(FMutex);
    if (FApplied == FRequested) {
        return;
    }
    const TEscPosFault fault = FRequestedFault;
    const std::uint64_t request = FRequested;
    lock.unlock();

    FFault = fault;
    const bool gone =
        fault == TEscPosFault::RefuseConnections || fault == TEscPosFault::Unreachable;
    if (FOnPty) {
        if (!FPty.Master) {
            ReopenPty();
        }
        if (fault == TEscPosFault::RefuseConnections) {
            DropPtyClient("closed by the printer: refusing connections");
        }
        // Locked rather than closed: a closed pseudo-terminal's number goes to the next program
        // that asks for one, and a client opening the path would reach that program instead.
        LockEscPosPty(FPty, fault == TEscPosFault::RefuseConnections);
    } else {
        if (gone) {
            EndConnection("closed by the printer: gone from the network");
        }
        const TEscPosListening how = ListeningFor(fault);
        if (how != FListening || !FTcp.Listener) {
            // The old socket goes first: a second listener cannot bind the port.
            FTcp = {};
            try {
                FTcp = OpenEscPosTcpPort(FPort, how);
                FListening = how;
            } catch (const std::exception& error) {
                ReportError(error.what());
            }
        }
    }

    lock.lock();
    FApplied = request;
    FChanged.notify_all();
}

void TEscPosEmulator::TImpl::ServeTcp() {
    pollfd entries[3] = {{FWakeRead.Get(), POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
    const bool serving = bool(FClient);
    const bool accepting = FTcp.Listener && (FListening == TEscPosListening::Normal ||
                                             FListening == TEscPosListening::SmallBuffers);
    if (serving) {
        // An unread connection is only watched for the client closing it.
        const short reading = FFault == TEscPosFault::NeverRead ? 0 : POLLIN;
        entries[1] = {FClient.Get(), short(reading | POLLRDHUP), 0};
        if (accepting && FConnectionsMode == TEscPosConnections::One) {
            entries[2] = {FTcp.Listener.Get(), POLLIN, 0};
        }
    } else if (accepting) {
        entries[1] = {FTcp.Listener.Get(), POLLIN, 0};
    }
    if (poll(entries, 3, std::min(PollMs, Tick())) <= 0) {
        return;
    }
    if (entries[0].revents) {
        WaitForWake(0);
    }
    const short events = entries[1].revents;
    // A client that has closed its end is done: the connect after it is served once its
    // remaining bytes are read, not turned away.
    if ((entries[2].revents & POLLIN) && !(events & (POLLRDHUP | POLLHUP | POLLERR))) {
        TurnAway();
    }
    if (!events) {
        return;
    }
    if (!serving) {
        FClient =
            TEscPosFd(accept4(FTcp.Listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (FClient) {
            StartConnection();
        }
        return;
    }
    if (FFault == TEscPosFault::NeverRead) {
        EndConnection({});
        return;
    }
    std::uint8_t buffer[ReadChunk];
    const ssize_t n = recv(FClient.Get(), buffer, sizeof buffer, 0);
    if (n > 0) {
        Consume(buffer, std::size_t(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        EndConnection({});
    }
}

void TEscPosEmulator::TImpl::ServePty() {
    if (!FPty.Master || FFault == TEscPosFault::RefuseConnections) {
        WaitForWake(PollMs);
        return;
    }
    if (!FPtyConnected) {
        WaitForWake(PtyIdleMs);
        // While no client has the slave open, the master reports a hang-up.
        const short state = PollEscPosFd(FPty.Master.Get(), POLLIN, 0);
        if (!(state & POLLIN)) {
            if (state & POLLHUP) {
                FPtyHungUp = false;
                return;
            }
            if (FPtyHungUp) {
                return;  // only a client that was hung up still has it open
            }
        }
        FPtyConnected = true;
        FPtyHungUp = false;
        StartConnection();
    }
    const short reading = FFault == TEscPosFault::NeverRead ? 0 : POLLIN;
    pollfd entries[2] = {{FWakeRead.Get(), POLLIN, 0}, {FPty.Master.Get(), reading, 0}};
    if (poll(entries, 2, PollMs) <= 0) {
        return;
    }
    if (entries[0].revents) {
        WaitForWake(0);
    }
    if (entries[1].revents & POLLIN) {
        ReadPty();
    } else if (entries[1].revents & (POLLHUP | POLLERR)) {
        // What a never-read client left must not reach the next one.
        DropPtyInput();
        EndConnection({});
    }
}

void TEscPosEmulator::TImpl::DropPtyClient(const std::string& closedBy) {
    EndConnection(closedBy);
    if (HangUpEscPosPty(FPty)) {
        DropPtyInput();
        FPtyHungUp = true;
    } else {
        // Not allowed to hang up: the client loses the pseudo-terminal itself.
        ReopenPty();
    }
}

void TEscPosEmulator::TImpl::ReopenPty() {
    FPty = {};
    try {
        FPty = OpenEscPosPty();
    } catch (const std::exception& error) {
        ReportError(error.what());
        return;
    }
    std::lock_guard lock(FMutex);
    FPtyPath = FPty.Path;
}

void TEscPosEmulator::TImpl::ReadPty() {
    std::uint8_t buffer[ReadChunk];
    const ssize_t n = read(FPty.Master.Get(), buffer, sizeof buffer);
    if (n > 0) {
        Consume(buffer, std::size_t(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // EIO: the client closed the slave and everything it wrote has been read.
        EndConnection({});
    }
}

void TEscPosEmulator::TImpl::DropPtyInput() {
    std::uint8_t buffer[ReadChunk];
    // Bounded by what the terminal buffers; it ends with EAGAIN, or EIO once nobody has the
    // slave open.
    while (read(FPty.Master.Get(), buffer, sizeof buffer) > 0) {
    }
}

void TEscPosEmulator::TImpl::TurnAway() {
    TEscPosFd refused(accept4(FTcp.Listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!refused) {
        return;
    }
    // Closed with a reset rather than an orderly end.
    const linger reset = {1, 0};
    setsockopt(refused.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    Count([](TEscPosExchanges& exchanges) { ++exchanges.ConnectionsRefused; });
}

void TEscPosEmulator::TImpl::StartConnection() {
    const int number = ++FConnections;
    Count([](TEscPosExchanges& exchanges) { ++exchanges.Connections; });
    std::unique_lock lock(FMutex);
    const auto handler = FConnectionHandler;
    lock.unlock();
    if (handler) {
        handler(number);
    }
    FDecoder = std::make_unique<TEscPosDecoder>(
        [this](TEscPosEvent&& event) { OnEvent(std::move(event)); });
    FPaper = {};
    FLastDocument.reset();
    FErrorReported = false;
    FDocumentStart = 0;
    FAsbSelection = 0;
}

void TEscPosEmulator::TImpl::Consume(const std::uint8_t* bytes, std::size_t size) {
    if (FDecoder->Failed() || (FOnPty && FFault == TEscPosFault::Unreachable)) {
        return;  // after a malformed command nothing can be told apart
    }
    if (FFault != TEscPosFault::CloseMidDocument) {
        FDecoder->Feed(std::span(bytes, size));
        ReportDecodeError();
        return;
    }
    // A byte at a time, to close exactly where a document is under way.
    for (std::size_t at = 0; at < size && !FDecoder->Failed(); ++at) {
        FDecoder->Feed(std::span(bytes + at, 1));
        if (FPaper.Open() &&
            (FDecoder->InRasterData() || FDecoder->Offset() - FDocumentStart >= CutOffBytes)) {
            const std::string closedBy = "closed by the printer mid-document";
            if (FOnPty) {
                DropPtyClient(closedBy);
            } else {
                EndConnection(closedBy);
            }
            return;
        }
    }
    ReportDecodeError();
}

void TEscPosEmulator::TImpl::OnEvent(TEscPosEvent&& event) {
    // Changes come before the answers given in the new state.
    SendStatusBacks();
    std::string line = DescribeEscPos(event);
    if (const auto* status = std::get_if<TEscPosStatus>(&event)) {
        line += " -> " + Answer(status->Query);
    } else if (const auto* completion = std::get_if<TEscPosCompletion>(&event)) {
        line += " -> " + Answer(*completion);
    } else if (const auto* asb = std::get_if<TEscPosAutoStatusBack>(&event)) {
        line += " -> " + Answer(*asb);
    } else if (std::holds_alternative<TEscPosInitialise>(event)) {
        FAsbSelection = 0;
    }
    const bool wasOpen = FPaper.Open();
    std::optional<TEscPosReceived> document = FPaper.Take(std::move(event), std::move(line));
    if (!wasOpen && FPaper.Open()) {
        FDocumentStart = FDecoder->Offset();
    }
    SetAside();
    if (document) {
        Record(std::move(*document));
    }
}

std::string TEscPosEmulator::TImpl::Answer(int query) {
    Count([query](TEscPosExchanges& exchanges) { ++exchanges.StatusQueries[query - 1]; });
    if (FSilent) {
        return "none";
    }
    const std::uint8_t byte = EscPosStatusByte(FState, query);
    return StatusAnswerText(byte) + Send(std::span(&byte, 1));
}

std::string TEscPosEmulator::TImpl::Answer(const TEscPosCompletion& request) {
    Count([](TEscPosExchanges& exchanges) { ++exchanges.CompletionRequests; });
    const TEscPosCompletionReply reply = FCompletionReply;
    if (FSilent || reply == TEscPosCompletionReply::Ignore || FPaperOut ||
        FState == TEscPosState::PaperEnd) {
        return "none";
    }
    std::string id = request.Id;
    std::string outcome = "answered";
    if (reply == TEscPosCompletionReply::AnswerAnotherId) {
        id[0] = id[0] == '~' ? ' ' : char(id[0] + 1);
        outcome += " " + id;
    }
    std::vector<std::uint8_t> bytes = {0x37, 0x22};
    bytes.insert(bytes.end(), id.begin(), id.end());
    bytes.push_back(0x00);
    if (const Clock::time_point now = Now(); FPrintedAt > now) {
        FLateAnswers.emplace_back(FPrintedAt, std::move(bytes));
        return outcome + " after " +
               std::to_string(
                   std::chrono::ceil<std::chrono::milliseconds>(FPrintedAt - now).count()) +
               " ms";
    }
    return outcome + Send(bytes);
}

std::string TEscPosEmulator::TImpl::Answer(const TEscPosAutoStatusBack& request) {
    Count([](TEscPosExchanges& exchanges) { ++exchanges.AsbCommands; });
    if (!FAsbSupported) {
        return "ignored";
    }
    FAsbSelection = request.Selection & AsbSelectable;
    if (FAsbSelection == 0) {
        return "off";
    }
    return SendStatusBack(FState, true);
}

void TEscPosEmulator::TImpl::SendStatusBacks() {
    std::unique_lock lock(FMutex);
    const std::vector<TEscPosState> changes = std::exchange(FStateChanges, {});
    lock.unlock();
    if (!FAsbSupported) {
        FAsbSelection = 0;
    }
    for (const TEscPosState state : changes) {
        SendStatusBack(state, false);
    }
}

std::string TEscPosEmulator::TImpl::SendStatusBack(TEscPosState state, bool always) {
    const std::array<std::uint8_t, 4> block = EscPosAsbBlock(state);
    if (!FDecoder || FAsbSelection == 0 || FSilent ||
        (!always && !SelectedChange(FAsbSent, block, FAsbSelection))) {
        return "none";
    }
    FAsbSent = block;
    Count([](TEscPosExchanges& exchanges) { ++exchanges.AsbBlocks; });
    return BlockText(block) + Send(block);
}

std::string TEscPosEmulator::TImpl::Send(std::span<const std::uint8_t> bytes) {
    const ssize_t sent =
        FOnPty ? write(FPty.Master.Get(), bytes.data(), bytes.size())
               : send(FClient.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        return std::string(" not sent: ") + std::strerror(errno);
    }
    if (std::size_t(sent) != bytes.size()) {
        return " not sent: " + std::to_string(sent) + " of " + std::to_string(bytes.size()) +
               " bytes taken";
    }
    return {};
}

void TEscPosEmulator::TImpl::ReportDecodeError() {
    if (FErrorReported || !FDecoder->Failed()) {
        return;
    }
    FErrorReported = true;
    FPaper.Note("error: " + FDecoder->Error());
    SetAside();
    ReportError(FDecoder->Error());
}

void TEscPosEmulator::TImpl::EndConnection(const std::string& closedBy) {
    if (!FDecoder) {
        return;
    }
    if (closedBy.empty()) {
        FDecoder->Finish();
        ReportDecodeError();
    } else {
        if (const std::string pending = FDecoder->Pending(); !pending.empty()) {
            FPaper.Note("incomplete " + pending);
        }
        FPaper.Note(closedBy);
    }
    std::optional<TEscPosReceived> document = FPaper.End();
    SetAside();
    if (document) {
        Record(std::move(*document));
    }
    FDecoder.reset();
    FClient.Reset();
    FPtyConnected = false;
    FLateAnswers.clear();
    FAsbSelection = 0;
}

void TEscPosEmulator::TImpl::Record(TEscPosReceived document) {
    const Clock::time_point now = Now();
    const Clock::duration printing =
        PrintingTime(document.Image.height(), std::chrono::milliseconds(FPrintingMs.load()),
                     FMillimetresPerSecond);
    const Clock::time_point start = std::max(now, FPrintedAt);
    FPrintedAt = start + printing;
    if (FPaperRunsOut && printing > Clock::duration::zero()) {
        FPaperOut = start + printing / 2;
    }
    document.Printing = {now, start, FPrintedAt};
    std::unique_lock lock(FMutex);
    const std::size_t number = FDocuments.size() + 1;
    const auto handler = FDocumentHandler;
    lock.unlock();
    // Written before it is announced, so that a waiting test finds the files.
    if (!FOutputDirectory.empty()) {
        if (const std::string error = WriteEscPosDocument(document, FOutputDirectory, number);
            !error.empty()) {
            ReportError(error);
        }
    }
    if (handler) {
        handler(number, document);
    }
    lock.lock();
    FLastDocument = FDocuments.size();
    FDocuments.push_back(std::move(document));
    FChanged.notify_all();
}

void TEscPosEmulator::TImpl::ReportError(const std::string& error) {
    std::unique_lock lock(FMutex);
    FErrors.push_back(error);
    const auto handler = FErrorHandler;
    lock.unlock();
    if (handler) {
        handler(error);
    }
}

void TEscPosEmulator::TImpl::SetAside() {
    std::vector<std::string> lines = FPaper.TakeAside();
    if (lines.empty()) {
        return;
    }
    if (FLastDocument && !FOutputDirectory.empty()) {
        if (const std::string error = AppendEscPosLog(lines, FOutputDirectory, *FLastDocument + 1);
            !error.empty()) {
            ReportError(error);
        }
    }
    std::lock_guard lock(FMutex);
    if (FLastDocument) {
        std::vector<std::string>& after = FDocuments[*FLastDocument].After;
        after.insert(after.end(), lines.begin(), lines.end());
        FChanged.notify_all();
    }
    FOutside.insert(FOutside.end(), std::make_move_iterator(lines.begin()),
                    std::make_move_iterator(lines.end()));
}

std::unique_ptr<TEscPosEmulator> TEscPosEmulator::OnTcp(std::string outputDirectory) {
    return OnTcp(std::move(outputDirectory), 0);
}

std::unique_ptr<TEscPosEmulator> TEscPosEmulator::OnTcp(std::string outputDirectory, int port) {
    return std::unique_ptr<TEscPosEmulator>(
        new TEscPosEmulator(std::make_unique<TImpl>(std::move(outputDirectory), false, port)));
}

std::unique_ptr<TEscPosEmulator> TEscPosEmulator::OnPty(std::string outputDirectory) {
    return std::unique_ptr<TEscPosEmulator>(
        new TEscPosEmulator(std::make_unique<TImpl>(std::move(outputDirectory), true, 0)));
}

TEscPosEmulator::TEscPosEmulator(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}
TEscPosEmulator::~TEscPosEmulator() = default;

int TEscPosEmulator::Port() const {
    return FImpl->Port();
}
std::string TEscPosEmulator::PtyPath() const {
    return FImpl->PtyPath();
}
void TEscPosEmulator::SetState(TEscPosState state) {
    FImpl->SetState(state);
}
void TEscPosEmulator::SetFault(TEscPosFault fault) {
    FImpl->SetFault(fault);
}
void TEscPosEmulator::SetCompletionReply(TEscPosCompletionReply reply) {
    FImpl->SetCompletionReply(reply);
}
void TEscPosEmulator::SetPrintingTime(std::chrono::milliseconds time, bool paperRunsOut) {
    FImpl->SetPrintingTime(time, paperRunsOut);
}
void TEscPosEmulator::SetPrintSpeed(double millimetresPerSecond) {
    FImpl->SetPrintSpeed(millimetresPerSecond);
}
void TEscPosEmulator::SetClock(std::function<std::chrono::steady_clock::time_point()> clock) {
    FImpl->SetClock(std::move(clock));
}
std::vector<TEscPosReceived> TEscPosEmulator::Documents() const {
    return FImpl->Documents();
}
bool TEscPosEmulator::WaitForDocuments(std::size_t count, std::chrono::milliseconds timeout) const {
    return FImpl->WaitForDocuments(count, timeout);
}
std::vector<std::string> TEscPosEmulator::Errors() const {
    return FImpl->Errors();
}
int TEscPosEmulator::Connections() const {
    return FImpl->Connections();
}
TEscPosExchanges TEscPosEmulator::Exchanges() const {
    return FImpl->Exchanges();
}
void TEscPosEmulator::SetAsbSupported(bool supported) {
    FImpl->SetAsbSupported(supported);
}
void TEscPosEmulator::SetConnections(TEscPosConnections connections) {
    FImpl->SetConnections(connections);
}
std::vector<std::string> TEscPosEmulator::CommandsOutsideDocuments() const {
    return FImpl->CommandsOutsideDocuments();
}
void TEscPosEmulator::OnDocument(
    std::function<void(std::size_t number, const TEscPosReceived&)> handler) {
    FImpl->OnDocument(std::move(handler));
}
void TEscPosEmulator::OnError(std::function<void(const std::string&)> handler) {
    FImpl->OnError(std::move(handler));
}
void TEscPosEmulator::OnConnection(std::function<void(int number)> handler) {
    FImpl->OnConnection(std::move(handler));
}

}  // namespace test_support
