#include "app/status/status_metrics.h"

#include <QString>

namespace app {

namespace {

// A label's value with the three characters the format escapes.
QByteArray Escaped(const QString& value) {
    QByteArray text;
    for (const char c : value.toUtf8()) {
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '"') {
            text += "\\\"";
        } else if (c == '\n') {
            text += "\\n";
        } else {
            text += c;
        }
    }
    return text;
}

QByteArray Number(double value) {
    return QByteArray::number(value, 'g', 15);
}

class TMetricsWriter {
public:
    void Family(const char* name, const char* type, const char* help) {
        FText += QByteArray("# HELP vx26_") + name + ' ' + help + "\n# TYPE vx26_" + name + ' ' +
                 type + '\n';
    }
    // labels: "name=\"value\",..." as Label makes them, or empty.
    void Sample(const QByteArray& name, const QByteArray& labels, double value) {
        FText += "vx26_" + name;
        if (!labels.isEmpty()) {
            FText += '{' + labels + '}';
        }
        FText += ' ' + Number(value) + '\n';
    }
    QByteArray Text() const { return FText; }

private:
    QByteArray FText;
};

QByteArray Label(const char* name, const QString& value) {
    return QByteArray(name) + "=\"" + Escaped(value) + '"';
}

QByteArray PrinterLabel(const TPrinterView& printer) {
    return Label("printer", printer.Name);
}

void Printers(TMetricsWriter& out, const TStatusSnapshot& snapshot) {
    out.Family("documents_total", "counter",
               "Documents handed to each printer, by how they ended (uncertain: they may have "
               "come out in part).");
    for (const TPrinterView& printer : snapshot.Printers) {
        for (const auto& [result, name] : DocumentResultNames) {
            out.Sample("documents_total",
                       PrinterLabel(printer) + ',' + Label("result", QLatin1String(name)),
                       double(printer.DocumentsEnded(result)));
        }
    }
    out.Family("printer_up", "gauge", "Whether the printer takes documents (1) or not (0).");
    for (const TPrinterView& printer : snapshot.Printers) {
        out.Sample("printer_up", PrinterLabel(printer), printer.Up ? 1 : 0);
    }
    out.Family("printer_state", "gauge", "The printer's state: 1 for the one it is in.");
    const TPrinterState states[] = {
        TPrinterState::Unknown,  TPrinterState::Ready,       TPrinterState::Printing,
        TPrinterState::PaperLow, TPrinterState::PaperEnd,    TPrinterState::CoverOpen,
        TPrinterState::Offline,  TPrinterState::Unreachable, TPrinterState::OnBackup,
    };
    for (const TPrinterView& printer : snapshot.Printers) {
        for (const TPrinterState state : states) {
            out.Sample("printer_state",
                       PrinterLabel(printer) + ',' + Label("state", StateName(state)),
                       printer.State == state ? 1 : 0);
        }
    }
    out.Family("printer_down_seconds", "gauge",
               "How long the printer has been down; 0 while it is up.");
    for (const TPrinterView& printer : snapshot.Printers) {
        out.Sample("printer_down_seconds", PrinterLabel(printer), double(printer.DownSeconds));
    }
    out.Family("documents_waiting", "gauge",
               "Documents of pending jobs waiting in the spool for the printer.");
    for (const TPrinterView& printer : snapshot.Printers) {
        out.Sample("documents_waiting", PrinterLabel(printer), printer.Waiting);
    }
    out.Family("documents_oldest_waiting_seconds", "gauge",
               "How long the oldest document waiting in the spool for the printer has waited; 0 "
               "when none waits.");
    for (const TPrinterView& printer : snapshot.Printers) {
        out.Sample("documents_oldest_waiting_seconds", PrinterLabel(printer),
                   double(printer.OldestWaitingSeconds));
    }
}

void JobResults(TMetricsWriter& out, const TStatusSnapshot& snapshot) {
    out.Family("jobs_total", "counter",
               "Runs of print jobs, by the job's type and how the run ended (printed: every "
               "document in the spool; waiting: some of them wait there for a printer that is "
               "down).");
    for (const auto& [key, count] : snapshot.Jobs) {
        const char* result = key.second == TJobResult::Printed   ? "printed"
                             : key.second == TJobResult::Waiting ? "waiting"
                                                                 : "failed";
        out.Sample("jobs_total",
                   Label("type", key.first) + ',' + Label("result", QLatin1String(result)),
                   double(count));
    }
    out.Family("job_duration_seconds", "histogram", "How long a job's run took.");
    qint64 within = 0;
    for (std::size_t i = 0; i < TJobTimes::Bounds.size(); ++i) {
        within += snapshot.JobTimes.Within[i];
        out.Sample("job_duration_seconds_bucket",
                   Label("le", QString::number(TJobTimes::Bounds[i])), double(within));
    }
    out.Sample("job_duration_seconds_bucket", Label("le", QStringLiteral("+Inf")),
               double(snapshot.JobTimes.Count));
    out.Sample("job_duration_seconds_sum", {}, snapshot.JobTimes.Sum);
    out.Sample("job_duration_seconds_count", {}, double(snapshot.JobTimes.Count));
}

void Queue(TMetricsWriter& out, const TStatusSnapshot& snapshot) {
    // What this copy does not know (the queue of a copy that stands by) is left out rather than
    // given as 0, which would read as an empty queue.
    if (snapshot.Pending) {
        out.Family("queue_pending_jobs", "gauge", "Jobs pending in the print queue.");
        out.Sample("queue_pending_jobs", {}, *snapshot.Pending);
        out.Family("queue_oldest_job_age_seconds", "gauge",
                   "How long the oldest pending job has been pending, since this copy first saw "
                   "it; 0 without one.");
        out.Sample("queue_oldest_job_age_seconds", {},
                   double(snapshot.OldestAgeSeconds().value_or(0)));
    }
    if (snapshot.LastPrinted) {
        out.Family("last_job_printed_timestamp_seconds", "gauge",
                   "When the last job was printed and marked, in Unix seconds.");
        out.Sample("last_job_printed_timestamp_seconds", {},
                   double(snapshot.LastPrinted->At.toSecsSinceEpoch()));
    }
    if (snapshot.Reachable) {
        out.Family("database_reachable", "gauge",
                   "Whether the database answered the last queue check.");
        out.Sample("database_reachable", {}, *snapshot.Reachable ? 1 : 0);
    }
    out.Family("queue_held", "gauge",
               "Whether this copy prints the queue (1) or another copy does or none is known "
               "yet (0).");
    out.Sample("queue_held", {}, snapshot.Role.Part == TQueueRole::TPart::Printing ? 1 : 0);
}

}  // namespace

QByteArray MetricsText(const TStatusSnapshot& snapshot) {
    TMetricsWriter out;
    Printers(out, snapshot);
    JobResults(out, snapshot);
    Queue(out, snapshot);
    return out.Text();
}

}  // namespace app
