#pragma once

#include <QString>
#include <tuple>

#include "platform/exceptions.h"

namespace app {

// A print job as the queue's row names it: its id and what it is (type, order, batch), so that
// an id used again for another job (a table emptied or restored) is a new job.
struct TJobIdentity {
    QString Id;
    QString Type;
    QString Zakaz;
    QString Podzakaz;

    bool operator==(const TJobIdentity&) const = default;
};

// A document of a print job: the job's id, what the document is, the printer it is meant for
// (the service's name for it, KITCHEN, BAR, ..., or the device's address where it has none) and
// its place among that printer's documents of the job, from 0 in the order the job's routine
// ends them. It does not name the device the printer is, whose address or options may change
// while the job waits.
struct TDocumentKey {
    QString Job;
    QString Kind;
    QString Printer;
    int Position = 0;

    bool operator==(const TDocumentKey&) const = default;
    bool operator<(const TDocumentKey& other) const {
        return std::tie(Job, Kind, Printer, Position) <
               std::tie(other.Job, other.Kind, other.Printer, other.Position);
    }
};

// The delivery state cannot be read or written; the message says why. Nothing is printed
// without it.
class EDeliveryRecord : public platform::Exception {
public:
    using Exception::Exception;
};

// This copy of the service no longer holds the queue (another copy took it over, or this one
// could not renew its lease in time): it prints nothing more until it holds the queue again.
class ELeaseLost : public platform::Exception {
public:
    using Exception::Exception;
};

// Where the state of each job's documents is kept, for every copy of the service to see, and
// which copy prints the queue. Only the copy that holds the queue changes the state: each change
// is refused with ELeaseLost once another copy holds it.
class TDeliveryStore {
public:
    virtual ~TDeliveryStore() = default;

    // Whether this copy prints the queue: renews its hold, or takes the queue when no copy holds
    // it. Raises the connection's error when the state cannot be reached.
    virtual bool Hold() = 0;
    // The copy that prints the queue while another one does, as the panel names it ("pc2, pid
    // 1234"); empty when not known.
    virtual QString Holder() const = 0;
    // Whether the way to the state is open (for telling an outage).
    virtual bool Connected() const = 0;

    // The job whose documents follow: what every copy recorded of it is read.
    virtual void Open(const TJobIdentity& job) = 0;
    // Of the open job's documents: whether the printer confirmed it; whether a try of it may have
    // put part or all of it on paper without a confirmation (the copy printed next must say it is
    // a repeat), and how many such tries there were.
    virtual bool Delivered(const TDocumentKey& key) const = 0;
    virtual bool Uncertain(const TDocumentKey& key) const { return UncertainTries(key) > 0; }
    virtual int UncertainTries(const TDocumentKey& key) const = 0;
    // The document's bytes are about to go out to the device given (its address without
    // options): until Confirm or NotPrinted follows, the document counts as one that may have
    // come out, also after a crash. Raises ELeaseLost, or EDeliveryRecord when the state cannot
    // be written: the document must not be printed then.
    virtual void Sending(const TDocumentKey& key, const QString& device) = 0;
    // The try that Sending announced put nothing on paper.
    virtual void NotPrinted(const TDocumentKey& key) = 0;
    // The printer confirmed the document.
    virtual void Confirm(const TDocumentKey& key) = 0;
    // Marks the open job printed in its queue; its documents' state is kept a while, so that the
    // job is known when it comes back (a mark the server lost, a table restored).
    virtual void Mark() = 0;
};

}  // namespace app
