#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include "app/printing/virtual_printers.h"
#include "tests/app/window/service_fixture.h"

namespace service_test {
namespace {

class EndToEndTest : public BothReadingsTest {
protected:
    // The program's arguments for the test's database and printers, in the test's reading.
    QStringList Arguments() const {
        QStringList arguments = DatabaseArguments()
                                << QStringLiteral("--printers") << printersDir.path();
        if (GetParam()) {
            arguments << QStringLiteral("--literal-reads");
        }
        return arguments;
    }
};

// The service's own program, polling with its real timers, while jobs are added; in TLS, with the
// server's certificate checked.
TEST_P(EndToEndTest, TheRunningServicePrintsEveryJobAddedWhileItRunsAndMarksIt) {
    InsertSettings();
    InsertSmallOrder();
    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(stateDir.path()));
    program.start(QStringLiteral(VX26_BINARY), Arguments() << QStringLiteral("--tls")
                                                           << QStringLiteral("verify-identity")
                                                           << QStringLiteral("--tls-ca")
                                                           << QString::fromStdString(server.tlsCa));
    ASSERT_TRUE(program.waitForStarted());
    QThread::msleep(1500);
    Execute(
        u"insert into print (type, status, zakaz, podzakaz) values ('podzakaz', 'no', 12, 1), "
        u"('predcheck', 'no', 12, null), ('podzakaz', 'no', 12, 2), ('zakaz_close', 'no', 12, "
        u"null)");
    QElapsedTimer waited;
    waited.start();
    while (Value(u"select count(*) from print where status='no'") != u"0" &&
           waited.elapsed() < 90000) {
        QThread::msleep(250);
    }
    program.terminate();
    program.waitForFinished();
    const std::string log = program.readAllStandardError().toStdString();
    ASSERT_EQ(Value(u"select count(*) from print where status='no'"), u"0") << log;
    // Batch 1 on the kitchen and control, batch 2 on the bar and control; the bill twice and the
    // closing receipt on KASSA, its control copy on CONTROL.
    const struct {
        const char* printer;
        std::vector<QString> titles;
    } expected[] = {
        {"0-kassa",
         {QStringLiteral("Предчек не cвернутый"), QStringLiteral("Предчек не cвернутый"),
          QStringLiteral("Предчек не cвернутый")}},
        {"1-kitchen", {QStringLiteral("Заказ")}},
        {"2-bar", {QStringLiteral("Заказ")}},
        {"3-control",
         {QStringLiteral("Заказ"), QStringLiteral("Заказ"),
          QStringLiteral("Предчек не cвернутый")}},
    };
    for (const auto& e : expected) {
        std::vector<QString> titles;
        for (const QJsonObject& document : Documents(QString::fromLatin1(e.printer))) {
            titles.push_back(document[QStringLiteral("title")].toString());
        }
        EXPECT_EQ(titles, e.titles) << e.printer << "\n" << log;
    }

    // The same jobs printed again here, op by op: what the program wrote must be the same, but
    // for the time each bill was printed at.
    QTemporaryDir again;
    for (const auto& e : expected) {
        ASSERT_TRUE(QDir(again.path()).mkdir(QString::fromLatin1(e.printer)));
    }
    UsePrinters(std::make_unique<app::TVirtualPrinters>(again.path()));
    // As on a new database: jobs that come back with their state kept would be known as printed.
    Execute(u"delete from vx26_delivery");
    Execute(u"update print set status='no'");
    app::TForm1& window = Start();
    window.Pause = [](int) {};
    window.settings();
    do {
        window.check_print();
    } while (!window.print_id.empty());
    const auto withoutPrintTime = [](const QJsonObject& document) {
        std::vector<std::string> ops = Ops(document);
        std::erase_if(ops, [](const std::string& op) {
            return op.find(" Печать счета: ") != std::string::npos;
        });
        return ops;
    };
    for (const auto& e : expected) {
        const auto printed = Documents(QString::fromLatin1(e.printer));
        const auto reprinted = Documents(QString::fromLatin1(e.printer), again.path());
        ASSERT_EQ(printed.size(), reprinted.size()) << e.printer;
        for (std::size_t i = 0; i < printed.size(); ++i) {
            EXPECT_EQ(withoutPrintTime(printed[i]), withoutPrintTime(reprinted[i]))
                << e.printer << " document " << i + 1;
        }
    }
    const std::vector<std::string> closing = Ops(Documents(QStringLiteral("3-control")).back());
    for (const std::string payment : {"10 Наличные: 6000 тг.", "10 Сдача: 500 тг."}) {
        EXPECT_EQ(std::count_if(closing.begin(), closing.end(),
                                [&](const std::string& op) { return op.ends_with(payment); }),
                  1)
            << payment;
    }
}

// A MariaDB of the test's own, restarted while a bill is being printed.
using RestartTest = OnOwnServer<EndToEndTest>;

// The server goes away while the bill is drawn, after its last query: the delivery's state and
// the mark go on a new connection, so the bill is printed once and the job marked in the same
// run, without an error; a second run prints nothing.
TEST_P(RestartTest, ABillCutOffByARestartIsPrintedOnceAndMarked) {
    InsertSettings();
    Execute(u"update settings set value='0' where name='control_printer'");
    InsertSmallOrder();
    app::TForm1& window = Start();
    window.settings();
    int lines = 0;
    window.Pause = [&](int) {
        if (++lines == 3) {
            ASSERT_TRUE(Sandbox(databaseDir.path(), QStringLiteral("restart")));
            Reconnect();
        }
    };
    Execute(u"insert into print (id, type, status, zakaz) values (7, 'predcheck', 'no', 12)");

    window.Guarded([&] { window.check_print(); });
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(Documents(QStringLiteral("0-kassa")).size(), 1u);
    EXPECT_EQ(Value(u"select status from print where id=7"), u"yes");
    EXPECT_EQ(Value(u"select concat(state, ' ', tries) from vx26_delivery"), u"confirmed 1");

    Execute(u"update print set status='no'");
    for (int check = 0; check < 2; ++check) {
        window.Guarded([&] { window.check_print(); });
    }
    EXPECT_EQ(Documents(QStringLiteral("0-kassa")).size(), 1u);
    EXPECT_EQ(Value(u"select status from print where id=7"), u"yes");
}

INSTANTIATE_TEST_SUITE_P(Readings, EndToEndTest, ::testing::Bool(), ReadingName);
INSTANTIATE_TEST_SUITE_P(Readings, RestartTest, ::testing::Bool(), ReadingName);

}  // namespace
}  // namespace service_test
