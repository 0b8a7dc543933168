/*
 * Renders the snapshot in Prometheus text. Printers, JobResults and Queue add families in a fixed
 * order to a TMetrics, and the library's text serializer writes them out. Each sample joins the
 * family begun most recently, so a family's Family call must come before its samples. Printer
 * samples follow the snapshot's printer order. Queue families the snapshot cannot fill are left
 * out.
 */
#include "app/status/status_metrics.h"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <string>
#include <vector>

namespace app {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;
using TLabels = std::vector<ClientMetric::Label>;

// The families in the order they are begun, each with its samples and their labels in the order
// they are added: the library's registry would sort labels by name and give the samples of a
// family in the order of a hash.
class TMetrics {
public:
    // The help goes out as it is, unescaped: it holds no backslash and no line break.
    void Family(const char* name, MetricType type, const char* help) {
        // Every name gets the vx26_ prefix here, so callers pass only the rest of the name.
        FFamilies.push_back({std::string("vx26_") + name, help, type, {}});
    }
    // A sample of the family begun last, a counter or a gauge.
    void Sample(double value, TLabels labels = {}) {
        // back() on an empty vector is undefined, so Family must have run before the first Sample
        // or Histogram.
        MetricFamily& family = FFamilies.back();
        ClientMetric& sample = family.metric.emplace_back();
        // The value goes into the counter field for a counter family and into the gauge field for
        // every other type.
        sample.label = std::move(labels);
        (family.type == MetricType::Counter ? sample.counter.value : sample.gauge.value) = value;
    }
    // The running sum turns Within's per-bound counts into the cumulative bucket counts the format
    // uses: Within {2, 3, 1} gives buckets of 2, 5 and 6.
    void Histogram(const TJobTimes& times) {
        ClientMetric::Histogram& histogram = FFamilies.back().metric.emplace_back().histogram;
        histogram.sample_count = std::uint64_t(times.Count);
        histogram.sample_sum = times.Sum;
        std::uint64_t within = 0;
        // Bounds and Within are indexed together, so Within needs at least as many entries as
        // Bounds.
        for (std::size_t i = 0; i < TJobTimes::Bounds.size(); ++i) {
            within += std::uint64_t(times.Within[i]);
            histogram.bucket.push_back({within, TJobTimes::Bounds[i]});
        }
    }
    QByteArray Text() const {
        const std::string text = prometheus::TextSerializer().Serialize(FFamilies);
        return QByteArray(text.data(), qsizetype(text.size()));
    }

private:
    std::vector<MetricFamily> FFamilies;
};

// toStdString converts the label value to UTF-8.
ClientMetric::Label Label(const char* name, const QString& value) {
    return {name, value.toStdString()};
}

// The series key is the printer's own name; its roles go only into printer_info's names label.
ClientMetric::Label PrinterLabel(const TPrinterView& printer) {
    return Label("printer", printer.Name);
}

void Printers(TMetrics& out, const TStatusSnapshot& snapshot) {
    out.Family("documents_total", MetricType::Counter,
               "Documents handed to each printer, by how they ended (uncertain: they may have "
               "come out in part).");
    for (const TPrinterView& printer : snapshot.Printers) {
        // One sample is written per printer and per result name, even when the count is zero, so
        // each series exists from the first scrape.
        for (const auto& [result, name] : DocumentResultNames) {
            out.Sample(double(printer.DocumentsEnded(result)),
                       {PrinterLabel(printer), Label("result", QLatin1String(name))});
        }
    }
    out.Family("printer_info", MetricType::Gauge,
               "The service's names for the printer (its printers rows, KASSA, KITCHEN, ...), "
               "joined by '/'; always 1.");
    for (const TPrinterView& printer : snapshot.Printers) {
        out.Sample(1,
                   {PrinterLabel(printer), Label("names", printer.Roles.join(QLatin1Char('/')))});
    }
    out.Family("printer_up", MetricType::Gauge,
               "Whether the printer takes documents (1) or not (0).");
    for (const TPrinterView& printer : snapshot.Printers) {
        out.Sample(printer.Up ? 1 : 0, {PrinterLabel(printer)});
    }
    out.Family("printer_state", MetricType::Gauge, "The printer's state: 1 for the one it is in.");
    // Each printer gets one sample per listed state: 1 for the state it is in and 0 for the rest.
    // A printer in a state not listed here shows only zeros.
    const TPrinterState states[] = {
        TPrinterState::Unknown,  TPrinterState::Ready,       TPrinterState::Printing,
        TPrinterState::PaperLow, TPrinterState::PaperEnd,    TPrinterState::CoverOpen,
        TPrinterState::Offline,  TPrinterState::Unreachable, TPrinterState::OnBackup,
    };
    for (const TPrinterView& printer : snapshot.Printers) {
        for (const TPrinterState state : states) {
            out.Sample(printer.State == state ? 1 : 0,
                       {PrinterLabel(printer), Label("state", StateName(state))});
        }
    }
    out.Family("printer_down_seconds", MetricType::Gauge,
               "How long the printer has been down; 0 while it is up.");
    for (const TPrinterView& printer : snapshot.Printers) {
        out.Sample(double(printer.DownSeconds), {PrinterLabel(printer)});
    }
    out.Family("documents_waiting", MetricType::Gauge,
               "Documents of pending jobs waiting in the spool for the printer.");
    for (const TPrinterView& printer : snapshot.Printers) {
        out.Sample(printer.Waiting, {PrinterLabel(printer)});
    }
    out.Family("documents_oldest_waiting_seconds", MetricType::Gauge,
               "How long the oldest document waiting in the spool for the printer has waited; 0 "
               "when none waits.");
    for (const TPrinterView& printer : snapshot.Printers) {
        out.Sample(double(printer.OldestWaitingSeconds), {PrinterLabel(printer)});
    }
}

void JobResults(TMetrics& out, const TStatusSnapshot& snapshot) {
    out.Family("jobs_total", MetricType::Counter,
               "Runs of print jobs, by the job's type and how the run ended (printed: every "
               "document in the spool; waiting: some of them wait there for a printer that is "
               "down).");
    // Jobs is keyed by (type, result); any result other than Printed or Waiting is reported as
    // failed.
    for (const auto& [key, count] : snapshot.Jobs) {
        const char* result = key.second == TJobResult::Printed   ? "printed"
                             : key.second == TJobResult::Waiting ? "waiting"
                                                                 : "failed";
        out.Sample(double(count),
                   {Label("type", key.first), Label("result", QLatin1String(result))});
    }
    // A single histogram with no labels covers every job type.
    out.Family("job_duration_seconds", MetricType::Histogram, "How long a job's run took.");
    out.Histogram(snapshot.JobTimes);
}

void Queue(TMetrics& out, const TStatusSnapshot& snapshot) {
    // What this copy does not know (the queue of a copy that stands by) is left out rather than
    // given as 0, which would read as an empty queue.
    if (snapshot.Pending) {
        out.Family("queue_pending_jobs", MetricType::Gauge, "Jobs pending in the print queue.");
        out.Sample(*snapshot.Pending);
        out.Family("queue_oldest_job_age_seconds", MetricType::Gauge,
                   "How long the oldest pending job has been pending, since this copy first saw "
                   "it; 0 without one.");
        // Without an oldest pending job the age is written as 0, as the help text says.
        out.Sample(double(snapshot.OldestAgeSeconds().value_or(0)));
    }
    // This family is left out until a job has been printed.
    if (snapshot.LastPrinted) {
        out.Family("last_job_printed_timestamp_seconds", MetricType::Gauge,
                   "When the last job was printed and marked, in Unix seconds.");
        out.Sample(double(snapshot.LastPrinted->At.toSecsSinceEpoch()));
    }
    // Reachable is optional: the gauge appears only once reachability is known, as 1 or 0.
    if (snapshot.Reachable) {
        out.Family("database_reachable", MetricType::Gauge,
                   "Whether the database answered the last queue check.");
        out.Sample(*snapshot.Reachable ? 1 : 0);
    }
    out.Family("queue_held", MetricType::Gauge,
               "Whether this copy prints the queue (1) or another copy does or none is known "
               "yet (0).");
    // Any part other than Printing, including a part not yet known, gives 0.
    out.Sample(snapshot.Role.Part == TQueueRole::TPart::Printing ? 1 : 0);
}

}  // namespace

// The order of these three calls is the order of the families in the output.
QByteArray MetricsText(const TStatusSnapshot& snapshot) {
    TMetrics out;
    Printers(out, snapshot);
    JobResults(out, snapshot);
    Queue(out, snapshot);
    return out.Text();
}

}  // namespace app
