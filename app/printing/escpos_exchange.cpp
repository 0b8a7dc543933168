#include "app/printing/escpos_exchange.h"

#include <cstdio>

namespace app {

namespace {

using std::chrono::milliseconds;

constexpr std::uint8_t AskPrinter = 1;  // bit 3: offline
constexpr std::uint8_t AskOffline = 2;  // bit 2: cover open, bit 5: stopped at paper end
constexpr std::uint8_t AskPaper = 4;    // bits 2, 3: near end; bits 5, 6: paper end

// Bytes nobody asked for (a late answer, a printer's own chatter) are taken in before a
// question so they are not taken for its answer; the bound keeps a babbling line from holding
// us.
constexpr int MaxUnaskedBytes = 4096;

const QString Unreachable = QStringLiteral("unreachable");
const QString NoAnswer = QStringLiteral("no answer");

[[noreturn]] void Fail(const QString& status, std::string cause, bool busy = false) {
    throw TExchangeFailure{status, std::move(cause), busy};
}

// Opens the link, turning its failures into the exchange's.
std::unique_ptr<TEscPosLink> Open(const TPrinterUri& uri, const TEscPosLimits& limits) {
    try {
        return OpenLink(uri, limits);
    } catch (const EPrinterBusy& error) {
        Fail(Unreachable, error.Message(), true);
    } catch (const EPrinter& error) {
        Fail(Unreachable, error.Message());
    }
}

QByteArray CompletionRequest(const TCompletionId& id) {
    QByteArray bytes("\x1D\x28\x48\x06\x00\x30\x30", 7);
    bytes.append(id.data(), qsizetype(id.size()));
    return bytes;
}

milliseconds Left(TEscPosConnection::Clock::time_point until) {
    return std::max(milliseconds(0),
                    std::chrono::ceil<milliseconds>(until - TEscPosConnection::Clock::now()));
}

}  // namespace

TEscPosConnection::TEscPosConnection(const TPrinterUri& uri, const TEscPosLimits& limits)
    : FLink(Open(uri, limits)) {}

template <typename Call>
auto TEscPosConnection::OnLink(const QString& status, Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const ELinkClosed& error) {
        if (!FHeard && !FSent) {
            Fail(Unreachable, error.Message() + " at once (another program holds the printer)",
                 true);
        }
        Fail(Unreachable, error.Message());
    } catch (const EPrinter& error) {
        Fail(status, error.Message());
    }
}

void TEscPosConnection::Send(const QByteArray& bytes) {
    FSent = true;
    OnLink(NoAnswer, [&] {
        FLink->Write(bytes);
        FLink->Drain();
    });
}

void TEscPosConnection::StatusBack(bool on) {
    const std::array<char, 3> command = StatusBackCommand(on);
    Send(QByteArray(command.data(), qsizetype(command.size())));
}

std::optional<TEscPosAnswers::TItem> TEscPosConnection::Next(
    Clock::time_point until, std::optional<std::uint8_t>& passedOver) {
    passedOver.reset();
    for (;;) {
        const std::optional<std::uint8_t> byte =
            OnLink(NoAnswer, [&] { return FLink->ReadByte(Left(until)); });
        if (!byte) {
            return std::nullopt;
        }
        FHeard = true;
        std::optional<TEscPosAnswers::TItem> item = FAnswers.Feed(*byte);
        if (item && item->Kind == TEscPosAnswers::TItem::TKind::StatusBlock) {
            FTold = item->Condition;
        }
        if (item) {
            return item;
        }
        if (!FAnswers.Midway()) {
            passedOver = *byte;
            return std::nullopt;
        }
    }
}

std::optional<TEscPosAnswers::TItem> TEscPosConnection::NextItem(Clock::time_point until) {
    for (;;) {
        std::optional<std::uint8_t> passedOver;
        std::optional<TEscPosAnswers::TItem> item = Next(until, passedOver);
        if (!passedOver) {
            return item;
        }
    }
}

void TEscPosConnection::DropUnasked() {
    for (int unasked = 0; unasked < MaxUnaskedBytes; ++unasked) {
        const std::optional<std::uint8_t> byte =
            OnLink(NoAnswer, [&] { return FLink->ReadByte({}); });
        if (!byte) {
            return;
        }
        FHeard = true;
        if (const auto item = FAnswers.Feed(*byte);
            item && item->Kind == TEscPosAnswers::TItem::TKind::StatusBlock) {
            FTold = item->Condition;
        }
    }
}

std::uint8_t TEscPosConnection::Ask(std::uint8_t question, milliseconds limit, const char* after) {
    DropUnasked();
    const char bytes[] = {0x10, 0x04, char(question)};
    OnLink(NoAnswer, [&] { FLink->Write(QByteArray(bytes, sizeof bytes)); });
    const Clock::time_point until = Clock::now() + limit;
    for (;;) {
        std::optional<std::uint8_t> passedOver;
        const std::optional<TEscPosAnswers::TItem> item = Next(until, passedOver);
        if (passedOver) {
            char cause[48];
            std::snprintf(cause, sizeof cause, "unexpected status answer 0x%02X",
                          unsigned(*passedOver));
            Fail(NoAnswer, cause);
        }
        if (!item) {
            std::string cause = "no status answer within ";
            cause += DurationText(limit);
            cause += after;
            Fail(NoAnswer, cause);
        }
        if (item->Kind == TEscPosAnswers::TItem::TKind::StatusAnswer) {
            return item->Answer;
        }
    }
}

TEscPosCondition TEscPosConnection::Condition(milliseconds limit, const char* after) {
    const std::uint8_t printer = Ask(AskPrinter, limit, after);
    const std::uint8_t offline = Ask(AskOffline, limit, after);
    const std::uint8_t paper = Ask(AskPaper, limit, after);
    // Each was an answer: they make a condition.
    return *ConditionOfAnswers(printer, offline, paper);
}

QString TEscPosConnection::Readiness(milliseconds limit, const char* after) {
    const TEscPosCondition condition = Condition(limit, after);
    const QString words = ConditionWords(condition);
    if (!Printable(condition)) {
        Fail(words, words.toStdString() + after);
    }
    return words;
}

bool TEscPosConnection::Offline(milliseconds limit, const char* after) {
    const std::uint8_t printer = Ask(AskPrinter, limit, after);
    return (printer & 0x08) != 0;
}

TEscPosConnection::TReport TEscPosConnection::AwaitReport(const TCompletionId& id,
                                                          milliseconds limit) {
    OnLink(NoAnswer, [&] { FLink->Write(CompletionRequest(id)); });
    const Clock::time_point until = Clock::now() + limit;
    for (;;) {
        const std::optional<TEscPosAnswers::TItem> item = NextItem(until);
        if (!item) {
            return TReport::Silent;
        }
        // A report for another id (a late one) is passed over.
        if (item->Kind == TEscPosAnswers::TItem::TKind::Completion && item->CompletionId == id) {
            return TReport::Reported;
        }
        if (item->Kind == TEscPosAnswers::TItem::TKind::StatusBlock &&
            !Printable(item->Condition)) {
            return TReport::Stopped;
        }
    }
}

std::optional<TEscPosCondition> TEscPosConnection::AwaitBlock(Clock::time_point until) {
    for (;;) {
        const std::optional<TEscPosAnswers::TItem> item = NextItem(until);
        if (!item) {
            return std::nullopt;
        }
        if (item->Kind == TEscPosAnswers::TItem::TKind::StatusBlock) {
            return item->Condition;
        }
    }
}

}  // namespace app
