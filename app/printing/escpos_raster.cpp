#include "app/printing/escpos_raster.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/printing/document_renderer.h"

namespace app {

namespace {

constexpr double MetersPerInch = 0.0254;

// Every pixel to 0 or 255, so the image says exactly which dots print.
void Threshold(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            row[x] = row[x] < 128 ? 0 : 255;
        }
    }
}

// The number of rows down to the last one with a black dot; at least 1.
int UsedRows(const QImage& image) {
    for (int y = image.height() - 1; y > 0; --y) {
        const uchar* row = image.constScanLine(y);
        if (std::any_of(row, row + image.width(), [](uchar dot) { return dot == 0; })) {
            return y + 1;
        }
    }
    return 1;
}

void AppendBand(QByteArray& out, const QImage& image, int top, int rows) {
    const int rowBytes = (image.width() + 7) / 8;
    const char header[] = {0x1D,
                           0x76,
                           0x30,
                           0x00,
                           char(rowBytes & 0xFF),
                           char(rowBytes >> 8),
                           char(rows & 0xFF),
                           char(rows >> 8)};
    out.append(header, sizeof header);
    for (int y = top; y < top + rows; ++y) {
        const uchar* row = image.constScanLine(y);
        for (int byte = 0; byte < rowBytes; ++byte) {
            unsigned bits = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int x = byte * 8 + bit;
                if (x < image.width() && row[x] < 128) {
                    bits |= 0x80u >> bit;
                }
            }
            out.append(char(bits));
        }
    }
}

}  // namespace

QImage RasterImage(const TPrintDocument& document, int width) {
    const int height = std::max(1, DocumentHeight(document, RasterDpi));
    QImage canvas(width, height, QImage::Format_RGB32);
    const int dotsPerMeter = int(std::lround(RasterDpi / MetersPerInch));
    canvas.setDotsPerMeterX(dotsPerMeter);
    canvas.setDotsPerMeterY(dotsPerMeter);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::black);
        RenderDocument(painter, document);
    }
    QImage gray = canvas.convertToFormat(QImage::Format_Grayscale8);
    Threshold(gray);
    return gray.copy(0, 0, gray.width(), UsedRows(gray));
}

std::vector<QByteArray> EscPosPieces(const QImage& image, int feedLines, TCut cut) {
    platform::Assert(feedLines >= 0 && feedLines <= 255, "feed lines out of range");
    const QImage gray = image.format() == QImage::Format_Grayscale8
                            ? image
                            : image.convertToFormat(QImage::Format_Grayscale8);
    std::vector<QByteArray> pieces;
    QByteArray piece("\x1B\x40", 2);
    if (gray.width() > 0) {
        for (int top = 0; top < gray.height(); top += MaxBandRows) {
            AppendBand(piece, gray, top, std::min(MaxBandRows, gray.height() - top));
            pieces.push_back(std::exchange(piece, {}));
        }
    }
    if (feedLines > 0) {
        piece.append("\x1B\x64", 2);
        piece.append(char(feedLines));
    }
    switch (cut) {
        case TCut::Partial:
            piece.append("\x1D\x56\x01", 3);
            break;
        case TCut::Full:
            piece.append("\x1D\x56\x00", 3);
            break;
        case TCut::None:
            break;
    }
    if (!piece.isEmpty()) {
        pieces.push_back(piece);
    }
    return pieces;
}

QByteArray EscPosDocument(const QImage& image, int feedLines, TCut cut) {
    QByteArray out;
    for (const QByteArray& piece : EscPosPieces(image, feedLines, cut)) {
        out.append(piece);
    }
    return out;
}

}  // namespace app
