#include "app/printing/escpos_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// What a receipt printer says of itself, read from the bytes it sends: answers to the real-time
// questions, automatic status blocks, reports of finished documents, interleaved whole.

namespace {

using app::TEscPosAnswers;
using app::TEscPosCondition;
using Bytes = std::vector<std::uint8_t>;

// Named bytes, as the printers send them.
constexpr std::uint8_t Online = 0x12;          // 10 04 1, 2 or 4 of a printer that is fine
constexpr std::uint8_t PrinterOffline = 0x1A;  // 10 04 1: bit 3
constexpr std::uint8_t CoverOpen = 0x16;       // 10 04 2: bit 2
constexpr std::uint8_t StoppedAtEnd = 0x32;    // 10 04 2: bit 5
constexpr std::uint8_t NearEnd = 0x1E;         // 10 04 4: bits 2, 3
constexpr std::uint8_t PaperOut = 0x72;        // 10 04 4: bits 5, 6
const Bytes BlockOnline = {0x10, 0x00, 0x00, 0x00};
const Bytes BlockNearEnd = {0x10, 0x00, 0x03, 0x00};
const Bytes BlockPaperEnd = {0x18, 0x00, 0x0C, 0x00};   // offline, paper end
const Bytes BlockCoverOpen = {0x38, 0x00, 0x00, 0x00};  // offline, cover open
const Bytes Report0042 = {0x37, 0x22, '0', '0', '4', '2', 0x00};

std::string Words(const TEscPosCondition& condition) {
    return app::ConditionWords(condition).toStdString();
}

TEST(EscPosStatus, TheAnswersToTheThreeQuestionsMakeTheCondition) {
    const struct {
        std::uint8_t printer, offline, paper;
        const char* words;
        bool printable;
    } cases[] = {
        {Online, Online, Online, "online", true},
        {Online, Online, NearEnd, "paper near end", true},
        {PrinterOffline, StoppedAtEnd, PaperOut, "paper end", false},
        {PrinterOffline, Online, PaperOut, "paper end", false},
        {PrinterOffline, StoppedAtEnd, Online, "paper end", false},
        // The roll first, as it is changed with the cover open.
        {PrinterOffline, CoverOpen | StoppedAtEnd, PaperOut, "paper end", false},
        {PrinterOffline, CoverOpen, NearEnd, "cover open", false},
        {PrinterOffline, Online, Online, "offline", false},
    };
    for (const auto& c : cases) {
        const auto condition = app::ConditionOfAnswers(c.printer, c.offline, c.paper);
        ASSERT_TRUE(condition) << c.words;
        EXPECT_EQ(Words(*condition), c.words);
        EXPECT_EQ(app::Printable(*condition), c.printable) << c.words;
    }
    // Not answers: bit 1 or 4 clear, bit 0 or 7 set.
    for (const std::uint8_t byte : {0x00, 0x10, 0x02, 0x13, 0x92, 0xFF}) {
        EXPECT_FALSE(app::ConditionOfAnswers(byte, Online, Online)) << int(byte);
        EXPECT_FALSE(app::IsStatusAnswer(byte)) << int(byte);
    }
}

TEST(EscPosStatus, AStatusBlockTellsTheCondition) {
    const struct {
        Bytes block;
        const char* words;
    } cases[] = {
        {BlockOnline, "online"},
        {BlockNearEnd, "paper near end"},
        {{0x10, 0x00, 0x01, 0x00}, "paper near end"},
        {BlockPaperEnd, "paper end"},
        {BlockCoverOpen, "cover open"},
        {{0x18, 0x00, 0x00, 0x00}, "offline"},
        // The drawer's and the feed button's bits say nothing of printing.
        {{0x54, 0x00, 0x00, 0x00}, "online"},
    };
    for (const auto& c : cases) {
        const auto condition =
            app::ConditionOfBlock(std::span<const std::uint8_t, 4>(c.block.data(), 4));
        ASSERT_TRUE(condition) << c.words;
        EXPECT_EQ(Words(*condition), c.words);
    }
    // No block: a first byte with bit 0, 1 or 7 set or bit 4 clear, a later one with bit 4 or 7.
    for (const Bytes& bytes : {Bytes{0x12, 0, 0, 0}, Bytes{0x00, 0, 0, 0}, Bytes{0x90, 0, 0, 0},
                               Bytes{0x10, 0x10, 0, 0}, Bytes{0x10, 0, 0x80, 0}}) {
        EXPECT_FALSE(app::ConditionOfBlock(std::span<const std::uint8_t, 4>(bytes.data(), 4)));
    }
}

// Whatever comes on a connection, in whatever order, is told apart item by item; a byte that
// begins nothing is passed over, and a block or report cut into is dropped whole.
TEST(EscPosStatus, AnswersBlocksAndReportsAreToldApartOnOneConnection) {
    Bytes stream;
    for (const Bytes& part :
         {BlockNearEnd, Bytes{Online}, Report0042, BlockPaperEnd, Bytes{0x00, 0xFF},
          Bytes{0x37, 0x41}, Bytes{PaperOut}, Bytes{0x10, 0x00, 0x80, 0x00}, BlockCoverOpen}) {
        stream.insert(stream.end(), part.begin(), part.end());
    }
    TEscPosAnswers answers;
    std::vector<std::string> told;
    for (const std::uint8_t byte : stream) {
        if (const auto item = answers.Feed(byte)) {
            switch (item->Kind) {
                case TEscPosAnswers::TItem::TKind::StatusAnswer:
                    told.push_back("answer " + std::to_string(item->Answer));
                    break;
                case TEscPosAnswers::TItem::TKind::StatusBlock:
                    told.push_back("block " + Words(item->Condition));
                    break;
                case TEscPosAnswers::TItem::TKind::Completion:
                    told.push_back("report " + std::string(item->CompletionId.begin(),
                                                           item->CompletionId.end()));
                    break;
            }
        }
    }
    EXPECT_EQ(told,
              (std::vector<std::string>{"block paper near end", "answer 18", "report 0042",
                                        "block paper end", "answer 114", "block cover open"}));
    EXPECT_FALSE(answers.Midway());
}

TEST(EscPosStatus, TheStatusBackCommandWatchesOnlineErrorsAndPaper) {
    EXPECT_EQ(app::StatusBackCommand(true), (std::array<char, 3>{0x1D, 0x61, 0x0E}));
    EXPECT_EQ(app::StatusBackCommand(false), (std::array<char, 3>{0x1D, 0x61, 0x00}));
}

}  // namespace
