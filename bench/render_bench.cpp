// Markdown feed throughput on a long mixed answer (goal: 50 MB/s in 20-byte deltas), the code
// highlighter's speed for each of its languages (goal: 100 MB/s each), the layout of a 50-row,
// 8-column table (goal: 200 µs), a table cell of a long paragraph (goal: 5 ms for 256 KB, as
// its length grows, not its square) and the 29 palettes built twice (goal: 5 ms).

#include <benchmark/benchmark.h>

#include "render/code_highlight.h"
#include "render/markdown.h"
#include "render/pipe_table.h"
#include "render/theme/palettes.h"
#include "render/theme/theme.h"

namespace {

using namespace quarnel::render;

// Times the rendering code on fixed inputs: Markdown fed in small pieces, code lines highlighted
// per language, tables laid out, and themes built from palettes. The text benchmarks share one set
// of style roles from bench_roles, and their inputs are made before the timed loop. Inside the
// loop each pass starts from fresh renderer, highlighter or output state, so no pass depends on an
// earlier one. The benchmark arguments choose the piece size, language, table width, cell length
// or colour depth.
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
    // Some roles share a sequence: keyword with prompt, literal with warn, removed with error.
    // Output bytes alone therefore do not tell these roles apart.
    roles.keyword = "\x1b[35m";
    roles.literal = "\x1b[33m";
    roles.comment = "\x1b[2;3m";
    roles.reset = "\x1b[0m";
    return roles;
}

// Returns about 1 MiB of Markdown that mixes headings, emphasis, lists, a quote, a table and a
// code fence. It is built once, and each caller gets a reference to the same string.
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
        // Only whole pieces are appended, so the text always ends after a closed fence and a rule,
        // and overshoots 1 MiB by less than one piece.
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
        // The cuts fall at byte positions, whatever the text holds there, so a delta can end
        // inside a marker or a multi-byte character such as the check mark. substr shortens the
        // last piece: 50 bytes in steps of 20 would give 20, 20 and 10.
        for (size_t pos = 0; pos < text.size(); pos += chunk) {
            markdown_feed(renderer, std::string_view(text).substr(pos, chunk));
            lines += renderer.lines.size();
            // Emptying the lines after each feed lets size() count just the new ones and keeps the
            // renderer from holding the whole answer.
            renderer.lines.clear();
        }
        // The finish is part of the timed work, but lines it leaves in the renderer are not added
        // to the count, which exists just to give DoNotOptimize a value.
        markdown_finish(renderer);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_MarkdownFeed)->Arg(16)->Arg(20)->Arg(256);

// A few typical lines of each language, keyed by a fence word of it.
struct LanguageLines {
    // Serves both as the key for the language lookup and as the label in the report.
    const char* word;
    std::vector<std::string> lines;
};

// The position in this list is the benchmark argument, so the 15 entries must match the range 0 to
// 14 given at BM_Highlight's registration. A further entry is not measured until that range grows.
const std::vector<LanguageLines>& language_lines()
{
    static const std::vector<LanguageLines> all = {
        {"rust", {"pub fn parse(input: &str) -> Result<Vec<Token>, Error> { // entry",
                  "    let mut out = Vec::with_capacity(input.len() / 4 + 16);",
                  "    for (i, c) in input.char_indices() { if c == '\\n' { out.push(Token::Line(i)); } }",
                  "    /* a block comment */ return Ok(out); \"a string with \\\" escapes\""}},
        {"python", {"def parse(text: str, limit: int = 10) -> list[str]:  # entry",
                    "    out = [line.strip() for line in text.splitlines() if line and not line.startswith('#')]",
                    "    return out[:limit] if limit else out  \"\"\"done\"\"\""}},
        {"javascript", {"export async function load(path, { retries = 3 } = {}) { // entry",
                        "  const text = await fs.readFile(path, 'utf8'); return `${path}: ${text.length}`;",
                        "  /* block */ if (retries > 0 && text === null) throw new Error(\"empty\");"}},
        {"go", {"func Parse(input string) ([]Token, error) { // entry",
                "\tout := make([]Token, 0, len(input)/4+16)",
                "\tfor i, c := range input { if c == '\\n' { out = append(out, Token{Line: i}) } }; return out, nil"}},
        {"cpp", {"template <typename T> std::vector<T> parse(std::string_view input) { // entry",
                 "    std::vector<T> out; out.reserve(input.size() / 4 + 16); /* block */",
                 "    for (size_t i = 0; i < input.size(); ++i) if (input[i] == '\\n') out.push_back(T{i});"}},
        {"bash", {"for f in \"$dir\"/*.log; do  # each log",
                  "  if [ -s \"$f\" ] && grep -q 'ERROR' \"$f\"; then echo \"${f%.log}: $(wc -l < \"$f\")\"; fi",
                  "done | sort -u > \"$out\" 2>/dev/null || exit 1"}},
        {"powershell", {"Get-ChildItem -Path $Dir -Filter *.log | ForEach-Object { # each log",
                        "  if ($_.Length -gt 0) { Write-Output \"$($_.Name): $($_.Length)\" }",
                        "} | Sort-Object -Unique | Out-File $Out"}},
        {"html", {"<div class=\"card\" id=\"main\"><!-- a comment -->",
                  "  <a href=\"https://example.com/?q=1&amp;r=2\" title='link'>the link</a>",
                  "</div>"}},
        {"css", {".card > a:hover, #main .title { /* block */",
                 "  color: #ff8800; margin: 0 auto 12px; font-family: \"Fira Code\", monospace;",
                 "}"}},
        {"lua", {"local function parse(text, limit) -- entry",
                 "  local out = {} for line in text:gmatch(\"[^\\n]+\") do out[#out + 1] = line end",
                 "  return out --[[ block ]] end"}},
        {"toml", {"[server] # the server",
                  "address = \"127.0.0.1:8080\" ; retries = 3",
                  "paths = [\"/var/log\", '/tmp']"}},
        {"json", {"{\"name\": \"quarnel\", \"version\": \"0.1.0\", \"flags\": [true, false, null],",
                  " \"limits\": {\"bytes\": 1048576, \"ratio\": 0.75, \"note\": \"a \\\"quoted\\\" word\"}}"}},
        {"sql", {"SELECT id, name, count(*) AS n FROM files -- the files",
                 "WHERE kind = 'log' AND size > 1024 GROUP BY id, name ORDER BY n DESC LIMIT 10;"}},
        {"ruby", {"def parse(text, limit: 10) # entry",
                  "  text.each_line.map(&:strip).reject { |l| l.empty? || l.start_with?('#') }.first(limit)",
                  "end"}},
        {"diff", {"@@ -12,7 +12,8 @@ fn parse(input: &str)", "-    let out = Vec::new();",
                  "+    let mut out = Vec::with_capacity(input.len());", "     for c in input.chars() {"}},
    };
    return all;
}

void BM_Highlight(benchmark::State& state)
{
    const LanguageLines& entry = language_lines()[size_t(state.range(0))];
    state.SetLabel(entry.word);
    const StyleRoles roles = bench_roles();
    // The lookup's result is dereferenced at once, so each word in the list must be one that the
    // highlighter knows. It is resolved before the loop, which leaves it out of the timing.
    const HighlightLanguage& language = *highlight_language_for_word(entry.word);
    std::string out;
    size_t bytes = 0;
    for (auto _ : state) {
        // One state runs through all lines of an entry, so that a construct left open on one line
        // can affect the next. A new one per iteration keeps every pass identical.
        HighlightState hs;
        for (const std::string& line : entry.lines) {
            // Clearing keeps the string's capacity, so after the first lines the timing is mostly
            // free of buffer growth.
            out.clear();
            highlight_code_line(line, language, hs, roles, roles.code, out);
            bytes += line.size();
        }
        benchmark::DoNotOptimize(out.data());
    }
    // The byte count was already summed over all iterations inside the loop, so it is not
    // multiplied by them here. It counts source bytes without line ends, not the styled output.
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_Highlight)->DenseRange(0, 14);

void BM_TableLayout50x8(benchmark::State& state)
{
    std::vector<std::string> rows;
    rows.push_back("| id | name | kind | owner | size | state | note | when |");
    // The colons set the alignment: right for id and size, left for name, centred for kind, and
    // the default for the rest.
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

// A body cell that holds a long paragraph, wrapped at its column's width; the argument is the
// cell's length in KB.
void BM_TableLongCell(benchmark::State& state)
{
    // The cell grows by five bytes until it reaches the asked size: for 64 that is 13,108 words,
    // or 65,540 bytes.
    std::string cell;
    while (cell.size() < size_t(state.range(0)) * 1024)
        cell += "word ";
    const std::vector<std::string> rows = {"| a | b |", "|---|---|", "| " + cell + " | z |"};
    const StyleRoles roles = bench_roles();
    for (auto _ : state) {
        std::vector<std::string> out;
        table_render(rows, roles, 100, out);
        benchmark::DoNotOptimize(out.data());
    }
    // The rate covers the long cell alone, leaving out the header and the short second column.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cell.size()));
}
// The second length is four times the first, so time that grows with the length rises about
// fourfold, while quadratic time would rise about sixteenfold.
BENCHMARK(BM_TableLongCell)->Arg(64)->Arg(256);

// Every named palette built into a theme, twice over (the picker's preview and the choice).
void BM_PalettesBuiltTwice(benchmark::State& state)
{
    // One iteration covers both rounds over all palettes, so the reported time is for the two
    // rounds together, not for one theme.
    for (auto _ : state)
        for (int round = 0; round < 2; ++round)
            for (const PaletteRow& row : THEME_PALETTES) {
                ThemeConfig config;
                config.name = std::string(row.name);
                // Benchmark arguments are integers, so the registration casts the depth to int64_t
                // and this line turns it back into the enum.
                config.colour_depth = ColourDepth(state.range(0));
                const Theme theme = theme_build(config);
                benchmark::DoNotOptimize(theme.fingerprint);
            }
}
BENCHMARK(BM_PalettesBuiltTwice)->Arg(int64_t(ColourDepth::TrueColour))->Arg(int64_t(ColourDepth::Palette256))
    ->Arg(int64_t(ColourDepth::Ansi16))->Unit(benchmark::kMillisecond);

} // namespace
