#include <map>
#include <optional>
#include <unordered_map>

#include "app/connection/sql_literal.h"
#include "app/window/receipt_reading.h"
#include "app/window/vx26.h"
#include "platform/exceptions.h"
#include "platform/field.h"
#include "platform/format.h"
#include "platform/format_settings.h"
#include "platform/text_encoding.h"

namespace app {

namespace {

using platform::IntToStr;
using platform::String;
using platform::StringView;
using platform::StrToInt;

// The texts of the fields asked for, in the order asked for.
using TRowTexts = std::vector<String>;

// The fields read of an item row and of a payment row.
enum TItemField { ItemId, ItemOrder, ItemMenu, ItemQuantity, ItemPrice, ItemBatch, ItemPrinter };
enum TPayField { PayId, PayOrder, PayType, PayAmount };

// An order's rows in one table as the literal reading walks them: the rows between the smallest
// and the largest id of those whose zakaz the server finds equal to the order, at least every
// row whose zakaz has the order's text. The caller compares each row's zakaz with the order.
struct TOrderRows {
    // Texts of the smallest and the largest of those ids; empty when the server found none.
    String FirstId;
    String LastId;
    // Ascending id; the first field is the id, the second the zakaz.
    std::vector<TRowTexts> Rows;
};

struct TDish {
    String Id;
    String Name;
};

// The literal reading bounds its walk over a table's rows by two ids it converts to integers:
// an order without rows or an empty table gives '', which is no valid integer, and so does an id
// that is no integer. This reading walks no range, but converts the same two texts in the same
// order so that it fails where and as the literal reading fails; the values are of no use.
void RaiseLiteralReadingErrors(const String& convertedFirst, const String& convertedSecond) {
    StrToInt(convertedFirst);
    StrToInt(convertedSecond);
}

// Ticket columns of one statement: the server caps a select list, restaurants have few printers.
constexpr std::size_t TicketsPerStatement = 500;

// Reads each table a document needs with one statement and applies the routines' comparisons of
// texts in the program. A statement may find more rows than belong (the server compares
// numbers, blanks and letter case its own way), never fewer: a row belongs when its text equals
// the order's, and the server finds every such row. The tables of a ticket run are read once per
// job; a bill or closing receipt reads its own for each copy.
class TSetReading final : public TReceiptReading {
public:
    TSetReading(TForm1& form, const String& timeoutOption) : F(form) {
        FRows.SetConnection(&form.UniConnection1);
        FRows.SpecificOptions().Add(timeoutOption);
    }

    void OrderLines(const String& order,
                    const std::function<void(const TOrderLine&)>& line) override {
        const TOrderRows items = ItemRows(order);
        RaiseLiteralReadingErrors(items.FirstId, items.LastId);
        const std::vector<TDish> dishes = ReadDishes();
        RaiseLiteralReadingErrors(LastId(dishes), FirstId(dishes));
        const auto byDish =
            ByDish(items, [&](const TRowTexts& row) { return row[ItemOrder] == order; });
        for (const TDish& dish : dishes) {
            int menu_kolvo_sum = 0;
            int price_p = 0;
            for (const TRowTexts* row : RowsOf(byDish, dish)) {
                menu_kolvo_sum =
                    Wrapped(std::int64_t(menu_kolvo_sum) + StrToInt((*row)[ItemQuantity]));
                price_p = StrToInt((*row)[ItemPrice]);
            }
            if (menu_kolvo_sum > 0) {
                line({dish.Name, menu_kolvo_sum, price_p});
            }
        }
    }

    void Payments(const String& order,
                  const std::function<void(const TPaymentLine&)>& payment) override {
        const TOrderRows pays = OrderRows(u"pay", order, {u"type_pay", u"cash_pay"});
        static_assert(PayType == 2 && PayAmount == 3);
        RaiseLiteralReadingErrors(pays.FirstId, pays.LastId);
        std::vector<const TRowTexts*> printed;
        for (const TRowTexts& row : pays.Rows) {
            if (row[PayOrder] == order && row[PayAmount] != u"0") {
                printed.push_back(&row);
            }
        }
        const std::map<String, String> names = TypeNames(printed);
        for (const TRowTexts* row : printed) {
            const auto name = names.find((*row)[PayType]);
            payment({(*row)[PayAmount], name == names.end() ? String() : name->second,
                     (*row)[PayType]});
        }
    }

    // The printers rows stay the current rows of the printers query, so that the memos show them
    // to the header; a test print that replaced the query meanwhile sends the rest by id.
    void Printers(const std::function<void()>& visit) override {
        FJob = {};
        const String all = u"select * from printers ORDER BY id ASC";
        F.OpenQuery(1, all);
        data_access::TUniQuery& printers = F.Query(1);
        const String text = printers.SQL().Text();
        std::vector<String> ids;
        for (printers.First(); !printers.Eof(); printers.Next()) {
            ids.push_back(F.Memo(TMemo::PrintersId));
        }
        RaiseLiteralReadingErrors(ids.empty() ? String() : ids.front(),
                                  ids.empty() ? String() : ids.back());
        FJob.Printers = ids;
        printers.First();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i > 0) {
                if (printers.SQL().Text() == text && printers.Active()) {
                    printers.Next();
                } else {
                    F.OpenQuery(1, u"select * from printers WHERE id=" + SqlQuoted(ids[i]));
                    if (F.Memo(TMemo::PrintersId).empty()) {
                        continue;
                    }
                }
            }
            visit();
        }
    }

    void TicketContext() override {
        if (!std::exchange(FJob.ContextRead, true)) {
            F.read_order_context(TReceiptKind::Ticket);
        }
    }

    bool TicketWanted(const TTicket& ticket) override {
        if (!FJob.Wanted) {
            FJob.Wanted = ReadWanted(ticket);
        }
        const auto wanted = FJob.Wanted->find(ticket.Control ? String() : ticket.Printer);
        if (wanted == FJob.Wanted->end() || !wanted->second) {
            return false;
        }
        const std::vector<TDish>& dishes = JobDishes();
        RaiseLiteralReadingErrors(FirstId(dishes), LastId(dishes));
        return true;
    }

    void TicketLines(const TTicket& ticket,
                     const std::function<void(const TTicketLine&)>& line) override {
        const std::vector<TDish>& dishes = JobDishes();
        if (dishes.empty()) {
            return;
        }
        if (!FJob.Items) {
            FJob.Items = ItemRows(ticket.Order);
        }
        RaiseLiteralReadingErrors(FJob.Items->FirstId, FJob.Items->LastId);
        const auto byDish = ByDish(*FJob.Items, [&](const TRowTexts& row) {
            return row[ItemOrder] == ticket.Order && row[ItemBatch] == ticket.Batch &&
                   (ticket.Control || row[ItemPrinter] == ticket.Printer);
        });
        for (const TDish& dish : dishes) {
            int kolvo_p = 0;
            for (const TRowTexts* row : RowsOf(byDish, dish)) {
                kolvo_p = Wrapped(std::int64_t(kolvo_p) + StrToInt((*row)[ItemQuantity]));
            }
            if (kolvo_p > 0) {
                line({dish.Name, kolvo_p});
            }
        }
    }

private:
    using TByDish = std::unordered_map<String, std::vector<const TRowTexts*>>;

    // What a ticket run has read of its job so far.
    struct TJob {
        std::vector<String> Printers;
        bool ContextRead = false;
        // Whether the control ticket (key "") and each printer's ticket (key: its id) have item
        // rows of the batch.
        std::optional<std::map<String, bool>> Wanted;
        std::optional<std::vector<TDish>> Dishes;
        std::optional<TOrderRows> Items;
    };

    static String FirstId(const std::vector<TDish>& dishes) {
        return dishes.empty() ? String() : dishes.front().Id;
    }
    static String LastId(const std::vector<TDish>& dishes) {
        return dishes.empty() ? String() : dishes.back().Id;
    }

    // Runs the statement and hands each row's fields of those names to row.
    void ForEachRow(const TSqlText& sql, const std::vector<String>& names,
                    const std::function<void(const std::vector<const platform::TField*>&)>& row) {
        FRows.Close();
        FRows.SQL().Clear();
        FRows.SQL().Add(sql.For(F.UniConnection1));
        FRows.Open();
        std::vector<const platform::TField*> fields;
        for (const String& name : names) {
            const platform::TField* field = FRows.FindField(name);
            if (!field) {
                throw platform::EDatabaseError(
                    platform::Format("Field '%s' not found", platform::Utf16ToUtf8(name).c_str()));
            }
            fields.push_back(field);
        }
        for (FRows.First(); !FRows.Eof(); FRows.Next()) {
            row(fields);
        }
        FRows.Close();
    }

    // The rows of the table that belong to the order's id range, with the id, the zakaz and then
    // the named fields. A NULL zakaz reads as empty text, so for an empty order the rows whose
    // zakaz is NULL are read too; they do not count for the range.
    TOrderRows OrderRows(StringView table, const String& order,
                         std::initializer_list<const char16_t*> fields) {
        TSqlText sql = u"select * from " + String(table) + u" where zakaz=" + SqlQuoted(order);
        if (order.empty()) {
            sql += u" or zakaz is null";
        }
        sql += u" ORDER BY id ASC";
        std::vector<String> names = {u"id", u"zakaz"};
        names.insert(names.end(), fields.begin(), fields.end());
        std::vector<TRowTexts> rows;
        std::vector<bool> found;
        ForEachRow(sql, names, [&](const std::vector<const platform::TField*>& row) {
            TRowTexts& texts = rows.emplace_back();
            for (const platform::TField* field : row) {
                texts.push_back(field->AsString());
            }
            found.push_back(!row[1]->IsNull());
        });
        TOrderRows result;
        const auto first = std::find(found.begin(), found.end(), true);
        if (first == found.end()) {
            return result;
        }
        const auto last = std::find(found.rbegin(), found.rend(), true).base();
        result.Rows.assign(rows.begin() + (first - found.begin()),
                           rows.begin() + (last - found.begin()));
        result.FirstId = result.Rows.front()[0];
        result.LastId = result.Rows.back()[0];
        return result;
    }

    TOrderRows ItemRows(const String& order) {
        static_assert(ItemMenu == 2 && ItemPrinter == 6);
        return OrderRows(u"podzakaz", order,
                         {u"menu", u"kolvo", u"price", u"podzakaz", u"printer"});
    }

    std::vector<TDish> ReadDishes() {
        std::vector<TDish> dishes;
        ForEachRow(u"select * from menu ORDER BY id ASC", {u"id", u"name"},
                   [&](const std::vector<const platform::TField*>& row) {
                       dishes.push_back({row[0]->AsString(), row[1]->AsString()});
                   });
        return dishes;
    }

    const std::vector<TDish>& JobDishes() {
        if (!FJob.Dishes) {
            FJob.Dishes = ReadDishes();
        }
        return *FJob.Dishes;
    }

    // The rows that pass, grouped by the text of their menu, each group in ascending id order.
    template <typename Predicate>
    static TByDish ByDish(const TOrderRows& items, Predicate passes) {
        TByDish groups;
        for (const TRowTexts& row : items.Rows) {
            if (passes(row)) {
                groups[row[ItemMenu]].push_back(&row);
            }
        }
        return groups;
    }

    static const std::vector<const TRowTexts*>& RowsOf(const TByDish& groups, const TDish& dish) {
        static const std::vector<const TRowTexts*> none;
        const auto group = groups.find(dish.Id);
        return group == groups.end() ? none : group->second;
    }

    // The name of each payment's type, looked up with the statement's own comparison of the
    // type's text with the ids; one statement for all of them.
    std::map<String, String> TypeNames(const std::vector<const TRowTexts*>& payments) {
        std::vector<String> types;
        for (const TRowTexts* row : payments) {
            if (std::find(types.begin(), types.end(), (*row)[PayType]) == types.end()) {
                types.push_back((*row)[PayType]);
            }
        }
        std::map<String, String> names;
        if (types.empty()) {
            return names;
        }
        TSqlText sql;
        for (std::size_t i = 0; i < types.size(); ++i) {
            sql += i == 0 ? u"select " : u" union all select ";
            sql += IntToStr(std::int64_t(i));
            sql += u" as type_lookup, name from type_pay where id=";
            sql += SqlQuoted(types[i]);
        }
        ForEachRow(sql, {u"type_lookup", u"name"},
                   [&](const std::vector<const platform::TField*>& row) {
                       names.emplace(types.at(std::size_t(StrToInt(row[0]->AsString()))),
                                     row[1]->AsString());
                   });
        return names;
    }

    // Whether each ticket of the run has item rows of the batch, asked with the very conditions
    // of a ticket's own statement, all tickets at once.
    std::map<String, bool> ReadWanted(const TTicket& ticket) {
        const TSqlText batch = u" AND zakaz=" + SqlQuoted(ticket.Order) + u" AND podzakaz=" +
                               SqlQuoted(ticket.Batch) + u" )";
        std::vector<std::pair<String, TSqlText>> conditions = {
            {String(), u"exists(select * from podzakaz WHERE zakaz=" + SqlQuoted(ticket.Order) +
                           u" AND podzakaz=" + SqlQuoted(ticket.Batch) + u" )"}};
        for (const String& printer : FJob.Printers) {
            conditions.emplace_back(printer, u"exists(select * from podzakaz WHERE printer=" +
                                                 SqlQuoted(printer) + batch);
        }
        std::map<String, bool> wanted;
        for (std::size_t start = 0; start < conditions.size(); start += TicketsPerStatement) {
            const std::size_t end = std::min(conditions.size(), start + TicketsPerStatement);
            TSqlText sql = u"select ";
            std::vector<String> names;
            for (std::size_t i = start; i < end; ++i) {
                names.push_back(String(u"t") += IntToStr(std::int64_t(i)));
                sql += i == start ? u"" : u", ";
                sql += conditions[i].second;
                sql += u" as ";
                sql += names.back();
            }
            ForEachRow(sql, names, [&](const std::vector<const platform::TField*>& row) {
                for (std::size_t i = start; i < end; ++i) {
                    wanted.emplace(conditions[i].first, row[i - start]->AsString() == u"1");
                }
            });
        }
        return wanted;
    }

    TForm1& F;
    // The statements of this reading; the window's queries keep what the memos show.
    data_access::TUniQuery FRows{u"SetReadingRows"};
    TJob FJob;
};

}  // namespace

std::unique_ptr<TReceiptReading> MakeSetReading(TForm1& form, const String& timeoutOption) {
    return std::make_unique<TSetReading>(form, timeoutOption);
}

}  // namespace app
