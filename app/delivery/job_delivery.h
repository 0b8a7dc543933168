#pragma once

#include <QString>
#include <set>

#include "app/delivery/delivery_store.h"
#include "app/printing/printer.h"
#include "platform/text.h"

namespace app {

// Some of a job's documents wait for a printer that is down; the job stays pending until they
// are out. Not an error to report: the printer's state is told when it goes down.
class EDocumentsWaiting : public EPrinter {
public:
    using EPrinter::EPrinter;
};

// What the print queue asks of the delivery of its jobs' documents: which copy of the service
// prints the queue; each document of a job comes out once, also when the job runs again after a
// failure, on this copy or another; a job is done when all of its documents are out, and marked
// by the copy that holds the queue only; and a job whose documents wait for printers that are
// down is not run again before one of them can take its document.
class TJobDelivery {
public:
    virtual ~TJobDelivery() = default;

    // Whether this copy prints the queue (TDeliveryStore::Hold), and the copy that does while
    // another one does.
    virtual bool Hold() = 0;
    virtual QString Holder() const = 0;
    // Whether the way to the delivery state is open.
    virtual bool Connected() const = 0;
    // The documents printed from now on, until Close, are the job's, in the order of its routine.
    virtual void Open(const TJobIdentity& job) = 0;
    // Raises EDocumentsWaiting when some of the open job's documents wait for a printer.
    virtual void CheckComplete() = 0;
    // Marks the open job printed, for as long as this copy holds the queue only (ELeaseLost);
    // false when no job is open, for the caller to mark it.
    virtual bool MarkPrinted() = 0;
    // The open job's run is over; marked: the job was marked printed.
    virtual void Close(bool marked) = 0;
    // Whether the job's last run left documents for printers that still cannot take them.
    virtual bool Waiting(const platform::String& job) const = 0;
    // Forgets the jobs that are no longer pending.
    virtual void KeepOnly(const std::set<platform::String>& pending) = 0;
};

}  // namespace app
