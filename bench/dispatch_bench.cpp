// Benchmarks of the tool dispatcher and json_query: the dispatcher's own cost per call (argument
// parsing, the integer check, routing to a tool that answers at once), and a json_query filter
// over a 64 MiB JSON Lines file.
#include "bench/scratch_dir.h"
#include "tools/dispatch/exec_tool_call.h"
#include "tools/json_query/json_query.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace quarnel::tools;

namespace {

const fs::path& dispatch_bench_dir() { return quarnel_bench::scratch_dir_shared(); }

// A call the dispatcher refuses after its whole path (parse, row look-up, integer check), and one
// that reaches a tool which answers without touching the disk.
void BM_DispatchOverhead(benchmark::State& state)
{
    ToolContext context;
    context.working_dir = dispatch_bench_dir();
    const std::string arguments =
        R"({"pattern":"needle","path":"src","glob":"*.cpp","ignore_case":true,"context":"2","limit":"ten"})";
    for (auto _ : state) {
        ToolOutcome outcome = exec_tool_call(context, "grep", arguments);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_DispatchOverhead);

void BM_DispatchUnknownTool(benchmark::State& state)
{
    ToolContext context;
    for (auto _ : state) {
        ToolOutcome outcome = exec_tool_call(context, "no_such_tool", R"({"a":1,"b":"two"})");
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_DispatchUnknownTool);

void BM_JsonQueryFilter64MiB(benchmark::State& state)
{
    const fs::path file = dispatch_bench_dir() / "rows.jsonl";
    if (!fs::exists(file)) {
        std::ofstream out(file, std::ios::binary);
        uint64_t written = 0;
        for (uint64_t i = 0; written < (64ull << 20) - 200; ++i) {
            const std::string line = R"({"id":)" + std::to_string(i) + R"(,"kind":")" +
                                     (i % 7 == 0 ? "alpha" : "beta") + R"(","meta":{"owner":"o)" +
                                     std::to_string(i % 13) + R"("},"note":"some text to make the line longer"})" +
                                     "\n";
            out << line;
            written += line.size();
        }
    }
    JsonQueryArgs args;
    args.op = JsonQueryOp::Filter;
    args.field = "meta.owner";
    args.equals = "o3";
    for (auto _ : state) {
        auto report = json_query_run(file, args, 0);
        benchmark::DoNotOptimize(report);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(file)));
}
BENCHMARK(BM_JsonQueryFilter64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
