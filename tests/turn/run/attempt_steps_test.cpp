// The steps around an attempt: retry pauses and the cancellable wait.
#include "turn/run/attempt_steps.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace quarnel;
using namespace quarnel::turn;

TEST(AttemptSteps, NetworkRetryPausesGrowToThirtySeconds)
{
    const uint64_t expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
    for (uint32_t n = 1; n <= 8; ++n)
        EXPECT_EQ(network_retry_pause_seconds(n), expected[n - 1]) << n;
    EXPECT_EQ(network_retry_pause_seconds(UINT32_MAX), 30u);
}

TEST(AttemptSteps, AWaitEndsSoonAfterACancel)
{
    std::atomic<bool> cancel{false};
    EXPECT_TRUE(turn_wait_cancellable(std::chrono::milliseconds(30), cancel));
    const auto started = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel.store(true);
    });
    EXPECT_FALSE(turn_wait_cancellable(std::chrono::seconds(20), cancel));
    canceller.join();
    // Seen within a slice (generous bound for a loaded machine; the wait asked for 20 s).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

} // namespace
