#pragma once

#include <QHash>
#include <QHostAddress>
#include <chrono>
#include <cstddef>
#include <functional>

namespace app {

// How long the answer to a wrong token waits, so that one address cannot try tokens at speed.
struct TWrongTokenDelay {
    // The first wrong token's answer waits this long, each next one from the same address twice
    // as long as the one before ...
    std::chrono::milliseconds First{100};
    // ... up to this: below the 5 seconds a connection may wait for its answer.
    std::chrono::milliseconds Longest{2000};
    // Each time this passes without a wrong token, the address's delay halves again.
    std::chrono::milliseconds Forget{10000};
};

// The wrong tokens each client address sent lately, and what they cost it. Only counts: the
// caller holds the answer for as long as it is told, without holding anything of other
// clients. Remembers a bounded number of addresses.
class TWrongTokenDelays {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    // Without a clock, the steady clock.
    explicit TWrongTokenDelays(TWrongTokenDelay delay = {}, TClock clock = {});

    // Counts a wrong token from the address; returns how long its answer waits.
    std::chrono::milliseconds Failed(const QHostAddress& client);
    // How many addresses it remembers.
    std::size_t Remembered() const { return std::size_t(FClients.size()); }

    // Addresses beyond this many make room by forgetting the one quiet longest.
    static constexpr std::size_t MaxClients = 1024;

private:
    using TTime = std::chrono::steady_clock::time_point;
    struct TClient {
        // Wrong tokens not yet forgotten, at most those that reach the longest delay.
        int Strikes = 0;
        TTime Last;
    };

    // The strikes left once the quiet time since the last wrong token is taken off.
    int Remaining(const TClient& client, TTime now) const;
    void MakeRoom(TTime now);

    TWrongTokenDelay FDelay;
    TClock FClock;
    // Strikes that bring the longest delay: more would only be forgotten later.
    int FMostStrikes = 1;
    QHash<QHostAddress, TClient> FClients;
};

}  // namespace app
