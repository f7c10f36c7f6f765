// Markdown feed throughput on a long mixed answer, the code highlighter's speed, and the layout
// of a 50-row, 8-column table.

#include <benchmark/benchmark.h>

#include "render/code_highlight.h"
#include "render/markdown.h"
#include "render/pipe_table.h"

namespace {

using namespace quarnel::render;

StyleRoles bench_roles()
{
    StyleRoles roles;
    roles.heading = "\x1b[1;34m";
    roles.code = "\x1b[36m";
    roles.prompt = "\x1b[35m";
    roles.error = "\x1b[31m";
    roles.dim = "\x1b[2m";
    roles.added = "\x1b[32m";
    roles.removed = "\x1b[31m";
    roles.warn = "\x1b[33m";
    roles.keyword = "\x1b[35m";
    roles.literal = "\x1b[33m";
    roles.comment = "\x1b[2;3m";
    roles.reset = "\x1b[0m";
    return roles;
}

const std::string& mixed_answer()
{
    static const std::string text = [] {
        const std::string piece =
            "## Plan\n\nThe parser reads **each line** once and keeps *no* state beyond `pending`; see "
            "[the docs](https://example.com/docs) for $O(n^2)$ cases.\n\n- first item with `code`\n"
            "  - nested ~~old~~ item\n- [x] done task\n\n> [!recap] \u2713 Found: a bug \u2192 Next: fix it\n\n"
            "| name | kind | size |\n|:--|:-:|--:|\n| alpha | file | 12 |\n| beta | dir | 3400 |\n\n"
            "```rust\nfn main() {\n    let v: Vec<u8> = vec![1, 2, 3]; // note\n    println!(\"{}\", v.len());\n}\n```\n"
            "RESULT: all tests pass\n---\n";
        std::string all;
        while (all.size() < (1u << 20))
            all += piece;
        return all;
    }();
    return text;
}

void BM_MarkdownFeed(benchmark::State& state)
{
    const std::string& text = mixed_answer();
    const size_t chunk = size_t(state.range(0));
    for (auto _ : state) {
        MarkdownRenderer renderer = markdown_renderer_new(bench_roles(), 100);
        size_t lines = 0;
        for (size_t pos = 0; pos < text.size(); pos += chunk) {
            markdown_feed(renderer, std::string_view(text).substr(pos, chunk));
            lines += renderer.lines.size();
            renderer.lines.clear();
        }
        markdown_finish(renderer);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_MarkdownFeed)->Arg(16)->Arg(256);

void BM_HighlightRust(benchmark::State& state)
{
    const std::string lines[] = {
        "pub fn parse(input: &str) -> Result<Vec<Token>, Error> { // entry",
        "    let mut out = Vec::with_capacity(input.len() / 4 + 16);",
        "    for (i, c) in input.char_indices() { if c == '\\n' { out.push(Token::Line(i)); } }",
        "    /* a block comment */ return Ok(out); \"a string with \\\" escapes\"",
    };
    const StyleRoles roles = bench_roles();
    const HighlightLanguage& rust = *highlight_language_for_word("rust");
    std::string out;
    size_t bytes = 0;
    for (auto _ : state) {
        HighlightState hs;
        for (const std::string& line : lines) {
            out.clear();
            highlight_code_line(line, rust, hs, roles, roles.code, out);
            bytes += line.size();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_HighlightRust);

void BM_TableLayout50x8(benchmark::State& state)
{
    std::vector<std::string> rows;
    rows.push_back("| id | name | kind | owner | size | state | note | when |");
    rows.push_back("|--:|:--|:-:|---|--:|---|---|---|");
    for (int r = 0; r < 50; ++r)
        rows.push_back("| " + std::to_string(r) + " | file_" + std::to_string(r) +
                       ".rs | **src** | team | " + std::to_string(r * 137) +
                       " | `ok` | a longer note that will wrap | 2026-12-18 |");
    const StyleRoles roles = bench_roles();
    const uint64_t width = uint64_t(state.range(0));
    for (auto _ : state) {
        std::vector<std::string> out;
        table_render(rows, roles, width, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_TableLayout50x8)->Arg(200)->Arg(100);

} // namespace
