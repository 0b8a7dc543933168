#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <mutex>

#include "app/printing/cups_client.h"
#include "app/printing/print_time.h"
#include "app/printing/printer_device.h"

namespace app {

// How long a queue's job is followed, and how it is waited for.
struct TCupsLimits {
    using Clock = std::chrono::steady_clock;

    // What the scheduler, its filters and the backend may take besides the printing itself;
    // the document's height at DotsPerSecond is added to it.
    std::chrono::milliseconds Spooling{30000};
    int DotsPerSecond = ConservativeDotsPerSecond;
    // The first look at the job follows this soon after it is sent; each pause after it is
    // twice the last, up to LongestPause.
    std::chrono::milliseconds FirstPause{100};
    std::chrono::milliseconds LongestPause{1000};
    std::function<void(std::chrono::milliseconds)> Sleep = nullptr;
    std::function<Clock::time_point()> Now = nullptr;
};

// What a queue's state means for printing: ready while idle or printing and accepting jobs ("paper
// near end" when its printer reports media-low); not ready when stopped ("stopped: MESSAGE"), not
// accepting jobs, its printer out of paper (media-empty, media-needed: "paper end") or open
// (cover-open, door-open: "cover open"), unknown to the scheduler ("no such queue") or when the
// scheduler does not answer ("no answer from CUPS").
TPrinterHealth CupsQueueHealth(const TCupsQueueState& state);

// A CUPS queue, spoken to through libcups: each document is a job of its own, followed until
// the scheduler says it completed. A queue that is stopped or does not accept jobs fails the
// document before anything is sent; a refused job, or one cancelled or aborted before it went to
// the printer, failed to print; one cancelled or aborted while printing, one the scheduler
// forgot, or one still printing when the time is up may have come out in part.
class TCupsQueue final : public TPrinterDevice {
public:
    // name: how the queue is listed ("cups:Kitchen", or the queue's own name).
    TCupsQueue(QString queue, QString name, TCupsLimits limits = {});

    QString Name() const override { return FName; }
    // Raises EPrinter "NAME: CAUSE" (stopped, not accepting jobs, refused the job: STATUS:
    // WORDS, job N was cancelled, ...), EPrintUncertain when some of it may be on paper.
    void Print(const TPrintDocument& document) override;
    // The queue's state as CupsQueueHealth words it, or why its last document failed.
    QString LastStatus() const override;
    // The queue's state now; any thread.
    TPrinterHealth Probe() const override;

private:
    // Waits for the job's end within the document's bound.
    void Follow(int job, const TPrintDocument& document);
    // Cancels a job that has to go; true when it surely put nothing on paper.
    bool Withdraw(int job, bool processed);
    [[noreturn]] void Fail(const QString& status, const QString& cause, bool uncertain);
    void SetLastStatus(const QString& status) const;

    const QString FQueue;
    const QString FName;
    const TCupsLimits FLimits;

    mutable std::mutex FStatusMutex;
    mutable QString FLastStatus;
};

}  // namespace app
