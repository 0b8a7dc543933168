#include "app/printing/cups_document.h"

#include <cups/cups.h>

#include <QPageLayout>
#include <QPageSize>

#include "app/printing/virtual_printers.h"

namespace app {

namespace {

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
    if (!media) {
        return TVirtualPrinters::Pdf(document);
    }
    return TVirtualPrinters::Pdf(
        document,
        QPageLayout(QPageSize(media->Size, QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                    QPageLayout::Portrait, media->Margins, QPageLayout::Millimeter));
}

}  // namespace app
