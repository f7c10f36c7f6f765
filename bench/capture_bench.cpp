// The capture of a command that prints 100 MB: throughput of the runner's readers, and the
// process's peak memory, which the head and tail windows keep bounded whatever the command prints.
#include "tools/shell/spawner.h"
#include "tools/spill.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

long peak_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_Capture100MB(benchmark::State& state)
{
    // Spill files go to a private directory of this run, removed at the end.
    char pattern[] = "/tmp/quarnel-capture-bench-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    ::setenv("XDG_RUNTIME_DIR", dir, 1);
    quarnel::tools::RunLimits limits;
    limits.capture_cap = 65'536;
    limits.time_limit_secs = 600;
    const long before = peak_rss_kib();
    for (auto _ : state) {
        auto outcome = quarnel::tools::shell_run_command("head -c 100000000 /dev/zero | tr '\\0' x", "", limits,
                                                         [] { return false; }, std::nullopt, std::nullopt);
        if (!outcome || !outcome->truncated)
            state.SkipWithError("the command did not run or was not cut");
        benchmark::DoNotOptimize(outcome);
    }
    state.SetBytesProcessed(state.iterations() * 100'000'000LL);
    state.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
    state.counters["peak_rss_growth_kib"] = static_cast<double>(peak_rss_kib() - before);
    quarnel::tools::spill_dir_remove();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Capture100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
