/*
 * Builds one fixed snapshot of a restaurant and checks four renderings of it: the JSON of the
 * status page, the Prometheus metrics text, a health verdict with its reasons, and the one-line
 * status summary. Other cases, such as an unreachable database, a queue never checked or a copy
 * standing by, are copies of Restaurant() with a field or two changed. Printer() derives Up from
 * TakesDocuments, so each view's Up agrees with the state rules the outputs rely on when they
 * count printers up or down.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "app/status/status_health.h"
#include "app/status/status_json.h"
#include "app/status/status_line.h"
#include "app/status/status_metrics.h"

namespace {

using namespace std::chrono_literals;
using app::TPrinterState;

// Since is fixed at 11:50 with a +03:00 offset (10800 s), which the JSON keeps in its "since"
// text.
app::TPrinterView Printer(int index, const char* name, QStringList roles, TPrinterState state,
                          qint64 downSeconds = 0, int waiting = 0) {
    app::TPrinterView printer;
    printer.Index = index;
    printer.Name = QString::fromUtf8(name);
    printer.Roles = std::move(roles);
    printer.State = state;
    printer.Up = app::TakesDocuments(state);
    printer.DownSeconds = downSeconds;
    printer.Waiting = waiting;
    printer.Since = QDateTime(QDate(2026, 12, 13), QTime(11, 50), Qt::OffsetFromUTC, 10800);
    return printer;
}

// A restaurant at noon: the bar out of paper for 400 s with two tickets waiting, the kitchen's
// paper low, and a fourth printer (whose name needs escaping) down and printed for by KASSA.
app::TStatusSnapshot Restaurant() {
    app::TStatusSnapshot snapshot;
    // The other times hang off Now: started an hour before, the queue checked 2 s before, the
    // oldest pending job seen 75 s before, the last one printed 20 s before.
    snapshot.Now = QDateTime(QDate(2026, 12, 13), QTime(12, 0), Qt::OffsetFromUTC, 10800);
    snapshot.Started = snapshot.Now.addSecs(-3600);
    snapshot.Printers = {
        Printer(0, "escpos://10.0.0.5", {"CONTROL", "KASSA"}, TPrinterState::Ready),
        Printer(1, "escpos://10.0.0.6", {"BAR"}, TPrinterState::PaperEnd, 400, 2),
        Printer(2, "escpos://10.0.0.7", {"KITCHEN"}, TPrinterState::PaperLow),
        Printer(3, "virtual:/srv/odd \"name\"\\x", {}, TPrinterState::OnBackup, 90),
    };
    snapshot.Printers[1].Detail = QStringLiteral("paper end");
    snapshot.Printers[1].Documents = {{app::TDocumentResult::Printed, 12},
                                      {app::TDocumentResult::Failed, 3}};
    // Index 0 points the fourth printer at the first, whose label CONTROL/KASSA the JSON gives as
    // its backup's name.
    snapshot.Printers[3].Backup = 0;
    snapshot.Role = {QStringLiteral("10.0.0.2:3306"), app::TQueueRole::TPart::Printing, {}};
    snapshot.Reachable = true;
    snapshot.Checked = snapshot.Now.addSecs(-2);
    snapshot.Pending = 3;
    snapshot.OldestSince = snapshot.Now.addSecs(-75);
    snapshot.LastPrinted = app::TLastJob{QStringLiteral("812"), QStringLiteral("predcheck"),
                                         snapshot.Now.addSecs(-20)};
    snapshot.Jobs = {{{QStringLiteral("podzakaz"), app::TJobResult::Printed}, 5},
                     {{QStringLiteral("podzakaz"), app::TJobResult::Waiting}, 2}};
    // Within holds per-bucket counts, not running totals: 3, 2 and 1 in the first three and 1 in
    // the ninth, with one run beyond the last bound counted only in Count 8. The metrics sum them:
    // le 0.5 gives 3, le 1 gives 5, le 120 (the ninth bound) gives 7, +Inf gives Count 8.
    snapshot.JobTimes.Within = {3, 2, 1, 0, 0, 0, 0, 0, 1};
    snapshot.JobTimes.Count = 8;
    snapshot.JobTimes.Sum = 131.5;
    snapshot.Errors = {
        {snapshot.Now.addSecs(-30), QStringLiteral("job 9: <b>no</b> such order"), 4}};
    snapshot.Documents = {{17, snapshot.Now.addSecs(-20), QStringLiteral("escpos://10.0.0.5"),
                           QStringLiteral("Предчек не cвернутый"), QStringLiteral("счёт"), "png"}};
    return snapshot;
}

TEST(StatusJson, GivesEachPrinterTheQueueAndTheDatabaseAsData) {
    // A label is the roles joined by "/", or the printer's name when it has none; states come out
    // in lowercase words joined by hyphens.
    const QJsonObject status = QJsonDocument::fromJson(app::StatusJson(Restaurant())).object();
    const QJsonArray printers = status["printers"].toArray();
    ASSERT_EQ(printers.size(), 4);
    const QJsonObject bar = printers[1].toObject();
    EXPECT_EQ(bar["label"].toString(), QStringLiteral("BAR"));
    EXPECT_EQ(bar["state"].toString(), QStringLiteral("paper-end"));
    EXPECT_EQ(bar["detail"].toString(), QStringLiteral("paper end"));
    EXPECT_EQ(bar["since"].toString(), QStringLiteral("2026-12-13T11:50:00+03:00"));
    EXPECT_EQ(bar["up"].toBool(), false);
    EXPECT_EQ(bar["waiting"].toInt(), 2);
    EXPECT_EQ(bar["documents"].toObject()["printed"].toInt(), 12);
    // Results with no documents still appear with 0, so a missing key never stands for zero.
    EXPECT_EQ(bar["documents"].toObject()["uncertain"].toInt(), 0);
    EXPECT_EQ(printers[0].toObject()["label"].toString(), QStringLiteral("CONTROL/KASSA"));
    EXPECT_EQ(printers[3].toObject()["label"].toString(),
              QStringLiteral("virtual:/srv/odd \"name\"\\x"));
    EXPECT_EQ(printers[3].toObject()["backup"].toObject()["name"].toString(),
              QStringLiteral("CONTROL/KASSA"));
    EXPECT_TRUE(bar["backup"].isNull());

    const QJsonObject queue = status["queue"].toObject();
    EXPECT_EQ(queue["pending"].toInt(), 3);
    // The age is Now minus OldestSince, 75 s; documentsWaiting is 2, the bar's count, as no other
    // printer has any waiting.
    EXPECT_EQ(queue["oldestAgeSeconds"].toInt(), 75);
    EXPECT_EQ(queue["documentsWaiting"].toInt(), 2);
    EXPECT_EQ(queue["lastPrinted"].toObject()["job"].toString(), QStringLiteral("812"));
    const QJsonObject database = status["database"].toObject();
    EXPECT_EQ(database["server"].toString(), QStringLiteral("10.0.0.2:3306"));
    EXPECT_EQ(database["reachable"].toBool(), true);
    EXPECT_EQ(database["role"].toString(), QStringLiteral("printing"));
    EXPECT_EQ(status["errors"].toArray()[0].toObject()["count"].toInt(), 4);
    EXPECT_EQ(status["documents"].toArray()[0].toObject()["picture"].toString(),
              QStringLiteral("/documents/17.png"));

    // What is not known yet is null, not a number that reads as known.
    const QJsonObject fresh =
        QJsonDocument::fromJson(app::StatusJson(app::TStatusSnapshot{})).object();
    EXPECT_TRUE(fresh["database"].toObject()["reachable"].isNull());
    EXPECT_TRUE(fresh["queue"].toObject()["pending"].isNull());
    EXPECT_TRUE(fresh["queue"].toObject()["oldestAgeSeconds"].isNull());
    EXPECT_TRUE(fresh["queue"].toObject()["lastPrinted"].isNull());
}

TEST(StatusMetrics, AreInPrometheusTextFormatWithEscapedLabelsAndACumulativeHistogram) {
    const QString text = QString::fromUtf8(app::MetricsText(Restaurant()));
    const QStringList expected = {
        R"(vx26_documents_total{printer="escpos://10.0.0.6",result="printed"} 12)",
        R"(vx26_documents_total{printer="escpos://10.0.0.6",result="uncertain"} 0)",
        R"(vx26_printer_up{printer="escpos://10.0.0.6"} 0)",
        R"(vx26_printer_up{printer="escpos://10.0.0.7"} 1)",
        R"(vx26_printer_state{printer="escpos://10.0.0.6",state="paper-end"} 1)",
        R"(vx26_printer_state{printer="escpos://10.0.0.6",state="ready"} 0)",
        R"(vx26_printer_down_seconds{printer="escpos://10.0.0.6"} 400)",
        R"(vx26_documents_waiting{printer="escpos://10.0.0.6"} 2)",
        R"(vx26_printer_up{printer="virtual:/srv/odd \"name\"\\x"} 0)",
        R"(vx26_jobs_total{type="podzakaz",result="waiting"} 2)",
        R"(vx26_job_duration_seconds_bucket{le="0.5"} 3)",
        R"(vx26_job_duration_seconds_bucket{le="1"} 5)",
        R"(vx26_job_duration_seconds_bucket{le="120"} 7)",
        R"(vx26_job_duration_seconds_bucket{le="+Inf"} 8)",
        R"(vx26_job_duration_seconds_sum 131.5)",
        R"(vx26_job_duration_seconds_count 8)",
        R"(vx26_queue_pending_jobs 3)",
        R"(vx26_queue_oldest_job_age_seconds 75)",
        R"(vx26_database_reachable 1)",
        R"(vx26_queue_held 1)",
        "# TYPE vx26_job_duration_seconds histogram",
        "# TYPE vx26_documents_total counter",
    };
    // Expected lines are looked up anywhere in the text, so their order and the lines between them
    // are free; every sample line must then match the pattern: a vx26_ name, optional labels whose
    // quoted values allow backslash escapes, and a number. The odd printer's name shows the
    // escaping: a quote becomes \" and a backslash \\.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : expected) {
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << text.toStdString();
    }
    const QRegularExpression sample(
        R"(^vx26_[a-z_]+(\{([a-z]+="([^"\\]|\\.)*",?)+\})? -?[0-9.e+]+$)");
    for (const QString& line : lines) {
        if (!line.startsWith(QLatin1Char('#'))) {
            EXPECT_TRUE(sample.match(line).hasMatch()) << line.toStdString();
        }
    }

    // A copy that stands by knows nothing of the queue: no sample says it is empty.
    app::TStatusSnapshot standby = Restaurant();
    // Pending reset drops the pending sample altogether; the held gauge goes from 1 to 0, and the
    // newlines around it make the check match one whole line.
    standby.Pending.reset();
    standby.OldestSince = {};
    standby.Role.Part = app::TQueueRole::TPart::Standby;
    const QString standbyText = QString::fromUtf8(app::MetricsText(standby));
    EXPECT_FALSE(standbyText.contains(QLatin1String("vx26_queue_pending_jobs")));
    EXPECT_TRUE(standbyText.contains(QLatin1String("\nvx26_queue_held 0\n")));
}

// A printer counts against health only when down longer than downAfter: 400 s down with a 400 s
// limit is still healthy. With 60 s the backup printer's 90 s joins the bar's 400 s, and its
// reason says "on its backup" where the bar gives its detail. A false Reachable names the server;
// an unset one means the queue was never checked. KITCHEN's low paper is never a reason.
TEST(StatusHealth, IsUnhealthyWithoutTheDatabaseOrWithAPrinterDownTooLong) {
    app::TStatusSnapshot unreachable = Restaurant();
    unreachable.Reachable = false;
    app::TStatusSnapshot unchecked = Restaurant();
    unchecked.Reachable.reset();
    const struct {
        app::TStatusSnapshot snapshot;
        std::chrono::seconds downAfter;
        QStringList reasons;
    } cases[] = {
        {Restaurant(), 400s, {}},
        {Restaurant(),
         300s,
         {QStringLiteral("printer BAR (escpos://10.0.0.6) down for 400 s: paper end")}},
        {Restaurant(),
         60s,
         {QStringLiteral("printer BAR (escpos://10.0.0.6) down for 400 s: paper end"),
          QStringLiteral("printer virtual:/srv/odd \"name\"\\x (virtual:/srv/odd \"name\"\\x) "
                         "down for 90 s: on its backup")}},
        {unreachable,
         400s,
         {QStringLiteral("the database does not answer (server 10.0.0.2:3306)")}},
        {unchecked, 400s, {QStringLiteral("the queue has not been checked yet")}},
    };
    for (const auto& c : cases) {
        const app::THealth health = app::HealthOf(c.snapshot, c.downAfter);
        EXPECT_EQ(health.Healthy, c.reasons.isEmpty());
        EXPECT_EQ(health.Reasons, c.reasons) << health.Reasons.join('|').toStdString();
    }
}

// Printers up are counted from Up: in three, CONTROL/KASSA and KITCHEN are ready and KITCHEN2
// printing, giving 3; PaperLow still counts as up, giving 2 in the unreachable case. No pending
// jobs means no jobs part; a copy standing by gets the singular "printer" and the standing-by text
// in place of the queue.
TEST(StatusLine, NamesThePrintersUpEachOneInTroubleAndWhatWaits) {
    app::TStatusSnapshot three = Restaurant();
    // resize(3) drops the odd printer, and KITCHEN is made Ready, so only BAR is in trouble.
    three.Printers.resize(3);
    three.Printers[2].State = TPrinterState::Ready;
    three.Printers.push_back(
        Printer(3, "escpos://10.0.0.8", {"KITCHEN2"}, TPrinterState::Printing));
    three.Pending = 0;
    app::TStatusSnapshot unreachable = Restaurant();
    unreachable.Reachable = false;
    app::TStatusSnapshot standby;
    standby.Printers = {Printer(0, "cups:Kassa", {}, TPrinterState::Unknown)};
    standby.Role.Part = app::TQueueRole::TPart::Standby;
    const std::pair<app::TStatusSnapshot, QString> cases[] = {
        {three, QStringLiteral("3 printers up, BAR paper end, 2 documents waiting")},
        {unreachable,
         QStringLiteral("2 printers up, BAR paper end, KITCHEN paper low, virtual:/srv/odd "
                        "\"name\"\\x on its backup, 2 documents waiting, 3 jobs pending, "
                        "database unreachable")},
        {standby, QStringLiteral("1 printer up, standing by: another copy prints the queue")},
    };
    for (const auto& [snapshot, line] : cases) {
        EXPECT_EQ(app::StatusLine(snapshot), line);
    }
}

}  // namespace
