// The crew's background runner with real children (sh): answers delivered as notes, the
// person's stop honoured even while the queue is flooded with items of a finished task.
#include "session/task/crew_runner.h"
#include "session/task/task_driver.h"

#include "platform/signals.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace quarnel::session;


TaskCommand crew_sh(const std::string& script)
{
    TaskCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", script};
    return command;
}

TEST(CrewRunner, BackgroundAnswersBecomeNotesOneLaneAtATime)
{
    // The program ignores SIGPIPE from its start: a gone child's stdin gives EPIPE.
    quarnel::platform::sigpipe_ignore();
    const auto crew = crew_new(1, std::nullopt);
    CrewRunner runner;
    for (const char* id : {"a", "b"}) {
        (void)crew_register_background(*crew, id, id);
        runner.pending.push_back({id,
                                  crew_sh(std::string("printf '%s\\n' '{\"type\":\"text\",\"text\":\"from ") + id +
                                          "\"}'"),
                                  std::string("task")});
    }
    crew_launch_ready(runner, *crew);
    // One lane: the second job waits.
    EXPECT_EQ(runner.states.size(), 1u);
    EXPECT_EQ(runner.pending.size(), 1u);
    crew_thread_run(runner, *crew);
    const std::vector<CrewNote> notes = crew_take_notes(*crew);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].note, "<note from=\"quarnel\">subagent a (a) finished: <subagent_answer>\n[outcome: ready]\nfrom "
                             "a\n</subagent_answer></note>");
    EXPECT_EQ(notes[1].id, "b");
    EXPECT_EQ(crew->running_lanes->load(), 0u);
}

// However many items arrive for a task that has finished, the watchdog still runs: the person's
// stop reaches the running child while the flood goes on.
TEST(CrewRunner, AFloodOfItemsForAFinishedTaskDoesNotStarveTheWatchdog)
{
    // The program ignores SIGPIPE from its start: a gone child's stdin gives EPIPE.
    quarnel::platform::sigpipe_ignore();
    const auto crew = crew_new(2, std::nullopt);
    CrewRunner runner;
    runner.states.push_back(task_state_ended("finished"));
    runner.ids.push_back("old");
    (void)crew_register_background(*crew, "slow", "");
    runner.states.push_back(task_driver_start(crew_sh("exec sleep 30"), 1, std::string("task"), runner.queue));
    runner.ids.push_back("slow");
    ASSERT_TRUE(task_running(runner.states[1]));
    std::atomic<bool> flooding{true};
    std::atomic<bool> loop_ended{false};
    std::thread flood([&] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!loop_ended.load() && std::chrono::steady_clock::now() < give_up)
            (void)runner.queue->send({0, quarnel::agent::TaskEvent(quarnel::agent::TaskText{"x"})});
        flooding = false;
    });
    crew_mark_stopped(*crew, "slow");
    crew_thread_run(runner, *crew);
    const bool flood_still_going = flooding.load();
    loop_ended = true;
    flood.join();
    EXPECT_TRUE(flood_still_going);
    const std::vector<CrewNote> notes = crew_take_notes(*crew);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].note.find("was stopped by the person"), std::string::npos) << notes[0].note;
}

} // namespace
