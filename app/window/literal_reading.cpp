#include "app/connection/sql_literal.h"
#include "app/window/receipt_reading.h"
#include "app/window/vx26.h"
#include "platform/format_settings.h"

namespace app {

namespace {

using platform::IntToStr;
using platform::String;
using platform::StrToInt;

// Every menu id, item id, printer id and payment id between the smallest and the largest is
// looked up with a statement of its own, and its row is read through the memos.
class TLiteralReading final : public TReceiptReading {
public:
    explicit TLiteralReading(TForm1& form) : F(form) {}

    void OrderLines(const String& order,
                    const std::function<void(const TOrderLine&)>& line) override {
        F.OpenQuery(6, u"select * from podzakaz where zakaz=" + SqlQuoted(order) +
                           u" ORDER BY id ASC limit 1");
        const std::int64_t min_prdchk = StrToInt(F.Memo(TMemo::PodzakazId));
        F.OpenQuery(6, u"select * from podzakaz where zakaz=" + SqlQuoted(order) +
                           u"  ORDER BY id DESC limit 1");
        const std::int64_t max_prdchk = StrToInt(F.Memo(TMemo::PodzakazId));
        F.OpenQuery(10, u"select * from menu ORDER BY id DESC limit 1");
        const std::int64_t menu_max = StrToInt(F.Memo(TMemo::MenuId));
        F.OpenQuery(10, u"select * from menu ORDER BY id ASC limit 1");
        const std::int64_t menu_min = StrToInt(F.Memo(TMemo::MenuId));
        for (std::int64_t m = menu_min; m <= menu_max; ++m) {
            F.OpenQuery(10, u"select * from menu WHERE id='" + IntToStr(m) + u"'");
            if (F.Memo(TMemo::MenuId).empty()) {
                continue;
            }
            int menu_kolvo_sum = 0;
            int price_p = 0;
            for (std::int64_t k = min_prdchk; k <= max_prdchk; ++k) {
                F.OpenQuery(6, u"select * from podzakaz where id='" + IntToStr(k) + u"' ");
                if (F.Memo(TMemo::PodzakazMenu) == F.Memo(TMemo::MenuId) &&
                    F.Memo(TMemo::PodzakazZakaz) == order) {
                    menu_kolvo_sum = Wrapped(std::int64_t(menu_kolvo_sum) +
                                             StrToInt(F.Memo(TMemo::PodzakazKolvo)));
                    price_p = StrToInt(F.Memo(TMemo::PodzakazPrice));
                }
            }
            if (menu_kolvo_sum > 0) {
                line({F.Memo(TMemo::MenuName), menu_kolvo_sum, price_p});
            }
        }
    }

    void Payments(const String& order,
                  const std::function<void(const TPaymentLine&)>& payment) override {
        F.OpenQuery(
            9, u"select * from pay where zakaz=" + SqlQuoted(order) + u" ORDER BY id ASC limit 1");
        const std::int64_t pay_min = StrToInt(F.Memo(TMemo::PayId));
        F.OpenQuery(
            9, u"select * from pay where zakaz=" + SqlQuoted(order) + u" ORDER BY id DESC limit 1");
        const std::int64_t pay_max = StrToInt(F.Memo(TMemo::PayId));
        for (std::int64_t k = pay_min; k <= pay_max; ++k) {
            F.OpenQuery(
                9, u"select * from pay where id='" + IntToStr(k) + u"' ORDER BY id DESC limit 1");
            if (F.Memo(TMemo::PayZakaz) != order || F.Memo(TMemo::PayCashPay) == u"0") {
                continue;
            }
            F.OpenQuery(11, u"select * from type_pay where id=" +
                                SqlQuoted(F.Memo(TMemo::PayTypePay)) + u" ");
            payment(
                {F.Memo(TMemo::PayCashPay), F.Memo(TMemo::TypePayName), F.Memo(TMemo::PayTypePay)});
        }
    }

    void Printers(const std::function<void()>& visit) override {
        F.OpenQuery(1, u"select * from printers ORDER BY id ASC limit 1");
        const std::int64_t min_prd_i = StrToInt(F.Memo(TMemo::PrintersId));
        F.OpenQuery(1, u"select * from printers ORDER BY id DESC limit 1");
        const std::int64_t max_prd_i = StrToInt(F.Memo(TMemo::PrintersId));
        for (std::int64_t i = min_prd_i; i <= max_prd_i; ++i) {
            F.OpenQuery(1, u"select * from printers WHERE id='" + IntToStr(i) + u"'");
            if (!F.Memo(TMemo::PrintersId).empty()) {
                visit();
            }
        }
    }

    void TicketContext() override { F.read_order_context(TReceiptKind::Ticket); }

    bool TicketWanted(const TTicket& ticket) override {
        if (ticket.Control) {
            F.OpenQuery(6, u"select * from podzakaz WHERE zakaz=" + SqlQuoted(ticket.Order) +
                               u" AND podzakaz=" + SqlQuoted(ticket.Batch) + u" ");
        } else {
            F.OpenQuery(6, u"select * from podzakaz WHERE printer=" + SqlQuoted(ticket.Printer) +
                               u" AND zakaz=" + SqlQuoted(ticket.Order) + u" AND podzakaz=" +
                               SqlQuoted(ticket.Batch) + u" ");
        }
        if (F.Memo(TMemo::PodzakazId).empty()) {
            return false;
        }
        F.OpenQuery(10, u"select * from menu ORDER BY id ASC limit 1");
        FMenuMin = StrToInt(F.Memo(TMemo::MenuId));
        F.OpenQuery(10, u"select * from menu ORDER BY id DESC limit 1");
        FMenuMax = StrToInt(F.Memo(TMemo::MenuId));
        return true;
    }

    void TicketLines(const TTicket& ticket,
                     const std::function<void(const TTicketLine&)>& line) override {
        for (std::int64_t m = FMenuMin; m <= FMenuMax; ++m) {
            F.OpenQuery(10, u"select * from menu WHERE id='" + IntToStr(m) + u"'");
            if (F.Memo(TMemo::MenuId).empty()) {
                continue;
            }
            int kolvo_p = 0;
            const TSqlText orderSql =
                u"select * from podzakaz WHERE zakaz=" + SqlQuoted(ticket.Order);
            F.OpenQuery(6, orderSql + u" ORDER BY id ASC limit 1");
            const std::int64_t p_min = StrToInt(F.Memo(TMemo::PodzakazId));
            F.OpenQuery(6, orderSql + u" ORDER BY id DESC limit 1");
            const std::int64_t p_max = StrToInt(F.Memo(TMemo::PodzakazId));
            for (std::int64_t k = p_min; k <= p_max; ++k) {
                F.OpenQuery(6, u"select * from podzakaz WHERE id='" + IntToStr(k) + u"'");
                const bool matches =
                    !F.Memo(TMemo::PodzakazId).empty() &&
                    F.Memo(TMemo::PodzakazZakaz) == ticket.Order &&
                    F.Memo(TMemo::PodzakazPodzakaz) == ticket.Batch &&
                    F.Memo(TMemo::PodzakazMenu) == F.Memo(TMemo::MenuId) &&
                    (ticket.Control || F.Memo(TMemo::PodzakazPrinter) == ticket.Printer);
                if (matches) {
                    kolvo_p =
                        Wrapped(std::int64_t(kolvo_p) + StrToInt(F.Memo(TMemo::PodzakazKolvo)));
                }
            }
            if (kolvo_p > 0) {
                line({F.Memo(TMemo::MenuName), kolvo_p});
            }
        }
    }

private:
    TForm1& F;
    // The menu's id range of the ticket being drawn.
    std::int64_t FMenuMin = 0;
    std::int64_t FMenuMax = 0;
};

}  // namespace

std::unique_ptr<TReceiptReading> MakeLiteralReading(TForm1& form) {
    return std::make_unique<TLiteralReading>(form);
}

}  // namespace app
