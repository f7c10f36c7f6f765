// The snapshot's source files: the module-map walk (skip list, exact extensions, links never
// followed), module descriptions, the public outline lines and their ranks, and the signature walk
// against git's own list of the files it does not ignore.
#include "agent/context/inject_sources.h"

#include "platform/path_search.h"
#include "text/code_language.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as given, which matters for the tests that write "\r\n" or count
// bytes up to a limit. An existing file is replaced.
void src_write(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Installs a code index that outlines every file as one definition;
// uninstalls it when the test ends.
class SrcCodeIndexScope {
public:
    explicit SrcCodeIndexScope(std::function<Result<std::string>(const fs::path&)> outline = nullptr)
    {
        if (!outline)
            outline = [](const fs::path& path) -> Result<std::string> {
                // The `pub` matters: an unscoped walk gives no record for a Rust file whose
                // outline has no public line, so without it such files would vanish from the walks
                // under test. The stem makes each item traceable to its file.
                return "1-1: pub fn in_" + path.stem().string() + "()\n";
            };
        snapshot_code_index_install({std::move(outline)});
    }
    // Installs an empty index rather than putting back an earlier one, so these scopes must not be
    // nested: the inner one would leave the outer without its outline.
    ~SrcCodeIndexScope() { snapshot_code_index_install({}); }
};

// Keeps the collector's own order, so callers check the ordering as well as the choice of files.
// `lexically_relative` works on the text of the path and resolves no links, so a file reached
// through a link would show up under the link's name instead of being hidden.
std::vector<std::string> src_collect_relative(const fs::path& root, size_t limit = 1500)
{
    std::vector<fs::path> files;
    source_files_collect(root, files, limit);
    std::vector<std::string> relative;
    for (const fs::path& file : files)
        relative.push_back(file.lexically_relative(root).generic_string());
    return relative;
}

} // namespace

// GoogleTest finds this printer by argument-dependent lookup, which does not search unnamed
// namespaces. That is why the unnamed namespace closes before it and opens again after it. The
// cast prints the rank as a number even if it is stored in a character-sized type.
void PrintTo(const SignatureItem& item, std::ostream* out)
{
    *out << int(item.rank) << ":" << item.text;
}

namespace {

TEST(InjectSourcesWalk, SkipListExtensionsAndLinks)
{
    quarnel::test::TempDir dir;
    const fs::path root = dir / "repo";
    // Pairs that differ in one respect show how exact the matching is: `Vendor` is walked while
    // `vendor` is skipped, and `lib.rs` is taken while `main.RS` is not. The first pair needs a
    // file system that tells upper from lower case.
    for (const char* name : {"src/lib.rs", "src/main.RS", "build.rs", "build", "node_modules/x/a.js", "target/t.rs",
                             ".git/h.rs", ".hidden.rs", "Vendor/v.go", "vendor/v.go", "dist/d.ts", "web/app.tsx",
                             "notes/readme.markdown", "cfg/Cargo.toml", "deep/a/b/c.h", "__pycache__/p.py"})
        src_write(root / name, "x\n");
    src_write(dir / "outside/secret.rs", "x\n");
    fs::create_directory_symlink(dir / "outside", root / "linked");
    // This link points back at its own ancestor, so a walk that followed it would meet the same
    // tree again inside itself.
    fs::create_directory_symlink(root, root / "src/loop");
    fs::create_symlink(dir / "outside/secret.rs", root / "alias.rs");

    EXPECT_EQ(src_collect_relative(root),
              (std::vector<std::string>{"Vendor/v.go", "build.rs", "cfg/Cargo.toml", "deep/a/b/c.h", "src/lib.rs",
                                        "web/app.tsx"}));
    // The limit keeps the first files in sorted order, where upper case comes before lower case,
    // so the result does not depend on the order in which the system lists a directory.
    EXPECT_EQ(src_collect_relative(root, 2), (std::vector<std::string>{"Vendor/v.go", "build.rs"}));
    // Only directories that hold a source file directly are listed: `deep/a/b` appears without
    // `deep` or `deep/a`. The root itself is not listed, although `build.rs` lies in it.
    EXPECT_EQ(source_dirs_list(root), (std::vector<std::string>{"Vendor", "cfg", "deep/a/b", "src", "web"}));

    // A file given as the path is kept whatever its name.
    src_write(root / "Makefile", "all:\n");
    std::vector<fs::path> one;
    source_files_collect(root / "Makefile", one, 1500);
    EXPECT_EQ(one, std::vector<fs::path>{root / "Makefile"});
    std::vector<fs::path> none;
    // A path that does not exist gives an empty list and no error.
    source_files_collect(root / "missing", none, 1500);
    EXPECT_TRUE(none.empty());
}

TEST(InjectSourcesWalk, ModuleDescriptions)
{
    struct Case {
        std::string text;
        std::optional<std::string> description;
    };
    std::string thirteen;
    for (int i = 0; i < 12; ++i)
        thirteen += "code\n";
    const std::string long_text(200, 'y');
    std::string cyrillic;
    for (int i = 0; i < 130; ++i)
        cyrillic += "ж";
    // The length limit counts characters and not bytes: 200 letters are cut to 120, and 130
    // two-byte letters are cut to 240 bytes, which is again 120. Markers with nothing behind them
    // are passed over until one has text. Neither `#include` nor a plain `//` is a marker. The
    // last file is exactly 1024 bytes long and ends in a two-byte letter.
    const std::vector<Case> cases = {
        {"#!/usr/bin/env python3\n# Tools for X\n", "Tools for X"},
        {"//! The crate's parser.\r\nfn main() {}\n", "The crate's parser."},
        {"  //!   \n//!\n# \n  # spaced  \n", "spaced"},
        {thirteen + "# too late\n", std::nullopt},
        {"#include <x>\n// plain\n", std::nullopt},
        {"# " + long_text, std::string(120, 'y')},
        {"# " + cyrillic, std::string(cyrillic.substr(0, 240))},
        {"# " + std::string(1020, 'z') + "\xD0\xB6", std::string(120, 'z')},
    };
    quarnel::test::TempDir dir;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Every case is written as a `.py` file, the `//!` ones too, so the extension cannot be
        // what selects the marker.
        const fs::path file = dir / ("f" + std::to_string(i) + ".py");
        src_write(file, cases[i].text);
        EXPECT_EQ(module_description(file), cases[i].description) << i;
    }
    EXPECT_EQ(module_description(dir / "missing.py"), std::nullopt);
}

TEST(InjectSourcesSignatures, PublicLinesAndRanks)
{
    SrcCodeIndexScope index;
    struct Case {
        std::string path;
        std::string outline;
        bool scoped;
        std::vector<SignatureItem> items;
    };
    // Covers a public type with a public field, and an `impl` block that mixes public methods with
    // a private function. The block's own line has no `pub` but is still expected, at rank 1 like
    // the members, while `inner` is dropped.
    const std::string rust = "1-3: pub struct A {\n2-2:     pub x: u32,\n5-9: impl A {\n6-8:     pub fn new() -> Self {\n"
                             "7-7:     fn inner() {}\n10-10:     pub fn other() {}\n";
    // A scoped request also keeps private definitions. In TypeScript the members of an exported
    // class need no `export` of their own, but a line nested in an exported function is dropped.
    // Rank 2 goes to Rust constants, statics, type aliases, re-exports and modules; `pub const fn`
    // is a function and stays at 0, and so does a Go constant.
    const std::vector<Case> cases = {
        {"src/a.rs", rust, false,
         {{0, "  1-3: pub struct A {"},
          {1, "  2-2:     pub x: u32,"},
          {1, "  5-9: impl A {"},
          {1, "  6-8:     pub fn new() -> Self {"},
          {1, "  10-10:     pub fn other() {}"}}},
        {"src/a.rs", "1-1: fn private() {}\r\n2-2: struct B;\n", false, {}},
        {"src/a.rs", "1-1: fn private() {}\n", true, {{0, "  1-1: fn private() {}"}}},
        {"web/store.ts", "1-9: export class Store {\n2-2:   get(k) {\n3-3:   put(k, v) {\n10-10: function hidden() {\n11-11:   inner() {\n",
         false,
         {{0, "  1-9: export class Store {"}, {1, "  2-2:   get(k) {"}, {1, "  3-3:   put(k, v) {"}}},
        {"web/f.ts", "1-1: export function f()\n2-2:   local()\n", false, {{0, "  1-1: export function f()"}}},
        {"src/c.rs",
         "1-1: pub const N: usize = 3;\n2-2: pub use crate::x;\n3-3: pub const fn f() {}\n4-4: pub static S: u8 = 0;\n"
         "5-5: pub type T = u8;\n6-6: pub mod m;\n7-7: pub(crate) fn g() {}\n8-8: pub async fn h() {}\n",
         false,
         {{2, "  1-1: pub const N: usize = 3;"},
          {2, "  2-2: pub use crate::x;"},
          {0, "  3-3: pub const fn f() {}"},
          {2, "  4-4: pub static S: u8 = 0;"},
          {2, "  5-5: pub type T = u8;"},
          {2, "  6-6: pub mod m;"},
          {0, "  8-8: pub async fn h() {}"}}},
        // "pub(crate)" is not one of the visibility words, so the line is not public.
        // Other languages: every line, members ranked 1.
        {"main.go", "1-3: func Run() {\n2-2:   helper()\n4-4: const X = 1\n", false,
         {{0, "  1-3: func Run() {"}, {1, "  2-2:   helper()"}, {0, "  4-4: const X = 1"}}},
        {"main.go", "", false, {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::optional<SignatureFile> record = project_inject_signatures(cases[i].path, cases[i].outline, cases[i].scoped);
        // An empty item list in the table stands for no record at all: a file with nothing to show
        // must not come back as a bare path.
        if (cases[i].items.empty()) {
            EXPECT_EQ(record, std::nullopt) << i;
            continue;
        }
        ASSERT_TRUE(record) << i;
        EXPECT_EQ(record->path, cases[i].path);
        EXPECT_EQ(record->items, cases[i].items) << i;
    }
}

TEST(InjectSourcesSignatures, TestExampleAndBenchPaths)
{
    // Directory names must match as a whole, at any depth, so `contest` and `testsuite` do not
    // count. In file names the word must be set off by `_` or `.`, or be the whole stem as in
    // `tests.rs`; `latest.rs` merely ends in it. The `test_` prefix counts for `.py` but not for
    // `.pyi`.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"src/foo_test.go", true},   {"web/app.spec.ts", true},    {"tests/a.rs", true},  {"crate/test/a.rs", true},
        {"x/__tests__/a.js", true},  {"examples/demo.rs", true},   {"a/benches/b.rs", true}, {"tests.rs", true},
        {"src/io_tests.rs", true},   {"src/a.test.js", true},      {"test_api.py", true},   {"pkg/test_api.py", true},
        {"src/testing.rs", false},   {"src/contest/a.rs", false},  {"test_api.pyi", false}, {"latest.rs", false},
        {"testsuite/a.rs", false},   {"src/main.rs", false},
    };
    for (const auto& [path, is_test] : cases)
        EXPECT_EQ(inject_path_is_test(path), is_test) << path;
}

// A missing git is reported with EXPECT because the ASSERT macros cannot be used in a function
// that returns a value. The bare name is then returned, so the caller still gets a usable string
// and the test is already marked as failed.
std::string src_git_program()
{
    const char* path = std::getenv("PATH");
    const auto found = platform::find_program_on_path("git", path ? path : "");
    EXPECT_TRUE(found) << "git is not on PATH";
    return found.value_or("git");
}

quarnel::test::ProgramOutput src_git(const fs::path& dir, std::vector<std::string> args)
{
    std::vector<std::string> all = {"-C", dir.string()};
    all.insert(all.end(), args.begin(), args.end());
    // Ignoring the system-wide configuration keeps a machine's own excludes setting there from
    // changing which files git lists.
    return quarnel::test::run_program(src_git_program(), {.args = all, .env = {{"GIT_CONFIG_NOSYSTEM", "1"}}});
}

TEST(InjectSourcesSignatures, WalkHonoursIgnoresLikeGit)
{
    quarnel::test::TempDir dir;
    const fs::path root = dir / "repo";
    fs::create_directories(root);
    ASSERT_EQ(src_git(root, {"init", "-q"}).exit_code, 0);
    // The later `!` pattern brings back one file that the pattern before it excludes, so the order
    // of the patterns has to be respected. The second ignore file applies only below `sub`.
    src_write(root / ".gitignore", "gen/\n*.log.go\n!keep.log.go\n");
    src_write(root / "sub/.gitignore", "local.py\n");
    for (const char* name : {"main.go", "lib/a.rs", "gen/out.go", "x.log.go", "keep.log.go", "sub/local.py", "sub/ok.py",
                             "web/app.ts", "web/skip.txt", "docs/guide.md", "src/foo_test.go", "web/app.spec.ts"})
        src_write(root / name, "x\n");
    // Only two files are staged, so the comparison covers tracked and untracked files alike. That
    // is also why the listing below asks for both `--cached` and `--others`; `--exclude-standard`
    // applies the ignore files to the untracked ones.
    ASSERT_EQ(src_git(root, {"add", "main.go", "lib/a.rs"}).exit_code, 0);

    SrcCodeIndexScope index;
    std::set<std::string> walked;
    for (const SignatureFile& record : signature_files_gather(root, ".", false))
        walked.insert(record.path);

    const quarnel::test::ProgramOutput listed = src_git(root, {"ls-files", "--cached", "--others", "--exclude-standard"});
    ASSERT_EQ(listed.exit_code, 0);
    std::set<std::string> expected;
    // Git lists every file it does not ignore, so the walk's other rules are applied here by hand:
    // no `skip.txt`, no Markdown and, as the walk is unscoped, no test files.
    for (const std::string& path : quarnel::test::output_lines(listed.out))
        if (text::code_language_from_path(path) != text::CodeLanguage::None
            && text::code_language_from_path(path) != text::CodeLanguage::Markdown && !inject_path_is_test(path))
            expected.insert(path);
    EXPECT_EQ(walked, expected);
    // Two names are checked directly as well, so the test does not rest on the comparison of two
    // computed sets alone.
    EXPECT_TRUE(walked.contains("keep.log.go"));
    EXPECT_FALSE(walked.contains("sub/local.py"));

    // Scoped to a directory: paths relative to it, tests included; a file scope shows its text.
    std::vector<std::string> scoped;
    for (const SignatureFile& record : signature_files_gather(root / "src", "src", true))
        scoped.push_back(record.path);
    EXPECT_EQ(scoped, std::vector<std::string>{"foo_test.go"});
    // With a single file as the scope, the record's path is the text passed as the second
    // argument, not a path relative to the file.
    const std::vector<SignatureFile> single = signature_files_gather(root / "lib/a.rs", "lib/a.rs", true);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].path, "lib/a.rs");
}

// Names git would quote (non-ASCII, spaces, quotes) and links: git's NUL-separated list and the
// walk agree on every name but the links, which git lists as entries of their own and the walk
// passes over: a link to a directory, inside the tree or out of it, is never entered, and a link
// to a file is never read through.
TEST(InjectSourcesSignatures, WalkAgreesWithGitOnOddNamesAndLinks)
{
    quarnel::test::TempDir dir;
    const fs::path root = dir / "repo";
    fs::create_directories(root);
    ASSERT_EQ(src_git(root, {"init", "-q"}).exit_code, 0);
    src_write(root / ".gitignore", "ignored é/\n");
    for (const char* name : {"naïve.rs", "dir with space/a \"q\".py", "ünï/cödé.go", "ignored é/x.rs", "plain/ok.rs"})
        src_write(root / name, "x\n");
    src_write(dir / "outside/secret.rs", "x\n");
    fs::create_directory_symlink(dir / "outside", root / "linked_out");
    fs::create_directory_symlink(root / "plain", root / "linked_in");
    fs::create_symlink(root / "plain/ok.rs", root / "alias.rs");
    // Staging the link puts it in git's index as an entry of its own, so it is sure to turn up in
    // the listing that the walk is compared with.
    ASSERT_EQ(src_git(root, {"add", "naïve.rs", "alias.rs"}).exit_code, 0);

    SrcCodeIndexScope index;
    std::set<std::string> walked;
    for (const SignatureFile& record : signature_files_gather(root, ".", false))
        walked.insert(record.path);

    // With `-z` git writes names unquoted and ends each with a NUL byte, so spaces, quotes and
    // non-ASCII letters can be compared byte for byte.
    const quarnel::test::ProgramOutput listed =
        src_git(root, {"ls-files", "-z", "--cached", "--others", "--exclude-standard"});
    ASSERT_EQ(listed.exit_code, 0);
    std::set<std::string> expected;
    std::string_view rest = listed.out;
    while (!rest.empty()) {
        const size_t end = rest.find('\0');
        const std::string path(rest.substr(0, end));
        // `substr` would throw for a start past the end, so a last name without a NUL has to end
        // the loop by an empty view instead.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (text::code_language_from_path(path) != text::CodeLanguage::None && !fs::is_symlink(root / path))
            expected.insert(path);
    }
    // Shows that git really listed the link, so its absence from `expected` comes from the symlink
    // test above. The `'\0'` is added as a character because a NUL inside a string literal would
    // end the text there.
    EXPECT_TRUE(listed.out.find(std::string("alias.rs") + '\0') != std::string::npos);
    EXPECT_EQ(walked, expected);
    // The fixed list guards against both sides losing the same name, which a comparison of two
    // computed sets would not notice.
    EXPECT_EQ(walked, (std::set<std::string>{"dir with space/a \"q\".py", "naïve.rs", "plain/ok.rs",
                                             "ünï/cödé.go"}));
}

// The first half needs no index to be installed, so it relies on every earlier scope having
// uninstalled its own. The file does hold a public function, so an empty result can only come from
// the missing index.
TEST(InjectSourcesSignatures, WithoutCodeIndexNothingIsClaimed)
{
    quarnel::test::TempDir dir;
    src_write(dir / "a.rs", "pub fn a() {}\n");
    const Result<std::string> outline = outline_path(dir / "a.rs");
    ASSERT_FALSE(outline);
    EXPECT_NE(outline.error().message().find("not available yet"), std::string::npos);
    EXPECT_TRUE(signature_files_gather(dir.path(), ".", false).empty());
    // A failing outline leaves the file out of a directory walk.
    SrcCodeIndexScope failing([](const fs::path&) -> Result<std::string> { return std::unexpected(Error::invalid("no")); });
    EXPECT_TRUE(signature_files_gather(dir.path(), ".", false).empty());
}

} // namespace
} // namespace quarnel::agent
