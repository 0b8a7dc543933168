#pragma once

#include "app/history/document_history.h"
#include "app/status/service_status.h"

namespace app {

// A document of the history as the status page shows it: the picture its printer got, as PNG.
TDocumentPicture PictureOf(const THistoryEntry& entry);

}  // namespace app
