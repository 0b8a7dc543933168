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

TSqlText Quoted(const QString& text) {
    return SqlQuoted(text.toStdU16String());
}

// "PREFIXjob = ... AND PREFIXpodzakaz = ...": the rows of the job.
TSqlText JobCondition(platform::StringView prefix, const TJobIdentity& job) {
    const platform::String p(prefix);
    return p + u"job = " + Quoted(job.Id) + u" AND " + p + u"job_type = " + Quoted(job.Type) +
           u" AND " + p + u"zakaz = " + Quoted(job.Zakaz) + u" AND " + p + u"podzakaz = " +
           Quoted(job.Podzakaz);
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
    for (const char16_t* table : {u"vx26_delivery", u"vx26_spool", u"vx26_spool_job"}) {
        const platform::String name(table);
        FConnection.Execute(u"DELETE FROM " + name +
                                u" WHERE changed < UTC_TIMESTAMP(6) - INTERVAL " +
                                platform::IntToStr(KeepHours) +
                                u" HOUR AND NOT EXISTS (SELECT 1 FROM `print` AS p WHERE p.id = " +
                                name + u".job AND p.status = 'no')",
                            true);
    }
}

std::optional<std::int64_t> TDatabaseDeliveryStore::Holding() const {
    return FLease.Token();
}

TWriteFence TDatabaseDeliveryStore::Fence(std::int64_t holding) const {
    return [this, holding] { FLease.Check(holding); };
}

TJobRecord TDatabaseDeliveryStore::Read(const TJobIdentity& job) {
    const std::lock_guard use(FUse);
    Touch();
    Prepare();
    const TSqlText identity = JobCondition(u"", job);
    TJobRecord record;
    // One statement for both: the state of its documents, and those in the spool.
    for (const auto& row : FConnection.Rows(
             u"SELECT 'state', kind, printer, place, state, tries FROM vx26_delivery WHERE " +
             identity +
             u" UNION ALL SELECT 'spool', kind, printer, place, '', 0 FROM vx26_spool "
             u"WHERE " +
             identity)) {
        if (row.size() != 6) {
            continue;
        }
        const TDocumentKey key{job.Id, row[1], row[2], row[3].toInt()};
        if (row[0] == QLatin1String("spool")) {
            record.Spooled.insert(key);
            continue;
        }
        const bool confirmed = row[4] == QLatin1String("confirmed");
        // The try that was confirmed put the document on paper for sure.
        record.States[key] = {confirmed, std::max(0, row[5].toInt() - (confirmed ? 1 : 0))};
    }
    return record;
}

TSqlText TDatabaseDeliveryStore::Identity(const TJobIdentity& job, const TDocumentKey& key) {
    return Quoted(job.Id) + u", " + Quoted(job.Type) + u", " + Quoted(job.Zakaz) + u", " +
           Quoted(job.Podzakaz) + u", " + Quoted(key.Kind) + u", " + Quoted(key.Printer) + u", " +
           platform::IntToStr(key.Position);
}

// As one that says nothing was sent, for the fenced statements to change.
void TDatabaseDeliveryStore::MakeStateRow(const TJobIdentity& job, const TDocumentKey& key) {
    FConnection.Execute(
        u"INSERT IGNORE INTO vx26_delivery (job, job_type, zakaz, podzakaz, kind, printer, place, "
        u"device, state, tries, written_by, changed) VALUES (" +
            Identity(job, key) + u", '', 'not printed', 0, " + FQuotedCopy + u", UTC_TIMESTAMP(6))",
        true);
}

void TDatabaseDeliveryStore::Spool(const TSpooledDocument& document) {
    const std::lock_guard use(FUse);
    Touch();
    MakeStateRow(document.Job, document.Key);
    FLease.InsertHeld(
        u"vx26_spool (job, job_type, zakaz, podzakaz, kind, printer, place, port, position, "
        u"content, spooled_by, changed)",
        Identity(document.Job, document.Key) + u", " + platform::IntToStr(document.Printer) +
            u", " + platform::IntToStr(document.Order) + u", X'" +
            QString::fromLatin1(document.Content.toHex()).toStdU16String() + u"', " + FQuotedCopy +
            u", UTC_TIMESTAMP(6)");
}

void TDatabaseDeliveryStore::EndJob(const TJobIdentity& job, int documents) {
    const std::lock_guard use(FUse);
    Touch();
    FLease.InsertHeld(
        u"vx26_spool_job (job, job_type, zakaz, podzakaz, documents, spooled_by, "
        u"changed)",
        Quoted(job.Id) + u", " + Quoted(job.Type) + u", " + Quoted(job.Zakaz) + u", " +
            Quoted(job.Podzakaz) + u", " + platform::IntToStr(documents) + u", " + FQuotedCopy +
            u", UTC_TIMESTAMP(6)");
}

TSpoolContents TDatabaseDeliveryStore::Contents() {
    const std::lock_guard use(FUse);
    Touch();
    Prepare();
    TSpoolContents contents;
    const auto documents = FConnection.Rows(
        u"SELECT s.job, s.job_type, s.zakaz, s.podzakaz, s.kind, s.printer, s.place, s.port, "
        u"s.position, HEX(s.content), COALESCE(d.tries, 0), "
        u"TIMESTAMPDIFF(SECOND, s.changed, UTC_TIMESTAMP(6)) FROM vx26_spool AS s "
        u"JOIN `print` AS p ON p.id = s.job AND p.status = 'no' "
        u"LEFT JOIN vx26_delivery AS d ON d.job = s.job AND d.job_type = s.job_type AND "
        u"d.zakaz = s.zakaz AND d.podzakaz = s.podzakaz AND d.kind = s.kind AND "
        u"d.printer = s.printer AND d.place = s.place "
        u"WHERE d.state IS NULL OR d.state <> 'confirmed'");
    for (const auto& row : documents) {
        if (row.size() != 12) {
            continue;
        }
        TPendingDocument pending;
        TSpooledDocument& document = pending.Document;
        document.Job = {row[0], row[1], row[2], row[3]};
        document.Key = {row[0], row[4], row[5], row[6].toInt()};
        document.Printer = row[7].toInt();
        document.Order = row[8].toInt();
        document.Content = QByteArray::fromHex(row[9].toLatin1());
        pending.UncertainTries = row[10].toInt();
        pending.Age = std::chrono::seconds(std::max(0LL, row[11].toLongLong()));
        contents.Documents.push_back(std::move(pending));
    }
    for (const auto& row :
         FConnection.Rows(u"SELECT j.job, j.job_type, j.zakaz, j.podzakaz FROM vx26_spool_job AS j "
                          u"JOIN `print` AS p ON p.id = j.job AND p.status = 'no'")) {
        if (row.size() == 4) {
            contents.Ended.push_back({row[0], row[1], row[2], row[3]});
        }
    }
    return contents;
}

std::map<int, std::set<QString>> TDatabaseDeliveryStore::PrinterRoles() {
    const std::lock_guard use(FUse);
    std::map<int, std::set<QString>> names;
    for (const auto& row : FConnection.Rows(u"SELECT port, name FROM printers")) {
        bool number = false;
        const int port = row.size() == 2 ? row[0].trimmed().toInt(&number) : 0;
        if (number && port >= 0 && !row[1].isEmpty()) {
            names[port].insert(row[1]);
        }
    }
    return names;
}

TSqlText TDatabaseDeliveryStore::DocumentCondition(const TJobIdentity& job,
                                                   const TDocumentKey& key) {
    return JobCondition(u"d.", job) + u" AND d.kind = " + Quoted(key.Kind) + u" AND d.printer = " +
           Quoted(key.Printer) + u" AND d.place = " + platform::IntToStr(key.Position);
}

TSqlText TDatabaseDeliveryStore::Joined(const TJobIdentity& job, const TDocumentKey& key,
                                        platform::StringView extra) {
    return u"LEFT JOIN vx26_delivery AS d ON " + DocumentCondition(job, key) +
           platform::String(extra);
}

bool TDatabaseDeliveryStore::Sending(const TJobIdentity& job, const TDocumentKey& key,
                                     const QString& device) {
    const std::lock_guard use(FUse);
    // Only while its job is pending: a job deleted or marked by hand since it was spooled (an
    // order cancelled) prints nothing more.
    const auto send = [&] {
        return FLease.Fenced(
            u"LEFT JOIN (vx26_delivery AS d JOIN `print` AS p ON p.id = d.job AND "
            u"p.status = 'no' AND p.type = d.job_type AND p.zakaz = d.zakaz AND "
            u"(p.podzakaz = d.podzakaz OR (p.podzakaz IS NULL AND d.podzakaz = ''))) ON " +
                DocumentCondition(job, key),
            u"d.state = 'sending', d.tries = d.tries + 1, d.device = " + Quoted(device) +
                u", d.written_by = " + FQuotedCopy + u", d.changed = UTC_TIMESTAMP(6)");
    };
    if (send() != 1) {
        // The row may have gone (deleted by hand, or a spool older than it): made again, it
        // says what this try does.
        MakeStateRow(job, key);
        if (send() != 1) {
            return false;
        }
    }
    if (!FLease.Valid()) {
        NotPrinted(job, key);
        throw ELeaseLost(QStringLiteral("this copy's hold on the queue of database %1 was "
                                        "renewed too late to send a document safely")
                             .arg(Q(FConnection.Database()))
                             .toStdString());
    }
    return true;
}

void TDatabaseDeliveryStore::NotPrinted(const TJobIdentity& job, const TDocumentKey& key) {
    const std::lock_guard use(FUse);
    // Only a try still sending is taken back, so that the statement may be sent again.
    FLease.Fenced(Joined(job, key, u" AND d.state = 'sending'"),
                  u"d.state = 'not printed', d.tries = GREATEST(d.tries - 1, 0), "
                  u"d.written_by = " +
                      FQuotedCopy + u", d.changed = UTC_TIMESTAMP(6)",
                  true);
}

void TDatabaseDeliveryStore::Confirm(const TJobIdentity& job, const TDocumentKey& key) {
    const std::lock_guard use(FUse);
    FLease.Fenced(
        Joined(job, key),
        u"d.state = 'confirmed', d.written_by = " + FQuotedCopy + u", d.changed = UTC_TIMESTAMP(6)",
        true);
}

void TDatabaseDeliveryStore::Mark(const TJobIdentity& job) {
    const std::lock_guard use(FUse);
    FLease.Fenced(u"LEFT JOIN `print` AS p ON p.id = " + Quoted(job.Id), u"p.status = 'yes'", true);
}

}  // namespace app
