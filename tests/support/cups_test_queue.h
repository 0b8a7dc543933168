#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace test_support {

// A print queue of a test's own on the private CUPS of scripts/cups-sandbox, printing through
// the PDF driver into a file beside the sandbox's test queue's; removed when it goes. Each
// administrator's command fails the current test when it does not succeed.
class TCupsTestQueue {
public:
    // Why no queue can be made here (no private CUPS in the environment); nothing when one can.
    static std::optional<std::string> Unavailable();

    // The queue "vx26-NAME-PID", accepting and enabled.
    explicit TCupsTestQueue(const QString& name);
    ~TCupsTestQueue();

    TCupsTestQueue(const TCupsTestQueue&) = delete;
    TCupsTestQueue& operator=(const TCupsTestQueue&) = delete;

    const QString& Name() const { return FName; }

    // cupsreject / cupsaccept, cupsdisable / cupsenable, lpadmin -x, cancel -a.
    void Reject();
    void Accept();
    void Disable();
    void Enable();
    void Remove();
    void CancelAll();
    // New jobs wait until they are released (job-hold-until indefinite), or print at once.
    void HoldJobs(bool hold);
    // Jobs of the user (this process's) are refused, or every user's are taken.
    void DenyThisUser(bool deny);

    // The queue's jobs that have not completed yet, and those that have.
    int JobsNotCompleted() const;
    int JobsCompleted() const;
    // The text of the last document printed once it contains expected, within a bound.
    std::optional<QString> WaitForOutput(const QString& expected) const;

private:
    // Runs an administrator's command, a few times while the daemon refuses it; its output.
    QString Admin(const QString& tool, const QStringList& args) const;

    QString FName;
    QString FOutput;
    bool FRemoved = false;
};

// The text pdftotext reads from the PDF a queue writes at path once it contains expected (the
// spooler has written all of it); nothing if that does not happen within a bound.
std::optional<QString> WaitForPdfText(const QString& path, const QString& expected);

}  // namespace test_support
