#include <cmath>

#include "app/connection/sql_literal.h"
#include "app/printing/line_breaking.h"
#include "app/settings/qt_text.h"
#include "app/window/receipt_reading.h"
#include "app/window/vx26.h"
#include "platform/format_settings.h"

namespace app {

namespace {

using platform::IntToStr;
using platform::String;
using platform::StringView;
using platform::StrToInt;

// factor × (amount ÷ 100) in 80-bit extended precision, rounded half to even: a double gives
// other amounts (210 × 15 % is 31 here, 32 in double precision).
int PercentOf(int amount, int factor) {
    const long double share = static_cast<long double>(amount) / 100.0L;
    return Wrapped(std::llrintl(share * static_cast<long double>(factor)));
}

// A ticket's dish name ends 10 dots left of the quantity at x 500, on further lines where it must.
constexpr int DishNameWidth = 490;

// A document of the job being printed, of the order the queue's row names.
TDocumentDescription JobDocument(const TForm1& form, TDocumentKind kind) {
    return {kind, Q(form.print_id), Q(form.Memo(TMemo::QueueZakaz))};
}

// A view of Qt's text as one of the program's.
StringView AsText(QStringView text) {
    return {text.utf16(), std::size_t(text.size())};
}

}  // namespace

void TForm1::predcheck() {
    top = 0;
    total = 0;
    tmr = CountdownWhilePrinting;
    PrintBill(true);
    if (control_printer == u"1") {
        top = 0;
        total = 0;
        tmr = CountdownWhilePrinting;
        PrintBill(false);
    }
    MarkPrinted();
}

// Both copies go to KASSA; the guest copy pauses after each dish line and has a gap where the
// control copy has its subtotal, and another before the footer.
void TForm1::PrintBill(bool guestCopy) {
    select_printer(u"select * from printers where name='KASSA'");
    begin_receipt(u"Предчек не cвернутый",
                  JobDocument(*this, guestCopy ? TDocumentKind::Bill : TDocumentKind::BillCopy));
    read_order_context(TReceiptKind::Bill);
    receipt_header(u"Счет на оплату № ", TReceiptKind::Bill);
    print_order_lines(guestCopy);
    PrintSeparator();
    advance(25);
    set_size(10);
    if (!guestCopy) {
        put_text(0, u"Сумма заказа: " + money_text(total));
    }
    advance(30);
    print_order_totals();
    PrintSeparator();
    advance(30);
    if (guestCopy) {
        advance(30);
    }
    receipt_footer();
    total = 0;
    end_receipt();
    tmr = CountdownAfterPrinting;
}

void TForm1::zakaz_close() {
    top = 0;
    total = 0;
    tmr = CountdownWhilePrinting;
    PrintClosingReceipt(true);
    if (control_printer == u"1") {
        top = 0;
        total = 0;
        tmr = CountdownWhilePrinting;
        PrintClosingReceipt(false);
    }
    MarkPrinted();
}

void TForm1::PrintClosingReceipt(bool guestCopy) {
    select_printer(guestCopy ? u"select * from printers where name='KASSA'"
                             : u"select * from printers where name='CONTROL'");
    begin_receipt(u"Предчек не cвернутый",
                  JobDocument(*this, guestCopy ? TDocumentKind::ClosingReceipt
                                               : TDocumentKind::ClosingReceiptControl));
    read_order_context(TReceiptKind::ClosingReceipt);
    receipt_header(u"Чек № ", TReceiptKind::ClosingReceipt);
    print_order_lines(false);
    PrintSeparator();
    advance(25);
    set_size(10);
    put_text(0, u"Сумма заказа: " + money_text(total));
    advance(30);
    print_order_totals();
    PrintSeparator();
    advance(30);
    print_payments();
    advance(30);
    PrintSeparator();
    advance(30);
    receipt_footer();
    total = 0;
    end_receipt();
    tmr = CountdownAfterPrinting;
}

void TForm1::podzakaz() {
    tmr = CountdownWhilePrinting;
    top = 0;
    FReading->Printers([this] {
        top = 0;
        if (control_printer == u"1" && Memo(TMemo::PrintersName) == u"CONTROL") {
            print_ticket(true);
        }
        if (Memo(TMemo::PrintersName) != u"KASSA" && Memo(TMemo::PrintersName) != u"CONTROL") {
            print_ticket(false);
        }
    });
    MarkPrinted();
    tmr = CountdownAfterPrinting;
}

void TForm1::print_order_lines(bool pause) {
    FReading->OrderLines(Memo(TMemo::ZakazId), [&](const TOrderLine& line) {
        const int sum = Wrapped(std::int64_t(line.Price) * line.Quantity);
        put_text(0, line.Name.substr(0, 15));
        put_text(240, IntToStr(line.Quantity));
        put_text(290, u"X");
        put_text(320, IntToStr(line.Price));
        put_text(400, u"=");
        put_text(430, money_text(sum));
        advance(30);
        if (line.Name.size() > 15) {
            put_text(0, line.Name.substr(15, 30));
            advance(30);
        }
        total = Wrapped(std::int64_t(total) + sum);
        if (pause && Pause) {
            Pause(500);
        }
    });
}

void TForm1::print_order_totals() {
    const String procent = Memo(TMemo::TablesProcent);
    const int service = PercentOf(total, StrToInt(procent));
    put_text(0, u"Обслуживание " + procent + u"% " + money_text(service));
    advance(30);
    int discount = 0;
    const String client = Memo(TMemo::ZakazClient);
    if (!client.empty()) {
        OpenQuery(12, u"select * from users where id=" + SqlQuoted(client) + u" ");
        if (!Memo(TMemo::UsersDiscount).empty()) {
            discount = StrToInt(Memo(TMemo::UsersDiscount));
        }
    }
    const int sum_discount = PercentOf(Wrapped(std::int64_t(total) + service), discount);
    put_text(0, u"Скидка: " + IntToStr(discount) + u"% " + money_text(sum_discount));
    advance(30);
    const int check_sum = Wrapped(std::int64_t(total) + service - sum_discount);
    put_text(0, u"Итог: " + money_text(check_sum));
    advance(30);
}

void TForm1::print_payments() {
    FReading->Payments(Memo(TMemo::ZakazId), [&](const TPaymentLine& payment) {
        const int amount = StrToInt(payment.Amount);
        const bool change = amount < 0;
        const int oplata = change ? Wrapped(-std::int64_t(amount)) : amount;
        const String name_oplata = change ? String(u"Сдача") : payment.TypeName;
        put_text(0, name_oplata + u": " + money_text(oplata));
        advance(30);
        bool number = false;
        if (const int type = Q(payment.Type).toInt(&number); number) {
            FPrinter.DocumentDescription().PaymentTypes.push_back(type);
        }
    });
}

void TForm1::print_ticket(bool control) {
    FReading->TicketContext();
    const TTicket ticket{control, Memo(TMemo::QueueZakaz), Memo(TMemo::JobPodzakaz),
                         Memo(TMemo::PrintersId)};
    if (!FReading->TicketWanted(ticket)) {
        return;
    }
    FPrinter.SetPrinterIndex(StrToInt(Memo(TMemo::PrintersPort)));
    begin_receipt(u"Заказ", JobDocument(*this, control ? TDocumentKind::ControlTicket
                                                       : TDocumentKind::Ticket));
    receipt_header(u"Заказ № ", TReceiptKind::Ticket);
    FReading->TicketLines(ticket, [&](const TTicketLine& line) {
        const std::vector<QStringView> name = BreakLines(line.Name, 9, DishNameWidth);
        put_text(0, AsText(name.front()));
        set_size(12);
        put_text(500, IntToStr(line.Quantity));
        set_size(9);
        for (std::size_t more = 1; more < name.size(); ++more) {
            advance(30);
            put_text(0, AsText(name[more]));
        }
        advance(40);
    });
    advance(30);
    PrintSeparator();
    advance(30);
    receipt_footer();
    end_receipt();
}

void TForm1::PrintSeparator() {
    put_text(0, String(70, u'-'));
}

void TForm1::MarkPrinted() {
    if (!FDelivery.MarkPrinted()) {
        ExecuteSQL(u"UPDATE `print` SET status='yes' WHERE id=" + SqlQuoted(print_id));
    }
}

}  // namespace app
