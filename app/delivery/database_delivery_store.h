#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/delivery/delivery_store.h"
#include "app/delivery/queue_lease.h"
#include "app/delivery/state_connection.h"
#include "app/settings/service_settings.h"

namespace app {

// The delivery state in the service's own tables of the database, vx26_delivery (a row per
// document) and vx26_lease (which copy prints the queue), on a connection of its own, so that
// every copy of the service, on any machine and any node of a cluster, sees what the others
// printed, and vx26_spool and vx26_spool_job (the documents as their routines drew them, and the
// jobs whose routines ended). Each change of a document's state, and the job's mark, is one
// statement fenced by the lease; the spool's rows are put in for the lease's holder only. Every
// use of the connection is serialised, so that the lease's renewal, the routines and the senders
// may call from threads of their own.
class TDatabaseDeliveryStore final : public TDeliveryStore {
public:
    // copy names this process among the copies (CopyName); log is told which copy prints.
    TDatabaseDeliveryStore(
        const TServiceSettings& settings, QString copy,
        std::function<void(TLogPriority, const QString&)> log,
        std::function<TQueueLease::Clock::time_point()> now = TQueueLease::Clock::now);
    // Stops renewing and gives the lease up while the connection is there, so that a standby
    // takes over at once.
    ~TDatabaseDeliveryStore() override;

    TDatabaseDeliveryStore(const TDatabaseDeliveryStore&) = delete;
    TDatabaseDeliveryStore& operator=(const TDatabaseDeliveryStore&) = delete;

    // Makes the service's tables where they are missing (at the first use otherwise); raises
    // EDeliveryRecord naming the SQL file to run when they cannot be made.
    void Prepare();
    // Renews the lease when it is due; a failure is never raised (the next Hold says what became
    // of the lease).
    void KeepAlive();
    // From now on KeepAlive runs every second on a thread of its own, so that the lease lasts
    // however long one job keeps the program busy (a long bill's pauses, a printer that is slow to
    // answer), up to BusiestJob: a copy that has not come back for that long lets its lease go.
    void RenewInBackground();
    // Told the server the state goes to ("HOST:PORT") whenever that changes, by Prepare and Hold.
    void OnServerChanged(std::function<void(const QString& server)> told);

    bool Hold() override;
    std::optional<std::int64_t> Holding() const override;
    QString Holder() const override;
    bool Connected() const override;
    TWriteFence Fence(std::int64_t holding) const override;
    TJobRecord Read(const TJobIdentity& job) override;
    void Spool(const TSpooledDocument& document) override;
    void EndJob(const TJobIdentity& job, int documents) override;
    TSpoolContents Contents() override;
    std::map<int, std::set<QString>> PrinterRoles() override;
    bool Sending(const TJobIdentity& job, const TDocumentKey& key, const QString& device) override;
    void NotPrinted(const TJobIdentity& job, const TDocumentKey& key) override;
    void Confirm(const TJobIdentity& job, const TDocumentKey& key) override;
    void Mark(const TJobIdentity& job) override;

    // How long the rows of a job that is no longer pending are kept.
    static constexpr int KeepHours = 6;
    static constexpr std::chrono::minutes BusiestJob{10};

private:
    // "d.job = ... AND ... d.place = ..." for the document.
    static TSqlText DocumentCondition(const TJobIdentity& job, const TDocumentKey& key);
    // The document's row joined to the lease, for a fenced statement.
    static TSqlText Joined(const TJobIdentity& job, const TDocumentKey& key,
                           platform::StringView extra = {});
    // The document's key columns' values, in the tables' order.
    static TSqlText Identity(const TJobIdentity& job, const TDocumentKey& key);
    void MakeStateRow(const TJobIdentity& job, const TDocumentKey& key);
    // Deletes the rows kept long enough, now and then.
    void PurgeWhenDue();
    // The thread that uses the store is here: the lease is worth renewing.
    void Touch();
    void TellServerChange();

    TStateConnection FConnection;
    TQueueLease FLease;
    std::function<TQueueLease::Clock::time_point()> FNow;
    std::function<void(const QString&)> FServerChanged;
    TSqlText FQuotedCopy;
    bool FPrepared = false;
    std::optional<TQueueLease::Clock::time_point> FPurged;
    TQueueLease::Clock::time_point FTouched;
    // Held by each use of the connection and the lease.
    mutable std::recursive_mutex FUse;
    std::mutex FStopLock;
    std::condition_variable FStop;
    bool FStopping = false;
    std::thread FRenewal;
};

}  // namespace app
