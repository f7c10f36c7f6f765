// CPU of the transcript stream at a fast provider's pace (goal: 2,000 text deltas a second at
// most 5% of a core, that is at most 25 µs a delta): `stream_event_apply` fed answer deltas of
// 12 to 40 bytes, one line feed in about every fourth, as the markdown view and the transcript
// take them; the turn's end files the answer every 4,000 deltas.
#include "bench/ui_fixtures.h"
#include "session/app_event.h"
#include "transcript/stream_apply.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quarnel;

void BM_StreamTextDeltas(benchmark::State& run)
{
    auto state = std::make_unique<app::AppState>();
    state->content_width = 100;
    state->term_cols = 100;
    const std::vector<std::string> pieces = bench::answer_deltas();
    auto now = std::chrono::steady_clock::now();
    transcript::stream_turn_begin(*state, now);
    size_t i = 0;
    for (auto _ : run) {
        session::TurnStreamUpdate update;
        update.kind = session::TURN_STREAM_TEXT;
        update.text = pieces[i % pieces.size()];
        now += std::chrono::microseconds(500);
        transcript::stream_event_apply(*state, std::move(update), now);
        if (++i % 4000 == 0) {
            // A turn ends: the answer is filed; the frame takes the transcript lines away.
            run.PauseTiming();
            transcript::stream_turn_end(*state, now);
            state->transcript.clear();
            transcript::stream_turn_begin(*state, now);
            run.ResumeTiming();
        }
    }
    // The share of a core that 2,000 deltas a second take: the time of a delta times 2,000.
    run.counters["core_share_at_2000_per_s"] =
        benchmark::Counter(double(run.iterations()) / 2000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamTextDeltas);

} // namespace
