// Benchmarks of the file tools: near-miss edits on a 10,000-line file, and window reads of a
// 100 MB file.
#include "bench/scratch_dir.h"
#include "tools/edit/edit_engine.h"
#include "tools/fsutil/file_window.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace quarnel::tools;

namespace {

const fs::path& bench_dir() { return quarnel_bench::scratch_dir_shared(); }

std::string bench_source_lines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "    int value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ", \"name\");\n";
    return text;
}

void bench_put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// `old` indented differently from the file, matched at level 2 near the end.
void BM_EditApplyNearMiss(benchmark::State& state)
{
    const fs::path file = bench_dir() / "near.cpp";
    const std::string text = bench_source_lines(10000);
    // The second line of the old text starts right after the newline, while the file has four
    // spaces there, so the text cannot be found byte for byte and a looser match has to be tried.
    const EditSpec edits[] = {{"int value_9990 = compute(9990, \"name\");\nint value_9991 = compute(9991, \"name\");",
                               "int value_9990 = 0;\nint value_9991 = 1;", false}};
    for (auto _ : state) {
        state.PauseTiming();
        // The file is written anew before each edit, so every pass starts from the same unedited
        // text; the pause keeps that write out of the time.
        bench_put(file, text);
        state.ResumeTiming();
        auto outcome = edit_apply(file, edits, std::nullopt);
        // An outcome without a loose strategy would mean that another path was timed than the one
        // meant here, so it counts as an error.
        if (!outcome || !outcome->loose_strategy)
            state.SkipWithError("no loose match");
    }
}
BENCHMARK(BM_EditApplyNearMiss)->Unit(benchmark::kMillisecond);

// Nothing matches: the closest place is searched with three anchors.
void BM_EditApplyClosestPlace(benchmark::State& state)
{
    const fs::path file = bench_dir() / "closest.cpp";
    bench_put(file, bench_source_lines(10000));
    // The first line differs from the file's value_5000 line in its string argument, and the
    // second occurs nowhere in the file. As no edit is expected to land, the file is written just
    // once, before the loop.
    const EditSpec edits[] = {{"int value_5000 = compute(5000, \"other\");\nreturn value_5000 + missing;", "x", false}};
    for (auto _ : state) {
        auto outcome = edit_apply(file, edits, std::nullopt);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_EditApplyClosestPlace)->Unit(benchmark::kMillisecond);

void BM_ReadWindowOf100MB(benchmark::State& state)
{
    const fs::path file = bench_dir() / "big.txt";
    // A file already there is reused by its name alone. Each line is 99 characters and a newline,
    // so a million of them make the 100'000'000 bytes that the throughput below counts; the two
    // must change together.
    if (!fs::exists(file)) {
        std::ofstream out(file, std::ios::binary);
        const std::string line(99, 'x');
        for (int i = 0; i < 1'000'000; ++i)
            out << line << '\n';
    }
    const uint64_t first = uint64_t(state.range(0));
    for (auto _ : state) {
        auto window = read_file_window(file, first, 200, 50 * 1024);
        if (!window)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(window);
    }
    // Each call is credited with the whole file, though it asks for a small window, so the rate is
    // not that of the bytes returned.
    state.SetBytesProcessed(int64_t(state.iterations()) * 100'000'000);
}
BENCHMARK(BM_ReadWindowOf100MB)->Arg(0)->Arg(500'000)->Unit(benchmark::kMillisecond);

} // namespace
