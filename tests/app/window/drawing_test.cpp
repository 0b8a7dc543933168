/*
 * Tests how the main window turns amounts, Unix times and an order's job into the text and rows of
 * a printed document, and how values are quoted before being spliced into SQL. Each test starts
 * the window through the service fixture. ReceiptHeaderTest stores order 12 at table VIP and print
 * job 40 for its batch 2. Its Header helper then runs settings, printer choice, order context,
 * document begin, header, footer and end, in that order, and returns the rows of the newest kassa
 * document.
 */
#include <gtest/gtest.h>

#include "app/connection/sql_literal.h"
#include "tests/app/window/service_fixture.h"
#include "tests/support/raised_message.h"

namespace service_test {
namespace {

using test_support::RaisedMessage;

TEST(DrawingTexts, MoneyText) {
    const struct {
        int amount;
        const char16_t* text;
    } cases[] = {{1500, u"1500 тг."}, {-250, u"-250 тг."}, {0, u"0 тг."}};
    for (const auto& c : cases) {
        // The amount keeps its sign and zero is printed as 0, each followed by the currency
        // suffix.
        EXPECT_EQ(app::TForm1::money_text(c.amount), c.text);
    }
}

using DrawingTest = ServiceTest;

TEST_F(DrawingTest, UnixDatesAreFormattedWithoutTimeZone) {
    app::TForm1& window = Start();
    const struct {
        const char16_t* seconds;
        const char* text;
    } cases[] = {
        {u"0", "01.01.1970 00:00:00"},
        {u"86399", "01.01.1970 23:59:59"},
        {u"-1", "31.12.1969 23:59:59"},
        {u"1765360800", "10.12.2025 10:00:00"},
        {u"2147483647", "19.01.2038 03:14:07"},
        {u"", "'' is not a valid integer value"},
        {u"12.5", "'12.5' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        const std::string text =
            RaisedMessage([&] { throw std::runtime_error(U8(window.unix_date_text(c.seconds))); });
        EXPECT_EQ(text, c.text) << U8(c.seconds);
    }
    EXPECT_EQ(window.now_text(), u"10.12.2026 14:05:09");
    // Besides returning the current time, now_text leaves the same text in dt2.
    EXPECT_EQ(window.dt2, u"10.12.2026 14:05:09");
}

// One order at table VIP of the main hall, a batch 2 of it, and a job of each kind.
class ReceiptHeaderTest : public DrawingTest {
protected:
    void SetUp() override {
        DrawingTest::SetUp();
        // A skipped base setup has no database to write to, so the inserts are not run.
        if (IsSkipped()) {
            return;
        }
        InsertSettings();
        InsertPrinters();
        Execute(u"insert into cat_tables (id, name) values (1, 'Основной зал')");
        Execute(u"insert into tables (id, name, procent, cat_tables) values (3, 'VIP', 15, 1)");
        Execute(
            u"insert into zakaz (id, date_open, date_close, client, tables, waitres) values "
            u"(12, 1765360800, 1765364400, null, 3, 'Айгерим')");
        Execute(
            u"insert into print (id, type, status, zakaz, podzakaz) values (40, 'x', 'no', 12, 2)");
    }

    std::vector<std::string> Header(app::TReceiptKind kind, const char16_t* label) {
        // Reuses a window that is already started, so a test can draw a header after an earlier
        // run on the same window.
        app::TForm1& window = form ? *form : Start();
        window.settings();
        window.print_id = u"40";
        window.select_printer(u"select * from printers where name='KASSA'");
        window.read_order_context(kind);
        window.begin_receipt(u"Заказ");
        window.receipt_header(label, kind);
        window.receipt_footer();
        window.end_receipt();
        // Only the newest document is taken, since each call adds one to the kassa printer.
        return Ops(Documents(QStringLiteral("0-kassa")).back());
    }
};

TEST_F(ReceiptHeaderTest, EachKindDrawsItsHeaderRowsAndTheFooter) {
    const std::string separator(72, '-');
    const std::vector<std::string> top = {
        "40 0 16 Кафе «Самал»",
        "60 50 10 пр. Абая 52",
    };
    const std::vector<std::string> bottom = {
        "0 225 8 Официант: Айгерим",
        "0 250 8 Зал: Основной зал",
        "0 275 8 Стол: VIP",
        "0 300 8 Принтер KASSA",
        "0 325 8 " + separator,
        "0 350 7 Программа разработана ИП \"Вектрон\"",
        "0 380 7 Тел: +7 (700) 100 20 30",
    };
    const struct {
        app::TReceiptKind kind;
        const char16_t* label;
        std::vector<std::string> middle;
    } cases[] = {
        {app::TReceiptKind::Bill,
         u"Счет на оплату № ",
         {"0 125 12 Счет на оплату № 12", "0 175 8 Открытие: 10.12.2025 10:00:00",
          "0 200 8 Печать счета: 10.12.2026 14:05:09"}},
        {app::TReceiptKind::ClosingReceipt,
         u"Чек № ",
         {"0 125 12 Чек № 12", "0 175 8 Открытие: 10.12.2025 10:00:00",
          "0 200 8 Закрытие: 10.12.2025 11:00:00"}},
        {app::TReceiptKind::Ticket,
         u"Заказ № ",
         {"0 125 12 Заказ № 12", "0 175 8 Подзаказ №: 2", "0 200 8 Открытие: 10.12.2025 10:00:00"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected = top;
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.insert(expected.end(), bottom.begin(), bottom.end());
        // The middle rows differ by kind: the bill shows the print time from now_text, the closing
        // receipt shows date_close 1765364400 as 11:00:00, and the ticket shows batch 2 from the
        // job's podzakaz.
        EXPECT_EQ(Header(c.kind, c.label), expected) << U8(c.label);
        // The footer's last rows use size 7, and the printer keeps that size after the document
        // ends.
        EXPECT_EQ(printer->FontSize(), 7);
    }
}

// A routine that fails after beginning its document leaves nothing on the printer and the
// printer free for the next document.
TEST_F(ReceiptHeaderTest, ADocumentItsRoutineAbandonsIsDiscarded) {
    app::TForm1& window = Start();
    window.print_id = u"40";
    // Guarded records the failure in errors, and settings is not called before this run.
    window.Guarded([&] {
        window.select_printer(u"select * from printers where name='KASSA'");
        window.read_order_context(app::TReceiptKind::Bill);
        window.begin_receipt(u"Предчек не cвернутый");
        window.receipt_header(u"Счет на оплату № ", app::TReceiptKind::Bill);
    });
    EXPECT_EQ(errors, std::vector<std::string>{"'' is not a valid integer value"});
    EXPECT_FALSE(printer->Printing());
    EXPECT_EQ(DocumentCount(), 0);
    window.settings();
    // Once settings are read, the same printer takes a whole bill: 2 top, 3 middle and 7 bottom
    // rows make 12.
    EXPECT_EQ(Header(app::TReceiptKind::Bill, u"Счет на оплату № ").size(), 12u);
}

TEST_F(DrawingTest, SplicedValuesKeepTheirQuotesAndBackslashes) {
    const struct {
        const char16_t* value;
        const char16_t* literal;
    } cases[] = {
        {u"12", u"12"},          {u"Кафе «Самал»", u"Кафе «Самал»"},
        {u"it's", u"it''s"},     {u"back\\slash", u"back\\\\slash"},
        {u"a\\'b", u"a\\\\''b"}, {u"1' or '1'='1", u"1'' or ''1''=''1"},
    };
    app::TForm1& window = Start();
    for (const auto& c : cases) {
        // Single quotes and backslashes are doubled, so a\'b becomes a\\''b, wrapped in one pair
        // of quotes.
        const std::u16string literal = app::SqlQuoted(c.value).For(window.UniConnection1);
        EXPECT_EQ(literal, u"'" + std::u16string(c.literal) + u"'");
        data_access::TUniQuery& query = window.Query(2);
        query.SQL().Clear();
        query.SQL().Add(u"select " + literal + u" as value");
        query.Open();
        // The server reads the literal back as the original value, which shows that no quote or
        // backslash changed its meaning.
        EXPECT_EQ(window.Memo(app::TMemo::SettingsValue), c.value);
    }
}

}  // namespace
}  // namespace service_test
