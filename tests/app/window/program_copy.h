#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace service_test {

// The service's own program running as a copy of the service, with its own state directory as on
// a PC of its own, and virtual printers of its own unless it is given printers; keeps what it
// logged.
class TProgramCopy {
public:
    explicit TProgramCopy(const QStringList& database, QStringList printers = {});
    ~TProgramCopy();

    // What it logged so far.
    QString Log();
    // Waits, bounded, until it logged the text; whether it did.
    bool Logs(const QString& text, int milliseconds);
    // The documents its own printers printed, and those of them marked as repeats.
    int Documents() const;
    int Repeats() const;
    QProcess& Process() { return FProcess; }

private:
    QTemporaryDir FPrinters;
    QTemporaryDir FState;
    QProcess FProcess;
    QString FLog;
};

}  // namespace service_test
