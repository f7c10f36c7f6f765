// CPU of the terminal UI's draw path: a loop pass with nothing due (goal: at most 2 µs), a full
// 200×60 frame composed and turned into bytes from nothing (goal: at most 1 ms), and a fast
// answer's stream drawn as it comes (goal: 2,000 text deltas a second with a frame at the loop's
// frame rate at most 5% of a core).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_state.h"
#include "bench/ui_fixtures.h"
#include "screen/frame_build.h"
#include "session/app_event.h"
#include "transcript/stream_apply.h"
#include "tui/main_loop.h"
#include "tui/tui_screen.h"

namespace {

using namespace quarnel;

// One frame of the state drawn on the screen, as the frame step does it.
size_t draw(app::AppState& state, tui::TuiScreen& screen, std::span<const std::string> history)
{
    const size_t count = screen::frame_build(state);
    console::ScreenFrame frame;
    frame.history_lines = history;
    frame.live_lines = std::span<const std::string>(state.frame->lines.lines).first(count);
    return screen.draw(frame).size();
}

// A pass of the loop when nothing changed and no timer is near: the frame is not due and the
// wait is worked out.
void BM_DrawPassNothingDue(benchmark::State& bench)
{
    const auto now = std::chrono::steady_clock::now();
    const tui::LoopClock clock{false, now, std::nullopt, now + std::chrono::seconds(5), std::nullopt};
    for (auto _ : bench) {
        benchmark::DoNotOptimize(tui::frame_due(clock, now));
        benchmark::DoNotOptimize(tui::main_loop_next_deadline(clock, now));
    }
}
BENCHMARK(BM_DrawPassNothingDue);

// A 200×60 screen whose every row is written: the frame composed and the view drawn after the
// view forgot what it had drawn; a screenful of transcript lines above the prompt.
void BM_FullFrame200x60(benchmark::State& bench)
{
    std::unique_ptr<app::AppState> state = bench::resting_state(200, 60);
    tui::TuiScreen screen(true, 200, 60);
    std::vector<std::string> history;
    for (int i = 0; i < 60; ++i)
        history.push_back("\x1b[2m" + std::to_string(i) + "\x1b[0m a transcript line with some words in it, about "
                          "as long as an answer's line, " + std::string(60, 'x'));
    draw(*state, screen, history);
    uint64_t bytes = 0;
    for (auto _ : bench) {
        screen.release();
        bytes += draw(*state, screen, {});
    }
    bench.counters["bytes_per_frame"] = bench.iterations() ? double(bytes) / double(bench.iterations()) : 0.0;
}
BENCHMARK(BM_FullFrame200x60)->Unit(benchmark::kMicrosecond);

// 2,000 deltas a second against the loop's frame interval: a frame after every 32nd delta (one
// each 16 ms), its new transcript lines written above the live area. An iteration is a delta.
void BM_StreamDeltasWithDraw(benchmark::State& bench)
{
    std::unique_ptr<app::AppState> state = bench::resting_state(120, 40);
    tui::TuiScreen screen(true, 120, 40);
    const std::vector<std::string> pieces = bench::answer_deltas();
    auto now = std::chrono::steady_clock::now();
    transcript::stream_turn_begin(*state, now);
    state->turn_running = 1;
    size_t i = 0;
    size_t shown = 0;
    for (auto _ : bench) {
        session::TurnStreamUpdate update;
        update.kind = session::TURN_STREAM_TEXT;
        update.text = pieces[i % pieces.size()];
        now += std::chrono::microseconds(500);
        transcript::stream_event_apply(*state, std::move(update), now);
        if (++i % 32 == 0) {
            state->frame->now = now;
            shown = std::min(shown, state->transcript.size());
            draw(*state, screen, std::span<const std::string>(state->transcript).subspan(shown));
            shown = state->transcript.size();
        }
        if (i % 4000 == 0) {
            bench.PauseTiming();
            transcript::stream_turn_end(*state, now);
            state->transcript.clear();
            shown = 0;
            transcript::stream_turn_begin(*state, now);
            bench.ResumeTiming();
        }
    }
    bench.counters["core_share_at_2000_per_s"] =
        benchmark::Counter(double(bench.iterations()) / 2000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamDeltasWithDraw);

} // namespace
