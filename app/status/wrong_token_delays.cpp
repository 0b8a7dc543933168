#include "app/status/wrong_token_delays.h"

#include <algorithm>

namespace app {

namespace {

// Far more than any delay needs to reach the longest; a bound for a first delay of 0.
constexpr int StrikesBound = 32;

}  // namespace

TWrongTokenDelays::TWrongTokenDelays(TWrongTokenDelay delay, TClock clock)
    : FDelay(delay), FClock(clock ? std::move(clock) : TClock(&std::chrono::steady_clock::now)) {
    for (auto wait = FDelay.First; wait < FDelay.Longest && FMostStrikes < StrikesBound;
         wait *= 2) {
        ++FMostStrikes;
    }
}

std::chrono::milliseconds TWrongTokenDelays::Failed(const QHostAddress& client) {
    const TTime now = FClock();
    auto found = FClients.find(client);
    if (found == FClients.end()) {
        MakeRoom(now);
        found = FClients.insert(client, TClient{});
    }
    found->Strikes = std::min(Remaining(*found, now) + 1, FMostStrikes);
    found->Last = now;
    std::chrono::milliseconds wait = FDelay.First;
    for (int strike = 1; strike < found->Strikes && wait < FDelay.Longest; ++strike) {
        wait *= 2;
    }
    return std::min(wait, FDelay.Longest);
}

int TWrongTokenDelays::Remaining(const TClient& client, TTime now) const {
    if (FDelay.Forget <= std::chrono::milliseconds::zero()) {
        return 0;
    }
    const auto forgotten = (now - client.Last) / FDelay.Forget;
    return int(std::max<decltype(forgotten)>(0, client.Strikes - forgotten));
}

void TWrongTokenDelays::MakeRoom(TTime now) {
    if (std::size_t(FClients.size()) < MaxClients) {
        return;
    }
    for (auto client = FClients.begin(); client != FClients.end();) {
        client = Remaining(*client, now) == 0 ? FClients.erase(client) : std::next(client);
    }
    if (std::size_t(FClients.size()) < MaxClients) {
        return;
    }
    const auto quietest = std::min_element(
        FClients.begin(), FClients.end(),
        [](const TClient& one, const TClient& other) { return one.Last < other.Last; });
    FClients.erase(quietest);
}

}  // namespace app
