#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace app {

// What a document is, as the routine that draws it knows.
enum class TDocumentKind {
    TestPrint,
    // A kitchen or bar ticket for the dishes of one printer, and the control ticket of the whole
    // batch.
    Ticket,
    ControlTicket,
    // The guest bill and its second copy.
    Bill,
    BillCopy,
    // The closing receipt: the guest's copy and the control copy.
    ClosingReceipt,
    ClosingReceiptControl,
};

// A document's description, for the printers and the history: what it is, whose it is, and how
// this print of it came about.
struct TDocumentDescription {
    TDocumentKind Kind = TDocumentKind::TestPrint;
    // The print job and the order it belongs to; empty for a test print.
    QString Job = {};
    QString Order = {};
    // A closing receipt's: the type_pay ids of the payments it lists, in its order.
    std::vector<int> PaymentTypes = {};
    // It may have come out before, unconfirmed ("ПОВТОР").
    bool Repeat = false;
    // Printed on a backup for the printer it was meant for ("ДЛЯ BAR").
    bool Backup = false;
    // A copy someone asked for on the panel ("КОПИЯ"): no job's document.
    bool Copy = false;

    bool operator==(const TDocumentDescription&) const = default;
};

inline bool IsTicket(TDocumentKind kind) {
    return kind == TDocumentKind::Ticket || kind == TDocumentKind::ControlTicket;
}

// The kind's name in what is kept of documents (the document history, the delivery state):
// "ticket", "bill", ...
const char* DocumentKindKey(TDocumentKind kind);
// The kind kept under the key; nullopt for a key of no kind.
std::optional<TDocumentKind> DocumentKindOfKey(const QString& key);

}  // namespace app
