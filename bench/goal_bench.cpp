// A standing goal's bookkeeping per turn: one settlement of a judged turn, and the judge's trail of
// a turn that made 500 tool calls (rendered newest first into the evidence budget).
#include "agent/goals/call_trail.h"
#include "agent/goals/goal_settle.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace quarnel;

void BM_GoalTurnSettle(benchmark::State& state)
{
    agent::GoalRequest request;
    request.text = "the parser accepts every file of the corpus";
    request.turns = 1000;
    // Kept const as the starting point: each iteration settles a fresh copy, so no settlement
    // builds on the one before. The report is not renewed; all iterations pass the same one.
    const agent::GoalState start = agent::goal_state_new(request);
    agent::GoalTurnReport report;
    report.verdict = agent::JudgeVerdict::NotYet;
    report.reason = "two files of the corpus still fail to parse";
    report.judge = {agent::VerdictJudge::Kind::Model, "judge-model"};
    report.judged = 1;
    report.calls = 12;
    report.hypothesis = "the lexer drops a byte after a tab";
    report.result = "test_lexer passes, test_corpus fails on 2 files";
    const agent::GoalTurnRun run;
    for (auto _ : state) {
        state.PauseTiming();
        agent::GoalState goal = start;
        state.ResumeTiming();
        benchmark::DoNotOptimize(agent::goal_turn_settle(goal, run, &report));
    }
}
BENCHMARK(BM_GoalTurnSettle)->Unit(benchmark::kMicrosecond);

// Builds 1000 messages, an assistant call followed by the user message with its result, tied
// together by the same id. They are built once, before the timed loop.
void BM_JudgeTrailOf500Calls(benchmark::State& state)
{
    std::vector<ai::ChatMessage> turn;
    for (int i = 0; i < 500; ++i) {
        ai::ChatMessage call{ai::Role::Assistant, {}};
        const std::string id = "call_" + std::to_string(i);
        // The names take turns: call_0 is bash, call_1 read, call_2 edit, call_3 bash again.
        call.blocks.push_back(ai::ToolUseBlock{id, i % 3 == 0 ? "bash" : i % 3 == 1 ? "read" : "edit",
                                               "{\"command\":\"cargo test -p parser -- case_" + std::to_string(i) +
                                                   "\",\"path\":\"src/lexer/mod" + std::to_string(i) + ".rs\"}",
                                               {}});
        turn.push_back(std::move(call));
        ai::ChatMessage result{ai::Role::User, {}};
        // Each result holds 416 bytes, so the 500 together hold 208,000, far above the 24576 given
        // to the renderer: the trail cannot take them whole. Every seventh result, from the first
        // on, has its last field set.
        result.blocks.push_back(ai::ToolResultBlock{id, std::string(400, 'o') + " test result: ok", i % 7 == 0});
        turn.push_back(std::move(result));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(agent::turn_calls_render(turn, 24576));
}
BENCHMARK(BM_JudgeTrailOf500Calls)->Unit(benchmark::kMicrosecond);

} // namespace
