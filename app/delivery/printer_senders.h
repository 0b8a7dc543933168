#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/delivery/delivery_store.h"
#include "app/delivery/spool_queue.h"
#include "app/logs/error_log.h"
#include "app/printing/printer.h"

namespace app {

// What the senders work with. Log is called from their threads; ToOwner takes what must happen
// on the owner's thread (the history of what came out, the marks told), to be run there.
struct TSenderContext {
    TPrinterBackend& Printers;
    TDeliveryStore& Store;
    TSpoolQueue& Queue;
    std::function<void(TLogPriority, const QString&)> Log;
    std::function<void(std::function<void()>)> ToOwner;
    // Told, on the owner's thread, of each job marked printed.
    std::function<void(const TJobIdentity&)> Marked;
    // The clock of the looks at idle printers.
    std::function<TSpoolQueue::Clock::time_point()> Now;
};

// One sender for each printer of the list, on a thread of its own: it takes the printer's next
// document of the spool, says in the delivery state that it goes out, sends it with the marks its
// route calls for, fenced by the hold of the queue it was taken under, and records how it ended;
// the job whose last document it was is marked printed. The printers work in parallel, each at
// its own pace. Between documents the sender watches its printer: it looks at an idle printer
// every IdlePeriod, and waits on one that is down for it to be back. Without threads, SendAll
// and Observe do the same on the caller's thread (for tests).
class TPrinterSenders {
public:
    // Starts a sender for each of the printers when threads is set.
    TPrinterSenders(TSenderContext context, int printers, bool threads);
    // Stops the senders; a document under way ends within its printer's limits.
    ~TPrinterSenders();

    TPrinterSenders(const TPrinterSenders&) = delete;
    TPrinterSenders& operator=(const TPrinterSenders&) = delete;

    // Without threads: sends everything the printers take now, on the caller's thread; raises
    // the delivery state's errors.
    void SendAll();
    // Without threads: looks, on the caller's thread, at each printer that is down, and at each
    // idle one whose last look or document is IdlePeriod old.
    void Observe();
    // A document of no job, on the printer given, once its document under way is out; raises
    // the printer's failure.
    void PrintNow(int index, const TPrintDocument& document);

    // How long a sender rests after the delivery state could not be reached.
    static constexpr std::chrono::seconds Rest{1};
    // How often an idle printer is looked at: a printer that runs out of paper, has its cover
    // opened or is switched off is seen within it (one switched off, once its look's connect has
    // gone unanswered). Each look is a connection and three one-byte questions (20 a minute),
    // which a printer's network interface takes in its stride, and leaves the printer free
    // between looks for other programs that print to it.
    static constexpr std::chrono::seconds IdlePeriod{3};
    // How long one wait on a printer that is down lasts before its sender looks at the spool
    // again, and how often a printer that cannot tell of itself is asked meanwhile.
    static constexpr std::chrono::seconds DownWatch{5};
    static constexpr std::chrono::milliseconds AskEvery{500};

private:
    enum class TOutcome { Done, Rest, Lost };

    void Run(int device, std::stop_token stop);
    // A look at the printer, or, while it is down, a wait for it to be back.
    void Look(int device, const std::stop_token& stop);
    TOutcome Send(const TSendTask& task, const std::stop_token& stop);
    // The document as it goes out: marked for its route, fenced by the hold it was taken under.
    TPrintDocument Outgoing(const TSendTask& task) const;
    // Records the confirmation, retrying while the state cannot be reached (on a thread), and
    // marks the job whose last document it was.
    TOutcome Confirmed(const TSendTask& task, const TPrintDocument& document,
                       const std::stop_token& stop);
    // The hold the task was taken under ended, or was not renewed in time: sent, the document's
    // try had begun.
    void LeaseLost(const TSendTask& task, const std::exception& error, bool sent);
    // Logs an error of the state once until the sender succeeds again.
    void StateError(int device, const std::exception& error);
    std::mutex& DeviceLock(int device);
    void Sleep(const std::stop_token& stop, std::chrono::milliseconds time = Rest);
    TSpoolQueue::Clock::time_point Looked(int device);
    void SetLooked(int device);
    // "document 2 on KITCHEN".
    static QString Named(const TSendTask& task);

    TSenderContext FContext;
    bool FThreads;
    std::mutex FLocksGuard;
    // One printer, one document at a time: a sender's and one of no job.
    std::map<int, std::mutex> FDeviceLocks;
    std::mutex FErrorsGuard;
    std::map<int, QString> FLastErrors;
    // The hold whose loss was logged last: said once, not by every sender.
    std::optional<std::int64_t> FLostHolding;
    std::mutex FRestGuard;
    std::condition_variable_any FRest;
    // When each printer was last looked at or sent a document, by the context's clock.
    std::mutex FLookedGuard;
    std::map<int, TSpoolQueue::Clock::time_point> FLooked;
    // Last: the threads end before anything they use goes.
    std::vector<std::jthread> FSenders;
};

}  // namespace app
