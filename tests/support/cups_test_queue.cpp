#include "tests/support/cups_test_queue.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <chrono>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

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

int Lines(const QString& text) {
    return int(text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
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
    Admin(QStringLiteral("lpadmin"), {QStringLiteral("-p"), FName, QStringLiteral("-E"),
                                      QStringLiteral("-v"), QStringLiteral("file://") + FOutput,
                                      QStringLiteral("-P"), qEnvironmentVariable("TEST_CUPS_PPD")});
}

TCupsTestQueue::~TCupsTestQueue() {
    if (!FRemoved) {
        Remove();
    }
    QFile::remove(FOutput);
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
    return Lines(Admin(QStringLiteral("lpstat"), {QStringLiteral("-o"), FName}));
}

int TCupsTestQueue::JobsCompleted() const {
    return Lines(Admin(QStringLiteral("lpstat"), {QStringLiteral("-W"), QStringLiteral("completed"),
                                                  QStringLiteral("-o"), FName}));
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

}  // namespace test_support
