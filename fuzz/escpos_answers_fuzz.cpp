// Feeds arbitrary bytes, as a printer's connection brings them, to the splitter of what a
// receipt printer says of itself, and its first bytes to the readers of status answers and
// blocks. Every item given out must be what its bytes say; a whole item leaves nothing midway.
// Any crash, sanitizer report or abort is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/printing/escpos_status.h"

namespace {

void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void CheckItem(const app::TEscPosAnswers::TItem& item, const app::TEscPosAnswers& answers) {
    using TKind = app::TEscPosAnswers::TItem::TKind;
    Require(!answers.Midway());
    if (item.Kind == TKind::StatusAnswer) {
        Require(app::IsStatusAnswer(item.Answer));
    }
    // The words of a condition are never empty: each printer state is named.
    Require(!app::ConditionWords(item.Condition).isEmpty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    app::TEscPosAnswers answers;
    for (std::size_t i = 0; i < size; ++i) {
        if (const auto item = answers.Feed(data[i])) {
            CheckItem(*item, answers);
        }
    }
    if (size >= 3) {
        if (const auto condition = app::ConditionOfAnswers(data[0], data[1], data[2])) {
            Require(app::IsStatusAnswer(data[0]) && app::IsStatusAnswer(data[1]) &&
                    app::IsStatusAnswer(data[2]));
            Require(!condition->PaperEnd || !app::Printable(*condition));
        }
    }
    if (size >= app::StatusBlockSize) {
        if (const auto condition = app::ConditionOfBlock(
                std::span<const std::uint8_t, app::StatusBlockSize>(data, app::StatusBlockSize))) {
            Require(app::BeginsStatusBlock(data[0]));
        }
    }
    return 0;
}
