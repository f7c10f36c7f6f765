// The run's end tells the session's subagents to stop and waits a bounded time for them.
#include "tui/terminal_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quarnel::tui {
namespace {

using namespace std::chrono_literals;

// A stand-in for a subagent's runner: it runs until its task is marked stopped (or `gives_up`
// passes), then reports its end as a runner does.
std::thread runner(session::Crew& crew, std::string id, std::chrono::milliseconds gives_up)
{
    (void)session::crew_register_background(crew, id, "look around");
    ++crew.crew_threads;
    return std::thread([&crew, id, gives_up] {
        const auto end = std::chrono::steady_clock::now() + gives_up;
        while (!session::crew_is_stopped(crew, id) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        session::crew_task_finished(crew, id, true, "cancelled");
        --crew.crew_threads;
    });
}

TEST(TasksWindDown, RunningSubagentsAreStoppedAndWaitedFor)
{
    const std::shared_ptr<session::Crew> crew = session::crew_new(std::nullopt, std::nullopt);
    std::thread one = runner(*crew, "t1", 10s);
    std::thread two = runner(*crew, "t2", 10s);
    EXPECT_TRUE(tasks_wind_down(*crew, 5000ms));
    EXPECT_TRUE(crew->stop_background.load());
    EXPECT_TRUE(session::crew_running_ids(*crew).empty());
    one.join();
    two.join();
}

TEST(TasksWindDown, ASubagentThatDoesNotEndInTimeIsLeftAfterTheLimit)
{
    const std::shared_ptr<session::Crew> crew = session::crew_new(std::nullopt, std::nullopt);
    // Registered as running, but nothing ends it: the wait gives up at its limit.
    (void)session::crew_register_background(*crew, "stuck", "never ends");
    EXPECT_FALSE(tasks_wind_down(*crew, 50ms));
    EXPECT_EQ(session::crew_running_ids(*crew), std::vector<std::string>{"stuck"});
    // An idle crew answers at once.
    const std::shared_ptr<session::Crew> idle = session::crew_new(std::nullopt, std::nullopt);
    EXPECT_TRUE(tasks_wind_down(*idle, 0ms));
}

} // namespace
} // namespace quarnel::tui
