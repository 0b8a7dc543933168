/*
 * Builds one reading per printer the delivery names, joining each index's name, standing and roles
 * with the lower backend's last reported status.
 */
#include "app/status/printer_readings.h"

namespace app {

std::vector<TPrinterReading> ReadPrinters(const TDeliveringPrinters& delivery,
                                          const TPrinterBackend& reported) {
    std::vector<TPrinterReading> readings;
    const std::vector<QString> names = delivery.PrinterNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        readings.push_back({names[i], reported.PrinterStatus(int(i)), delivery.Standing(int(i)),
                            delivery.NamesOf(int(i))});
    }
    return readings;
}

}  // namespace app
