#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/status/printer_states.h"

namespace app {

// How a document handed to a printer ended: it came out, it did not, or it may have in part.
enum class TDocumentResult { Printed, Failed, Uncertain };

// Each result with its name in the page's data and the metrics.
inline constexpr std::pair<TDocumentResult, const char*> DocumentResultNames[] = {
    {TDocumentResult::Printed, "printed"},
    {TDocumentResult::Failed, "failed"},
    {TDocumentResult::Uncertain, "uncertain"},
};

// How a job's run ended: every document of it in the spool (printed), some of them waiting there
// for a printer that is down (waiting), or failed (it is tried again later).
enum class TJobResult { Printed, Waiting, Failed };

// Which copy of the service prints the queue, and the database server this copy uses.
struct TQueueRole {
    enum class TPart { Unknown, Printing, Standby };

    QString Server;
    TPart Part = TPart::Unknown;
    // The copy that prints while this one stands by, as far as the server names it.
    QString Holder;
};

struct TPrinterView {
    int Index = 0;
    QString Name;
    // The service's names for it (KASSA, BAR, ...), as its documents gave them.
    QStringList Roles;
    TPrinterState State = TPrinterState::Unknown;
    // The words behind the state: what the printer reported, or why it failed.
    QString Detail;
    // When it came into that state.
    QDateTime Since;
    bool Up = true;
    qint64 DownSeconds = 0;
    // The backup printing its documents, by index.
    std::optional<int> Backup;
    // Its documents waiting in the spool, and how long the oldest of them has waited.
    int Waiting = 0;
    qint64 OldestWaitingSeconds = 0;
    std::map<TDocumentResult, qint64> Documents;

    // Documents that ended so; 0 before the first.
    qint64 DocumentsEnded(TDocumentResult result) const;
};

struct TLastJob {
    QString Job;
    QString Type;
    QDateTime At;
};

struct TStatusError {
    QDateTime At;
    QString Text;
    // The same error again and again counts here rather than filling the list.
    int Count = 1;
};

// A document as its printer got it, from the document history.
struct TDocumentPicture {
    qint64 Number = 0;
    QDateTime Time;
    QString Printer;
    QString Title;
    QString Kind;
    QByteArray Png;
};

// How long the job runs took: how many took at most each bound (not counting each other), the
// sum and the count.
struct TJobTimes {
    static constexpr std::array<double, 9> Bounds = {0.5, 1, 2, 5, 10, 20, 30, 60, 120};

    std::array<qint64, Bounds.size()> Within{};
    double Sum = 0;
    qint64 Count = 0;
};

// What the service knows of itself at one moment.
struct TStatusSnapshot {
    QDateTime Now;
    QDateTime Started;
    std::vector<TPrinterView> Printers;

    TQueueRole Role;
    // Whether the database answered the last queue check; nullopt before the first.
    std::optional<bool> Reachable;
    QDateTime Checked;

    // Pending jobs as this copy last read them; nullopt while it has not (it stands by).
    std::optional<int> Pending;
    // When the oldest of them was first seen pending.
    QDateTime OldestSince;
    std::optional<TLastJob> LastPrinted;
    std::map<std::pair<QString, TJobResult>, qint64> Jobs;
    TJobTimes JobTimes;

    // Newest first.
    std::deque<TStatusError> Errors;
    std::deque<TDocumentPicture> Documents;

    // Documents waiting for a printer, all printers together.
    int DocumentsWaiting() const;
    // How long the oldest pending job has been pending; nullopt without one.
    std::optional<qint64> OldestAgeSeconds() const;
};

// The service's state as the status page, the metrics and the service manager see it: fed on
// the service's thread by the modules that know each part, read from any thread as a snapshot.
class TServiceStatus {
public:
    static constexpr std::size_t KeptErrors = 10;
    static constexpr std::size_t KeptDocuments = 8;

    explicit TServiceStatus(std::function<QDateTime()> now = nullptr);

    // The printers as read now, by index.
    void Printers(const std::vector<TPrinterReading>& readings);
    void DocumentStarted(int printer);
    // role: the service's name for the printer that the document gave, empty for none.
    void DocumentEnded(int printer, const QString& role, TDocumentResult result);
    // A queue check: whether the database answered, and the pending jobs where this copy read
    // them.
    void QueueChecked(bool reached, const std::optional<std::set<QString>>& pending,
                      const TQueueRole& role);
    void JobRan(const QString& type, TJobResult result, std::chrono::duration<double> took);
    // The job was marked printed: its last document came out.
    void JobMarked(const QString& job, const QString& type);
    void Error(const QString& text);
    void AddDocument(TDocumentPicture picture);
    // The number of the newest document added; 0 before the first.
    qint64 LastDocument() const;

    TStatusSnapshot Snapshot() const;

private:
    struct TPrinter {
        TPrinterReading Reading;
        std::set<QString> Roles;
        bool Printing = false;
        TPrinterState State = TPrinterState::Unknown;
        QDateTime Since;
        std::map<TDocumentResult, qint64> Documents;
    };

    TPrinter& At(int printer);
    // Takes the printer's state anew from what is known of it.
    void Restate(TPrinter& printer, const QDateTime& now);
    TPrinterView View(int index, const TPrinter& printer) const;

    std::function<QDateTime()> FNow;
    mutable std::mutex FMutex;
    QDateTime FStarted;
    std::vector<TPrinter> FPrinters;
    TQueueRole FRole;
    std::optional<bool> FReachable;
    QDateTime FChecked;
    // Pending jobs by id, with when each was first seen; nullopt while the queue is not read.
    std::optional<std::map<QString, QDateTime>> FPending;
    std::optional<TLastJob> FLastPrinted;
    std::map<std::pair<QString, TJobResult>, qint64> FJobs;
    TJobTimes FJobTimes;
    std::deque<TStatusError> FErrors;
    std::deque<TDocumentPicture> FDocuments;
};

}  // namespace app
