// Speed of the side panel's per-frame refresh on a 300×100 terminal: a frame whose panel is
// unchanged (the fingerprint matches: snapshot and hash only, no allocation), a frame where
// something shown changed (snapshot, hash and a full redraw into reused buffers), and the draw
// alone of a panel with every section filled.

#include "app/app_state.h"
#include "screen/side_panel.h"
#include "screen/side_panel_refresh.h"
#include "state/settings/permission_mode.h"
#include "app/errand_state.h"
#include "app/side_panel_state.h"
#include "app/models/models_state.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quarnel;

// Times three paths of the side panel against made-up data and a frozen clock. The two refresh
// benchmarks build an app state with `wide_session` and run the whole refresh on it, one leaving
// the state alone and one changing a figure before each call. The draw benchmark needs no app
// state: it fills a snapshot by hand and gives it straight to the drawing code. They share the
// escapes of `bench_roles`, and their wall times are offsets from WALL, so the panel's data is the
// same on every run.
constexpr uint64_t WALL = 1'800'000'000;
// Handed to the refresh as its wall clock. With a real clock, ages and countdowns could move
// between frames and make an unchanged panel look changed.
uint64_t bench_wall() { return WALL; }

screen::SidePanelRoles bench_roles()
{
    screen::SidePanelRoles roles;
    roles.text = "\x1b[37m";
    roles.heading = "\x1b[34m";
    roles.prompt = "\x1b[36m";
    roles.error = "\x1b[31m";
    roles.dim = "\x1b[2m";
    roles.selected = "\x1b[7m";
    roles.added = "\x1b[32m";
    roles.removed = "\x1b[35m";
    roles.advisor = "\x1b[95m";
    roles.warn = "\x1b[33m";
    roles.effort = {"\x1b[90m", "\x1b[91m", "\x1b[92m", "\x1b[93m", "\x1b[94m"};
    roles.reset = "\x1b[0m";
    // Set by hand, not computed from the escapes above, so editing one of them leaves this value
    // as it was.
    roles.fingerprint = 7;
    return roles;
}

std::unique_ptr<app::AppState> wide_session()
{
    auto state = std::make_unique<app::AppState>();
    state->side_panel_on = true;
    state->term_cols = 300;
    state->term_rows = 100;
    state->side_panel_widths = {52, 49, 25, 17};
    state->settings.sidebar = state::SidebarMode::Wide;
    state->session_title = "Make the parser accept trailing commas";
    state->current_account = "codex/work";
    state->current_model = "gpt-5";
    state->models->permission_mode = std::make_shared<state::PermissionModeCell>(0);
    state->context_window_known = true;
    state->context_window = 400'000;
    state->context_record = session::ContextFigures{400'000, 123'456, 0, 0, 0};
    state->settings.compact_at = 80;
    state->turn_usage_totals.input = 1'234'567;
    state->turn_usage_totals.output = 45'678;
    state->turn_usage_totals.cache_read = 900'000;
    state->session_cost = 123 * 10'000'000'000ULL;
    // The goal must be put in place first, as the next lines write through it.
    state->goal_state.active = agent::GoalView{};
    state->goal_state.active->text = "all parser tests pass";
    state->goal_state.active->turns = 20;
    state->goal_state.active->done = 7;
    accounts::UsageSnapshot row;
    row.account = "codex/work";
    row.read_at = WALL - 300;
    row.resets_held = 2;
    // The resets lie ahead of WALL: 7230 s is 2 h 0 min 30 s, and 400'000 s is 4 days 15 h 6 min
    // 40 s. The third window has no reset time.
    row.windows = {{true, WALL + 7230, "5h", 612, accounts::UsageWindowKind::W}, {true, WALL + 400'000, "7d", 305, accounts::UsageWindowKind::W}, {false, 0, "gpt-5", 40, accounts::UsageWindowKind::K}};
    state->errands->usage.snapshots = {row};
    return state;
}

void BM_PanelRefreshUnchanged(benchmark::State& bench)
{
    auto state = wide_session();
    const screen::SidePanelRoles roles = bench_roles();
    const app::Instant now = app::Instant{} + std::chrono::hours(1);
    // The first refresh draws the panel outside the timing. The generation is read only after it,
    // so that this draw does not count as a redraw in the check below.
    screen::side_panel_refresh_with(*state, roles, now, bench_wall);
    const uint64_t generation = state->side_panel->generation;
    for (auto _ : bench)
        screen::side_panel_refresh_with(*state, roles, now, bench_wall);
    if (state->side_panel->generation != generation)
        bench.SkipWithError("the unchanged panel was redrawn");
}
BENCHMARK(BM_PanelRefreshUnchanged);

void BM_PanelRefreshChanged(benchmark::State& bench)
{
    auto state = wide_session();
    const screen::SidePanelRoles roles = bench_roles();
    const app::Instant now = app::Instant{} + std::chrono::hours(1);
    uint64_t n = 0;
    // Consecutive frames must differ, or the loop would time the unchanged path. The count goes
    // 46'678, 45'678, 46'678 and so on, with five digits each time, so the text does not grow as
    // the run gets longer.
    for (auto _ : bench) {
        // A token count that the panel shows changes every frame.
        state->turn_usage_totals.output = 45'678 + (++n % 2) * 1000;
        screen::side_panel_refresh_with(*state, roles, now, bench_wall);
    }
    benchmark::DoNotOptimize(state->side_panel->generation);
}
BENCHMARK(BM_PanelRefreshChanged);

void BM_PanelDrawEverySection(benchmark::State& bench)
{
    app::SidePanelSnapshot s;
    s.widths = {52, 49, 25, 17};
    s.footer = true;
    // The same instant as WALL, from which the times below are counted: the calls began 12 s ago,
    // the first job 400 s ago.
    s.now = {WALL, 0};
    s.title = "Make the parser accept trailing commas";
    s.account = "codex/work";
    s.model = "gpt-5";
    s.effort_word = "high";
    s.mode_word = "ask";
    s.goal_state = 1;
    s.goal_turns = 7;
    s.goal_ceiling = 20;
    s.goal_objective = "all parser tests pass";
    s.goal_phase = "working";
    // Steps 0, 3, 6 and 9 get the flag, and the last field runs through 0 to 4, so the list mixes
    // its cases. The cast is needed because braces refuse to narrow an int.
    for (int i = 0; i < 12; ++i)
        s.todo.push_back({"step of the plan", {WALL - 65, 0}, 0, i % 3 == 0, static_cast<uint8_t>(i % 5)});
    for (int i = 0; i < 4; ++i)
        s.calls.push_back({"bash cargo test --all", "running the tests", "", {}, {WALL - 12, 0}});
    s.jobs = {{3, "npm run dev", 0, 0, {WALL - 400, 0}}, {4, "make", 1, 2, {WALL - 90, 0}}};
    s.window_known = true;
    s.window = 400'000;
    s.context_tokens = 123'456;
    s.fold_point = 80;
    s.index_state = 2;
    s.index_bytes = 25'000'000;
    s.index_files = 1234;
    s.memory_flag = 1;
    s.project_facts = 40;
    s.global_facts = 12;
    s.memory_changes = {2, 1, 0, 1, 0, 0};
    s.last_fact = "the project uses tabs";
    s.last_fact_at = WALL - 4000;
    s.tokens_in = 1'234'567;
    s.tokens_out = 45'678;
    s.tokens_cache_read = 900'000;
    s.cost = 123 * 10'000'000'000ULL;
    s.cost_state = 0;
    s.speed = 61.2f;
    s.speed_state = 1;
    std::vector<accounts::UsageSnapshot> rows(1);
    rows[0].account = "codex/work";
    rows[0].windows = {{true, WALL + 7230, "5h", 612, accounts::UsageWindowKind::W}, {true, WALL + 400'000, "7d", 305, accounts::UsageWindowKind::W}};
    s.usage_state = 0;
    // Holds a pointer to `rows`, not a copy, so `rows` has to outlive every draw in the loop.
    s.usage = app::PanelUsageBlock{std::nullopt, 1, false, 2, "codex/work", &rows, WALL};
    for (int i = 0; i < 10; ++i)
        s.files.push_back({"src/parser/expression_list.rs", 12, 3});
    s.git_state = 0;
    s.branch = "trailing-commas";
    s.modified = 3;
    s.staged = 1;
    s.pr_number = 812;
    // The checks add up: 7 passed and 2 pending make 9.
    s.checks_total = 9;
    s.checks_passed = 7;
    s.checks_pending = 2;
    s.peers_on = true;
    s.peers = {{"otter", 1, "reviewing", "reviewer", 1, 2, 1}, {"heron", 0, "", "", 0, 0, 0}};
    s.mcp_servers = {"github", "linear", "sentry"};
    s.mcp_calls = {12, 3};
    const screen::SidePanelRoles roles = bench_roles();
    // Both buffers live outside the loop, so later draws can reuse the storage the first one grew.
    std::vector<std::string> lines;
    std::vector<app::SidePanelTarget> targets;
    for (auto _ : bench)
        benchmark::DoNotOptimize(screen::side_panel_draw(s, roles, {100, 256, false}, lines, targets));
}
BENCHMARK(BM_PanelDrawEverySection);

} // namespace
