#include "app/printing/cups_queue.h"

#include <cups/cups.h>

#include <algorithm>
#include <thread>

#include "app/printing/cups_document.h"
#include "app/printing/document_renderer.h"
#include "app/printing/virtual_printers.h"

namespace app {

namespace {

using std::chrono::milliseconds;

QString WithMessage(const QString& status, const QString& message) {
    return message.isEmpty() ? status : status + QStringLiteral(": ") + message;
}

// "job 12 was cancelled", "job 12 aborted (job-aborted-by-system): MESSAGE".
QString Ended(int job, const TCupsJobState& state) {
    if (state.State == TCupsJobState::TState::Cancelled) {
        return WithMessage(QStringLiteral("job %1 was cancelled").arg(job), state.Message);
    }
    QString text = QStringLiteral("job %1 aborted").arg(job);
    if (!state.Reasons.isEmpty()) {
        text += QStringLiteral(" (%1)").arg(state.Reasons);
    }
    return WithMessage(text, state.Message);
}

QString Seconds(milliseconds time) {
    return QStringLiteral("%1 s").arg((time.count() + 999) / 1000);
}

}  // namespace

TPrinterHealth CupsQueueHealth(const TCupsQueueState& state) {
    if (!state.Answered) {
        return {false, QStringLiteral("no answer from CUPS")};
    }
    if (!state.Found) {
        return {false, QStringLiteral("no such queue")};
    }
    if (state.State == TCupsQueueState::TState::Stopped) {
        return {false, WithMessage(QStringLiteral("stopped"), state.Message)};
    }
    if (!state.Accepting) {
        return {false, WithMessage(QStringLiteral("not accepting jobs"), state.Message)};
    }
    // What the printer behind the queue reports, as its backend passes it on: the words a
    // receipt printer's state has, so that both read alike.
    const auto reported = [&](std::initializer_list<const char*> reasons) {
        return std::any_of(reasons.begin(), reasons.end(), [&](const char* reason) {
            return state.Reasons.contains(QLatin1String(reason));
        });
    };
    if (reported({"media-empty", "media-needed"})) {
        return {false, QStringLiteral("paper end")};
    }
    if (reported({"cover-open", "door-open"})) {
        return {false, QStringLiteral("cover open")};
    }
    if (reported({"media-low"})) {
        return {true, QStringLiteral("paper near end")};
    }
    return {true, state.State == TCupsQueueState::TState::Printing ? QStringLiteral("printing")
                                                                   : QStringLiteral("idle")};
}

TCupsQueue::TCupsQueue(QString queue, QString name, TCupsLimits limits)
    : FQueue(std::move(queue)), FName(std::move(name)), FLimits(std::move(limits)) {}

QString TCupsQueue::LastStatus() const {
    const std::lock_guard lock(FStatusMutex);
    return FLastStatus;
}

void TCupsQueue::SetLastStatus(const QString& status) const {
    const std::lock_guard lock(FStatusMutex);
    FLastStatus = status;
}

TPrinterHealth TCupsQueue::Probe() const {
    const TPrinterHealth health = CupsQueueHealth(ReadCupsQueue(FQueue));
    SetLastStatus(health.Status);
    return health;
}

void TCupsQueue::Fail(const QString& status, const QString& cause, bool uncertain) {
    SetLastStatus(status);
    const std::string message = (FName + QStringLiteral(": ") + cause).toStdString();
    if (uncertain) {
        throw EPrintUncertain(message);
    }
    throw EPrinter(message);
}

void TCupsQueue::Print(const TPrintDocument& document) {
    // A queue that cannot print would hold the job: the document waits here instead, or goes
    // to the backup.
    const TCupsQueueState queue = ReadCupsQueue(FQueue);
    const TPrinterHealth health = CupsQueueHealth(queue);
    if (!health.Ready) {
        Fail(health.Status, queue.Answered ? health.Status : health.Status + ": " + queue.Error,
             false);
    }
    int job = 0;
    // Once submitted the document is the scheduler's to print: the last moment to stop it.
    CheckFence(document);
    try {
        job = SubmitCupsJob(FQueue, document.Title, CupsPdf(document, ReadCupsMedia(FQueue)),
                            CUPS_FORMAT_PDF);
    } catch (const ECupsRefused& refused) {
        const QString cause = QString::fromUtf8(refused.what());
        const bool uncertain = refused.JobId() != 0 && !Withdraw(refused.JobId(), false);
        Fail(cause, cause, uncertain);
    }
    Follow(job, document);
}

void TCupsQueue::Follow(int job, const TPrintDocument& document) {
    const auto now = FLimits.Now ? FLimits.Now : TCupsLimits::Clock::now;
    const auto sleep = FLimits.Sleep ? FLimits.Sleep
                                     : [](milliseconds time) { std::this_thread::sleep_for(time); };
    const milliseconds bound =
        FLimits.Spooling +
        PrintTime(DocumentHeight(document, TVirtualPrinters::Dpi), FLimits.DotsPerSecond);
    const TCupsLimits::Clock::time_point deadline = now() + bound;
    milliseconds pause = FLimits.FirstPause;
    bool processed = false;
    for (;;) {
        const TCupsJobState state = ReadCupsJob(job);
        if (state.Answered && !state.Found) {
            // Deleted with its queue: whether it went to the printer first cannot be told.
            Fail(QStringLiteral("no such queue"), QStringLiteral("job %1 is gone").arg(job), true);
        }
        if (state.Answered) {
            processed =
                processed || state.Processed || state.State == TCupsJobState::TState::Processing;
            switch (state.State) {
                case TCupsJobState::TState::Completed:
                    SetLastStatus(CupsQueueHealth(ReadCupsQueue(FQueue)).Status);
                    return;
                case TCupsJobState::TState::Cancelled:
                case TCupsJobState::TState::Aborted:
                    Fail(Ended(job, state), Ended(job, state), processed);
                default:
                    break;
            }
        }
        const TCupsLimits::Clock::time_point at = now();
        if (at >= deadline) {
            // Left in the queue it would come out later, beside its repeat or its backup's copy.
            const bool nothing = Withdraw(job, processed);
            const QString queueState = CupsQueueHealth(ReadCupsQueue(FQueue)).Status;
            Fail(
                queueState,
                nothing
                    ? QStringLiteral("job %1 not printed within %2; withdrawn (queue %3)")
                          .arg(job)
                          .arg(Seconds(bound), queueState)
                    : QStringLiteral("job %1 not completed within %2").arg(job).arg(Seconds(bound)),
                !nothing);
        }
        sleep(std::min(pause, std::chrono::ceil<milliseconds>(deadline - at)));
        pause = std::min(pause * 2, FLimits.LongestPause);
    }
}

bool TCupsQueue::Withdraw(int job, bool processed) {
    if (!CancelCupsJob(FQueue, job)) {
        return false;
    }
    const TCupsJobState state = ReadCupsJob(job);
    return !processed && state.Answered && state.Found && !state.Processed;
}

}  // namespace app
