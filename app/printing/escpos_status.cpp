#include "app/printing/escpos_status.h"

namespace app {

namespace {

constexpr std::uint8_t Bit(int n) {
    return std::uint8_t(1u << n);
}

// A real-time status answer: bits 1 and 4 set, bit 7 clear (bit 0 is clear too).
constexpr std::uint8_t AnswerMask = Bit(0) | Bit(1) | Bit(4) | Bit(7);
constexpr std::uint8_t AnswerBits = Bit(1) | Bit(4);
// The first byte of a status block: bits 0, 1 and 7 clear, bit 4 set.
constexpr std::uint8_t BlockMask = Bit(0) | Bit(1) | Bit(4) | Bit(7);
constexpr std::uint8_t BlockBits = Bit(4);
// The bytes after it: bits 4 and 7 clear.
constexpr std::uint8_t BlockRestMask = Bit(4) | Bit(7);

// A report that a document has been reached: 37 22, four id characters, 00.
constexpr std::uint8_t CompletionFirst = 0x37;
constexpr std::uint8_t CompletionSecond = 0x22;
constexpr std::size_t CompletionSize = 7;

// 1D 61 n with bit 1 (online/offline), bit 2 (errors) and bit 3 (roll paper sensors).
constexpr std::uint8_t WatchedStates = Bit(1) | Bit(2) | Bit(3);

}  // namespace

bool Printable(const TEscPosCondition& condition) {
    return !condition.Offline && !condition.CoverOpen && !condition.PaperEnd;
}

QString ConditionWords(const TEscPosCondition& condition) {
    if (condition.PaperEnd) {
        return QStringLiteral("paper end");
    }
    if (condition.CoverOpen) {
        return QStringLiteral("cover open");
    }
    if (condition.Offline) {
        return QStringLiteral("offline");
    }
    return condition.PaperNearEnd ? QStringLiteral("paper near end") : QStringLiteral("online");
}

bool IsStatusAnswer(std::uint8_t byte) {
    return (byte & AnswerMask) == AnswerBits;
}

std::optional<TEscPosCondition> ConditionOfAnswers(std::uint8_t printer, std::uint8_t offline,
                                                   std::uint8_t paper) {
    if (!IsStatusAnswer(printer) || !IsStatusAnswer(offline) || !IsStatusAnswer(paper)) {
        return std::nullopt;
    }
    TEscPosCondition condition;
    // A printer stopped by an empty roll says so in both the offline cause and the sensors.
    condition.PaperEnd = (paper & (Bit(5) | Bit(6))) != 0 || (offline & Bit(5)) != 0;
    condition.CoverOpen = (offline & Bit(2)) != 0;
    condition.Offline = (printer & Bit(3)) != 0;
    condition.PaperNearEnd = (paper & (Bit(2) | Bit(3))) != 0;
    return condition;
}

bool BeginsStatusBlock(std::uint8_t byte) {
    return (byte & BlockMask) == BlockBits;
}

std::optional<TEscPosCondition> ConditionOfBlock(
    std::span<const std::uint8_t, StatusBlockSize> block) {
    if (!BeginsStatusBlock(block[0])) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < StatusBlockSize; ++i) {
        if ((block[i] & BlockRestMask) != 0) {
            return std::nullopt;
        }
    }
    TEscPosCondition condition;
    condition.Offline = (block[0] & Bit(3)) != 0;
    condition.CoverOpen = (block[0] & Bit(5)) != 0;
    condition.PaperNearEnd = (block[2] & (Bit(0) | Bit(1))) != 0;
    condition.PaperEnd = (block[2] & (Bit(2) | Bit(3))) != 0;
    return condition;
}

std::array<char, 3> StatusBackCommand(bool on) {
    return {0x1D, 0x61, char(on ? WatchedStates : 0)};
}

std::optional<TEscPosAnswers::TItem> TEscPosAnswers::Feed(std::uint8_t byte) {
    if (FPending.empty()) {
        if (IsStatusAnswer(byte)) {
            return TItem{TItem::TKind::StatusAnswer, byte};
        }
        if (BeginsStatusBlock(byte) || byte == CompletionFirst) {
            FPending.push_back(byte);
        }
        return std::nullopt;
    }
    FPending.push_back(byte);
    if (FPending.front() == CompletionFirst) {
        if (FPending[1] != CompletionSecond) {
            FPending.clear();
            // The byte may begin an item of its own.
            return Feed(byte);
        }
        if (FPending.size() < CompletionSize) {
            return std::nullopt;
        }
        TItem item{TItem::TKind::Completion};
        std::copy(FPending.begin() + 2, FPending.begin() + 6, item.CompletionId.begin());
        const bool whole = FPending.back() == 0x00;
        FPending.clear();
        return whole ? std::optional<TItem>(item) : std::nullopt;
    }
    if (FPending.size() < StatusBlockSize) {
        return std::nullopt;
    }
    const std::optional<TEscPosCondition> condition =
        ConditionOfBlock(std::span<const std::uint8_t, StatusBlockSize>(FPending.data(), 4));
    FPending.clear();
    if (!condition) {
        return std::nullopt;
    }
    return TItem{TItem::TKind::StatusBlock, 0, *condition};
}

}  // namespace app
