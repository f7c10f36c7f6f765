// The deadline wait: fires at a reached deadline, re-arms when another thread moves it, never
// waits past two seconds, one waiter per cell; and the wall clock.
#include "platform/deadline_timer.h"
#include "platform/wall_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quarnel::platform {
namespace {

using Clock = std::chrono::steady_clock;

int64_t now_seconds()
{
    // Deadlines are whole seconds. The division drops the rest, so 1999 ms becomes 1 and the
    // result can lie almost a second behind the clock.
    return static_cast<int64_t>(unix_time_millis() / 1000);
}

TEST(DeadlineTimer, ADeadlineAlreadyPastFiresAtOnce)
{
    auto cell = std::make_shared<DeadlineCell>();
    cell->deadline = now_seconds() - 10;
    auto timer = DeadlineTimer::create(cell);
    ASSERT_TRUE(timer);
    const auto start = Clock::now();
    EXPECT_TRUE(timer->wait());
    // Well below the two seconds of an idle wait, so only a deadline seen as reached passes.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

TEST(DeadlineTimer, NoDeadlineWaitsTwoSecondsAndSaysNotReached)
{
    // Zero and negative values both mean no deadline. Read as times long past, they would fire at
    // once.
    for (int64_t none : {int64_t{0}, int64_t{-5}}) {
        auto cell = std::make_shared<DeadlineCell>();
        cell->deadline = none;
        auto timer = DeadlineTimer::create(cell);
        ASSERT_TRUE(timer);
        const auto start = Clock::now();
        EXPECT_FALSE(timer->wait());
        const auto took = Clock::now() - start;
        // The lower bound leaves 100 ms of slack under the two seconds; the upper one allows for a
        // busy machine.
        EXPECT_GE(took, std::chrono::milliseconds(1900));
        EXPECT_LT(took, std::chrono::seconds(5));
    }
}

TEST(DeadlineTimer, AMovedDeadlineReArmsTheWaitingTimer)
{
    auto cell = std::make_shared<DeadlineCell>();
    auto timer = DeadlineTimer::create(cell);
    ASSERT_TRUE(timer);
    // The lambda copies the shared pointer, so the cell lives as long as the thread needs it.
    std::thread mover([cell] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Stored before the wake, so that the woken waiter finds the new deadline when it looks
        // again.
        cell->deadline = now_seconds() - 1;
        cell->wake();
    });
    const auto start = Clock::now();
    const bool reached = timer->wait();
    mover.join();
    EXPECT_TRUE(reached);
    // An unwoken wait would take two seconds; a woken one ends after about 200 ms.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1800));
}

TEST(DeadlineTimer, ASecondWaiterOnOneCellGetsNone)
{
    auto cell = std::make_shared<DeadlineCell>();
    auto first = DeadlineTimer::create(cell);
    EXPECT_TRUE(first);
    // `first` is still alive here, so the cell still has its waiter.
    EXPECT_FALSE(DeadlineTimer::create(cell));
    EXPECT_FALSE(DeadlineTimer::create(nullptr));
}

TEST(DeadlineTimer, TheWallClockCountsMillisecondsSince1970)
{
    const auto system = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const uint64_t ours = unix_time_millis();
    // The system clock was read first, so ours may not be smaller. The unsigned subtraction on the
    // next line relies on this order: a smaller value would wrap to a huge one.
    EXPECT_LE(static_cast<uint64_t>(system), ours);
    EXPECT_LT(ours - static_cast<uint64_t>(system), 1000u);
}

} // namespace
} // namespace quarnel::platform
