// The local offset of 10,000 instants spread over 1970-2040 in America/New_York (its zone file,
// then the rule at its end), beside Python's `zoneinfo` over the same instants in a child
// python3, which times its own loop so the interpreter's start is not counted.
#include "state/env_source.h"
#include "state/zone/zone.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using namespace quarnel;

constexpr int ZONE_BENCH_INSTANTS = 10000;
constexpr int64_t ZONE_BENCH_STEP = 220897; // seconds: 10,000 steps span 70 years

int64_t zone_bench_instant(int i)
{
    return int64_t(i) * ZONE_BENCH_STEP;
}

const state::Zone& zone_bench_zone()
{
    static const state::Zone zone = state::zone_build(state::InjectedEnv(state::InjectedEnv::Vars{{"TZ", "America/New_York"}}));
    return zone;
}

int64_t zone_bench_offsets_sum()
{
    const state::Zone& zone = zone_bench_zone();
    int64_t sum = 0;
    for (int i = 0; i < ZONE_BENCH_INSTANTS; ++i)
        sum += state::zone_offset(zone, zone_bench_instant(i));
    return sum;
}

void BM_ZoneOffsets(benchmark::State& state)
{
    if (!zone_bench_zone().tzif) {
        state.SkipWithError("the zone file of America/New_York was not found");
        return;
    }
    int64_t sum = 0;
    for (auto _ : state) {
        sum = zone_bench_offsets_sum();
        benchmark::DoNotOptimize(sum);
    }
    state.counters["offsets_sum"] = double(sum);
}
BENCHMARK(BM_ZoneOffsets)->Unit(benchmark::kMillisecond);

// One warm pass, then the timed one; it prints the seconds and the sum of the offsets, which
// must agree with ours.
constexpr const char* ZONE_BENCH_PYTHON = R"(python3 -c '
import time, datetime, zoneinfo
zone = zoneinfo.ZoneInfo("America/New_York")
utc = datetime.timezone.utc
def run():
    total = 0
    for i in range(10000):
        total += int(datetime.datetime.fromtimestamp(i * 220897, utc).astimezone(zone).utcoffset().total_seconds())
    return total
run()
start = time.perf_counter()
total = run()
print(time.perf_counter() - start, total)
' 2>/dev/null)";

void BM_PythonZoneinfo(benchmark::State& state)
{
    const int64_t ours = zone_bench_offsets_sum();
    for (auto _ : state) {
        FILE* pipe = ::popen(ZONE_BENCH_PYTHON, "r");
        double seconds = 0;
        long long sum = 0;
        const bool read = pipe && std::fscanf(pipe, "%lf %lld", &seconds, &sum) == 2;
        if (pipe)
            ::pclose(pipe);
        if (!read) {
            state.SkipWithError("python3 with zoneinfo did not run");
            break;
        }
        if (sum != ours) {
            state.SkipWithError("python's offsets differ from ours");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_PythonZoneinfo)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
