// Speed and allocations of one frame of the terminal UI at rest (goal: at most 50 µs at 120×40
// and 200 µs at 300×100, and no allocation once the frame is steady): the idle prompt with its
// tip and the rule above the input naming a directory and a branch.
#include "screen/frame_build.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>

namespace {
std::atomic<uint64_t> ALLOCATIONS{0};
} // namespace

// Every allocation of the process is counted, so a frame that allocates shows up.
void* operator new(size_t size)
{
    ALLOCATIONS.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace quarnel;

std::unique_ptr<app::AppState> resting_state(uint16_t cols, uint16_t rows)
{
    auto state = std::make_unique<app::AppState>();
    state->term_cols = cols;
    state->term_rows = rows;
    // The side panel's columns are left to it; the frame is drawn beside them.
    state->content_width = cols >= 120 ? uint16_t(cols - 34) : cols;
    state->frame.fullscreen = true;
    state->frame.now = std::chrono::steady_clock::now();
    state->frame.working_dir_text = "~/src/quarnel";
    state->frame.git = {true, "main", "0123456789abcdef0123456789abcdef01234567"};
    state->theme.styles[3] = "\x1b[38;5;39m";
    state->theme.styles[6] = "\x1b[2m";
    state->theme.styles[12] = "\x1b[38;5;244m";
    return state;
}

void frame_at(benchmark::State& bench, uint16_t cols, uint16_t rows)
{
    std::unique_ptr<app::AppState> state = resting_state(cols, rows);
    // Untimed first frames: the reused buffers and caches reach their steady size.
    screen::frame_build(*state);
    screen::frame_build(*state);
    uint64_t allocations = 0;
    uint64_t frames = 0;
    for (auto _ : bench) {
        const uint64_t before = ALLOCATIONS.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(screen::frame_build(*state));
        allocations += ALLOCATIONS.load(std::memory_order_relaxed) - before;
        ++frames;
    }
    bench.counters["allocs_per_frame"] = frames ? double(allocations) / double(frames) : 0.0;
}

void BM_FrameBuildAtRest120x40(benchmark::State& bench) { frame_at(bench, 120, 40); }
BENCHMARK(BM_FrameBuildAtRest120x40);

void BM_FrameBuildAtRest300x100(benchmark::State& bench) { frame_at(bench, 300, 100); }
BENCHMARK(BM_FrameBuildAtRest300x100);

} // namespace
