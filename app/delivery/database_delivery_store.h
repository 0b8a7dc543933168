#pragma once

#include <map>
#include <optional>

#include "app/delivery/delivery_store.h"
#include "app/delivery/queue_lease.h"
#include "app/delivery/state_connection.h"
#include "app/settings/service_settings.h"

namespace app {

// The delivery state in the service's own tables of the database, vx26_delivery (a row per
// document) and vx26_lease (which copy prints the queue), on a connection of its own, so that
// every copy of the service, on any machine and any node of a cluster, sees what the others
// printed. Each change of a document's state, and the job's mark, is one statement fenced by
// the lease. The open job's rows are read once when it opens and kept here while it prints.
class TDatabaseDeliveryStore final : public TDeliveryStore {
public:
    // copy names this process among the copies (CopyName); log is told which copy prints.
    TDatabaseDeliveryStore(
        const TServiceSettings& settings, QString copy,
        std::function<void(TLogPriority, const QString&)> log,
        std::function<TQueueLease::Clock::time_point()> now = TQueueLease::Clock::now);
    // Gives the lease up while the connection is there, so that a standby takes over at once.
    ~TDatabaseDeliveryStore() override;

    TDatabaseDeliveryStore(const TDatabaseDeliveryStore&) = delete;
    TDatabaseDeliveryStore& operator=(const TDatabaseDeliveryStore&) = delete;

    // Makes the service's tables where they are missing (at the first use otherwise); raises
    // EDeliveryRecord naming the SQL file to run when they cannot be made.
    void Prepare();
    // Renews the lease when it is due (every few seconds, from a timer); a failure is logged once
    // and never raised.
    void KeepAlive();
    // Told the server the state goes to ("HOST:PORT") whenever that changes.
    void OnServerChanged(std::function<void(const QString& server)> told);

    bool Hold() override;
    QString Holder() const override;
    bool Connected() const override { return FConnection.Connected(); }
    void Open(const TJobIdentity& job) override;
    bool Delivered(const TDocumentKey& key) const override;
    int UncertainTries(const TDocumentKey& key) const override;
    void Sending(const TDocumentKey& key, const QString& device) override;
    void NotPrinted(const TDocumentKey& key) override;
    void Confirm(const TDocumentKey& key) override;
    void Mark() override;

    // How long the rows of a job that is no longer pending are kept.
    static constexpr int KeepHours = 6;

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

    TStateConnection FConnection;
    TQueueLease FLease;
    std::function<void(TLogPriority, const QString&)> FLog;
    std::function<TQueueLease::Clock::time_point()> FNow;
    platform::String FQuotedCopy;
    bool FPrepared = false;
    std::optional<TJobIdentity> FJob;
    // The open job's documents that have a row.
    std::map<TDocumentKey, TState> FStates;
    std::optional<TQueueLease::Clock::time_point> FPurged;
    bool FKeepAliveFailed = false;
};

}  // namespace app
