// What the agent loop learns of the context window after each exchange: the values the exchange's
// capability record gives (and the gate they set, at resolution and after the exchange), the window
// probe's path when the record gives none, the rate-limit snapshot reported after an exchange, and
// the agy connection's per-run preparation.
#include "agent/agent_loop.h"
#include "agent/turn_event.h"
#include "agent/model_resolve.h"
#include "agent/run/loop_opening.h"
#include "tests/agent/agent_fixture.h"
#include "accounts/usage/limit_registry.h"
#include "platform/wall_clock.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace quarnel::agent {
namespace {

using quarnel::test::AnswerEnd;
using quarnel::test::LoopHost;

// Follows token windows, prompt sizes and rate limits from an exchange into the agent's state and
// its events. The table tests call single helpers on values built by hand; the others run the
// whole loop against a loopback host or recorded answers. The window is held in the context gate
// and also in the services' copies: when a window stops being believed, the gate keeps its number
// with window_known false, while the copies drop to 0. A capability record has to be given to the
// connection before the run that is to use it.
constexpr ai::WireDialect CHAT = ai::WireDialect::ChatCompletions;

// Sets the window and nothing else, so a gate built from such a record has to take its threshold
// from elsewhere.
ai::capability::NativeFacts window_facts(uint64_t window)
{
    ai::capability::NativeFacts facts;
    facts.context_window = {ai::capability::TokenLimit::State::Known, window};
    return facts;
}

// A record with content but no window: it tells a record that is silent about the window apart
// from having no record.
ai::capability::NativeFacts context_effort_facts()
{
    ai::capability::NativeFacts facts;
    facts.efforts.state = ai::capability::ControlState::Controllable;
    facts.efforts.payload.names = {"low", "high"};
    return facts;
}

// The first entry of DIALECTS is chat completions, so the host's queued answers must be chat
// streams. Reordering that table would break these tests.
ProviderConnection chat_to(const LoopHost& host) { return quarnel::test::connect(test::DIALECTS[0], host); }

accounts::ResolvedCapabilities resolved_with(bool known, uint64_t window, accounts::ContextWindowHint hint, uint64_t observed)
{
    accounts::ResolvedCapabilities resolved;
    resolved.context_window_known = known;
    resolved.context_window = window;
    resolved.context_window_hint = hint;
    resolved.observed_input = observed;
    return resolved;
}

TEST(AgentLoopContext, ObservedValuesComeFromTheResolvedRecord)
{
    struct Case {
        const char* name;
        accounts::ResolvedCapabilities resolved;
        std::optional<ObservedContext> expected;
    };
    // The expected fields are the hinted window, the record's window, whether that one applies,
    // the largest prompt seen and the threshold. A result needs a window above 0 from one of the
    // two sources: a largest prompt of 300 alone gives nothing. The hint of 5000 counts only when
    // marked as applying; otherwise it is dropped and the record's 1000 stands alone.
    const Case cases[] = {
        {"a known window", resolved_with(true, 1000, {}, 300), ObservedContext{std::nullopt, 1000, true, 300, std::nullopt}},
        {"no window and no hint", resolved_with(false, 0, {}, 300), std::nullopt},
        {"a known window of 0", resolved_with(true, 0, {}, 0), std::nullopt},
        {"a hint that applies", resolved_with(false, 0, {true, 5000}, 10), ObservedContext{5000, 0, false, 10, std::nullopt}},
        {"a hint that does not apply", resolved_with(true, 1000, {false, 5000}, 0),
         ObservedContext{std::nullopt, 1000, true, 0, std::nullopt}},
        {"a hint of no tokens", resolved_with(false, 0, {true, 0}, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(observed_context_of(c.resolved), c.expected);
    }
}

TEST(AgentLoopContext, GateFollowsTheObservedValues)
{
    // 80 in the low eight bits with 250000 above them, 64000080 in all. A gate that kept only the
    // low byte would fail the comparison.
    constexpr uint64_t THRESHOLD = 80 | (uint64_t{250000} << 8);
    struct Case {
        const char* name;
        ObservedContext seen;
        ContextGate gate;
    };
    // A learned window above 0 is believed even though a prompt of 9000 went past its 4000. The
    // record's window is measured against the largest prompt: 1000 against 1000 still holds, 1001
    // does not. In that last case the gate still carries the 1000.
    const Case cases[] = {
        {"a learned window wins", {4000, 1000, true, 9000, std::nullopt}, {true, 4000, THRESHOLD}},
        {"a learned window of 0 does not", {0, 1000, true, 999, std::nullopt}, {true, 1000, THRESHOLD}},
        {"the record's window above every prompt", {std::nullopt, 1000, true, 999, std::nullopt}, {true, 1000, THRESHOLD}},
        {"the record's window equal to the largest prompt", {std::nullopt, 1000, true, 1000, std::nullopt},
         {true, 1000, THRESHOLD}},
        {"a prompt went past the record's window", {std::nullopt, 1000, true, 1001, std::nullopt},
         {false, 1000, THRESHOLD}},
        {"the record does not mark it as applying", {std::nullopt, 1000, false, 0, std::nullopt}, {false, 1000, THRESHOLD}},
        {"the record's window is 0", {std::nullopt, 0, true, 0, std::nullopt}, {false, 0, THRESHOLD}},
        {"the record's threshold replaces the gate's", {std::nullopt, 1000, true, 0, 90}, {true, 1000, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        // 777 is expected by no case, so a window the helper failed to replace is noticed. The
        // threshold, by contrast, starts at the value that must survive when the record gives
        // none.
        agent.context_gate = {true, 777, THRESHOLD};
        agent.services_context_window = 777;
        context_gate_from_observed(agent, c.seen);
        EXPECT_EQ(agent.context_gate, c.gate);
        // The services' copy has no flag beside it, so 0 is how it says that the window is not
        // known.
        EXPECT_EQ(agent.services_context_window, c.gate.window_known ? c.gate.window : 0);
    }
}

TEST(AgentLoopContext, ResolutionRefreshesTheGateFromItsRecord)
{
    struct Case {
        const char* name;
        ai::capability::NativeFacts facts;
        bool observed;
        ContextGate gate;
    };
    const Case cases[] = {
        {"a record with a window", window_facts(100000), true, {true, 100000, 80}},
        {"a record without a window leaves the model's", context_effort_facts(), false, {true, 50000, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is sent: the address is never reached.
        auto config = ai::provider::request_config_chat("sk-test", "http://127.0.0.1:9/v1/chat/completions");
        ASSERT_TRUE(config.has_value());
        ProviderConnection connection{HttpProvider{std::move(*config)}};
        // The key and the model match the agent's account \"openai\" and its model \"m\". The
        // record must be in place before the model is resolved, since that call reads it.
        quarnel::test::capabilities_give(connection, "openai", "m", c.facts);
        AgentState agent = quarnel::test::agent_for_dialect(test::DIALECTS[0]);
        // Both cases get the same limits, so the difference comes from the record alone: its
        // 100000 replaces the 50000 here, while the threshold of 80 stays in both.
        agent.model_limits = [](std::string_view, std::string_view) { return ContextWindowResult{true, 50000, 80, true}; };
        ASSERT_TRUE(agent_resolve_model(agent, connection, CHAT));
        EXPECT_EQ(agent.observations.context.has_value(), c.observed);
        EXPECT_EQ(agent.context_gate, c.gate);
        EXPECT_EQ(agent.services_context_window, c.gate.window);
    }
}

// Keeps the context gate as each tool batch finds it, that is after the exchange before it.
struct GateAtEachBatch final : ToolBatchRunner {
    std::vector<ContextGate> gates;
    std::vector<uint64_t> services_windows;
    // A batch runs only for an answer that calls a tool. Three exchanges with two tool calls
    // therefore give two readings, and the state after the last exchange must be read from the
    // agent once the run is over.
    std::vector<ai::ToolResultBlock> run(AgentState& agent, ProviderConnection&, std::span<const ai::ToolUseBlock> calls,
                                         TurnListener&) override
    {
        gates.push_back(agent.context_gate);
        // Reads through the run's services, so this runner works only inside a run that has set
        // them up.
        services_windows.push_back(agent_turn_scratch(agent).run.services->context_window);
        std::vector<ai::ToolResultBlock> results;
        for (const ai::ToolUseBlock& call : calls)
            results.push_back({call.id, "ok", false});
        return results;
    }
};

struct Silent final : TurnListener {
    void on_event(const TurnEvent&) override {}
};

TEST(AgentLoopContext, RecordWindowHoldsUntilAPromptGoesPastIt)
{
    // The prompts are 11, then 200000, then 11 tokens.
    LoopHost host({{200, test::chat_answer({"one"}, AnswerEnd::ToolCall, "c1", "read", "{}", 11)},
                   {200, test::chat_answer({"two"}, AnswerEnd::ToolCall, "c2", "read", "{}", 200000)},
                   {200, test::chat_answer({"done"}, AnswerEnd::Stop, "", "", "", 11)}});
    ProviderConnection connection = chat_to(host);
    quarnel::test::capabilities_give(connection, "openai", "m", window_facts(100000));
    AgentState agent = quarnel::test::agent_for_dialect(test::DIALECTS[0]);
    // The fixture sets no step limit for this agent, and the run needs three steps: two with tool
    // calls and the final answer.
    agent.model_record.steps = 10;
    auto tools = std::make_shared<GateAtEachBatch>();
    agent_tool_runner_install(agent, tools);
    // A probe that would say otherwise is overruled by the record's values.
    agent_turn_scratch(agent).run.window_probe = [](std::string_view, std::string_view) {
        return WindowProbeAnswer{true, 300000, 90, true};
    };
    Silent listener;
    const TurnResult result = agent_loop_run(agent, connection, "go", {}, listener);
    ASSERT_TRUE(result.has_value()) << result.error().error.text;
    EXPECT_EQ(result->answer, "done");
    ASSERT_EQ(tools->gates.size(), 2u);
    // The threshold stays the probe's: the record carries none.
    EXPECT_EQ(tools->gates[0], (ContextGate{true, 100000, 90}));
    EXPECT_EQ(tools->services_windows[0], 100000u);
    // The second prompt, 200000, went past the record's 100000. The gate keeps that number but no
    // longer believes it, and the services' copy falls to 0.
    EXPECT_EQ(tools->gates[1], (ContextGate{false, 100000, 90}));
    EXPECT_EQ(tools->services_windows[1], 0u);
    // The next exchange's record already knows the larger prompt: the window stays unbelieved.
    EXPECT_EQ(agent.context_gate, (ContextGate{false, 100000, 90}));
    EXPECT_EQ(agent_turn_scratch(agent).run.services->context_window, 0u);
    // Each exchange's prompt is kept as an accepted input (the dialect turn records it too).
    std::vector<uint64_t> accepted;
    // Folds equal neighbours into one, because one exchange can record its prompt twice: 11, 11,
    // 200000, 200000, 11, 11 becomes 11, 200000, 11. Comparing with just the last kept count
    // preserves the final 11, which dropping every duplicate would lose.
    for (const ObservationEntry& entry : agent.observations.observations)
        if (entry.observation.kind == ai::capability::CapabilityObservation::Kind::AcceptedInput
            && (accepted.empty() || accepted.back() != entry.observation.count))
            accepted.push_back(entry.observation.count);
    EXPECT_EQ(accepted, (std::vector<uint64_t>{11, 200000, 11}));
}

// Records the catalog learning a window on its worker thread.
struct Learning final : TurnServices {
    // Carries the values from the worker thread to the test, which waits on the future. A promise
    // can be set once; a second learning in the same run would make set_value throw.
    std::promise<std::tuple<std::string, std::string, uint64_t>> learned;
    Result<void> context_window_learn(const std::filesystem::path&, std::string_view account, std::string_view model,
                                      uint64_t prompt_size) override
    {
        // The views are copied into strings because the test reads them on another thread, after
        // this call may have returned.
        learned.set_value({std::string(account), std::string(model), prompt_size});
        return {};
    }
};

// Recorded answers bring no capability record, which leaves the window to the probe. The answer's
// prompt of 50 is then compared with the probe's window, and the mark decides what happens when
// the prompt is the larger.
TEST(AgentLoopContext, WithoutARecordTheProbeDecides)
{
    // The answer's prompt is 50 tokens.
    struct Case {
        const char* name;
        uint64_t window;
        bool mark;
        bool known_after;
        bool learns;
    };
    // 100 holds the prompt of 50 and stays known. 10 does not: marked, it loses its standing and
    // 50 is handed on to be learned; unmarked, it stays known as it is.
    const Case cases[] = {
        {"the probe's window holds the prompt", 100, true, true, false},
        {"a marked window below the prompt is learned afresh", 10, true, false, true},
        {"an unmarked window below the prompt stays", 10, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderConnection connection = quarnel::test::replay({quarnel::test::anthropic_answer({"fine"}, AnswerEnd::Stop, "", "", "", 50)});
        AgentState agent = quarnel::test::agent_for_replay();
        agent.catalog_dir = std::filesystem::path("/nonexistent/quarnel-catalog");
        // A reference into the agent's scratch, used to set the run up and read again after it, so
        // the loop must work on this same object.
        LoopRunState& run = agent_turn_scratch(agent).run;
        // Made anew for each case, since a promise gives out its future once and takes its value
        // once.
        auto learning = std::make_shared<Learning>();
        std::future<std::tuple<std::string, std::string, uint64_t>> learned = learning->learned.get_future();
        run.turn_services = learning;
        run.window_probe = [&](std::string_view, std::string_view) { return WindowProbeAnswer{true, c.window, 80, c.mark}; };
        // Values an earlier exchange left: each exchange starts without them.
        agent.observations.context = ObservedContext{std::nullopt, 1, true, 0, std::nullopt};
        Silent listener;
        const TurnResult result = agent_loop_run(agent, connection, "hi", {}, listener);
        ASSERT_TRUE(result.has_value()) << result.error().error.text;
        // The window of 1 set above must be gone. Had it survived, it would stand in the gate in
        // place of the probe's number.
        EXPECT_FALSE(agent.observations.context.has_value());
        EXPECT_EQ(agent.context_gate, (ContextGate{c.known_after, c.window, 80}));
        EXPECT_EQ(run.services->context_window, c.known_after ? c.window : 0);
        EXPECT_EQ(agent.services_context_window, c.known_after ? c.window : 0);
        if (c.learns) {
            // get() blocks until the worker has delivered, so it is called only for the case that
            // learns; in the others the wait would not end.
            EXPECT_EQ(learned.get(), std::make_tuple(std::string("anthropic"), std::string("claude-x"), uint64_t{50}));
        }
    }
}

TEST(AgentLoopContext, RateLimitSnapshotIsReportedWhenItHoldsACountOrThePercentFlag)
{
    struct Case {
        const char* name;
        ai::RateLimitSnapshot limits;
        bool reported;
    };
    // Starts from an empty snapshot and lets the case change it, so each row differs from
    // \"empty\" in a single field.
    const auto with = [](auto set) {
        ai::RateLimitSnapshot limits;
        set(limits);
        return limits;
    };
    // A count matters by being there, not by its size: 0 requests remaining is reported. A window
    // length or a reset time only describes a count, so neither is enough alone.
    const Case cases[] = {
        {"empty", {}, false},
        {"requests remaining", with([](auto& l) { l.requests_remaining = 0; }), true},
        {"requests limit", with([](auto& l) { l.requests_limit = 100; }), true},
        {"tokens remaining", with([](auto& l) { l.tokens_remaining = 5; }), true},
        {"tokens limit", with([](auto& l) { l.tokens_limit = 1000; }), true},
        {"percentages", with([](auto& l) { l.percent_based = 1; }), true},
        {"a window length alone", with([](auto& l) { l.window_seconds = 18000; }), false},
        {"a reset time alone", with([](auto& l) { l.reset = {ai::RateLimitReset::Kind::InSeconds, 30}; }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rate_limit_snapshot_reported(c.limits), c.reported);
    }
}

struct LimitEvents final : TurnListener {
    std::vector<ai::RateLimitSnapshot> limits;
    void on_event(const TurnEvent& event) override
    {
        // std::get throws if the payload has another type, so an event of this kind must always
        // carry a snapshot.
        if (event.kind == TurnEventKind::RateLimits)
            limits.push_back(std::get<ai::RateLimitSnapshot>(event.payload));
    }
};

// A chat answer whose stream says how much of the five-hour allowance is used.
std::string answer_with_usage(const std::string& text)
{
    const std::string answer = test::chat_answer({text});
    // The usage has to stand before the closing marker, which ends a chat stream. Searching from
    // the end finds the real marker even if the answer's text held the same words; with no marker
    // at all, the substr(done) below would throw.
    const size_t done = answer.rfind("data: [DONE]");
    return answer.substr(0, done)
        + "data: {\"type\":\"subscription_usage\",\"window\":{\"used_percent\":25,\"reset_at\":1900000000}}\n\n"
        + answer.substr(done);
}

TEST(AgentLoopContext, ExchangeReportsTheLimitsItsStreamGave)
{
    LoopHost host({{200, test::chat_answer({"Looking."}, AnswerEnd::ToolCall, "c1", "read", "{}")},
                   {200, answer_with_usage("done")}});
    ProviderConnection connection = chat_to(host);
    AgentState agent = quarnel::test::agent_for_dialect(test::DIALECTS[0]);
    agent.model_record.steps = 10;
    // Without a runner's result for the call in the first answer, the loop could not go on to the
    // second exchange, whose stream has the usage.
    agent_tool_runner_install(agent, std::make_shared<quarnel::test::OkTools>());
    LimitEvents listener;
    const TurnResult result = agent_loop_run(agent, connection, "go", {}, listener);
    ASSERT_TRUE(result.has_value()) << result.error().error.text;
    EXPECT_EQ(result->answer, "done");
    // Only the second exchange's stream carried limits.
    ASSERT_EQ(listener.limits.size(), 1u);
    // The stream gives 25 percent used, which becomes 750 remaining of a limit of 1000. The window
    // of 18000 seconds is five hours, and the reset is a point in time rather than a delay.
    ai::RateLimitSnapshot expected;
    expected.tokens_remaining = 750;
    expected.tokens_limit = 1000;
    expected.percent_based = 1;
    expected.window_seconds = 18000;
    expected.reset = {ai::RateLimitReset::Kind::At, 1900000000};
    EXPECT_EQ(listener.limits[0], expected);

    // Recorded answers hold no snapshot: nothing is reported.
    ProviderConnection recorded = quarnel::test::replay({quarnel::test::anthropic_answer({"fine"})});
    AgentState other = quarnel::test::agent_for_replay();
    LimitEvents quiet;
    ASSERT_TRUE(agent_loop_run(other, recorded, "hi", {}, quiet).has_value());
    EXPECT_TRUE(quiet.limits.empty());
}

// The answer's rate-limit headers are the connection's snapshot when the stream reported none, and
// each snapshot is the turn account's usage reading by the time its event arrives.
TEST(AgentLoopContext, ExchangeLimitsFromTheHeadersOrTheStreamBecomeTheAccountsReading)
{
    // Readings are looked up by account name through free functions, not through the agent, so
    // this test uses a name of its own to stay apart from other tests.
    const std::string account = "custom/loop-limits";
    LoopHost host({{200,
                    test::chat_answer({"Looking."}, AnswerEnd::ToolCall, "c1", "read", "{}"),
                    {{"x-ratelimit-remaining-tokens", "250"},
                     {"x-ratelimit-limit-tokens", "1000"},
                     {"x-ratelimit-reset-tokens", "1m"}}},
                   {200, answer_with_usage("done")}});
    ProviderConnection connection = chat_to(host);
    AgentState agent = quarnel::test::agent_for_dialect(test::DIALECTS[0]);
    agent.model_record.steps = 10;
    agent.account_text = account;
    agent_tool_runner_install(agent, std::make_shared<quarnel::test::OkTools>());
    struct Readings final : TurnListener {
        std::string account;
        std::vector<ai::RateLimitSnapshot> limits;
        std::vector<uint16_t> used;
        void on_event(const TurnEvent& event) override
        {
            if (event.kind != TurnEventKind::RateLimits)
                return;
            limits.push_back(std::get<ai::RateLimitSnapshot>(event.payload));
            // Asked for inside the event, because after the run only the latest reading would be
            // left to see. A missing reading becomes 0, which matches neither expected value.
            used.push_back(accounts::limit_registry_account_status(account, "", platform::unix_time_millis() / 1000)
                               .value_or(0));
        }
    } listener;
    listener.account = account;
    const TurnResult result = agent_loop_run(agent, connection, "go", {}, listener);
    // Comes before the first ASSERT, which would leave the test on failure with the account's
    // reading still in the registry.
    accounts::limit_registry_reset_account(account);
    ASSERT_TRUE(result.has_value()) << result.error().error.text;
    ASSERT_EQ(listener.limits.size(), 2u);
    // The header's \"1m\" becomes a delay of 60 seconds. The percent flag and the window length
    // stay unset, since these headers give plain counts.
    ai::RateLimitSnapshot from_headers;
    from_headers.tokens_remaining = 250;
    from_headers.tokens_limit = 1000;
    from_headers.reset = {ai::RateLimitReset::Kind::InSeconds, 60};
    EXPECT_EQ(listener.limits[0], from_headers);
    // The second answer's stream named its usage, which stands over its (absent) headers.
    EXPECT_EQ(listener.limits[1].percent_based, 1u);
    // The readings are thousandths used: 250 of 1000 remaining is 750, and 25 percent used is 250.
    // The second being lower shows that a new snapshot replaces the old one and is not merged into
    // a maximum.
    EXPECT_EQ(listener.used, (std::vector<uint16_t>{750, 250}));
}

TEST(AgentLoopContext, AgyRunDropsTheRequestItsOpenChildStillHeld)
{
    struct Case {
        const char* name;
        bool running;
        bool in_flight;
        bool in_flight_after;
        std::string cached_after;
    };
    // Dropping the request in flight also empties the cached one, and the child itself keeps
    // running. Without a child nothing is touched, not even a request marked as in flight.
    const Case cases[] = {
        {"open child with a request in flight", true, true, false, ""},
        {"open child without one keeps its cached request", true, false, false, "cached"},
        {"no child: nothing to prepare", false, true, true, "cached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgyCli agy;
        agy.child_running = c.running;
        agy.request_in_flight = c.in_flight;
        agy.cached_request = "cached";
        ProviderConnection connection{std::move(agy)};
        AgentState agent = quarnel::test::agent_for_replay();
        agent.account_text = "agy-cli";
        opening_connection_prepare(agent, connection);
        // The struct was moved into the connection, so the result must be read from there; the
        // local object no longer holds the state.
        const AgyCli& after = std::get<AgyCli>(connection.kind);
        EXPECT_EQ(after.request_in_flight, c.in_flight_after);
        EXPECT_EQ(after.cached_request, c.cached_after);
        EXPECT_EQ(after.child_running, c.running);
    }
}

} // namespace
} // namespace quarnel::agent
