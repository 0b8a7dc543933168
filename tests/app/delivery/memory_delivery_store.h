#pragma once

#include <map>
#include <set>
#include <tuple>

#include "app/delivery/delivery_store.h"

namespace delivery_test {

// What a database would keep for every copy of the service to see: each document's state and
// the jobs marked, by the job's identity, and the copy that holds the queue.
struct TSharedState {
    struct TDocument {
        bool Confirmed = false;
        int Tries = 0;
        QString Device;
    };
    using TJobKey = std::tuple<QString, QString, QString, QString>;

    std::map<std::pair<TJobKey, app::TDocumentKey>, TDocument> Documents;
    std::set<TJobKey> Marked;
    // Empty: no copy holds the queue (the holder's lease expired).
    QString Holder;

    static TJobKey KeyOf(const app::TJobIdentity& job) {
        return {job.Id, job.Type, job.Zakaz, job.Podzakaz};
    }
};

// One copy's store over the shared state: it holds the queue when no other copy does, and every
// change is refused once another copy holds it.
class TMemoryDeliveryStore final : public app::TDeliveryStore {
public:
    TMemoryDeliveryStore(TSharedState& state, QString copy)
        : FState(state), FCopy(std::move(copy)) {}

    bool Hold() override {
        if (FState.Holder.isEmpty()) {
            FState.Holder = FCopy;
        }
        return FState.Holder == FCopy;
    }
    QString Holder() const override { return FState.Holder; }
    bool Connected() const override { return true; }
    void Open(const app::TJobIdentity& job) override { FJob = TSharedState::KeyOf(job); }
    bool Delivered(const app::TDocumentKey& key) const override {
        const auto found = FState.Documents.find({FJob, key});
        return found != FState.Documents.end() && found->second.Confirmed;
    }
    int UncertainTries(const app::TDocumentKey& key) const override {
        const auto found = FState.Documents.find({FJob, key});
        if (found == FState.Documents.end()) {
            return 0;
        }
        return found->second.Tries - (found->second.Confirmed ? 1 : 0);
    }
    void Sending(const app::TDocumentKey& key, const QString& device) override {
        Fence();
        auto& document = FState.Documents[{FJob, key}];
        document.Tries += 1;
        document.Device = device;
    }
    void NotPrinted(const app::TDocumentKey& key) override {
        Fence();
        FState.Documents[{FJob, key}].Tries -= 1;
    }
    void Confirm(const app::TDocumentKey& key) override {
        Fence();
        FState.Documents[{FJob, key}].Confirmed = true;
    }
    void Mark() override {
        Fence();
        FState.Marked.insert(FJob);
    }

private:
    void Fence() const {
        if (FState.Holder != FCopy) {
            throw app::ELeaseLost("lease lost");
        }
    }

    TSharedState& FState;
    QString FCopy;
    TSharedState::TJobKey FJob;
};

}  // namespace delivery_test
