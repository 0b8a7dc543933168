#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/text.h"

namespace app {

class TForm1;

// Amounts and quantities are 32-bit and wrap like the register arithmetic they come from.
inline int Wrapped(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// A dish line of a bill or closing receipt: the dish's name, its quantity summed over the
// order's item rows and the price of the last of them.
struct TOrderLine {
    platform::String Name;
    int Quantity = 0;
    int Price = 0;
};

// A payment to print: its amount as stored, the name of its payment type and the type's id
// (type_pay) as stored.
struct TPaymentLine {
    platform::String Amount;
    platform::String TypeName;
    platform::String Type;
};

// A line of a kitchen or bar ticket: a dish and its quantity in the batch.
struct TTicketLine {
    platform::String Name;
    int Quantity = 0;
};

// The ticket being drawn: the control ticket of the whole batch, or the ticket of one printer.
struct TTicket {
    bool Control = false;
    platform::String Order;
    platform::String Batch;
    platform::String Printer;
};

// Where the receipt routines get the values their documents show. An item row, a payment or a
// dish belongs to a document by the comparison of texts the routines were written with; the
// readings differ only in how many statements find those rows. Both hand the routine the same
// values in the same order and raise the same errors at the same points of a document, so a
// routine draws the same whichever reading it has.
class TReceiptReading {
public:
    virtual ~TReceiptReading() = default;

    // The dish lines of the order, in ascending menu id order, each dish whose quantity is
    // above 0. Raises when the order has no item rows or the menu is empty, or at the first
    // quantity or price that is no integer.
    virtual void OrderLines(const platform::String& order,
                            const std::function<void(const TOrderLine&)>& line) = 0;
    // The order's payments whose amount is not "0", in ascending id order. Raises when the
    // order has no payments.
    virtual void Payments(const platform::String& order,
                          const std::function<void(const TPaymentLine&)>& payment) = 0;

    // Makes each printers row, in ascending id order, the current row of the printers query and
    // runs visit. Raises when there is none.
    virtual void Printers(const std::function<void()>& visit) = 0;
    // Reads the job's order context for a ticket of the current printer.
    virtual void TicketContext() = 0;
    // Whether the ticket has item rows of the batch, as the server compares; raises, when it
    // has, if the menu is empty.
    virtual bool TicketWanted(const TTicket& ticket) = 0;
    // The ticket's dish lines, in ascending menu id order, each dish whose quantity is above 0.
    virtual void TicketLines(const TTicket& ticket,
                             const std::function<void(const TTicketLine&)>& line) = 0;
};

// One statement per id in every range, on the window's queries and memos.
std::unique_ptr<TReceiptReading> MakeLiteralReading(TForm1& form);
// A few statements per document, whatever the size of the restaurant; its statements carry the
// timeout option line.
std::unique_ptr<TReceiptReading> MakeSetReading(TForm1& form,
                                                const platform::String& timeoutOption);

}  // namespace app
