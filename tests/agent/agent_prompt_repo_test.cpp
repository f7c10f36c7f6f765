// Repository probes and path utilities: the repository of a directory, work trees, git queries
// that a repository's own configuration cannot turn into program runs, test paths and module
// names, file stamps and path orders.
#include "agent/repo_probe.h"

#include "state/hash/fnv.h"
#include "platform/path_search.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed by the end of the statement and the next
// step sees the whole file. Binary mode keeps line ends as given.
void write_file_repo(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The real git, found on PATH; a missing git fails the test that needs it.
std::string git_program()
{
    const char* path = std::getenv("PATH");
    // getenv returns null for an unset variable, and a string must not be built from null, hence
    // the empty fallback.
    const auto found = platform::find_program_on_path("git", path ? path : "");
    EXPECT_TRUE(found) << "git is not on PATH";
    return found.value_or("git");
}

quarnel::test::ProgramOutput git(const fs::path& dir, std::vector<std::string> args)
{
    // "-C" is an option of git itself and has to come before the subcommand, so the caller's
    // arguments are added after it.
    std::vector<std::string> all = {"-C", dir.string()};
    all.insert(all.end(), args.begin(), args.end());
    // GIT_CONFIG_NOSYSTEM makes git skip the machine-wide configuration, which could otherwise
    // change the results from one machine to another.
    return quarnel::test::run_program(git_program(), {.args = all, .env = {{"GIT_CONFIG_NOSYSTEM", "1"}}});
}

// A repository with one commit and a changed file, so that status has work to do.
void make_repository(const fs::path& dir)
{
    fs::create_directories(dir);
    // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own
    // checks.
    ASSERT_EQ(git(dir, {"init", "-q"}).exit_code, 0);
    write_file_repo(dir / "a.txt", "one\n");
    ASSERT_EQ(git(dir, {"add", "a.txt"}).exit_code, 0);
    // The identity is given on the command line because git refuses to commit when it knows no
    // user name and address, as on a fresh build machine.
    ASSERT_EQ(git(dir, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "first"}).exit_code, 0);
    write_file_repo(dir / "a.txt", "two\n");
}

TEST(RepoProbe, FindsTheNearestDirectoryHoldingGitEvenAsAFile)
{
    quarnel::test::TempDir tmp;
    // An empty ".git" directory is enough: the probe goes by the entry's presence and does not ask
    // whether git would accept it.
    fs::create_directories(tmp / "repo/.git");
    fs::create_directories(tmp / "repo/src/deep");
    fs::create_directories(tmp / "linked/sub");
    write_file_repo(tmp / "linked/.git", "gitdir: /elsewhere\n");
    fs::create_directories(tmp / "plain");

    // The probe climbs from deep through src to repo. The next check shows that the starting
    // directory itself is looked at first.
    EXPECT_EQ(git_dir_probe(tmp / "repo/src/deep"), tmp / "repo");
    EXPECT_EQ(git_dir_probe(tmp / "repo"), tmp / "repo");
    EXPECT_EQ(git_dir_probe(tmp / "linked/sub"), tmp / "linked");
    const auto outside = git_dir_probe(tmp / "plain");
    // The temporary directory itself may lie inside a repository; then the answer is above it.
    if (outside) {
        EXPECT_FALSE(path_starts_with(*outside, tmp.path()));
    }
}

TEST(RepoProbe, GitOutputIsTrimmedAndNoneOnFailure)
{
    quarnel::test::TempDir tmp;
    make_repository(tmp / "repo");
    // Porcelain output for this change is " M a.txt" and a line feed, the leading space being the
    // unchanged index column. Trimming works on both ends, so that space is lost too, and callers
    // cannot rely on fixed columns in the first line.
    EXPECT_EQ(git_output(tmp / "repo", std::vector<std::string>{"status", "--porcelain"}), "M a.txt");
    EXPECT_EQ(git_output(tmp / "repo", std::vector<std::string>{"log", "--format=%s"}), "first");
    // Exit code 128: an unknown revision; the error text is not the answer.
    EXPECT_EQ(git_output(tmp / "repo", std::vector<std::string>{"rev-parse", "--verify", "no-such-rev"}), std::nullopt);
    EXPECT_EQ(git_output(tmp / "missing", std::vector<std::string>{"status"}), std::nullopt);
}

TEST(RepoProbe, ARepositorysOwnConfigurationCannotStartProgramsThroughAQuery)
{
    quarnel::test::TempDir tmp;
    const fs::path repo = tmp / "repo";
    make_repository(repo);
    const fs::path monitor_mark = tmp / "fsmonitor-ran";
    const fs::path pager_mark = tmp / "pager-ran";
    write_file_repo(tmp / "monitor.sh", "#!/bin/sh\ntouch '" + monitor_mark.string() + "'\nexit 1\n");
    write_file_repo(tmp / "pager.sh", "#!/bin/sh\ntouch '" + pager_mark.string() + "'\ncat\n");
    // Without the execute permission git could not start the scripts, and missing marks would then
    // prove nothing.
    fs::permissions(tmp / "monitor.sh", fs::perms::owner_all);
    fs::permissions(tmp / "pager.sh", fs::perms::owner_all);
    // Without a scope option "git config" writes to the repository's own configuration file, which
    // is the source under test.
    ASSERT_EQ(git(repo, {"config", "core.fsmonitor", (tmp / "monitor.sh").string()}).exit_code, 0);
    ASSERT_EQ(git(repo, {"config", "core.pager", (tmp / "pager.sh").string()}).exit_code, 0);
    ASSERT_EQ(git(repo, {"config", "pager.status", "true"}).exit_code, 0);

    // The fixture is live: a plain status runs the configured monitor.
    ASSERT_EQ(git(repo, {"status", "--porcelain"}).exit_code, 0);
    ASSERT_TRUE(fs::exists(monitor_mark));
    // The mark from the plain run has to go, or the checks below would find it and blame the wrong
    // command.
    fs::remove(monitor_mark);

    for (const auto& args : std::vector<std::vector<std::string>>{{"status"}, {"status", "--porcelain"}, {"log", "-1"},
                                                                   {"diff"}}) {
        // The query must still give an answer; otherwise a git that failed at once would also
        // leave no marks and pass.
        EXPECT_TRUE(git_output(repo, args)) << args.front();
        EXPECT_FALSE(fs::exists(monitor_mark)) << args.front();
        EXPECT_FALSE(fs::exists(pager_mark)) << args.front();
    }
}

TEST(RepoProbe, TestPathsAreRecognisedAfterLowerCasing)
{
    // Directory names count only as whole components with something after them: "contest/x.rs" and
    // a lone "tests" fail. A backslash is not a separator. "tests.rs" must be the entire file
    // name, so "src/mytests.rs" fails, while "_test.", "_tests.", ".test." and ".spec." count
    // inside a name.
    const std::pair<const char*, bool> cases[] = {
        {"tests/a.rs", true},        {"src/Tests/x.py", true},   {"src\\Tests\\x.py", false},
        {"lib/test/helper.c", true}, {"test/x", true},           {"web/app.spec.ts", true},
        {"tests.rs", true},          {"src/tests.rs", true},     {"src/mytests.rs", false},
        {"core/foo_test.cpp", true}, {"pkg/bar_tests.go", true}, {"ui/Button.test.tsx", true},
        {"src/main.rs", false},      {"tests", false},           {"contest/x.rs", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(tests_path_check(path), expected) << path;
}

TEST(RepoProbe, FileStampFeedsLengthAndTimeAndLeavesMissingFilesAlone)
{
    quarnel::test::TempDir tmp;
    const fs::path file = tmp / "f.txt";
    write_file_repo(file, "12345");
    const auto when = fs::file_time_type::clock::now();
    fs::last_write_time(file, when);
    // The epoch of file_clock depends on the library, so the time is first converted to the system
    // clock, and the stamp counts nanoseconds from that clock's epoch.
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::file_clock::to_sys(when).time_since_epoch())
                           .count();
    std::string bytes;
    // The expected input is 24 bytes: three 64-bit values, lowest byte first whatever the
    // machine's byte order. The length 5 becomes 05 followed by seven zero bytes.
    for (uint64_t v : {uint64_t(5), uint64_t(ns), uint64_t(0)})
        for (int i = 0; i < 8; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    // Starting from the offset basis makes the result equal to a plain FNV-1a hash of those bytes.
    // Any other start value chains the stamp onto an earlier hash, and a missing file hands that
    // value back unchanged.
    EXPECT_EQ(file_stamp_hash(state::FNV1A_64_OFFSET_BASIS, file), state::fnv1a_64(bytes));
    EXPECT_EQ(file_stamp_hash(42, tmp / "missing"), 42u);
}

TEST(RepoProbe, ListingsYieldEveryEntryAndNothingForAMissingDirectory)
{
    quarnel::test::TempDir tmp;
    for (const char* name : {"a.jsonl", "b.JSONL", ".jsonl"})
        write_file_repo(tmp / name, "");
    DirEntryPaths all(tmp.path());
    std::vector<fs::path> names;
    while (std::optional<fs::path> path = all.next())
        names.push_back(path->filename());
    // Directories are listed in no fixed order, so the names are sorted before comparing. All
    // three names come back, which shows that the listing does not filter by extension.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<fs::path>{".jsonl", "a.jsonl", "b.JSONL"}));
    EXPECT_FALSE(DirEntryPaths(tmp / "missing").next());
}

TEST(RepoProbe, PathOrdersCompareComponents)
{
    // Repeated and trailing slashes and "." components do not count. The == of
    // std::filesystem::path would tell "a/b/" from "a/b".
    EXPECT_TRUE(path_components_equal("a//b/", "a/b"));
    EXPECT_TRUE(path_components_equal("/x/./y", "/x/y"));
    EXPECT_FALSE(path_components_equal("a/b", "a/b/c"));
    EXPECT_TRUE(path_components_compare("/z", "a") < 0); // a root sorts before a name
    EXPECT_TRUE(path_components_compare("a/b", "a-b") < 0); // "a" < "a-b" component-wise, unlike bytes

    // File names sort in descending order, c, b, a, with the directories ignored; "/" has no file
    // name and goes last. The sequence object works on the vector it was given, so by_name itself
    // is reordered.
    std::vector<fs::path> by_name = {"x/b.jsonl", "y/c.jsonl", "/", "z/a.jsonl"};
    PathsByFileName names(by_name);
    state::sort_dyn_sequence(names);
    EXPECT_EQ(by_name, (std::vector<fs::path>{"y/c.jsonl", "x/b.jsonl", "z/a.jsonl", "/"}));

    // This order is ascending. By bytes "a-b" would come before "a/b", since '-' is less than '/',
    // but by components "a" is less than "a-b". The spelling "a//a" is kept as it was.
    std::vector<fs::path> by_path = {"a-b", "a/b", "/z", "a//a"};
    PathsByPath paths(by_path);
    state::sort_dyn_sequence(paths);
    EXPECT_EQ(by_path, (std::vector<fs::path>{"/z", "a//a", "a/b", "a-b"}));
}

TEST(RepoProbe, DisplayedPathsAreRelativeUnderTheWorkingDirectory)
{
    EXPECT_EQ(path_for_display("/w/p/.quarnel/system/x.md", "/w/p"), ".quarnel/system/x.md");
    EXPECT_EQ(path_for_display("/w/p//AGENTS.md", "/w/p/"), "AGENTS.md");
    EXPECT_EQ(path_for_display("/w/AGENTS.md", "/w/p"), "/w/AGENTS.md");
    // "/w/pq" begins with the same bytes as "/w/p" but is another component, so the path stays
    // absolute.
    EXPECT_EQ(path_for_display("/w/pq/AGENTS.md", "/w/p"), "/w/pq/AGENTS.md");
}

} // namespace
} // namespace quarnel::agent
