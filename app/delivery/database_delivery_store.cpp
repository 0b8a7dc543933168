#include "app/delivery/database_delivery_store.h"

#include "app/connection/sql_literal.h"
#include "app/delivery/service_tables.h"
#include "app/settings/qt_text.h"
#include "data_access/provider/da_error.h"
#include "platform/format_settings.h"

namespace app {

namespace {

constexpr std::chrono::minutes PurgeEvery{10};
constexpr int NoSuchTable = 1146;

platform::String Quoted(const QString& text) {
    return SqlQuoted(text.toStdU16String());
}

}  // namespace

TDatabaseDeliveryStore::TDatabaseDeliveryStore(
    const TServiceSettings& settings, QString copy,
    std::function<void(TLogPriority, const QString&)> log,
    std::function<TQueueLease::Clock::time_point()> now)
    : FConnection(settings),
      FLease(FConnection, copy, std::move(log), now),
      FNow(std::move(now)),
      FQuotedCopy(Quoted(copy)),
      FTouched(FNow()) {}

TDatabaseDeliveryStore::~TDatabaseDeliveryStore() {
    if (FRenewal.joinable()) {
        {
            const std::lock_guard stop(FStopLock);
            FStopping = true;
        }
        FStop.notify_all();
        FRenewal.join();
    }
    const std::lock_guard use(FUse);
    if (!FConnection.Connected()) {
        return;
    }
    try {
        FLease.Release();
    } catch (const std::exception&) {
        // It expires all the same.
    }
}

void TDatabaseDeliveryStore::OnServerChanged(std::function<void(const QString&)> told) {
    const std::lock_guard use(FUse);
    FServerChanged = std::move(told);
}

void TDatabaseDeliveryStore::TellServerChange() {
    if (const std::optional<QString> server = FConnection.TakeServerChange();
        server && FServerChanged) {
        FServerChanged(*server);
    }
}

void TDatabaseDeliveryStore::Touch() {
    FTouched = FNow();
}

void TDatabaseDeliveryStore::Prepare() {
    const std::lock_guard use(FUse);
    if (!FPrepared) {
        MakeServiceTables(FConnection);
        FPrepared = true;
    }
    TellServerChange();
}

void TDatabaseDeliveryStore::KeepAlive() {
    const std::lock_guard use(FUse);
    if (FNow() - FTouched > BusiestJob) {
        return;
    }
    try {
        FLease.KeepAlive();
    } catch (const std::exception&) {
        // The next Hold meets the same failure and reports it.
    }
}

void TDatabaseDeliveryStore::RenewInBackground() {
    if (FRenewal.joinable()) {
        return;
    }
    FRenewal = std::thread([this] {
        std::unique_lock stop(FStopLock);
        while (!FStop.wait_for(stop, std::chrono::seconds(1), [this] { return FStopping; })) {
            stop.unlock();
            KeepAlive();
            stop.lock();
        }
    });
}

bool TDatabaseDeliveryStore::Hold() {
    const std::lock_guard use(FUse);
    Touch();
    Prepare();
    bool held = false;
    try {
        held = FLease.Hold();
    } catch (const data_access::EDAError& error) {
        // The tables went since they were made (a database restored without them): they are made
        // again, and the lease taken anew.
        if (error.ErrorCode() != NoSuchTable) {
            throw;
        }
        FPrepared = false;
        Prepare();
        held = FLease.Hold();
    }
    TellServerChange();
    if (held) {
        PurgeWhenDue();
    }
    return held;
}

QString TDatabaseDeliveryStore::Holder() const {
    const std::lock_guard use(FUse);
    return CopyLabel(FLease.Holder());
}

bool TDatabaseDeliveryStore::Connected() const {
    const std::lock_guard use(FUse);
    return FConnection.Connected();
}

void TDatabaseDeliveryStore::PurgeWhenDue() {
    const auto now = FNow();
    if (FPurged && now - *FPurged < PurgeEvery) {
        return;
    }
    FPurged = now;
    FConnection.Execute(u"DELETE FROM vx26_delivery WHERE changed < UTC_TIMESTAMP(6) - INTERVAL " +
                            platform::IntToStr(KeepHours) +
                            u" HOUR AND NOT EXISTS (SELECT 1 FROM `print` AS p WHERE p.id = "
                            u"vx26_delivery.job AND p.status = 'no')",
                        true);
}

const TJobIdentity& TDatabaseDeliveryStore::Job() const {
    if (!FJob) {
        throw EDeliveryRecord("no print job is open");
    }
    return *FJob;
}

void TDatabaseDeliveryStore::Open(const TJobIdentity& job) {
    const std::lock_guard use(FUse);
    Touch();
    Prepare();
    FJob.reset();
    FStates.clear();
    const auto rows = FConnection.Rows(
        u"SELECT kind, printer, place, state, tries FROM vx26_delivery WHERE job = " +
        Quoted(job.Id) + u" AND job_type = " + Quoted(job.Type) + u" AND zakaz = " +
        Quoted(job.Zakaz) + u" AND podzakaz = " + Quoted(job.Podzakaz));
    for (const auto& row : rows) {
        if (row.size() != 5) {
            continue;
        }
        FStates[{job.Id, row[0], row[1], row[2].toInt()}] = {row[3] == QLatin1String("confirmed"),
                                                             row[4].toInt()};
    }
    FJob = job;
}

bool TDatabaseDeliveryStore::Delivered(const TDocumentKey& key) const {
    const std::lock_guard use(FUse);
    const auto found = FStates.find(key);
    return found != FStates.end() && found->second.Confirmed;
}

int TDatabaseDeliveryStore::UncertainTries(const TDocumentKey& key) const {
    const std::lock_guard use(FUse);
    const auto found = FStates.find(key);
    if (found == FStates.end()) {
        return 0;
    }
    // The try that was confirmed put the document on paper for sure.
    return std::max(0, found->second.Tries - (found->second.Confirmed ? 1 : 0));
}

platform::String TDatabaseDeliveryStore::DocumentCondition(const TDocumentKey& key) const {
    const TJobIdentity& job = Job();
    return u"d.job = " + Quoted(job.Id) + u" AND d.job_type = " + Quoted(job.Type) +
           u" AND d.zakaz = " + Quoted(job.Zakaz) + u" AND d.podzakaz = " + Quoted(job.Podzakaz) +
           u" AND d.kind = " + Quoted(key.Kind) + u" AND d.printer = " + Quoted(key.Printer) +
           u" AND d.place = " + platform::IntToStr(key.Position);
}

platform::String TDatabaseDeliveryStore::Joined(const TDocumentKey& key,
                                                platform::StringView extra) const {
    return u"LEFT JOIN vx26_delivery AS d ON " + DocumentCondition(key) + platform::String(extra);
}

void TDatabaseDeliveryStore::Sending(const TDocumentKey& key, const QString& device) {
    const std::lock_guard use(FUse);
    Touch();
    const TJobIdentity& job = Job();
    // The row is made first, as one that says nothing was sent, for the fenced statement to
    // change.
    if (!FStates.contains(key)) {
        FConnection.Execute(
            u"INSERT IGNORE INTO vx26_delivery (job, job_type, zakaz, podzakaz, kind, printer, "
            u"place, device, state, tries, written_by, changed) VALUES (" +
                Quoted(job.Id) + u", " + Quoted(job.Type) + u", " + Quoted(job.Zakaz) + u", " +
                Quoted(job.Podzakaz) + u", " + Quoted(key.Kind) + u", " + Quoted(key.Printer) +
                u", " + platform::IntToStr(key.Position) + u", '', 'not printed', 0, " +
                FQuotedCopy + u", UTC_TIMESTAMP(6))",
            true);
        FStates[key] = {};
    }
    const int rows = FLease.Fenced(
        Joined(key), u"d.state = 'sending', d.tries = d.tries + 1, d.device = " + Quoted(device) +
                         u", d.written_by = " + FQuotedCopy + u", d.changed = UTC_TIMESTAMP(6)");
    if (rows != 1) {
        FStates.erase(key);
        throw EDeliveryRecord(QStringLiteral("job %1: the state of document %2 on %3 is gone "
                                             "from vx26_delivery")
                                  .arg(key.Job)
                                  .arg(key.Position + 1)
                                  .arg(key.Printer)
                                  .toStdString());
    }
    FStates[key].Tries += 1;
    if (!FLease.Valid()) {
        NotPrinted(key);
        throw ELeaseLost(QStringLiteral("this copy's hold on the queue of database %1 was "
                                        "renewed too late to send a document safely")
                             .arg(Q(FConnection.Database()))
                             .toStdString());
    }
}

void TDatabaseDeliveryStore::NotPrinted(const TDocumentKey& key) {
    const std::lock_guard use(FUse);
    Touch();
    // Only a try still sending is taken back, so that the statement may be sent again.
    if (FLease.Fenced(Joined(key, u" AND d.state = 'sending'"),
                      u"d.state = 'not printed', d.tries = GREATEST(d.tries - 1, 0), "
                      u"d.written_by = " +
                          FQuotedCopy + u", d.changed = UTC_TIMESTAMP(6)",
                      true) == 1) {
        TState& state = FStates[key];
        state.Tries = std::max(0, state.Tries - 1);
    }
}

void TDatabaseDeliveryStore::Confirm(const TDocumentKey& key) {
    const std::lock_guard use(FUse);
    Touch();
    FLease.Fenced(
        Joined(key),
        u"d.state = 'confirmed', d.written_by = " + FQuotedCopy + u", d.changed = UTC_TIMESTAMP(6)",
        true);
    FStates[key].Confirmed = true;
}

void TDatabaseDeliveryStore::Mark() {
    const std::lock_guard use(FUse);
    Touch();
    FLease.Fenced(u"LEFT JOIN `print` AS p ON p.id = " + Quoted(Job().Id), u"p.status = 'yes'",
                  true);
}

}  // namespace app
