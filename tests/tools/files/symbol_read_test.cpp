/*
 * Checks reading by symbol, with the code that finds definitions replaced by fakes. The first
 * tests go through the read tool: a finder's walk returns fixed definitions, its render step turns
 * them into text and file hashes, and the tool makes the outcome and the read-set entries from
 * these. The last test calls symbol_defs_from_index directly with a fake index lookup. The finder
 * is installed for the whole process, so the fixture clears it after each test.
 */
#include "tools/files/symbol_read.h"

#include "tests/support/temp_dir.h"
#include "tools/dispatch/code_index_sync.h"
#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "tools/files/file_tools.h"
#include "tools/files/read_set.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::tools;
namespace fs = std::filesystem;

namespace {

class SymbolReadTest : public ::testing::Test {
protected:
    SymbolReadTest()
    {
        context.working_dir = dir.path();
        context.read_set = std::make_shared<ReadSet>();
        fs::create_directory(dir / "src");
    }
    // The installed finder captures this fixture, so it must not outlive it; clearing it also
    // gives the test without a finder the state it needs.
    ~SymbolReadTest() override { symbol_finder_install({}); }

    // A finder that answers `defs` for every name and renders one line per definition.
    void install(SymbolDefs defs)
    {
        SymbolFinder finder;
        // The list is captured by value, so it stays valid after install returns, and the name
        // asked for plays no part in the answer.
        finder.walk_find = [defs](const fs::path&, std::string_view) -> Result<SymbolDefs> { return defs; };
        finder.render = [this](const fs::path& base, std::string_view, const SymbolDefs& shown, uint64_t, uint64_t,
                               uint64_t)
            -> Result<SymbolRender> {
            SymbolRender render;
            for (const auto& def : shown.defs) {
                render.text += def.path + ":" + std::to_string(def.first_line) + " " + def.name + "\n";
                const fs::path file = base / def.path;
                // A file with several definitions is listed once. The fixed hash 42 is what the
                // tests later expect in the read set.
                if (std::none_of(render.files.begin(), render.files.end(), [&](const auto& f) { return f.first == file; }))
                    render.files.emplace_back(file, 42);
            }
            rendered_calls++;
            return render;
        };
        symbol_finder_install(finder);
    }

    // The path is src here, so definition paths such as a.cpp are relative to that directory.
    ToolOutcome read_symbol(std::string symbol)
    {
        return read_tool_run(context, {{"path", std::string("src")}, {"symbol", std::move(symbol)}});
    }

    quarnel::test::TempDir dir;
    ToolContext context;
    int rendered_calls = 0;
};


TEST_F(SymbolReadTest, WithoutAFinderTheReadSaysSo)
{
    ToolOutcome outcome = read_symbol("main");
    EXPECT_EQ(outcome.text, "src: the definition finder: not available yet");
    EXPECT_TRUE(outcome.is_error);
}

TEST_F(SymbolReadTest, NoDefinitionOrOnlyNearNames)
{
    install({});
    // The blanks around the name are trimmed before it is looked up and quoted in the message.
    ToolOutcome none = read_symbol(" nowhere ");
    EXPECT_EQ(none.text, "no definition of `nowhere` in src; grep finds text");
    EXPECT_TRUE(none.is_error);

    // The flag true marks the list as near names: they are listed under the failure message, with
    // the 4 left out counted at the end, and the call stays an error.
    install({{{"a.cpp", "mian2", 1, 3, 1}, {"b.cpp", "main_loop", 7, 9, 7}}, true, 4});
    ToolOutcome near = read_symbol("mian");
    EXPECT_EQ(near.text, "no definition of `mian` in src; the nearest names:\nsrc/a.cpp:1: mian2\nsrc/b.cpp:7: "
                         "main_loop\n… 4 more\n");
    EXPECT_TRUE(near.is_error);
}

TEST_F(SymbolReadTest, DefinitionsAreShownAndTheirFilesRecorded)
{
    // The definitions come as 10-20 then 2-5. The text keeps that order, while the recorded ranges
    // are sorted by line.
    install({{{"a.cpp", "run", 10, 20, 10}, {"a.cpp", "run", 2, 5, 2}}, false, 0});
    ToolOutcome one_file = read_symbol("run");
    EXPECT_FALSE(one_file.is_error);
    EXPECT_EQ(one_file.text, "a.cpp:10 run\na.cpp:2 run\n");
    const std::string key = (dir / "src/a.cpp").string();
    EXPECT_EQ(one_file.read_window, (ReadRecord{key, {{2, 5}, {10, 20}}, 42}));
    // A symbol read records no whitespace-blind hash.
    EXPECT_EQ(readset_lookup(*context.read_set, key), (ReadEntry{42, false, 0}));

    install({{{"a.cpp", "run", 1, 2, 1}, {"b.cpp", "run", 3, 4, 3}}, false, 0});
    ToolOutcome two_files = read_symbol("run");
    // A read window describes a single file, so two files leave it empty; the files still enter
    // the read set.
    EXPECT_FALSE(two_files.read_window);
    EXPECT_TRUE(readset_lookup(*context.read_set, dir / "src/b.cpp"));

    SymbolDefs many;
    for (int i = 0; i < 20; ++i)
        many.defs.push_back({"f" + std::to_string(i) + ".cpp", "run", 1, 2, 1});
    many.more = 5;
    install(many);
    ToolOutcome capped = read_symbol("run");
    EXPECT_TRUE(capped.text.ends_with("f19.cpp:1 run\n… 5 more definitions: name the owner or a narrower path\n"))
        << capped.text;
    EXPECT_FALSE(capped.read_window);
}



// An index lookup over a fixed list, counting resets.
struct SymbolIndexFake {
    std::vector<SymbolDef> defs;
    // Matches the lookup knows of but does not return; only their number is passed on.
    uint64_t beyond = 0;
    bool unreadable = false;
    int resets = 0;

    void install_on(SymbolFinder& finder)
    {
        // Both callbacks point at this fake, so it must stay alive while the finder is used.
        finder.index_lookup = [this](const ToolContext&, std::string_view, uint32_t limit) -> Result<SymbolDefs> {
            EXPECT_EQ(limit, SYMBOL_INDEX_LIMIT);
            if (unreadable)
                return std::unexpected(Error::invalid("truncated index"));
            return SymbolDefs{defs, false, beyond};
        };
        finder.index_reset = [this](const ToolContext&) { ++resets; };
    }
};

SymbolDef symbol_index_def(std::string path, uint64_t line)
{
    return {std::move(path), "Run", line, line + 2, uint32_t(line)};
}


TEST_F(SymbolReadTest, IndexDefinitionsUnderADirectory)
{
    SymbolIndexFake index;
    // 25 definitions lie under src, and two more follow outside it, 27 in all.
    for (int i = 0; i < 25; ++i)
        index.defs.push_back(symbol_index_def("src/f" + std::to_string(i) + ".cpp", 1));
    index.defs.push_back(symbol_index_def("srcx/g.cpp", 1));
    index.defs.push_back(symbol_index_def("lib/h.cpp", 1));
    index.beyond = 7;
    SymbolFinder finder;
    index.install_on(finder);
    symbol_finder_install(finder);
    // Paths in the index are relative to this root, which lets the lookup below turn them into
    // paths relative to the directory asked for.
    context.code_index = std::make_shared<CodeIndexService>();
    context.code_index->project_root = dir.path();

    // At the root: 20 shown, the other 7 and the lookup's own 7 counted.
    std::optional<SymbolDefs> at_root = symbol_defs_from_index(context, dir.path(), "Run");
    ASSERT_TRUE(at_root);
    EXPECT_EQ(at_root->defs.size(), 20u);
    EXPECT_EQ(at_root->more, 14u);

    // Under src: only its own definitions, paths relative to it; srcx is not under src.
    std::optional<SymbolDefs> under = symbol_defs_from_index(context, dir / "src", "Run");
    ASSERT_TRUE(under);
    EXPECT_EQ(under->defs.size(), 20u);
    // 25 - 20 = 5: the lookup's own 7 are not added here, as their number alone does not say
    // whether they lie under src.
    EXPECT_EQ(under->more, 5u);
    EXPECT_EQ(under->defs.front().path, "f0.cpp");

    // No match under the directory gives no answer at all, not an empty list; a directory above
    // the project root gives none either.
    EXPECT_FALSE(symbol_defs_from_index(context, dir / "docs", "Run"));
    EXPECT_FALSE(symbol_defs_from_index(context, dir.path().parent_path(), "Run"));

    // An unreadable index is reset and answers nothing.
    index.unreadable = true;
    EXPECT_FALSE(symbol_defs_from_index(context, dir.path(), "Run"));
    // Exactly one reset also shows that the earlier lookups, even those without a result, left the
    // index alone.
    EXPECT_EQ(index.resets, 1);
}

} // namespace
