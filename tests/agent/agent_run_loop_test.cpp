// Whole runs of the agent loop over recorded answers: the opening steps (hooks, the code index,
// the prompt counter, the per-run resets, the catalog-refresh worker, the window probe), the ends
// of a run after a tool step (stop check, context gate), empty answers, and the closing steps.
#include "agent/agent_loop.h"
#include "agent/turn_event.h"
#include "agent/exchange_failure.h"
#include "agent/agent_session.h"
#include "agent/harness_notes.h"
#include "agent/run/loop_opening.h"
#include "tests/agent/agent_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <fstream>
#include <thread>

namespace quarnel::agent {
namespace {

using quarnel::test::agent_for_replay;
using quarnel::test::AnswerEnd;
using quarnel::test::replay;
using quarnel::test::requests_of;
using RunEchoTools = quarnel::test::OkTools;

// Drives the agent loop over recorded provider answers and looks at what a run leaves behind: its
// result, the history, the number of requests, the status lines and the marks in the run state.
// The three answer builders make the recordings, and replay hands them out in order. Fakes for the
// hooks, the swarm, the tools and the history folding go into the agent or its run state before
// the run starts. Several tests run one agent more than once, because some state is reset at the
// opening of a run and some lives on. The arithmetic of the context gate is tested apart, without
// a run.
std::string text_answer(const std::string& text, AnswerEnd end = AnswerEnd::Stop, unsigned long long input = 5)
{
    return quarnel::test::anthropic_answer({text}, end, "", "", "", input);
}

// An answer that calls the read tool, so the loop takes a tool step and asks again. Tests that use
// it install a tool runner first. The input count is the prompt size that the context gate
// compares with its threshold.
std::string call_answer(const std::string& id, unsigned long long input = 5)
{
    return quarnel::test::anthropic_answer({"Looking."}, AnswerEnd::ToolCall, id, "read", "{\"path\":\"a\"}", input);
}

// An answer with no content at all.
std::string empty_answer()
{
    return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"model\":\"claude-x\","
           "\"usage\":{\"input_tokens\":5,\"output_tokens\":1}}}\n\n"
           "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
           "\"usage\":{\"output_tokens\":1}}\n\n"
           "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

struct RunRecorder final : TurnListener {
    std::vector<std::string> statuses;
    size_t histories = 0;
    void on_event(const TurnEvent& event) override
    {
        if (event.kind == TurnEventKind::Status)
            statuses.emplace_back(event.text_view());
        else if (event.kind == TurnEventKind::History)
            ++histories;
    }
};

// The fields are what the hooks will answer, set by the test before the run; reported collects
// what the loop tells them at the end, the answer with its token count. Left alone, the fake
// refuses no request and adds no context.
struct Hooks final : ExtensionHooks {
    PromptCheck answer;
    std::vector<std::string> contexts;
    std::vector<std::pair<std::string, uint64_t>> reported;
    PromptCheck check_prompt(std::string_view) override { return answer; }
    // No value lets the request through. A text forbids it and comes back inside the error of the
    // run.
    std::optional<std::string> refused_request;
    std::optional<std::string> check_request(std::string_view, size_t) override { return refused_request; }
    void report_answer(std::string_view text, uint64_t tokens) override { reported.emplace_back(text, tokens); }
    std::vector<std::string> context_texts() override { return contexts; }
    bool agy_needs_own_permissions() override { return false; }
};

// Records the calls in order, so {true, false} shows that the run announced itself at the start
// and signed off at the end.
struct Swarm final : SwarmMember {
    std::vector<bool> running;
    std::vector<std::string> posted;
    void set_running(bool on) override { running.push_back(on); }
    void post_answer(std::string_view text) override { posted.emplace_back(text); }
};

std::string run_text_of(const ai::ChatMessage& message)
{
    std::string text;
    for (const ai::ContentBlock& block : message.blocks)
        if (const auto* t = std::get_if<ai::TextBlock>(&block))
            text += t->text;
    return text;
}

// An extension that forbids the request ends the run before anything is sent, saying so.
TEST(AgentRunLoop, AnExtensionForbidsTheRequest)
{
    // An answer is recorded although none should be used: if the request did go out, the run would
    // succeed and the count of requests would show it.
    ProviderConnection connection = replay({text_answer("never")});
    AgentState agent = agent_for_replay();
    auto hooks = std::make_shared<Hooks>();
    hooks->refused_request = "not on this branch";
    agent.hooks = hooks;
    RunRecorder listener;
    const TurnResult result = agent_loop_run(agent, connection, "work", {}, listener);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(turn_error_text(result.error().error), "the request was forbidden by an extension: not on this branch");
    EXPECT_EQ(requests_of(connection), 0u);
}

TEST(AgentRunLoop, OpeningStepsAndClosingAroundAnAnswer)
{
    ProviderConnection connection = replay({text_answer("Done.", AnswerEnd::Stop, 40), text_answer("Again.")});
    AgentState agent = agent_for_replay();
    auto hooks = std::make_shared<Hooks>();
    hooks->contexts = {"context one"};
    agent.hooks = hooks;
    LoopRunState& run = agent_turn_scratch(agent).run;
    auto swarm = std::make_shared<Swarm>();
    run.swarm = swarm;
    int index_turns = 0;
    // Captures a local by reference, so the counter has to live as long as the agent may call
    // this.
    run.services->code_index_turn = [&] { ++index_turns; };
    // Starting from 5, the counter reads 6 after the first run, whose history holds two user
    // messages, and 7 after the second run adds one more.
    run.person_prompt_base = 5;
    std::vector<std::pair<std::string, std::string>> probes;
    // The answer ends up in the context gate: window known, 200000 tokens, threshold 80. The
    // window size is also copied to the services, as the checks below show.
    run.window_probe = [&](std::string_view account, std::string_view model) {
        probes.emplace_back(account, model);
        return WindowProbeAnswer{true, 200000, 80, false};
    };
    // Marks of an earlier run and the exchange's switches, all cleared at the opening.
    run.turn_record.todo_reminded = true;
    run.turn_record.reminder_counter = 4;
    run.lean_fixes_asked = 2;
    run.deep_note_sent = true;
    agent.observations.switches.config_update_choice = 2;
    agent.observations.switches.antigravity_recheck_done = true;
    // An effort chosen before the run waits here until the opening applies it to the agent: its
    // text, its level and whether it is pinned.
    run.turn_record.pending_effort = PendingEffort{"low", ai::EffortLevel::Low, true};

    RunRecorder listener;
    TurnResult result = agent_loop_run(agent, connection, "first prompt", {}, listener);
    ASSERT_TRUE(result.has_value()) << result.error().error.text;
    EXPECT_EQ(result->answer, "Done.");
    EXPECT_EQ(swarm->running, (std::vector<bool>{true, false}));
    EXPECT_EQ(swarm->posted, (std::vector<std::string>{"Done."}));
    ASSERT_EQ(hooks->reported.size(), 1u);
    EXPECT_EQ(hooks->reported[0].first, "Done.");
    // The count handed to the hooks is input plus output tokens of the whole result.
    EXPECT_EQ(hooks->reported[0].second, result->usage.input + result->usage.output);
    // The hooks' context goes in as a message of its own before the person's.
    ASSERT_EQ(agent.history.size(), 3u);
    EXPECT_EQ(run_text_of(agent.history[0]), "context one");
    EXPECT_EQ(run_text_of(agent.history[1]), "first prompt");
    EXPECT_EQ(index_turns, 1);
    {
        // The counter is shared state and is read under its lock. The block around it lets go of
        // the lock before the next run, which needs to update the same counter.
        const std::lock_guard hold(run.services->counter_lock);
        // The hooks' context is a user message in plain words too.
        EXPECT_EQ(run.services->prompt_counter, 6u);
    }
    EXPECT_TRUE(run.turn_started_at.has_value());
    EXPECT_EQ(probes, (std::vector<std::pair<std::string, std::string>>{{"anthropic", "claude-x"}}));
    EXPECT_TRUE(agent.context_gate.window_known);
    EXPECT_EQ(agent.context_gate.window, 200000u);
    EXPECT_EQ(agent.context_gate.threshold, 80u);
    EXPECT_EQ(run.services->context_window, 200000u);
    EXPECT_FALSE(run.turn_record.todo_reminded);
    EXPECT_EQ(run.turn_record.reminder_counter, 0u);
    EXPECT_EQ(run.lean_fixes_asked, 0u);
    EXPECT_FALSE(run.deep_note_sent);
    // This switch is not set back to 0: the 2 given before the run has become 6 after it.
    EXPECT_EQ(agent.observations.switches.config_update_choice, 6u);
    EXPECT_FALSE(agent.observations.switches.antigravity_recheck_done);
    EXPECT_EQ(agent.effort_text, "low");
    EXPECT_EQ(agent.model_record.effort, ai::EffortLevel::Low);
    EXPECT_TRUE(agent.effort_pinned);

    // A second run: the index is woken only the first time, the counter follows the person's
    // messages, and the probe is asked again (once per run).
    hooks->contexts.clear();
    result = agent_loop_run(agent, connection, "second prompt", {}, listener);
    ASSERT_TRUE(result.has_value()) << result.error().error.text;
    // Both runs have called the code index, once each.
    EXPECT_EQ(index_turns, 2);
    {
        const std::lock_guard hold(run.services->counter_lock);
        EXPECT_EQ(run.services->prompt_counter, 7u);
    }
    EXPECT_EQ(probes.size(), 1u) << "the probe is asked once per session until a catalog change";
}

TEST(AgentRunLoop, BlockedPromptEndsBeforeAnyRequest)
{
    ProviderConnection connection = replay({text_answer("never")});
    AgentState agent = agent_for_replay();
    auto hooks = std::make_shared<Hooks>();
    // A blocked prompt is no error. The text of the hook becomes the answer of a successful
    // result, with Blocked as the stop reason and no steps.
    hooks->answer = {ExtensionHooks::PromptCheck::Kind::Blocked, "not today"};
    // The context here and the extra text block passed to the run are there to show that neither
    // reaches the history when the prompt is blocked.
    hooks->contexts = {"context"};
    agent.hooks = hooks;
    auto swarm = std::make_shared<Swarm>();
    agent_turn_scratch(agent).run.swarm = swarm;
    RunRecorder listener;
    const TurnResult result = agent_loop_run(agent, connection, "hi", {ai::TextBlock{"block"}}, listener);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->answer, "not today");
    EXPECT_EQ(result->stop_reason, static_cast<uint8_t>(ai::StopReason::Blocked));
    EXPECT_EQ(result->steps, 0u);
    EXPECT_FALSE(result->came_back_empty);
    EXPECT_TRUE(agent.history.empty());
    EXPECT_EQ(requests_of(connection), 0u);
    // The swarm is told of the end on this early way out too; otherwise the member would go on
    // being shown as running.
    EXPECT_EQ(swarm->running, (std::vector<bool>{true, false}));
}

TEST(AgentRunLoop, RewrittenPromptIsTheOneSent)
{
    ProviderConnection connection = replay({text_answer("ok")});
    AgentState agent = agent_for_replay();
    auto hooks = std::make_shared<Hooks>();
    hooks->answer = {ExtensionHooks::PromptCheck::Kind::Rewritten, "rewritten prompt"};
    agent.hooks = hooks;
    RunRecorder listener;
    const TurnResult result = agent_loop_run(agent, connection, "original prompt", {}, listener);
    ASSERT_TRUE(result.has_value()) << result.error().error.text;
    ASSERT_FALSE(agent.history.empty());
    // The message is compared as a whole, so the original prompt must not be in it beside the
    // rewritten one.
    EXPECT_EQ(run_text_of(agent.history[0]), "rewritten prompt");
}

TEST(AgentRunLoop, NewestUserMessageSetsMarksAndTheDeepPath)
{
    // The opening and closing texts of the harness are what make this a `/deep` prompt, and the
    // line between them names the file. The case with plain words mentions the same path without
    // them and sets neither the mark nor the path.
    const std::string deep = std::string(harness_open::DEEP) + "Solve it.\nThe file for this problem: `.quarnel/deep/p.md`.\n"
        + std::string(harness_wrap::DEEP);
    struct Case {
        const char* name;
        std::string prompt;
        bool ultra;
        bool peer;
        std::optional<std::string> path;
    };
    // The last case has the words a peer letter begins with but no sender and no text after them,
    // so it counts as an ordinary prompt.
    const Case cases[] = {
        {"plain words", "look at .quarnel/deep/p.md", false, false, std::nullopt},
        {"a /deep prompt", deep, true, false, ".quarnel/deep/p.md"},
        {"a peer letter", "[quarnel peer message from x]\nhello", false, true, std::nullopt},
        {"peer head alone is too short", "[quarnel peer message", false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quarnel::test::TempDir dir;
        // The artifact exists, so that the `/deep` check stays quiet and the run ends at once.
        std::filesystem::create_directories(dir.path() / ".quarnel/deep");
        std::ofstream(dir.path() / ".quarnel/deep/p.md") << "model";
        ProviderConnection connection = replay({text_answer("ok")});
        AgentState agent = agent_for_replay();
        LoopRunState& run = agent_turn_scratch(agent).run;
        // The artifact path is relative, so the run must work in the directory where this case has
        // put the file.
        run.services->working_dir = dir.path();
        RunRecorder listener;
        const TurnResult result = agent_loop_run(agent, connection, c.prompt, {}, listener);
        ASSERT_TRUE(result.has_value()) << result.error().error.text;
        EXPECT_EQ(run.turn_record.ultra_note, c.ultra);
        EXPECT_EQ(run.turn_record.peer_message, c.peer);
        // The path lives only for the run.
        EXPECT_FALSE(run.deep_artifact_path.has_value());
        EXPECT_TRUE(listener.statuses.empty());
        EXPECT_EQ(requests_of(connection), 1u);
        if (c.path) {
            // Without the file the check asks once for it, naming the path.
            std::filesystem::remove(dir.path() / ".quarnel/deep/p.md");
            // Two answers are needed: the first ends without the file and brings the note, and the
            // second ends the run although the file is still missing, because the note is sent
            // once per run.
            ProviderConnection again = replay({text_answer("ok"), text_answer("still ok")});
            RunRecorder second;
            const TurnResult r2 = agent_loop_run(agent, again, c.prompt, {}, second);
            ASSERT_TRUE(r2.has_value()) << r2.error().error.text;
            EXPECT_EQ(requests_of(again), 2u);
            ASSERT_EQ(second.statuses.size(), 1u);
            EXPECT_EQ(second.statuses[0],
                      "deep artifact `" + *c.path + "` not written yet: asking the model to save it before ending");
        }
    }
}

// Waits (up to 30 s) for the catalog-refresh thread to finish; the loop only joins a finished one.
void wait_for_refresh(LoopRunState& run)
{
    // An ASSERT in a helper returns from the helper alone, so a missing worker is recorded as a
    // failure but the calling test goes on.
    ASSERT_TRUE(run.catalog_refresh_worker.has_value());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // This polls the flag and does not join. The thread stays in the run state for the next run to
    // pick up, which is what the test wants to see.
    while (!run.catalog_refresh_worker->cell->done.load()) {
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "the catalog-refresh thread did not finish within 30 s";
            return;
        }
        std::this_thread::yield();
    }
}

TEST(AgentRunLoop, CatalogRefreshRunsOnItsOwnThreadAndComesBack)
{
    // What the refresher touches outlives the agent, whose worker may still run at the end. Each
    // call waits for the test's release, so the worker is still out when its run ends: a thread
    // that finished during the run's exchange would be joined there already.
    std::vector<std::string> accounts;
    // Taken on the thread that runs the loop, to compare with the thread on which the refresher
    // finds itself.
    const std::thread::id loop_thread = std::this_thread::get_id();
    bool other_thread = false;
    // Written by the test while a worker may read it, hence atomic. The plain variables accounts
    // and other_thread are written by the worker, and the test reads them after it has seen the
    // done flag.
    std::atomic<bool> report_change = true;
    std::atomic<int> released = 0;
    int probes = 0;
    ProviderConnection connection = replay({text_answer("one"), text_answer("two"), text_answer("three")});
    AgentState agent = agent_for_replay();
    LoopRunState& run = agent_turn_scratch(agent).run;
    run.catalog_refresher = [&](std::string_view account) {
        accounts.emplace_back(account);
        other_thread = std::this_thread::get_id() != loop_thread;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The list has grown by one before this wait, so call number n is held until released
        // reaches n. That is why the test sets it to 1, 2 and 3 in turn.
        while (released.load() < static_cast<int>(accounts.size())) {
            // The deadline turns a missing release into a failed test instead of a thread that
            // spins for good.
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "refresh " << accounts.size() << " was held for 30 s and never released";
                break;
            }
            std::this_thread::yield();
        }
        return report_change.load();
    };
    run.window_probe = [&](std::string_view, std::string_view) {
        ++probes;
        return WindowProbeAnswer{};
    };
    RunRecorder listener;
    ASSERT_TRUE(agent_loop_run(agent, connection, "a", {}, listener).has_value());
    // The callable has moved into the worker, so its absence here shows that the refresh is still
    // out. It comes back when a later run joins the finished thread.
    EXPECT_FALSE(run.catalog_refresher.has_value()) << "the thread holds the refresher while it runs";
    released = 1;
    wait_for_refresh(run);
    EXPECT_EQ(accounts, (std::vector<std::string>{"anthropic"}));
    EXPECT_TRUE(other_thread);
    EXPECT_EQ(probes, 1);

    // The next run joins the finished thread: the changed catalog makes the probe ask again; the
    // refresher goes out again on a new thread.
    report_change = false;
    // The first refresh has already returned true, so this run asks the probe again. The new value
    // of report_change is for the refresh that this run starts.
    ASSERT_TRUE(agent_loop_run(agent, connection, "b", {}, listener).has_value());
    EXPECT_EQ(probes, 2);
    released = 2;
    wait_for_refresh(run);
    EXPECT_EQ(accounts.size(), 2u);

    // A refresh that changed nothing leaves the probe's answer standing.
    ASSERT_TRUE(agent_loop_run(agent, connection, "c", {}, listener).has_value());
    // The third run has joined the second refresh, which reported no change, so the count of
    // probes stays at 2.
    EXPECT_EQ(probes, 2);
    // The third run has started a refresh as well. Without this release it would be held for its
    // 30 seconds and then record a failure.
    released = 3;
    wait_for_refresh(run);
    EXPECT_EQ(accounts.size(), 3u);
}

TEST(AgentRunLoop, StopCheckAndContextGateEndAfterAToolStep)
{
    struct Case {
        const char* name;
        bool stop_check;
        uint64_t threshold;
        bool ends;
        // How full the window was when the gate fired, not the threshold: the absolute gate at 5
        // tokens also reports 50, as 5 of 10 tokens are used.
        uint64_t percent;
    };
    // The tool step's prompt is 5 tokens, the window 10.
    const Case cases[] = {
        {"stop check answers true", true, 0, true, 0},
        {"gate at 50 percent", false, 50, true, 50},
        {"gate at 60 percent", false, 60, false, 0},
        {"absolute gate at 5 tokens", false, (uint64_t{1} << 63) | 5, true, 50},
        {"absolute gate at 6 tokens", false, (uint64_t{1} << 63) | 6, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderConnection connection = replay({call_answer("c1"), text_answer("after")});
        AgentState agent = agent_for_replay();
        agent_tool_runner_install(agent, std::make_shared<RunEchoTools>());
        LoopRunState& run = agent_turn_scratch(agent).run;
        std::vector<std::string> asked;
        // Installed for its own case alone, whose threshold of 0 keeps the gate out of play, so
        // that a run ends for one reason at a time.
        if (c.stop_check)
            run.stop_check = [&](std::string_view account, const ai::RateLimitSnapshot&) {
                asked.emplace_back(account);
                return true;
            };
        run.window_probe = [&](std::string_view, std::string_view) {
            // The probe is how the window and the threshold reach the gate; the loop asks it at
            // the opening, before the first request.
            return WindowProbeAnswer{true, 10, c.threshold, false};
        };
        RunRecorder listener;
        const TurnResult result = agent_loop_run(agent, connection, "go", {}, listener);
        ASSERT_TRUE(result.has_value()) << result.error().error.text;
        if (c.ends) {
            // The run ends after the tool step, so the stop reason is still that of the tool call
            // and there is no final answer. This is not an empty answer, and came_back_empty stays
            // false.
            EXPECT_EQ(result->stop_reason, static_cast<uint8_t>(ai::StopReason::ToolUse));
            EXPECT_EQ(result->answer, "");
            EXPECT_FALSE(result->came_back_empty);
            EXPECT_EQ(requests_of(connection), 1u);
        } else {
            EXPECT_EQ(result->answer, "after");
            EXPECT_EQ(requests_of(connection), 2u);
        }
        // The two kinds of end look alike in the result; these marks in the run state tell a
        // caller which one it was.
        EXPECT_EQ(run.stopped_by_check, c.stop_check);
        EXPECT_EQ(asked.size(), c.stop_check ? 1u : 0u);
        EXPECT_EQ(run.gate_fired, c.ends && !c.stop_check);
        EXPECT_EQ(run.gate_percent, c.percent);
    }
}

TEST(AgentRunLoop, ContextGateThresholds)
{
    constexpr uint64_t ABSOLUTE = uint64_t{1} << 63;
    // The percentage sits in the low 8 bits and the tokens above them: packed(500, 80) is 500 *
    // 256 + 80 = 128080. A plain 80 is therefore a percentage without a token limit.
    const auto packed = [](uint64_t tokens, uint64_t percent) { return (tokens << 8) | percent; };
    struct Case {
        const char* name;
        ContextGate gate;
        uint64_t prompt;
        bool fires;
    };
    // With both limits given, the smaller one counts. In a window of 1000, 80 percent is 800
    // tokens, so packed(500, 80) fires at 500 and packed(900, 80) at 800. If the window is unknown
    // the percentage cannot be worked out and the limit of 900 tokens is left. The last case would
    // overflow 64 bits if the prompt were simply multiplied by 100.
    const Case cases[] = {
        {"absolute alone, reached", {false, 0, ABSOLUTE | 1000}, 1000, true},
        {"absolute alone, below", {true, 100, ABSOLUTE | 1000}, 999, false},
        {"percent, reached", {true, 1000, 80}, 800, true},
        {"percent, below", {true, 1000, 80}, 799, false},
        {"percent with unknown window", {false, 1000, 80}, 100000, false},
        {"percent with window 0", {true, 0, 80}, 100000, false},
        {"percent 0", {true, 1000, 0}, 100000, false},
        {"tokens smaller than the percent", {true, 1000, packed(500, 80)}, 500, true},
        {"tokens smaller, below them", {true, 1000, packed(500, 80)}, 499, false},
        {"percent smaller than the tokens", {true, 1000, packed(900, 80)}, 800, true},
        {"percent smaller, below it", {true, 1000, packed(900, 80)}, 799, false},
        {"tokens with unknown window", {false, 1000, packed(900, 80)}, 900, true},
        {"tokens with unknown window, below", {false, 1000, packed(900, 80)}, 899, false},
        {"tokens without a percent", {true, 1000, packed(900, 0)}, 900, true},
        {"huge window does not wrap", {true, UINT64_MAX, 99}, UINT64_MAX / 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(context_gate_fires(c.gate, c.prompt), c.fires);
    }
}

TEST(AgentRunLoop, EmptyAnswerFromTheDelegateEndsTheRunAtOnce)
{
    ProviderConnection connection = replay({empty_answer(), text_answer("never")});
    AgentState agent = agent_for_replay();
    // The account makes the difference. With the one the fixture sets, an empty answer is followed
    // by another request, as the next test shows; here the second recording must stay unused.
    agent.account_text = "agy-cli";
    auto hooks = std::make_shared<Hooks>();
    agent.hooks = hooks;
    auto swarm = std::make_shared<Swarm>();
    agent_turn_scratch(agent).run.swarm = swarm;
    RunRecorder listener;
    const TurnResult result = agent_loop_run(agent, connection, "hi", {}, listener);
    ASSERT_TRUE(result.has_value()) << result.error().error.text;
    EXPECT_TRUE(result->came_back_empty);
    EXPECT_EQ(result->answer, "");
    EXPECT_EQ(result->stop_reason, static_cast<uint8_t>(ai::StopReason::EndTurn));
    EXPECT_EQ(requests_of(connection), 1u);
    // The hooks hear of the end even when the answer is empty, unlike the swarm.
    ASSERT_EQ(hooks->reported.size(), 1u);
    EXPECT_EQ(hooks->reported[0].first, "");
    EXPECT_TRUE(swarm->posted.empty()) << "an empty answer is not posted to the swarm";
    EXPECT_TRUE(listener.statuses.empty());
}

TEST(AgentRunLoop, ToolStepResetsTheEmptyAnswerCount)
{
    // The two empty answers are separated by a tool step. Each is therefore a first one and leads
    // to another request with the same status line; without the reset the later one would count as
    // the second in a row.
    ProviderConnection connection =
        replay({empty_answer(), call_answer("c1"), empty_answer(), text_answer("finally")});
    AgentState agent = agent_for_replay();
    agent_tool_runner_install(agent, std::make_shared<RunEchoTools>());
    RunRecorder listener;
    const TurnResult result = agent_loop_run(agent, connection, "hi", {}, listener);
    ASSERT_TRUE(result.has_value()) << result.error().error.text;
    EXPECT_EQ(result->answer, "finally");
    // Empty answers count as steps too, so four exchanges make four steps.
    EXPECT_EQ(result->steps, 4u);
    EXPECT_EQ(listener.statuses, (std::vector<std::string>{std::string(TEXT_EMPTY_ASKING_AGAIN),
                                                            std::string(TEXT_EMPTY_ASKING_AGAIN)}));
}

TEST(AgentRunLoop, StepLimitZeroGoesStraightToTheSummary)
{
    ProviderConnection connection = replay({text_answer("Nothing done yet.")});
    AgentState agent = agent_for_replay();
    // A limit of 0 allows no ordinary step, yet one request still goes out for the summary, and
    // that one is counted in the result.
    agent.model_record.steps = 0;
    RunRecorder listener;
    const TurnResult result = agent_loop_run(agent, connection, "work", {}, listener);
    ASSERT_TRUE(result.has_value()) << result.error().error.text;
    EXPECT_EQ(result->answer, "Nothing done yet.");
    EXPECT_EQ(result->steps, 1u);
    EXPECT_EQ(requests_of(connection), 1u);
    ASSERT_EQ(listener.statuses.size(), 1u);
    EXPECT_EQ(listener.statuses[0],
              "the limit on steps (0) is spent: the model sums up what is done and what is left — `steps` in "
              "settings.toml raises it");
    ASSERT_GE(agent.history.size(), 2u);
    // The note is searched for inside the first message instead of being compared with it, so
    // other text may stand beside it.
    EXPECT_NE(run_text_of(agent.history[0]).find(harness_note::STEP_LIMIT_SPENT), std::string::npos);
}

// The session's history folding: asked with the failure and the step.
struct Folding final : TurnServices {
    std::vector<std::pair<std::string, uint32_t>> seen; // the code (else the text) and the step
    bool go_on = true;
    // True tells the loop to go on. Otherwise the outcome carries the failure with which the run
    // is to end, here one with the text "folded".
    Result<FoldOutcome> overflow_fold(AgentState&, const TurnError& error, uint32_t step) override
    {
        seen.emplace_back(error.code.empty() ? error.text : error.code, step);
        if (go_on)
            return FoldOutcome{true, {}};
        return FoldOutcome{false, TurnFailure{TurnFailure::Kind::Exchange, TurnError::provider_text("folded"), 0}};
    }
};

TEST(AgentRunLoop, FoldingDecidesAfterTheSecondEmptyAnswer)
{
    for (const bool go_on : {true, false}) {
        SCOPED_TRACE(go_on ? "go on" : "end");
        // The first empty answer is asked again without the folding; the second is the one put to
        // it. The third recording is used if the folding says to go on.
        ProviderConnection connection = replay({empty_answer(), empty_answer(), text_answer("at last")});
        AgentState agent = agent_for_replay();
        auto folding = std::make_shared<Folding>();
        folding->go_on = go_on;
        agent_turn_scratch(agent).run.turn_services = folding;
        RunRecorder listener;
        const TurnResult result = agent_loop_run(agent, connection, "hi", {}, listener);
        // One call in both cases, made with the code of the failure and the number of the step at
        // which the second empty answer came.
        EXPECT_EQ(folding->seen, (std::vector<std::pair<std::string, uint32_t>>{{"empty_answer", 2}}));
        if (go_on) {
            ASSERT_TRUE(result.has_value()) << result.error().error.text;
            EXPECT_EQ(result->answer, "at last");
            EXPECT_EQ(result->steps, 3u);
            EXPECT_EQ(listener.statuses.size(), 2u);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().error.text, "folded");
            EXPECT_EQ(requests_of(connection), 2u);
        }
    }
}

TEST(AgentRunLoop, FailedExchangeEndsTheRunWhateverTheFoldingSays)
{
    for (const bool go_on : {true, false}) {
        SCOPED_TRACE(go_on ? "go on" : "end");
        // No recorded answer is left for the second step.
        ProviderConnection connection = replay({call_answer("c1")});
        AgentState agent = agent_for_replay();
        agent_tool_runner_install(agent, std::make_shared<RunEchoTools>());
        auto folding = std::make_shared<Folding>();
        folding->go_on = go_on;
        agent_turn_scratch(agent).run.turn_services = folding;
        RunRecorder listener;
        const TurnResult result = agent_loop_run(agent, connection, "hi", {}, listener);
        ASSERT_FALSE(result.has_value());
        ASSERT_EQ(folding->seen.size(), 1u);
        // The first step is the tool call and succeeds, so the failure belongs to step 2.
        EXPECT_EQ(folding->seen[0].second, 2u);
        // A folding that says to go on does not rescue a failed exchange: the run ends with the
        // error of the exchange itself. If the folding brings a failure of its own, that one takes
        // its place.
        if (go_on) {
            EXPECT_NE(result.error().error.text.find("the recorded answers have run out"), std::string::npos)
                << result.error().error.text;
        } else {
            EXPECT_EQ(result.error().error.text, "folded");
        }
    }
}

} // namespace
} // namespace quarnel::agent
