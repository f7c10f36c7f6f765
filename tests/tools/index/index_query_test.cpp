// The index query: one token looked up as a definition (exact, prefix, loose) with the likeliest
// first, words and unmatched tokens answered by the ranked word search; over a real index with
// files changed, added and removed since the build.
#include "tools/index/query.h"

#include "tools/index/build.h"
#include "tools/index/location.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

// Writing to an existing path replaces its text, which is how the tests change a file after the
// build. Binary mode keeps the newlines as given, so line numbers and bytes are the same on any
// platform.
void query_write(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A small project with an index built once, in the constructor. Later writes and removals under
// root reach answers as changes since that build. The order of the members matters: root is made
// from dir, and index is released before dir is destroyed.
struct QueryProject {
    quarnel::test::TempDir dir;
    fs::path root = dir / "proj";
    std::shared_ptr<const OpenedCodeIndex> index;

    explicit QueryProject(const std::vector<std::pair<std::string, std::string>>& extra = {})
    {
        for (const auto& [path, text] : extra)
            query_write(root / path, text);
        query_write(root / "src/config.rs",
                    "pub struct Config {}\n\nimpl Config {\n    pub fn load() -> Config { Config {} }\n}\n");
        query_write(root / "src/other.rs", "pub fn load() {}\npub fn loader() {}\n");
        query_write(root / "tests/load_test.rs", "fn load() {}\n");
        query_write(root / "src/edit.rs", "\nfn moved() {}\n");
        query_write(root / "src/gone.rs", "fn vanished() {}\n");
        query_write(root / "src/ab.rs", "fn ab() {}\nfn abc() {}\n");
        IndexBuildContext context;
        context.project_root = root;
        // The index directory lies beside root, not under it, so the index's own files are no part
        // of the tree being indexed.
        context.index_dir = dir / "state/index/x";
        IndexRulesReport report;
        auto built = code_index_build_locked(context, nullptr, report);
        // A constructor cannot use the ASSERT macros, so a failed build is recorded here and index
        // stays null. Tests therefore assert p.index before calling ask, which dereferences it.
        EXPECT_TRUE(built);
        if (built)
            index = *built;
    }
    // Compares the tree with the index anew on each call, so a test can edit files between two
    // questions without rebuilding. A failed query is recorded and gives an empty answer, and the
    // error is read just in that case, since the message is evaluated only when the expectation
    // fails.
    CodeIndexAnswer ask(std::string_view query, uint64_t limit = 10) const
    {
        CodeIndexView view;
        view.index = index;
        view.changes = std::make_shared<const IndexOverlay>(code_index_changes(*index, root));
        Result<CodeIndexAnswer> answer = code_index_query(view, root, query, limit);
        EXPECT_TRUE(answer) << answer.error().message();
        return answer ? *answer : CodeIndexAnswer{};
    }
};

// Keeps the order of the hits, so comparing the lists checks the ranking as well as path, line and
// text.
std::vector<std::string> query_hits(const CodeIndexAnswer& answer)
{
    std::vector<std::string> hits;
    for (const GrepMatch& hit : answer.hits)
        hits.push_back(hit.path + ":" + std::to_string(hit.line) + ":" + hit.text);
    return hits;
}

TEST(IndexQuery, DefinitionsFirstInTheirOrder)
{
    QueryProject p;
    ASSERT_TRUE(p.index);
    const CodeIndexAnswer load = p.ask("load");
    EXPECT_EQ(load.mode, 0);
    // Outside test files first, then in path order; the test file last.
    EXPECT_EQ(query_hits(load), (std::vector<std::string>{"src/config.rs:4:pub fn load() -> Config { Config {} }",
                                                          "src/other.rs:1:pub fn load() {}", "tests/load_test.rs:1:fn load() {}"}));
    // The qualifier's files come first.
    const CodeIndexAnswer qualified = p.ask("Config::load");
    ASSERT_FALSE(qualified.hits.empty());
    EXPECT_EQ(qualified.hits.front().path, "src/config.rs");
    // Dots separate like double colons, and the unknown x in front changes nothing.
    EXPECT_EQ(query_hits(p.ask("x.Config.load")), query_hits(qualified));
    // The struct before the implementation block of the same name.
    const std::vector<std::string> config = query_hits(p.ask("Config"));
    ASSERT_GE(config.size(), 2u);
    EXPECT_EQ(config[0], "src/config.rs:1:pub struct Config {}");
    const CodeIndexAnswer limited = p.ask("load", 2);
    EXPECT_EQ(limited.hits.size(), 2u);
    // Three definitions match and two are returned, so one is counted as left over.
    EXPECT_EQ(limited.more, 1u);
    // Prefix only when nothing is exact.
    const CodeIndexAnswer prefix = p.ask("loade");
    EXPECT_EQ(prefix.mode, 1);
    EXPECT_EQ(query_hits(prefix), (std::vector<std::string>{"src/other.rs:2:pub fn loader() {}"}));
}

TEST(IndexQuery, WordsAndUnmatchedTokensGoToRankedWords)
{
    QueryProject p;
    ASSERT_TRUE(p.index);
    // Mode 3 is the ranked word search. Two words, separators without a name, and a name that
    // matches nothing end up there, and so does load with spaces around it, although the bare word
    // has exact definitions.
    for (const std::string_view query : {"load config", "::..", " load ", "zzzunknownname"})
        EXPECT_EQ(p.ask(query).mode, 3) << query;
    EXPECT_FALSE(p.ask("load config").hits.empty());
    // With a limit of 0 the definitions of load are passed over as well, and the mode is that of
    // the word search.
    EXPECT_EQ(p.ask("load", 0).hits.size(), 0u);
    EXPECT_EQ(p.ask("load", 0).mode, 3);
}

TEST(IndexQuery, ChangedAddedAndRemovedFiles)
{
    QueryProject p;
    ASSERT_TRUE(p.index);
    query_write(p.root / "src/edit.rs", "\n\n\nfn moved() {}\n");
    // The same function name now lives in a file the index has not seen, while the file it was
    // built from is removed, so the answer must come from the new file alone.
    query_write(p.root / "src/fresh.rs", "fn vanished() {}\n");
    fs::remove(p.root / "src/gone.rs");
    EXPECT_EQ(query_hits(p.ask("moved")), (std::vector<std::string>{"src/edit.rs:4:fn moved() {}"}));
    EXPECT_EQ(query_hits(p.ask("vanished")), (std::vector<std::string>{"src/fresh.rs:1:fn vanished() {}"}));
}

// A file changed since the build that the index names among the qualifier's files stays among
// them, and being fresh it comes first there.
TEST(IndexQuery, AChangedFileOfTheQualifierComesFirst)
{
    const std::vector<std::pair<std::string, std::string>> extra = {
        {"src/a_config.rs", "pub struct Config {}\nimpl Config {\n    pub fn load() {}\n}\n"}};
    QueryProject p(extra);
    ASSERT_TRUE(p.index);
    // The state before the edit: both files with a Config come first, in path order, then the load
    // without that qualifier, then the test file.
    EXPECT_EQ(query_hits(p.ask("Config::load")),
              (std::vector<std::string>{"src/a_config.rs:3:pub fn load() {}",
                                        "src/config.rs:4:pub fn load() -> Config { Config {} }",
                                        "src/other.rs:1:pub fn load() {}", "tests/load_test.rs:1:fn load() {}"}));
    query_write(p.root / "src/config.rs",
                "pub struct Config {}\n\nimpl Config {\n\n    pub fn load() -> Config { Config {} }\n}\n");
    EXPECT_EQ(query_hits(p.ask("Config::load")),
              (std::vector<std::string>{"src/config.rs:5:pub fn load() -> Config { Config {} }",
                                        "src/a_config.rs:3:pub fn load() {}", "src/other.rs:1:pub fn load() {}",
                                        "tests/load_test.rs:1:fn load() {}"}));
}

} // namespace
} // namespace quarnel::tools
