#include "app/status/service_status.h"

#include <gtest/gtest.h>

#include "app/status/observed_printers.h"

namespace {

using namespace std::chrono_literals;
using app::TDocumentResult;
using app::TPrinterState;

// The status on a clock the test moves.
class ServiceStatusTest : public ::testing::Test {
protected:
    app::TPrinterReading Reading(const char* reported, std::chrono::seconds downFor = 0s,
                                 const char* cause = "", int waiting = 0) {
        app::TPrinterReading reading{
            QStringLiteral("escpos://10.0.0.6"), QString::fromUtf8(reported), {}};
        reading.Standing.Down = downFor > 0s;
        reading.Standing.DownFor = downFor;
        reading.Standing.Cause = QString::fromUtf8(cause);
        reading.Standing.Waiting = waiting;
        return reading;
    }
    const app::TPrinterView& Printer(int index) {
        snapshot = status.Snapshot();
        return snapshot.Printers.at(std::size_t(index));
    }

    QDateTime now = QDateTime(QDate(2026, 12, 13), QTime(12, 0));
    app::TServiceStatus status{[this] { return now; }};
    app::TStatusSnapshot snapshot;
};

// Since when a printer is in its state: from the moment the state changed, and for a printer
// that is down, from when it went down, however late it was read.
TEST_F(ServiceStatusTest, APrinterIsInItsStateSinceItChangedOrWentDown) {
    status.Printers({Reading("online")});
    EXPECT_EQ(Printer(0).State, TPrinterState::Ready);
    EXPECT_EQ(Printer(0).Since, now);
    const QDateTime ready = now;
    now = now.addSecs(60);
    status.Printers({Reading("online")});
    EXPECT_EQ(Printer(0).Since, ready);

    now = now.addSecs(60);
    status.Printers({Reading("paper end", 45s, "paper end", 2)});
    EXPECT_EQ(Printer(0).State, TPrinterState::PaperEnd);
    EXPECT_EQ(Printer(0).Since, now.addSecs(-45));
    EXPECT_FALSE(Printer(0).Up);
    EXPECT_EQ(Printer(0).DownSeconds, 45);
    EXPECT_EQ(Printer(0).Waiting, 2);
    EXPECT_EQ(Printer(0).Detail, QStringLiteral("paper end"));

    // The paper is back and the watch took the printer back.
    now = now.addSecs(10);
    status.Printers({Reading("online")});
    EXPECT_EQ(Printer(0).State, TPrinterState::Ready);
    EXPECT_EQ(Printer(0).Since, now);
    EXPECT_TRUE(Printer(0).Up);
}

// A fake backend that looks at the status while its document is on the way.
class TPeekingPrinters final : public app::TPrinterBackend {
public:
    TPeekingPrinters(app::TServiceStatus& status, std::vector<TPrinterState>& seen)
        : FStatus(status), FSeen(seen) {}

    std::vector<QString> PrinterNames() const override { return {"a", "b", "c"}; }
    int DefaultPrinter() const override { return 0; }
    void Print(int index, const app::TPrintDocument& document) override {
        FSeen.push_back(FStatus.Snapshot().Printers.at(std::size_t(index)).State);
        if (document.Title == QLatin1String("fails")) {
            throw app::EPrinter("b: paper end");
        }
        if (document.Title == QLatin1String("breaks")) {
            throw app::EPrintUncertain("b: connection closed");
        }
    }

private:
    app::TServiceStatus& FStatus;
    std::vector<TPrinterState>& FSeen;
};

// Each document handed to a printer shows it printing while it is on its way (the page answers
// from its own thread meanwhile) and is counted by how it ended; the service's name for a
// printer comes from the documents meant for it, not from those it prints for another.
TEST_F(ServiceStatusTest, DocumentsShowTheirPrinterPrintingAndAreCountedByResultAndRole) {
    std::vector<TPrinterState> seen;
    app::TObservedPrinters printers(std::make_unique<TPeekingPrinters>(status, seen), status);
    app::TPrintDocument ticket{QStringLiteral("Заказ"), {}, QStringLiteral("BAR")};
    printers.Print(1, ticket);
    app::TPrintDocument forKitchen = ticket;
    forKitchen.LogicalPrinter = QStringLiteral("KITCHEN");
    forKitchen.Description.Backup = true;
    printers.Print(1, forKitchen);
    app::TPrintDocument copy = ticket;
    copy.LogicalPrinter = QStringLiteral("KASSA");
    copy.Description.Copy = true;
    printers.Print(1, copy);
    app::TPrintDocument fails = ticket;
    fails.Title = QStringLiteral("fails");
    EXPECT_THROW(printers.Print(1, fails), app::EPrinter);
    app::TPrintDocument breaks = ticket;
    breaks.Title = QStringLiteral("breaks");
    EXPECT_THROW(printers.Print(1, breaks), app::EPrintUncertain);

    EXPECT_EQ(seen, std::vector<TPrinterState>(5, TPrinterState::Printing));
    const app::TPrinterView& bar = Printer(1);
    EXPECT_EQ(bar.Roles, QStringList{QStringLiteral("BAR")});
    const std::map<TDocumentResult, qint64> counted = {{TDocumentResult::Printed, 3},
                                                       {TDocumentResult::Failed, 1},
                                                       {TDocumentResult::Uncertain, 1}};
    EXPECT_EQ(bar.Documents, counted);
    EXPECT_NE(bar.State, TPrinterState::Printing);
    EXPECT_EQ(Printer(0).State, TPrinterState::Unknown);
}

// The queue has no time of its own: a job's age counts from when this copy first saw it pending.
// A copy that stands by does not read the queue and knows nothing of it; one that lost the
// database keeps what it read last.
TEST_F(ServiceStatusTest, PendingJobsAgeFromWhenTheyWereFirstSeen) {
    const app::TQueueRole printing{QStringLiteral("db:3306"), app::TQueueRole::TPart::Printing, {}};
    status.QueueChecked(true, std::set<QString>{"7"}, printing);
    const QDateTime first = now;
    now = now.addSecs(30);
    status.QueueChecked(true, std::set<QString>{"7", "8"}, printing);
    snapshot = status.Snapshot();
    EXPECT_EQ(snapshot.Pending, 2);
    EXPECT_EQ(snapshot.OldestSince, first);
    EXPECT_EQ(snapshot.Reachable, true);
    EXPECT_EQ(snapshot.Checked, now);

    // A run that spooled the job's documents leaves it pending; its mark, once its last
    // document is out, does not.
    status.JobRan(QStringLiteral("podzakaz"), app::TJobResult::Printed, 1.5s);
    EXPECT_EQ(status.Snapshot().Pending, 2);
    EXPECT_FALSE(status.Snapshot().LastPrinted);
    status.JobMarked(QStringLiteral("7"), QStringLiteral("podzakaz"));
    snapshot = status.Snapshot();
    EXPECT_EQ(snapshot.Pending, 1);
    EXPECT_EQ(snapshot.OldestSince, now);
    ASSERT_TRUE(snapshot.LastPrinted);
    EXPECT_EQ(snapshot.LastPrinted->Job, QStringLiteral("7"));
    EXPECT_EQ(snapshot.LastPrinted->At, now);

    status.QueueChecked(false, std::nullopt, printing);
    snapshot = status.Snapshot();
    EXPECT_EQ(snapshot.Reachable, false);
    EXPECT_EQ(snapshot.Pending, 1);

    status.QueueChecked(true, std::nullopt,
                        {QStringLiteral("db:3306"), app::TQueueRole::TPart::Standby,
                         QStringLiteral("соединение 12")});
    snapshot = status.Snapshot();
    EXPECT_EQ(snapshot.Pending, std::nullopt);
    EXPECT_FALSE(snapshot.OldestSince.isValid());
    EXPECT_EQ(snapshot.Role.Holder, QStringLiteral("соединение 12"));
}

TEST_F(ServiceStatusTest, JobRunsAreCountedByTypeAndResultAndTheirTimesInBuckets) {
    const struct {
        const char* type;
        app::TJobResult result;
        std::chrono::duration<double> took;
    } runs[] = {
        {"podzakaz", app::TJobResult::Printed, 0.2s},
        {"podzakaz", app::TJobResult::Printed, 0.5s},
        {"podzakaz", app::TJobResult::Waiting, 3s},
        {"predcheck", app::TJobResult::Failed, 500s},
    };
    for (const auto& run : runs) {
        status.JobRan(QString::fromUtf8(run.type), run.result, run.took);
    }
    snapshot = status.Snapshot();
    const std::map<std::pair<QString, app::TJobResult>, qint64> jobs = {
        {{QStringLiteral("podzakaz"), app::TJobResult::Printed}, 2},
        {{QStringLiteral("podzakaz"), app::TJobResult::Waiting}, 1},
        {{QStringLiteral("predcheck"), app::TJobResult::Failed}, 1},
    };
    EXPECT_EQ(snapshot.Jobs, jobs);
    // Bounds 0.5, 1, 2, 5, ...: a run on a bound counts within it; one beyond the last only in
    // the count.
    const std::array<qint64, 9> within = {2, 0, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(snapshot.JobTimes.Within, within);
    EXPECT_EQ(snapshot.JobTimes.Count, 4);
    EXPECT_DOUBLE_EQ(snapshot.JobTimes.Sum, 503.7);
}

// A database down overnight fails every check: the list keeps the other errors visible.
TEST_F(ServiceStatusTest, AnErrorThatComesAgainIsCountedAndTheListIsBounded) {
    status.Error(QStringLiteral("Lost connection"));
    now = now.addSecs(5);
    status.Error(QStringLiteral("Lost connection"));
    snapshot = status.Snapshot();
    ASSERT_EQ(snapshot.Errors.size(), 1u);
    EXPECT_EQ(snapshot.Errors.front().Count, 2);
    EXPECT_EQ(snapshot.Errors.front().At, now);

    for (int i = 0; i < 12; ++i) {
        status.Error(QStringLiteral("error %1").arg(i));
    }
    snapshot = status.Snapshot();
    ASSERT_EQ(snapshot.Errors.size(), app::TServiceStatus::KeptErrors);
    EXPECT_EQ(snapshot.Errors.front().Text, QStringLiteral("error 11"));
    EXPECT_EQ(snapshot.Errors.back().Text, QStringLiteral("error 2"));

    for (int number = 1; number <= 10; ++number) {
        status.AddDocument({number, now, {}, {}, {}, {}});
    }
    snapshot = status.Snapshot();
    ASSERT_EQ(snapshot.Documents.size(), app::TServiceStatus::KeptDocuments);
    EXPECT_EQ(snapshot.Documents.front().Number, 10);
    EXPECT_EQ(status.LastDocument(), 10);
}

}  // namespace
