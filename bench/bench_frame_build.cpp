// Speed and allocations of one frame of the terminal UI at rest (goal: at most 50 µs at 120×40
// and 200 µs at 300×100, and no allocation once the frame is steady): the idle prompt with its
// tip and the rule above the input naming a directory and a branch.
#include "screen/frame_build.h"

#include "bench/allocation_count.h"
#include "bench/ui_fixtures.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>


namespace {

using namespace quarnel;

void frame_at(benchmark::State& bench, uint16_t cols, uint16_t rows)
{
    std::unique_ptr<app::AppState> state = bench::resting_state(cols, rows);
    // Untimed first frames: the reused buffers and caches reach their steady size.
    screen::frame_build(*state);
    screen::frame_build(*state);
    uint64_t allocations = 0;
    uint64_t frames = 0;
    for (auto _ : bench) {
        const uint64_t before = quarnel::bench::allocation_count();
        benchmark::DoNotOptimize(screen::frame_build(*state));
        allocations += quarnel::bench::allocation_count() - before;
        ++frames;
    }
    bench.counters["allocs_per_frame"] = frames ? double(allocations) / double(frames) : 0.0;
}

void BM_FrameBuildAtRest120x40(benchmark::State& bench) { frame_at(bench, 120, 40); }
BENCHMARK(BM_FrameBuildAtRest120x40);

void BM_FrameBuildAtRest300x100(benchmark::State& bench) { frame_at(bench, 300, 100); }
BENCHMARK(BM_FrameBuildAtRest300x100);

} // namespace
