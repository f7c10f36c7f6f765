// The calls' own stop flag: raised by the turn's stop and by the person's words sent now, the
// running call's wait ending within about a second for either, and the result of a call the
// words ended saying so while the turn itself is not stopped.
#include "tools/dispatch/exec_tool_call.h"
#include "tools/dispatch/tool_context.h"

#include "agent/side_inbox.h"
#include "platform/loopback_listener.h"
#include "tools/web/web_client.h"
#include "tools/web/web_state.h"
#include "tools/web/web_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::tools {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool raised(const CancelFlag& flag) { return flag && flag->load(); }

struct StopCase {
    const char* what;
    bool cut;    // the person sends the waiting words now
    bool stop;   // the front end stops the turn
    bool before; // ... before the calls start
};

// The calls' flag is raised by its senders themselves, before they return: the cut, and the stop
// as the front end that offered the cut raises it, asked while the calls run or before they start.
TEST(ToolCallStop, TheCallsFlagRisesForTheTurnsStopAndForWordsSentNow)
{
    const StopCase cases[] = {{"words sent now", true, false, false},
                              {"the turn stopped", false, true, false},
                              {"words sent before the calls", true, false, true},
                              {"the turn stopped before the calls", false, true, true},
                              {"neither", false, false, false}};
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        ToolContext context;
        const CancelFlag stop = std::make_shared<std::atomic<bool>>(false);
        const auto queue = std::make_shared<agent::PersonMessageQueue>();
        agent::steer_cut_offer(*queue);
        const auto send = [&] {
            if (c.cut) {
                (void)agent::steer_push(*queue, "look at the tests first", {});
                ASSERT_TRUE(agent::steer_cut_request(*queue));
            }
            if (c.stop)
                agent::steer_turn_stop(stop, queue.get());
        };
        if (c.before)
            send();
        {
            const ToolCallStopScope scope(context, stop, queue);
            ASSERT_NE(context.cancel, stop);
            if (!c.before) {
                EXPECT_FALSE(raised(context.cancel));
                send();
            }
            EXPECT_EQ(raised(context.cancel), c.cut || c.stop);
            EXPECT_EQ(tool_calls_cut(context), c.cut);
            // A command watches the turn's own stop alone.
            EXPECT_EQ(raised(tool_context_turn_stop(context)), c.stop);
            EXPECT_EQ(stop->load(), c.stop);
        }
        EXPECT_EQ(context.cancel, stop);
        EXPECT_FALSE(tool_calls_cut(context));
        // The batch lent its flag for its own time only.
        EXPECT_FALSE(queue->calls_flag);
    }
}

// The names of the process's threads as the system lists them.
std::vector<std::string> thread_names()
{
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name))
            names.push_back(name);
    }
    return names;
}

// Nothing looks at the flags on a clock: no thread of its own watches while the calls run.
TEST(ToolCallStop, NoThreadWatchesWhileTheCallsRun)
{
    ToolContext context;
    const CancelFlag stop = std::make_shared<std::atomic<bool>>(false);
    const auto queue = std::make_shared<agent::PersonMessageQueue>();
    agent::steer_cut_offer(*queue);
    const ToolCallStopScope scope(context, stop, queue);
    const std::vector<std::string> names = thread_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "quarnel-callcut"), 0);
}

// Without a queue, or with one no front end offered the cut on (a one-shot run, a subagent), the
// calls watch the turn's stop itself, which any raiser raises.
TEST(ToolCallStop, WithoutAnOfferedCutTheCallsWatchTheTurnsStopItself)
{
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "a queue without the offer" : "no queue");
        ToolContext context;
        const CancelFlag stop = std::make_shared<std::atomic<bool>>(false);
        const ToolCallStopScope scope(context, stop, queued ? std::make_shared<agent::PersonMessageQueue>() : nullptr);
        EXPECT_EQ(context.cancel, stop);
        EXPECT_EQ(tool_context_turn_stop(context), stop);
    }
}

// A loopback port that takes connections and never answers: the request waits for an answer.
class SilentPort {
public:
    SilentPort()
    {
        Result<platform::LoopbackListener> opened = platform::LoopbackListener::open(platform::AddressFamily::V4, 0);
        EXPECT_TRUE(opened) << opened.error().message();
        if (!opened)
            return;
        m_listener.emplace(std::move(*opened));
        if (Result<uint16_t> port = m_listener->local_port())
            m_port = *port;
    }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path); }

private:
    std::optional<platform::LoopbackListener> m_listener;
    uint16_t m_port = 0;
};

// web_fetch of a page whose server never answers: words sent now end the wait within about a
// second, the result says the words ended it, and the turn's stop stays down.
TEST(ToolCallStop, WordsSentNowEndAWebFetchThatWaitsOnAStalledServer)
{
    web::web_loopback_allowed.store(true);
    SilentPort server;
    ToolContext context;
    context.web = web::web_service_new(std::make_shared<web::WebState>([] { return web::WebConfig{}; }));
    const CancelFlag stop = std::make_shared<std::atomic<bool>>(false);
    const auto queue = std::make_shared<agent::PersonMessageQueue>();
    agent::steer_cut_offer(*queue);
    std::optional<ToolOutcome> outcome;
    std::optional<Clock::duration> cut_to_end;
    {
        const ToolCallStopScope scope(context, stop, queue);
        std::thread call([&] {
            outcome = exec_tool_call(context, "web_fetch", R"({"url":")" + server.url("/page") + R"("})");
        });
        std::this_thread::sleep_for(400ms); // the request is sent and waits for its answer
        EXPECT_FALSE(outcome.has_value());
        (void)agent::steer_push(*queue, "look at the tests first", {});
        ASSERT_TRUE(agent::steer_cut_request(*queue));
        const auto cut = Clock::now();
        call.join();
        cut_to_end = Clock::now() - cut;
    }
    web::web_loopback_allowed.store(false);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->is_error);
    EXPECT_EQ(outcome->text, TEXT_CALL_CUT_FOR_WORDS);
    EXPECT_LT(*cut_to_end, 2500ms);
    EXPECT_FALSE(stop->load());
}

// The turn's stop ends the same wait; its result is the tool's own, not the words' text.
TEST(ToolCallStop, TheTurnsStopEndsAWebFetchWithTheToolsOwnText)
{
    web::web_loopback_allowed.store(true);
    SilentPort server;
    ToolContext context;
    context.web = web::web_service_new(std::make_shared<web::WebState>([] { return web::WebConfig{}; }));
    const CancelFlag stop = std::make_shared<std::atomic<bool>>(false);
    const auto queue = std::make_shared<agent::PersonMessageQueue>();
    agent::steer_cut_offer(*queue);
    std::optional<ToolOutcome> outcome;
    {
        const ToolCallStopScope scope(context, stop, queue);
        std::thread call([&] {
            outcome = exec_tool_call(context, "web_fetch", R"({"url":")" + server.url("/page") + R"("})");
        });
        std::this_thread::sleep_for(400ms);
        agent::steer_turn_stop(stop, queue.get());
        call.join();
    }
    web::web_loopback_allowed.store(false);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->is_error);
    EXPECT_NE(outcome->text, TEXT_CALL_CUT_FOR_WORDS);
}

} // namespace
} // namespace quarnel::tools
