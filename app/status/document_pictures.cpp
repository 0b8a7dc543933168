#include "app/status/document_pictures.h"

#include <QBuffer>
#include <QImage>

#include "app/printing/escpos_raster.h"

namespace app {

TDocumentPicture PictureOf(const THistoryEntry& entry) {
    TDocumentPicture picture;
    picture.Number = entry.Number;
    picture.Time = entry.Time;
    picture.Printer = entry.PrinterName;
    picture.Title = entry.Document.Title;
    picture.Kind = DocumentKindName(entry.Document.Description.Kind);
    // Black and white as the printer prints it: one bit a dot makes a small file.
    const QImage image = RasterImage(entry.Document, entry.Width)
                             .convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    QBuffer buffer(&picture.Png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return picture;
}

}  // namespace app
