/*
 * Checks the closures that link a running tool call with its batch: progress events go out tagged
 * with the id of their call, and stop requests come in. The forwarder turns an index into an id
 * and hands the event to the batch's sink. The stop checks read a shared flag when asked, along
 * with a lookup of single stopped calls. The last test runs a whole batch to show that the turn's
 * flag reaches a subagent host.
 */
#include "turn/worker_closures.h"

#include "agent/run/task_call.h"
#include "tests/turn/batch_fixture.h"
#include "turn/agent_tools.h"
#include "turn/tool_batch.h"

#include <gtest/gtest.h>

#include <set>

#include <thread>

using namespace quarnel;
using namespace quarnel::turn;

TEST(WorkerClosures, ForwarderTagsEventsWithTheirCallAndDropsStrayIndexes)
{
    std::vector<std::pair<std::string, agent::ProgressEvent>> seen;
    const BatchSink sink = [&](const BatchEvent& event) {
        // A failed ASSERT returns from the lambda, not from the test; the size check after the
        // calls then notices the event that was not recorded.
        ASSERT_EQ(event.kind, BatchEventKind::Progress);
        ASSERT_NE(event.inner, nullptr);
        seen.emplace_back(std::string(event.id), *event.inner);
    };
    NestedEventForwarder forward = nested_event_forwarder({"call_1", "call_2"}, sink);
    forward(1, agent::ProgressEvent{agent::ProgressText{"inner words"}});
    // Indexes count from 0, so with two ids 1 means call_2 and 2 is past the end: this event is
    // dropped.
    forward(2, agent::ProgressEvent{agent::ProgressText{"lost"}});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "call_2");
    EXPECT_EQ(seen[0].second, agent::ProgressEvent{agent::ProgressText{"inner words"}});

    // The front end's view: a nested event of that call.
    const agent::ProgressEvent inner{agent::ProgressText{"inner words"}};
    const std::optional<agent::ProgressEvent> view =
        batch_event_progress({.kind = BatchEventKind::Progress, .id = "call_2", .inner = &inner});
    ASSERT_TRUE(view);
    const auto* nested = std::get_if<agent::ProgressNested>(&view->value);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->id, "call_2");
    EXPECT_EQ(*nested->inner, inner);
}

// The sink's count is a plain size_t, so the forwarder must let one thread in at a time: 4 threads
// times 500 events make 2000, and overlapping increments could lose some.
TEST(WorkerClosures, ForwarderSerialisesThreads)
{
    size_t count = 0;
    const BatchSink sink = [&](const BatchEvent&) { ++count; };
    NestedEventForwarder forward = nested_event_forwarder({"a"}, sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                forward(0, agent::ProgressEvent{agent::ProgressText{"x"}});
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(count, 2000u);
}

TEST(WorkerClosures, StopChecksOfTheCallBody)
{
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::set<std::string, std::less<>> stopped{"b"};
    // Index 1 is b, stopped by its own id; index 5 has no id, so only the turn's flag can stop it.
    const auto check = call_stop_check(stop, [&](std::string_view id) { return stopped.contains(id); }, {"a", "b"});
    EXPECT_FALSE(check(0));
    EXPECT_TRUE(check(1));
    EXPECT_FALSE(check(5));
    stop->store(true);
    EXPECT_TRUE(check(0));
    EXPECT_TRUE(check(5));
    EXPECT_TRUE(turn_stopped_check(stop)());
    EXPECT_FALSE(turn_stopped_check(nullptr)());
}

// A subagent host that asks its progress sink whether to stop, before and after the turn stops.
struct StopAskingTaskHost final : agent::TaskToolHost {
    ai::http::SharedFlag turn_stop;
    // The answers before and after the flag is set. False, then true shows that the sink reads the
    // flag at each question.
    std::vector<bool> asked;
    std::expected<std::string, std::string> council_run(std::string_view, agent::TaskProgressSink&,
                                                        agent::TaskQueryHandle&) override
    {
        return std::unexpected("no council here");
    }
    std::optional<std::string> subagent_settings_get() override { return std::nullopt; }
    agent::TaskOutcome subagent_task_run(std::string_view, agent::TaskProgressSink& progress,
                                         agent::TaskQueryHandle&) override
    {
        asked.push_back(progress.stop_requested());
        turn_stop->store(true);
        asked.push_back(progress.stop_requested());
        return {.status = "ready", .text = "done"};
    }
    agent::TaskToolResult subagent_result_finish(const std::optional<std::string>&, std::string_view,
                                                 const agent::TaskOutcome& outcome) override
    {
        return agent::task_outcome_render(outcome);
    }
};

TEST(WorkerClosures, ASubagentSeesTheTurnStopThroughItsProgress)
{
    quarnel::turn::test::BatchFixture f;
    auto host = std::make_shared<StopAskingTaskHost>();
    // The same flag object as the fixture's agent holds, so the host's store stops the turn in the
    // middle of its own call.
    host->turn_stop = f.agent.stop;
    TASK_TOOL_HOST.set(host);
    f.message({{"task", R"({"prompt":"look around"})"}});
    const std::vector<ai::ToolResultBlock> results = f.run();
    // The host is global, so it is taken out before the checks: an ASSERT that returns early would
    // otherwise leave it to later tests.
    TASK_TOOL_HOST.set(nullptr);
    EXPECT_EQ(host->asked, (std::vector<bool>{false, true}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].is_error) << results[0].content;
}
