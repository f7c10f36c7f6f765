// Code search from the index on one generated repository (QUARNEL_BENCH_SEARCH_FILES files,
// 50,000 by default, of about 10 KB of source-like text each, under a `git init` work tree in the
// temporary directory, made once and reused while it lasts): grep of a rare literal, of a literal
// in one file at every size, a common literal and a prefiltered regex from the index, the
// scanning walk's grep of the common literal, and beside them `rg -n -F` and `git grep -n -F`
// over the same tree; a ranked search of three words; the outline of a 20,000-line C file. Delete the tree afterwards
// ($TMPDIR/quarnel-search-bench).
#include "tools/index/build.h"
#include "tools/index/grep.h"
#include "tools/index/location.h"
#include "tools/index/outline.h"
#include "tools/index/query.h"

#include "platform/captured_run.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quarnel;

constexpr const char* RARE = "zqxw_rare_sentinel";
// The name of one function of file 7 alone, whatever the tree's size: one file opened, so the time
// shows what the rest of the tree costs a search.
constexpr const char* LONE = "_7_0";
constexpr const char* COMMON = "checked_total";
constexpr const char* REGEX = "checked_total\\([a-z]+_[0-9]+\\)";
constexpr uint64_t NO_CAP = uint64_t(1) << 40;

const std::vector<std::string> BENCH_ENV = {"PATH=/usr/bin:/bin"};

fs::path bench_root() { return fs::temp_directory_path() / "quarnel-search-bench"; }
fs::path bench_tree() { return bench_root() / "tree"; }

size_t bench_file_count()
{
    if (const char* files = std::getenv("QUARNEL_BENCH_SEARCH_FILES"))
        return size_t(std::strtoull(files, nullptr, 10));
    return 50'000;
}

// A small fixed generator, so every run makes the same tree.
struct Lcg {
    uint64_t state = 0x9e3779b97f4a7c15ull;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
};

const char* const WORDS[] = {"buffer", "parse", "token", "reader", "writer", "config", "window", "record",
                             "layout", "thread", "socket", "stream", "cursor", "schema", "header", "signal",
                             "digest", "module", "cache", "entry", "frame", "queue", "state", "event"};

// About 10 KB of Rust-, C- or Python-like lines; the common literal on one line in 25 on average,
// the rare one in four files of the whole tree.
std::string bench_file_text(Lcg& rng, size_t number, int language)
{
    std::string text;
    text.reserve(11000);
    for (int line = 0; text.size() < 10000; ++line) {
        const char* a = WORDS[rng.next() % 24];
        const char* b = WORDS[rng.next() % 24];
        const uint32_t n = rng.next() % 1000;
        const bool common = rng.next() % 25 == 0;
        if (language == 0) {
            if (line % 12 == 0)
                text += "pub fn " + std::string(a) + "_" + b + "_" + std::to_string(number) + "_" + std::to_string(line) +
                        "(value: u32) -> u32 {\n";
            text += "    let " + std::string(a) + "_" + std::to_string(n) + " = " + b + "(value) + " + std::to_string(n) + ";\n";
            if (common)
                text += "    checked_total(" + std::string(b) + "_" + std::to_string(n) + ");\n";
            if (line % 12 == 11)
                text += "}\n";
        } else if (language == 1) {
            if (line % 12 == 0)
                text += "static int " + std::string(a) + "_" + b + "_" + std::to_string(number) + "_" +
                        std::to_string(line) + "(int value) {\n";
            text += "    int " + std::string(a) + "_" + std::to_string(n) + " = " + b + "(value) + " + std::to_string(n) + ";\n";
            if (common)
                text += "    checked_total(" + std::string(b) + "_" + std::to_string(n) + ");\n";
            if (line % 12 == 11)
                text += "    return value;\n}\n";
        } else {
            if (line % 12 == 0)
                text += "def " + std::string(a) + "_" + b + "_" + std::to_string(number) + "_" + std::to_string(line) +
                        "(value):\n";
            text += "    " + std::string(a) + "_" + std::to_string(n) + " = " + b + "(value) + " + std::to_string(n) + "\n";
            if (common)
                text += "    checked_total(" + std::string(b) + "_" + std::to_string(n) + ")\n";
        }
    }
    if (number % 12'500 == 7)
        text += std::string("// ") + RARE + " marks this file\n";
    return text;
}

void bench_tree_make()
{
    const fs::path tree = bench_tree();
    const size_t files = bench_file_count();
    if (fs::exists(bench_root() / ("made-" + std::to_string(files))))
        return;
    fs::remove_all(bench_root());
    fs::create_directories(tree);
    Lcg rng;
    static const char* const EXTENSIONS[] = {".rs", ".c", ".py"};
    for (size_t i = 0; i < files; ++i) {
        const fs::path dir = tree / ("pkg" + std::to_string(i / 100)) / ("mod" + std::to_string(i / 10 % 10));
        if (i % 10 == 0)
            fs::create_directories(dir);
        const int language = int(i % 3);
        std::ofstream(dir / ("file" + std::to_string(i) + EXTENSIONS[language])) << bench_file_text(rng, i, language);
    }
    const std::vector<std::string> args = {"-C", tree.string(), "init", "-q", "."};
    if (!platform::run_child_captured("git", args, BENCH_ENV, 1 << 16))
        std::abort();
    std::ofstream(bench_root() / ("made-" + std::to_string(files))) << "\n";
}

// A 20,000-line C file for the outline.
fs::path bench_c_file()
{
    const fs::path file = bench_root() / "big.c";
    if (fs::exists(file))
        return file;
    fs::create_directories(bench_root());
    std::ofstream out(file);
    for (int f = 0; f < 2000; ++f) {
        out << "/* the " << f << "th function */\nstatic int function_" << f << "(int value)\n{\n";
        for (int k = 0; k < 5; ++k)
            out << "    value += " << k << ";\n";
        out << "}\n";
    }
    return file;
}

// The index of the tree, built once and held for every search.
struct BenchIndex {
    std::shared_ptr<const tools::OpenedCodeIndex> index;
    tools::CodeIndexView view;
    tools::GrepScope scope;
};

const BenchIndex& bench_index()
{
    static const BenchIndex held = [] {
        bench_tree_make();
        tools::IndexBuildContext context;
        context.project_root = fs::canonical(bench_tree());
        context.index_dir = bench_root() / "index";
        tools::IndexRulesReport report;
        auto built = tools::code_index_build_locked(context, nullptr, report);
        if (!built || !*built)
            std::abort();
        BenchIndex b;
        b.index = *built;
        b.view.index = b.index;
        b.view.changes = std::make_shared<const tools::IndexOverlay>();
        b.view.changes_scanned = true;
        b.scope = {context.project_root, "", 0, uint32_t(b.index->file_count())};
        return b;
    }();
    return held;
}

void bench_indexed_grep(benchmark::State& state, const char* pattern)
{
    const BenchIndex& b = bench_index();
    tools::SearchOptions options;
    options.match_cap = NO_CAP; // every line, as the peers print them
    uint64_t hits = 0;
    for (auto _ : state) {
        tools::IndexGrepAnswer answer = tools::indexed_grep(b.view, b.scope, pattern, options, false);
        if (answer.kind != tools::IndexGrepAnswer::Kind::Found)
            std::abort();
        hits = answer.search.matches.size();
        benchmark::DoNotOptimize(answer);
    }
    state.counters["hits"] = double(hits);
}

void BM_IndexGrepRareLiteral(benchmark::State& state) { bench_indexed_grep(state, RARE); }
BENCHMARK(BM_IndexGrepRareLiteral)->Unit(benchmark::kMillisecond);
void BM_IndexGrepOneFileLiteral(benchmark::State& state) { bench_indexed_grep(state, LONE); }
BENCHMARK(BM_IndexGrepOneFileLiteral)->Unit(benchmark::kMillisecond);
void BM_IndexGrepCommonLiteral(benchmark::State& state) { bench_indexed_grep(state, COMMON); }
BENCHMARK(BM_IndexGrepCommonLiteral)->Unit(benchmark::kMillisecond);
void BM_IndexGrepPrefilteredRegex(benchmark::State& state) { bench_indexed_grep(state, REGEX); }
BENCHMARK(BM_IndexGrepPrefilteredRegex)->Unit(benchmark::kMillisecond);

// The scanning search the grep tool falls back to.
void BM_WalkGrepCommonLiteral(benchmark::State& state)
{
    bench_tree_make();
    tools::SearchOptions options;
    options.match_cap = NO_CAP;
    for (auto _ : state) {
        auto found = tools::grep_walk(bench_tree(), COMMON, options);
        if (!found)
            std::abort();
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_WalkGrepCommonLiteral)->Unit(benchmark::kMillisecond);

void bench_peer(benchmark::State& state, const std::string& program, std::vector<std::string> args)
{
    bench_tree_make();
    for (auto _ : state) {
        auto ran = platform::run_child_captured(program, args, BENCH_ENV, size_t(1) << 30);
        if (!ran)
            std::abort();
        benchmark::DoNotOptimize(ran);
    }
}

void BM_RipgrepRareLiteral(benchmark::State& state)
{
    bench_peer(state, "rg", {"-n", "-F", RARE, bench_tree().string()});
}
BENCHMARK(BM_RipgrepRareLiteral)->Unit(benchmark::kMillisecond);
void BM_RipgrepCommonLiteral(benchmark::State& state)
{
    bench_peer(state, "rg", {"-n", "-F", COMMON, bench_tree().string()});
}
BENCHMARK(BM_RipgrepCommonLiteral)->Unit(benchmark::kMillisecond);
void BM_RipgrepRegex(benchmark::State& state) { bench_peer(state, "rg", {"-n", REGEX, bench_tree().string()}); }
BENCHMARK(BM_RipgrepRegex)->Unit(benchmark::kMillisecond);
void BM_GitGrepRareLiteral(benchmark::State& state)
{
    bench_peer(state, "git", {"-C", bench_tree().string(), "grep", "--untracked", "-n", "-F", RARE});
}
BENCHMARK(BM_GitGrepRareLiteral)->Unit(benchmark::kMillisecond);
void BM_GitGrepCommonLiteral(benchmark::State& state)
{
    bench_peer(state, "git", {"-C", bench_tree().string(), "grep", "--untracked", "-n", "-F", COMMON});
}
BENCHMARK(BM_GitGrepCommonLiteral)->Unit(benchmark::kMillisecond);

void BM_RankedThreeWords(benchmark::State& state)
{
    const BenchIndex& b = bench_index();
    for (auto _ : state) {
        auto answer = tools::code_index_query(b.view, b.scope.root, "socket cursor digest", 20);
        if (!answer)
            std::abort();
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_RankedThreeWords)->Unit(benchmark::kMillisecond);

void BM_OutlineOfLargeCFile(benchmark::State& state)
{
    const fs::path file = bench_c_file();
    for (auto _ : state) {
        auto text = tools::outline(file, 0);
        if (!text)
            std::abort();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_OutlineOfLargeCFile)->Unit(benchmark::kMillisecond);

} // namespace
