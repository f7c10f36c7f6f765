// Exact identifier hits: whole-word lines of the query's last name part, through the index's grep
// (or the walk when it cannot narrow), without the lines another answer already shows.
#include "tools/index/exact_hits.h"

#include "tools/index/build.h"
#include "tools/index/location.h"
#include "tools/index/symbol_service.h"
#include "tools/fronts/symbol_tool.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

void exact_write(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct ExactProject {
    quarnel::test::TempDir dir;
    fs::path root = dir / "proj";
    CodeIndexView view;

    ExactProject()
    {
        exact_write(root / "src/a.rs", "fn load() {}\nlet x = reload();\nself.load(p)\nlet loader = 1;\nobj.load\n");
        exact_write(root / "src/b.rs", "use load;\n$load = load_all;\n");
        exact_write(root / "docs/guide.md", "call load to start\n");
        exact_write(root / ".github/ci.rs", "load\n");
        exact_write(root / "many.py", "load\nload\nload\nload\nload\nload\nload\nload\nload\nload\n");
        IndexBuildContext context;
        context.project_root = root;
        context.index_dir = dir / "state/index/x";
        IndexRulesReport report;
        auto built = code_index_build_locked(context, nullptr, report);
        EXPECT_TRUE(built);
        if (built)
            view.index = *built;
        view.changes = std::make_shared<const IndexOverlay>();
    }

    std::vector<std::pair<std::string, uint64_t>> hits(std::string_view query, uint64_t wanted,
                                                       const std::vector<GrepMatch>& existing = {},
                                                       bool code_only = false) const
    {
        std::vector<std::pair<std::string, uint64_t>> out;
        for (const GrepMatch& hit : exact_identifier_hits(view, root, query, wanted, existing, code_only))
            out.emplace_back(hit.path, hit.line);
        return out;
    }
};

using Places = std::vector<std::pair<std::string, uint64_t>>;

TEST(ExactIdentifierHits, WholeWordsOfTheLastNamePart)
{
    ExactProject project;
    ASSERT_TRUE(project.view.index);
    // reload(), loader and load_all are parts of longer names; $ counts as a name byte.
    const Places all = {{".github/ci.rs", 1}, {"docs/guide.md", 1}, {"many.py", 1}, {"many.py", 2},
                        {"many.py", 3},       {"many.py", 4},       {"many.py", 5}, {"many.py", 6},
                        {"many.py", 7},       {"many.py", 8},       {"many.py", 9}, {"many.py", 10},
                        {"src/a.rs", 1},      {"src/a.rs", 3},      {"src/a.rs", 5}, {"src/b.rs", 1}};
    EXPECT_EQ(project.hits("Config::load", 100), all);
    EXPECT_EQ(project.hits("obj.load", 100), all);
    EXPECT_EQ(project.hits("Config::load", 3), Places(all.begin(), all.begin() + 3));
    const Places code = {{"many.py", 1}, {"many.py", 2}, {"many.py", 3}};
    EXPECT_EQ(project.hits("load", 3, {}, true), code);
    // Code only: neither the guide nor the tool folder.
    const Places sources = project.hits("load", 100, {}, true);
    EXPECT_EQ(sources.size(), 14u);
    EXPECT_EQ(sources.back(), (std::pair<std::string, uint64_t>{"src/b.rs", 1}));
    // A line another answer shows already is not repeated.
    const std::vector<GrepMatch> shown = {{"src/a.rs", 1, "fn load() {}"}};
    const Places rust = project.hits("load", 100, shown, true);
    EXPECT_EQ(std::count(rust.begin(), rust.end(), std::pair<std::string, uint64_t>{"src/a.rs", 1}), 0);
    EXPECT_NE(std::find(rust.begin(), rust.end(), std::pair<std::string, uint64_t>{"src/a.rs", 3}), rust.end());
}

TEST(ExactIdentifierHits, NothingToSearchLiterally)
{
    ExactProject project;
    ASSERT_TRUE(project.view.index);
    EXPECT_TRUE(project.hits("a::", 10).empty());
    EXPECT_TRUE(project.hits("foo*", 10).empty());
    EXPECT_TRUE(project.hits("", 10).empty());
    // Too short for the index to narrow: the walk answers the same way.
    EXPECT_EQ(project.hits("x.p", 10), (Places{{"src/a.rs", 3}}));
    EXPECT_EQ(project.hits("zq", 10), (Places{}));
}

// The symbol tool's services over the index: the uses of a name, the uses in other source files
// of what one file defines, and the index's paths by glob.
TEST(ExactIdentifierHits, SymbolServicesOverTheIndex)
{
    ExactProject project;
    ASSERT_TRUE(project.view.index);
    // `ab` is too short for the index to narrow: its uses would cost a walk, and are not looked for.
    exact_write(project.root / "src/c.rs", "fn helper() {}\nfn load2() {}\nfn ab() {}\n");
    exact_write(project.root / "src/d.rs", "use helper;\nhelper();\nload2();\nab();\n");
    auto service = code_index_service_new(project.root, project.dir / "state", CODE_INDEX_MODE_ON, 4096, false);
    {
        auto view = std::make_shared<CodeIndexView>(project.view);
        IndexOverlay changes;
        overlay_mark_added(changes, "src/c.rs");
        overlay_mark_added(changes, "src/d.rs");
        view->changes = std::make_shared<const IndexOverlay>(std::move(changes));
        const std::lock_guard lock(service->view_lock);
        service->view = std::move(view);
        service->load_state.store(CodeIndexLoadState::Loaded);
    }
    code_index_symbols_install();
    const std::shared_ptr<SymbolIndex> symbols = symbol_index();
    const Result<std::vector<SymbolUse>> references = symbols->file_references(*service, "src/c.rs", 64);
    ASSERT_TRUE(references) << references.error().message();
    std::vector<std::pair<std::string, uint64_t>> places;
    for (const SymbolUse& use : *references)
        places.emplace_back(use.path, use.line);
    EXPECT_EQ(places, (Places{{"src/d.rs", 1}, {"src/d.rs", 2}, {"src/d.rs", 3}}));
    const Result<SymbolLookup> lookup = symbols->query(service, "helper", true, 20);
    ASSERT_TRUE(lookup);
    ASSERT_EQ(lookup->definitions.size(), 1u);
    EXPECT_EQ(lookup->definitions[0].path, "src/c.rs");
    ASSERT_EQ(lookup->uses.size(), 2u);
    EXPECT_EQ(lookup->uses[0].path, "src/d.rs");
    const Result<std::vector<std::string>> paths = symbols->search_paths(*service, "*.md", 24);
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, (std::vector<std::string>{"docs/guide.md"}));
    symbol_index_install(nullptr);
}

TEST(ExactIdentifierHits, LineHoldsIdentifier)
{
    EXPECT_TRUE(line_holds_identifier("self.load(p)", "load"));
    EXPECT_FALSE(line_holds_identifier("let x = reload();", "load"));
    EXPECT_TRUE(line_holds_identifier("reload(); load", "load"));
    EXPECT_TRUE(line_holds_identifier("obj.method", "method"));
    EXPECT_FALSE(line_holds_identifier("$load", "load"));
    EXPECT_TRUE(line_holds_identifier("é load é", "load"));
    EXPECT_FALSE(line_holds_identifier("load_it", "load"));
}

} // namespace
} // namespace quarnel::tools
