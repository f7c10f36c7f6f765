// The `session.progress` line of each kind of event, and a sink that stops after a failed write.
#include "rpc/serve/progress.h"
#include "agent/turn_event.h"

#include <gtest/gtest.h>

namespace quarnel::rpc {
namespace {

std::string line_of(const agent::ProgressEvent& event)
{
    json::JsonWriter w;
    if (!rpc_progress_item_write(w, event))
        return "<none>";
    const std::string_view head = R"~({"jsonrpc":"2.0","method":"session.progress","params":)~";
    EXPECT_TRUE(w.text().starts_with(head));
    return std::string(w.text().substr(head.size(), w.text().size() - head.size() - 1));
}

// Wraps an event as if it came from a nested task. Calling it on its own result gives two levels.
agent::ProgressEvent nested(agent::ProgressEvent inner)
{
    return agent::ProgressNested(std::string("task-1"), std::move(inner));
}

TEST(RpcProgress, EachEventKindHasItsNotification)
{
    // The two signatures differ only in subject: the fold one is written, the one left at its
    // default subject is not.
    agent::TurnSignature fold;
    fold.subject = agent::SignatureSubject::Fold;
    agent::TurnSignature turn;
    agent::ProgressPermission quick{"c1", "bash", "ls", true, "rule", 0, "matched", std::nullopt};
    const std::pair<agent::ProgressEvent, std::string_view> cases[] = {
        {agent::ProgressToolDone{"c1", "read", false, 0, std::nullopt, false, std::nullopt},
         R"~({"kind":"tool_done","id":"c1","name":"read","is_error":false})~"},
        {agent::ProgressToolDone{"c1", "read", true, 10, 7, true, "denied"},
         R"~({"kind":"tool_done","id":"c1","name":"read","is_error":true,"cost":7,"cost_partial":true,"reason":"denied"})~"},
        {agent::ProgressToolStart{"c2", "bash", R"~( {"command":"ls"} )~"},
         R"~({"kind":"tool_start","id":"c2","name":"bash","args": {"command":"ls"} })~"},
        {agent::ProgressToolStart{"c2", "bash", "{broken"}, R"~({"kind":"tool_start","id":"c2","name":"bash","args":"{broken"})~"},
        {agent::ProgressBudget{}, R"~({"kind":"budget"})~"},
        {agent::ProgressBudget{1, 2, std::nullopt, 4, agent::BudgetResetIn{30}, 9},
         R"~({"kind":"budget","requests_left":1,"requests_limit":2,"tokens_limit":4,"reset_in":30})~"},
        {quick, R"~({"kind":"permission","id":"c1","name":"bash","summary":"ls","decision":"allow","by":"rule","reason":"matched"})~"},
        {agent::ProgressRetry{2, 5, 1000, "busy"}, R"~({"kind":"retry","attempt":2,"of":5,"wait_ms":1000,"why":"busy"})~"},
        {agent::ProgressSteered{"go left"}, R"~({"kind":"steered","text":"go left"})~"},
        {agent::ProgressLean{}, "{}"},
        {agent::ProgressSignature{turn}, "<none>"},
        {agent::ProgressOutcome{}, "<none>"},
        {agent::ProgressInternal{3}, "<none>"},
        {nested(agent::ProgressText{"inner"}), "<none>"},
        {nested(nested(agent::ProgressSignature{fold})),
         R"~({"kind":"fold","signature":{"of":"fold","by":[],"ms":0,"input":0,"output":0}})~"},
    };
    for (const auto& [event, expected] : cases)
        EXPECT_EQ(line_of(event), expected);
}

TEST(RpcProgress, StepEndsCarryTheStopWordAndTheUsage)
{
    ai::Usage usage;
    usage.input = 12;
    usage.output = 5;
    usage.web_search_requests = 1;
    json::JsonWriter w;
    ASSERT_TRUE(rpc_progress_event_write(w, agent::TurnEvent::step_end(usage, uint8_t(ai::StopReason::ToolUse))));
    // The whole buffer is compared, so the order of the fields is fixed too. This usage has no
    // cost set: the line then carries cost_partial and no cost figure.
    EXPECT_EQ(w.buffer, R"~({"jsonrpc":"2.0","method":"session.progress","params":{"kind":"step_end","stop":"tool_use",)~"
                        R"~("usage":{"input":12,"output":5,"cache_read":0,"cache_write":0,"web_search_requests":1,)~"
                        R"~("cost_partial":true}}})~");
    // The writer is reused without being cleared by the test. A step with no stop reason still has
    // the stop field, with an empty word, so a client can rely on its presence.
    ASSERT_TRUE(rpc_progress_event_write(w, agent::TurnEvent::step_end(ai::Usage{}, ai::STOP_REASON_NONE)));
    EXPECT_TRUE(w.text().find(R"~("stop":"",)~") != std::string_view::npos) << w.text();
    // The start of a message has no line of its own, which the writer reports by returning false.
    EXPECT_FALSE(rpc_progress_event_write(w, agent::TurnEvent::message_started()));
}

TEST(RpcProgress, AfterAFailedWriteTheSinkWritesNothingMore)
{
    RpcProgressSink sink(std::make_shared<RpcOutput>(-1)); // no descriptor: every write fails
    sink.on_event(agent::TurnEvent::text("a"));
    // The failure must exist before its message is read on the next line.
    ASSERT_TRUE(sink.failure());
    const std::string first = sink.failure()->message();
    sink.note("later");
    sink.on_event(agent::TurnEvent::text("b"));
    // Both ways into the sink, note and on_event, are tried after the failure. The message must
    // still be the first one, so later calls do not replace the original cause.
    EXPECT_EQ(sink.failure()->message(), first);
}

} // namespace
} // namespace quarnel::rpc
