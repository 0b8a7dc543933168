#pragma once

#include <QString>

#include "app/status/service_status.h"

namespace app {

// The service's state in one line for the service manager ("3 printers up, BAR paper end, 2
// documents waiting"): the printers that take documents, each one that does not or whose paper
// runs low, the documents waiting, the jobs pending, and a database that does not answer or a
// copy that stands by.
QString StatusLine(const TStatusSnapshot& snapshot);

}  // namespace app
