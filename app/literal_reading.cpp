#include "app/receipt_reading.h"
#include "app/sql_literal.h"
#include "app/vx26.h"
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
        const std::int64_t min_prdchk = StrToInt(F.Memo(22));
        F.OpenQuery(6, u"select * from podzakaz where zakaz=" + SqlQuoted(order) +
                           u"  ORDER BY id DESC limit 1");
        const std::int64_t max_prdchk = StrToInt(F.Memo(22));
        F.OpenQuery(10, u"select * from menu ORDER BY id DESC limit 1");
        const std::int64_t menu_max = StrToInt(F.Memo(39));
        F.OpenQuery(10, u"select * from menu ORDER BY id ASC limit 1");
        const std::int64_t menu_min = StrToInt(F.Memo(39));
        for (std::int64_t m = menu_min; m <= menu_max; ++m) {
            F.OpenQuery(10, u"select * from menu WHERE id='" + IntToStr(m) + u"'");
            if (F.Memo(39).empty()) {
                continue;
            }
            int menu_kolvo_sum = 0;
            int price_p = 0;
            for (std::int64_t k = min_prdchk; k <= max_prdchk; ++k) {
                F.OpenQuery(6, u"select * from podzakaz where id='" + IntToStr(k) + u"' ");
                if (F.Memo(24) == F.Memo(39) && F.Memo(30) == order) {
                    menu_kolvo_sum = Wrapped(std::int64_t(menu_kolvo_sum) + StrToInt(F.Memo(23)));
                    price_p = StrToInt(F.Memo(27));
                }
            }
            if (menu_kolvo_sum > 0) {
                line({F.Memo(40), menu_kolvo_sum, price_p});
            }
        }
    }

    void Payments(const String& order,
                  const std::function<void(const TPaymentLine&)>& payment) override {
        F.OpenQuery(
            9, u"select * from pay where zakaz=" + SqlQuoted(order) + u" ORDER BY id ASC limit 1");
        const std::int64_t pay_min = StrToInt(F.Memo(37));
        F.OpenQuery(
            9, u"select * from pay where zakaz=" + SqlQuoted(order) + u" ORDER BY id DESC limit 1");
        const std::int64_t pay_max = StrToInt(F.Memo(37));
        for (std::int64_t k = pay_min; k <= pay_max; ++k) {
            F.OpenQuery(
                9, u"select * from pay where id='" + IntToStr(k) + u"' ORDER BY id DESC limit 1");
            if (F.Memo(38) != order || F.Memo(36) == u"0") {
                continue;
            }
            F.OpenQuery(11, u"select * from type_pay where id=" + SqlQuoted(F.Memo(35)) + u" ");
            payment({F.Memo(36), F.Memo(41)});
        }
    }

    void Printers(const std::function<void()>& visit) override {
        F.OpenQuery(1, u"select * from printers ORDER BY id ASC limit 1");
        const std::int64_t min_prd_i = StrToInt(F.Memo(42));
        F.OpenQuery(1, u"select * from printers ORDER BY id DESC limit 1");
        const std::int64_t max_prd_i = StrToInt(F.Memo(42));
        for (std::int64_t i = min_prd_i; i <= max_prd_i; ++i) {
            F.OpenQuery(1, u"select * from printers WHERE id='" + IntToStr(i) + u"'");
            if (!F.Memo(42).empty()) {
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
        if (F.Memo(22).empty()) {
            return false;
        }
        F.OpenQuery(10, u"select * from menu ORDER BY id ASC limit 1");
        FMenuMin = StrToInt(F.Memo(39));
        F.OpenQuery(10, u"select * from menu ORDER BY id DESC limit 1");
        FMenuMax = StrToInt(F.Memo(39));
        return true;
    }

    void TicketLines(const TTicket& ticket,
                     const std::function<void(const TTicketLine&)>& line) override {
        for (std::int64_t m = FMenuMin; m <= FMenuMax; ++m) {
            F.OpenQuery(10, u"select * from menu WHERE id='" + IntToStr(m) + u"'");
            if (F.Memo(39).empty()) {
                continue;
            }
            int kolvo_p = 0;
            const String orderSql =
                u"select * from podzakaz WHERE zakaz=" + SqlQuoted(ticket.Order);
            F.OpenQuery(6, orderSql + u" ORDER BY id ASC limit 1");
            const std::int64_t p_min = StrToInt(F.Memo(22));
            F.OpenQuery(6, orderSql + u" ORDER BY id DESC limit 1");
            const std::int64_t p_max = StrToInt(F.Memo(22));
            for (std::int64_t k = p_min; k <= p_max; ++k) {
                F.OpenQuery(6, u"select * from podzakaz WHERE id='" + IntToStr(k) + u"'");
                const bool matches = !F.Memo(22).empty() && F.Memo(30) == ticket.Order &&
                                     F.Memo(26) == ticket.Batch && F.Memo(24) == F.Memo(39) &&
                                     (ticket.Control || F.Memo(28) == ticket.Printer);
                if (matches) {
                    kolvo_p = Wrapped(std::int64_t(kolvo_p) + StrToInt(F.Memo(23)));
                }
            }
            if (kolvo_p > 0) {
                line({F.Memo(40), kolvo_p});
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
