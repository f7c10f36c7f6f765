/*
 * Times the version line, message translation and terminal-safe text, and for the last two also
 * reports heap allocations per call. To count them it replaces the global operator new for the
 * whole process: those benchmarks read the count before their loop and turn the difference after
 * it into an average per iteration. The count covers every thread, so work running beside a loop
 * would show in its figure.
 */
#include "agent/update/build_stamp.h"

#include <benchmark/benchmark.h>

static void BM_VersionLine(benchmark::State& state)
{
    quarnel::agent::BuildStamp stamp{"0.142.0", "7f9d374", "", "dev", "x86_64-pc-linux-gnu", 1796324346, 1, 1, {}};
    for (auto _ : state)
        benchmark::DoNotOptimize(quarnel::agent::version_line(stamp));
}
BENCHMARK(BM_VersionLine);

// Translation and terminal-safe text sit on the paths of every shown line.
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Counts every allocation of the process so a benchmark can report allocations per call.
std::atomic<size_t> g_allocations{0};

size_t allocations() { return g_allocations.load(std::memory_order_relaxed); }

// Out of line, so the compiler does not pair the free with a new-expression it inlined.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

} // namespace

void* operator new(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may answer null for zero bytes, which would read here as a failure, so a request for
    // 0 asks for 1.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }

static void BM_TranslateMessage(benchmark::State& state, const char* english)
{
    size_t before = allocations();
    for (auto _ : state)
        benchmark::DoNotOptimize(quarnel::state::translate_message(true, english));
    state.counters["allocs/call"] =
        benchmark::Counter(double(allocations() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_TranslateMessage, hit_main, "Duplicate the composite");
BENCHMARK_CAPTURE(BM_TranslateMessage, hit_more, "stopping the job");
BENCHMARK_CAPTURE(BM_TranslateMessage, miss, "a line that no table holds, of some ordinary length");

// Adds whole pieces, so the result may run past the size: the 36-byte ASCII piece gives 114
// copies, 4104 bytes, for 4096. The piece must not be empty, or the loop never ends.
static std::string repeated(const std::string& piece, size_t bytes)
{
    std::string out;
    while (out.size() < bytes)
        out += piece;
    return out;
}

static void BM_DisplaySafeText(benchmark::State& state, const std::string& text)
{
    size_t before = allocations();
    for (auto _ : state)
        benchmark::DoNotOptimize(quarnel::text::display_safe_text(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["allocs/call"] =
        benchmark::Counter(double(allocations() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_DisplaySafeText, ascii_4k, repeated("plain tool output, nothing special; ", 4096));
BENCHMARK_CAPTURE(BM_DisplaySafeText, cyrillic_4k, repeated("обычный вывод инструмента; ", 4096));
BENCHMARK_CAPTURE(BM_DisplaySafeText, escapes_4k, repeated("\x1b[1mbold\x1b[0m and a tab\t", 4096));
// The one special character, three bytes in UTF-8, follows 4095 plain ones, so a scan meets it
// only at the very end.
BENCHMARK_CAPTURE(BM_DisplaySafeText, one_bidi_at_end_4k, repeated("x", 4095) + "\u202e");
