// Speed of the slash commands and the UI's upkeep around them: a built-in word dispatched
// (goal: at most 2 µs), a mistyped word with its suggestion (at most 50 µs), the main loop's next
// deadline (at most 1 µs, no allocation), one settings.toml transaction uncontended (at most
// 5 ms) and the sessions list of a directory of 500 sessions (at most 50 ms). `/rewind 1` is
// measured in rewind_bench.cpp.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "bench/scratch_dir.h"
#include "agent/journal/live_session.h"
#include "bench/allocation_count.h"
#include "agent/journal/journal_writer.h"
#include "app/app_state.h"
#include "keys/slash_dispatch.h"
#include "session/worker/session_list.h"
#include "state/settings/change_cycle.h"
#include "tui/main_loop.h"

namespace {

using namespace quarnel;
namespace fs = std::filesystem;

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
    quarnel_bench::ScratchDir scratch;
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
    quarnel_bench::ScratchDir scratch;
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


} // namespace
