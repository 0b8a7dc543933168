#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <map>

namespace app {

// Which printers are down, since when and why, and which of them answered since that they could
// print. A printer that failed (a document did, or a look at it found it unable to print) is
// down from that moment on. Once a document failed on it, an answer that it is ready only lets it
// be tried, and it is up again once a document succeeds on it: a printer that answers and then
// fails its documents stays down from its first failure on. Kept by its owner, under the owner's
// lock.
class TPrinterWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit TPrinterWatch(std::function<Clock::time_point()> now);

    // The printer failed now, for that cause: a document failed on it, or a look at it found it
    // unable to print. A printer already down keeps the time it went down and takes the new
    // cause; it is no longer taken as ready.
    void Down(int printer, const QString& cause, bool document = true);
    // A document succeeded on the printer, or it answered that it could print, down only by what
    // looks at it found: it is up.
    void Up(int printer);
    // Whether a document failed on the printer since it went down: only a document that succeeds
    // shows it prints again (it may answer and fail every document).
    bool FailedADocument(int printer) const;
    // The printer, down, answered that it could print: it may be tried.
    void Ready(int printer);
    bool IsDown(int printer) const { return FDown.contains(printer); }
    // Whether the printer, down, answered that it is ready since it last failed.
    bool FoundReady(int printer) const;
    // How long the printer has been down; zero while it is up.
    Clock::duration DownFor(int printer) const;
    // Why it went down; empty while it is up.
    QString Cause(int printer) const;

private:
    struct TDown {
        Clock::time_point Since;
        QString Cause;
        bool Ready = false;
        bool Document = false;
    };

    std::function<Clock::time_point()> FNow;
    std::map<int, TDown> FDown;
};

}  // namespace app
