#pragma once

#include <QDateTime>
#include <functional>
#include <memory>
#include <vector>

#include "app/history/document_history.h"
#include "app/printing/forwarding_printers.h"

namespace app {

// A backend that adds each document another backend printed to the history, as that printer got
// it, marks and all, once it counts as delivered. Copies printed from the panel stay out of it:
// the history holds what they are copies of.
class THistoryPrinters final : public TForwardingPrinters {
public:
    // widths: the paper's width of each printer by index, where it is not 576 dots.
    THistoryPrinters(std::unique_ptr<TPrinterBackend> backend, TDocumentHistory& history,
                     std::vector<int> widths, std::function<QDateTime()> now = nullptr);

    void Delivered(int index, const TPrintDocument& document) override;

private:
    TDocumentHistory& FHistory;
    std::vector<int> FWidths;
    std::function<QDateTime()> FNow;
};

}  // namespace app
