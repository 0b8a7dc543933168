#pragma once

#include <QByteArray>

#include "app/status/service_status.h"

namespace app {

// The snapshot in Prometheus' text format (/metrics), every name beginning with "vx26_":
// documents_total{printer,result}, jobs_total{type,result}, printer_up{printer},
// printer_state{printer,state}, printer_down_seconds{printer}, documents_waiting{printer},
// queue_pending_jobs, queue_oldest_job_age_seconds, last_job_printed_timestamp_seconds,
// database_reachable, queue_held and the histogram job_duration_seconds.
QByteArray MetricsText(const TStatusSnapshot& snapshot);

}  // namespace app
