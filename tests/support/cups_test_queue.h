#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace test_support {

// A print queue of a test's own on the private CUPS of scripts/cups-sandbox, printing through
// the PDF driver and the sandbox's backend into a file beside the sandbox's test queue's; removed
// when it goes. Each administrator's command fails the current test when it does not succeed.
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

    // The queue's jobs that have not completed yet, and those that have; the jobs that set its
    // state reasons are not counted.
    int JobsNotCompleted() const;
    int JobsCompleted() const;
    // SetCupsStateReasons and CupsStateReasons below, for this queue.
    void SetStateReasons(const QStringList& reasons) const;
    QStringList StateReasons() const;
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

// Makes a queue of the sandbox report these printer-state-reasons (e.g. "media-low",
// "media-empty", "media-needed", "cover-open", or with a severity, "media-empty-error") and no
// others, as a printer's backend reports them while it prints: the sandbox's backend reads them
// from QUEUE.reasons beside the sandbox's outputs, and a job of the user vx26-sandbox that prints
// nothing makes it report them. Returns once that job has completed and CUPS reports exactly
// these (an empty list: none), within a bound; fails the current test otherwise. Every job the
// queue prints from then on reports them again, as a printer would. The queue must be enabled
// and accepting (set the reasons before Disable or Reject); the reasons CUPS keeps itself
// (paused, cups-...) are left alone.
void SetCupsStateReasons(const QString& queue, const QStringList& reasons);
// The queue's printer-state-reasons as CUPS reports them over IPP (Get-Printer-Attributes), in
// its order; empty for none, or when the request fails (which fails the current test).
QStringList CupsStateReasons(const QString& queue);

}  // namespace test_support
