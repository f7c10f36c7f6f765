#include "tools/index/definitions.h"

#include "state/hash/xxh64.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

void defs_put(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> defs_places(const DefinitionsFound& found)
{
    std::vector<std::string> places;
    for (const DefinitionSite& hit : found.hits)
        places.push_back(hit.relative_path + ":" + std::to_string(hit.line) + ": " + hit.text);
    return places;
}

TEST(DefinitionsByName, ModesAcrossLanguages)
{
    test::TempDir dir;
    defs_put(dir / "src/lib.rs", "pub fn load_config() {}\nfn load_config_file() {}\n");
    defs_put(dir / "app/main.py", "class Loader:\n    def load_config(self):\n        pass\n");
    defs_put(dir / "cmd/main.go", "func LoadConfig() error {\n\treturn nil\n}\n");
    defs_put(dir / "web/config.ts", "export function loadConfigAsync() {}\n");
    defs_put(dir / "lib/conf.cpp", "int load_config(int x);\n");
    struct Case {
        std::string name;
        uint8_t mode;
        std::vector<std::string> places;
    };
    const Case cases[] = {
        {"load_config", 0,
         {"app/main.py:2: def load_config(self):", "lib/conf.cpp:1: int load_config(int x);", "src/lib.rs:1: pub fn load_config() {}"}},
        {"Loader::load_config_f", 1, {"src/lib.rs:2: fn load_config_file() {}"}},
        {"mod.loadconfig", 2,
         {"app/main.py:2: def load_config(self):", "cmd/main.go:1: func LoadConfig() error {",
          "lib/conf.cpp:1: int load_config(int x);", "src/lib.rs:1: pub fn load_config() {}",
          "src/lib.rs:2: fn load_config_file() {}", "web/config.ts:1: export function loadConfigAsync() {}"}},
        {"Lo", 1, {"app/main.py:1: class Loader:", "cmd/main.go:1: func LoadConfig() error {"}},
        {"ad", 0, {}},
    };
    for (const Case& c : cases) {
        const Result<DefinitionsFound> found = definitions_by_name(dir.path(), c.name);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->mode, c.mode) << c.name;
        EXPECT_EQ(defs_places(*found), c.places) << c.name;
        EXPECT_EQ(found->more, 0u) << c.name;
    }
    EXPECT_EQ(definitions_by_name(dir.path(), " :: . ").error().message(), "the symbol has no name");
    EXPECT_EQ(definitions_by_name(dir / "src/lib.rs", "load_config::")->hits.size(), 1u);
    EXPECT_TRUE(definitions_by_name(dir / "src/lib.rs", "load_config")->hits[0].relative_path.empty());
    defs_put(dir / "notes.txt", "fn x() {}\n");
    EXPECT_EQ(definitions_by_name(dir / "notes.txt", "x").error().message(),
              "no definitions are known in this kind of file: read it");
    EXPECT_EQ(definitions_by_name(dir / "gone.rs", "x").error().message(), "the file could not be read as text");
}

TEST(DefinitionsByName, KeepsTwentyAndCountsTheRest)
{
    test::TempDir dir;
    std::string text = "fn parse() {}\n";
    for (int i = 0; i < 30; ++i)
        text += "fn parse_" + std::to_string(i) + "() {}\n";
    text += "fn p" + std::string(396, 'x') + "() {}\n";
    defs_put(dir / "a.rs", text);
    const DefinitionsFound exact = definitions_by_name(dir.path(), "parse").value();
    EXPECT_EQ(exact.hits.size(), 1u);
    EXPECT_EQ(exact.more, 0u);
    defs_put(dir / "a.rs", text.substr(text.find('\n') + 1));
    const DefinitionsFound prefix = definitions_by_name(dir.path(), "parse").value();
    EXPECT_EQ(prefix.mode, 1);
    EXPECT_EQ(prefix.hits.size(), 20u);
    EXPECT_EQ(prefix.more, 10u);
    EXPECT_EQ(definitions_by_name(dir.path(), "p" + std::string(396, 'x'))->hits.size(), 0u);
}

// A 30-line function on lines 10 to 39 after nine lines of other code.
std::string defs_long_function()
{
    std::string text;
    for (int i = 1; i <= 9; ++i)
        text += "// line " + std::to_string(i) + "\n";
    text += "fn long() {\n";
    for (int i = 11; i <= 38; ++i)
        text += "    step(" + std::to_string(i) + ");\n";
    text += "}\nfn next() {}\n";
    return text;
}

TEST(DefinitionBodies, WholePartsAndPages)
{
    test::TempDir dir;
    const std::string text = defs_long_function();
    defs_put(dir / "src/a.rs", text);
    const std::vector<DefinitionSite> hits = {{dir / "src/a.rs", "src/a.rs", "fn long() {", 10}};
    const DefinitionBodies whole = definition_bodies(hits, ".", 100000, 0, 0);
    EXPECT_TRUE(whole.text.starts_with("src/a.rs:10-39\n10\tfn long() {\n11\t    step(11);\n")) << whole.text;
    EXPECT_TRUE(whole.text.ends_with("39\t}\n")) << whole.text;
    ASSERT_EQ(whole.read.size(), 1u);
    EXPECT_EQ(whole.read[0].first_line, 10u);
    EXPECT_EQ(whole.read[0].last_line, 39u);
    EXPECT_EQ(whole.read[0].digest, state::xxh64_of(text));

    const DefinitionBodies first = definition_bodies(hits, "", 100000, 0, 10);
    EXPECT_TRUE(first.text.starts_with("src/a.rs:10-19 (of 10-39)\n10\tfn long() {\n")) << first.text;
    EXPECT_TRUE(first.text.ends_with(
        "19\t    step(19);\n… the definition goes on to line 39: read offset=19 (no symbol) or symbol offset=10\n"))
        << first.text;
    const DefinitionBodies second = definition_bodies(hits, "", 100000, 10, 10);
    EXPECT_TRUE(second.text.starts_with("src/a.rs:20-29 (of 10-39)\n20\t    step(20);\n")) << second.text;
    EXPECT_EQ(second.read[0].first_line, 20u);
    EXPECT_EQ(second.read[0].last_line, 29u);
    // Past the definition's lines and its end line: nothing to show.
    EXPECT_EQ(definition_bodies(hits, "", 100000, 45, 0).text, "src/a.rs:10-39: offset 45 past end (30 lines)\n");
    EXPECT_TRUE(definition_bodies(hits, "", 100000, 45, 0).read.empty());
    // An offset is a count of lines seen, never a line number: 35 of a 30-line body is past its end,
    // and 19 skips 19 lines.
    EXPECT_EQ(definition_bodies(hits, "", 100000, 35, 0).text, "src/a.rs:10-39: offset 35 past end (30 lines)\n");
    EXPECT_TRUE(definition_bodies(hits, "", 100000, 19, 0).text.starts_with("src/a.rs:29-39 (of 10-39)\n"));
}

// Paging by the numbers each continuation note offers shows every line of the definition once, in
// order: the symbol offset for the next page, and the read offset (lines to skip in the file)
// pointing at the first line not yet shown.
TEST(DefinitionBodies, EveryNotesOffsetsRoundTrip)
{
    test::TempDir dir;
    defs_put(dir / "src/a.rs", defs_long_function());
    defs_put(dir / "top.rs", "fn top() {\n    1\n    2\n    3\n    4\n}\n");
    struct Case {
        DefinitionSite hit;
        uint64_t first, end, limit, budget;
    };
    const Case cases[] = {
        {{dir / "src/a.rs", "src/a.rs", "fn long() {", 10}, 10, 39, 7, 100000},
        {{dir / "src/a.rs", "src/a.rs", "fn long() {", 10}, 10, 39, 1, 100000},
        {{dir / "src/a.rs", "src/a.rs", "fn long() {", 10}, 10, 39, 0, 260}, // pages cut by the budget
        {{dir / "top.rs", "top.rs", "fn top() {", 1}, 1, 6, 2, 100000},
    };
    for (const Case& c : cases) {
        const std::string at = c.hit.path.string() + " limit " + std::to_string(c.limit) + " budget " + std::to_string(c.budget);
        uint64_t offset = 0;
        uint64_t next_line = c.first;
        for (int page = 0; page < 64 && next_line <= c.end; ++page) {
            const DefinitionBodies body = definition_bodies({c.hit}, "", c.budget, offset, c.limit);
            ASSERT_EQ(body.read.size(), 1u) << at << "\n" << body.text;
            EXPECT_EQ(body.read[0].first_line, next_line) << at << "\n" << body.text;
            next_line = body.read[0].last_line + 1;
            if (next_line > c.end) {
                EXPECT_EQ(body.text.find("goes on"), std::string::npos) << at << "\n" << body.text;
                break;
            }
            const size_t read_at = body.text.find("read offset=");
            ASSERT_NE(read_at, std::string::npos) << at << "\n" << body.text;
            EXPECT_EQ(std::stoull(body.text.substr(read_at + 12)), next_line - 1) << "the file lines to skip";
            if (c.first == 1) {
                EXPECT_NE(body.text.find("for the rest"), std::string::npos) << body.text;
                offset = next_line - 1;
            } else {
                const size_t symbol_at = body.text.find("symbol offset=");
                ASSERT_NE(symbol_at, std::string::npos) << at << "\n" << body.text;
                offset = std::stoull(body.text.substr(symbol_at + 14));
            }
        }
        EXPECT_EQ(next_line, c.end + 1) << at;
    }
}

TEST(DefinitionBodies, BudgetSummariesAndUnreadableFiles)
{
    test::TempDir dir;
    defs_put(dir / "a.rs", defs_long_function());
    defs_put(dir / "top.rs", "fn top() {\n    1\n}\n");
    defs_put(dir / "bin.rs", std::string("fn b() {}\0", 10));
    const std::vector<DefinitionSite> hits = {
        {dir / "a.rs", "a.rs", "fn long() {", 10},
        {dir / "a.rs", "a.rs", "fn next() {}", 40},
        {dir / "top.rs", "top.rs", "fn top() {", 1},
        {dir / "bin.rs", "bin.rs", "fn b() {}", 1},
    };
    const DefinitionBodies roomy = definition_bodies(hits, "proj/", 0, 0, 0);
    EXPECT_NE(roomy.text.find("proj/a.rs:40-40\n40\tfn next() {}\n"), std::string::npos) << roomy.text;
    EXPECT_NE(roomy.text.find("proj/top.rs:1-3\n1\tfn top() {\n2\t    1\n3\t}\n"), std::string::npos) << roomy.text;
    EXPECT_TRUE(roomy.text.ends_with("proj/bin.rs:1: fn b() {}\n")) << roomy.text;
    EXPECT_EQ(roomy.one_line, 1u);
    EXPECT_EQ(roomy.read.size(), 3u);

    const DefinitionBodies tight = definition_bodies(hits, "", 300, 0, 0);
    EXPECT_TRUE(tight.text.starts_with("a.rs:10-39\n10\tfn long() {\n")) << tight.text;
    EXPECT_NE(tight.text.find("… the definition goes on to line 39: read offset="), std::string::npos) << tight.text;
    EXPECT_EQ(tight.read[0].last_line, 19u);
    // The second block still fits whole; the summaries of the last two do not.
    EXPECT_TRUE(tight.text.ends_with("symbol offset=10\na.rs:40-40\n40\tfn next() {}\n… 2 more not shown\n")) << tight.text;
    EXPECT_LE(tight.text.size(), 300u + std::string("… 2 more not shown\n").size());
    EXPECT_EQ(tight.one_line, 2u);
    EXPECT_EQ(tight.not_shown, 2u);

    // A definition on line 1 cut short points at the read tool alone.
    const DefinitionBodies cut = definition_bodies({hits[2]}, "", 0, 0, 1);
    EXPECT_EQ(cut.text, "top.rs:1-1 (of 1-3)\n1\tfn top() {\n… the definition goes on to line 3: read offset=1 for the rest\n");
}

} // namespace
} // namespace quarnel::tools
