// The restore of a working tree to a snapshot against real git: new files and the directories
// they made removed, lost files written back, ignored files and the person's index and HEAD left
// byte for byte as they were, links never followed out of the tree; and ref components.
#include "state/git/git_restore.h"

#include "state/git/git_snapshot.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace quarnel::state {
namespace {

namespace fs = std::filesystem;

class GitRestoreRepo : public ::testing::Test {
protected:
    void SetUp() override
    {
        repo = dir.path() / "repo";
        fs::create_directories(repo);
        ASSERT_EQ(git({"init", "-q"}).exit_code, 0);
        ASSERT_EQ(git({"config", "user.name", "tester"}).exit_code, 0);
        ASSERT_EQ(git({"config", "user.email", "tester@example.invalid"}).exit_code, 0);
        ASSERT_EQ(git({"config", "commit.gpgsign", "false"}).exit_code, 0);
        write(".gitignore", "*.log\n");
        write("keep.txt", "kept\n");
        write("src/main.c", "int main(void) { return 0; }\n");
        ASSERT_EQ(git({"add", "-A"}).exit_code, 0);
        ASSERT_EQ(git({"commit", "-q", "-m", "first"}).exit_code, 0);
    }

    quarnel::test::ProgramOutput git(std::vector<std::string> args)
    {
        quarnel::test::ProgramRun run;
        run.args = {"git", "-C", repo.string()};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.unset = {"GIT_DIR", "GIT_INDEX_FILE", "GIT_WORK_TREE"};
        return quarnel::test::run_program("/usr/bin/env", run);
    }
    void write(const std::string& name, const std::string& text)
    {
        fs::create_directories((repo / name).parent_path());
        std::ofstream(repo / name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) { return quarnel::test::read_file(repo / name); }
    std::string snapshot_commit()
    {
        const std::optional<GitSnapshot> taken = git_snapshot_take(repo);
        EXPECT_TRUE(taken);
        return taken ? taken->tree : std::string();
    }
    // What the person sees of their own git state.
    std::string person_state()
    {
        return quarnel::test::read_file(repo / ".git" / "index") + "|" + git({"rev-parse", "HEAD"}).out + "|" +
               git({"for-each-ref"}).out;
    }
    std::vector<std::string> private_leftovers()
    {
        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(repo / ".git"))
            if (entry.path().filename().string().starts_with("rsi-restore-"))
                left.push_back(entry.path().filename().string());
        return left;
    }

    quarnel::test::TempDir dir;
    fs::path repo;
};

TEST_F(GitRestoreRepo, PutsBackEveryKindOfChangeAndLeavesThePersonsStateAlone)
{
    write("staged.txt", "in the index\n");
    ASSERT_EQ(git({"add", "staged.txt"}).exit_code, 0);
    const std::string before = snapshot_commit();
    const std::string person = person_state();
    const std::string status = git({"status", "--porcelain", "-z"}).out;

    // The model's change: a file edited, one deleted, a new file in new directories, an ignored log.
    write("keep.txt", "edited\n");
    fs::remove(repo / "src/main.c");
    write("a/b/c.txt", "new\n");
    write("build.log", "ignored output\n");
    ASSERT_TRUE(git_snapshot_restore(repo / "src", before)) << "from a subdirectory too";

    EXPECT_EQ(read("keep.txt"), "kept\n");
    EXPECT_EQ(read("src/main.c"), "int main(void) { return 0; }\n");
    EXPECT_EQ(read("staged.txt"), "in the index\n");
    EXPECT_FALSE(fs::exists(repo / "a")) << "the new file and the directories it made are gone";
    EXPECT_EQ(read("build.log"), "ignored output\n");
    EXPECT_EQ(person_state(), person);
    EXPECT_EQ(git({"status", "--porcelain", "-z"}).out, status);
    EXPECT_TRUE(private_leftovers().empty());
}

TEST_F(GitRestoreRepo, AMatchingTreeIsLeftAsItIs)
{
    const std::string now = snapshot_commit();
    const std::string person = person_state();
    ASSERT_TRUE(git_snapshot_restore(repo, now));
    EXPECT_EQ(person_state(), person);
    EXPECT_EQ(read("keep.txt"), "kept\n");
}

TEST_F(GitRestoreRepo, PruningStopsAtADirectoryThatStillHoldsFiles)
{
    const std::string before = snapshot_commit();
    write("src/extra/deep.c", "x\n");
    ASSERT_TRUE(git_snapshot_restore(repo, before));
    EXPECT_FALSE(fs::exists(repo / "src/extra"));
    EXPECT_TRUE(fs::exists(repo / "src/main.c"));
}

TEST_F(GitRestoreRepo, ALinkIsRemovedButNeverFollowed)
{
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "precious.txt") << "mine\n";
    const std::string before = snapshot_commit();
    fs::create_directory_symlink(outside, repo / "link");
    ASSERT_TRUE(git_snapshot_restore(repo, before));
    EXPECT_FALSE(fs::exists(fs::symlink_status(repo / "link")));
    EXPECT_EQ(quarnel::test::read_file(outside / "precious.txt"), "mine\n");
}

TEST_F(GitRestoreRepo, FailuresSayWhy)
{
    Result<void> missing = git_snapshot_restore(repo, "0123456789abcdef0123456789abcdef01234567");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "snapshot 0123456789abcdef0123456789abcdef01234567 is no longer in git");
    EXPECT_EQ(read("keep.txt"), "kept\n");

    quarnel::test::TempDir plain;
    Result<void> outside = git_snapshot_restore(plain.path(), "HEAD");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message(), "the directory is not a git repository");

    const std::string args[] = {"cat-file", "-t", "nosuchthing"};
    Result<std::string> failed = git_command_output(repo, args);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("git cat-file failed: fatal:")) << failed.error().message();
}

// A file ignored when the snapshot was taken is never part of it, and stays when the model's
// change of the ignore rules (an edited or deleted ignore file, a new one that un-ignores it)
// made it visible since: the snapshot's rules are put back first and keep it. What the model
// made that those rules do not ignore goes as before.
TEST_F(GitRestoreRepo, AFileIgnoredAtTheSnapshotStaysWhenTheModelChangedTheIgnoreRules)
{
    write("prod.log", "the person's only copy\n");
    write("src/local.log", "also the person's\n");
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"the ignore file rewritten", [&] { write(".gitignore", "build/\n"); }},
        {"the ignore file deleted", [&] { fs::remove(repo / ".gitignore"); }},
        {"a new ignore file un-ignoring", [&] { write(".gitignore", "*.log\n"), write("src/.gitignore", "!local.log\n"); }},
        {"the ignore file turned into a folder", [&] {
             fs::remove(repo / ".gitignore");
             write(".gitignore/x", "x\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = snapshot_commit();
        c.change();
        write("made.txt", "the model's\n");
        ASSERT_TRUE(git_snapshot_restore(repo, before));
        EXPECT_EQ(read(".gitignore"), "*.log\n");
        EXPECT_FALSE(fs::exists(repo / "src/.gitignore"));
        EXPECT_EQ(read("prod.log"), "the person's only copy\n");
        EXPECT_EQ(read("src/local.log"), "also the person's\n");
        EXPECT_FALSE(fs::exists(repo / "made.txt"));
        EXPECT_TRUE(private_leftovers().empty());
    }
}

// When git cannot tell which paths the rules ignore, the restore stops and deletes nothing.
TEST_F(GitRestoreRepo, AFailedIgnoreCheckDeletesNothing)
{
    write("prod.log", "the person's only copy\n");
    const std::string before = snapshot_commit();
    write(".gitignore", "build/\n");
    write("made.txt", "the model's\n");
    // The program ignores SIGPIPE from its start: the check's stdin, gone with it, gives EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // A git that fails the check and runs everything else.
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "git") << "#!/bin/sh\ncase \"$*\" in *check-ignore*) echo 'fatal: no check' >&2; exit 128;; "
                                  "esac\nexec /usr/bin/git \"$@\"\n";
    fs::permissions(bin / "git", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    const Result<void> restored = git_snapshot_restore(repo, before);
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(), "git check-ignore failed: fatal: no check");
    EXPECT_EQ(read("prod.log"), "the person's only copy\n");
    EXPECT_EQ(read("made.txt"), "the model's\n");
}

TEST(GitRefComponent, KeepsRefSafeCharacters)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"2025-01-02 10:00", "2025-01-02-10-00"}, {"--", "x"}, {"\xc3\xa9", "x"}, {"iter-3", "iter-3"},
        {"a/b..c", "a-b--c"},                     {"", "x"},   {"-best_1-", "best_1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(git_ref_component(c.in), c.out) << c.in;
}

} // namespace
} // namespace quarnel::state

namespace quarnel::state {
namespace {

// A same-size rewrite in the second the person's index was written, snapshotted a second later,
// is still seen: the private index keeps the person's index time, so git treats the entry as
// racy and reads the file instead of trusting its stat.
TEST_F(GitRestoreRepo, ASameSizeRewriteInTheSameSecondIsSeen)
{
    auto seconds = [](const fs::path& path) {
        return std::chrono::duration_cast<std::chrono::seconds>(fs::last_write_time(path).time_since_epoch()).count();
    };
    bool same_second = false;
    std::string rewritten;
    for (int attempt = 0; attempt < 5 && !same_second; ++attempt) {
        // Each attempt commits a text of its own: going back to the last commit's text would
        // leave nothing to commit.
        write("keep.txt", "abc" + std::to_string(attempt) + "\n");
        ASSERT_EQ(git({"commit", "-q", "-am", "again"}).exit_code, 0);
        rewritten = "efg" + std::to_string(attempt) + "\n";
        write("keep.txt", rewritten);
        same_second = seconds(repo / "keep.txt") == seconds(repo / ".git" / "index");
    }
    ASSERT_TRUE(same_second) << "could not rewrite within the index's second";
    const auto index_second = seconds(repo / ".git" / "index");
    while (std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now().time_since_epoch()).count() <=
           index_second)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::optional<GitSnapshot> taken = git_snapshot_take(repo);
    ASSERT_TRUE(taken);
    EXPECT_EQ(git({"show", taken->tree + ":keep.txt"}).out, rewritten);
}

} // namespace
} // namespace quarnel::state
