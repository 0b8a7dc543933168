#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <array>
#include <memory>

#include "tests/app/window/program_copy.h"
#include "tests/app/window/service_fixture.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/escpos_emulator.h"

// Two copies of the service's own program on one database, as on two cash-desk PCs.

namespace service_test {
namespace {

class StandbyTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        InsertQuickRestaurant();
    }
    // Adds jobs for the order's first batch: a kitchen ticket and its control copy each.
    void AddJobs(int first, int count) {
        for (int id = first; id < first + count; ++id) {
            Execute(u"insert into print (id, type, status, zakaz, podzakaz) values (" +
                    U16(std::to_string(id)) + u", 'podzakaz', 'no', 12, 1)");
        }
    }
};

TEST_F(StandbyTest, TwoCopiesPrintEachJobOnceAndTheStandbyTakesOverFromAKilledOne) {
    std::array<std::unique_ptr<TProgramCopy>, 2> copies = {
        std::make_unique<TProgramCopy>(DatabaseArguments()),
        std::make_unique<TProgramCopy>(DatabaseArguments())};
    AddJobs(1, 20);
    ASSERT_TRUE(AllPrinted(90000))
        << copies[0]->Log().toStdString() << copies[1]->Log().toStdString();
    const bool firstPrints = copies[0]->Log().contains(QString::fromStdString(Printing()));
    TProgramCopy& printing = *copies[firstPrints ? 0 : 1];
    TProgramCopy& standby = *copies[firstPrints ? 1 : 0];
    EXPECT_EQ(printing.Documents(), 40) << printing.Log().toStdString();
    EXPECT_EQ(standby.Documents(), 0) << standby.Log().toStdString();
    const QString printingCopy = QStringLiteral("another copy of vx26 (%1, pid %2)")
                                     .arg(QSysInfo::machineHostName())
                                     .arg(printing.Process().processId());
    EXPECT_TRUE(standby.Log().contains(printingCopy)) << standby.Log().toStdString();
    EXPECT_FALSE(standby.Log().contains(QString::fromStdString(Printing())));

    // Killed, it gives nothing up: the standby takes over once the lease has expired.
    ::kill(pid_t(printing.Process().processId()), SIGKILL);
    ASSERT_TRUE(printing.Process().waitForFinished());
    AddJobs(21, 1);
    EXPECT_TRUE(AllPrinted(15000)) << "the standby took over within 15 s\n"
                                   << standby.Log().toStdString();
    EXPECT_EQ(standby.Documents(), 2);
    EXPECT_TRUE(standby.Log().contains(QString::fromStdString(Printing())));
}

// A service manager stops the service with SIGTERM: it ends in order, with exit code 0, and
// gives the queue's lease up at once.
TEST_F(StandbyTest, ACopyAskedToEndHandsTheQueueOverAtOnce) {
    TProgramCopy copy(DatabaseArguments());
    AddJobs(1, 1);
    ASSERT_TRUE(AllPrinted(60000)) << copy.Log().toStdString();
    const std::u16string expired =
        u"select expires <= utc_timestamp(6) from vx26_lease where queue = 'print'";
    ASSERT_EQ(Value(expired), u"0");
    ::kill(pid_t(copy.Process().processId()), SIGTERM);
    ASSERT_TRUE(copy.Process().waitForFinished(30000));
    EXPECT_EQ(copy.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(copy.Process().exitCode(), 0) << copy.Log().toStdString();
    EXPECT_EQ(Value(expired), u"1");
}

// Two copies on two PCs, each with its own state, print on the same printers. The bar printer is
// out of paper: the first copy prints every other document of the four jobs, the bar's ticket
// waits, and the copy is stopped outright. The second copy takes over once the first one's lease
// has expired and, when the bar has paper again, prints the bar's ticket alone: each document
// comes out once, none as a repeat.
TEST_F(StandbyTest, AStandbyTakingOverFromACopyStoppedMidJobPrintsEachDocumentOnce) {
    auto bar = test_support::TEscPosEmulator::OnTcp();
    bar->SetState(test_support::TEscPosState::PaperEnd);
    QStringList printers;
    for (const char* name : {"0-kassa", "1-kitchen", "2-bar", "3-control"}) {
        printers << QStringLiteral("--printer")
                 << (name == std::string_view("2-bar")
                         ? QStringLiteral("escpos://127.0.0.1:%1").arg(bar->Port())
                         : QStringLiteral("virtual:") + printersDir.filePath(QLatin1String(name)));
    }
    Execute(
        u"insert into print (type, status, zakaz, podzakaz) values ('podzakaz', 'no', 12, 1), "
        u"('podzakaz', 'no', 12, 2), ('predcheck', 'no', 12, null), ('zakaz_close', 'no', 12, "
        u"null)");
    auto first = std::make_unique<TProgramCopy>(DatabaseArguments(), printers);
    const auto printed = [&](const char* name) {
        return Documents(QString::fromLatin1(name)).size();
    };
    ASSERT_TRUE(test_support::Within(60000, [&] {
        return printed("0-kassa") == 3 && printed("1-kitchen") == 1 && printed("3-control") == 3;
    })) << first->Log().toStdString();
    ASSERT_EQ(Value(u"select group_concat(id) from print where status='no'"), u"2");
    ::kill(pid_t(first->Process().processId()), SIGKILL);
    ASSERT_TRUE(first->Process().waitForFinished());

    TProgramCopy second(DatabaseArguments(), printers);
    ASSERT_TRUE(second.Logs(QString::fromStdString(Printing()), 60000))
        << second.Log().toStdString();
    bar->SetState(test_support::TEscPosState::Online);
    ASSERT_TRUE(AllPrinted(60000)) << second.Log().toStdString();
    EXPECT_EQ(printed("0-kassa"), 3u);
    EXPECT_EQ(printed("1-kitchen"), 1u);
    EXPECT_EQ(printed("3-control"), 3u);
    ASSERT_TRUE(bar->WaitForDocuments(1, std::chrono::seconds(10)));
    EXPECT_EQ(bar->Documents().size(), 1u);
    for (const char* name : {"0-kassa", "1-kitchen", "3-control"}) {
        for (const QJsonObject& document : Documents(QString::fromLatin1(name))) {
            EXPECT_EQ(Ops(document).front().find("ПОВТОР"), std::string::npos) << name;
        }
    }
    // The bar's ticket was sent on from the spool as the first copy drew it: no routine ran
    // again.
    EXPECT_NE(second.Log().indexOf(QStringLiteral("1 document of the spool waits to be sent")), -1)
        << second.Log().toStdString();
    EXPECT_EQ(second.Log().indexOf(QStringLiteral("came out before")), -1)
        << second.Log().toStdString();
}

// Two copies with printers of their own, and a bill that takes seconds to draw. In the middle of
// it the server ends a connection of the copy that prints (an administrator's KILL, a NAT that
// drops the flow): first the one it keeps the queue on, the later of its two, then the other as
// well. The copy keeps the queue, its lease belonging to no connection, and no document comes out
// twice without the mark.
TEST_F(StandbyTest, TheConnectionsOfThePrintingCopyEndedMidJobPrintNothingTwice) {
    // A bill line per dish.
    for (int dish = 10; dish < 30; ++dish) {
        const std::u16string id = U16(std::to_string(dish));
        Execute(u"insert into menu (id, name) values (" + id + u", 'Блюдо " + id + u"')");
        Execute(
            u"insert into podzakaz (zakaz, podzakaz, menu, kolvo, price, printer) values (12, "
            u"3, " +
            id + u", 1, 100, 2)");
    }
    TProgramCopy first(DatabaseArguments());
    ASSERT_TRUE(first.Logs(QString::fromStdString(Printing()), 60000)) << first.Log().toStdString();
    TProgramCopy second(DatabaseArguments());
    ASSERT_TRUE(second.Logs(QStringLiteral("another copy of vx26"), 60000))
        << second.Log().toStdString();
    // The first copy's connections are the two made first, before the second copy started.
    const QStringList connections =
        QString::fromStdU16String(
            Value(u"select group_concat(id order by id) from information_schema.processlist "
                  u"where db = '" +
                  U16(Database) + u"' and id <> connection_id()"))
            .split(QLatin1Char(','));
    ASSERT_GE(connections.size(), 4) << connections.join(QLatin1Char(',')).toStdString();
    Execute(u"insert into print (id, type, status, zakaz) values (1, 'predcheck', 'no', 12)");
    // The guest bill pauses half a second after each of its 23 dish lines.
    QThread::msleep(2000);
    Execute(u"kill " + connections[1].toStdU16String());
    QThread::msleep(2000);
    Execute(u"kill " + connections[0].toStdU16String());
    ASSERT_TRUE(AllPrinted(60000)) << first.Log().toStdString() << second.Log().toStdString();
    QThread::msleep(3000);
    EXPECT_EQ(first.Documents() + second.Documents() - first.Repeats() - second.Repeats(), 2)
        << "the bill and its copy once each without the mark\n"
        << first.Log().toStdString() << second.Log().toStdString();
    EXPECT_EQ(second.Documents(), 0) << second.Log().toStdString();
}

// Two copies on a MariaDB of the test's own, restarted the moment the guest bill came out, while
// the copy that prints draws the bill's control copy: no document is printed by both copies
// without the mark.
using RestartedServerTest = OnOwnServer<StandbyTest>;

TEST_F(RestartedServerTest, AServerRestartedMidJobPrintsNothingTwiceWithoutTheMark) {
    TProgramCopy first(DatabaseArguments());
    ASSERT_TRUE(first.Logs(QString::fromStdString(Printing()), 60000)) << first.Log().toStdString();
    TProgramCopy second(DatabaseArguments());
    ASSERT_TRUE(second.Logs(QStringLiteral("another copy of vx26"), 60000))
        << second.Log().toStdString();
    Execute(u"insert into print (id, type, status, zakaz) values (1, 'predcheck', 'no', 12)");
    ASSERT_TRUE(first.Logs(QStringLiteral("printed \"Предчек не cвернутый\""), 60000))
        << first.Log().toStdString();
    ASSERT_TRUE(Sandbox(databaseDir.path(), QStringLiteral("restart")));
    Reconnect();
    ASSERT_TRUE(AllPrinted(60000)) << first.Log().toStdString() << second.Log().toStdString();
    QThread::msleep(3000);
    EXPECT_EQ(first.Documents() + second.Documents() - first.Repeats() - second.Repeats(), 2)
        << "the bill and its copy once each without the mark\n"
        << first.Log().toStdString() << second.Log().toStdString();
}

}  // namespace
}  // namespace service_test
