#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <mutex>

#include "tests/app/window/service_fixture.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/escpos_emulator.h"

// The service's own program killed outright in the middle of a job, then started again.

namespace service_test {
namespace {

using test_support::TEscPosEmulator;
using test_support::TEscPosFault;
using test_support::Within;

// Looked at often: the control ticket is "sending" only while its printer is waited for.
constexpr std::chrono::milliseconds Poll(2);

class CrashTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        InsertQuickRestaurant();
        // Made as an installer would, for the test to read while the program runs.
        Load("db/service-tables.sql");
        control = TEscPosEmulator::OnTcp();
    }

    // Kassa, kitchen and bar are directories of virtual documents; the control printer is the
    // emulator.
    void StartProgram() {
        program.setProcessEnvironment(ProgramEnvironment(stateDir.path()));
        QStringList arguments = DatabaseArguments();
        for (const char* name : {"0-kassa", "1-kitchen", "2-bar"}) {
            arguments << QStringLiteral("--printer")
                      << QStringLiteral("virtual:") +
                             printersDir.filePath(QString::fromLatin1(name));
        }
        arguments << QStringLiteral("--printer")
                  << QStringLiteral("escpos://127.0.0.1:%1").arg(control->Port());
        program.start(QStringLiteral(VX26_BINARY), arguments);
        ASSERT_TRUE(program.waitForStarted());
    }

    // The state the service keeps of the job's documents on the printer named. The printer's
    // thread asks too.
    std::u16string State(const char16_t* printer) {
        const std::lock_guard use(database);
        return Value(u"select group_concat(state) from vx26_delivery where printer = '" +
                     std::u16string(printer) + u"'");
    }

    // The control printer answers the program's looks while idle, and falls silent the moment
    // the control ticket's connection opens (its row says "sending" before the connect).
    void SilenceOnTheControlTicket() {
        control->OnConnection([this](int) {
            if (State(u"CONTROL") == u"sending") {
                control->SetFault(TEscPosFault::NoStatusAnswers);
            }
        });
    }

    std::mutex database;
    std::unique_ptr<TEscPosEmulator> control;
    QProcess program;
};

// The kitchen's ticket is out and confirmed, and the control ticket is on its way to a printer
// that does not answer, when the program is killed. Started again, it does not print the
// kitchen's ticket a second time; it sends the control ticket on from the spool, marked as a
// repeat because its try was under way, and marks the job.
TEST_F(CrashTest, KilledAfterAJobsFirstDocumentItPrintsOnlyTheOthersWhenStartedAgain) {
    SilenceOnTheControlTicket();
    StartProgram();
    {
        const std::lock_guard use(database);
        Execute(
            u"insert into print (type, status, zakaz, podzakaz) values ('podzakaz', 'no', 12, 1)");
    }
    ASSERT_TRUE(Within(
        60000, [&] { return State(u"KITCHEN") == u"confirmed" && State(u"CONTROL") == u"sending"; },
        Poll))
        << program.readAllStandardError().toStdString();
    ::kill(pid_t(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished());
    EXPECT_EQ(Documents(QStringLiteral("1-kitchen")).size(), 1u);
    control->OnConnection({});
    EXPECT_EQ(Value(u"select status from print where id=1"), u"no");

    control->SetFault(TEscPosFault::None);
    StartProgram();
    const bool marked = Within(
        60000, [&] { return Value(u"select status from print where id=1") == u"yes"; }, Poll);
    program.terminate();
    program.waitForFinished();
    const std::string log = program.readAllStandardError().toStdString();
    ASSERT_TRUE(marked) << log;
    EXPECT_EQ(Documents(QStringLiteral("1-kitchen")).size(), 1u) << log;
    ASSERT_TRUE(control->WaitForDocuments(1, std::chrono::seconds(10)));
    EXPECT_EQ(control->Documents().size(), 1u);
    // Sent on from the spool as the killed copy drew it: the job's routine did not run again.
    EXPECT_NE(log.find("1 document of the spool waits to be sent"), std::string::npos) << log;
    EXPECT_EQ(log.find("came out before"), std::string::npos) << log;
}

}  // namespace
}  // namespace service_test
