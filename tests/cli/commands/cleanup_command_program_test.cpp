// `quarnel cleanup` through the built program in repositories made with real git: its words, the
// plan without --yes on a pipe (nothing changes), the pick from the numbered plan on a terminal,
// the removal with --yes.
#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;

// The refusal cases compare this text byte for byte after their own first line, so a changed word
// or line break in the program's help has to be repeated here.
constexpr std::string_view CLEANUP_USAGE =
    "usage: quarnel cleanup [--days N] [--yes] [--dry-run]\n"
    "merged branches, stale worktrees, orphaned target/ directories, build\n"
    "caches and target/scratch entries older than N days (14 by default; 0 —\n"
    "all of them): chosen from a list on a terminal; without one the plan is\n"
    "printed and nothing removed unless --yes (remove all of them); --dry-run\n"
    "only prints the plan\n";

// The fixture keeps everything under one temporary folder: `base` holds the home and config
// folders, the bare origin and the checkout `repo`. `git_at` prepares and inspects state with real
// git, while `run_in` only describes a run of the program, which a test may still alter before
// starting it.
class CleanupProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program prints the folder it was started in, and one test compares that line
        // exactly. With links in the temporary path resolved here, both sides spell the path the
        // same way.
        base = fs::canonical(tmp.path());
        // `repo` is only a path at this point; each test creates the folder itself, through
        // `make_repo` or directly.
        repo = base / "repo";
        fs::create_directories(base / "home");
    }
    // Identity, signing and the first branch's name are given on the command line, so commits work
    // and the branch is `main` whatever the machine's git settings say. These options have to
    // precede the subcommand, which is why `args` is appended last.
    ProgramOutput git_at(const fs::path& dir, std::vector<std::string> args)
    {
        ProgramRun run;
        run.args = {"git", "-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@example.invalid",
                    "-c", "commit.gpgsign=false", "-c", "init.defaultBranch=main"};
        run.args.insert(run.args.end(), args.begin(), args.end());
        // Were these inherited, for example when the tests run from a git hook, git would work on
        // that other repository in spite of -C.
        run.unset = {"GIT_DIR", "GIT_INDEX_FILE", "GIT_WORK_TREE"};
        return quarnel::test::run_program("/usr/bin/env", run);
    }
    // ASSERT_EQ needs a void function and leaves only that function: a failing git command marks
    // the test as failed, but the caller goes on to its next line.
    void git(std::vector<std::string> args) { ASSERT_EQ(git_at(repo, std::move(args)).exit_code, 0); }
    // This returns the description without running it, so that a caller can change the language,
    // wrap the words in a shell line or borrow only the environment.
    ProgramRun run_in(const fs::path& dir, std::vector<std::string> args)
    {
        ProgramRun run;
        run.args = {"cleanup"};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.cwd = dir.string();
        run.env["HOME"] = (base / "home").string();
        run.env["XDG_CONFIG_HOME"] = (base / "xdg").string();
        run.env["XDG_DATA_HOME"] = (base / "data").string();
        // With no language variable left the reports are expected in English; the Russian test
        // puts one back.
        run.unset = {"QUARNEL_LANG", "LANG", "LC_ALL", "LC_MESSAGES", "GIT_DIR", "GIT_WORK_TREE"};
        return run;
    }
    // A repository with a merged `feat` and a remote-tracking `origin/gone` the remote dropped.
    void make_repo()
    {
        // The origin is created from `base`, because -C needs an existing folder and `repo` does
        // not exist yet.
        ASSERT_EQ(git_at(base, {"init", "-q", "--bare", (base / "origin.git").string()}).exit_code, 0);
        fs::create_directories(repo);
        git({"init", "-q"});
        git({"commit", "-q", "--allow-empty", "-m", "init"});
        git({"remote", "add", "origin", (base / "origin.git").string()});
        // The same commit goes out under two names, so `origin/gone` differs from `origin/main`
        // only in what happens to it on the remote.
        git({"push", "-q", "origin", "main", "main:gone"});
        git({"fetch", "-q", "origin"});
        // The branch is deleted inside the bare repository, after the fetch. Deleting it by a push
        // from `repo` would also drop the local `refs/remotes/origin/gone`, and there would be
        // nothing stale to find.
        ASSERT_EQ(git_at(base / "origin.git", {"branch", "-D", "gone"}).exit_code, 0);
        // `feat` points at the commit `main` is on, which is enough for it to count as merged;
        // `main` stays checked out.
        git({"branch", "feat"});
    }
    // for-each-ref sorts by full name and ends each with a line feed, so whole results can be
    // compared as strings.
    std::string refs() { return git_at(repo, {"for-each-ref", "--format=%(refname)"}).out; }

    quarnel::test::TempDir tmp;
    fs::path base;
    fs::path repo;
};

TEST_F(CleanupProgram, WordsAndPlaces)
{
    make_repo();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    const std::string whole = "--days expects a whole number, and what came was ";
    // A sign or surrounding spaces are accepted in the number (`+7`, ` 7 `), while a negative, an
    // empty value or a trailing unit is refused with the value quoted. In `--days -3` the second
    // word is taken as the value, not as another option. The last row shows that --dry-run wins
    // over --yes.
    const Case cases[] = {
        {{"--days"}, 2, "--days needs a number\n" + std::string(CLEANUP_USAGE)},
        {{"--days", "-3"}, 2, whole + "\"-3\"\n" + std::string(CLEANUP_USAGE)},
        {{"--days="}, 2, whole + "\"\"\n" + std::string(CLEANUP_USAGE)},
        {{"--days=7d"}, 2, whole + "\"7d\"\n" + std::string(CLEANUP_USAGE)},
        {{"--force"}, 2, "unknown argument `--force`\n" + std::string(CLEANUP_USAGE)},
        {{"--days= 7 ", "--dry-run"}, 0, "branch feat\nremote-tracking branch origin/gone\nnothing removed (--yes removes all of them)\n"},
        {{"--days", "+7", "--dry-run", "--yes"}, 0,
         "branch feat\nremote-tracking branch origin/gone\nnothing removed (--yes removes all of them)\n"},
    };
    // Taken once before all the runs and compared once after them, so a removal by any case shows
    // up, the one with --yes included.
    const std::string before = refs();
    for (const Case& c : cases) {
        const ProgramOutput result = quarnel::test::run_quarnel(run_in(repo, c.args));
        EXPECT_EQ(result.exit_code, c.code) << c.args[0];
        EXPECT_EQ(result.out, c.out) << c.args[0];
    }
    EXPECT_EQ(refs(), before);

    // A folder beside `repo`, not within it. Exit code 3 keeps this refusal apart from the 2 of a
    // wrong argument.
    const fs::path outside = base / "plain";
    fs::create_directories(outside);
    const ProgramOutput result = quarnel::test::run_quarnel(run_in(outside, {}));
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.out, "cleanup: " + outside.string() + " is not inside a git repository\n");
}

// The steps share one repository and their order matters: the pipe and the bare Enter must leave
// both entries, the pick takes the first, --yes takes the second, and the last run finds none.
TEST_F(CleanupProgram, OnATerminalThePersonPicksOnAPipeNothingChangesAndYesRemovesAll)
{
    make_repo();
    // A worktree whose folder is gone: `git worktree prune` would drop its record.
    git({"worktree", "add", "-q", "--detach", (base / "wt-lost").string()});
    fs::remove_all(base / "wt-lost");
    const fs::path record = repo / ".git" / "worktrees" / "wt-lost";
    // Without this check the later expectation that the record is gone could pass because it had
    // never been there.
    ASSERT_TRUE(fs::exists(record));

    // On a pipe without --yes: the plan, and nothing pruned.
    const std::string plan = "branch feat\nremote-tracking branch origin/gone\nnothing removed (--yes removes all of them)";
    // The lost worktree is not mentioned in the plan, so only the check of the record on disk can
    // tell whether it was pruned.
    ProgramOutput piped = quarnel::test::run_quarnel(run_in(repo, {}));
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(piped.out, plan + "\n");
    EXPECT_TRUE(fs::exists(record)) << "a run without --yes pruned a worktree record";

    // On a terminal (a pty) the plan is numbered and the person picks from it: the typed lines
    // are there before the command asks.
    const std::string script =
        "import os, pty, sys, select\n"
        "pid, fd = pty.fork()\n"
        "if pid == 0:\n"
        "    os.chdir(sys.argv[2]); os.execv(sys.argv[1], [sys.argv[1], 'cleanup'])\n"
        "os.write(fd, sys.argv[3].encode())\n"
        "out = b''\n"
        "while True:\n"
        "    r, _, _ = select.select([fd], [], [], 20)\n"
        "    if not r: break\n"
        "    try: chunk = os.read(fd, 4096)\n"
        "    except OSError: break\n"
        "    if not chunk: break\n"
        "    out += chunk\n"
        "_, status = os.waitpid(pid, 0)\n"
        "sys.stdout.write(out.decode().replace('\\r\\n', '\\n'))\n"
        "sys.exit(os.waitstatus_to_exitcode(status))\n";
    // After -c the script sees the program as argv[1], the repository as argv[2] and the typed
    // text as argv[3]. The child changes folder itself, so only the environment is borrowed from
    // `run_in`. Reading ends on an empty read, on the error Linux gives once the child has closed
    // the terminal, or after 20 seconds of silence; the command's exit code is then passed on.
    const auto on_terminal = [&](const std::string& typed) {
        ProgramRun tty;
        tty.args = {"-c", script, quarnel::test::quarnel_path(), repo.string(), typed};
        tty.env = run_in(repo, {}).env;
        tty.unset = run_in(repo, {}).unset;
        return quarnel::test::run_program(quarnel::test::python3_path(), tty);
    };
    const std::string numbered = "1  branch feat\n2  remote-tracking branch origin/gone\n";
    const std::string ask = "remove which? numbers or ranges (1 3-4), all, or Enter for none: ";
    // Enter picks nothing: nothing changes, not even the lost worktree's record.
    const ProgramOutput none = on_terminal("\n");
    EXPECT_EQ(none.exit_code, 0) << none.err;
    // The terminal may echo the typed lines into the output as well, so these checks look for a
    // part or for the end, not for the whole text.
    EXPECT_TRUE(none.out.contains(numbered + ask)) << none.out;
    EXPECT_TRUE(none.out.ends_with("nothing to clean\n")) << none.out;
    EXPECT_TRUE(fs::exists(record));
    EXPECT_NE(refs().find("refs/heads/feat"), std::string::npos);
    // A word that is no entry is said and asked again; then the first entry only goes.
    const ProgramOutput first = on_terminal("3 x\n1\n");
    EXPECT_EQ(first.exit_code, 0) << first.err;
    // Of `3 x` only the first wrong word is named, with the range 1-2 of the list, and the
    // question follows directly. The `1` on the second line answers that repeated question.
    EXPECT_NE(first.out.find("cleanup: `3` is not a number of the list (1-2) nor all\n" + ask), std::string::npos)
        << first.out;
    EXPECT_TRUE(first.out.ends_with("removed branch feat\n1 removed, 0 B freed\n")) << first.out;
    // Just `refs/heads/feat` is missing here; the second entry of the plan was not picked and
    // stays.
    EXPECT_EQ(refs(), "refs/heads/main\nrefs/remotes/origin/gone\nrefs/remotes/origin/main\n");

    // Only `origin/gone` is left to remove, hence the count of 1.
    const ProgramOutput removed = quarnel::test::run_quarnel(run_in(repo, {"--yes"}));
    EXPECT_EQ(removed.exit_code, 0);
    EXPECT_EQ(removed.out, "removed remote-tracking branch origin/gone\n1 removed, 0 B freed\n");
    EXPECT_EQ(refs(), "refs/heads/main\nrefs/remotes/origin/main\n");
    // By now the record is pruned, although neither the plan nor the count of removed entries
    // speaks of it.
    EXPECT_FALSE(fs::exists(record));

    const ProgramOutput again = quarnel::test::run_quarnel(run_in(repo, {"--yes"}));
    EXPECT_EQ(again.out, "nothing to clean\n");
    EXPECT_EQ(again.exit_code, 0);
}

// A scratch entry is named by whatever lies in target/scratch: a terminal is shown its escape
// sequences harmlessly, in the plan and in what was removed; a pipe gets the name as it is.
TEST_F(CleanupProgram, AnEntrysEscapeSequencesReachATerminalHarmlessly)
{
    // No remote and no second branch are made, so the scratch entry is the only thing the plan can
    // list.
    fs::create_directories(repo);
    git({"init", "-q"});
    git({"commit", "-q", "--allow-empty", "-m", "init"});
    // This keeps `target` out of git's view for this repository alone, with no .gitignore to
    // commit.
    std::ofstream(repo / ".git" / "info" / "exclude", std::ios::app) << "target\n";
    const fs::path entry = repo / "target" / "scratch" / "\x1b]0;pwned\x07";
    fs::create_directories(entry.parent_path());
    // The braces matter: with round brackets this line would declare a new variable called `entry`
    // instead of creating the file. The file stays empty, which gives the `0 B freed` below.
    std::ofstream{entry};
    // Thirty days is well past the default limit of 14, so the runs need no --days.
    fs::last_write_time(entry, fs::file_time_type::clock::now() - std::chrono::days(30));

    // `script` gives the command a terminal and copies what it wrote, its line feeds as CR LF.
    const auto on_terminal = [&](const std::vector<std::string>& args) {
        ProgramRun run = run_in(repo, args);
        // `script` hands this line to a shell, so each word is put in single quotes; that holds as
        // long as no word contains one itself.
        std::string line = "'" + quarnel::test::quarnel_path() + "'";
        for (const std::string& word : run.args)
            line += " '" + word + "'";
        // The line arrives as $0 of the outer shell and is passed on as one word, with no second
        // round of quoting. -e returns the command's own exit code, -q leaves out the start and
        // end messages, and the recording goes to /dev/null.
        run.args = {"-c", "exec script -qec \"$0\" /dev/null", line};
        ProgramOutput shown = quarnel::test::run_program("/bin/sh", run);
        std::erase(shown.out, '\r');
        return shown;
    };
    // The run that removes comes last, since the two before it need the entry. On the terminal ESC
    // is shown as `^[` and BEL as `^G`; on the pipe both bytes come out unchanged.
    const struct {
        std::vector<std::string> args;
        bool terminal;
        std::string out;
    } cases[] = {
        {{"--dry-run"}, false, "scratch entry target/scratch/\x1b]0;pwned\x07\nnothing removed (--yes removes all of them)\n"},
        {{"--dry-run"}, true, "scratch entry target/scratch/^[]0;pwned^G\nnothing removed (--yes removes all of them)\n"},
        {{"--yes"}, true, "removed scratch entry target/scratch/^[]0;pwned^G\n1 removed, 0 B freed\n"},
    };
    for (const auto& c : cases) {
        const ProgramOutput result = c.terminal ? on_terminal(c.args) : quarnel::test::run_quarnel(run_in(repo, c.args));
        EXPECT_EQ(result.exit_code, 0) << c.args[0] << result.err;
        EXPECT_EQ(result.out, c.out) << c.args[0] << (c.terminal ? " on a terminal" : " on a pipe");
    }
    EXPECT_FALSE(fs::exists(entry));
}

// The checkout's target/ links to another disk, where another project's target/ lies beside the
// link's destination: --yes removes the planned cache and leaves the other project's alone.
TEST_F(CleanupProgram, YesThroughALinkedTargetRemovesThePlannedCacheOnly)
{
    fs::create_directories(repo);
    git({"init", "-q"});
    git({"commit", "-q", "--allow-empty", "-m", "init"});
    const fs::path cache = fs::path("debug") / "incremental" / "mycrate-1x2y";
    // `mine` is what the planned path reaches through the link, and `theirs` has the same path
    // below a real folder named `target` next to it. Resolving the link, stepping to its parent
    // and adding `target/debug/...` again would land in `theirs`.
    const fs::path mine = base / "fast" / "repo-target" / cache;
    const fs::path theirs = base / "fast" / "target" / cache;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    for (const fs::path& folder : {mine, theirs}) {
        fs::create_directories(folder);
        std::ofstream(folder / "f", std::ios::binary) << "0123456789";
        // The file is dated before its folder, because creating the file had just renewed the
        // folder's time. Its ten bytes are the `10 B` of the report.
        fs::last_write_time(folder / "f", old);
        fs::last_write_time(folder, old);
    }
    // This link is made after the commit and never added to git, unlike the links of the next
    // test.
    fs::create_directory_symlink(base / "fast" / "repo-target", repo / "target");

    const ProgramOutput result = quarnel::test::run_quarnel(run_in(repo, {"--yes"}));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out,
              "removed build cache target/debug/incremental/mycrate-1x2y (10 B)\n1 removed, 10 B freed\n");
    // The folder behind the link must really be gone: the report alone would not show which of the
    // two was removed.
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(theirs / "f"));
}

// A link committed to the checkout leads to the person's own folders: neither the plan nor
// --yes goes through it, whichever folder of target/ the link stands for.
TEST_F(CleanupProgram, LinksThatCameWithTheCheckoutAreNotFollowed)
{
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    // Each round starts from nothing, as the link takes a different place. remove_all deletes a
    // link itself and does not go into its destination.
    for (const char* link : {"target", "target/scratch", "target/trash"}) {
        SCOPED_TRACE(link);
        fs::remove_all(repo);
        fs::remove_all(base / "own");
        // The names fit every position of the link: followed as `target`, it would offer
        // `target/scratch/photos` and `target/trash/old`; followed as `target/scratch` or
        // `target/trash`, it would offer `photos`.
        for (const char* folder : {"scratch/photos", "trash/old", "photos"}) {
            fs::create_directories(base / "own" / folder);
            std::ofstream(base / "own" / folder / "f", std::ios::binary) << "mine";
            fs::last_write_time(base / "own" / folder / "f", old);
            fs::last_write_time(base / "own" / folder, old);
        }
        fs::create_directories(repo / "target");
        git({"init", "-q"});
        // For `target` this removes the empty folder made above, as a link cannot be created over
        // an existing name. For the other two there is nothing to remove, and the call just
        // returns false.
        fs::remove(repo / link);
        fs::create_directory_symlink(base / "own", repo / link);
        // Committing the link is what makes it part of the checkout; -f adds it even where the
        // person's own ignore rules cover `target`.
        git({"add", "-f", link});
        git({"commit", "-q", "-m", "init"});

        // With 0 days age excludes nothing, so an empty plan can only come from not following the
        // link.
        const ProgramOutput plan = quarnel::test::run_quarnel(run_in(repo, {"--dry-run", "--days", "0"}));
        EXPECT_EQ(plan.exit_code, 0);
        EXPECT_EQ(plan.out, "nothing to clean\n");
        const ProgramOutput removed = quarnel::test::run_quarnel(run_in(repo, {"--yes", "--days", "0"}));
        EXPECT_EQ(removed.out, "nothing to clean\n");
        for (const char* folder : {"scratch/photos", "trash/old", "photos"})
            EXPECT_TRUE(fs::exists(base / "own" / folder / "f")) << folder;
    }
}

TEST_F(CleanupProgram, RussianReport)
{
    make_repo();
    ProgramRun run = run_in(repo, {"--yes"});
    run.env["QUARNEL_LANG"] = "ru";
    // The variable is taken off the list of those to drop, so that the run does not both set it
    // and unset it.
    std::erase(run.unset, std::string("QUARNEL_LANG"));
    const ProgramOutput result = quarnel::test::run_quarnel(run);
    EXPECT_EQ(result.exit_code, 0);
    // Two removals call for the Russian plural form used after 2, 3 and 4 (`2 объекта`); branch
    // names and the unit stay as in English.
    EXPECT_EQ(result.out, "удалено: ветка feat\nудалено: удалённая ветка origin/gone\nудалено 2 объекта, освобождено 0 B\n");
}

} // namespace
