// A turn's preparation over a long history: the growers of the families offered on demand (ssh,
// gh, json_query, Linear, lean_check) and the history tests the tool list asks, run once per new
// message of the person, at 100, 1,000 and 10,000 turns. None of the families is mentioned, so a
// whole-history reading would read everything every time; the cost must stay flat in the turns.
// The whole request is measured too, beside the writing of its body alone: what a request costs
// beyond its body must not grow with the history either.
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/attachment_rules.h"
#include "agent/prompt_cache_profile.h"
#include "agent/request_body.h"
#include "agent/run/attachment_passes.h"
#include "agent/run/loop_opening.h"
#include "agent/tool_families.h"
#include "lean/answer_checks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace quarnel;

// One turn: the person's words, an answer that runs a command, and its result.
template <class History>
void turn_append(History& history, size_t n)
{
    const std::string file = "src/module_" + std::to_string(n) + ".cpp";
    history.push_back({ai::Role::User, {ai::TextBlock{"Please look at " + file + " and make the build pass; "
                                                      "the failing check prints a long error about templates."}}});
    history.push_back({ai::Role::Assistant,
                       {ai::TextBlock{"I will read the file and run the build to see the error first."},
                        ai::ToolUseBlock{"call_" + std::to_string(n), "bash",
                                         "{\"command\":\"make -C build " + file + ".o\"}", ""}}});
    history.push_back({ai::Role::User, {ai::ToolResultBlock{"call_" + std::to_string(n), "ok: built " + file, false}}});
}

void prepare(agent::HistoryToolFamilyGrowers& growers, std::vector<ai::OfferedToolRow>& offered)
{
    growers.turn_running = false;
    growers.linear_wanted = true;
    for (const std::string_view family : {"ssh", "gh", "json_query", "linear"})
        benchmark::DoNotOptimize(growers.grow(family, offered, false));
    benchmark::DoNotOptimize(growers.grow("lean", offered, true));
    for (const std::string_view what : {"ssh", "github", "json"})
        benchmark::DoNotOptimize(growers.history_mentions(what));
}

void BM_TurnPrepare(benchmark::State& state)
{
    agent::LEAN_MENTION_TEST.set(
        [](std::span<const ai::ChatMessage> messages) { return lean::lean_mentioned_in_messages(messages); });
    const size_t turns = static_cast<size_t>(state.range(0));
    // Each timed step adds the person's next message; after a tenth of its length the history goes
    // back to its size untimed (and is read again whole, as a shorter history is), so the size stays
    // near `turns`. The storage is reserved: it does not move.
    const size_t STEPS_PER_ROUND = std::max<size_t>(16, turns * 3 / 10);
    std::vector<ai::ChatMessage> history;
    history.reserve(turns * 3 + STEPS_PER_ROUND + 1);
    for (size_t n = 0; n < turns; ++n)
        turn_append(history, n);
    const size_t base = history.size();
    agent::HistoryToolFamilyGrowers growers(&history);
    std::vector<ai::OfferedToolRow> offered = {{"bash", "Run a command.", "{}"}, {"read", "Read a file.", "{}"}};
    prepare(growers, offered);
    size_t step = 0;
    for (auto _ : state) {
        if (++step == STEPS_PER_ROUND) {
            state.PauseTiming();
            history.resize(base);
            prepare(growers, offered);
            step = 0;
            state.ResumeTiming();
        }
        history.push_back({ai::Role::User, {ai::TextBlock{"And now the tests in tests/unit, please."}}});
        prepare(growers, offered);
    }
    if (agent::tool_offered(offered, "lean_check") || agent::tool_offered(offered, "linear_search"))
        state.SkipWithError("a family was offered that the history never mentions");
    state.counters["messages"] = static_cast<double>(base);
}
BENCHMARK(BM_TurnPrepare)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// An agent in an interactive session: the provider reported the size of the last request, the
// tools are offered, and each timed step is the person's next message and its request built.
struct SessionAgent {
    agent::AgentState agent;
    size_t base = 0;

    // One request built and sent, as the exchange does once it goes out.
    std::optional<agent::BuiltRequest> request()
    {
        std::optional<agent::BuiltRequest> built =
            agent::request_body_build(agent, ai::WireDialect::ChatCompletions, false, false);
        agent::cache_break_request_sent(agent::agent_turn_scratch(agent).assembly.cache_break);
        return built;
    }

    explicit SessionAgent(size_t turns)
    {
        agent::LEAN_MENTION_TEST.set(
            [](std::span<const ai::ChatMessage> messages) { return lean::lean_mentioned_in_messages(messages); });
        agent.account_text = "deepseek";
        agent.model = "deepseek-flash";
        agent.history.reserve(turns * 3 + std::max<size_t>(16, turns * 3 / 10) + 1);
        for (size_t n = 0; n < turns; ++n)
            turn_append(agent.history, n);
        base = agent.history.size();
        agent::RequestAssemblyState& assembly = agent::agent_turn_scratch(agent).assembly;
        assembly.tools.offered_tools = {{"bash", "Run a command.", "{}"}, {"read", "Read a file.", "{}"}};
        assembly.fold_setting = 0;
        assembly.last_input_tokens = 20'000;
    }
};

void BM_RequestBuild(benchmark::State& state)
{
    const size_t turns = static_cast<size_t>(state.range(0));
    SessionAgent session(turns);
    agent::AgentState& agent = session.agent;
    const size_t STEPS_PER_ROUND = std::max<size_t>(16, turns * 3 / 10);
    (void)session.request();
    size_t step = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        if (++step == STEPS_PER_ROUND) {
            state.PauseTiming();
            agent.history.resize(session.base);
            (void)session.request();
            step = 0;
            state.ResumeTiming();
        }
        agent.history.push_back({ai::Role::User, {ai::TextBlock{"And now the tests in tests/unit, please."}}});
        const std::optional<agent::BuiltRequest> built = session.request();
        if (!built) {
            state.SkipWithError("no request was built");
            break;
        }
        bytes += built->body.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["messages"] = static_cast<double>(session.base);
    // The share of checks that knew the earlier messages untouched (all but the untimed rewinds').
    state.counters["proven"] = static_cast<double>(agent::agent_turn_scratch(agent).assembly.cache_break.proven_checks)
                               / static_cast<double>(std::max<uint64_t>(1, state.iterations()));
}
BENCHMARK(BM_RequestBuild)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The body alone, from the same parts: the figure the request's own cost is read against.
void BM_RequestBodyOnly(benchmark::State& state)
{
    const size_t turns = static_cast<size_t>(state.range(0));
    SessionAgent session(turns);
    agent::AgentState& agent = session.agent;
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"And now the tests in tests/unit, please."}}});
    const agent::RequestPrepareInputs in =
        agent::request_prepare_inputs(agent, ai::WireDialect::ChatCompletions, std::chrono::system_clock::now());
    agent::RequestAssemblyState& assembly = agent::agent_turn_scratch(agent).assembly;
    std::optional<uint32_t> lowered_cap;
    const agent::PreparedRequest prepared = agent::request_prepare(assembly, agent.model_record, in, lowered_cap);
    const agent::RequestParts parts =
        agent::request_parts_of(prepared, agent.model_record, agent.account_text, agent.history, nullptr);
    json::JsonWriter writer;
    size_t bytes = 0;
    for (auto _ : state) {
        if (!agent::request_body_write_into(writer, parts, ai::WireDialect::ChatCompletions, nullptr)) {
            state.SkipWithError("no body was written");
            break;
        }
        bytes += writer.buffer.size();
        benchmark::DoNotOptimize(writer.buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["messages"] = static_cast<double>(session.base);
}
BENCHMARK(BM_RequestBodyOnly)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same bodies written in turn into two buffers, as a request writes each body into the buffer
// the body before last used: the part of a request's build that is the body's own memory traffic.
void BM_RequestBodyOnlyTwoBuffers(benchmark::State& state)
{
    const size_t turns = static_cast<size_t>(state.range(0));
    SessionAgent session(turns);
    agent::AgentState& agent = session.agent;
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"And now the tests in tests/unit, please."}}});
    const agent::RequestPrepareInputs in =
        agent::request_prepare_inputs(agent, ai::WireDialect::ChatCompletions, std::chrono::system_clock::now());
    agent::RequestAssemblyState& assembly = agent::agent_turn_scratch(agent).assembly;
    std::optional<uint32_t> lowered_cap;
    const agent::PreparedRequest prepared = agent::request_prepare(assembly, agent.model_record, in, lowered_cap);
    const agent::RequestParts parts =
        agent::request_parts_of(prepared, agent.model_record, agent.account_text, agent.history, nullptr);
    json::JsonWriter writers[2];
    size_t bytes = 0;
    size_t turn = 0;
    for (auto _ : state) {
        json::JsonWriter& writer = writers[turn++ & 1];
        if (!agent::request_body_write_into(writer, parts, ai::WireDialect::ChatCompletions, nullptr)) {
            state.SkipWithError("no body was written");
            break;
        }
        bytes += writer.buffer.size();
        benchmark::DoNotOptimize(writer.buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["messages"] = static_cast<double>(session.base);
}
BENCHMARK(BM_RequestBodyOnlyTwoBuffers)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The opening's history scans of a turn's first request (the person clock's count, the attachment
// description pass and the attachment weight check), each timed step after the person's next
// message. The first 30 turns carry a picture each; the weight check keeps 20 of them. With the
// second argument 1 the kept finds are dropped before each step, so every scan reads the whole
// history, as each did before it kept its finds.
void BM_OpeningScans(benchmark::State& state)
{
    const size_t turns = static_cast<size_t>(state.range(0));
    const bool whole = state.range(1) != 0;
    SessionAgent session(turns);
    agent::AgentState& agent = session.agent;
    for (size_t n = 0; n < std::min<size_t>(30, turns); ++n) {
        ai::ImageBlock image;
        image.name = "shot_" + std::to_string(n) + ".png";
        image.bytes = std::make_shared<const std::string>(1024, 'p');
        agent.history[n * 3].blocks.push_back(std::move(image));
    }
    const auto scans = [&] {
        agent::opening_person_clock(agent);
        agent::attachment_description_pass(agent, ai::WireDialect::ChatCompletions);
        benchmark::DoNotOptimize(agent::attachment_budget_apply(agent));
    };
    const size_t STEPS_PER_ROUND = std::max<size_t>(16, turns * 3 / 10);
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"And now the tests in tests/unit, please."}}});
    scans();
    size_t step = 0;
    for (auto _ : state) {
        if (++step == STEPS_PER_ROUND) {
            state.PauseTiming();
            agent.history.resize(session.base);
            agent.history.push_back({ai::Role::User, {ai::TextBlock{"And now the tests in tests/unit, please."}}});
            scans();
            step = 0;
            state.ResumeTiming();
        }
        agent.history.push_back({ai::Role::User, {ai::TextBlock{"And now the tests in tests/unit, please."}}});
        if (whole)
            agent::agent_turn_scratch(agent).run.scans = {};
        scans();
    }
    agent::agent_turn_scratch(agent).run.pending_notices.clear();
    state.counters["messages"] = static_cast<double>(session.base);
}
BENCHMARK(BM_OpeningScans)->ArgsProduct({{100, 1000, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);

} // namespace
