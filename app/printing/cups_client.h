#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <set>
#include <string>
#include <vector>

namespace app {

// What the scheduler says of a queue (IPP printer-state and printer-is-accepting-jobs).
struct TCupsQueueState {
    enum class TState { Idle, Printing, Stopped };

    // The scheduler answered; Error says why not.
    bool Answered = false;
    // The scheduler knows the queue.
    bool Found = false;
    TState State = TState::Idle;
    bool Accepting = false;
    // printer-state-message: the reason an administrator or a backend gave.
    QString Message;
    // printer-state-reasons, without their severity: "media-low", "media-empty", "cover-open",
    // ... as the printer's backend reports them ("none" when there are none).
    std::set<QString> Reasons;
    QString Error;
};

// What the scheduler says of a job (IPP job-state and its reasons).
struct TCupsJobState {
    enum class TState { Pending, Held, Processing, Stopped, Cancelled, Aborted, Completed };

    bool Answered = false;
    // The scheduler still knows the job (a queue deleted with its jobs forgets them).
    bool Found = false;
    TState State = TState::Pending;
    // The job went to the printer at some time (time-at-processing has a value): some of it
    // may be on paper.
    bool Processed = false;
    // job-state-reasons joined with ", ", and job-printer-state-message.
    QString Reasons;
    QString Message;
};

// A queue's destinations as the system lists them: the queues (instances left out) and the
// position of the default among them, -1 for none.
struct TCupsDestinations {
    std::vector<QString> Queues;
    int Default = -1;
};

// Each call is one request to the scheduler of CUPS_SERVER (the local one by default) on the
// calling thread's own connection, so any thread may make them.
TCupsQueueState ReadCupsQueue(const QString& queue);
TCupsJobState ReadCupsJob(int job);
TCupsDestinations ReadCupsDestinations();

// Creates a job on the queue, sends it the document in format (a MIME type) and closes it.
// Returns the job's id, or raises ECupsRefused with the scheduler's words: before the job
// exists (JobId 0), or once it does and the document did not get into it.
int SubmitCupsJob(const QString& queue, const QString& title, const QByteArray& document,
                  const char* format);
// Cancels the job; false when it could not.
bool CancelCupsJob(const QString& queue, int job);

// The scheduler refused a request; the message is its status and its words.
class ECupsRefused : public std::exception {
public:
    ECupsRefused(int job, std::string message) : FJob(job), FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    // The job the refusal left behind; 0 when none was created.
    int JobId() const noexcept { return FJob; }

private:
    int FJob;
    std::string FMessage;
};

}  // namespace app
