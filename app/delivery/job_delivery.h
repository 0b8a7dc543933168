#pragma once

#include <set>

#include "app/printing/printer.h"
#include "platform/text.h"

namespace app {

// Some of a job's documents wait for a printer that is down; the job stays pending until they
// are out. Not an error to report: the printer's state is told when it goes down.
class EDocumentsWaiting : public EPrinter {
public:
    using EPrinter::EPrinter;
};

// What the print queue asks of the delivery of its jobs' documents: each document of a job comes
// out once, also when the job runs again after a failure; a job is done when all of its
// documents are out; and a job whose documents wait for printers that are down is not run again
// before one of them can take its document.
class TJobDelivery {
public:
    virtual ~TJobDelivery() = default;

    // The documents printed from now on, until Close, are the job's, in the order of its routine.
    virtual void Open(const platform::String& job) = 0;
    // Raises EDocumentsWaiting when some of the open job's documents wait for a printer.
    virtual void CheckComplete() = 0;
    // The open job's run is over; marked: the job was marked printed, and its record goes.
    virtual void Close(bool marked) = 0;
    // Whether the job's last run left documents for printers that still cannot take them.
    virtual bool Waiting(const platform::String& job) const = 0;
    // Forgets the jobs that are no longer pending.
    virtual void KeepOnly(const std::set<platform::String>& pending) = 0;
};

}  // namespace app
