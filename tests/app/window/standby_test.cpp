#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <array>
#include <memory>

#include "tests/app/window/service_fixture.h"

// Two copies of the service's own program on one database, as on two cash-desk PCs.

namespace service_test {
namespace {

// One running copy with printers of its own; keeps what it logged.
class TCopy {
public:
    TCopy(const QStringList& database) {
        for (const char* name : {"0-kassa", "1-kitchen", "2-bar", "3-control"}) {
            QDir(FPrinters.path()).mkdir(QString::fromLatin1(name));
        }
        // Each copy its own state, as on its own PC.
        FProcess.setProcessEnvironment(ProgramEnvironment(FState.path()));
        FProcess.setReadChannel(QProcess::StandardError);
        FProcess.start(QStringLiteral(VX26_BINARY),
                       database + QStringList{QStringLiteral("--printers"), FPrinters.path()});
    }
    ~TCopy() {
        FProcess.kill();
        FProcess.waitForFinished();
    }

    // What it logged so far.
    QString Log() {
        while (FProcess.waitForReadyRead(10)) {
        }
        FLog += QString::fromUtf8(FProcess.readAllStandardError());
        return FLog;
    }
    // The documents it printed.
    int Documents() const {
        int count = 0;
        for (const QString& printer :
             QDir(FPrinters.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            count +=
                int(QDir(FPrinters.filePath(printer)).entryList({QStringLiteral("*.json")}).size());
        }
        return count;
    }
    QProcess& Process() { return FProcess; }

private:
    QTemporaryDir FPrinters;
    QTemporaryDir FState;
    QProcess FProcess;
    QString FLog;
};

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
    // Waits up to the bound for every job to be marked; whether they were.
    bool AllPrinted(int milliseconds) {
        QElapsedTimer waited;
        waited.start();
        while (Value(u"select count(*) from print where status='no'") != u"0") {
            if (waited.elapsed() > milliseconds) {
                return false;
            }
            QThread::msleep(100);
        }
        return true;
    }
    std::string Printing() const { return "this copy prints the queue of database " + Database; }
};

TEST_F(StandbyTest, TwoCopiesPrintEachJobOnceAndTheStandbyTakesOverFromAKilledOne) {
    std::array<std::unique_ptr<TCopy>, 2> copies = {std::make_unique<TCopy>(DatabaseArguments()),
                                                    std::make_unique<TCopy>(DatabaseArguments())};
    AddJobs(1, 20);
    ASSERT_TRUE(AllPrinted(90000))
        << copies[0]->Log().toStdString() << copies[1]->Log().toStdString();
    const bool firstPrints = copies[0]->Log().contains(QString::fromStdString(Printing()));
    TCopy& printing = *copies[firstPrints ? 0 : 1];
    TCopy& standby = *copies[firstPrints ? 1 : 0];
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
    TCopy copy(DatabaseArguments());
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

}  // namespace
}  // namespace service_test
