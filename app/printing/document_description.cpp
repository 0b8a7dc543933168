#include "app/printing/document_description.h"

#include <array>
#include <utility>

namespace app {

namespace {

// Kept in stored data: a key, once written, never changes.
constexpr std::array<std::pair<TDocumentKind, const char*>, 7> KindKeys{{
    {TDocumentKind::TestPrint, "test-print"},
    {TDocumentKind::Ticket, "ticket"},
    {TDocumentKind::ControlTicket, "control-ticket"},
    {TDocumentKind::Bill, "bill"},
    {TDocumentKind::BillCopy, "bill-copy"},
    {TDocumentKind::ClosingReceipt, "closing-receipt"},
    {TDocumentKind::ClosingReceiptControl, "closing-receipt-control"},
}};

}  // namespace

const char* DocumentKindKey(TDocumentKind kind) {
    for (const auto& [known, key] : KindKeys) {
        if (known == kind) {
            return key;
        }
    }
    return KindKeys.front().second;
}

std::optional<TDocumentKind> DocumentKindOfKey(const QString& key) {
    for (const auto& [kind, known] : KindKeys) {
        if (key == QLatin1String(known)) {
            return kind;
        }
    }
    return std::nullopt;
}

}  // namespace app
