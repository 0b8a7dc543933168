/*
 * Turns SIGTERM and SIGINT into a quit of the Qt event loop. The constructor makes a nonblocking
 * socket pair held in the file-level Pair. It installs a handler for both signals that only writes
 * one byte to Pair[0], and watches Pair[1] with a QSocketNotifier whose slot drains the bytes and
 * calls QCoreApplication::quit. The destructor puts default handling back and then closes both
 * ends.
 */
#include "app/window/termination_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <stdexcept>

namespace app {

namespace {

// A signal handler may only write to a descriptor: the event loop reads the other end.
int Pair[2] = {-1, -1};

void Notify(int) {
    const char byte = 1;
    // The result is ignored: one unread byte is enough to wake the notifier, so a write that fails
    // on a full nonblocking socket loses nothing.
    [[maybe_unused]] const ssize_t written = write(Pair[0], &byte, 1);
}

}  // namespace

TTerminationSignals::TTerminationSignals() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, Pair) != 0) {
        throw std::runtime_error("cannot create the socket pair for termination signals");
    }
    auto* notifier = new QSocketNotifier(Pair[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char byte = 0;
        // Several signals can arrive before the slot runs, so every pending byte is read. The
        // socket is nonblocking, so the loop ends when read finds nothing instead of waiting.
        while (read(Pair[1], &byte, 1) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = Notify;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

TTerminationSignals::~TTerminationSignals() {
    // Default handling comes back before the descriptors close, so a later signal no longer goes
    // to Notify and its write to Pair[0].
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    close(Pair[0]);
    close(Pair[1]);
    Pair[0] = Pair[1] = -1;
}

}  // namespace app
