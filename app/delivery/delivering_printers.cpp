#include "app/delivery/delivering_printers.h"

#include <QStringList>
#include <algorithm>

#include "app/printing/document_marks.h"
#include "app/settings/qt_text.h"

namespace app {

namespace {

// The mark of a document that may have come out before.
const QString RepeatMark = QStringLiteral("ПОВТОР");
// The mark of a document printed on a backup, before the name of the printer it was meant for.
const QString BackupMark = QStringLiteral("ДЛЯ ");

}  // namespace

TDeliveringPrinters::TDeliveringPrinters(std::unique_ptr<TPrinterBackend> printers,
                                         TDeliveryStore& store, TDeliverySettings settings)
    : FPrinters(std::move(printers)),
      FWatchThreads(settings.WatchThreads),
      FStore(store),
      FWatch([this](int printer) { return FPrinters->Probe(printer); }, std::move(settings.Now),
             settings.WatchThreads),
      FRouting(std::move(settings.Backups), FWatch) {}

void TDeliveringPrinters::Print(int index, const TPrintDocument& document) {
    if (!FJob || document.Description.Copy) {
        FPrinters->Print(index, document);
        FPrinters->Delivered(index, document);
        return;
    }
    if (!document.LogicalPrinter.isEmpty()) {
        FLogicalNames[index].insert(document.LogicalPrinter);
    }
    const QString printer =
        document.LogicalPrinter.isEmpty() ? Device(index) : document.LogicalPrinter;
    const TDocumentKey key{*FJob, QString::fromLatin1(DocumentKindKey(document.Description.Kind)),
                           printer, FPositions[printer]++};
    if (FStore.Delivered(key)) {
        if (FSkipLogged.insert(key).second && Log) {
            Log(TLogPriority::Info,
                QStringLiteral("job %1: document %2 on %3 came out before; not printed again")
                    .arg(key.Job)
                    .arg(key.Position + 1)
                    .arg(Label(index)));
        }
        return;
    }
    if (!Deliver(key, index, document)) {
        FWaiting[*FJob].push_back({key, index, FStore.UncertainTries(key)});
    }
}

bool TDeliveringPrinters::Deliver(const TDocumentKey& key, int index,
                                  const TPrintDocument& document) {
    const int uncertainTries = FStore.UncertainTries(key);
    const std::optional<TPrinterRouting::TRoute> route =
        FRouting.Route(index, uncertainTries, FWaited.contains(key));
    if (!route) {
        return false;
    }
    TPrintDocument marked = document;
    if (route->Backup) {
        const QString meantFor =
            document.LogicalPrinter.isEmpty() ? OwnName(index) : document.LogicalPrinter;
        marked = WithMark(marked, BackupMark + meantFor);
        marked.Description.Backup = true;
    }
    if (uncertainTries > 0) {
        marked = WithMark(marked, RepeatMark);
        marked.Description.Repeat = true;
    }
    FStore.Sending(key, Device(route->Printer));
    try {
        FPrinters->Print(route->Printer, marked);
    } catch (const EPrintUncertain& error) {
        if (!route->Backup && uncertainTries + 1 >= TPrinterRouting::OwnTries) {
            FUnconfirmed.insert(route->Printer);
        }
        Failed(route->Printer, error);
        return false;
    } catch (const EPrinter& error) {
        FStore.NotPrinted(key);
        Failed(route->Printer, error);
        return false;
    }
    // Recorded before anything else hears of it: a crash after this prints nothing twice.
    FStore.Confirm(key);
    FPrinters->Delivered(route->Printer, marked);
    if (FWatch.IsDown(route->Printer)) {
        FWatch.Up(route->Printer);
        FWentDown.erase(route->Printer);
        FCameBack.insert(route->Printer);
    }
    return true;
}

void TDeliveringPrinters::Failed(int printer, const EPrinter& error) {
    // The printers' messages begin with the printer's own name, which the notices give already.
    QString cause = QString::fromUtf8(error.what());
    const QString prefix = OwnName(printer) + QStringLiteral(": ");
    if (cause.startsWith(prefix)) {
        cause.remove(0, prefix.size());
    }
    if (!FWatch.IsDown(printer)) {
        FWentDown.insert(printer);
    }
    FCameBack.erase(printer);
    FWatch.Down(printer, cause);
}

void TDeliveringPrinters::Open(const TJobIdentity& job) {
    FJob.reset();
    FStore.Open(job);
    FJob = job.Id;
    FPositions.clear();
    FWaited.clear();
    if (const auto waited = FWaiting.find(*FJob); waited != FWaiting.end()) {
        for (const TWaitingDocument& document : waited->second) {
            FWaited.insert(document.Key);
        }
        FWaiting.erase(waited);
    }
    FReady.erase(*FJob);
}

void TDeliveringPrinters::CheckComplete() {
    if (!FJob) {
        return;
    }
    const auto found = FWaiting.find(*FJob);
    if (found == FWaiting.end() || found->second.empty()) {
        return;
    }
    std::set<int> waitedFor;
    for (const TWaitingDocument& waiting : found->second) {
        waitedFor.insert(waiting.Printer);
    }
    QStringList printers;
    for (int printer : waitedFor) {
        printers << Label(printer);
    }
    throw EDocumentsWaiting(QStringLiteral("job %1: %2 document(s) wait for %3")
                                .arg(*FJob)
                                .arg(found->second.size())
                                .arg(printers.join(QStringLiteral(", ")))
                                .toStdString());
}

bool TDeliveringPrinters::MarkPrinted() {
    if (!FJob) {
        return false;
    }
    FStore.Mark();
    return true;
}

void TDeliveringPrinters::Close(bool marked) {
    if (!FJob) {
        return;
    }
    const QString job = *std::exchange(FJob, std::nullopt);
    std::set<int> down = std::exchange(FWentDown, {});
    down.merge(std::exchange(FUnconfirmed, {}));
    for (int printer : down) {
        if (FWatch.IsDown(printer) && Notify) {
            Notify({true, Label(printer), FWatch.Cause(printer), WaitingFor(printer),
                    UnconfirmedFor(printer), FRouting.HasBackup(printer)});
        }
    }
    for (int printer : std::exchange(FCameBack, {})) {
        if (Notify) {
            Notify({false, Label(printer), {}, WaitingFor(printer)});
        }
    }
    if (marked) {
        FWaiting.erase(job);
    }
}

bool TDeliveringPrinters::Waiting(const platform::String& job) const {
    const auto found = FWaiting.find(Q(job));
    return found != FWaiting.end() && !found->second.empty() &&
           std::none_of(
               found->second.begin(), found->second.end(), [&](const TWaitingDocument& waiting) {
                   return FRouting.Route(waiting.Printer, waiting.UncertainTries, true).has_value();
               });
}

void TDeliveringPrinters::KeepOnly(const std::set<platform::String>& pending) {
    std::set<QString> jobs;
    for (const platform::String& job : pending) {
        jobs.insert(Q(job));
    }
    std::erase_if(FWaiting, [&](const auto& entry) { return !jobs.contains(entry.first); });
    std::erase_if(FReady, [&](const QString& job) { return !jobs.contains(job); });
}

bool TDeliveringPrinters::Poll() {
    if (!FWatchThreads) {
        FWatch.ProbeNow();
    }
    // A printer found ready is tried again; it prints again once a document succeeds on it.
    FWatch.TakeBack();
    bool ready = false;
    for (const auto& [job, printers] : FWaiting) {
        if (printers.empty() || Waiting(job.toStdU16String())) {
            FReady.erase(job);
        } else if (FReady.insert(job).second) {
            ready = true;
        }
    }
    return ready;
}

int TDeliveringPrinters::WaitingFor(int printer) const {
    int count = 0;
    for (const auto& [job, documents] : FWaiting) {
        count +=
            int(std::count_if(documents.begin(), documents.end(),
                              [&](const TWaitingDocument& d) { return d.Printer == printer; }));
    }
    return count;
}

int TDeliveringPrinters::UnconfirmedFor(int printer) const {
    int count = 0;
    for (const auto& [job, documents] : FWaiting) {
        count += int(std::count_if(documents.begin(), documents.end(), [&](const auto& d) {
            return d.Printer == printer && d.UncertainTries >= TPrinterRouting::OwnTries;
        }));
    }
    return count;
}

TPrinterStanding TDeliveringPrinters::Standing(int printer) const {
    TPrinterStanding standing;
    standing.Down = FWatch.IsDown(printer);
    standing.DownFor = FWatch.DownFor(printer);
    standing.Cause = FWatch.Cause(printer);
    if (const std::optional<TPrinterRouting::TRoute> route = FRouting.Route(printer);
        route && route->Backup) {
        standing.Backup = route->Printer;
    }
    standing.Waiting = WaitingFor(printer);
    return standing;
}

QString TDeliveringPrinters::PrinterStatus(int index) const {
    QString status = FPrinters->PrinterStatus(index);
    if (status.isEmpty() && FWatch.IsDown(index)) {
        status = FWatch.Cause(index);
    }
    if (const int waiting = WaitingFor(index); waiting > 0) {
        if (!status.isEmpty()) {
            status += QStringLiteral(", ");
        }
        status += waiting == 1 ? QStringLiteral("1 document waiting")
                               : QStringLiteral("%1 documents waiting").arg(waiting);
        if (const int unconfirmed = UnconfirmedFor(index); unconfirmed > 0) {
            status += QStringLiteral(" (%1 not confirmed after a repeat)").arg(unconfirmed);
        }
    }
    return status;
}

QString TDeliveringPrinters::OwnName(int printer) const {
    const std::vector<QString> names = FPrinters->PrinterNames();
    return printer >= 0 && std::size_t(printer) < names.size() ? names[std::size_t(printer)]
                                                               : QString::number(printer);
}

QString TDeliveringPrinters::Device(int printer) const {
    const QString name = OwnName(printer);
    return name.left(name.indexOf(QLatin1Char('?')));
}

QString TDeliveringPrinters::Label(int printer) const {
    const auto found = FLogicalNames.find(printer);
    if (found == FLogicalNames.end()) {
        return OwnName(printer);
    }
    QStringList names(found->second.begin(), found->second.end());
    return names.join(QStringLiteral(", ")) + QStringLiteral(" (") + OwnName(printer) +
           QLatin1Char(')');
}

}  // namespace app
