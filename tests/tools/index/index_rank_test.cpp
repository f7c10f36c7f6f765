// Ranked word search over a real index built from a small tree, with files changed, added and
// removed since the build; and the query words and line masks it scores lines with.
#include "tools/index/rank.h"

#include "tools/index/build.h"
#include "tools/index/location.h"
#include "tools/index/query_words.h"
#include "tools/index/words.h"

#include "tests/support/temp_dir.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

void rank_write(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Lets expectations be written as words instead of numbers. The word must have a key, because the
// value is taken without a check.
uint32_t rank_key(std::string_view word)
{
    std::string scratch;
    return word_term_key(word, scratch).value();
}

TEST(QueryWords, TermsOfAQuery)
{
    EXPECT_EQ(query_terms("read config file"), query_terms("readConfigFile"));
    EXPECT_EQ(query_terms("read config file"), (std::vector<uint32_t>{rank_key("read"), rank_key("config"), rank_key("file")}));
    // Words break where the case changes, at the end of a run of capitals and at digits; the digit
    // itself gives no term.
    EXPECT_EQ(query_terms("parseXMLResponse2xx"),
              (std::vector<uint32_t>{rank_key("parse"), rank_key("xml"), rank_key("response"), rank_key("xx")}));
    EXPECT_EQ(query_terms("snake_case_name").size(), 3u);
    EXPECT_EQ(query_terms("kebab-case-name").size(), 3u);
    // The ASCII letters form a term of their own and the lone é adds none, whereas ÄÖ, two
    // characters long, is kept and has the same key as its lower case.
    EXPECT_EQ(query_terms("café"), (std::vector<uint32_t>{rank_key("caf")}));
    EXPECT_EQ(query_terms("ÄÖ"), (std::vector<uint32_t>{rank_key("äö")}));
    // One letter is too short for a term and 33 letters are too long, so nothing is left.
    EXPECT_TRUE(query_terms("a " + std::string(33, 'x')).empty());
    EXPECT_EQ(query_terms("parser parser Parser").size(), 1u);
    std::string twenty;
    // Builds twenty different words, wordaa to wordtt. The first 16 in query order are kept, which
    // makes wordpp the last.
    for (char c = 'a'; c < 'a' + 20; ++c)
        twenty += std::string("word") + c + c + " ";
    const std::vector<uint32_t> kept = query_terms(twenty);
    ASSERT_EQ(kept.size(), 16u);
    EXPECT_EQ(kept.front(), rank_key("wordaa"));
    EXPECT_EQ(kept.back(), rank_key("wordpp"));
}

TEST(QueryWords, LineMasksThroughTheMemo)
{
    // The position of a term in this list is its bit in the mask: parse is bit 0 and gives 1,
    // config is bit 1 and gives 2, both together give 3. A word repeated in a line sets the same
    // bit again.
    const std::vector<uint32_t> terms = query_terms("parse config");
    TermMatchMemo memo;
    struct Case {
        std::string_view line;
        uint32_t mask;
    };
    const Case cases[] = {
        {"fn parseConfig() {}", 3}, {"Parse and parse", 1}, {"config config", 2}, {"nothing here", 0},
        {"// PARSE the CONFIG", 3},  {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(memo.line_term_mask(terms, c.line), c.mask) << c.line;
    // Far more distinct words than the memo's first size: it grows and keeps its answers.
    for (int i = 0; i < 5000; ++i)
        EXPECT_EQ(memo.line_term_mask(terms, "word" + std::to_string(i) + "x"), 0u);
    // The plural matches the term config, so words are compared by key and not by spelling. Asked
    // after the 5000 other words, it also shows that matches are still found once the memo has
    // grown.
    EXPECT_EQ(memo.line_term_mask(terms, "configs parse"), 3u);
}

TEST(RankedWords, TestPathRule)
{
    // Names must match as whole pieces, so contest and attest do not count, and case matters, so
    // Tests does not either. A plain file called test is no test directory. Anything under
    // node_modules is treated like a test.
    const std::pair<std::string_view, bool> cases[] = {
        {"src/parser_test.go", true}, {"tests/a.rs", true},   {"web/node_modules/x/index.js", true},
        {"Tests/a.rs", false},         {"src/test_io.py", true}, {"src/a.spec.ts", true},
        {"src/contest.rs", false},     {"test", false},          {"lib/user_spec.rb", true},
        {"src/attest/a.rs", false},
    };
    for (const auto& [path, test] : cases)
        EXPECT_EQ(is_test_path(path), test) << path;
}

// Unlike a project indexed on construction, this one is built when the test says so: files written
// before build are in the index, and later writes and removals count as changes.
struct RankProject {
    quarnel::test::TempDir dir;
    fs::path root = dir / "proj";
    std::shared_ptr<const OpenedCodeIndex> index;

    void build()
    {
        IndexBuildContext context;
        context.project_root = root;
        context.index_dir = dir / "state/index/x";
        IndexRulesReport report;
        auto built = code_index_build_locked(context, nullptr, report);
        // ASSERT is allowed here because the function returns nothing. It leaves before the failed
        // result is dereferenced.
        ASSERT_TRUE(built) << built.error().error.message();
        index = *built;
    }
    // Calls the ranked search directly, without the lookup of definitions, so that even a single
    // word such as config is answered by score. The changes are collected on each call and reflect
    // the tree as it is then.
    CodeIndexAnswer search(std::string_view query, uint64_t limit) const
    {
        CodeIndexView view;
        view.index = index;
        view.changes = std::make_shared<const IndexOverlay>(code_index_changes(*index, root));
        Result<CodeIndexAnswer> answer = ranked_word_search(view, root, query, limit);
        EXPECT_TRUE(answer) << answer.error().message();
        return answer ? *answer : CodeIndexAnswer{};
    }
};

// Leaves out the text, so expectations stay short where just the file, the line and their order
// matter.
std::vector<std::string> hit_paths(const CodeIndexAnswer& answer)
{
    std::vector<std::string> paths;
    for (const GrepMatch& hit : answer.hits)
        paths.push_back(hit.path + ":" + std::to_string(hit.line));
    return paths;
}

TEST(RankedWords, FilesRankedAndTheirBestLines)
{
    RankProject p;
    rank_write(p.root / "src/config.rs",
               "use std::fs;\n\n// Reads the config file from disk.\npub fn read_config_file(path: &str) -> String {\n"
               "    fs::read_to_string(path).unwrap()\n}\n");
    rank_write(p.root / "src/other.rs", "pub fn unrelated() {}\n// mentions a file once\n");
    rank_write(p.root / "tests/config.rs",
               "use std::fs;\n\n// Reads the config file from disk.\npub fn read_config_file(path: &str) -> String {\n"
               "    fs::read_to_string(path).unwrap()\n}\n");
    rank_write(p.root / "docs/long.md", std::string(500, 'x') + " config\nplain line\n");
    // Twenty files without a query word bring the tree to 24, so the words searched for are rare
    // in it.
    for (int i = 0; i < 20; ++i)
        rank_write(p.root / ("pad/f" + std::to_string(i) + ".txt"), "padding words only\n");
    p.build();

    const CodeIndexAnswer answer = p.search("read config file", 3);
    EXPECT_EQ(answer.mode, 3);
    // The definition line doubles its score; the test copy is halved and comes after the source.
    EXPECT_EQ(hit_paths(answer), (std::vector<std::string>{"src/config.rs:3", "src/config.rs:4", "tests/config.rs:4"}));
    EXPECT_EQ(answer.hits[1].text, "pub fn read_config_file(path: &str) -> String {");
    // The remainder counts files and not lines: with a limit of 1 below, tests/config.rs joins
    // these two and makes it 3.
    EXPECT_EQ(answer.more, 2u); // docs/long.md and src/other.rs

    const CodeIndexAnswer one = p.search("read config file", 1);
    EXPECT_EQ(hit_paths(one), (std::vector<std::string>{"src/config.rs:4"}));
    EXPECT_EQ(one.more, 3u);

    // Its only line with the word is over 400 bytes: the first line stands in.
    const CodeIndexAnswer wide = p.search("config", 10);
    const auto long_hit = std::find_if(wide.hits.begin(), wide.hits.end(), [](const GrepMatch& h) { return h.path == "docs/long.md"; });
    ASSERT_NE(long_hit, wide.hits.end());
    EXPECT_EQ(long_hit->line, 1u);
    // The line that stands in here is the wide one itself, 507 bytes long, so it is cut to 200
    // bytes before the mark.
    EXPECT_EQ(long_hit->text, std::string(200, 'x') + "…");

    // These queries leave no terms to search for. The word "the" does occur in src/config.rs, so
    // an empty answer shows that it is not looked up.
    for (const std::string_view nothing : {"", "the and of", "a b"})
        EXPECT_TRUE(p.search(nothing, 5).hits.empty()) << nothing;
    EXPECT_TRUE(p.search("config", 0).hits.empty());
    // A limit of 0 also reports nothing left over, although files match.
    EXPECT_EQ(p.search("config", 0).more, 0u);
}

TEST(RankedWords, ChangedAddedAndRemovedFilesAndTies)
{
    RankProject p;
    rank_write(p.root / "a.txt", "zebra stripes\n");
    rank_write(p.root / "c.txt", "zebra stripes\n");
    rank_write(p.root / "gone.txt", "zebra crossing\n");
    rank_write(p.root / "edit.txt", "zebra once\n");
    for (int i = 0; i < 10; ++i)
        rank_write(p.root / ("pad" + std::to_string(i) + ".txt"), "padding\n");
    p.build();
    // Equal scores come in path order.
    std::vector<std::string> before = hit_paths(p.search("zebra stripes", 10));
    ASSERT_GE(before.size(), 2u);
    EXPECT_EQ(before[0], "a.txt:1");
    EXPECT_EQ(before[1], "c.txt:1");

    fs::remove(p.root / "gone.txt");
    rank_write(p.root / "edit.txt", "now about giraffes\n");
    rank_write(p.root / "b.txt", "zebra stripes\n");
    rank_write(p.root / "new.txt", "giraffes giraffes giraffes\n");
    const std::vector<std::string> zebra = hit_paths(p.search("zebra stripes", 10));
    // The added b.txt has the same text as its neighbours and lands between them, so a file
    // outside the index scores equal to indexed ones. The edited file no longer matches on its old
    // text.
    EXPECT_EQ(zebra, (std::vector<std::string>{"a.txt:1", "b.txt:1", "c.txt:1"}));
    // No file held this word at build time, so both hits come from the changes. Their order is
    // left open and each is looked for separately.
    const std::vector<std::string> giraffes = hit_paths(p.search("giraffes", 10));
    EXPECT_EQ(giraffes.size(), 2u);
    EXPECT_NE(std::find(giraffes.begin(), giraffes.end(), "edit.txt:1"), giraffes.end());
    EXPECT_NE(std::find(giraffes.begin(), giraffes.end(), "new.txt:1"), giraffes.end());
}

TEST(RankedWords, LineTextsAreTrimmedAndCutOnCharacters)
{
    RankProject p;
    // Grows to 301 bytes, which is short enough for the line to be shown itself. Without the two
    // leading spaces, "needle " takes 7 bytes and 96 two-byte characters bring it to 199. One more
    // would reach 201, so the cut falls at 199, below the limit of 200.
    std::string wide = "  needle ";
    while (wide.size() < 300)
        wide += "é";
    rank_write(p.root / "w.txt", wide + "\t\r\n");
    p.build();
    const CodeIndexAnswer answer = p.search("needle", 5);
    ASSERT_EQ(answer.hits.size(), 1u);
    const std::string& shown = answer.hits[0].text;
    EXPECT_TRUE(shown.starts_with("needle é"));
    EXPECT_TRUE(shown.ends_with("…"));
    EXPECT_LE(shown.size(), 200u + std::string("…").size());
    EXPECT_TRUE(quarnel::text::utf8_is_valid(shown));
}

} // namespace
} // namespace quarnel::tools
