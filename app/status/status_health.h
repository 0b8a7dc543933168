#pragma once

#include <QStringList>
#include <chrono>

#include "app/status/service_status.h"

namespace app {

// What /health answers: healthy when the database answered the last queue check and no printer
// has been down longer than downAfter; else the reasons, one a line.
struct THealth {
    bool Healthy = true;
    QStringList Reasons;
};

THealth HealthOf(const TStatusSnapshot& snapshot, std::chrono::seconds downAfter);

}  // namespace app
