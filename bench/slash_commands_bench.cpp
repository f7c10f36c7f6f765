// Speed of the slash commands and the UI's upkeep around them: a built-in word dispatched
// (goal: at most 2 µs), a mistyped word with its suggestion (at most 50 µs), the main loop's next
// deadline (at most 1 µs, no allocation), one settings.toml transaction uncontended (at most
// 5 ms), the sessions list of a directory of 500 sessions (at most 50 ms) and `/rewind 1` over
// 10,000 messages and 1,000 recorded writes (at most 100 ms).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>

#include "agent/journal/live_session.h"
#include "bench/allocation_count.h"
#include "agent/journal/journal_writer.h"
#include "app/app_state.h"
#include "keys/slash_dispatch.h"
#include "session/worker/session_list.h"
#include "session/worker/session_rewind_job.h"
#include "state/hash/xxh64.h"
#include "tools/files/checkpoints.h"
#include "turn/run_install.h"
#include "turn/tool_batch.h"
#include "state/settings/change_cycle.h"
#include "tui/main_loop.h"

namespace {

using namespace quarnel;
namespace fs = std::filesystem;

// A scratch directory removed at the end of the run.
struct Scratch {
    fs::path path;
    Scratch()
    {
        std::random_device random;
        path = fs::temp_directory_path() / ("quarnel-bench-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path);
    }
    ~Scratch() { fs::remove_all(path); }
};

void dispatch_word(benchmark::State& state, const char* text)
{
    app::AppState app_state;
    size_t round = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(keys::slash_dispatch(app_state, text));
        // The answers pile up in the transcript: cleared now and then, so that it stays small.
        if (++round % 1024 == 0)
            app_state.transcript.clear();
    }
}

// A built-in word at rest: `/stop` with nothing running answers at once.
void BM_SlashBuiltinWord(benchmark::State& state) { dispatch_word(state, "/stop"); }
BENCHMARK(BM_SlashBuiltinWord);

// A typo: the nearest word of the whole table is looked for.
void BM_SlashMissWithSuggestion(benchmark::State& state) { dispatch_word(state, "/stahs"); }
BENCHMARK(BM_SlashMissWithSuggestion);

void BM_MainLoopNextDeadline(benchmark::State& state)
{
    const app::Instant now = std::chrono::steady_clock::now();
    tui::LoopClock clock{true, now - std::chrono::milliseconds(3), now + std::chrono::milliseconds(50),
                         now + std::chrono::milliseconds(300), now + std::chrono::seconds(2)};
    const uint64_t before = quarnel::bench::allocation_count();
    for (auto _ : state)
        benchmark::DoNotOptimize(tui::main_loop_next_deadline(clock, now));
    state.counters["allocations"] = double(quarnel::bench::allocation_count() - before);
}
BENCHMARK(BM_MainLoopNextDeadline);

// Lock, read, scan, parse, edit, render, write beside, check, rename, sync: each round changes
// the theme, so every round writes.
void BM_SettingsTransaction(benchmark::State& state)
{
    Scratch scratch;
    setenv("XDG_DATA_HOME", (scratch.path / "data").c_str(), 1);
    const fs::path config = scratch.path / "cfg";
    fs::create_directories(config);
    std::ofstream(config / "settings.toml") << "# mine\nsteps = 5\neffort = \"high\"\n[output]\nm1 = 4096\n";
    bool dark = false;
    for (auto _ : state) {
        dark = !dark;
        auto change = state::settings_change(config, [&](state::Settings& settings) {
            settings.theme = dark ? "dark" : "light";
        });
        if (!change)
            state.SkipWithError(change.error().message().c_str());
    }
    unsetenv("XDG_DATA_HOME");
}
BENCHMARK(BM_SettingsTransaction)->Unit(benchmark::kMicrosecond);

void BM_SessionsListOf500(benchmark::State& state)
{
    Scratch scratch;
    setenv("XDG_DATA_HOME", (scratch.path / "data").c_str(), 1);
    for (int i = 0; i < 500; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "20251203-%04d%02x", i, i % 256);
        agent::LiveSession session(scratch.path / (std::string(id) + ".jsonl"), "/w", "m1");
        (void)agent::session_record_messages(session, {{ai::Role::User, {ai::TextBlock{"hello " + std::to_string(i)}}}});
        (void)agent::session_close_journal(session);
    }
    const uint64_t now = agent::journal_now_ms();
    size_t rows = 0;
    for (auto _ : state) {
        const std::vector<session::SessionListRow> list = session::session_list_rows(scratch.path, "", now);
        rows = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["rows"] = double(rows);
    unsetenv("XDG_DATA_HOME");
}
BENCHMARK(BM_SessionsListOf500)->Unit(benchmark::kMillisecond);

// 2,500 turns of four messages each; every fifth turn the model writes two files (one new, one
// changed), 1,000 writes in all. The rewind goes back before the first message: every write is
// undone and the whole history cut.
void BM_RewindOver10000Messages(benchmark::State& state)
{
    Scratch scratch;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path dir = scratch.path / "work";
        fs::remove_all(dir);
        fs::create_directories(dir);
        agent::AgentState agent;
        std::shared_ptr<tools::ToolContext> context = turn::run_tool_context(dir, 0, 0);
        turn::tool_batch_install(agent, context, nullptr, {});
        for (int turn = 0; turn < 2500; ++turn) {
            context->checkpoints->current_step = session::next_person_sequence(agent.history);
            agent.history.push_back({ai::Role::User, {ai::TextBlock{"message " + std::to_string(turn)}}});
            agent.history.push_back({ai::Role::Assistant, {ai::ToolUseBlock{"c", "write", "{}", ""}}});
            agent.history.push_back({ai::Role::User, {ai::ToolResultBlock{"c", "ok"}}});
            if (turn % 5 == 0)
                for (const std::string& name : {"new-" + std::to_string(turn), "old-" + std::to_string(turn)}) {
                    if (name.starts_with("old-"))
                        std::ofstream(dir / name) << "before\n";
                    tools::checkpoint_take(*context->checkpoints, dir / name);
                    const std::string bytes = "written by the model " + name + "\n";
                    std::ofstream(dir / name) << bytes;
                    tools::checkpoint_mark_written(*context->checkpoints, dir / name, state::xxh64_of(bytes));
                }
            agent.history.push_back({ai::Role::Assistant, {ai::TextBlock{"done"}}});
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(session::session_rewind_job(agent, nullptr, session::REWIND_GO_BACK, 1));
    }
}
BENCHMARK(BM_RewindOver10000Messages)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
