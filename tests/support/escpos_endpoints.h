#pragma once

#include <string>
#include <utility>

namespace test_support {

// A file descriptor that closes itself.
class TEscPosFd {
public:
    TEscPosFd() = default;
    explicit TEscPosFd(int fd) : FFd(fd) {}
    TEscPosFd(TEscPosFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
    TEscPosFd& operator=(TEscPosFd&& other) noexcept;
    ~TEscPosFd() { Reset(); }

    int Get() const { return FFd; }
    explicit operator bool() const { return FFd >= 0; }
    void Reset();

private:
    int FFd = -1;
};

// The ways the emulator's TCP port can be open, one for each kind of printer it plays.
enum class TEscPosListening {
    Normal,          // accepts
    SmallBuffers,    // accepts with small receive buffers and segments, so an unread peer stalls
    BoundOnly,       // the port is held but nothing listens: connects are refused
    FullAcceptQueue  // listens with a queue of one that an internal connection fills
};

// A TCP port on 127.0.0.1 in one of those ways. Port 0 takes a free port; rebuilding on the
// same port works while a connection accepted earlier is still open.
struct TEscPosTcpPort {
    TEscPosFd Listener;
    TEscPosFd Filler;  // FullAcceptQueue only: the connection left in the queue
    int Port = 0;
};
// Throws std::runtime_error when the port cannot be had.
TEscPosTcpPort OpenEscPosTcpPort(int port, TEscPosListening how);

// A pseudo-terminal in raw mode, so that every byte passes unchanged both ways. Its slave has
// been opened and closed once, so the master reports a hang-up until a client opens the slave:
// that is how the emulator sees a client come and go.
struct TEscPosPty {
    TEscPosFd Master;
    std::string Path;
};
// Throws std::runtime_error when no pseudo-terminal can be had.
TEscPosPty OpenEscPosPty();
// Hangs up whoever has the slave open (their reads and writes fail from then on) and keeps the
// master, so the path stays this pseudo-terminal's and no other program's. Needs CAP_SYS_ADMIN:
// false when not allowed.
bool HangUpEscPosPty(const TEscPosPty& pty);
// While locked, opening the slave fails with EIO.
void LockEscPosPty(const TEscPosPty& pty, bool locked);

// Waits up to timeoutMs for events on one descriptor; returns the events seen, 0 on time-out.
short PollEscPosFd(int fd, short events, int timeoutMs);

}  // namespace test_support
