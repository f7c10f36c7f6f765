// The count of background writes a process waits on before it exits.
#include "platform/background_writes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quarnel::platform {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundWrites, DrainWaitsForAWriteStillRunningAndReturnsOnceItIsOver)
{
    // The count belongs to the whole process, so a mark left by an earlier test would spoil the
    // checks below.
    ASSERT_TRUE(background_writes_drain(0ms));
    std::atomic<bool> written = false;
    // Made before the thread starts, so the first drain sees it even if the writer has not run
    // yet.
    BackgroundWrite mark;
    std::thread writer([held = std::move(mark), &written]() mutable {
        std::this_thread::sleep_for(150ms);
        written = true;
        // `held` ends with the lambda, after the write.
    });
    EXPECT_FALSE(background_writes_drain(0ms));
    EXPECT_TRUE(background_writes_drain(5s));
    // The flag is set before `held` is destroyed, so a drain that returned true must find it set.
    EXPECT_TRUE(written.load());
    EXPECT_TRUE(background_writes_drain(0ms));
    writer.join();
}

TEST(BackgroundWrites, DrainGivesUpAtItsLimitAndAMovedFromMarkCountsOnce)
{
    std::atomic<bool> release = false;
    BackgroundWrite mark;
    // `mark` and `moved` both stay in scope to the end of the test, so the last drain also shows
    // that moved-from marks count for nothing.
    BackgroundWrite moved(std::move(mark));
    EXPECT_FALSE(background_writes_drain(0ms));
    std::thread stuck([held = std::move(moved), &release]() mutable {
        // Ends by itself after 100 rounds of 50 ms, about 5 s, so the join cannot hang.
        for (int i = 0; i < 100 && !release.load(); ++i)
            std::this_thread::sleep_for(50ms);
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(background_writes_drain(100ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);
    release = true;
    stuck.join();
    EXPECT_TRUE(background_writes_drain(0ms));
}

} // namespace
} // namespace quarnel::platform
