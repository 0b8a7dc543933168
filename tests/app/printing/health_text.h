#pragma once

#include <string>

#include "app/printing/printer.h"

// What a probe found, as the tests compare it: "ready, online", "not ready, paper end".
inline std::string HealthText(const app::TPrinterHealth& health) {
    return (health.Ready ? "ready, " : "not ready, ") + health.Status.toStdString();
}
