// grep answered from the code index, held against ripgrep, git grep and the walk on one
// generated repository: the same (path, line) hits and the same files looked through, with files
// changed, added and removed since the build.
#include "tools/index/grep.h"

#include "tools/index/build.h"
#include "tools/index/location.h"
#include "tools/index/scope.h"

#include "platform/dir_lookup.h"
#include "platform/path_search.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

using HitSet = std::set<std::pair<std::string, uint64_t>>;

// Parent folders are made first, so a test can name a path in a folder that does not exist yet.
// Binary mode and the view's own length keep zero bytes and line endings as given. A file already
// at the path is replaced, which is how change_tree edits one.
void grep_write(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A missing program fails the test with a hint but does not end it: the caller gets a path that
// does not exist. With PATH unset, /usr/bin and /bin are searched.
std::string peer_program(std::string_view name)
{
    const char* path = std::getenv("PATH");
    const std::optional<std::string> found = platform::find_program_on_path(name, path ? path : "/usr/bin:/bin");
    EXPECT_TRUE(found) << name << " missing: run scripts/setup-deps.sh --tests";
    return found.value_or("/nonexistent");
}

// (path, line) pairs of "path:line:text" lines.
HitSet peer_hits(const std::string& program, std::vector<std::string> args, const fs::path& cwd)
{
    const quarnel::test::ProgramOutput out = quarnel::test::run_program(program, {std::move(args), {}, {}, "", cwd.string()});
    // Both rg and git grep exit with 1 when nothing matches, which is a valid answer here; a
    // higher code is an error and is reported with the program's error output.
    EXPECT_TRUE(out.exit_code == 0 || out.exit_code == 1) << program << ": " << out.err;
    HitSet hits;
    for (const std::string& line : quarnel::test::output_lines(out.out)) {
        // For "./src/main.rs:2:    println!" the colons stand at 13 and 15, so the path is the
        // first 13 characters and the line number is the one character from 14. The split relies
        // on paths that hold no colon themselves.
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        // Lines without two colons carry no hit and are passed over. When the first colon is
        // missing, first + 1 wraps to 0 and the second search finds nothing either.
        if (first == std::string::npos || second == std::string::npos)
            continue;
        std::string path = line.substr(0, first);
        // Given "." to search, rg prints paths that begin with "./"; the index's paths do not, so
        // without this no pair from rg would be equal.
        if (path.starts_with("./"))
            path.erase(0, 2);
        hits.emplace(std::move(path), std::stoull(line.substr(first + 1, second - first - 1)));
    }
    return hits;
}

// The form that can be compared with the peers' output: order and line text are dropped, and
// matches that share a path and line fall together. Where order counts, the tests compare
// search.matches with the walk's instead.
HitSet hit_set(const GrepSearch& search)
{
    HitSet hits;
    for (const GrepMatch& match : search.matches)
        hits.emplace(match.path, match.line);
    return hits;
}

// A generated repository with an index built over it once, in the constructor. The tree may then
// be changed by change_tree or by direct writes; grep answers from that index plus the changes
// found at the time of the call, while walk reads the tree itself. dir is declared first because
// root and index_dir are made from it, and it is destroyed last. index stays null if the build
// failed, so tests assert it before they call grep.
struct GrepProject {
    quarnel::test::TempDir dir;
    fs::path root = dir / "proj";
    // Beside the project and not below it, so that the index's own files are not part of the tree
    // being searched.
    fs::path index_dir = dir / "state/index/0123456789abcdef";
    std::shared_ptr<const OpenedCodeIndex> index;

    GrepProject()
    {
        fs::create_directories(root);
        grep_write(root / ".gitignore", "build/\n");
        // Holds the word but lies in the ignored folder, so it tells a search that honours
        // .gitignore from one that does not.
        grep_write(root / "build/out.rs", "needle in the built output\n");
        grep_write(root / "src/main.rs", "fn main() {\n    println!(\"needle\");\n}\n");
        grep_write(root / "src/lib.rs", "pub fn needle_count() -> u32 { 3 }\n// Needle, capitalised\n");
        grep_write(root / "src/deep/mod.rs", "mod x;\nconst NEEDLE: &str = \"haystack needle\";\n");
        grep_write(root / "docs/guide.md", "# Guide\nFind the needle here.\nno match\nneedle again needle\n");
        // As bytes "src-old/" comes before "src/", since '-' is 0x2D and '/' is 0x2F. Compared
        // folder name by folder name, "src" comes first, so a plain string sort would put this
        // file in the wrong place.
        grep_write(root / "src-old/a.txt", "needle before src/ in byte order\n");
        // The length is given because the text starts with a zero byte: two zeros and six letters
        // make 8. Taken as a plain C string it would be empty.
        grep_write(root / "blob.bin", std::string("\0\0needle", 8));
        grep_write(root / "gone.txt", "needle that will be removed\n");
        grep_write(root / "stays.txt", "nothing to see\n");
        grep_write(root / "edit.txt", "old needle text\n");
        // The files numbered 0, 7, 14, 21 and 28 hold the word and the other 25 hold 'hay', so a
        // pattern for either word opens a known part of the folder.
        for (int i = 0; i < 30; ++i)
            grep_write(root / ("gen/file" + std::to_string(i) + ".py"),
                       "def f" + std::to_string(i) + "():\n    return " + (i % 7 == 0 ? "'needle'" : "'hay'") + "\n");
        // A link to a file outside the project: never read by the walk nor by the index.
        grep_write(dir / "secret.txt", "needle outside the project\n");
        fs::create_symlink(dir / "secret.txt", root / "notes.txt");
        // The peers need a repository: git grep runs inside one, and rg by default applies
        // .gitignore files only within one.
        const quarnel::test::ProgramOutput init =
            quarnel::test::run_program(peer_program("git"), {{"init", "-q", root.string()}, {}, {}, "", ""});
        EXPECT_EQ(init.exit_code, 0) << init.err;
        IndexBuildContext context;
        context.project_root = root;
        context.index_dir = index_dir;
        IndexRulesReport report;
        auto built = code_index_build_locked(context, nullptr, report);
        // A fatal assertion cannot be used in a constructor, so a failed build is recorded here
        // and leaves index null for the test to stop on.
        EXPECT_TRUE(built) << (built ? "" : built.error().error.message());
        if (built)
            index = *built;
    }

    // After the build: one file changed, one added between indexed ones, one removed.
    void change_tree()
    {
        grep_write(root / "edit.txt", "new text\nwith a fresh needle\n");
        grep_write(root / "src/added.rs", "// needle added after the build\n");
        grep_write(root / "gen/file3a.py", "x = 'needle'\n");
        // Changed so that its text no longer holds the pattern: counted, never opened.
        grep_write(root / "gen/file7.py", "def f7():\n    return 'hay, no longer'\n");
        // Added, and holding none of it: counted at its place too.
        grep_write(root / "gen/file0b.py", "x = 'hay'\n");
        // The index still lists this file. It must drop out of both the matches and the count of
        // files looked through.
        fs::remove(root / "gone.txt");
    }

    // The changes are worked out anew on each call, so a file written between two searches is seen
    // by the second without a new build. index must not be null.
    CodeIndexView view() const
    {
        CodeIndexView v;
        v.index = index;
        v.changes = std::make_shared<const IndexOverlay>(code_index_changes(*index, root));
        return v;
    }

    // The prefix is empty for the whole project or a folder with its closing slash, such as
    // "src/". It is resolved against the index and the changes together into a first and an end
    // file number, and the search stays within them. A prefix that resolves to nothing fails the
    // test and gives an empty answer.
    IndexGrepAnswer grep(std::string_view pattern, SearchOptions options = {}, std::string prefix = "",
                         bool code_only = false) const
    {
        const CodeIndexView v = view();
        const std::optional<IndexScope> scope = index_scope_for_path(*v.index, *v.changes, prefix);
        EXPECT_TRUE(scope) << prefix;
        if (!scope)
            return {};
        return indexed_grep(v, GrepScope{root, scope->prefix, scope->first, scope->end}, pattern, options, code_only);
    }

    // The walk starts in the folder itself, so its paths are relative to that folder, as are those
    // of an indexed search with the matching prefix. The folder is given without the closing slash
    // that grep's prefix has.
    GrepSearch walk(std::string_view pattern, SearchOptions options = {}, const fs::path& below = {}) const
    {
        Result<GrepSearch> walked = grep_walk(below.empty() ? root : root / below, pattern, options);
        EXPECT_TRUE(walked);
        return walked ? *walked : GrepSearch{};
    }
};

TEST(IndexGrep, SameHitsAsRipgrepGitGrepAndTheWalk)
{
    GrepProject project;
    ASSERT_TRUE(project.index);
    const std::string rg = peer_program("rg");
    const std::string git = peer_program("git");
    // The first round asks a fresh index. The second changes the tree without building again, so
    // its answers must come from the old index corrected by the changes.
    for (const bool changed : {false, true}) {
        if (changed)
            project.change_tree();
        struct Case {
            std::string pattern;
            bool ignore_case;
            std::vector<std::string> rg_args;
        };
        const Case cases[] = {
            {"needle", false, {"-F", "needle"}},
            {"needle", true, {"-i", "needle"}},
            {"need[l]e\\b", false, {"need[l]e\\b"}},
            {"fn (main|needle_count)", false, {"fn (main|needle_count)"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.pattern + (changed ? " after changes" : ""));
            SearchOptions options;
            options.ignore_case = c.ignore_case;
            const IndexGrepAnswer answer = project.grep(c.pattern, options);
            ASSERT_EQ(answer.kind, IndexGrepAnswer::Kind::Found);
            // Line numbers and no headings give the "path:line:text" form that peer_hits splits.
            std::vector<std::string> args = {"--sort", "path", "-n", "--no-heading"};
            args.insert(args.end(), c.rg_args.begin(), c.rg_args.end());
            args.push_back("."); // never the test's standard input
            const HitSet expected = peer_hits(rg, args, project.root);
            // Two empty sets would be equal too, and the comparison below would then prove
            // nothing.
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(hit_set(answer.search), expected);
            const GrepSearch walked = project.walk(c.pattern, options);
            // Unlike the sets above, this comparison also holds the order of the matches to the
            // walk's.
            EXPECT_EQ(answer.search.matches, walked.matches);
            EXPECT_EQ(answer.search.files_looked, walked.files_looked);
            EXPECT_FALSE(answer.search.stopped);
        }
        // git grep sees the tracked-or-untracked tree without the ignored folder.
        const HitSet git_hits =
            peer_hits(git, {"grep", "-n", "--untracked", "-I", "-F", "needle"}, project.root);
        // Nothing has been added to git here, hence --untracked; -I passes over blob.bin, which
        // the index leaves out as binary.
        EXPECT_EQ(hit_set(project.grep("needle").search), git_hits);
    }
    // The loop ended with the changed tree. These named hits guard against every searcher agreeing
    // on a wrong answer.
    const HitSet after = hit_set(project.grep("needle").search);
    EXPECT_TRUE(after.contains({"edit.txt", 2}));
    EXPECT_TRUE(after.contains({"src/added.rs", 1}));
    EXPECT_FALSE(after.contains({"gone.txt", 1}));
    EXPECT_FALSE(after.contains({"notes.txt", 1}));
    EXPECT_FALSE(after.contains({"build/out.rs", 1}));
}

// Patterns that open few files leave most of the tree counted unopened, in runs between the
// files changed, removed or added since the build: the counts are the walk's in every scope.
TEST(IndexGrep, FilesLookedThroughWhenFewAreOpened)
{
    GrepProject project;
    ASSERT_TRUE(project.index);
    for (const bool changed : {false, true}) {
        if (changed)
            project.change_tree();
        // "fresh needle" exists only after the changes, in edit.txt, and "capitalised" only in
        // src/lib.rs; the third pattern is nowhere. "return 'hay" is in 25 files of gen/ at first
        // and in 26 afterwards, when file7.py joins them; file0b.py has 'hay' without the return
        // and stays out.
        for (const std::string_view pattern : {"fresh needle", "capitalised", "zq_absent_xw", "return 'hay"})
            for (const std::string prefix : {"", "gen/", "src/"}) {
                SCOPED_TRACE(std::string(pattern) + " below '" + prefix + "'" + (changed ? " after changes" : ""));
                const IndexGrepAnswer answer = project.grep(pattern, {}, prefix);
                ASSERT_EQ(answer.kind, IndexGrepAnswer::Kind::Found);
                // The same folder in the walk's form: "gen/" becomes "gen".
                const GrepSearch walked = project.walk(pattern, {}, prefix.empty() ? "" : prefix.substr(0, prefix.size() - 1));
                EXPECT_EQ(answer.search.matches, walked.matches);
                EXPECT_EQ(answer.search.files_looked, walked.files_looked);
            }
    }
}

// The files a search opens are read by the build's text rule, from the root's handle as by the
// whole path: the same answer and bytes, whatever the buffer held before.
TEST(IndexGrep, TheTextRuleFromTheRootsHandle)
{
    quarnel::test::TempDir dir;
    const fs::path root = dir / "proj";
    const std::string big(20000, 'b');
    // The zero at offset 8500 does not stop this file from being text, while binary.bin is refused
    // for the zero at offset 2.
    std::string late_zero(9000, 'z');
    late_zero[8500] = '\0';
    grep_write(root / "a/b/text.txt", "some text\n");
    grep_write(root / "empty.txt", "");
    grep_write(root / "big.txt", big);
    // The explicit length of 5 keeps the zero and what follows it; without it the file would hold
    // "ab" and pass as text.
    grep_write(root / "binary.bin", std::string("ab\0cd", 5));
    grep_write(root / "late_zero.txt", late_zero);
    // Together with the next file this fixes the limit as inclusive: INDEX_FILE_MAX bytes are
    // read, one byte more is refused.
    grep_write(root / "at_most.txt", std::string(INDEX_FILE_MAX, 'm'));
    grep_write(root / "too_large.txt", std::string(INDEX_FILE_MAX + 1, 'l'));
    grep_write(dir / "outside.txt", "outside\n");
    fs::create_symlink(dir / "outside.txt", root / "link.txt");
    fs::create_directories(root / "folder");
    const Result<platform::Fd> handle = platform::open_directory_lookup(root);
    ASSERT_TRUE(handle);
    struct Case {
        std::string path;
        bool text;
        std::string bytes;
    };
    // The order is part of the test, since both buffers are carried from case to case. A short
    // text follows a long one, which shows leftover bytes, and refused files follow read ones,
    // where the buffer must end up empty.
    const Case cases[] = {
        {"big.txt", true, big},
        {"a/b/text.txt", true, "some text\n"},
        {"binary.bin", false, ""},
        {"big.txt", true, big},
        {"empty.txt", true, ""},
        {"late_zero.txt", true, late_zero},
        {"link.txt", false, ""},
        {"folder", false, ""},
        {"missing.txt", false, ""},
        {"too_large.txt", false, ""},
        {"a/b/text.txt", true, "some text\n"},
        {"at_most.txt", true, std::string(INDEX_FILE_MAX, 'm')},
    };
    std::string by_path = "left over";
    std::string by_handle = "left over";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(read_indexable_text(root / c.path, by_path), c.text);
        EXPECT_EQ(read_indexable_text_at(*handle, c.path, by_handle), c.text);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not the contents,
        // which run up to INDEX_FILE_MAX bytes.
        EXPECT_TRUE(by_path == c.bytes) << by_path.size();
        EXPECT_TRUE(by_handle == c.bytes) << by_handle.size();
    }
}

TEST(IndexGrep, ScopeGlobAndOrderOfAddedFiles)
{
    GrepProject project;
    ASSERT_TRUE(project.index);
    project.change_tree();
    SearchOptions options;
    const IndexGrepAnswer below = project.grep("needle", options, "src/");
    ASSERT_EQ(below.kind, IndexGrepAnswer::Kind::Found);
    EXPECT_EQ(below.search.matches, project.walk("needle", options, "src").matches);
    EXPECT_EQ(below.search.files_looked, project.walk("needle", options, "src").files_looked);
    ASSERT_FALSE(below.search.matches.empty());
    // The path is relative to the scope, not "src/added.rs". The file is missing from the index
    // yet comes first, before deep/mod.rs, lib.rs and main.rs.
    EXPECT_EQ(below.search.matches.front().path, "added.rs");
    // After the changes five Python files match: file0, file14, file21, file28 and the added
    // file3a. file7 no longer does.
    options.glob = "*.py";
    const IndexGrepAnswer python = project.grep("needle", options);
    EXPECT_EQ(python.search.matches, project.walk("needle", options).matches);
    EXPECT_EQ(python.search.files_looked, project.walk("needle", options).files_looked);
    std::vector<std::string> paths;
    for (const GrepMatch& match : python.search.matches)
        paths.push_back(match.path);
    // The added file sorts between file3.py and file4.py... in component order, as the walk has it.
    EXPECT_NE(std::find(paths.begin(), paths.end(), "gen/file3a.py"), paths.end());
}

// Files larger than a search reads are named as the walk names them: one too large at the build,
// one that grew after it, one added after it and one removed after it; in every scope, with a
// glob, and with a limit that stops the search before some of them.
TEST(IndexGrep, FilesTooLargeAreNamedAsTheWalkNamesThem)
{
    GrepProject project;
    ASSERT_TRUE(project.index);
    const std::string large(INDEX_FILE_MAX + 1, 'l');
    // Written after the constructor's build, so the second build below is needed for the index to
    // meet these two as too large.
    grep_write(project.root / "gen/large_at_build.py", large);
    grep_write(project.root / "src/large_gone.rs", large);
    IndexBuildContext context;
    context.project_root = project.root;
    context.index_dir = project.index_dir;
    IndexRulesReport report;
    auto built = code_index_build_locked(context, nullptr, report);
    ASSERT_TRUE(built) << built.error().error.message();
    // Searches go through project.index, so the new index must replace the first one before the
    // tree is changed again.
    project.index = *built;
    project.change_tree();
    // Has to follow change_tree, which writes a short text to the same file.
    grep_write(project.root / "edit.txt", large);
    grep_write(project.root / "src/deep/large_added.rs", large);
    fs::remove(project.root / "src/large_gone.rs");
    // named is the expected number of large files. It keeps two equally empty lists from passing.
    // Over the whole tree it is 3: edit.txt, gen/large_at_build.py and src/deep/large_added.rs.
    struct Case {
        std::string prefix;
        std::optional<std::string> glob;
        uint64_t limit;
        size_t named;
    };
    const Case cases[] = {
        {"", std::nullopt, 20000, 3},   {"gen/", std::nullopt, 20000, 1}, {"src/", std::nullopt, 20000, 1},
        {"", "*.rs", 20000, 1},         {"", "*.txt", 20000, 1},          {"", std::nullopt, 1, 0},
        {"", std::nullopt, 4, 1},       {"docs/", std::nullopt, 20000, 0},
    };
    // With a limit of 1 the search ends in docs/guide.md, before edit.txt, so none is named. With
    // 4, the guide gives two hits, edit.txt is named, and gen/file0.py and gen/file14.py give the
    // last two, which ends the search before gen/large_at_build.py.
    for (const Case& c : cases) {
        SCOPED_TRACE("below '" + c.prefix + "' glob " + c.glob.value_or("none") + " limit " + std::to_string(c.limit));
        SearchOptions options;
        options.glob = c.glob;
        options.match_cap = c.limit;
        const IndexGrepAnswer answer = project.grep("needle", options, c.prefix);
        ASSERT_EQ(answer.kind, IndexGrepAnswer::Kind::Found);
        const GrepSearch walked =
            project.walk("needle", options, c.prefix.empty() ? "" : c.prefix.substr(0, c.prefix.size() - 1));
        EXPECT_EQ(answer.search.matches, walked.matches);
        EXPECT_EQ(answer.search.too_large, walked.too_large);
        EXPECT_EQ(answer.search.too_large.size(), c.named);
    }
}

TEST(IndexGrep, LimitStopsAtTheFirstFileThatReachesIt)
{
    GrepProject project;
    ASSERT_TRUE(project.index);
    // A limit of 0 gives no matches and still counts as stopped. With 5, the hits are two from
    // docs/guide.md and one each from edit.txt, gen/file0.py and gen/file14.py, with more left in
    // the tree.
    for (const uint64_t limit : {uint64_t(0), uint64_t(1), uint64_t(5)}) {
        SearchOptions options;
        options.match_cap = limit;
        const IndexGrepAnswer answer = project.grep("needle", options);
        ASSERT_EQ(answer.kind, IndexGrepAnswer::Kind::Found);
        EXPECT_EQ(answer.search.matches.size(), limit);
        EXPECT_TRUE(answer.search.stopped);
        const GrepSearch walked = project.walk("needle", options);
        EXPECT_EQ(answer.search.matches, walked.matches);
        EXPECT_TRUE(walked.stopped);
    }
}

// More candidates than one thread reads are read in ordered chunks on threads: every limit gives
// the walk's hits, files looked through and end, the limits that a chunk fills exactly too, with
// files changed and added since the build among them.
TEST(IndexGrep, ManyCandidatesReadOnThreadsGiveTheWalksAnswer)
{
    quarnel::test::TempDir dir;
    const fs::path root = dir / "proj";
    // "needl eedle" holds nee, eed, edl and dle, the trigrams of "needle", without the word. The
    // index therefore cannot rule these files out and they have to be read.
    for (int i = 0; i < 700; ++i) {
        std::string name = std::to_string(i);
        // Padding to three digits makes name order the same as number order: 7 becomes f007.
        // Numbers must stay below 1000, or the unsigned 3 - size would wrap.
        name = "tree/f" + std::string(3 - name.size(), '0') + name + ".txt";
        // Every file holds the pattern's trigrams; a third holds the pattern itself, twice.
        grep_write(root / name, i % 3 == 0 ? "needle\nneedl eedle\nneedle again\n" : "needl eedle\n");
    }
    const quarnel::test::ProgramOutput init =
        quarnel::test::run_program(peer_program("git"), {{"init", "-q", root.string()}, {}, {}, "", ""});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    IndexBuildContext context;
    context.project_root = root;
    context.index_dir = dir / "state/index/0123456789abcdef";
    IndexRulesReport report;
    auto built = code_index_build_locked(context, nullptr, report);
    ASSERT_TRUE(built) << built.error().error.message();
    grep_write(root / "tree/f001.txt", "needle now\n");          // changed
    grep_write(root / "tree/f350a.txt", "needle added\nneedle\n"); // added in the middle
    CodeIndexView view;
    view.index = *built;
    view.changes = std::make_shared<const IndexOverlay>(code_index_changes(**built, root));
    // The whole project written out by hand: no prefix, and the file numbers from 0 up to the
    // index's count. The added file has no number there and comes in through view.changes.
    const GrepScope scope{root, "", 0, uint32_t((*built)->file_count())};
    const HitSet expected = peer_hits(peer_program("rg"), {"--sort", "path", "-n", "--no-heading", "-F", "needle", "."}, root);
    // The numbers 0, 3, up to 699 make 234 files with two hits each. The changed f001.txt adds one
    // and the added f350a.txt two, which makes 471.
    ASSERT_EQ(expected.size(), 2u * 234 + 1 + 2);
    // The 85 matching files up to f252.txt give 170 hits and f001.txt one more. So 170 stops
    // inside f252.txt, 171 on its last hit, and 172 on the first hit of f255.txt.
    for (const uint64_t limit : {uint64_t(0), uint64_t(1), uint64_t(37), uint64_t(170), uint64_t(171), uint64_t(172),
                                 uint64_t(expected.size() - 1), uint64_t(expected.size()), uint64_t(100000)}) {
        SearchOptions options;
        options.match_cap = limit;
        const IndexGrepAnswer answer = indexed_grep(view, scope, "needle", options, false);
        ASSERT_EQ(answer.kind, IndexGrepAnswer::Kind::Found) << limit;
        Result<GrepSearch> walked = grep_walk(root, "needle", options);
        ASSERT_TRUE(walked);
        EXPECT_EQ(answer.search.matches, walked->matches) << "limit " << limit;
        EXPECT_EQ(answer.search.stopped, walked->stopped) << "limit " << limit;
        // A limit equal to the number of hits is not a stop: 471 runs to the end, 470 stops.
        EXPECT_EQ(answer.search.stopped, limit < expected.size()) << "limit " << limit;
        if (!answer.search.stopped) {
            EXPECT_EQ(answer.search.files_looked, walked->files_looked) << "limit " << limit;
            EXPECT_EQ(hit_set(answer.search), expected);
        }
    }
}

TEST(IndexGrep, PatternsTheIndexCannotNarrowOrParse)
{
    GrepProject project;
    ASSERT_TRUE(project.index);
    SearchOptions folded;
    folded.ignore_case = true;
    SearchOptions unignored;
    unignored.honour_ignores = false;
    // Both branches are two letters long, so neither holds a trigram to look up.
    EXPECT_EQ(project.grep("ab|cd").kind, IndexGrepAnswer::Kind::CannotNarrow);
    EXPECT_EQ(project.grep("(?i)needle").kind, IndexGrepAnswer::Kind::CannotNarrow);
    EXPECT_EQ(project.grep("été", folded).kind, IndexGrepAnswer::Kind::CannotNarrow);
    // The index leaves ignored files out, so it cannot answer a search that is meant to include
    // them, such as one reaching build/out.rs.
    EXPECT_EQ(project.grep("needle", unignored).kind, IndexGrepAnswer::Kind::CannotNarrow);
    // An unclosed group is the pattern's own fault and is reported as such, with the parser's
    // text, not as a pattern that cannot be narrowed.
    const IndexGrepAnswer bad = project.grep("needle(");
    EXPECT_EQ(bad.kind, IndexGrepAnswer::Kind::PatternError);
    EXPECT_NE(bad.error_text.find("missing )"), std::string::npos) << bad.error_text;
}

TEST(IndexGrep, CodeOnlyLeavesProseAndToolFoldersOut)
{
    GrepProject project;
    ASSERT_TRUE(project.index);
    // Written after the build, so the folder rule is tested on a file that comes from the changes
    // and not from the index.
    grep_write(project.root / ".github/workflows/ci.yml", "needle: yes\n");
    const IndexGrepAnswer answer = project.grep("needle", {}, "", true);
    ASSERT_EQ(answer.kind, IndexGrepAnswer::Kind::Found);
    for (const GrepMatch& match : answer.search.matches) {
        EXPECT_FALSE(match.path.ends_with(".md")) << match.path;
        EXPECT_FALSE(match.path.ends_with(".txt")) << match.path;
        EXPECT_FALSE(match.path.starts_with(".github/")) << match.path;
    }
    // An empty answer would pass the loop above; this hit shows that code is still searched.
    EXPECT_TRUE(hit_set(answer.search).contains({"src/main.rs", 2}));
}

} // namespace
} // namespace quarnel::tools
