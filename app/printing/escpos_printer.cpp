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

constexpr std::uint8_t Bit(int n) {
    return std::uint8_t(1u << n);
}

// Every real-time status answer has bits 1 and 4 set and bit 7 clear; anything else is not an
// answer (or not a printer).
constexpr std::uint8_t AlwaysSet = Bit(1) | Bit(4);
constexpr std::uint8_t AlwaysClear = Bit(7);

constexpr std::uint8_t AskPrinter = 1;  // bit 3: offline
constexpr std::uint8_t AskOffline = 2;  // bit 2: cover open, bit 5: stopped at paper end
constexpr std::uint8_t AskPaper = 4;    // bits 2, 3: near end; bits 5, 6: paper end

// Bytes nobody asked for (a late answer, a printer's own chatter) are dropped before a question
// so they are not taken for its answer; the bound keeps a babbling line from holding us.
constexpr int MaxStaleBytes = 4096;

// Completion ids are four digits, numbered on per document.
constexpr unsigned CompletionIds = 10000;
using TCompletionId = std::array<char, 4>;

// The states LastStatus reports that more than one exchange leads to.
const QString Online = QStringLiteral("online");
const QString PaperNearEnd = QStringLiteral("paper near end");
const QString Unreachable = QStringLiteral("unreachable");
const QString NoAnswer = QStringLiteral("no answer");

// An exchange with the printer that went wrong: the state it leaves the printer in, and the
// cause as the message names it.
struct TExchangeFailure {
    QString Status;
    std::string Cause;
};

[[noreturn]] void Fail(const QString& status, std::string cause) {
    throw TExchangeFailure{status, std::move(cause)};
}

// Runs a call on the link, turning its failures into the exchange's.
template <typename Call>
auto OnLink(const QString& status, Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const ELinkClosed& error) {
        Fail(Unreachable, error.Message());
    } catch (const EPrinter& error) {
        Fail(status, error.Message());
    }
}

std::unique_ptr<TEscPosLink> Connect(const TPrinterUri& uri, const TEscPosLimits& limits) {
    return OnLink(Unreachable, [&] { return OpenLink(uri, limits); });
}

// The answer to 10 04 question; fails when there is none or it makes no sense.
std::uint8_t Ask(TEscPosLink& link, std::uint8_t question, milliseconds limit, const char* after) {
    const std::optional<std::uint8_t> answer = OnLink(NoAnswer, [&] {
        for (int stale = 0; stale < MaxStaleBytes && link.ReadByte({}); ++stale) {
        }
        const char bytes[] = {0x10, 0x04, char(question)};
        link.Write(QByteArray(bytes, sizeof bytes));
        return link.ReadByte(limit);
    });
    if (!answer) {
        std::string cause = "no status answer within ";
        cause += DurationText(limit);
        cause += after;
        Fail(NoAnswer, cause);
    }
    if ((*answer & AlwaysSet) != AlwaysSet || (*answer & AlwaysClear) != 0) {
        char cause[40];
        std::snprintf(cause, sizeof cause, "unexpected status answer 0x%02X", unsigned(*answer));
        Fail(NoAnswer, cause);
    }
    return *answer;
}

bool Offline(std::uint8_t printerAnswer) {
    return (printerAnswer & Bit(3)) != 0;
}

// What the printer says before a document (after is "" then) or after it (" after printing"):
// "online" or "paper near end"; fails when it cannot print.
QString Readiness(TEscPosLink& link, milliseconds limit, const char* after = "") {
    const std::uint8_t printer = Ask(link, AskPrinter, limit, after);
    const std::uint8_t offline = Ask(link, AskOffline, limit, after);
    const std::uint8_t paper = Ask(link, AskPaper, limit, after);
    // A printer stopped by an empty roll or an open cover also says it is offline: the cause
    // tells the staff what to do, and the roll first, as it is changed with the cover open.
    if ((paper & (Bit(5) | Bit(6))) != 0 || (offline & Bit(5)) != 0) {
        Fail(QStringLiteral("paper end"), std::string("paper end") + after);
    }
    if ((offline & Bit(2)) != 0) {
        Fail(QStringLiteral("cover open"), std::string("cover open") + after);
    }
    if (Offline(printer)) {
        Fail(QStringLiteral("offline"), std::string("offline") + after);
    }
    return (paper & (Bit(2) | Bit(3))) != 0 ? PaperNearEnd : Online;
}

TCompletionId CompletionId(unsigned number) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04u", number % CompletionIds);
    TCompletionId id;
    std::copy_n(digits, id.size(), id.begin());
    return id;
}

QByteArray CompletionRequest(const TCompletionId& id) {
    QByteArray bytes("\x1D\x28\x48\x06\x00\x30\x30", 7);
    bytes.append(id.data(), qsizetype(id.size()));
    return bytes;
}

// Waits up to limit for the printer's report that the request with id has been reached: 37 22,
// the id, 00. Whatever else comes (a report for another id, a late answer) is passed over.
bool AwaitCompletion(TEscPosLink& link, const TCompletionId& id, milliseconds limit) {
    std::array<std::uint8_t, 7> expected{0x37, 0x22};
    std::copy(id.begin(), id.end(), expected.begin() + 2);
    expected.back() = 0x00;
    std::array<std::uint8_t, 7> last{};  // the bytes received most recently, oldest first
    std::size_t received = 0;
    const Clock::time_point deadline = Clock::now() + limit;
    for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
        const std::optional<std::uint8_t> byte =
            link.ReadByte(std::chrono::ceil<milliseconds>(deadline - now));
        if (!byte) {
            return false;
        }
        std::shift_left(last.begin(), last.end(), 1);
        last.back() = *byte;
        if (++received >= last.size() && last == expected) {
            return true;
        }
    }
    return false;
}

// The states in which the printer takes documents.
bool Ready(const QString& status) {
    return status.isEmpty() || status == Online || status == PaperNearEnd;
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
        std::unique_ptr<TEscPosLink> link = Connect(FUri, FLimits);
        CheckFence(document);
        // With status off the printer is not asked, so there is nothing to report.
        QString status;
        if (FUri.Status) {
            status = Readiness(*link, FLimits.StatusAnswer);
            if (status == PaperNearEnd && FWarn) {
                FWarn(FUri.Text + ": paper near end");
            }
        }
        const QImage image = RasterImage(document, FUri.Width);
        // Piece by piece, each passed on before the next: a document whose fence closes stops
        // there, with no more than the piece under way out of our hands.
        for (const QByteArray& piece : EscPosPieces(image, FUri.Feed, FUri.Cut)) {
            CheckFence(document);
            begun = true;
            OnLink(NoAnswer, [&] {
                link->Write(piece);
                link->Drain();
            });
        }
        if (FUri.Status) {
            link = Confirm(std::move(link), PrintTime(image.height(), FLimits.DotsPerSecond));
        }
        SetLastStatus(status);
        CheckFence(document);
        SendSignals(*link, document.Description);
    } catch (const TExchangeFailure& failure) {
        SetLastStatus(failure.Status);
        const std::string message = FUri.Text.toStdString() + ": " + failure.Cause;
        if (begun) {
            throw EPrintUncertain(message);
        }
        throw EPrinter(message);
    }
}

void TEscPosPrinter::SendSignals(TEscPosLink& link, const TDocumentDescription& document) {
    const QByteArray bytes = EscPosSignals(FUri, document);
    if (bytes.isEmpty()) {
        return;
    }
    try {
        OnLink(NoAnswer, [&] {
            link.Write(bytes);
            link.Drain();
        });
    } catch (const TExchangeFailure& failure) {
        // The document is out: printing it again would not bring the pulse back.
        if (FWarn) {
            FWarn(FUri.Text + ": the drawer pulse or the buzzer did not go out: " +
                  QString::fromStdString(failure.Cause));
        }
    }
}

std::unique_ptr<TEscPosLink> TEscPosPrinter::Confirm(std::unique_ptr<TEscPosLink> link,
                                                     milliseconds printTime) {
    // Writes succeed into a dead printer's socket; only its answer after the document shows the
    // document got there.
    if (Offline(Ask(*link, AskPrinter, FLimits.StatusAnswer, " after printing"))) {
        Fail(QStringLiteral("offline"), "offline after printing");
    }
    if (FCompletion == TCompletion::NotAnswered) {
        ConfirmByState(*link, printTime);
        return link;
    }
    const milliseconds wait = FLimits.Completion + printTime;
    const auto reported = [&](TEscPosLink& on, milliseconds limit) {
        const TCompletionId id = CompletionId(FNextId);
        FNextId = (FNextId + 1) % CompletionIds;
        OnLink(NoAnswer, [&] { on.Write(CompletionRequest(id)); });
        return OnLink(NoAnswer, [&] { return AwaitCompletion(on, id, limit); });
    };
    if (reported(*link, wait)) {
        SetCompletion(TCompletion::Answered);
        return link;
    }
    // A printer that stopped on the way (paper, cover) says so at once.
    Readiness(*link, FLimits.StatusAnswer, " after printing");
    // Whether it reports anything at all is asked with nothing before the request; the printer
    // may take one connection at a time.
    link.reset();
    link = Connect(FUri, FLimits);
    const TCompletion before = FCompletion;
    const std::string late = "no completion answer within " + DurationText(wait);
    if (reported(*link, FLimits.Completion)) {
        SetCompletion(TCompletion::Answered);
        Fail(NoAnswer, late);
    }
    SetCompletion(TCompletion::NotAnswered);
    // One that reported documents before has changed, or hangs: this document stays unconfirmed.
    if (before == TCompletion::Answered) {
        Fail(NoAnswer, late);
    }
    ConfirmByState(*link, printTime);
    return link;
}

void TEscPosPrinter::ConfirmByState(TEscPosLink& link, milliseconds printTime) {
    // The document sits in the printer's buffer while it prints: the paper may run out on it.
    if (FLimits.Sleep) {
        FLimits.Sleep(printTime);
    } else {
        std::this_thread::sleep_for(printTime);
    }
    Readiness(link, FLimits.StatusAnswer, " after printing");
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
    TPrinterHealth health;
    try {
        const std::unique_ptr<TEscPosLink> link = Connect(FUri, FLimits);
        if (FUri.Status) {
            health.Status = Readiness(*link, FLimits.StatusAnswer);
        }
    } catch (const TExchangeFailure& failure) {
        health = {false, failure.Status};
    }
    SetLastStatus(health.Status);
    return health;
}

}  // namespace app
