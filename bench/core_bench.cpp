#include "core/update/build_stamp.h"

#include <benchmark/benchmark.h>

static void BM_VersionLine(benchmark::State& state)
{
    quarnel::core::BuildStamp stamp{"0.142.0", "7f9d374", "", "dev", "x86_64-pc-linux-gnu", 1796324346, 1, 1, {}};
    for (auto _ : state)
        benchmark::DoNotOptimize(quarnel::core::version_line(stamp));
}
BENCHMARK(BM_VersionLine);
