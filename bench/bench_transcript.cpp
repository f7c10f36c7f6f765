// Speed of the transcript's heavy paths: the line diff's bounded search on a 1024-line middle
// (one that takes all 256 steps and one that finds no path in them), the output log churning at
// its 8 MiB cap (goal: at least 200 MB/s pushed), and the transcript sheet built from a full
// 8 MiB output log, then kept up to date one new item at a time.

#include "app/app_state.h"
#include "render/diff_ops.h"
#include "render/transcript_log.h"
#include "transcript/sheet_content.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace quarnel;

// 512 lines on each side; every `stride`-th line differs, so the script needs 2 × 512 / stride
// steps.
std::pair<std::vector<std::string>, std::vector<std::string>> middle(int stride)
{
    std::vector<std::string> old_lines;
    std::vector<std::string> new_lines;
    for (int i = 0; i < 512; ++i) {
        old_lines.push_back("    value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");");
        new_lines.push_back(i % stride == 0 ? "    changed_" + std::to_string(i) + " = other();" : old_lines.back());
    }
    return {old_lines, new_lines};
}

void run_ops(benchmark::State& bench, int stride)
{
    const auto [old_text, new_text] = middle(stride);
    const std::vector<std::string_view> old_lines(old_text.begin(), old_text.end());
    const std::vector<std::string_view> new_lines(new_text.begin(), new_text.end());
    for (auto _ : bench)
        benchmark::DoNotOptimize(render::diff_line_ops(old_lines, new_lines));
}

// 128 replaced lines: 256 steps, the most the search takes.
void BM_DiffSearch1024LinesAllSteps(benchmark::State& bench) { run_ops(bench, 4); }
BENCHMARK(BM_DiffSearch1024LinesAllSteps)->Unit(benchmark::kMicrosecond);

// 256 replaced lines: no path within the bound, so the search runs out and falls back.
void BM_DiffSearch1024LinesFallback(benchmark::State& bench) { run_ops(bench, 2); }
BENCHMARK(BM_DiffSearch1024LinesFallback)->Unit(benchmark::kMicrosecond);

std::string item_text(int i)
{
    std::string text;
    for (int line = 0; line < 40; ++line)
        text += "item " + std::to_string(i) + " line " + std::to_string(line) + ": some ordinary tool output text here\n";
    return text;
}

app::AppState full_log_state()
{
    app::AppState state;
    static const render::TranscriptItemKind KINDS[] = {render::TranscriptItemKind::ToolCall,
                                                       render::TranscriptItemKind::ToolOutput,
                                                       render::TranscriptItemKind::Answer};
    for (int i = 0; state.output_log.total_bytes < render::TRANSCRIPT_LOG_MAX_BYTES - 4096; ++i)
        render::output_log_push(state.output_log, KINDS[i % 3], item_text(i));
    return state;
}

void BM_TranscriptSheetFromFullLog(benchmark::State& bench)
{
    app::AppState state = full_log_state();
    const auto now = std::chrono::steady_clock::now();
    for (auto _ : bench) {
        transcript::transcript_sheet_open(state, {}, now);
        benchmark::DoNotOptimize(state.sheet_view.entries.size());
    }
    bench.counters["log_MiB"] = static_cast<double>(state.output_log.total_bytes) / (1 << 20);
    bench.counters["lines"] = static_cast<double>(state.sheet_view.entries.size());
}
BENCHMARK(BM_TranscriptSheetFromFullLog)->Unit(benchmark::kMillisecond);

void BM_TranscriptSheetNewItem(benchmark::State& bench)
{
    app::AppState state = full_log_state();
    const auto now = std::chrono::steady_clock::now();
    transcript::transcript_sheet_open(state, {}, now);
    const std::string text = item_text(7);
    for (auto _ : bench) {
        render::output_log_push(state.output_log, render::TranscriptItemKind::ToolOutput, text);
        transcript::transcript_sheet_refresh(state, {"", "a live answer"}, now);
        benchmark::DoNotOptimize(state.sheet_view.entries.size());
    }
}
BENCHMARK(BM_TranscriptSheetNewItem)->Unit(benchmark::kMicrosecond);

// Every push into the full log drops the oldest items to stay under 8 MiB.
void BM_OutputLogPushChurn(benchmark::State& bench)
{
    app::AppState state = full_log_state();
    const std::string text = item_text(11);
    for (auto _ : bench) {
        render::output_log_push(state.output_log, render::TranscriptItemKind::ToolOutput, text);
        benchmark::DoNotOptimize(state.output_log.total_bytes);
    }
    bench.SetBytesProcessed(int64_t(bench.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_OutputLogPushChurn);

} // namespace
