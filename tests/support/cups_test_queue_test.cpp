// The private CUPS of scripts/cups-sandbox: a queue reports the printer-state-reasons a test gives
// it, as a printer's backend would, and takes them back.
#include "tests/support/cups_test_queue.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include "tests/support/bounded_wait.h"

namespace {

using test_support::TCupsTestQueue;

QStringList Sorted(QStringList reasons) {
    reasons.sort();
    return reasons;
}

// What lpstat -l -p says of the queue's reasons ("Alerts: media-low cover-open"), in order; a
// reading independent of the IPP one of CupsStateReasons.
QStringList LpstatAlerts(const QString& queue) {
    QProcess lpstat;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    lpstat.setProcessEnvironment(environment);
    lpstat.start(QStringLiteral("lpstat"), {QStringLiteral("-l"), QStringLiteral("-p"), queue});
    if (!lpstat.waitForFinished(30000)) {
        lpstat.kill();
        lpstat.waitForFinished(5000);
        ADD_FAILURE() << "lpstat did not run to its end";
        return {};
    }
    const QString prefix = QStringLiteral("Alerts:");
    for (const QString& line : QString::fromUtf8(lpstat.readAllStandardOutput()).split('\n')) {
        const QString text = line.trimmed();
        if (text.startsWith(prefix)) {
            QStringList alerts = text.mid(prefix.size()).split(' ', Qt::SkipEmptyParts);
            alerts.removeAll(QStringLiteral("none"));
            return alerts;
        }
    }
    ADD_FAILURE() << "lpstat -l -p " << queue.toStdString() << " names no alerts";
    return {};
}

class CupsTestQueueTest : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = TCupsTestQueue::Unavailable()) {
            GTEST_SKIP() << *why;
        }
    }
};

TEST_F(CupsTestQueueTest, AQueueReportsTheStateReasonsItIsGivenUntilTheyGo) {
    const TCupsTestQueue queue(QStringLiteral("reasons"));
    EXPECT_EQ(queue.StateReasons(), QStringList{});
    const QStringList steps[] = {
        {QStringLiteral("media-low")},
        // The paper ran out: media-low goes, the others come.
        {QStringLiteral("media-empty"), QStringLiteral("media-needed"),
         QStringLiteral("cover-open")},
        {QStringLiteral("media-empty-error")},
        {},
    };
    for (const QStringList& reasons : steps) {
        SCOPED_TRACE(reasons.join(',').toStdString());
        queue.SetStateReasons(reasons);
        EXPECT_EQ(Sorted(queue.StateReasons()), Sorted(reasons));
        EXPECT_EQ(Sorted(LpstatAlerts(queue.Name())), Sorted(reasons));
    }
    // The jobs that reported them are no jobs of the test's.
    EXPECT_EQ(queue.JobsCompleted(), 0);
    EXPECT_EQ(queue.JobsNotCompleted(), 0);
}

// A document printed meanwhile comes out, its job reports the reasons again, and the reasons
// CUPS keeps itself stay beside them.
TEST_F(CupsTestQueueTest, TheReasonsStayThroughADocumentAndBesideThoseOfCups) {
    TCupsTestQueue queue(QStringLiteral("reasons-stay"));
    queue.SetStateReasons({QStringLiteral("media-low")});
    QProcess lp;
    lp.start(QStringLiteral("lp"), {QStringLiteral("-d"), queue.Name()});
    ASSERT_TRUE(lp.waitForStarted(10000));
    lp.write("paper is low\n");
    lp.closeWriteChannel();
    ASSERT_TRUE(lp.waitForFinished(30000));
    ASSERT_EQ(lp.exitCode(), 0) << lp.readAllStandardError().toStdString();
    // It comes out as a PDF; the text filter's glyphs do not read back as the text.
    EXPECT_TRUE(queue.WaitForOutput(QString()));
    EXPECT_EQ(queue.StateReasons(), QStringList{QStringLiteral("media-low")});
    // Only the test's own job counts; it completes once the backend is done.
    EXPECT_TRUE(test_support::Within(30000, [&] { return queue.JobsCompleted() == 1; }));

    queue.Disable();
    EXPECT_EQ(Sorted(queue.StateReasons()),
              (QStringList{QStringLiteral("media-low"), QStringLiteral("paused")}));
    queue.Enable();
    queue.SetStateReasons({QStringLiteral("cover-open")});
    EXPECT_EQ(queue.StateReasons(), QStringList{QStringLiteral("cover-open")});
}

TEST_F(CupsTestQueueTest, ANameThatIsNoKeywordFailsTheTest) {
    const TCupsTestQueue queue(QStringLiteral("reasons-bad"));
    EXPECT_NONFATAL_FAILURE(queue.SetStateReasons({QStringLiteral("media low")}),
                            "\"media low\" is not a printer-state-reason");
    EXPECT_EQ(queue.StateReasons(), QStringList{});
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
