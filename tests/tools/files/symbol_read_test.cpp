#include "tools/files/symbol_read.h"

#include "tests/support/temp_dir.h"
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
    ~SymbolReadTest() override { symbol_finder_install({}); }

    // A finder that answers `defs` for every name and renders one line per definition.
    void install(SymbolDefs defs)
    {
        SymbolFinder finder;
        finder.walk_find = [defs](const fs::path&, std::string_view) -> Result<SymbolDefs> { return defs; };
        finder.render = [this](const fs::path& base, const SymbolDefs& shown, uint64_t, uint64_t, uint64_t)
            -> Result<SymbolRender> {
            SymbolRender render;
            for (const auto& def : shown.defs) {
                render.text += def.path + ":" + std::to_string(def.first_line) + " " + def.name + "\n";
                const fs::path file = base / def.path;
                if (std::none_of(render.files.begin(), render.files.end(), [&](const auto& f) { return f.first == file; }))
                    render.files.emplace_back(file, 42);
            }
            rendered_calls++;
            return render;
        };
        symbol_finder_install(finder);
    }

    ToolOutcome read_symbol(std::string symbol)
    {
        return read_tool_run(context, {{"path", std::string("src")}, {"symbol", std::move(symbol)}});
    }

    test::TempDir dir;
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
    ToolOutcome none = read_symbol(" nowhere ");
    EXPECT_EQ(none.text, "no definition of `nowhere` in src; grep finds text");
    EXPECT_TRUE(none.is_error);

    install({{{"a.cpp", "mian2", 1, 3, 1}, {"b.cpp", "main_loop", 7, 9, 7}}, true, 4});
    ToolOutcome near = read_symbol("mian");
    EXPECT_EQ(near.text, "no definition of `mian` in src; the nearest names:\nsrc/a.cpp:1: mian2\nsrc/b.cpp:7: "
                         "main_loop\n… 4 more\n");
    EXPECT_TRUE(near.is_error);
}

TEST_F(SymbolReadTest, DefinitionsAreShownAndTheirFilesRecorded)
{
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

} // namespace
