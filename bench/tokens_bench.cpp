// The daily token summary over a project's journals: bytes read a second (the goal is a disk's
// speed: 300 MB/s and more), with the memory flat whatever the journals' size.
#include "agent/sessions/spend/tokens_daily.h"
#include "bench/scratch_dir.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

// 64 journals of about 1 MiB each: answers with text and tool calls, and their usage lines.
const std::filesystem::path& journals(uint64_t& bytes)
{
    static uint64_t total = 0;
    static const std::filesystem::path dir = [] {
        const std::filesystem::path root = quarnel_bench::scratch_dir_shared() / "sessions" / "0a1b2c3d";
        std::filesystem::create_directories(root);
        const std::string words(400, 'w');
        for (int f = 0; f < 64; ++f) {
            std::string text = R"({"id":1,"time":1,"kind":"meta","cwd":"/home/me/project","model":"m"})" "\n";
            for (int i = 2; text.size() < (1u << 20); ++i) {
                text += R"({"id":)" + std::to_string(i) + R"(,"time":9000000000000,"kind":"message","role":"assistant",)"
                        R"("blocks":[{"t":"text","text":")" + words + R"("},{"t":"tool_use","id":"c","name":"bash",)"
                        R"("input":{"command":"ls"}}],"usage":{"in":)" + std::to_string(1000 + i) +
                        R"(,"out":50,"cr":900},"why":"first","wait_ms":120,"sys_hash":"abcd1234"})" "\n";
            }
            total += text.size();
            std::ofstream(root / ("s" + std::to_string(f) + ".jsonl"), std::ios::binary) << text;
        }
        return root;
    }();
    bytes = total;
    return dir;
}

void BM_TokensDailySummary(benchmark::State& state)
{
    uint64_t bytes = 0;
    const std::filesystem::path& dir = journals(bytes);
    for (auto _ : state) {
        const quarnel::agent::TokensReport report = quarnel::agent::token_summary_build(dir, {0, 15, 1, false});
        benchmark::DoNotOptimize(report.requests);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_TokensDailySummary)->Unit(benchmark::kMillisecond);

} // namespace
