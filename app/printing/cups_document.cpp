#include "app/printing/cups_document.h"

#include <cups/cups.h>

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "app/printing/document_renderer.h"
#include "app/printing/virtual_printers.h"

namespace app {

namespace {

constexpr int Dpi = 203;

double Millimetres(int hundredths) {
    return hundredths / 100.0;
}

}  // namespace

std::optional<TCupsMedia> ReadCupsMedia(const QString& queue) {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.toUtf8().constData(), nullptr);
    if (!dest) {
        return std::nullopt;
    }
    std::optional<TCupsMedia> media;
    if (cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest)) {
        cups_size_t size{};
        if (cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, 0, &size) && size.width > 0 &&
            size.length > 0) {
            media = TCupsMedia{QSizeF(Millimetres(size.width), Millimetres(size.length)),
                               QMarginsF(Millimetres(size.left), Millimetres(size.top),
                                         Millimetres(size.right), Millimetres(size.bottom))};
        }
        cupsFreeDestInfo(info);
    }
    cupsFreeDests(1, dest);
    return media;
}

QByteArray CupsPdf(const TPrintDocument& document, const std::optional<TCupsMedia>& media) {
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setTitle(document.Title);
    writer.setResolution(Dpi);
    if (media) {
        writer.setPageLayout(QPageLayout(
            QPageSize(media->Size, QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
            QPageLayout::Portrait, media->Margins, QPageLayout::Millimeter));
    } else {
        writer.setPageSize(QPageSize(
            QSizeF(TVirtualPrinters::PageWidth, TVirtualPrinters::PageHeight(document)) / Dpi,
            QPageSize::Inch, QString(), QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    }
    QPainter painter;
    if (!painter.begin(&writer)) {
        throw EPrinter("Cannot draw the document \"" + document.Title.toStdString() + "\"");
    }
    RenderDocument(painter, document);
    painter.end();
    return pdf;
}

}  // namespace app
