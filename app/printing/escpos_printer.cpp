#include "app/printing/escpos_printer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <thread>
#include <utility>

#include "app/printing/escpos_raster.h"
#include "app/printing/escpos_signals.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Completion ids are four digits, numbered on per document.
constexpr unsigned CompletionIds = 10000;

// While a printer is down and cannot tell of itself, how often it is asked; and how long a
// connect may take then: a printer switched on again answers a new connect at once, while one
// made before it came back waits for the system's next try, so connects are made anew this
// often. Together they see it back within a second.
constexpr milliseconds AskWhileDown{500};
constexpr milliseconds ConnectWhileDown{800};
// How long an idle look's connect may take: a printer that is on answers within milliseconds, and
// the system sends a lost first packet again after a second, so a printer that has not answered
// after that is off or gone; the watch's period and this bound the time until it is shown.
constexpr milliseconds ConnectToLook{1200};

// The states LastStatus reports that more than one exchange leads to.
const QString Online = QStringLiteral("online");
const QString PaperNearEnd = QStringLiteral("paper near end");

TCompletionId CompletionId(unsigned number) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04u", number % CompletionIds);
    TCompletionId id;
    std::copy_n(digits, id.size(), id.begin());
    return id;
}

// The states in which the printer takes documents.
bool Ready(const QString& status) {
    return status.isEmpty() || status == Online || status == PaperNearEnd;
}

TPrinterHealth HealthOf(const TEscPosCondition& condition) {
    return {Printable(condition), ConditionWords(condition)};
}

}  // namespace

TEscPosPrinter::TEscPosPrinter(TPrinterUri uri, TEscPosLimits limits,
                               std::function<void(const QString&)> warn)
    : FUri(std::move(uri)),
      FLimits(limits),
      FWarn(std::move(warn)),
      // Not from 0: a device file may still hold a report for an earlier run's document.
      FNextId(std::random_device{}() % CompletionIds) {}

QString TEscPosPrinter::LastStatus() const {
    const std::lock_guard lock(FStatusMutex);
    return FLastStatus;
}

void TEscPosPrinter::SetLastStatus(const QString& status) const {
    const std::lock_guard lock(FStatusMutex);
    FLastStatus = status;
}

void TEscPosPrinter::Print(const TPrintDocument& document) {
    const std::lock_guard connection(FLinkMutex);
    // From the document's first byte on, a failure may come after some or all of it printed.
    bool begun = false;
    try {
        auto link = std::make_unique<TEscPosConnection>(FUri, FLimits);
        CheckFence(document);
        // With status off the printer is not asked, so there is nothing to report.
        QString status;
        if (FUri.Status) {
            status = link->Readiness(FLimits.StatusAnswer);
            if (status == PaperNearEnd && FWarn) {
                FWarn(FUri.Text + ": paper near end");
            }
        }
        const QImage image = RasterImage(document, FUri.Width);
        // Piece by piece, each passed on before the next: a document whose fence closes stops
        // there, with no more than the piece under way out of our hands.
        bool first = true;
        for (const QByteArray& piece : EscPosPieces(image, FUri.Feed, FUri.Cut)) {
            CheckFence(document);
            begun = true;
            link->Send(piece);
            // What happens to it while the document prints is told as it happens (a roll that
            // ends stops the wait for the document at once); asked for after the first piece,
            // whose initialise would turn it off again.
            if (std::exchange(first, false) && FUri.Status) {
                link->StatusBack(true);
            }
        }
        if (FUri.Status) {
            link = Confirm(std::move(link), PrintTime(image.height(), FLimits.DotsPerSecond));
            if (const auto& told = link->Told(); told && told->PaperNearEnd) {
                status = PaperNearEnd;
            }
        }
        SetLastStatus(status);
        CheckFence(document);
        SendSignals(*link, document.Description);
        if (FUri.Status) {
            StatusBackOff(*link);
        }
    } catch (const TExchangeFailure& failure) {
        // Another program holding the printer says nothing of its state.
        if (!failure.Busy || begun) {
            SetLastStatus(failure.Status);
        }
        const std::string message = FUri.Text.toStdString() + ": " + failure.Cause;
        if (begun) {
            throw EPrintUncertain(message);
        }
        if (failure.Busy) {
            throw EPrinterBusy(message);
        }
        throw EPrinter(message);
    }
}

void TEscPosPrinter::StatusBackOff(TEscPosConnection& link) const {
    // Left on, the printer would go on telling its state to whoever connects next.
    try {
        link.StatusBack(false);
    } catch (const TExchangeFailure&) {
        // The connection is going: nothing more comes on it.
    }
}

void TEscPosPrinter::SendSignals(TEscPosConnection& link, const TDocumentDescription& document) {
    const QByteArray bytes = EscPosSignals(FUri, document);
    if (bytes.isEmpty()) {
        return;
    }
    try {
        link.Send(bytes);
    } catch (const TExchangeFailure& failure) {
        // The document is out: printing it again would not bring the pulse back.
        if (FWarn) {
            FWarn(FUri.Text + ": the drawer pulse or the buzzer did not go out: " +
                  QString::fromStdString(failure.Cause));
        }
    }
}

std::unique_ptr<TEscPosConnection> TEscPosPrinter::Confirm(std::unique_ptr<TEscPosConnection> link,
                                                           milliseconds printTime) {
    // Writes succeed into a dead printer's socket; only its answer after the document shows the
    // document got there.
    if (link->Offline(FLimits.StatusAnswer, " after printing")) {
        throw TExchangeFailure{QStringLiteral("offline"), "offline after printing"};
    }
    if (FCompletion == TCompletion::NotAnswered) {
        ConfirmByState(*link, printTime);
        return link;
    }
    const milliseconds wait = FLimits.Completion + printTime;
    const auto reported = [&](TEscPosConnection& on, milliseconds limit) {
        const TCompletionId id = CompletionId(FNextId);
        FNextId = (FNextId + 1) % CompletionIds;
        return on.AwaitReport(id, limit);
    };
    const TEscPosConnection::TReport report = reported(*link, wait);
    if (report == TEscPosConnection::TReport::Reported) {
        SetCompletion(TCompletion::Answered);
        return link;
    }
    // A printer that stopped on the way (paper, cover) says so at once.
    link->Readiness(FLimits.StatusAnswer, " after printing");
    // Whether it reports anything at all is asked with nothing before the request; the printer
    // may take one connection at a time.
    StatusBackOff(*link);
    link.reset();
    link = std::make_unique<TEscPosConnection>(FUri, FLimits);
    const TCompletion before = FCompletion;
    const std::string late = "no completion answer within " + DurationText(wait);
    if (reported(*link, FLimits.Completion) == TEscPosConnection::TReport::Reported) {
        SetCompletion(TCompletion::Answered);
        throw TExchangeFailure{QStringLiteral("no answer"), late};
    }
    SetCompletion(TCompletion::NotAnswered);
    // One that reported documents before has changed, or hangs: this document stays unconfirmed.
    if (before == TCompletion::Answered) {
        throw TExchangeFailure{QStringLiteral("no answer"), late};
    }
    ConfirmByState(*link, printTime);
    return link;
}

void TEscPosPrinter::ConfirmByState(TEscPosConnection& link, milliseconds printTime) {
    // The document sits in the printer's buffer while it prints: the paper may run out on it.
    if (FLimits.Sleep) {
        FLimits.Sleep(printTime);
    } else {
        std::this_thread::sleep_for(printTime);
    }
    link.Readiness(FLimits.StatusAnswer, " after printing");
}

void TEscPosPrinter::SetCompletion(TCompletion completion) {
    const TCompletion before = std::exchange(FCompletion, completion);
    // Learning that a printer reports, as most do, changes nothing it did.
    if (completion != TCompletion::NotAnswered || before == completion || !FWarn) {
        return;
    }
    FWarn(FUri.Text + (before == TCompletion::Answered
                           ? QStringLiteral(": no longer reports finished documents; they are "
                                            "confirmed by its state once printed")
                           : QStringLiteral(": does not report finished documents; they are "
                                            "confirmed by its state once printed")));
}

TPrinterHealth TEscPosPrinter::Probe() const {
    std::unique_lock connection(FLinkMutex, std::try_to_lock);
    if (!connection.owns_lock()) {
        // A document is on its way and holds the printer; it sets the state when it ends.
        const QString last = LastStatus();
        return {Ready(last), last};
    }
    return Exchange(ConnectToLook, [&](TEscPosConnection& link) -> TPrinterHealth {
        return FUri.Status ? HealthOf(link.Condition(FLimits.StatusAnswer)) : TPrinterHealth{};
    });
}

TPrinterHealth TEscPosPrinter::AwaitReady(milliseconds limit, const std::stop_token& stop) const {
    const std::lock_guard connection(FLinkMutex);
    const Clock::time_point until = Clock::now() + limit;
    return Exchange(ConnectWhileDown, [&](TEscPosConnection& link) -> TPrinterHealth {
        if (!FUri.Status) {
            return {};
        }
        TEscPosCondition condition = link.Condition(FLimits.StatusAnswer);
        if (!Printable(condition)) {
            // A printer that tells of itself says at once, and at each change; one that does not
            // is asked again and again.
            link.StatusBack(true);
            bool tells = false;
            for (Clock::time_point next = Clock::now() + AskWhileDown;
                 !Printable(condition) && Clock::now() < until && !stop.stop_requested();) {
                const Clock::time_point wait =
                    tells ? std::min(until, Clock::now() + AskWhileDown) : std::min(until, next);
                if (const std::optional<TEscPosCondition> told = link.AwaitBlock(wait)) {
                    condition = *told;
                    tells = true;
                } else if (!tells && Clock::now() >= next) {
                    condition = link.Condition(FLimits.StatusAnswer);
                    next = Clock::now() + AskWhileDown;
                }
            }
            StatusBackOff(link);
        }
        return HealthOf(condition);
    });
}

TPrinterHealth TEscPosPrinter::Exchange(
    milliseconds connect, const std::function<TPrinterHealth(TEscPosConnection&)>& ask) const {
    TEscPosLimits limits = FLimits;
    limits.Connect = std::min(FLimits.Connect, connect);
    TPrinterHealth health;
    try {
        TEscPosConnection link(FUri, limits);
        health = ask(link);
    } catch (const TExchangeFailure& failure) {
        health = {false, failure.Status, !failure.Busy};
    }
    if (health.Known) {
        SetLastStatus(health.Status);
    }
    return health;
}

}  // namespace app
