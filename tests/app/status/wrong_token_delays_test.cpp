#include "app/status/wrong_token_delays.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Delays of 100 ms doubling up to 2 s, each 10 s of quiet halving them again, on a clock the
// test moves.
class WrongTokenDelaysTest : public ::testing::Test {
protected:
    std::chrono::steady_clock::time_point now{};
    app::TWrongTokenDelays delays{{100ms, 2s, 10s}, [this] { return now; }};
    const QHostAddress guesser{QStringLiteral("192.0.2.66")};
    const QHostAddress monitor{QStringLiteral("192.0.2.3")};
};

// Each wrong token from an address doubles its delay up to the longest; quiet time brings it
// back down; another address pays nothing of it.
TEST_F(WrongTokenDelaysTest, GrowsPerAddressUpToTheLongestAndDecaysWithQuietTime) {
    const struct {
        std::chrono::milliseconds after;  // since the step before
        const QHostAddress& from;
        std::chrono::milliseconds delay;
    } steps[] = {
        {0ms, guesser, 100ms},
        {0ms, guesser, 200ms},
        {50ms, guesser, 400ms},
        {0ms, monitor, 100ms},
        {0ms, guesser, 800ms},
        {0ms, guesser, 1600ms},
        {0ms, guesser, 2s},
        {0ms, guesser, 2s},
        {0ms, guesser, 2s},
        // A wrong token every 10 s keeps it at the longest.
        {10s, guesser, 2s},
        {10s, guesser, 2s},
        // 30 s of quiet take three wrong tokens off: 800 ms, then 100 ms after a minute.
        {30s, guesser, 800ms},
        {60s, guesser, 100ms},
        {9999ms, guesser, 200ms},
        {100s, monitor, 100ms},
    };
    for (const auto& step : steps) {
        now += step.after;
        EXPECT_EQ(delays.Failed(step.from), step.delay)
            << step.from.toString().toStdString() << " at "
            << std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch())
                   .count();
    }
}

// Wrong tokens from ever new addresses cannot make it remember without end: it forgets the
// quietest, and still slows the address that goes on.
TEST_F(WrongTokenDelaysTest, RemembersABoundedNumberOfAddresses) {
    for (int i = 0; i < int(app::TWrongTokenDelays::MaxClients) * 3 / 2; ++i) {
        now += 1ms;
        delays.Failed(QHostAddress(quint32(0x0a000000 + i)));
        if (i % 100 == 0) {
            delays.Failed(guesser);
        }
    }
    EXPECT_EQ(delays.Remembered(), app::TWrongTokenDelays::MaxClients);
    EXPECT_EQ(delays.Failed(guesser), 2s);
    EXPECT_EQ(delays.Failed(QHostAddress(quint32(0x0a000000))), 100ms);
}

}  // namespace
