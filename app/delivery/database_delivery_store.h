#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/delivery/delivery_store.h"
#include "app/delivery/queue_lease.h"
#include "app/delivery/state_connection.h"
#include "app/settings/service_settings.h"

namespace app {

// The delivery state in the service's own tables of the database, vx26_delivery (a row per
// document) and vx26_lease (which copy prints the queue), on a connection of its own, so that
// every copy of the service, on any machine and any node of a cluster, sees what the others
// printed. Each change of a document's state, and the job's mark, is one statement fenced by
// the lease. The open job's rows are read once when it opens and kept here while it prints. The
// lease may be renewed from a thread of its own; everything else is called from one thread.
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
    QString Holder() const override;
    bool Connected() const override;
    void Open(const TJobIdentity& job) override;
    bool Delivered(const TDocumentKey& key) const override;
    int UncertainTries(const TDocumentKey& key) const override;
    void Sending(const TDocumentKey& key, const QString& device) override;
    void NotPrinted(const TDocumentKey& key) override;
    void Confirm(const TDocumentKey& key) override;
    void Mark() override;

    // How long the rows of a job that is no longer pending are kept.
    static constexpr int KeepHours = 6;
    static constexpr std::chrono::minutes BusiestJob{10};

private:
    struct TState {
        bool Confirmed = false;
        // Tries that may have put the document on paper.
        int Tries = 0;
    };

    const TJobIdentity& Job() const;
    // "d.job = ... AND ... d.place = ..." for the document of the open job.
    platform::String DocumentCondition(const TDocumentKey& key) const;
    // The document's row joined to the lease, for a fenced statement.
    platform::String Joined(const TDocumentKey& key, platform::StringView extra = {}) const;
    // Deletes the rows kept long enough, now and then.
    void PurgeWhenDue();
    // The thread that uses the store is here: the lease is worth renewing.
    void Touch();
    void TellServerChange();

    TStateConnection FConnection;
    TQueueLease FLease;
    std::function<TQueueLease::Clock::time_point()> FNow;
    std::function<void(const QString&)> FServerChanged;
    platform::String FQuotedCopy;
    bool FPrepared = false;
    std::optional<TJobIdentity> FJob;
    // The open job's documents that have a row.
    std::map<TDocumentKey, TState> FStates;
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
