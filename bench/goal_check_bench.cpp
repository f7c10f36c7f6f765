// A goal's check step against the real shell: the memory a check that prints 10 MB adds to the
// program (only the capped output is kept), and how soon a cancel ends a running check (its
// whole process group), as the 99th percentile over the runs.
#include "turn/goal/check_step.h"

#include "bench/peak_rss.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quarnel;
using Clock = std::chrono::steady_clock;

void BM_CheckPrintingTenMegabytes(benchmark::State& state)
{
    const std::filesystem::path cwd = std::filesystem::temp_directory_path();
    const ai::http::SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
    // One run first, so that what the first run sets up once is not counted as growth.
    (void)turn::run_check_step_in("head -c 1000 /dev/zero | tr '\\0' x", cwd, std::chrono::seconds(60), stop,
                                  std::nullopt);
    const long before = bench::peak_rss_kib();
    for (auto _ : state) {
        agent::CommandRun run = turn::run_check_step_in("head -c 10485760 /dev/zero | tr '\\0' x", cwd,
                                                        std::chrono::seconds(60), stop, std::nullopt);
        benchmark::DoNotOptimize(run);
    }
    state.counters["added_KiB"] = static_cast<double>(bench::peak_rss_kib() - before);
}
BENCHMARK(BM_CheckPrintingTenMegabytes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// From the cancel flag raised to the step's return, over a check of `sleep 100 & sleep 100`.
void BM_CancelARunningCheck(benchmark::State& state)
{
    const std::filesystem::path cwd = std::filesystem::temp_directory_path();
    std::vector<double> spans_ms;
    for (auto _ : state) {
        const ai::http::SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
        Clock::time_point raised{};
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            raised = Clock::now();
            stop->store(true);
        });
        agent::CommandRun run = turn::run_check_step_in("sleep 100 & sleep 100", cwd, std::chrono::seconds(60), stop,
                                                        std::nullopt);
        const Clock::time_point done = Clock::now();
        canceller.join();
        benchmark::DoNotOptimize(run);
        spans_ms.push_back(std::chrono::duration<double, std::milli>(done - raised).count());
    }
    std::sort(spans_ms.begin(), spans_ms.end());
    if (!spans_ms.empty()) {
        const size_t at = std::min(spans_ms.size() - 1, static_cast<size_t>(spans_ms.size() * 0.99));
        state.counters["cancel_p99_ms"] = spans_ms[at];
        state.counters["cancel_max_ms"] = spans_ms.back();
    }
}
BENCHMARK(BM_CancelARunningCheck)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

} // namespace
