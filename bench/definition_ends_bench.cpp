// Definition ends over hostile files, whose definitions never close: one shared finder for all of
// a file's definitions (what the outline, the bodies and grep's enclosing definitions use) beside
// a scan of its own for each definition, the way the ends were first found. The figures: the
// finder grows with the file, the scans with its square.
#include "tools/index/symbols.h"
#include "tools/index/symbols/ends.h"

#include "tests/tools/index/index_ends_oracle.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace quarnel;
using text::CodeLanguage;

// `heads` C functions whose braces never close, as "int fN(void) {" lines.
std::string unclosed_c(int64_t heads)
{
    std::string text;
    for (int64_t i = 0; i < heads; ++i)
        text += "int f" + std::to_string(i) + "(void) {\n";
    return text;
}

// `heads` Python functions whose parameter lists never close, as "def fN(x," lines.
std::string unclosed_python(int64_t heads)
{
    std::string text;
    for (int64_t i = 0; i < heads; ++i)
        text += "def f" + std::to_string(i) + "(x,\n";
    return text;
}

// `heads` C macros, each line continued by a backslash onto the next.
std::string continued_macros(int64_t heads)
{
    std::string text;
    for (int64_t i = 0; i < heads; ++i)
        text += "#define M" + std::to_string(i) + " \\\n";
    return text;
}

struct Head {
    size_t offset;
    uint32_t line;
};

std::vector<Head> heads_of(CodeLanguage language, const std::string& text)
{
    std::vector<Head> heads;
    tools::symbol_lines_of_text(language, text, [&](const tools::FoundSymbol&, const tools::SymbolLine& line) {
        heads.push_back({line.offset, static_cast<uint32_t>(line.number)});
    });
    return heads;
}

void bench_shared(benchmark::State& state, CodeLanguage language, const std::string& text)
{
    const std::vector<Head> heads = heads_of(language, text);
    for (auto _ : state) {
        tools::DefinitionEnds ends(language, text);
        uint64_t sum = 0;
        for (const Head& head : heads)
            sum += ends.end_line(head.offset, head.line);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void bench_each_alone(benchmark::State& state, CodeLanguage language, const std::string& text)
{
    const std::vector<Head> heads = heads_of(language, text);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const Head& head : heads)
            sum += tools::ends_oracle::definition_end_line(language, text, head.offset, head.line);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_EndsUnclosedCShared(benchmark::State& state) { bench_shared(state, CodeLanguage::C, unclosed_c(state.range(0))); }
void BM_EndsUnclosedCEachAlone(benchmark::State& state)
{
    bench_each_alone(state, CodeLanguage::C, unclosed_c(state.range(0)));
}
void BM_EndsUnclosedPythonShared(benchmark::State& state)
{
    bench_shared(state, CodeLanguage::Python, unclosed_python(state.range(0)));
}
void BM_EndsUnclosedPythonEachAlone(benchmark::State& state)
{
    bench_each_alone(state, CodeLanguage::Python, unclosed_python(state.range(0)));
}

void BM_EndsContinuedMacrosShared(benchmark::State& state)
{
    bench_shared(state, CodeLanguage::C, continued_macros(state.range(0)));
}
void BM_EndsContinuedMacrosEachAlone(benchmark::State& state)
{
    bench_each_alone(state, CodeLanguage::C, continued_macros(state.range(0)));
}

// 20,000 heads make a 390 KB file; 200,000 one of about 4 MB.
BENCHMARK(BM_EndsUnclosedCShared)->Arg(5'000)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndsUnclosedCEachAlone)->Arg(5'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndsUnclosedPythonShared)->Arg(5'000)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndsUnclosedPythonEachAlone)->Arg(5'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndsContinuedMacrosShared)->Arg(5'000)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndsContinuedMacrosEachAlone)->Arg(5'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

} // namespace
