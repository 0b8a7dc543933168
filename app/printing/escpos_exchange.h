#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/printing/escpos_link.h"
#include "app/printing/escpos_status.h"
#include "app/printing/printer_uri.h"

namespace app {

// An exchange with a receipt printer that went wrong: the state it leaves the printer in ("paper
// end", "unreachable", "no answer", ...), the cause as a message names it, and whether another
// program holds the printer (which says nothing of its state).
struct TExchangeFailure {
    QString Status;
    std::string Cause;
    bool Busy = false;
};

// A report id: four digits.
using TCompletionId = std::array<char, 4>;

// One connection to a receipt printer, and what comes back on it: the answers to its questions,
// the reports of finished documents and, once turned on, the printer's automatic status blocks
// in between, which tell its condition as it changes. Every failure is a TExchangeFailure; one
// that says another program holds the printer (a connect refused, a connection ended before the
// printer said anything, as printers with one raw port do) is Busy.
class TEscPosConnection {
public:
    using Clock = std::chrono::steady_clock;

    // Connects within the limits.
    TEscPosConnection(const TPrinterUri& uri, const TEscPosLimits& limits);

    // Hands the bytes over and waits until they are passed on.
    void Send(const QByteArray& bytes);
    // The printer's condition by its answers to the three real-time questions, each within
    // limit; after ("" or " after printing") goes into a failure's cause.
    TEscPosCondition Condition(std::chrono::milliseconds limit, const char* after = "");
    // The condition's words ("online", "paper near end") where it takes documents; fails with its
    // cause otherwise.
    QString Readiness(std::chrono::milliseconds limit, const char* after = "");
    // Whether the printer says it is offline (the first question alone).
    bool Offline(std::chrono::milliseconds limit, const char* after);
    // Turns the automatic status blocks on or off.
    void StatusBack(bool on);

    enum class TReport { Reported, Silent, Stopped };
    // Asks for a report once everything before is printed, and waits up to limit for it:
    // Stopped as soon as a status block says the printer cannot print.
    TReport AwaitReport(const TCompletionId& id, std::chrono::milliseconds limit);
    // Waits until the time given for a status block; the condition it told, nullopt when none
    // came.
    std::optional<TEscPosCondition> AwaitBlock(Clock::time_point until);
    // What the last status block told; nullopt before one came.
    const std::optional<TEscPosCondition>& Told() const noexcept { return FTold; }

private:
    // The answer to 10 04 question within limit; status blocks that come meanwhile are taken
    // in.
    std::uint8_t Ask(std::uint8_t question, std::chrono::milliseconds limit, const char* after);
    // Takes in what came unasked, without waiting.
    void DropUnasked();
    // The next whole item that comes before the time given; nullopt when none did, or, with
    // passedOver set to it, when a byte came that begins none.
    std::optional<TEscPosAnswers::TItem> Next(Clock::time_point until,
                                              std::optional<std::uint8_t>& passedOver);
    // The same, bytes that begin none passed over.
    std::optional<TEscPosAnswers::TItem> NextItem(Clock::time_point until);

    // Runs a call on the link, turning its failures into the exchange's.
    template <typename Call>
    auto OnLink(const QString& status, Call&& call) -> decltype(call());

    std::unique_ptr<TEscPosLink> FLink;
    TEscPosAnswers FAnswers;
    std::optional<TEscPosCondition> FTold;
    // Whether the printer sent anything yet, and whether more than questions went to it: a
    // connection it ends before either was refused.
    bool FHeard = false;
    bool FSent = false;
};

}  // namespace app
