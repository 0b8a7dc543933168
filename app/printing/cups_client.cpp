#include "app/printing/cups_client.h"

#include <cups/cups.h>

#include <QStringList>
#include <cstring>
#include <memory>
#include <span>

namespace app {

namespace {

struct TIppFree {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using TIpp = std::unique_ptr<ipp_t, TIppFree>;

QString LastErrorText() {
    return QString::fromUtf8(ippErrorString(cupsLastError())) + QStringLiteral(": ") +
           QString::fromUtf8(cupsLastErrorString());
}

bool Failed(ipp_status_t status) {
    return status > IPP_STATUS_OK_EVENTS_COMPLETE;
}

// The scheduler takes any host in a request's URIs; "localhost" also does for a socket file.
std::string LocalUri(const QString& resource) {
    char uri[HTTP_MAX_URI];
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                    resource.toUtf8().constData());
    return uri;
}

QStringList Texts(ipp_t* answer, const char* name) {
    ipp_attribute_t* attribute = ippFindAttribute(answer, name, IPP_TAG_ZERO);
    QStringList values;
    for (int i = 0; attribute && i < ippGetCount(attribute); ++i) {
        if (const char* value = ippGetString(attribute, i, nullptr)) {
            values << QString::fromUtf8(value);
        }
    }
    return values;
}

QString Text(ipp_t* answer, const char* name) {
    return Texts(answer, name).join(QStringLiteral(", "));
}

// A printer-state-reasons keyword without its severity ("media-low-report" is "media-low").
QString Reason(QString keyword) {
    for (const char* severity : {"-error", "-warning", "-report"}) {
        if (keyword.endsWith(QLatin1String(severity))) {
            keyword.chop(qsizetype(std::strlen(severity)));
            break;
        }
    }
    return keyword;
}

int Integer(ipp_t* answer, const char* name, int absent) {
    ipp_attribute_t* attribute = ippFindAttribute(answer, name, IPP_TAG_ZERO);
    return attribute && ippGetCount(attribute) > 0 ? ippGetInteger(attribute, 0) : absent;
}

// A request on the calling thread's connection; the answer, or null when the request failed
// (cupsLastError says why).
TIpp Ask(ipp_t* request) {
    TIpp answer(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    if (!answer || Failed(cupsLastError())) {
        return nullptr;
    }
    return answer;
}

// The attributes wanted of the printer or job at resource (uriName: "printer-uri" or "job-uri");
// null when the request failed.
TIpp AskAttributes(ipp_op_t operation, const char* uriName, const QString& resource,
                   std::span<const char* const> wanted) {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, uriName, nullptr,
                 LocalUri(resource).c_str());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(wanted.size()), nullptr, wanted.data());
    return Ask(request);
}

bool NotFound() {
    return cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
}

}  // namespace

TCupsQueueState ReadCupsQueue(const QString& queue) {
    static const char* const wanted[] = {"printer-state", "printer-is-accepting-jobs",
                                         "printer-state-message", "printer-state-reasons"};
    const TIpp answer = AskAttributes(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri",
                                      QStringLiteral("/printers/") + queue, wanted);
    TCupsQueueState state;
    if (!answer) {
        state.Answered = NotFound();
        state.Error = LastErrorText();
        return state;
    }
    state.Answered = true;
    state.Found = true;
    switch (Integer(answer.get(), "printer-state", IPP_PSTATE_STOPPED)) {
        case IPP_PSTATE_IDLE:
            state.State = TCupsQueueState::TState::Idle;
            break;
        case IPP_PSTATE_PROCESSING:
            state.State = TCupsQueueState::TState::Printing;
            break;
        default:
            state.State = TCupsQueueState::TState::Stopped;
    }
    ipp_attribute_t* accepting =
        ippFindAttribute(answer.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    state.Accepting = accepting && ippGetBoolean(accepting, 0);
    state.Message = Text(answer.get(), "printer-state-message");
    for (const QString& keyword : Texts(answer.get(), "printer-state-reasons")) {
        state.Reasons.insert(Reason(keyword));
    }
    return state;
}

TCupsJobState ReadCupsJob(int job) {
    static const char* const wanted[] = {"job-state", "job-state-reasons",
                                         "job-printer-state-message", "time-at-processing"};
    const TIpp answer = AskAttributes(IPP_OP_GET_JOB_ATTRIBUTES, "job-uri",
                                      QStringLiteral("/jobs/%1").arg(job), wanted);
    TCupsJobState state;
    if (!answer) {
        state.Answered = NotFound();
        return state;
    }
    state.Answered = true;
    state.Found = true;
    switch (Integer(answer.get(), "job-state", IPP_JSTATE_PENDING)) {
        case IPP_JSTATE_HELD:
            state.State = TCupsJobState::TState::Held;
            break;
        case IPP_JSTATE_PROCESSING:
            state.State = TCupsJobState::TState::Processing;
            break;
        case IPP_JSTATE_STOPPED:
            state.State = TCupsJobState::TState::Stopped;
            break;
        case IPP_JSTATE_CANCELED:
            state.State = TCupsJobState::TState::Cancelled;
            break;
        case IPP_JSTATE_ABORTED:
            state.State = TCupsJobState::TState::Aborted;
            break;
        case IPP_JSTATE_COMPLETED:
            state.State = TCupsJobState::TState::Completed;
            break;
        default:
            state.State = TCupsJobState::TState::Pending;
    }
    // A job never processed has no value here (an out-of-band no-value), not a time.
    ipp_attribute_t* processing =
        ippFindAttribute(answer.get(), "time-at-processing", IPP_TAG_INTEGER);
    state.Processed = processing && ippGetInteger(processing, 0) > 0;
    state.Reasons = Text(answer.get(), "job-state-reasons");
    state.Message = Text(answer.get(), "job-printer-state-message");
    return state;
}

TCupsDestinations ReadCupsDestinations() {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    TCupsDestinations destinations;
    for (int i = 0; i < count; ++i) {
        if (dests[i].instance) {
            continue;
        }
        if (dests[i].is_default) {
            destinations.Default = int(destinations.Queues.size());
        }
        destinations.Queues.push_back(QString::fromUtf8(dests[i].name));
    }
    cupsFreeDests(count, dests);
    return destinations;
}

int SubmitCupsJob(const QString& queue, const QString& title, const QByteArray& document,
                  const char* format) {
    const QByteArray name = queue.toUtf8();
    const int job =
        cupsCreateJob(CUPS_HTTP_DEFAULT, name.constData(), title.toUtf8().constData(), 0, nullptr);
    if (job == 0) {
        throw ECupsRefused(0, ("refused the job: " + LastErrorText()).toStdString());
    }
    const auto refused = [&] {
        return ECupsRefused(job, ("did not take the document: " + LastErrorText()).toStdString());
    };
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, name.constData(), job, title.toUtf8().constData(),
                          format, 1) != HTTP_STATUS_CONTINUE) {
        throw refused();
    }
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, document.constData(),
                             std::size_t(document.size())) != HTTP_STATUS_CONTINUE) {
        // The request has to be read to its end before the connection serves another.
        cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData());
        throw refused();
    }
    if (Failed(cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData()))) {
        throw refused();
    }
    return job;
}

bool CancelCupsJob(const QString& queue, int job) {
    return !Failed(cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.toUtf8().constData(), job, 0));
}

}  // namespace app
