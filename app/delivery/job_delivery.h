#pragma once

#include <QString>
#include <chrono>
#include <vector>

#include "app/delivery/delivery_store.h"

namespace app {

// What waits in the spool for one printer.
struct TSpoolWaiting {
    // The service's names for the printer (KITCHEN, BAR), or its own name where it has none.
    QString Printer;
    int Documents = 0;
    // How long the oldest of them has waited.
    std::chrono::seconds Oldest{};
};

// What the print queue asks of the delivery of its jobs' documents: which copy of the service
// prints the queue; each document a job's routine draws goes into the spool once, also when the
// routine runs again after a failure, on this copy or another, and comes out once; a job whose
// routine ended leaves the rest to the spool, and is marked printed, by the copy that holds the
// queue only, once its last document is out.
class TJobDelivery {
public:
    virtual ~TJobDelivery() = default;

    // Whether this copy prints the queue (TDeliveryStore::Hold), and the copy that does while
    // another one does.
    virtual bool Hold() = 0;
    virtual QString Holder() const = 0;
    // Whether the way to the delivery state is open.
    virtual bool Connected() const = 0;
    // The jobs pending in the queue now: the spool takes in what another copy left it (once this
    // copy holds the queue anew), forgets the rest, and marks the jobs whose documents are all
    // out.
    virtual void KeepOnly(const std::vector<TJobIdentity>& pending) = 0;
    // Whether the job's routine ended, here or on another copy: the spool holds all it prints,
    // and the queue need not hand it to its routine again.
    virtual bool Spooled(const TJobIdentity& job) const = 0;
    // The documents printed from now on, until Close, are the job's, in the order of its routine.
    virtual void Open(const TJobIdentity& job) = 0;
    // The open job's routine ended: it is marked printed once its last document is out (at once
    // when they all are), for as long as this copy holds the queue only (ELeaseLost); false when
    // no job is open, for the caller to mark it.
    virtual bool MarkPrinted() = 0;
    // Whether some of the job's documents wait for a printer that cannot take them now.
    virtual bool Waiting(const TJobIdentity& job) const = 0;
    // The open job's run is over.
    virtual void Close() = 0;
    // The printers documents wait in the spool for, in the order of the printer list.
    virtual std::vector<TSpoolWaiting> SpoolWaiting() const = 0;
};

}  // namespace app
