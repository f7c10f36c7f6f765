// The code index: building a tree's index (with the process's peak size, beside `rg -c zzqx`
// over the same tree, which reads every file once), opening it and looking a symbol up. The tree
// is QUARNEL_BENCH_INDEX_TREE when set (for instance /usr/src/linux-source-6.1), else Python's
// library when installed, else a generated tree.
#include "tools/index/build.h"
#include "tools/index/location.h"
#include "tools/index/lookup.h"
#include "tools/index/reader.h"

#include "platform/captured_run.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using namespace quarnel;

// The first choice that applies wins, and the variable's value is used without checking that the
// directory exists. The build and the ripgrep yardstick both call this, so they cover the same
// tree.
fs::path bench_tree()
{
    if (const char* tree = std::getenv("QUARNEL_BENCH_INDEX_TREE"))
        return tree;
    if (fs::is_directory("/usr/lib/python3.11"))
        return "/usr/lib/python3.11";
    // The static's initializer runs once per process, so later calls only return the path. It
    // writes 50 × 40 = 2,000 files of 60 functions each, 120,000 in all, with the same names and
    // text every time.
    static const fs::path made = [] {
        const fs::path root = fs::temp_directory_path() / "quarnel-index-bench-tree";
        for (int d = 0; d < 50; ++d) {
            fs::create_directories(root / ("dir" + std::to_string(d)));
            for (int f = 0; f < 40; ++f) {
                std::ofstream out(root / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".rs"));
                for (int k = 0; k < 60; ++k)
                    out << "pub fn item_" << d << "_" << f << "_" << k << "(value: u32) -> u32 { value + " << k << " }\n";
            }
        }
        return root;
    }();
    return made;
}

// Shared by the build, open and lookup benchmarks. Nothing here deletes it, so an index left by an
// earlier run is opened as it is when the build benchmark is filtered out.
fs::path bench_index_dir() { return fs::temp_directory_path() / "quarnel-index-bench" / "idx"; }

// Builds the index file at the path the open and lookup benchmarks test for, and aborts on failure
// so that no timing of a missing index is reported.
void bench_build_once()
{
    // The context keeps a pointer to this flag, so it has to outlive the build call; it stays
    // false throughout.
    std::atomic<bool> cancel{false};
    tools::IndexBuildContext context;
    context.project_root = bench_tree();
    context.index_dir = bench_index_dir();
    context.cancel = &cancel;
    fs::create_directories(context.index_dir);
    tools::IndexBuildResult<bool> built = tools::code_index_build_file(tools::code_index_path(context.index_dir), context);
    // Two separate outcomes are refused: a result holding no value, and a value of false.
    if (!built || !*built)
        std::abort();
}

void BM_IndexBuild(benchmark::State& state)
{
    for (auto _ : state)
        bench_build_once();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, so 524288 becomes 512 MiB. It is the highest point of the
    // whole process so far, so benchmarks run earlier in the same process count too.
    state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
// A single iteration, so the peak belongs to one build and not to several in a row.
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond)->Iterations(1);

// The yardstick of the build: ripgrep counting a word that no file holds, over the same tree.
void BM_RipgrepCountOverTree(benchmark::State& state)
{
    const std::vector<std::string> args = {"-c", "zzqx", bench_tree().string()};
    const char* path = std::getenv("PATH");
    // PATH is the only variable handed on, with the two usual directories standing in when this
    // process has none.
    const std::vector<std::string> env = {std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
    for (auto _ : state) {
        auto ran = platform::run_child_captured("rg", args, env, 1 << 20);
        if (!ran)
            std::abort();
        benchmark::DoNotOptimize(ran);
    }
}
BENCHMARK(BM_RipgrepCountOverTree)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IndexOpen(benchmark::State& state)
{
    // Builds only when the file is missing, outside the timed loop, so this benchmark can also run
    // alone through a filter.
    if (!fs::exists(tools::code_index_path(bench_index_dir())))
        bench_build_once();
    for (auto _ : state) {
        auto opened = tools::code_index_open(bench_index_dir());
        if (!opened)
            std::abort();
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_IndexOpen)->Unit(benchmark::kMillisecond);

void BM_SymbolLookup(benchmark::State& state)
{
    if (!fs::exists(tools::code_index_path(bench_index_dir())))
        bench_build_once();
    // Opened once before the loop, so the time covers the lookup alone.
    auto opened = tools::code_index_open(bench_index_dir());
    if (!opened)
        std::abort();
    for (auto _ : state) {
        // The first dereference takes the value out of the result, the second follows the pointer
        // it holds. In the generated tree the functions are all named item_…, so there the exact
        // name main matches none of them.
        auto hits = tools::symbol_lookup(**opened, "main", tools::SymbolMatch::Exact);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_SymbolLookup)->Unit(benchmark::kMicrosecond);

} // namespace
