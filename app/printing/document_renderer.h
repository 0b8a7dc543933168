#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include "app/printing/printer.h"

namespace app {

// The font documents are printed in, at a size in points: a face with Cyrillic that is as wide
// as the one the layouts' columns were made for, so that the first 15 characters of a dish name
// end before the quantity column.
QFont PrintFont(int points);

// The metrics of PrintFont(points) on a device of dpi, as RenderDocument draws with it there.
QFontMetricsF PrintFontMetrics(int points, int dpi);

// Draws the document's texts on the painter's device, sizes converted with the device's vertical
// resolution, each text's top-left corner at its op's device coordinates.
void RenderDocument(QPainter& painter, const TPrintDocument& document);

// How far down the document's texts reach, in device units at dpi; 0 for no texts.
int DocumentHeight(const TPrintDocument& document, int dpi);

}  // namespace app
