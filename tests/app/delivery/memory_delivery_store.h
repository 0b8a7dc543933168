/*
 * An in-memory delivery store for tests, where several TMemoryDeliveryStore objects over one
 * TSharedState act as copies of the service. A copy takes the queue with Hold only while no copy
 * holds it, and every write checks that it is still the holder, throwing ELeaseLost otherwise.
 * Sending, NotPrinted and Confirm keep each document's tries and confirmation, and Mark sets a job
 * aside. Contents then lists only what is still owed. Every access goes through the shared
 * recursive mutex.
 */
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "app/delivery/delivery_store.h"

namespace delivery_test {

// What a database would keep for every copy of the service to see: each document's state, the
// spool and the jobs whose routines ended, the jobs marked, and the copy that holds the queue.
struct TSharedState {
    struct TDocument {
        bool Confirmed = false;
        // Sending adds one and NotPrinted takes one away, so only the attempts that may have
        // reached a printer are counted.
        int Tries = 0;
        QString Device;
    };
    using TDocumentPlace = std::pair<app::TJobIdentity, app::TDocumentKey>;

    // Keyed by (job, key) pairs, so all of a job's documents sit next to each other in map order.
    std::map<TDocumentPlace, TDocument> Documents;
    std::map<TDocumentPlace, app::TSpooledDocument> Spool;
    std::set<app::TJobIdentity> Ended;
    std::set<app::TJobIdentity> Marked;
    // Empty: no copy holds the queue (the holder's lease expired).
    QString Holder;
    // Grows with each new holder.
    std::int64_t Token = 0;
    // The restaurant's printers rows: the names by index.
    std::map<int, std::set<QString>> PrinterRoles;
    // Held by each use: the senders' threads use it too.
    mutable std::recursive_mutex Mutex;

    bool IsMarked(const app::TJobIdentity& job) const {
        const std::lock_guard lock(Mutex);
        return Marked.contains(job);
    }
    std::size_t MarkedCount() const {
        const std::lock_guard lock(Mutex);
        return Marked.size();
    }
};

// One copy's store over the shared state: it holds the queue when no other copy does, and every
// change is refused once another copy holds it.
class TMemoryDeliveryStore final : public app::TDeliveryStore {
public:
    TMemoryDeliveryStore(TSharedState& state, QString copy)
        : FState(state), FCopy(std::move(copy)) {}

    bool Hold() override {
        const std::lock_guard lock(FState.Mutex);
        if (FState.Holder.isEmpty()) {
            FState.Holder = FCopy;
            // The token grows only when an empty queue is taken, and a repeat Hold by the same
            // holder keeps it. For example, A holds with token 1; once Holder is emptied, B holds
            // with token 2, and A's fence for 1 throws.
            ++FState.Token;
        }
        return FState.Holder == FCopy;
    }
    std::optional<std::int64_t> Holding() const override {
        const std::lock_guard lock(FState.Mutex);
        return FState.Holder == FCopy ? std::optional(FState.Token) : std::nullopt;
    }
    QString Holder() const override {
        const std::lock_guard lock(FState.Mutex);
        return FState.Holder;
    }
    bool Connected() const override { return true; }
    app::TWriteFence Fence(std::int64_t holding) const override {
        return [this, holding] {
            // A copy that does not hold the queue gets nullopt, which never equals the token, so
            // the check throws. The mutex is recursive, so this also works when the caller already
            // holds the lock.
            if (Holding() != holding) {
                throw app::ELeaseLost("lease lost");
            }
        };
    }
    app::TJobRecord Read(const app::TJobIdentity& job) override {
        const std::lock_guard lock(FState.Mutex);
        app::TJobRecord record;
        for (const auto& [place, document] : FState.Documents) {
            if (place.first == job) {
                // The try that was confirmed is left out. A document confirmed on its second try
                // reads as {true, 1}, and one still unconfirmed after two tries reads as {false,
                // 2}.
                record.States[place.second] = {document.Confirmed,
                                               document.Tries - (document.Confirmed ? 1 : 0)};
            }
        }
        for (const auto& [place, document] : FState.Spool) {
            if (place.first == job) {
                record.Spooled.insert(place.second);
            }
        }
        return record;
    }
    void Spool(const app::TSpooledDocument& document) override {
        const std::lock_guard lock(FState.Mutex);
        Fence();
        // try_emplace leaves an existing entry alone, so spooling a document again keeps its tries
        // and its confirmation.
        FState.Documents.try_emplace({document.Job, document.Key});
        FState.Spool.try_emplace({document.Job, document.Key}, document);
    }
    void EndJob(const app::TJobIdentity& job, int) override {
        const std::lock_guard lock(FState.Mutex);
        Fence();
        FState.Ended.insert(job);
    }
    app::TSpoolContents Contents() override {
        const std::lock_guard lock(FState.Mutex);
        app::TSpoolContents contents;
        for (const auto& [place, spooled] : FState.Spool) {
            const TSharedState::TDocument& document = FState.Documents[place];
            // Documents of marked jobs and confirmed documents stay in the spool but are no longer
            // offered for sending.
            if (!document.Confirmed && !FState.Marked.contains(place.first)) {
                contents.Documents.push_back({spooled, document.Tries, {}});
            }
        }
        for (const app::TJobIdentity& job : FState.Ended) {
            if (!FState.Marked.contains(job)) {
                contents.Ended.push_back(job);
            }
        }
        return contents;
    }
    std::map<int, std::set<QString>> PrinterRoles() override {
        const std::lock_guard lock(FState.Mutex);
        return FState.PrinterRoles;
    }
    bool Sending(const app::TJobIdentity& job, const app::TDocumentKey& key,
                 const QString& device) override {
        const std::lock_guard lock(FState.Mutex);
        Fence();
        // A marked job refuses the send without counting a try.
        if (FState.Marked.contains(job)) {
            return false;
        }
        auto& document = FState.Documents[{job, key}];
        document.Tries += 1;
        document.Device = device;
        return true;
    }
    void NotPrinted(const app::TJobIdentity& job, const app::TDocumentKey& key) override {
        const std::lock_guard lock(FState.Mutex);
        Fence();
        FState.Documents[{job, key}].Tries -= 1;
    }
    void Confirm(const app::TJobIdentity& job, const app::TDocumentKey& key) override {
        const std::lock_guard lock(FState.Mutex);
        Fence();
        FState.Documents[{job, key}].Confirmed = true;
    }
    void Mark(const app::TJobIdentity& job) override {
        const std::lock_guard lock(FState.Mutex);
        Fence();
        FState.Marked.insert(job);
    }

private:
    // Checks the holder name only, unlike Fence(holding), which also compares the token.
    void Fence() const {
        if (FState.Holder != FCopy) {
            throw app::ELeaseLost("lease lost");
        }
    }

    TSharedState& FState;
    QString FCopy;
};

}  // namespace delivery_test
