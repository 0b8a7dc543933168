/*
 * Runs the service's program as a separate process, with its own temporary state directory and, by
 * default, its own printer directories. It gathers the process's standard error into a growing log
 * and counts the .json documents left in the printer directories. The constructor starts the
 * process and the destructor kills it.
 */
#include "tests/app/window/program_copy.h"

#include <QDir>
#include <QFile>

#include "tests/app/window/service_fixture.h"
#include "tests/support/bounded_wait.h"

namespace service_test {

TProgramCopy::TProgramCopy(const QStringList& database, QStringList printers) {
    for (const char* name : {"0-kassa", "1-kitchen", "2-bar", "3-control"}) {
        QDir(FPrinters.path()).mkdir(QString::fromLatin1(name));
    }
    if (printers.isEmpty()) {
        // With no printers given, the program is pointed at the temporary printer root made above.
        printers = {QStringLiteral("--printers"), FPrinters.path()};
    }
    FProcess.setProcessEnvironment(ProgramEnvironment(FState.path()));
    // Makes standard error the read channel, so Log's waitForReadyRead waits on it.
    FProcess.setReadChannel(QProcess::StandardError);
    FProcess.start(QStringLiteral(VX26_BINARY), database + printers);
}

TProgramCopy::~TProgramCopy() {
    // Kills the process, then waits, so it does not outlive the test.
    FProcess.kill();
    FProcess.waitForFinished();
}

QString TProgramCopy::Log() {
    // Keeps reading until 10 ms pass with no new output, then appends it all to FLog, so earlier
    // text is kept across calls.
    while (FProcess.waitForReadyRead(10)) {
    }
    FLog += QString::fromUtf8(FProcess.readAllStandardError());
    return FLog;
}

bool TProgramCopy::Logs(const QString& text, int milliseconds) {
    return test_support::Within(milliseconds, [&] { return Log().contains(text); });
}

int TProgramCopy::Documents() const {
    int count = 0;
    for (const QString& printer :
         QDir(FPrinters.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        count +=
            int(QDir(FPrinters.filePath(printer)).entryList({QStringLiteral("*.json")}).size());
    }
    return count;
}

int TProgramCopy::Repeats() const {
    int count = 0;
    for (const QString& printer :
         QDir(FPrinters.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir dir(FPrinters.filePath(printer));
        for (const QString& name : dir.entryList({QStringLiteral("*.json")})) {
            QFile file(dir.filePath(name));
            file.open(QIODevice::ReadOnly);
            // A file counts once if its raw bytes contain the UTF-8 marker; a file that fails to
            // open reads as empty and counts 0.
            count += file.readAll().contains("ПОВТОР") ? 1 : 0;
        }
    }
    return count;
}

}  // namespace service_test
