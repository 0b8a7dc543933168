#pragma once

#include <string>

#include "app/printing/printer.h"

// What a probe found, as the tests compare it: "ready, online", "not ready, paper end", "not
// known, unreachable" (another program holds the printer).
inline std::string HealthText(const app::TPrinterHealth& health) {
    return (!health.Known  ? "not known, "
            : health.Ready ? "ready, "
                           : "not ready, ") +
           health.Status.toStdString();
}
