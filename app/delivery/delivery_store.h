#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "app/printing/printer.h"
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
    bool operator<(const TJobIdentity& other) const {
        return std::tie(Id, Type, Zakaz, Podzakaz) <
               std::tie(other.Id, other.Type, other.Zakaz, other.Podzakaz);
    }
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

// A document in the spool, as its routine drew it: whose it is, the printer (by index) its
// routine chose, its place among the job's documents in the order the routine ended them, and the
// document itself (EncodeDocument).
struct TSpooledDocument {
    TJobIdentity Job;
    TDocumentKey Key;
    int Printer = -1;
    int Order = 0;
    QByteArray Content;
};

// A document of the spool that has not been confirmed yet, as a copy finds it when it takes the
// queue over.
struct TPendingDocument {
    TSpooledDocument Document;
    // Tries that may have put it on paper.
    int UncertainTries = 0;
    // How long it has been in the spool.
    std::chrono::seconds Age{};
};

// What the spool holds for a copy that takes the queue over: the documents not yet confirmed
// and the jobs whose routines ended (everything they print is in the spool), of pending jobs.
struct TSpoolContents {
    std::vector<TPendingDocument> Documents;
    std::vector<TJobIdentity> Ended;
};

// What every copy recorded of one job's documents, read when its routine runs.
struct TJobRecord {
    struct TState {
        bool Confirmed = false;
        // Tries that may have put it on paper, the confirmed one not counted.
        int UncertainTries = 0;
    };
    std::map<TDocumentKey, TState> States;
    std::set<TDocumentKey> Spooled;

    bool Delivered(const TDocumentKey& key) const {
        const auto found = States.find(key);
        return found != States.end() && found->second.Confirmed;
    }
    int UncertainTries(const TDocumentKey& key) const {
        const auto found = States.find(key);
        return found == States.end() ? 0 : found->second.UncertainTries;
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

// Where the spool and the state of each job's documents are kept, for every copy of the service
// to see, and which copy prints the queue. Only the copy that holds the queue changes them: each
// change is refused with ELeaseLost once another copy holds it. Safe to call from several
// threads.
class TDeliveryStore {
public:
    virtual ~TDeliveryStore() = default;

    // Whether this copy prints the queue: renews its hold, or takes the queue when no copy holds
    // it. Raises the connection's error when the state cannot be reached.
    virtual bool Hold() = 0;
    // Which hold of the queue this copy has now: another number each time it takes the queue
    // anew; nullopt while it does not hold it.
    virtual std::optional<std::int64_t> Holding() const = 0;
    // The copy that prints the queue while another one does, as the panel names it ("pc2, pid
    // 1234"); empty when not known.
    virtual QString Holder() const = 0;
    // Whether the way to the state is open (for telling an outage).
    virtual bool Connected() const = 0;
    // A fence for the documents sent under the hold given: it raises ELeaseLost once this copy no
    // longer holds the queue by it with a safe margin of its term left, on its own clock.
    virtual TWriteFence Fence(std::int64_t holding) const = 0;

    // What every copy recorded of the job's documents.
    virtual TJobRecord Read(const TJobIdentity& job) = 0;
    // Puts the document into the spool; one already there stays as it was. Raises ELeaseLost,
    // or EDeliveryRecord when the spool cannot be written.
    virtual void Spool(const TSpooledDocument& document) = 0;
    // The job's routine ended: everything it prints is in the spool (documents of them).
    virtual void EndJob(const TJobIdentity& job, int documents) = 0;
    // The spool's documents not yet confirmed and the jobs whose routines ended, of the jobs
    // pending in the queue.
    virtual TSpoolContents Contents() = 0;
    // The service's names for each printer of its list (KASSA, KITCHEN, ...), by the index the
    // restaurant's printers rows give them (their port); several rows may name one printer.
    virtual std::map<int, std::set<QString>> PrinterRoles() = 0;

    // The document's bytes are about to go out to the device given (its address without
    // options): until Confirm or NotPrinted follows, the document counts as one that may have
    // come out, also after a crash. False, with nothing written, when its job is no longer
    // pending (deleted, or marked by hand): the document must not be printed. Raises ELeaseLost,
    // or the connection's error when the state cannot be written: the document must not be
    // printed then either.
    virtual bool Sending(const TJobIdentity& job, const TDocumentKey& key,
                         const QString& device) = 0;
    // The try that Sending announced put nothing on paper.
    virtual void NotPrinted(const TJobIdentity& job, const TDocumentKey& key) = 0;
    // The printer confirmed the document.
    virtual void Confirm(const TJobIdentity& job, const TDocumentKey& key) = 0;
    // Marks the job printed in its queue; its documents' state is kept a while, so that the job
    // is known when it comes back (a mark the server lost, a table restored).
    virtual void Mark(const TJobIdentity& job) = 0;
};

}  // namespace app
