// The project snapshot of small real git repositories: scope resolution and its refusals, the
// sections and envelope, the cache under the common git directory (hits, misses on any change,
// the six-file limit), and names that git would otherwise quote.
#include "agent/context/project_inject.h"

#include "agent/context/inject_sources.h"
#include "agent/context/inject_update.h"
#include "platform/path_search.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "text/white_space.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

void pi_write(const fs::path& path, std::string_view text)
{
    // The parent folders are made first because an output stream creates a file but never a
    // directory.
    fs::create_directories(path.parent_path());
    // Binary mode keeps "\r\n" as written, and opening truncates what was there. The temporary
    // stream closes at the end of the statement, so the bytes are in the file before the next git
    // call or build looks at it.
    std::ofstream(path, std::ios::binary) << text;
}

std::string pi_git_program()
{
    const char* path = std::getenv("PATH");
    const auto found = platform::find_program_on_path("git", path ? path : "");
    // A missing git is recorded as a failure without leaving the function, since a fatal assertion
    // cannot be used where a value is returned. The bare name is then the fallback.
    EXPECT_TRUE(found) << "git is not on PATH";
    return found.value_or("git");
}

quarnel::test::ProgramOutput pi_git(const fs::path& dir, std::vector<std::string> args)
{
    // Options of git itself must stand before the subcommand, so the caller's words are appended
    // after these. The identity given here lets a commit succeed on a machine where none is
    // configured.
    std::vector<std::string> all = {"-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@t"};
    all.insert(all.end(), args.begin(), args.end());
    // Skipping the system-wide git configuration keeps the machine's settings from changing what
    // the tests see.
    return quarnel::test::run_program(pi_git_program(), {.args = all, .env = {{"GIT_CONFIG_NOSYSTEM", "1"}}});
}

std::vector<fs::path> pi_cache_files(const fs::path& repo)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code overload a cache directory that does not exist yields an empty list
    // instead of an exception, which the tests that expect no cache rely on. Subdirectories are
    // returned too, as the file limit test expects.
    for (const auto& entry : fs::directory_iterator(repo / ".git/quarnel/inject", ec))
        files.push_back(entry.path());
    // Directory iteration has no defined order, so sorting makes the indexes and comparisons
    // repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// A repository in several languages with vendored, ignored and linked folders and one commit.
class ProjectInjectRepo : public ::testing::Test {
protected:
    // The ignore file is written before `git add -A`, so generated/ stays out of the commit while
    // node_modules/ and vendor/ go in. That leaves the status output empty at the start of each
    // test, which the fingerprint test checks for.
    void SetUp() override
    {
        root = dir / "repo";
        fs::create_directories(root);
        ASSERT_EQ(pi_git(root, {"init", "-q"}).exit_code, 0);
        pi_write(root / "README.md", "# Demo\r\n\r\nA small project.\n");
        pi_write(root / ".gitignore", "generated/\n");
        pi_write(root / "src/lib.rs", "//! The library root.\npub fn run() {}\n");
        pi_write(root / "src/util.py", "#!/usr/bin/env python3\n# Helpers for X\n");
        pi_write(root / "web/app.ts", "export function app() {}\n");
        pi_write(root / "cmd/main.go", "package main\n");
        pi_write(root / "crates/core/src/lib.rs", "//! Core.\n");
        pi_write(root / "node_modules/dep/index.js", "x\n");
        pi_write(root / "vendor/lib/v.go", "x\n");
        pi_write(root / "generated/out.rs", "pub fn generated() {}\n");
        // This folder is a sibling of the repository, so its text can reach a snapshot only by
        // following a link.
        pi_write(dir / "outside/secret.rs", "//! Outside.\n");
        fs::create_directory_symlink(dir / "outside", root / "linked");
        ASSERT_EQ(pi_git(root, {"add", "-A"}).exit_code, 0);
        ASSERT_EQ(pi_git(root, {"commit", "-qm", "first commit"}).exit_code, 0);
    }

    quarnel::test::TempDir dir;
    fs::path root;
};

TEST_F(ProjectInjectRepo, WholeRepositorySnapshotAndCache)
{
    // After the root come the scope, the memory, the token setting and the model's window. Here no
    // scope, no memory, a setting of 0 and no window are given, so the defaults apply.
    const Result<InjectSnapshot> built = project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt);
    ASSERT_TRUE(built) << built.error().message();
    const std::string& text = built->text;
    EXPECT_EQ(built->scope, ".");
    EXPECT_FALSE(built->cached);
    EXPECT_TRUE(built->left_out.empty());
    EXPECT_TRUE(text.starts_with("<project-inject scope=\".\" tokens=\"")) << text;
    EXPECT_TRUE(text.ends_with("\n</project-inject>"));
    // A token is counted as four bytes, rounded up: 400 bytes make 100 tokens and 401 bytes make
    // (401 + 3) / 4 = 101.
    EXPECT_EQ(built->tokens, (text.size() + 3) / 4);
    // Lines are ordered by path, with the description taken from a heading or leading comment. The
    // shebang of util.py is passed over for the comment below it, and a file without such text is
    // listed by its bare path.
    EXPECT_NE(text.find("## Repository & module map\n- `README.md` — Demo\n- `cmd/main.go`\n"
                        "- `crates/core/src/lib.rs` — Core.\n- `generated/out.rs`\n- `src/lib.rs` — The library root.\n"
                        "- `src/util.py` — Helpers for X\n- `web/app.ts`\n\n"),
              std::string::npos)
        << text;
    // The map lists what the fixed skip list lets through (ignored files too); the signatures
    // honour the ignore files.
    for (const char* absent : {"node_modules", "vendor/", "linked", "secret", "## Project memory", "## Public signatures"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    EXPECT_NE(text.find("## Recent commits\n"), std::string::npos);
    // The README was written with "\r\n" line ends and is expected here with plain "\n".
    EXPECT_NE(text.find(" first commit\n\n## README.md\n# Demo\n\nA small project.\n\n"), std::string::npos) << text;

    // One cache file named by a 16-digit fingerprint, holding the text.
    const std::vector<fs::path> files = pi_cache_files(root);
    ASSERT_EQ(files.size(), 1u);
    // Sixteen digits and the four characters of ".txt" make 20.
    EXPECT_EQ(files[0].filename().string().size(), 20u);
    EXPECT_TRUE(files[0].filename().string().ends_with(".txt"));
    EXPECT_EQ(quarnel::test::read_file(files[0]), text);

    // "." must produce the same fingerprint as no scope at all, or this build would miss. The
    // empty scope used further down names the whole repository as well.
    const Result<InjectSnapshot> again = project_inject_build(root, ".", nullptr, 0, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->cached);
    EXPECT_EQ(again->text, text);

    // Another ceiling is another fingerprint.
    const Result<InjectSnapshot> other = project_inject_build(root, " ", nullptr, 0, 100000);
    // The blank scope again means the whole repository, so the window of 100000 is what separates
    // this build from the first one.
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->cached);
    EXPECT_EQ(pi_cache_files(root).size(), 2u);

    // A damaged cache file is not believed, and the fresh build replaces it.
    pi_write(files[0], "garbage");
    // The arguments are those of the first build, so the fingerprint leads to the damaged file
    // itself. The text has to be built again and written under the same name.
    const Result<InjectSnapshot> fresh = project_inject_build(root, "", nullptr, 0, std::nullopt);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->cached);
    EXPECT_EQ(quarnel::test::read_file(files[0]), text);
}

// In a clean work tree the cache file's name is FNV-1a 64 from the snapshot's own basis over the
// scope, the byte budget (8 bytes, least significant first) and HEAD as git prints it, computed
// here by Python.
TEST_F(ProjectInjectRepo, CacheFileIsNamedByTheFingerprint)
{
    // The name is computed from scope, budget and HEAD alone, which holds only while git reports
    // no changes. The ignored generated/ folder does not show up in this output.
    ASSERT_EQ(pi_git(root, {"status", "--porcelain"}).out, "");
    // Two fifths of the 100000 window are 40000 tokens, and at four bytes each that is the 160000
    // hashed by the script below.
    ASSERT_TRUE(project_inject_build(root, std::nullopt, nullptr, 0, 100000));
    const std::vector<fs::path> files = pi_cache_files(root);
    ASSERT_EQ(files.size(), 1u);
    const quarnel::test::ProgramOutput head = pi_git(root, {"rev-parse", "HEAD"});
    ASSERT_EQ(head.exit_code, 0);
    // Each byte is XORed in first and the product is then reduced to 64 bits, the order that makes
    // it FNV-1a. HEAD is fed through standard input just as git's output was captured, because
    // trimming it would change the hash.
    const quarnel::test::ProgramOutput expected = quarnel::test::run_python(
        "import sys\n"
        "h = 0x6878da194e5b2475\n"
        "for b in b'.' + (160000).to_bytes(8, 'little') + sys.stdin.buffer.read():\n"
        "    h = ((h ^ b) * 0x100000001b3) % (1 << 64)\n"
        "print('%016x.txt' % h, end='')\n",
        head.out);
    ASSERT_EQ(expected.exit_code, 0) << expected.err;
    EXPECT_EQ(files[0].filename().string(), expected.out);
}

TEST_F(ProjectInjectRepo, EveryChangeMissesTheCache)
{
    auto build = [&] { return project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt); };
    ASSERT_TRUE(build());
    // A hit on the untouched tree has to come first: if nothing were ever cached, the misses below
    // would prove nothing.
    ASSERT_TRUE(build()->cached);

    // An untracked name with non-ASCII and special bytes: only its content changes between two
    // builds, so only its stamp can tell them apart.
    const fs::path odd = root / "naïve \"q\"\tname.txt";
    pi_write(odd, "one");
    // The file's appearance is itself a change, so this build misses. The next one must hit, or
    // the miss after the rewrite could not be put down to the new content.
    ASSERT_FALSE(build()->cached);
    ASSERT_TRUE(build()->cached);
    pi_write(odd, "one and more");
    EXPECT_FALSE(build()->cached);
    EXPECT_TRUE(build()->cached);

    // A renamed tracked file: the new name is stamped.
    ASSERT_EQ(pi_git(root, {"mv", "cmd/main.go", "cmd/entrée.go"}).exit_code, 0);
    // `git mv` also stages the rename, so the change shows in git's status before the file's
    // content is touched. The non-ASCII letter in the new name must survive the reading of that
    // status for the edit below to be noticed.
    EXPECT_FALSE(build()->cached);
    EXPECT_TRUE(build()->cached);
    pi_write(root / "cmd/entrée.go", "package main // changed\n");
    EXPECT_FALSE(build()->cached);

    // A commit moves HEAD.
    ASSERT_EQ(pi_git(root, {"add", "-A"}).exit_code, 0);
    ASSERT_EQ(pi_git(root, {"commit", "-qm", "second"}).exit_code, 0);
    const Result<InjectSnapshot> committed = build();
    // Everything was committed just before, so the work tree is clean again and the new HEAD sets
    // this build apart from the earlier ones.
    EXPECT_FALSE(committed->cached);
    EXPECT_NE(committed->text.find(" second\n"), std::string::npos);

    // The memory directory's stamp is part of the key.
    InjectMemory memory;
    memory.project_dir = dir / "memory";
    pi_write(*memory.project_dir / "facts.jsonl", "{}");
    const auto fact = [](std::string key, std::string text, MemoryScope scope) {
        MemoryFact made;
        made.key = std::move(key);
        made.source = "person";
        made.text = std::move(text);
        made.scope = scope;
        return made;
    };
    // Runs of white space, line breaks included, collapse to one space and the ends are trimmed,
    // so the first fact reads "run ninja twice" in its section. The fact with global scope must
    // not appear in the snapshot.
    memory.facts = {fact("build", "  run   ninja\n twice ", MemoryScope::Project),
                    fact("global", "left out", MemoryScope::Global)};
    const Result<InjectSnapshot> remembered = project_inject_build(root, std::nullopt, &memory, 0, std::nullopt);
    ASSERT_TRUE(remembered);
    EXPECT_FALSE(remembered->cached);
    EXPECT_NE(remembered->text.find("## Project memory\n- `build` (person): run ninja twice\n\n"), std::string::npos)
        << remembered->text;
    EXPECT_EQ(remembered->text.find("left out"), std::string::npos);
    // The same memory must hit first, so that the miss below can come only from the changed
    // directory time.
    EXPECT_TRUE(project_inject_build(root, std::nullopt, &memory, 0, std::nullopt)->cached);
    // Only the directory's time moves; the facts and the files in it stay as they are. A step of
    // five seconds remains visible on file systems that store times coarsely.
    fs::last_write_time(*memory.project_dir, fs::last_write_time(*memory.project_dir) + std::chrono::seconds(5));
    EXPECT_FALSE(project_inject_build(root, std::nullopt, &memory, 0, std::nullopt)->cached);
}

// The repository's own configuration names programs for the file-system monitor and the pager:
// the snapshot's git queries start neither, and the cache still works.
TEST_F(ProjectInjectRepo, RepositoryConfigurationStartsNoProgram)
{
    const fs::path mark = dir / "ran";
    // The script leaves a trace by appending its own path to the mark file. It also drains its
    // input, so it can stand in for a pager that is being written to.
    pi_write(dir / "hook.sh", "#!/bin/sh\necho \"$0\" >> '" + mark.string() + "'\ncat >/dev/null\nexit 1\n");
    // git can start the script only if it is executable, and a file written through a stream is
    // not.
    fs::permissions(dir / "hook.sh", fs::perms::owner_all);
    for (const char* key : {"core.fsmonitor", "core.pager"})
        ASSERT_EQ(pi_git(root, {"config", key, (dir / "hook.sh").string()}).exit_code, 0);
    ASSERT_EQ(pi_git(root, {"config", "pager.log", "true"}).exit_code, 0);
    // The fixture is live: a plain status runs the monitor.
    ASSERT_EQ(pi_git(root, {"status", "--porcelain"}).exit_code, 0);
    ASSERT_TRUE(fs::exists(mark));
    // From here on no plain git command runs in this test, so a mark that exists at the end could
    // only come from the snapshot's own queries.
    fs::remove(mark);

    // The untracked file gives the status query something to report, so the cache is tried on a
    // changed tree and not just on a clean one.
    pi_write(root / "src/new.rs", "//! New.\n");
    const Result<InjectSnapshot> built = project_inject_build(root, "src", nullptr, 0, std::nullopt);
    ASSERT_TRUE(built);
    // The commits section shows that git was really asked. Without this check, a build that ran no
    // git at all would pass the test too.
    EXPECT_NE(built->text.find("## Recent commits\n"), std::string::npos) << built->text;
    EXPECT_TRUE(project_inject_build(root, "src", nullptr, 0, std::nullopt)->cached);
    EXPECT_FALSE(fs::exists(mark));
}

// Two real builds around one new source file: the update block names just that module line; a
// build with nothing changed compares as unchanged.
TEST_F(ProjectInjectRepo, ANewFileIsOneLineOfTheUpdateBlock)
{
    const Result<InjectSnapshot> before = project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt);
    ASSERT_TRUE(before);
    pi_write(root / "src/new.rs", "//! Newly added.\n");
    const Result<InjectSnapshot> after = project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt);
    ASSERT_TRUE(after);
    // If the new file did not change the fingerprint, the old text would be served and the
    // comparison below would have nothing to find.
    ASSERT_FALSE(after->cached);
    // The new module line is 32 bytes, or 8 tokens, so the size of the snapshot changes as well.
    // The expected block still holds nothing but that line, so the token count in the opening tag
    // must not be reported as a change.
    const InjectUpdate update = project_inject_update_block(before->text, after->text);
    EXPECT_EQ(update.kind, InjectUpdate::Kind::Block);
    EXPECT_EQ(update.block, "<project-inject-update scope=\".\">\nThe snapshot above changed; its lines that came (+) and "
                            "went (-), `@` naming the file of the indented ones:\n+ - `src/new.rs` — Newly added.\n"
                            "</project-inject-update>");
    const Result<InjectSnapshot> again = project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt);
    ASSERT_TRUE(again && again->cached);
    // This result is what tells a caller that there is nothing to send. The text served from the
    // cache must match the built one for it.
    EXPECT_EQ(project_inject_update_block(after->text, again->text).kind, InjectUpdate::Kind::Unchanged);
}

// Nothing is read through a link that leads out of the repository: not the README, not a file
// scope's description; a link that stays inside is read as usual.
TEST_F(ProjectInjectRepo, LinksOutOfTheTreeAreNotReadThrough)
{
    pi_write(dir / "outside/notes.md", "# Outside secret\ntoken=abc\n");
    // The README must be removed first, because creating a link fails when the name is already
    // taken.
    fs::remove(root / "README.md");
    fs::create_symlink(dir / "outside/notes.md", root / "README.md");
    fs::create_symlink(dir / "outside/secret.rs", root / "alias.rs");
    const Result<InjectSnapshot> whole = project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->text.find("## README.md"), std::string::npos) << whole->text;
    // Both outside files contain the word "Outside", so this one search covers the README link,
    // the alias and the linked folder together.
    EXPECT_EQ(whole->text.find("Outside"), std::string::npos) << whole->text;
    const Result<InjectSnapshot> alias = project_inject_build(root, "alias.rs", nullptr, 0, std::nullopt);
    ASSERT_TRUE(alias);
    // The link is still listed under its own name, but without a description, since that would
    // have to come from the file it points to.
    EXPECT_NE(alias->text.find("## Module map of `alias.rs`\n- `alias.rs`\n\n"), std::string::npos) << alias->text;
    EXPECT_EQ(alias->text.find("Outside"), std::string::npos) << alias->text;

    pi_write(root / "docs/guide.md", "# Guide\n");
    fs::remove(root / "README.md");
    // A relative target is resolved from the folder that holds the link, here the root, so both
    // links below end inside the repository.
    fs::create_symlink("docs/guide.md", root / "README.md");
    fs::create_symlink("src/lib.rs", root / "inner.rs");
    const Result<InjectSnapshot> inside = project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt);
    ASSERT_TRUE(inside);
    EXPECT_NE(inside->text.find("## README.md\n# Guide\n"), std::string::npos) << inside->text;
    const Result<InjectSnapshot> inner = project_inject_build(root, "inner.rs", nullptr, 0, std::nullopt);
    ASSERT_TRUE(inner);
    EXPECT_NE(inner->text.find("- `inner.rs` — The library root.\n"), std::string::npos) << inner->text;
}

TEST_F(ProjectInjectRepo, CacheKeepsAtMostSixFiles)
{
    const fs::path cache = root / ".git/quarnel/inject";
    fs::create_directories(cache);
    // The eight files are dated an hour back and one second apart, so old0 is the oldest and each
    // of them is older than the file the build will write.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < 8; ++i) {
        const fs::path file = cache / ("old" + std::to_string(i) + ".txt");
        pi_write(file, "<project-inject old>");
        // The time is set after the write, which would otherwise replace it with the current time.
        fs::last_write_time(file, base + std::chrono::seconds(i));
    }
    fs::create_directories(cache / "a_directory");
    const Result<InjectSnapshot> built = project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt);
    ASSERT_TRUE(built);
    std::vector<std::string> names;
    for (const fs::path& file : pi_cache_files(root))
        names.push_back(file.filename().string());
    // Eight old files and the new one make nine. With six allowed, the three oldest go, old0 to
    // old2, and five old files remain beside the new one.
    ASSERT_EQ(names.size(), 7u); // six files and the directory, which is not counted
    for (const char* gone : {"old0.txt", "old1.txt", "old2.txt"})
        EXPECT_EQ(std::find(names.begin(), names.end(), gone), names.end()) << gone;
    for (const char* kept : {"a_directory", "old3.txt", "old4.txt", "old5.txt", "old6.txt", "old7.txt"})
        EXPECT_NE(std::find(names.begin(), names.end(), kept), names.end()) << kept;
}

TEST_F(ProjectInjectRepo, ScopesAndRefusals)
{
    // These cover a step upwards, a root in either slash style, a drive letter, and ".." in the
    // middle. The path "a/../b" is refused although it would end inside the repository, and " .. "
    // shows that trimming comes before the check.
    for (const char* outside : {"../x", "/etc", "\\x", "C:x", "a/../b", " .. "}) {
        const Result<InjectSnapshot> refused = project_inject_build(root, outside, nullptr, 0, std::nullopt);
        ASSERT_FALSE(refused) << outside;
        // The message quotes the trimmed scope, so " .. " is reported as "..".
        EXPECT_EQ(refused.error().message(), "inject: path `" + std::string(text::trim_unicode_white_space(outside))
                                                 + "` must be relative to the repository");
    }
    const Result<InjectSnapshot> missing = project_inject_build(root, "nowhere", nullptr, 0, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "inject: no path or crate `nowhere` in this repository");
    // This must stay ahead of the first successful build in the test: it shows that a refused
    // scope leaves nothing in the cache.
    EXPECT_TRUE(pi_cache_files(root).empty());

    // There is no "core" at the root, so the word is taken as a crate's name and resolves to the
    // folder crates/core, which becomes the scope of the snapshot.
    const Result<InjectSnapshot> crate = project_inject_build(root, "core", nullptr, 0, std::nullopt);
    ASSERT_TRUE(crate) << crate.error().message();
    EXPECT_EQ(crate->scope, "crates/core");
    EXPECT_TRUE(crate->text.starts_with("<project-inject scope=\"crates/core\""));
    // Folders appear here if they hold listed files directly, which is why `crates/core/src/` is
    // present and `crates/` is not. The map is narrowed to the scope but keeps paths relative to
    // the repository.
    EXPECT_NE(crate->text.find("## Repository directories\n- `cmd/`\n- `crates/core/src/`\n- `generated/`\n- `src/`\n- `web/`\n\n"
                               "## Module map of `crates/core`\n- `crates/core/src/lib.rs` — Core.\n\n"),
              std::string::npos)
        << crate->text;

    pi_write(root / "src/sub/deep.rs", "x\n");
    // Backslashes are read as separators and a trailing one is dropped, so both spellings of a
    // folder give the scope src/sub.
    const Result<InjectSnapshot> sub = project_inject_build(root, "src\\sub\\", nullptr, 0, std::nullopt);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->scope, "src/sub");

    // A scope that is a link to a directory outside is listed as itself, never walked.
    pi_write(dir / "outside/README.md", "# Outside readme\n");
    const Result<InjectSnapshot> linked = project_inject_build(root, "linked", nullptr, 0, std::nullopt);
    ASSERT_TRUE(linked);
    EXPECT_NE(linked->text.find("## Module map of `linked`\n- `linked`\n\n"), std::string::npos) << linked->text;
    EXPECT_EQ(linked->text.find("secret"), std::string::npos);
    EXPECT_EQ(linked->text.find("Outside readme"), std::string::npos);

    // The name holds the characters that would break the quoted attribute or the tag. They must be
    // escaped in the envelope, and `inject_scope_read` has to turn them back into the original
    // name.
    const fs::path odd = root / "a\"&<b";
    pi_write(odd / "x.rs", "x\n");
    const Result<InjectSnapshot> escaped = project_inject_build(root, "a\"&<b", nullptr, 0, std::nullopt);
    ASSERT_TRUE(escaped);
    EXPECT_TRUE(escaped->text.starts_with("<project-inject scope=\"a&quot;&amp;&lt;b\" tokens=\"")) << escaped->text;
    EXPECT_EQ(inject_scope_read(escaped->text), "a\"&<b");
}

TEST_F(ProjectInjectRepo, CeilingFromSettingAndWindow)
{
    // Enough text that small ceilings must cut it.
    for (int i = 0; i < 60; ++i)
        pi_write(root / ("src/mod" + std::to_string(i) + ".rs"), "//! " + std::string(100, 'd') + "\n");
    struct Case {
        uint64_t inject_tokens;
        std::optional<uint64_t> window;
        std::string ceiling;
    };
    // The ceiling is the smaller of the setting and two fifths of the window. A setting of 300 is
    // below 400000 and stands; a setting of 0 leaves the window to decide, 1000 * 2 / 5 = 400;
    // without a window, 350 stands.
    const std::vector<Case> cases = {{300, 1000000, "300"}, {0, 1000, "400"}, {350, std::nullopt, "350"}};
    for (const Case& c : cases) {
        const Result<InjectSnapshot> built = project_inject_build(root, std::nullopt, nullptr, c.inject_tokens, c.window);
        ASSERT_TRUE(built);
        EXPECT_NE(built->text.find("\n[trimmed to fit " + c.ceiling + " tokens (`inject_tokens`, at most 2/5 of the "
                                   "window; the longest are cut at `…`, and `outline`, `read`, `memory_search` give "
                                   "the rest): map"),
                  std::string::npos)
            << built->text;
        // The ceiling is turned into bytes at four per token, with 80 bytes allowed on top: for
        // 300 tokens the text may have at most 1280 bytes.
        EXPECT_LE(built->text.size(), std::stoul(c.ceiling) * 4 + 80) << c.ceiling;
        EXPECT_EQ(built->left_out.front(), "map");
        // Served again from the cache, the left-out names are read back from the text.
        const Result<InjectSnapshot> cached = project_inject_build(root, std::nullopt, nullptr, c.inject_tokens, c.window);
        EXPECT_TRUE(cached->cached);
        EXPECT_EQ(cached->left_out, built->left_out);
    }
}

TEST(ProjectInjectPlain, UnbornAndDetachedHead)
{
    quarnel::test::TempDir dir;
    const fs::path root = dir / "repo";
    fs::create_directories(root);
    // This test is outside the fixture because it needs a repository that has no commit yet.
    ASSERT_EQ(pi_git(root, {"init", "-q"}).exit_code, 0);
    pi_write(root / "a.py", "# Alpha\n");
    // No commit yet: no commits section, yet cached like any other.
    const Result<InjectSnapshot> unborn = project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt);
    ASSERT_TRUE(unborn);
    EXPECT_EQ(unborn->text.find("## Recent commits"), std::string::npos);
    EXPECT_TRUE(project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt)->cached);

    ASSERT_EQ(pi_git(root, {"add", "-A"}).exit_code, 0);
    ASSERT_EQ(pi_git(root, {"commit", "-qm", "one"}).exit_code, 0);
    pi_write(root / "a.py", "# Alpha two\n");
    ASSERT_EQ(pi_git(root, {"commit", "-qam", "two"}).exit_code, 0);
    // HEAD now stands on commit "one" while the branch still points to "two". The commits section
    // must follow HEAD, so "two" may not appear.
    ASSERT_EQ(pi_git(root, {"checkout", "-q", "--detach", "HEAD~1"}).exit_code, 0);
    const Result<InjectSnapshot> detached = project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt);
    ASSERT_TRUE(detached);
    EXPECT_FALSE(detached->cached);
    EXPECT_NE(detached->text.find(" one\n\n"), std::string::npos) << detached->text;
    EXPECT_EQ(detached->text.find(" two\n"), std::string::npos);
    EXPECT_TRUE(project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt)->cached);
    // One file is from before the first commit and one from the detached HEAD. No build ran while
    // "two" was checked out.
    EXPECT_EQ(pi_cache_files(root).size(), 2u);
    // Started in a subdirectory, the cache is still the repository's ("../.git" from there).
    pi_write(root / "sub/b.py", "# Beta\n");
    ASSERT_TRUE(project_inject_build(root / "sub", std::nullopt, nullptr, 0, std::nullopt));
    EXPECT_EQ(pi_cache_files(root).size(), 3u);
    // The relative git directory has to be resolved against the folder the build started in.
    // Otherwise the cache could land in a new .git folder of its own.
    EXPECT_FALSE(fs::exists(root / "sub/.git"));
    EXPECT_TRUE(project_inject_build(root / "sub", std::nullopt, nullptr, 0, std::nullopt)->cached);
}

TEST(ProjectInjectPlain, OutsideGitNothingIsCached)
{
    // The test rests on the temporary directory not lying inside a git work tree, since git
    // searches the parent folders for a repository.
    quarnel::test::TempDir dir;
    pi_write(dir / "plain/a.py", "# Alpha\n");
    const Result<InjectSnapshot> built = project_inject_build(dir / "plain", std::nullopt, nullptr, 0, std::nullopt);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->text.find("## Recent commits"), std::string::npos);
    EXPECT_NE(built->text.find("- `a.py` — Alpha\n"), std::string::npos);
    // With no git directory there is no place for the cache, so a second build of the same tree is
    // made afresh and no .git folder may appear.
    EXPECT_FALSE(project_inject_build(dir / "plain", std::nullopt, nullptr, 0, std::nullopt)->cached);
    EXPECT_FALSE(fs::exists(dir / "plain/.git"));
}

TEST(ProjectInjectPlain, SignaturesThroughTheCodeIndex)
{
    quarnel::test::TempDir dir;
    const fs::path root = dir / "repo";
    pi_write(root / "src/a.rs", "x\n");
    pi_write(root / "src/a_test.rs", "x\n");
    snapshot_code_index_install({[](const fs::path&) -> Result<std::string> { return "1-1: pub fn a()\n2-2: fn b()\n"; }});
    const Result<InjectSnapshot> whole = project_inject_build(root, std::nullopt, nullptr, 0, std::nullopt);
    const Result<InjectSnapshot> scoped = project_inject_build(root, "src", nullptr, 0, std::nullopt);
    // The installed index outlives this scope, so it is cleared before the first assertion. A
    // failing ASSERT returns at once and would leave it in place for later tests.
    snapshot_code_index_install({});
    ASSERT_TRUE(whole && scoped);
    // The closing tag directly after the single line proves that both the private `fn b()` and the
    // whole of a_test.rs were left out of the public signatures.
    EXPECT_NE(whole->text.find("## Public signatures\nsrc/a.rs\n  1-1: pub fn a()\n\n</project-inject>"),
              std::string::npos)
        << whole->text;
    // A scoped snapshot lists all definitions, private ones and test files included, and names the
    // files relative to the scope: `a.rs`, not `src/a.rs`.
    EXPECT_NE(scoped->text.find("## Definitions of `src`\na.rs\n  1-1: pub fn a()\n  2-2: fn b()\n"
                                "a_test.rs\n  1-1: pub fn a()\n  2-2: fn b()\n\n"),
              std::string::npos)
        << scoped->text;
}

} // namespace
} // namespace quarnel::agent
