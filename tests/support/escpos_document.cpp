/*
 * Groups decoded printer events into paper documents and writes them out. TEscPosPaper takes each
 * event with its log line: a document opens at an initialise or raster and gathers lines and
 * raster bands until a cut, or until End when something was printed. Close renders the bands with
 * EscPosImage. Lines outside any document collect aside until TakeAside. The writer functions name
 * files by a zero-padded number and return an empty string on success, else a message.
 */
#include "tests/support/escpos_document.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace test_support {

std::optional<TEscPosReceived> TEscPosPaper::Take(TEscPosEvent&& event, std::string line) {
    // Only initialise or raster opens a document; other events before that are logged aside.
    const bool starts = std::holds_alternative<TEscPosInitialise>(event) ||
                        std::holds_alternative<TEscPosRaster>(event);
    if (!FOpen && !starts) {
        FAside.push_back(std::move(line));
        return std::nullopt;
    }
    FOpen = true;
    FCommands.push_back(std::move(line));
    if (auto* raster = std::get_if<TEscPosRaster>(&event)) {
        FBands.push_back(std::move(*raster));
    }
    if (std::holds_alternative<TEscPosCut>(event)) {
        return Close(true);
    }
    // Initialise, status, completion and auto status back put nothing on paper, so a document
    // holding only these is not closed by End as printed.
    if (!std::holds_alternative<TEscPosInitialise>(event) &&
        !std::holds_alternative<TEscPosStatus>(event) &&
        !std::holds_alternative<TEscPosCompletion>(event) &&
        !std::holds_alternative<TEscPosAutoStatusBack>(event)) {
        FPrinted = true;
    }
    return std::nullopt;
}

// A free-form line inside an open document counts as printed.
void TEscPosPaper::Note(std::string line) {
    if (FOpen) {
        FCommands.push_back(std::move(line));
        FPrinted = true;
    } else {
        FAside.push_back(std::move(line));
    }
}

// With nothing printed, the open document's lines move aside and its bands are dropped.
std::optional<TEscPosReceived> TEscPosPaper::End() {
    if (FOpen && FPrinted) {
        return Close(false);
    }
    FAside.insert(FAside.end(), std::make_move_iterator(FCommands.begin()),
                  std::make_move_iterator(FCommands.end()));
    FCommands.clear();
    FBands.clear();
    FOpen = false;
    return std::nullopt;
}

std::vector<std::string> TEscPosPaper::TakeAside() {
    return std::exchange(FAside, {});
}

TEscPosReceived TEscPosPaper::Close(bool cut) {
    TEscPosReceived document;
    document.Image = EscPosImage(FBands);
    document.Commands = std::exchange(FCommands, {});
    document.Cut = cut;
    FBands.clear();
    FOpen = false;
    FPrinted = false;
    return document;
}

// Stacks bands top to bottom, as wide as the widest, with narrower bands leaving white on the
// right. Each set bit, high bit leftmost, is a black pixel: a byte 0x80 blackens only the first of
// its eight. No rows gives a null image.
QImage EscPosImage(const std::vector<TEscPosRaster>& bands) {
    int widthBytes = 0;
    int height = 0;
    for (const TEscPosRaster& band : bands) {
        widthBytes = std::max(widthBytes, band.WidthBytes);
        height += band.Rows;
    }
    if (height == 0) {
        return {};
    }
    QImage image(widthBytes * 8, height, QImage::Format_Grayscale8);
    image.fill(255);
    int y = 0;
    for (const TEscPosRaster& band : bands) {
        for (int row = 0; row < band.Rows; ++row, ++y) {
            uchar* const line = image.scanLine(y);
            const std::uint8_t* const bits = band.Data.data() + std::size_t(row) * band.WidthBytes;
            for (int x = 0; x < band.WidthBytes * 8; ++x) {
                if (bits[x / 8] & (0x80 >> (x % 8))) {
                    line[x] = 0;
                }
            }
        }
    }
    return image;
}

std::string EscPosDocumentName(std::size_t number) {
    char name[16];
    // Six digits, zero-padded: 42 gives "000042".
    std::snprintf(name, sizeof name, "%06zu", number);
    return name;
}

std::string AppendEscPosLog(const std::vector<std::string>& lines, const std::string& directory,
                            std::size_t number) {
    const std::string path = directory + "/" + EscPosDocumentName(number) + ".log";
    std::ofstream log(path, std::ios::app);
    for (const std::string& line : lines) {
        log << line << '\n';
    }
    log.close();
    // The stream state after close reports a failed open, write or flush.
    return log ? std::string() : "cannot write " + path;
}

std::string WriteEscPosDocument(const TEscPosReceived& document, const std::string& directory,
                                std::size_t number) {
    const std::string stem = directory + "/" + EscPosDocumentName(number);
    // A null image, from a document without bands, writes no PNG, only the log; unlike
    // AppendEscPosLog, the log is overwritten.
    if (!document.Image.isNull() && !document.Image.save(QString::fromStdString(stem + ".png"))) {
        return "cannot write " + stem + ".png";
    }
    std::ofstream log(stem + ".log");
    for (const std::string& line : document.Commands) {
        log << line << '\n';
    }
    log.close();
    if (!log) {
        return "cannot write " + stem + ".log";
    }
    return {};
}

}  // namespace test_support
