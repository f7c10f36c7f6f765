// The request side of a step: the fold planner and its application on a long history, and the
// whole request body built from an agent holding a 2 MB history.
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/context/history_fold.h"
#include "agent/request_body.h"

#include <benchmark/benchmark.h>

namespace {

using namespace quarnel;

// A person's prompt, then call and result pairs, then an answer: `messages` messages in all.
std::vector<ai::ChatMessage> bench_history(size_t messages, size_t result_bytes)
{
    std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"fix the build"}}}};
    for (size_t i = 0; history.size() + 2 < messages; ++i) {
        const std::string id = "call_" + std::to_string(i);
        history.push_back({ai::Role::Assistant,
                           {ai::TextBlock{"looking"}, ai::ToolUseBlock{id, "read", "{\"path\":\"src/f" + std::to_string(i) + ".rs\"}", ""}}});
        history.push_back({ai::Role::User, {ai::ToolResultBlock{id, std::string(result_bytes, 'r'), false}}});
    }
    history.push_back({ai::Role::Assistant, {ai::TextBlock{"done"}}});
    return history;
}

void BM_FoldPlan10000(benchmark::State& state)
{
    const std::vector<ai::ChatMessage> history = bench_history(10000, 400);
    const agent::FoldInputs in{.estimate_tokens = 1'000'000, .threshold = 100'000, .basis = 30'000};
    for (auto _ : state)
        benchmark::DoNotOptimize(agent::fold_plan_compute(history, in));
}
BENCHMARK(BM_FoldPlan10000)->Unit(benchmark::kMillisecond);

void BM_FoldApply10000(benchmark::State& state)
{
    const std::vector<ai::ChatMessage> original = bench_history(10000, 400);
    const agent::FoldInputs in{.estimate_tokens = 1'000'000, .threshold = 100'000};
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ai::ChatMessage> history = original;
        state.ResumeTiming();
        benchmark::DoNotOptimize(agent::fold_history_for_request(history, in));
    }
}
BENCHMARK(BM_FoldApply10000)->Unit(benchmark::kMillisecond);

void BM_RequestBodyBuild2MB(benchmark::State& state)
{
    agent::AgentState agent;
    agent.account_text = "deepseek";
    agent.model = "deepseek-flash";
    agent.history = bench_history(1000, 4000); // about 2 MB
    agent::agent_turn_scratch(agent).assembly.fold_setting = 0; // measure the body, not a fold
    for (auto _ : state)
        benchmark::DoNotOptimize(agent::request_body_build(agent, ai::WireDialect::ChatCompletions, false, false));
}
BENCHMARK(BM_RequestBodyBuild2MB)->Unit(benchmark::kMillisecond);

} // namespace
