#pragma once

#include <QByteArray>
#include <QImage>
#include <vector>

#include "app/printing/printer.h"
#include "app/printing/printer_uri.h"

namespace app {

// The resolution receipt printers print raster images at.
inline constexpr int RasterDpi = 203;
// The most rows sent in one raster command: larger images overflow the input buffer of many
// printers, which then print the image data as text.
inline constexpr int MaxBandRows = 128;

// The document as the printer prints it: drawn at 203 dpi on a white image width dots wide,
// without antialiasing, as Format_Grayscale8 holding only 0 (black) and 255 (white), the white
// rows below the last text cut off (at least one row stays).
QImage RasterImage(const TPrintDocument& document, int width);

// The bytes that print image, in pieces: initialise with the first raster band, each further
// band, then the feed and the cut; a printer can be stopped between two of them.
std::vector<QByteArray> EscPosPieces(const QImage& image, int feedLines, TCut cut);

// The bytes that print image, all pieces together: initialise, the image in raster bands of at most
// MaxBandRows rows (a pixel below 128 is black), feedLines (0..255) lines fed, then the cut.
QByteArray EscPosDocument(const QImage& image, int feedLines, TCut cut);

}  // namespace app
