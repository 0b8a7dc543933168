#include "app/printing/escpos_raster.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/printing/document_renderer.h"

namespace {

using app::EscPosDocument;
using app::RasterImage;
using app::TCut;
using app::TPrintDocument;

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int value : values) {
        bytes.append(char(value));
    }
    return bytes;
}

QImage White(int width, int height) {
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(255);
    return image;
}

// The raster commands' headers in order, as (bytes per row, rows), checking that each is
// followed by exactly its data.
std::vector<std::pair<int, int>> Bands(const QByteArray& bytes) {
    std::vector<std::pair<int, int>> bands;
    qsizetype at = 2;  // after initialise
    while (at + 8 <= bytes.size() && bytes.mid(at, 4) == Bytes({0x1D, 0x76, 0x30, 0x00})) {
        const auto byte = [&](qsizetype i) { return int(std::uint8_t(bytes[at + i])); };
        const int width = byte(4) | byte(5) << 8;
        const int rows = byte(6) | byte(7) << 8;
        bands.emplace_back(width, rows);
        at += 8 + qsizetype(width) * rows;
    }
    EXPECT_LE(at, bytes.size()) << "the last band's data is cut short";
    return bands;
}

TEST(EscPosDocument, SendsDotsLeftToRightFromTheHighBit) {
    // 12 dots: the row takes 2 bytes, the last 4 bits of the second blank.
    QImage image = White(12, 2);
    image.scanLine(0)[0] = 0;
    image.scanLine(0)[9] = 0;
    image.scanLine(1)[11] = 0;
    image.scanLine(1)[7] = 127;  // dark enough to print
    image.scanLine(1)[6] = 128;  // too light
    EXPECT_EQ(EscPosDocument(image, 0, TCut::None),
              Bytes({0x1B, 0x40, 0x1D, 0x76, 0x30, 0x00, 2, 0, 2, 0, 0x80, 0x40, 0x01, 0x10}));
}

TEST(EscPosDocument, SplitsTheImageIntoBandsOfAtMost128Rows) {
    const struct {
        int Width;
        int Height;
        std::vector<std::pair<int, int>> Bands;
    } cases[] = {
        {576, 1, {{72, 1}}},
        {576, 127, {{72, 127}}},
        {576, 128, {{72, 128}}},
        {576, 129, {{72, 128}, {72, 1}}},
        {384, 256, {{48, 128}, {48, 128}}},
        {512, 300, {{64, 128}, {64, 128}, {64, 44}}},
        {2056, 2, {{257, 2}}},  // the row length's high byte
    };
    for (const auto& c : cases) {
        const QByteArray bytes = EscPosDocument(White(c.Width, c.Height), 0, TCut::None);
        EXPECT_EQ(Bands(bytes), c.Bands) << c.Width << "x" << c.Height;
        qsizetype size = 2;
        for (const auto& [width, rows] : c.Bands) {
            size += 8 + width * rows;
        }
        EXPECT_EQ(bytes.size(), size) << c.Width << "x" << c.Height;
    }
}

TEST(EscPosDocument, FeedsAndCutsAsAsked) {
    const struct {
        int Feed;
        TCut Cut;
        QByteArray Tail;
    } cases[] = {
        {3, TCut::Partial, Bytes({0x1B, 0x64, 3, 0x1D, 0x56, 0x01})},
        {0, TCut::Full, Bytes({0x1D, 0x56, 0x00})},
        {255, TCut::None, Bytes({0x1B, 0x64, 0xFF})},
        {0, TCut::None, {}},
    };
    const QByteArray image = EscPosDocument(White(64, 1), 0, TCut::None);
    for (const auto& c : cases) {
        EXPECT_EQ(EscPosDocument(White(64, 1), c.Feed, c.Cut), image + c.Tail) << c.Feed;
    }
}

bool OnlyBlackAndWhite(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int dot = image.constScanLine(y)[x];
            if (dot != 0 && dot != 255) {
                return false;
            }
        }
    }
    return true;
}

bool RowHasBlack(const QImage& image, int y) {
    const uchar* row = image.constScanLine(y);
    return std::find(row, row + image.width(), 0) != row + image.width();
}

TEST(RasterImage, IsTheDocumentInBlackAndWhiteAsWideAsAsked) {
    const TPrintDocument receipt{
        "Заказ 5", {{0, 0, 8, "Борщ"}, {300, 0, 8, "120.00"}, {10, 200, 12, "Итого"}}};
    for (int width : {576, 512, 384}) {
        const QImage image = RasterImage(receipt, width);
        EXPECT_EQ(image.format(), QImage::Format_Grayscale8);
        EXPECT_EQ(image.width(), width);
        EXPECT_TRUE(OnlyBlackAndWhite(image)) << width;
        EXPECT_TRUE(RowHasBlack(image, 0) || RowHasBlack(image, 10)) << width;
        // The white below the last text's glyphs is not sent.
        EXPECT_TRUE(RowHasBlack(image, image.height() - 1)) << width;
        EXPECT_LE(image.height(), app::DocumentHeight(receipt, 203)) << width;
    }
}

TEST(RasterImage, DrawsPointsAt203Dpi) {
    // A bar reaches from the top of a line to its bottom, so the glyphs take about a line.
    const TPrintDocument bar{"", {{0, 0, 24, "|"}}};
    const QImage image = RasterImage(bar, 576);
    EXPECT_GT(image.height(), app::DocumentHeight(bar, 203) * 3 / 4);
}

TEST(RasterImage, KeepsOneRowOfAnEmptyDocument) {
    for (const TPrintDocument& empty :
         {TPrintDocument{"no texts", {}}, TPrintDocument{"blank", {{0, 400, 10, " "}}}}) {
        const QImage image = RasterImage(empty, 384);
        EXPECT_EQ(image.size(), QSize(384, 1)) << empty.Title.toStdString();
        EXPECT_FALSE(RowHasBlack(image, 0)) << empty.Title.toStdString();
    }
}

}  // namespace
