#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>

#include "app/printing/virtual_printers.h"
#include "tests/app/window/service_fixture.h"

// The service on a server whose sessions read a backslash in a string literal as itself
// (NO_BACKSLASH_ESCAPES in its sql_mode, as some restaurants' servers run), with names that hold
// backslashes and quotes: every value the service writes into a statement reaches the server as it
// is, whatever mode the session that runs the statement is in.

namespace service_test {
namespace {

// The names of the restaurant's printers and dishes, as the ordering side wrote them.
const std::u16string Kitchen = u"КУХНЯ \"O'Neil\" \\2";
const std::u16string Bar = u"B\\AR";
const std::u16string Soup = u"Борщ \"Домашний\"";
const std::u16string Tea = u"Чай\\Кофе 'Эрл Грей'";

class NoBackslashEscapesTest : public OnOwnServer<ServiceTest> {
protected:
    NoBackslashEscapesTest() { sqlMode = QStringLiteral("NO_BACKSLASH_ESCAPES"); }

    void SetUp() override {
        OnOwnServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        InsertSettings();
        // Literals as a server in this mode reads them: only the quote is doubled.
        Execute(u"insert into printers (id, name, port) values (1, 'KASSA', 0), (2, '" +
                Doubled(Kitchen) + u"', 1), (3, '" + Doubled(Bar) + u"', 2), (4, 'CONTROL', 3)");
        Execute(u"insert into cat_tables (id, name) values (1, 'Зал')");
        Execute(u"insert into tables (id, name, procent, cat_tables) values (3, '3', 10, 1)");
        Execute(u"insert into menu (id, name) values (1, '" + Doubled(Soup) + u"'), (2, '" +
                Doubled(Tea) + u"')");
        Execute(
            u"insert into zakaz (id, date_open, date_close, client, tables, waitres) values "
            u"(12, 1765360800, null, null, 3, 'Айгерим')");
        // One batch: the soup for the kitchen, the tea for the bar.
        Execute(
            u"insert into podzakaz (zakaz, podzakaz, menu, kolvo, price, printer) values "
            u"(12, 1, 1, 1, 1800, 2), (12, 1, 2, 1, 600, 3)");
    }

    static std::u16string Doubled(const std::u16string& name) {
        std::u16string literal;
        for (const char16_t c : name) {
            literal += c == u'\'' ? u"''" : std::u16string(1, c);
        }
        return literal;
    }
    // The bar's printer runs out of paper (its directory goes) or is back.
    void BarPrinter(bool there) {
        const QDir printers(printersDir.path());
        ASSERT_TRUE(there ? printers.mkdir(QStringLiteral("2-bar"))
                          : QDir(printers.filePath(QStringLiteral("2-bar"))).removeRecursively());
    }
    // The printers the service's table of the name given holds rows for, in order.
    std::u16string PrintersIn(const std::u16string& table) {
        return Value(
            u"select convert(group_concat(printer order by printer separator '|') using "
            u"utf8mb4) from " +
            table);
    }
    // Ends every connection of the service, so that its next statements run on new sessions.
    void EndTheServicesSessions() {
        const std::u16string theirs =
            Value(u"select group_concat(id) from information_schema.processlist where db = '" +
                  U16(Database) + u"' and id <> connection_id()");
        ASSERT_FALSE(theirs.empty());
        for (const QString& id : QString::fromStdU16String(theirs).split(QLatin1Char(','))) {
            Execute(u"kill " + id.toStdU16String());
        }
    }
    // Queue checks until every job is marked, at most a few.
    void CheckUntilPrinted(app::TForm1& window) {
        for (int check = 0; check < 3 && !AllPrinted(0); ++check) {
            delivery->Poll();
            window.Guarded([&] { window.check_print(); });
        }
    }
    // Every document once: the kitchen's and the bar's tickets with their dishes as named, and
    // the control ticket, none a repeat.
    void ExpectEachDocumentOnce() {
        const std::vector<std::string> kitchen = Texts("1-kitchen");
        const std::vector<std::string> bar = Texts("2-bar");
        ASSERT_EQ(kitchen.size(), 1u);
        ASSERT_EQ(bar.size(), 1u);
        EXPECT_EQ(Texts("3-control").size(), 1u);
        EXPECT_EQ(Texts("0-kassa").size(), 0u);
        EXPECT_NE(kitchen[0].find(U8(Soup)), std::string::npos) << kitchen[0];
        EXPECT_NE(bar[0].find(U8(Tea)), std::string::npos) << bar[0];
        for (const char* printer : {"1-kitchen", "2-bar", "3-control"}) {
            for (const std::string& text : Texts(printer)) {
                EXPECT_EQ(text.find("ПОВТОР"), std::string::npos) << printer << ":\n" << text;
            }
        }
    }

    // In the tables' binary order.
    const std::u16string AllPrinters = Bar + u"|CONTROL|" + Kitchen;
};

// A job with a dish for the kitchen and one for the bar, whose printer is out of paper, then back
// as the service starts again: the names are kept in the service's tables as they are, what the
// service reads of them back matches them, and each document comes out once.
TEST_F(NoBackslashEscapesTest, NamesWithBackslashesAndQuotesAreKeptAsTheyAreAndPrintOnce) {
    BarPrinter(false);
    Start().settings();
    Execute(u"insert into print (type, status, zakaz, podzakaz) values ('podzakaz', 'no', 12, 1)");
    form->Guarded([&] { form->check_print(); });
    EXPECT_EQ(Value(u"select status from print"), u"no");
    EXPECT_EQ(Texts("1-kitchen").size(), 1u);
    EXPECT_EQ(PrintersIn(u"vx26_delivery"), AllPrinters);
    EXPECT_EQ(PrintersIn(u"vx26_spool"), AllPrinters);
    EXPECT_EQ(Value(u"select count(*) from vx26_delivery where printer = '" + Doubled(Bar) +
                    u"' and state = 'not printed' and tries = 0"),
              u"1");

    // The paper changed, the service starts again and takes the spool over as it stands.
    BarPrinter(true);
    form.reset();
    UsePrinters(std::make_unique<app::TVirtualPrinters>(printersDir.path()));
    app::TForm1& window = Start();
    window.settings();
    CheckUntilPrinted(window);
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_TRUE(AllPrinted(0));
    ExpectEachDocumentOnce();
    EXPECT_EQ(PrintersIn(u"vx26_delivery"), AllPrinters);
    EXPECT_EQ(Value(u"select group_concat(state) from vx26_delivery"),
              u"confirmed,confirmed,confirmed");
}

// The server's mode changes while the bar's ticket waits (an administrator's SET GLOBAL, or a
// connection that goes on through another server of the list) and the service's sessions end:
// the statements after it are quoted for the sessions they run on, both ways.
TEST_F(NoBackslashEscapesTest, TheQuotingFollowsTheSessionEachStatementRunsOn) {
    const std::u16string modes[] = {u"STRICT_TRANS_TABLES", u"NO_BACKSLASH_ESCAPES"};
    BarPrinter(false);
    app::TForm1& window = Start();
    window.settings();
    Execute(u"insert into print (type, status, zakaz, podzakaz) values ('podzakaz', 'no', 12, 1)");
    window.Guarded([&] { window.check_print(); });
    for (const std::u16string& mode : modes) {
        SCOPED_TRACE(U8(mode));
        Execute(u"set global sql_mode = '" + mode + u"'");
        EndTheServicesSessions();
        Execute(
            u"insert into print (type, status, zakaz, podzakaz) values ('podzakaz', 'no', 12, "
            u"1)");
        for (int check = 0; check < 3; ++check) {
            window.Guarded([&] { window.check_print(); });
        }
        EXPECT_EQ(Value(u"select count(distinct printer) from vx26_delivery"), u"3");
    }
    EXPECT_LE(errors.size(), 2u) << "at most a statement of the window's that met each end";
    EXPECT_EQ(Value(u"select count(*) from print where status = 'no'"), u"3");

    BarPrinter(true);
    CheckUntilPrinted(window);
    EXPECT_TRUE(AllPrinted(0)) << (errors.empty() ? std::string() : errors.back());
    EXPECT_EQ(Texts("1-kitchen").size(), 3u);
    EXPECT_EQ(Texts("2-bar").size(), 3u);
    EXPECT_EQ(Texts("3-control").size(), 3u);
    for (const char* printer : {"1-kitchen", "2-bar", "3-control"}) {
        for (const std::string& text : Texts(printer)) {
            EXPECT_EQ(text.find("ПОВТОР"), std::string::npos) << printer << ":\n" << text;
        }
    }
    EXPECT_EQ(Value(u"select convert(group_concat(distinct printer order by printer separator '|') "
                    u"using utf8mb4) from vx26_delivery"),
              AllPrinters);
    EXPECT_EQ(Value(u"select count(*) from vx26_delivery where state = 'confirmed'"), u"9");
}

}  // namespace
}  // namespace service_test
