// The status line of one frame (goal: at most 1 µs when its key finds the cached text, 20 µs when
// it is rebuilt): a resting session's line with the model, state, permission mode, effort and
// key hint, drawn from the app state as the frame does.
#include "app/app_state.h"
#include "bench/ui_fixtures.h"
#include "app/models/model_label.h"
#include "state/settings/permission_mode.h"
#include "screen/status_footer.h"

#include <benchmark/benchmark.h>
#include <memory>

namespace {

using namespace quarnel;

std::unique_ptr<app::AppState> status_state()
{
    std::unique_ptr<app::AppState> state = bench::status_line_state();
    app::app_model_label(*state);
    return state;
}

// Nothing it shows changed: the key finds the cached text.
void BM_StatusLineKeyHit(benchmark::State& bench)
{
    std::unique_ptr<app::AppState> state = status_state();
    std::string line;
    screen::status_footer_draw(*state, line);
    for (auto _ : bench) {
        line.clear();
        screen::status_footer_draw(*state, line);
        benchmark::DoNotOptimize(line.data());
    }
}
BENCHMARK(BM_StatusLineKeyHit);

// The cache is dropped before every frame: the whole line is written again.
void BM_StatusLineRebuilt(benchmark::State& bench)
{
    std::unique_ptr<app::AppState> state = status_state();
    std::string line;
    for (auto _ : bench) {
        state->status.cache.valid = false;
        line.clear();
        screen::status_footer_draw(*state, line);
        benchmark::DoNotOptimize(line.data());
    }
}
BENCHMARK(BM_StatusLineRebuilt);

} // namespace
