#pragma once

#include <QByteArray>
#include <QMarginsF>
#include <QSizeF>
#include <QString>
#include <optional>

#include "app/printing/printer.h"

namespace app {

// The paper a queue prints on by default and the margins it cannot print in, in millimetres.
struct TCupsMedia {
    QSizeF Size;
    QMarginsF Margins;
};

// The queue's default media as the scheduler describes it; none when it does not say.
std::optional<TCupsMedia> ReadCupsMedia(const QString& queue);

// The document as a PDF of one page for a queue: on the queue's media, at 203 dots per inch with
// (0, 0) at the corner of the printable area, or, where the queue names no media, on a page as
// wide as a receipt printer's paper and as long as the document.
QByteArray CupsPdf(const TPrintDocument& document, const std::optional<TCupsMedia>& media);

}  // namespace app
