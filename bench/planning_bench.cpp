// The schedule and plan arithmetic the agent runs on every turn: the next firing of a cron text
// (up to the whole search window of 3294 local days, for a text that never fires) and the
// model's `todo` call applied to a list of 50 steps.
#include "agent/planning/schedule_cron.h"
#include "agent/planning/todo_apply.h"
#include "state/env_source.h"
#include "state/zone/zone.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quarnel;

const state::Zone& planning_bench_zone()
{
    static const state::Zone zone = state::zone_build(state::InjectedEnv(state::InjectedEnv::Vars{{"TZ", "America/New_York"}}));
    return zone;
}

constexpr int64_t CRON_BENCH_AFTER = 1798761600; // 2027-01-01 00:00 UTC

struct CronCase {
    const char* name;
    const char* text;
};
// The 30th of February never comes, so the whole window is searched; the 29th of February comes
// once in four years; the five-minute text fires within minutes, each candidate minute converted
// from local time.
constexpr CronCase CRON_CASES[] = {
    {"never", "0 0 30 2 *"},
    {"leap_day", "0 9 29 2 *"},
    {"every_5_minutes", "*/5 * * * *"},
};

void BM_CronNextAfter(benchmark::State& state)
{
    const CronCase& c = CRON_CASES[state.range(0)];
    const std::optional<agent::CronSpec> spec = agent::schedule_cron_compile(c.text);
    if (!spec) {
        state.SkipWithError("the cron text does not compile");
        return;
    }
    const state::Zone& zone = planning_bench_zone();
    std::optional<int64_t> next;
    for (auto _ : state) {
        next = agent::cron_next_after(*spec, CRON_BENCH_AFTER, zone);
        benchmark::DoNotOptimize(next);
    }
    state.SetLabel(c.name);
    state.counters["days_ahead"] = next ? double(*next - CRON_BENCH_AFTER) / 86400 : -1;
}
BENCHMARK(BM_CronNextAfter)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

constexpr size_t TODO_BENCH_STEPS = 50;
const agent::TodoInstant TODO_BENCH_NOW = agent::TodoInstant{} + std::chrono::seconds(1000);

std::vector<agent::TodoItem> todo_bench_items(bool with_ids, size_t doing)
{
    std::vector<agent::TodoItem> items(TODO_BENCH_STEPS);
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].text = "step " + std::to_string(i + 1) + " of the plan: edit the parser and run its tests";
        if (with_ids)
            items[i].id = uint32_t(i + 1);
        items[i].state = i < doing ? agent::TodoState::Done : i == doing ? agent::TodoState::Doing : agent::TodoState::Todo;
        if (i > 0 && i % 5 == 0)
            items[i].after = std::vector<uint32_t>{uint32_t(i)};
    }
    return items;
}

// A fresh list given 50 new steps.
void BM_TodoApplyNew(benchmark::State& state)
{
    const std::vector<agent::TodoItem> items = todo_bench_items(false, 0);
    for (auto _ : state) {
        agent::TodoList list;
        std::expected<std::string, std::string> reply = agent::todo_apply(list, items, TODO_BENCH_NOW);
        if (!reply) {
            state.SkipWithError(reply.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_TodoApplyNew)->Unit(benchmark::kMicrosecond);

// The usual call: all 50 steps sent again by number, the doing step moving between two places.
void BM_TodoApplyRewrite(benchmark::State& state)
{
    agent::TodoList list;
    if (!agent::todo_apply(list, todo_bench_items(false, 0), TODO_BENCH_NOW)) {
        state.SkipWithError("the first list was refused");
        return;
    }
    const std::vector<agent::TodoItem> rewrites[2] = {todo_bench_items(true, 0), todo_bench_items(true, 1)};
    size_t turn = 0;
    for (auto _ : state) {
        std::expected<std::string, std::string> reply = agent::todo_apply(list, rewrites[turn ^= 1], TODO_BENCH_NOW);
        if (!reply) {
            state.SkipWithError(reply.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_TodoApplyRewrite)->Unit(benchmark::kMicrosecond);

} // namespace
