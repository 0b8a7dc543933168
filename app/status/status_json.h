#pragma once

#include <QByteArray>

#include "app/status/service_status.h"

namespace app {

// The snapshot as the status page's data (/status.json): the database and which copy prints,
// the queue, each printer with its state since when and the documents waiting for it, the last
// errors and the last documents with the address of their pictures. Times are ISO 8601 with
// their offset; absent values are null.
QByteArray StatusJson(const TStatusSnapshot& snapshot);

// The printer's names for people: its roles ("BAR", "KASSA/CONTROL") or, before any document
// named one, its own name.
QString PrinterLabel(const TPrinterView& printer);

}  // namespace app
