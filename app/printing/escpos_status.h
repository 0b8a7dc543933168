#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace app {

// What a receipt printer says of itself: the states a real-time status question (10 04 n) or an
// automatic status block (after 1D 61 n) reports.
struct TEscPosCondition {
    bool Offline = false;
    bool CoverOpen = false;
    bool PaperEnd = false;
    // The roll's near-end sensor: a few metres left; the printer prints on.
    bool PaperNearEnd = false;

    bool operator==(const TEscPosCondition&) const = default;
};

// Whether the printer takes documents in that condition.
bool Printable(const TEscPosCondition& condition);
// The condition in the words the printers report states in: "paper end", "cover open",
// "offline", "paper near end" or "online"; the cause a document cannot go first (the roll, as it
// is changed with the cover open).
QString ConditionWords(const TEscPosCondition& condition);

// The real-time status question n (1 printer, 2 offline cause, 4 paper sensors) and its one-byte
// answer. Every answer has bits 1 and 4 set and bit 7 clear; nullopt for a byte that is none.
std::optional<TEscPosCondition> ConditionOfAnswers(std::uint8_t printer, std::uint8_t offline,
                                                   std::uint8_t paper);
bool IsStatusAnswer(std::uint8_t byte);

// The automatic status block: four bytes, the first with bits 0, 1 and 7 clear and bit 4 set
// (online/offline in bit 3, the cover in bit 5), the third with the near-end sensor in bits 0-1
// and the paper end in bits 2-3; bit 4 of the others is clear. The layout the public command
// references of the command set give for "GS a" (Automatic Status Back).
inline constexpr std::size_t StatusBlockSize = 4;
bool BeginsStatusBlock(std::uint8_t byte);
std::optional<TEscPosCondition> ConditionOfBlock(
    std::span<const std::uint8_t, StatusBlockSize> block);
// 1D 61 n: automatic status blocks for online/offline, errors and the paper sensors; n = 0 turns
// them off.
std::array<char, 3> StatusBackCommand(bool on);

// What arrives on a connection while a printer is watched or prints: answers to questions,
// automatic status blocks and reports of finished documents (37 22 d1 d2 d3 d4 00), interleaved
// whole. Bytes are fed as they come; each whole item is given out once complete. A byte that
// begins none of them is passed over.
class TEscPosAnswers {
public:
    struct TItem {
        enum class TKind { StatusAnswer, StatusBlock, Completion } Kind;
        std::uint8_t Answer = 0;
        TEscPosCondition Condition = {};
        std::array<char, 4> CompletionId = {};
    };

    // The item this byte completes, if any.
    std::optional<TItem> Feed(std::uint8_t byte);
    // Whether an item has begun and waits for more bytes.
    bool Midway() const noexcept { return !FPending.empty(); }

private:
    std::vector<std::uint8_t> FPending;
};

}  // namespace app
