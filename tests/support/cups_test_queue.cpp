#include "tests/support/cups_test_queue.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <chrono>
#include <memory>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// The user whose jobs make the sandbox's backend report state reasons and print nothing.
constexpr const char* ReportingUser = "vx26-sandbox";
// How long a job that reports state reasons may take to be run and done.
constexpr auto ReportLimit = std::chrono::seconds(30);
constexpr unsigned long ReportPollMs = 50;

struct TIppFree {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using TIpp = std::unique_ptr<ipp_t, TIppFree>;

struct TRun {
    bool Succeeded = false;
    QString Output;
    QString Errors;
};

TRun Run(const QString& tool, const QStringList& args) {
    QProcess process;
    process.start(tool, args);
    TRun run;
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        run.Errors = tool + QStringLiteral(" did not run to its end");
        return run;
    }
    run.Succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.Output = QString::fromUtf8(process.readAllStandardOutput());
    run.Errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The jobs lpstat -o lists ("QUEUE-ID USER SIZE DATE" a line), but those that only report state
// reasons.
int Jobs(const QString& text) {
    int jobs = 0;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        jobs += fields.size() < 2 || fields[1] != QLatin1String(ReportingUser);
    }
    return jobs;
}

// Where the sandbox's backend reads the reasons a queue is to report.
QString ReasonsPath(const QString& queue) {
    return QFileInfo(qEnvironmentVariable("TEST_CUPS_OUTPUT")).absolutePath() + QLatin1Char('/') +
           queue + QStringLiteral(".reasons");
}

// A keyword as IPP spells one; nothing that could break the backend's STATE: lines.
bool Keyword(const QString& reason) {
    static const QRegularExpression form(QStringLiteral("^[a-z][a-z0-9-]*$"));
    return form.match(reason).hasMatch();
}

// The reasons the backend reports, sorted: those CUPS keeps itself left out.
QStringList Reported(QStringList reasons) {
    reasons.removeIf([](const QString& reason) {
        return reason == QLatin1String("paused") || reason.startsWith(QLatin1String("cups-"));
    });
    reasons.sort();
    return reasons;
}

std::string LocalUri(const QString& resource) {
    char uri[HTTP_MAX_URI];
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                    resource.toUtf8().constData());
    return uri;
}

// One attribute of the printer or job at resource; null (and cupsLastError) when the request
// failed.
TIpp AskAttribute(ipp_op_t operation, const char* uriName, const QString& resource,
                  const char* attribute) {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, uriName, nullptr,
                 LocalUri(resource).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 attribute);
    TIpp answer(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    if (!answer || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        return nullptr;
    }
    return answer;
}

std::string LastError() {
    return std::string(ippErrorString(cupsLastError())) + ": " + cupsLastErrorString();
}

// Writes the reasons where the backend reads them, readable by the user the backend runs as.
bool WriteReasons(const QString& queue, const QStringList& reasons) {
    QSaveFile file(ReasonsPath(queue));
    const QByteArray text = reasons.join(QLatin1Char('\n')).toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        ADD_FAILURE() << file.fileName().toStdString() << ": " << file.errorString().toStdString();
        return false;
    }
    QFile::setPermissions(file.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                               QFile::ReadOther);
    return true;
}

// Sends the queue a job of the reporting user that prints nothing, held by no default; its id,
// 0 when it could not be sent (which fails the current test).
int SendReport(const QString& queue) {
    const std::string name = queue.toStdString();
    const std::string user = cupsUser();
    cupsSetUser(ReportingUser);
    cups_option_t* options = nullptr;
    const int count = cupsAddOption("job-hold-until", "no-hold", 0, &options);
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name.c_str(), "state reasons", count, options);
    cupsFreeOptions(count, options);
    bool sent = job > 0;
    if (sent) {
        sent = cupsStartDocument(CUPS_HTTP_DEFAULT, name.c_str(), job, "state reasons",
                                 CUPS_FORMAT_RAW, 1) == HTTP_STATUS_CONTINUE &&
               cupsWriteRequestData(CUPS_HTTP_DEFAULT, "\n", 1) == HTTP_STATUS_CONTINUE &&
               cupsFinishDocument(CUPS_HTTP_DEFAULT, name.c_str()) == IPP_STATUS_OK;
    }
    cupsSetUser(user.c_str());
    if (!sent) {
        ADD_FAILURE() << "the job that reports state reasons to " << name
                      << " was not taken: " << LastError();
        return 0;
    }
    return job;
}

// The job's state, or 0 when it cannot be read.
int JobState(int job) {
    const TIpp answer = AskAttribute(IPP_OP_GET_JOB_ATTRIBUTES, "job-uri",
                                     QStringLiteral("/jobs/%1").arg(job), "job-state");
    ipp_attribute_t* state =
        answer ? ippFindAttribute(answer.get(), "job-state", IPP_TAG_ENUM) : nullptr;
    return state ? ippGetInteger(state, 0) : 0;
}

}  // namespace

std::optional<std::string> TCupsTestQueue::Unavailable() {
    for (const char* name : {"CUPS_SERVER", "TEST_CUPS_OUTPUT", "TEST_CUPS_PPD"}) {
        if (qEnvironmentVariableIsEmpty(name)) {
            return std::string(name) +
                   " is not set (run scripts/cups-sandbox start; eval \"$(scripts/cups-sandbox "
                   "env)\")";
        }
    }
    return std::nullopt;
}

TCupsTestQueue::TCupsTestQueue(const QString& name)
    : FName(QStringLiteral("vx26-%1-%2").arg(name).arg(::getpid())),
      FOutput(QFileInfo(qEnvironmentVariable("TEST_CUPS_OUTPUT")).absolutePath() +
              QLatin1Char('/') + FName + QStringLiteral(".pdf")) {
    QFile::remove(FOutput);
    QFile::remove(ReasonsPath(FName));
    Admin(QStringLiteral("lpadmin"),
          {QStringLiteral("-p"), FName, QStringLiteral("-E"), QStringLiteral("-v"),
           QStringLiteral("vx26-sandbox:") + FOutput, QStringLiteral("-P"),
           qEnvironmentVariable("TEST_CUPS_PPD")});
}

TCupsTestQueue::~TCupsTestQueue() {
    if (!FRemoved) {
        Remove();
    }
    QFile::remove(FOutput);
    QFile::remove(ReasonsPath(FName));
}

QString TCupsTestQueue::Admin(const QString& tool, const QStringList& args) const {
    TRun run;
    for (int attempt = 0; attempt < 5; ++attempt) {
        run = Run(tool, args);
        if (run.Succeeded) {
            return run.Output;
        }
        QThread::msleep(500);
    }
    ADD_FAILURE() << tool.toStdString() << " " << args.join(' ').toStdString() << ": "
                  << run.Errors.toStdString();
    return {};
}

void TCupsTestQueue::Reject() {
    Admin(QStringLiteral("cupsreject"), {FName});
}

void TCupsTestQueue::Accept() {
    Admin(QStringLiteral("cupsaccept"), {FName});
}

void TCupsTestQueue::Disable() {
    Admin(QStringLiteral("cupsdisable"), {FName});
}

void TCupsTestQueue::Enable() {
    Admin(QStringLiteral("cupsenable"), {FName});
}

void TCupsTestQueue::Remove() {
    FRemoved = true;
    Admin(QStringLiteral("lpadmin"), {QStringLiteral("-x"), FName});
}

void TCupsTestQueue::CancelAll() {
    Admin(QStringLiteral("cancel"), {QStringLiteral("-a"), FName});
}

void TCupsTestQueue::HoldJobs(bool hold) {
    Admin(QStringLiteral("lpadmin"),
          {QStringLiteral("-p"), FName, QStringLiteral("-o"),
           QStringLiteral("job-hold-until-default=") +
               (hold ? QStringLiteral("indefinite") : QStringLiteral("no-hold"))});
}

void TCupsTestQueue::DenyThisUser(bool deny) {
    // The name CUPS gives this process's jobs.
    const passwd* account = ::getpwuid(::getuid());
    const QString user = QString::fromLocal8Bit(account ? account->pw_name : "root");
    Admin(QStringLiteral("lpadmin"),
          {QStringLiteral("-p"), FName, QStringLiteral("-u"),
           deny ? QStringLiteral("deny:") + user : QStringLiteral("allow:all")});
}

int TCupsTestQueue::JobsNotCompleted() const {
    return Jobs(Admin(QStringLiteral("lpstat"), {QStringLiteral("-o"), FName}));
}

int TCupsTestQueue::JobsCompleted() const {
    return Jobs(Admin(QStringLiteral("lpstat"), {QStringLiteral("-W"), QStringLiteral("completed"),
                                                 QStringLiteral("-o"), FName}));
}

void TCupsTestQueue::SetStateReasons(const QStringList& reasons) const {
    SetCupsStateReasons(FName, reasons);
}

QStringList TCupsTestQueue::StateReasons() const {
    return CupsStateReasons(FName);
}

std::optional<QString> TCupsTestQueue::WaitForOutput(const QString& expected) const {
    return WaitForPdfText(FOutput, expected);
}

std::optional<QString> WaitForPdfText(const QString& path, const QString& expected) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        if (QFileInfo(path).size() > 0) {
            const TRun run =
                Run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, "-"});
            if (run.Succeeded && run.Output.contains(expected)) {
                return run.Output;
            }
        }
        QThread::msleep(200);
    }
    return std::nullopt;
}

void SetCupsStateReasons(const QString& queue, const QStringList& reasons) {
    for (const QString& reason : reasons) {
        if (!Keyword(reason)) {
            ADD_FAILURE() << "\"" << reason.toStdString() << "\" is not a printer-state-reason";
            return;
        }
    }
    if (!WriteReasons(queue, reasons)) {
        return;
    }
    const int job = SendReport(queue);
    if (job == 0) {
        return;
    }
    const QStringList wanted = Reported(reasons);
    const auto deadline = Clock::now() + ReportLimit;
    int state = 0;
    QStringList reported;
    while (Clock::now() < deadline) {
        state = JobState(job);
        if (state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED) {
            break;
        }
        reported = Reported(CupsStateReasons(queue));
        if (state == IPP_JSTATE_COMPLETED && reported == wanted) {
            return;
        }
        QThread::msleep(ReportPollMs);
    }
    ADD_FAILURE() << queue.toStdString() << " does not report the state reasons \""
                  << wanted.join(QLatin1Char(',')).toStdString() << "\" but \""
                  << reported.join(QLatin1Char(',')).toStdString() << "\"; job " << job
                  << " that reports them is in state " << state
                  << " (3 pending, 4 held, 5 processing, 6 stopped, 7 canceled, 8 aborted, 9 "
                     "completed)";
}

QStringList CupsStateReasons(const QString& queue) {
    const TIpp answer = AskAttribute(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri",
                                     QStringLiteral("/printers/") + queue, "printer-state-reasons");
    if (!answer) {
        ADD_FAILURE() << "the state reasons of " << queue.toStdString()
                      << " cannot be read: " << LastError();
        return {};
    }
    QStringList reasons;
    ipp_attribute_t* attribute =
        ippFindAttribute(answer.get(), "printer-state-reasons", IPP_TAG_KEYWORD);
    for (int i = 0; attribute && i < ippGetCount(attribute); ++i) {
        const QString reason = QString::fromUtf8(ippGetString(attribute, i, nullptr));
        if (reason != QLatin1String("none")) {
            reasons << reason;
        }
    }
    return reasons;
}

}  // namespace test_support
