/*
 * Checks what the service prints for bills, closing receipts, tickets and control copies, with the
 * documents caught by the virtual printers and read back as ops. Each op is a string of x, y, font
 * size and text, so the helpers build expected ops from positions. Fill sets up order 12 and
 * starts the window. Print queues one job and runs a queue check. Body and TextsFrom cut a
 * document down to the part a test compares. The failure tests damage the data, then rebuild the
 * database and the window before each case. Every test runs once for each Bool parameter of the
 * suite.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/printing/virtual_printers.h"
#include "tests/app/window/service_fixture.h"
#include "tests/support/raised_message.h"

namespace service_test {
namespace {

// One order (12) at table VIP (10 % service) of the main hall, for a client with 5 % discount,
// with items in two batches, a row of another order inside its id range and a missing id.
class ReceiptsTest : public BothReadingsTest {
protected:
    // Calls ServiceTest::SetUp directly; when the fixture reports the test as skipped, nothing is
    // filled and no window is started.
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        Fill();
    }

    // Also called after CreateDatabase in the failure tests, so it has to build everything an
    // order needs on an empty database.
    void Fill() {
        InsertSettings();
        InsertPrinters();
        Execute(u"insert into cat_tables (id, name) values (1, 'Основной зал')");
        Execute(u"insert into tables (id, name, procent, cat_tables) values (3, 'VIP', 10, 1)");
        // User 2 has a null discount and prints as 0 %, like a client id with no users row.
        Execute(u"insert into users (id, name, discount) values (1, 'Гость', 5), (2, 'Без', null)");
        Execute(
            u"insert into menu (id, name) values (1, 'Борщ'), "
            u"(2, 'Шашлык из баранины на углях с луком и зеленью'), (3, 'Чай'), (5, 'Кофе')");
        Execute(
            u"insert into zakaz (id, date_open, date_close, client, tables, waitres) values "
            u"(12, 1765360800, 1765364400, 1, 3, 'Айгерим')");
        // Row 11 belongs to order 99 and id 13 is missing; both must stay off order 12's
        // documents. Борщ comes twice (2 at 1800 in batch 1, 1 at 1900 in batch 2) to test summing
        // with the last price.
        Execute(
            u"insert into podzakaz (id, zakaz, podzakaz, menu, kolvo, price, printer) values "
            u"(10, 12, 1, 1, 2, 1800, 2), (11, 99, 1, 1, 5, 100, 2), (12, 12, 1, 3, 2, 600, 3), "
            u"(14, 12, 2, 2, 1, 4500, 2), (15, 12, 2, 1, 1, 1900, 2)");
        window = &Start();
        // Records each requested pause instead of sleeping, so tests can compare the pause
        // sequence and run fast.
        window->Pause = [this](int milliseconds) { pauses.push_back(milliseconds); };
        window->settings();
    }

    // Queues a job and runs the queue check that prints it.
    void Print(const std::u16string& type, int zakaz, const std::u16string& batch = u"null") {
        // The job always starts as 'no'; batch is spliced in as SQL text, which is why its default
        // is the literal null.
        Execute(u"insert into print (type, status, zakaz, podzakaz) values ('" + type +
                u"', 'no', " + U16(std::to_string(zakaz)) + u", " + batch + u")");
        // Errors raised by the check go through Guarded and land in errors, which the tests
        // compare.
        window->Guarded([&] { window->check_print(); });
    }

    // The ids of the pending jobs, separated by commas.
    std::string Pending() {
        return U8(Value(u"select group_concat(id order by id) from print where status='no'"));
    }

    // The ops of one document from the body on (top 350): the header is the drawing model's.
    static std::vector<std::string> Body(const QJsonObject& document) {
        std::vector<std::string> ops = Ops(document);
        std::vector<std::string> body;
        for (const std::string& op : ops) {
            // The text after the first space starts with y, and stoi stops at the next space: "0
            // 525 10 Обслуживание…" gives 525, which is kept because it is at least 350.
            if (std::stoi(op.substr(op.find(' ') + 1)) >= 350) {
                body.push_back(op);
            }
        }
        return body;
    }

    app::TForm1* window = nullptr;
    std::vector<int> pauses;
};

std::vector<std::string> DishLine(int y, const std::string& name, int kolvo, int price) {
    // Six ops share one y and font 9: name at x 0, quantity at 240, "X" at 290, price at 320, "="
    // at 400, and at 430 the product with " тг.".
    const std::string at = " " + std::to_string(y) + " 9 ";
    return {"0" + at + name,  "240" + at + std::to_string(kolvo),
            "290" + at + "X", "320" + at + std::to_string(price),
            "400" + at + "=", "430" + at + std::to_string(kolvo * price) + " тг."};
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The dish lines of order 12: quantities summed over both batches with the last price, the
// long name split at 15 and 45, the other order's row and the missing id left out.
std::vector<std::string> OrderLines() {
    // Борщ 2+1 = 3 at 1900 is 5700, Шашлык 4500, Чай 2×600 = 1200, so the order sums to 11400.
    // Rows are 30 apart, and the wrapped name takes its own row at 410.
    return Joined({DishLine(350, "Борщ", 3, 1900),
                   DishLine(380, "Шашлык из баран", 1, 4500),
                   {"0 410 9 ины на углях с луком и зеленью"},
                   DishLine(440, "Чай", 2, 600),
                   {"0 470 9 " + std::string(70, '-')}});
}

const std::string Separator10(int y) {
    return "0 " + std::to_string(y) + " 10 " + std::string(70, '-');
}

std::vector<std::string> Footer(int y) {
    return {"0 " + std::to_string(y) + " 7 Программа разработана ИП \"Вектрон\"",
            "0 " + std::to_string(y + 30) + " 7 Тел: +7 (700) 100 20 30"};
}

TEST_P(ReceiptsTest, TheBillPrintsAGuestCopyWithPausesAndAControlCopyOnKassa) {
    Print(u"predcheck", 12);
    ASSERT_EQ(errors, std::vector<std::string>{});
    const auto documents = Documents(QStringLiteral("0-kassa"));
    ASSERT_EQ(documents.size(), 2u);
    // Service is 10 % of 11400 = 1140, the discount is 5 % of 12540 = 627, and the total is 12540
    // − 627 = 11913.
    const std::vector<std::string> totals = {"0 525 10 Обслуживание 10% 1140 тг.",
                                             "0 555 10 Скидка: 5% 627 тг.",
                                             "0 585 10 Итог: 11913 тг."};
    // The first document omits the order sum line; with the totals at 525–585, its separator is at
    // 615 and its footer at 675.
    EXPECT_EQ(Body(documents[0]), Joined({OrderLines(), totals, {Separator10(615)}, Footer(675)}));
    // The second copy adds "Сумма заказа" at 495 before the same totals, and its footer is at 645.
    EXPECT_EQ(Body(documents[1]), Joined({OrderLines(),
                                          {"0 495 10 Сумма заказа: 11400 тг."},
                                          totals,
                                          {Separator10(615)},
                                          Footer(645)}));
    for (const auto& document : documents) {
        EXPECT_EQ(document[QStringLiteral("title")].toString(),
                  QStringLiteral("Предчек не cвернутый"));
        EXPECT_EQ(Ops(document)[2], "0 125 12 Счет на оплату № 12");
    }
    // Three 500 ms pauses are requested while the bill's two documents go out.
    EXPECT_EQ(pauses, (std::vector<int>{500, 500, 500}));
    EXPECT_EQ(DocumentCount(), 2);
    EXPECT_EQ(Pending(), "");
    // After a job prints, the check timer is left at 2.
    EXPECT_EQ(window->tmr, 2);
}

// The texts of a document's ops from the one that starts with from on.
std::vector<std::string> TextsFrom(const QJsonObject& document, const std::string& from) {
    std::vector<std::string> texts;
    for (const std::string& op : Ops(document)) {
        std::string text = op;
        // Drops the x, y and size fields, keeping only the text even when it contains spaces.
        for (int field = 0; field < 3; ++field) {
            text.erase(0, text.find(' ') + 1);
        }
        // Once the first matching op is found, every later op is kept regardless of its text.
        if (!texts.empty() || text.starts_with(from)) {
            texts.push_back(text);
        }
    }
    return texts;
}

TEST_P(ReceiptsTest, ServiceAndDiscountAreRoundedInExtendedPrecisionHalfToEven) {
    const struct {
        int price;
        int procent;
        const char16_t* client;
        std::vector<std::string> totals;
    } cases[] = {
        {250, 5, u"null", {"Обслуживание 5% 12 тг.", "Скидка: 0% 0 тг.", "Итог: 262 тг."}},
        {150, 5, u"null", {"Обслуживание 5% 8 тг.", "Скидка: 0% 0 тг.", "Итог: 158 тг."}},
        {210, 15, u"null", {"Обслуживание 15% 31 тг.", "Скидка: 0% 0 тг.", "Итог: 241 тг."}},
        {1000, 0, u"1", {"Обслуживание 0% 0 тг.", "Скидка: 5% 50 тг.", "Итог: 950 тг."}},
        {1000, 0, u"2", {"Обслуживание 0% 0 тг.", "Скидка: 0% 0 тг.", "Итог: 1000 тг."}},
        {1000, 0, u"77", {"Обслуживание 0% 0 тг.", "Скидка: 0% 0 тг.", "Итог: 1000 тг."}},
    };
    // Control copies are turned off, so the kassa's last document is the guest's bill for the
    // current case.
    Execute(u"update settings set value='0' where name='control_printer'");
    window->settings();
    // Each case gets its own order and table id from 101 on, so earlier cases' rows never join in.
    int zakaz = 100;
    for (const auto& c : cases) {
        ++zakaz;
        const std::u16string id = U16(std::to_string(zakaz));
        Execute(u"insert into tables (id, name, procent, cat_tables) values (" + id + u", 'T', " +
                U16(std::to_string(c.procent)) + u", 1)");
        Execute(u"insert into zakaz (id, date_open, client, tables, waitres) values (" + id +
                u", 0, " + c.client + u", " + id + u", '')");
        // One item of menu 5 at the case's price. For example, 250 × 5 % = 12.5 prints 12 and 150
        // × 5 % = 7.5 prints 8.
        Execute(u"insert into podzakaz (zakaz, podzakaz, menu, kolvo, price, printer) values (" +
                id + u", 1, 5, 1, " + U16(std::to_string(c.price)) + u", 2)");
        Print(u"predcheck", zakaz);
        std::vector<std::string> texts =
            TextsFrom(Documents(QStringLiteral("0-kassa")).back(), "Обслуживание");
        // Keeps only service, discount and total, dropping the separator and footer that follow.
        texts.resize(3);
        EXPECT_EQ(texts, c.totals) << c.price << " " << U8(c.client);
    }
}

TEST_P(ReceiptsTest, TheClosingReceiptListsThePaymentsAndGoesToControlToo) {
    Execute(u"insert into type_pay (id, name) values (1, 'Наличные'), (2, 'Карта')");
    // Order 12's payments: card 5000, a zero cash row (not printed), cash 8000, 100 of unknown
    // type 9 (printed with an empty name), and −1187 cash. Row 2 belongs to order 99.
    Execute(
        u"insert into pay (id, zakaz, type_pay, cash_pay) values (1, 12, 2, 5000), (2, 99, 1, 7), "
        u"(3, 12, 1, 0), (4, 12, 1, 8000), (5, 12, 9, 100), (6, 12, 1, -1187)");
    Print(u"zakaz_close", 12);
    ASSERT_EQ(errors, std::vector<std::string>{});
    // 5000 + 8000 + 100 = 13100 paid against 11913, so the negative row prints as change of 1187.
    const std::vector<std::string> body =
        Joined({OrderLines(),
                {"0 495 10 Сумма заказа: 11400 тг.", "0 525 10 Обслуживание 10% 1140 тг.",
                 "0 555 10 Скидка: 5% 627 тг.", "0 585 10 Итог: 11913 тг.", Separator10(615),
                 "0 645 10 Карта: 5000 тг.", "0 675 10 Наличные: 8000 тг.", "0 705 10 : 100 тг.",
                 "0 735 10 Сдача: 1187 тг.", Separator10(795)},
                Footer(825)});
    for (const char* printerName : {"0-kassa", "3-control"}) {
        const auto documents = Documents(QString::fromLatin1(printerName));
        ASSERT_EQ(documents.size(), 1u) << printerName;
        EXPECT_EQ(Body(documents[0]), body) << printerName;
        // Ops 2 and 4 are the header's title and closing time, which Body leaves out.
        EXPECT_EQ(Ops(documents[0])[2], "0 125 12 Чек № 12");
        EXPECT_EQ(Ops(documents[0])[4], "0 200 8 Закрытие: 10.12.2025 11:00:00");
    }
    EXPECT_EQ(Pending(), "");
}

TEST_P(ReceiptsTest, TicketsGoToEachPrinterThatMakesDishesOfTheBatchAndTheControlTicketToControl) {
    // Adds 3 Шашлык to the kitchen, 1 Чай to printer 1 and a Кофе with quantity 0 to batch 2.
    Execute(
        u"insert into podzakaz (id, zakaz, podzakaz, menu, kolvo, price, printer) values "
        u"(16, 12, 2, 2, 3, 4500, 2), (17, 12, 2, 3, 1, 600, 1), (18, 12, 2, 5, 0, 800, 2)");
    Print(u"podzakaz", 12, u"2");
    ASSERT_EQ(errors, std::vector<std::string>{});
    const std::string separator(70, '-');
    const auto kitchen = Documents(QStringLiteral("1-kitchen"));
    ASSERT_EQ(kitchen.size(), 1u);
    // The long name ends left of the quantity and goes on below.
    EXPECT_EQ(Body(kitchen[0]), Joined({{"0 350 9 Борщ", "500 350 12 1",
                                         "0 390 9 Шашлык из баранины на углях с луком и",
                                         "500 390 12 4", "0 420 9 зеленью", "0 490 9 " + separator},
                                        Footer(520)}));
    EXPECT_EQ(Ops(kitchen[0])[2], "0 125 12 Заказ № 12");
    EXPECT_EQ(Ops(kitchen[0])[3], "0 175 8 Подзаказ №: 2");
    EXPECT_EQ(kitchen[0][QStringLiteral("title")].toString(), QStringLiteral("Заказ"));
    // The bar makes nothing of the batch; KASSA's dish is on the control ticket only, and the
    // dish that adds up to 0 on no ticket.
    EXPECT_EQ(Documents(QStringLiteral("2-bar")).size(), 0u);
    EXPECT_EQ(Documents(QStringLiteral("0-kassa")).size(), 0u);
    const auto control = Documents(QStringLiteral("3-control"));
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(Body(control[0]),
              Joined({{"0 350 9 Борщ", "500 350 12 1",
                       "0 390 9 Шашлык из баранины на углях с луком и", "500 390 12 4",
                       "0 420 9 зеленью", "0 460 9 Чай", "500 460 12 1", "0 530 9 " + separator},
                      Footer(560)}));
    EXPECT_EQ(Pending(), "");
    EXPECT_EQ(window->tmr, 2);
}

// A test print clicked while a ticket is spooled fails, and it replaces what the printers query
// holds: the tickets of the printers after it still come out, each with its own printer's name.
TEST_P(ReceiptsTest, ATestPrintDuringATicketRunLeavesTheRestOfTheRunAlone) {
    bool clicked = false;
    // Runs while a document is being printed; std::exchange makes the test-print click happen only
    // on the first call.
    printer->ProcessEvents = [&] {
        if (!std::exchange(clicked, true)) {
            window->Guarded([&] { window->Button1Click(); });
        }
    };
    Print(u"podzakaz", 12, u"1");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Printing in progress"), std::string::npos) << errors[0];
    for (const auto& [directory, name] :
         {std::pair{"1-kitchen", "KITCHEN"}, {"2-bar", "BAR"}, {"3-control", "CONTROL"}}) {
        const auto documents = Documents(QString::fromLatin1(directory));
        ASSERT_EQ(documents.size(), 1u) << directory;
        // Op 8 carries the printer name, so a test print that replaced the printers query would
        // show here as a wrong name.
        EXPECT_EQ(Ops(documents[0])[8], std::string("0 300 8 Принтер ") + name);
    }
    EXPECT_EQ(Documents(QStringLiteral("0-kassa")).size(), 0u);
    EXPECT_EQ(Pending(), "");
}

TEST_P(ReceiptsTest, NoControlCopiesUnlessTheSettingIsExactlyOne) {
    // A leading space makes the value differ from "1", so no control copies are made.
    Execute(u"update settings set value=' 1' where name='control_printer'");
    window->settings();
    Print(u"predcheck", 12);
    Print(u"podzakaz", 12, u"1");
    // Only the guest's bill is on the kassa, and neither the bill nor the ticket run reaches
    // CONTROL.
    EXPECT_EQ(Documents(QStringLiteral("0-kassa")).size(), 1u);
    EXPECT_EQ(Documents(QStringLiteral("3-control")).size(), 0u);
    EXPECT_EQ(Documents(QStringLiteral("1-kitchen")).size(), 1u);
    EXPECT_EQ(Documents(QStringLiteral("2-bar")).size(), 1u);
}

// Each failure stops the routine and leaves the job pending, to be printed again in full; the
// error names the job, and the printer where the printer failed.
TEST_P(ReceiptsTest, AFailingRoutineLeavesTheJobPending) {
    const struct {
        const char* what;
        std::vector<std::u16string> damage;
        const char16_t* type;
        const char* error;
        int documents;
    } cases[] = {
        {"no KASSA row",
         {u"update printers set name='KASSA2' where id=1"},
         u"predcheck",
         "job 1 (predcheck, order 12): '' is not a valid integer value",
         0},
        {"a price with a fraction",
         {u"alter table podzakaz modify price decimal(8,2)"},
         u"predcheck",
         "job 1 (predcheck, order 12): '1800.5' is not a valid integer value",
         0},
        {"an empty menu",
         {u"delete from menu"},
         u"predcheck",
         "job 1 (predcheck, order 12): '' is not a valid integer value",
         0},
        {"an order without items",
         {u"delete from podzakaz"},
         u"zakaz_close",
         "job 1 (zakaz_close, order 12): '' is not a valid integer value",
         0},
        {"no payments",
         {u"delete from pay"},
         u"zakaz_close",
         "job 1 (zakaz_close, order 12): '' is not a valid integer value",
         0},
        {"no CONTROL row for the control copy",
         {u"update printers set name='CTRL' where id=4"},
         u"zakaz_close",
         "job 1 (zakaz_close, order 12): '' is not a valid integer value",
         1},
        {"a kitchen port beyond the printers",
         {u"update printers set port=9 where id=2"},
         u"podzakaz",
         "job 1 (podzakaz, order 12, printer KITCHEN, port 9): Printer index out of range",
         0},
        // The kitchen's ticket is out when the bar's meets the quantity.
        {"a quantity with a fraction",
         {u"alter table podzakaz modify kolvo varchar(10)",
          u"update podzakaz set kolvo='2.5' where id=12"},
         u"podzakaz",
         "job 1 (podzakaz, order 12): '2.5' is not a valid integer value",
         1},
        {"a ticket run that fails at its third printer",
         {u"update printers set port=9 where id=4"},
         u"podzakaz",
         "job 1 (podzakaz, order 12, printer CONTROL, port 9): Printer index out of range",
         2},
        {"the tickets' empty menu",
         {u"delete from menu"},
         u"podzakaz",
         "job 1 (podzakaz, order 12): '' is not a valid integer value",
         0},
    };
    Execute(u"insert into type_pay (id, name) values (1, 'Наличные')");
    for (const auto& c : cases) {
        // Each case starts with an empty queue and a single cash payment of 20000 for order 12.
        Execute(u"delete from print");
        Execute(u"delete from pay");
        Execute(u"insert into pay (zakaz, type_pay, cash_pay) values (12, 1, 20000)");
        for (const std::u16string& statement : c.damage) {
            Execute(statement);
        }
        // Raises row 10 from 1800 by half a unit; with the decimal price column this gives the
        // '1800.5' the fraction case expects.
        Execute(u"update podzakaz set price=price+0.5 where id=10 and price=1800");
        const int before = DocumentCount();
        errors.clear();
        Print(c.type, 12, u"1");
        EXPECT_EQ(errors, std::vector<std::string>{c.error}) << c.what;
        // Counts the documents that came out before the failure, such as the kassa's receipt
        // before the missing CONTROL row stops its copy.
        EXPECT_EQ(DocumentCount() - before, c.documents) << c.what;
        EXPECT_FALSE(Pending().empty()) << c.what;
        // A failed routine must not leave the printer marked as printing, or later jobs would be
        // refused.
        EXPECT_FALSE(printer->Printing()) << c.what;
        // The next check comes soon, for the jobs behind.
        EXPECT_EQ(window->tmr, 2) << c.what;
        // The damage can change the schema, so the window, the printers, the database and the
        // sample data are all rebuilt before the next case.
        form.reset();
        // Each case starts as a service would on a new database, with nothing delivered.
        UsePrinters(std::make_unique<app::TVirtualPrinters>(printersDir.path()));
        CreateDatabase();
        Fill();
    }
}

// A job that cannot be printed stays pending and untouched, and the good job behind it prints
// at the next check (at once behind a job of an unknown type, which is only left alone); until
// its wait is over the bad job is not tried again.
TEST_P(ReceiptsTest, ABadJobNeverHoldsBackTheGoodJobBehindIt) {
    const struct {
        const char* what;
        std::vector<std::u16string> damage;
        // Jobs 1 and 2: type, order and batch.
        const char16_t* jobs;
        const char* error;
    } cases[] = {
        {"a job of an unknown type", {}, u"('Predcheck', 12, null), ('podzakaz', 12, 1)", nullptr},
        {"a bill for an order that does not exist",
         {},
         u"('predcheck', 999999, null), ('podzakaz', 12, 1)",
         "job 1 (predcheck, order 999999): '' is not a valid integer value"},
        {"a closing receipt for an order that does not exist",
         {},
         u"('zakaz_close', 999999, null), ('predcheck', 12, null)",
         "job 1 (zakaz_close, order 999999): '' is not a valid integer value"},
        {"an item price that is not an integer",
         {u"alter table podzakaz modify price varchar(10)", u"update podzakaz set price='12.5'"},
         u"('predcheck', 12, null), ('podzakaz', 12, 2)",
         "job 1 (predcheck, order 12): '12.5' is not a valid integer value"},
        {"a dish whose printer's port lies beyond the printers",
         {u"update printers set port=7 where id=2"},
         u"('podzakaz', 12, 1), ('predcheck', 12, null)",
         "job 1 (podzakaz, order 12, printer KITCHEN, port 7): Printer index out of range"},
    };
    for (const auto& c : cases) {
        // A fixed clock per case; the bad job's retry wait is moved past only by adding to it
        // below.
        std::chrono::steady_clock::time_point now;
        window->SteadyNow = [&] { return now; };
        for (const std::u16string& statement : c.damage) {
            Execute(statement);
        }
        Execute(u"insert into print (type, zakaz, podzakaz) values " + std::u16string(c.jobs));
        // The jobs are inserted without a status and marked 'no' in one step, so both are pending
        // before the first check.
        Execute(u"update print set status='no'");
        errors.clear();
        int checks = 0;
        // Stops as soon as job 2 prints, with three checks as the limit.
        while (Value(u"select status from print where id=2") == u"no" && checks < 3) {
            window->Guarded([&] { window->check_print(); });
            ++checks;
        }
        // A job of unknown type is passed over in the same check, so job 2 prints at once. A
        // failing job takes a check of its own, so job 2 prints at the second.
        EXPECT_EQ(checks, c.error ? 2 : 1) << c.what;
        EXPECT_EQ(Pending(), "1") << c.what;
        EXPECT_EQ(errors, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{})
            << c.what;
        // Within its wait the bad job is left alone; after it, it is tried again and fails the
        // same way.
        const int before = DocumentCount();
        window->Guarded([&] { window->check_print(); });
        // Within the wait no job is picked, so print_id stays empty.
        EXPECT_EQ(window->print_id, u"") << c.what;
        // Five seconds later the wait is over, and the bad job fails again with the same error, a
        // second entry in errors.
        now += std::chrono::seconds(5);
        window->Guarded([&] { window->check_print(); });
        EXPECT_EQ(errors.size(), c.error ? 2u : 0u) << c.what;
        EXPECT_EQ(Pending(), "1") << c.what;
        // A failed job is never left in a status other than 'no' or 'yes'.
        EXPECT_EQ(Value(u"select count(*) from print where status not in ('no', 'yes')"), u"0");
        if (!c.error) {
            EXPECT_EQ(DocumentCount(), before) << c.what;
        }
        form.reset();
        // Each case starts as a service would on a new database, with nothing delivered.
        UsePrinters(std::make_unique<app::TVirtualPrinters>(printersDir.path()));
        CreateDatabase();
        Fill();
    }
}

// Runs every ReceiptsTest once with false and once with true, named by ReadingName.
INSTANTIATE_TEST_SUITE_P(Readings, ReceiptsTest, ::testing::Bool(), ReadingName);

}  // namespace
}  // namespace service_test
