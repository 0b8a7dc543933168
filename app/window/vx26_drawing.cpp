/*
 * Holds the drawing model the receipt routines share: choosing the printer, starting and ending a
 * document on TPrinter, writing text at the running y in top, money and date texts, and the common
 * blocks. select_printer must come before begin_receipt, which takes the logical printer from the
 * printers row it opened. read_order_context must come before receipt_header, whose lines read the
 * memos of queries 4, 5, 7 and 8.
 */
#include "app/connection/sql_literal.h"
#include "app/settings/qt_text.h"
#include "app/window/vx26.h"
#include "platform/format_settings.h"

namespace app {

namespace {

using platform::String;
using platform::StringView;

constexpr const char16_t* DateFormat = u"dd.mm.yyyy hh:mm:ss";

}  // namespace

void TForm1::select_printer(const TSqlText& sql) {
    OpenQuery(1, sql);
    // The port field of the chosen printers row holds the printer index as text.
    FPrinter.SetPrinterIndex(platform::StrToInt(Memo(TMemo::PrintersPort)));
}

// The printers row that chose the printer names the document's logical printer.
void TForm1::begin_receipt(StringView title, const TDocumentDescription& description) {
    FPrinter.Title = Q(title);
    FPrinter.LogicalPrinter = Q(Memo(TMemo::PrintersName));
    FPrinter.Description = description;
    FPrinter.BeginDoc();
    // Each document starts drawing at its own top.
    top = 0;
}

void TForm1::put_text(int x, StringView text) {
    FPrinter.TextOut(x, top, Q(text));
}

void TForm1::end_receipt() {
    FPrinter.EndDoc();
}

String TForm1::money_text(int amount) {
    // For example, 1500 gives "1500 тг.".
    return platform::IntToStr(amount) + u" тг.";
}

String TForm1::unix_date_text(StringView seconds) {
    // The field holds Unix seconds as text. Both the date and its formatted text are kept in dt
    // and dt2 for later use.
    dt = platform::UnixToDateTime(std::int64_t(platform::StrToInt(seconds)));
    dt2 = platform::FormatDateTime(DateFormat, dt);
    return dt2;
}

String TForm1::now_text() {
    dt = platform::UnixToDateTime(platform::DateTimeToUnix(platform::Now()));
    dt2 = platform::FormatDateTime(DateFormat, dt);
    return dt2;
}

void TForm1::read_order_context(TReceiptKind kind) {
    // For a ticket the job row is read by id alone; the other kinds add an ORDER BY and a limit of
    // 1.
    if (kind == TReceiptKind::Ticket) {
        OpenQuery(4, u"select * from print WHERE id=" + SqlQuoted(print_id));
    } else {
        OpenQuery(4, u"select * from print where id=" + SqlQuoted(print_id) +
                         u" ORDER BY id ASC limit 1");
    }
    // Each query is keyed on a memo of the one opened just before it: job to order, order to
    // table, table to hall. The order of these calls cannot change.
    OpenQuery(5, u"select * from zakaz where id=" + SqlQuoted(Memo(TMemo::JobZakaz)) + u" ");
    OpenQuery(7, u"select * from tables where id=" + SqlQuoted(Memo(TMemo::ZakazTables)) + u" ");
    OpenQuery(8, u"select * from cat_tables where id=" + SqlQuoted(Memo(TMemo::TablesCatTables)) +
                     u" ORDER BY id ASC limit 1");
}

// Starting at top 0, every kind ends at 350. A ticket trades the bill's print-time line or the
// closing-date line for its sub-order line, so the body starts at the same y.
void TForm1::receipt_header(StringView numberLabel, TReceiptKind kind) {
    set_size(16);
    put_text(platform::StrToInt(name_check_left), oragnization);
    advance(50);
    set_size(10);
    put_text(platform::StrToInt(title_check_left), titles);
    advance(50);
    set_size(8);
    // Moves down 25 without text, leaving a gap under the title.
    advance(25);
    set_size(12);
    put_text(0, String(numberLabel) + Memo(TMemo::JobZakaz));
    advance(50);
    set_size(8);
    if (kind == TReceiptKind::Ticket) {
        put_text(0, u"Подзаказ №: " + Memo(TMemo::JobPodzakaz));
        advance(25);
    }
    put_text(0, u"Открытие: " + unix_date_text(Memo(TMemo::ZakazDateOpen)));
    advance(25);
    if (kind == TReceiptKind::Bill) {
        put_text(0, u"Печать счета: " + now_text());
        advance(25);
    } else if (kind == TReceiptKind::ClosingReceipt) {
        put_text(0, u"Закрытие: " + unix_date_text(Memo(TMemo::ZakazDateClose)));
        advance(25);
    }
    put_text(0, u"Официант: " + Memo(TMemo::ZakazWaitres));
    advance(25);
    put_text(0, u"Зал: " + Memo(TMemo::CatTablesName));
    advance(25);
    put_text(0, u"Стол: " + Memo(TMemo::TablesName));
    advance(25);
    put_text(0, u"Принтер " + Memo(TMemo::PrintersName));
    advance(25);
    // A rule of 72 dashes separates the header from the body.
    put_text(0, String(72, u'-'));
    advance(25);
    // The body lines that follow are drawn at size 9.
    set_size(9);
}

void TForm1::receipt_footer() {
    // The footer lines are drawn at size 7, 30 dots apart.
    set_size(7);
    put_text(0, u"Программа разработана ИП \"Вектрон\"");
    advance(30);
    put_text(0, u"Тел: +7 (700) 100 20 30");
    advance(30);
}

}  // namespace app
