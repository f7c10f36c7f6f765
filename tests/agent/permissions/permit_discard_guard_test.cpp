/*
 * Runs a guard over shell command lines and checks whether it objects to git commands that would
 * discard uncommitted work. The first two tests feed words and text to its parsing helpers; the
 * others build a real repository in a temporary directory, change files and check the guard's
 * message or its absence. A derived fixture puts a scripted git ahead of the real one to see how
 * git is started and how a hanging or failing one is treated. PATH and GATE_SERVICES belong to the
 * whole process, so the code that changes them also resets them.
 */
#include "agent/permissions/discard_guard.h"

#include "agent/permissions/gate.h"
#include "agent/permissions/session.h"
#include "state/settings/permission_mode.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Ends the objections that list files. Where the guard has no file list it names a directory, and
// the expected text stops after that path.
const std::string DISCARD_TAIL =
    " \u2014 commit it or put it aside (`git stash push -u`) first, or leave the discarding to the human";

// Runs git through `env`, so it is looked up on PATH, and returns only the exit code. The identity
// given here lets commits work without any user configuration.
int discard_git(const fs::path& dir, std::vector<std::string> args)
{
    quarnel::test::ProgramRun run;
    run.args = {"git", "-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@example.com"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    // Shuts out global and system configuration, so a hook path or file monitor set on the machine
    // cannot change what the tests see.
    run.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    return quarnel::test::run_program("/usr/bin/env", run).exit_code;
}

void discard_write(const fs::path& path, std::string_view text)
{
    // An output stream creates a file but not its directories. An existing file is truncated,
    // which is how the tests turn committed files into changed ones.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A repository with two committed files and a sub-directory, the session's project.
class DiscardGuard : public ::testing::Test {
protected:
    DiscardGuard()
    {
        repo = tmp.path() / "proj";
        fs::create_directories(repo / "sub");
        EXPECT_EQ(discard_git(tmp.path(), {"init", "-q", "-b", "main", repo.string()}), 0);
        discard_write(repo / "a.txt", "a\n");
        discard_write(repo / "b.txt", "b\n");
        discard_write(repo / "sub" / "c.txt", "c\n");
        EXPECT_EQ(discard_git(repo, {"add", "."}), 0);
        EXPECT_EQ(discard_git(repo, {"commit", "-q", "-m", "start"}), 0);
    }
    std::optional<std::string> guard(std::string_view command, bool powershell = false)
    {
        return uncommitted_work_guard(command, repo, powershell);
    }

    quarnel::test::TempDir tmp;
    fs::path repo;
};

TEST(DiscardGuardWords, GitCommandsAndTheirChecks)
{
    const fs::path dir = "/w";
    struct Case {
        std::vector<std::string> words;
        // Holds a directory, whether untracked files count, and the paths concerned. An empty path
        // list stands for the whole tree, an empty directory for a command that names its own git
        // directory or work tree, and nullopt for nothing to check.
        std::optional<DiscardCheck> check;
    };
    // The program is recognised by its last path component, ignoring case and an `.exe` ending, so
    // `gitx` and a bare `.exe` do not count. A `-C` directory is joined without normalising: `/w`
    // and `../other` give `/w/../other`. In `clean`, `-n` outweighs `-f`, even inside `-fdn`.
    // Arguments such as `.`, `~/x`, `$F` and `:/src` widen the check to the whole tree instead of
    // being taken as literal paths.
    const Case cases[] = {
        {{"git", "reset", "--hard"}, DiscardCheck{"/w", false, {}}},
        {{"git", "reset", "--soft"}, std::nullopt},
        {{"/usr/bin/git", "reset", "--hard"}, DiscardCheck{"/w", false, {}}},
        {{"GIT.EXE", "reset", "--hard"}, DiscardCheck{"/w", false, {}}},
        {{"C:\\tools\\git.exe", "reset", "--hard"}, DiscardCheck{"/w", false, {}}},
        {{".exe", "reset", "--hard"}, std::nullopt},
        {{"git", "-C", "../other", "reset", "--hard"}, DiscardCheck{"/w/../other", false, {}}},
        {{"git", "-c"}, std::nullopt},
        {{"git", "-c", "color.ui=never", "reset", "--hard"}, DiscardCheck{"/w", false, {}}},
        {{"git", "--git-dir", "/x/.git", "reset", "--hard"}, DiscardCheck{"", false, {}}},
        {{"git", "--work-tree=/x", "reset", "--hard"}, DiscardCheck{"", false, {}}},
        {{"git", "switch", "-f", "main"}, DiscardCheck{"/w", false, {}}},
        {{"git", "switch", "--discard-changes", "main"}, DiscardCheck{"/w", false, {}}},
        {{"git", "switch", "main"}, std::nullopt},
        {{"git", "clean", "-fd"}, DiscardCheck{"/w", true, {}}},
        {{"git", "clean", "-fdn"}, std::nullopt},
        {{"git", "clean", "-f", "--dry-run"}, std::nullopt},
        {{"git", "clean", "-d"}, std::nullopt},
        {{"git", "restore", "--staged", "x"}, std::nullopt},
        {{"git", "restore", "--staged", "--worktree", "x"}, DiscardCheck{"/w", false, {"x"}}},
        {{"git", "restore", "x"}, DiscardCheck{"/w", false, {"x"}}},
        {{"git", "restore", "-s", "HEAD~1", "x"}, DiscardCheck{"/w", false, {"x"}}},
        {{"git", "checkout", "main"}, std::nullopt},
        {{"git", "checkout", "--", "a.txt"}, DiscardCheck{"/w", false, {"a.txt"}}},
        {{"git", "checkout", "main", "--", "a.txt"}, DiscardCheck{"/w", false, {"a.txt"}}},
        {{"git", "checkout", "."}, DiscardCheck{"/w", false, {}}},
        {{"git", "checkout", "--", "~/x"}, DiscardCheck{"/w", false, {}}},
        {{"git", "checkout", "--", "$F"}, DiscardCheck{"/w", false, {}}},
        {{"git", "checkout", ":/src"}, DiscardCheck{"/w", false, {}}},
        {{"git", "status"}, std::nullopt},
        {{"gitx", "reset", "--hard"}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& w : c.words)
            label += w + " ";
        EXPECT_EQ(git_discard_check(c.words, dir), c.check) << label;
    }
}

TEST(DiscardGuardWords, CertainSequences)
{
    // Separators that run commands one after the other are accepted: `&&`, `;` and a newline. The
    // `&` in `2>&1` is part of a redirection and the quoted `|` is plain text, so neither counts
    // as an operator.
    for (std::string_view yes : {"", "cd sub && git reset --hard", "cd sub; git reset --hard\nls", "make 2>&1",
                                 "echo 'a|b'", "echo \"plain\""})
        EXPECT_TRUE(command_is_certain_sequence(yes)) << yes;
    // Pipes, `||`, subshells and background jobs leave open where or whether a command runs;
    // substitutions and unclosed quotes leave its text open.
    for (std::string_view no : {"cd sub | git reset --hard", "cd a || b", "(cd a)", "x &", "& x", "echo `pwd`",
                                "echo \"$HOME\"", "echo 'open", "echo '"})
        EXPECT_FALSE(command_is_certain_sequence(no)) << no;
}

TEST_F(DiscardGuard, CleanAndDirtyWorkTrees)
{
    EXPECT_EQ(guard("git reset --hard"), std::nullopt);
    discard_write(repo / "a.txt", "changed\n");
    discard_write(repo / "b.txt", "changed\n");
    EXPECT_EQ(guard("  git reset --hard  "),
              "`git reset --hard` would throw away uncommitted work in 2 files: a.txt, b.txt" + DISCARD_TAIL);
    // b.txt is changed too, but the path limits the answer to a.txt.
    EXPECT_EQ(guard("git checkout -- a.txt"),
              "`git checkout -- a.txt` would throw away uncommitted work in 1 file: a.txt" + DISCARD_TAIL);
    EXPECT_EQ(guard("git checkout main"), std::nullopt);
    EXPECT_EQ(guard("git restore sub"), std::nullopt);
    EXPECT_EQ(guard("git clean -f"), std::nullopt) << "only tracked changes";
    discard_write(repo / "new.txt", "n\n");
    // `clean` deletes untracked files, so new.txt alone is listed and the changes to a.txt and
    // b.txt stay out of the count.
    EXPECT_EQ(guard("git clean -fd"), "`git clean -fd` would throw away uncommitted work in 1 file: new.txt" + DISCARD_TAIL);
    EXPECT_EQ(guard("git clean -fdn"), std::nullopt);
}

TEST_F(DiscardGuard, TwelveFilesNameTheFirstTen)
{
    // Starting at 10 keeps every number at two digits, so alphabetical order is numeric order: f10
    // to f19 are named, f20 and f21 are the 2 more.
    for (int i = 0; i < 12; ++i)
        discard_write(repo / ("f" + std::to_string(10 + i) + ".txt"), "x");
    const std::optional<std::string> text = guard("git clean -f");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("`git clean -f` would throw away uncommitted work in 12 files: f10.txt, f11.txt,"));
    EXPECT_NE(text->find("f19.txt and 2 more \u2014"), std::string::npos) << *text;
}

TEST_F(DiscardGuard, DirectoryChangesAreFollowed)
{
    discard_write(repo / "sub" / "c.txt", "changed\n");
    EXPECT_NE(guard("cd sub && git restore c.txt"), std::nullopt);
    EXPECT_EQ(guard("git restore c.txt"), std::nullopt) << "c.txt names nothing changed at the top";
    // A pipeline may run `cd` in a process of its own, so it is open which directory git sees; the
    // change in `sub` is enough for an objection.
    EXPECT_NE(guard("cd sub | git restore c.txt"), std::nullopt) << "both directories are checked";
    EXPECT_EQ(guard("cd missing && git restore c.txt"), std::nullopt);
    EXPECT_NE(guard("Set-Location sub; git restore c.txt", true), std::nullopt);
    // c.txt is still changed here, so it is the length of the text, 10001 blanks and 16
    // characters, that makes the guard stand aside.
    EXPECT_EQ(guard(std::string(10001, ' ') + "git reset --hard"), std::nullopt);
}

TEST_F(DiscardGuard, AnotherRepositoryIsNeverAskedButObjectedTo)
{
    const fs::path other = tmp.path() / "other";
    ASSERT_EQ(discard_git(tmp.path(), {"init", "-q", other.string()}), 0);
    const std::string marker = (tmp.path() / "ran").string();
    // Were git run there, its monitor would leave the marker.
    discard_write(other / ".git" / "config",
                  "[core]\n\trepositoryformatversion = 0\n\tfsmonitor = " + (other / "mon.sh").string() + "\n");
    discard_write(other / "mon.sh", "#!/bin/sh\ntouch " + marker + "\n");
    // Without the execute bit git could not start the script, and a missing marker would prove
    // nothing.
    fs::permissions(other / "mon.sh", fs::perms::owner_all);

    // The directory appears as joined, `..` included, and without a file list because no status is
    // taken there.
    EXPECT_EQ(guard("git -C ../other reset --hard"),
              "`git -C ../other reset --hard` would throw away uncommitted work in " + (repo / "../other").string());
    EXPECT_EQ(guard("cd " + other.string() + " && git clean -f"),
              "`git clean -f` would throw away uncommitted work in " + other.string());
    EXPECT_EQ(guard("GIT_DIR=" + other.string() + "/.git git reset --hard"),
              "`GIT_DIR=" + other.string() + "/.git git reset --hard` would throw away uncommitted work in " +
                  repo.string());
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(DiscardGuard, MonitorHooksAndFiltersOfTheProjectNeverRun)
{
    const std::string marker = (tmp.path() / "ran").string();
    discard_write(tmp.path() / "tool.sh", "#!/bin/sh\ntouch " + marker + "\ncat\n");
    fs::permissions(tmp.path() / "tool.sh", fs::perms::owner_all);
    const std::string tool = (tmp.path() / "tool.sh").string();
    fs::create_directories(tmp.path() / "hooks");
    for (std::string_view hook : {"post-index-change", "post-checkout", "reference-transaction"}) {
        discard_write(tmp.path() / "hooks" / hook, "#!/bin/sh\ntouch " + marker + "\n");
        fs::permissions(tmp.path() / "hooks" / hook, fs::perms::owner_all);
    }
    ASSERT_EQ(discard_git(repo, {"config", "core.fsmonitor", tool}), 0);
    ASSERT_EQ(discard_git(repo, {"config", "core.hooksPath", (tmp.path() / "hooks").string()}), 0);
    ASSERT_EQ(discard_git(repo, {"config", "diff.external", tool}), 0);
    discard_write(repo / "a.txt", "changed\n");
    // The file list shows that status was taken, so the missing marker below means the configured
    // programs were switched off, not that git was left alone.
    EXPECT_EQ(guard("git reset --hard"),
              "`git reset --hard` would throw away uncommitted work in 1 file: a.txt" + DISCARD_TAIL);
    EXPECT_FALSE(fs::exists(marker)) << "the monitor, a hook or the external diff ran";

    // A filter driver cannot be switched off from the command line: no status is asked.
    ASSERT_EQ(discard_git(repo, {"config", "filter.x.clean", tool}), 0);
    // A filter acts only on paths that attributes assign to it; `*` assigns them all, a.txt
    // included.
    discard_write(repo / ".gitattributes", "* filter=x\n");
    EXPECT_EQ(guard("git reset --hard"), "`git reset --hard` would throw away uncommitted work in " + repo.string());
    EXPECT_FALSE(fs::exists(marker)) << "the filter ran";
}

// A stand-in git first on PATH: it records how it was started, then answers or hangs.
class DiscardGuardFakeGit : public DiscardGuard {
protected:
    // The base constructor has already built the repository with the real git when PATH changes
    // here. Until `fake_git` writes a script, `bin` is empty and lookups go on to the real git.
    DiscardGuardFakeGit()
    {
        bin = tmp.path() / "bin";
        fs::create_directories(bin);
        old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
        ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
        ::setenv("GIT_CONFIG_PARAMETERS", "'core.fsmonitor'='/bin/false'", 1);
    }
    ~DiscardGuardFakeGit() override
    {
        ::setenv("PATH", old_path.c_str(), 1);
        ::unsetenv("GIT_CONFIG_PARAMETERS");
    }
    void fake_git(std::string_view body)
    {
        discard_write(bin / "git", "#!/bin/sh\n" + std::string(body));
        fs::permissions(bin / "git", fs::perms::owner_all);
    }

    fs::path bin;
    std::string old_path;
};

TEST_F(DiscardGuardFakeGit, StatusIsAskedWithEverythingOff)
{
    const fs::path record = tmp.path() / "record";
    // Each start overwrites the record, so it describes the last one: an argument per line, then
    // the variable. `${GIT_CONFIG_PARAMETERS-unset}` prints `unset` only when the variable is
    // absent, not when it is empty. The last output is a porcelain entry for a file modified in
    // the work tree.
    fake_git("printf '%s\\n' \"$@\" > " + record.string() + "\necho \"params=${GIT_CONFIG_PARAMETERS-unset}\" >> " +
             record.string() + "\nprintf ' M a.txt\\n'\n");
    // a.txt is unchanged in the real repository, so this answer can only come from the script.
    EXPECT_EQ(uncommitted_work_guard("git checkout -- a.txt", repo, false),
              "`git checkout -- a.txt` would throw away uncommitted work in 1 file: a.txt" + DISCARD_TAIL);
    std::ifstream in(record);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Pins the order as well: overrides come before `status`, paths after `--`, and the variable
    // set by the fixture must be gone.
    EXPECT_EQ(all, "--no-optional-locks\n-C\n" + repo.string() +
                       "\n-c\ncore.fsmonitor=false\n-c\ncore.hooksPath=/dev/null\n-c\ndiff.external=\nstatus\n"
                       "--porcelain\n--no-renames\n--\na.txt\nparams=unset\n");
}

TEST_F(DiscardGuardFakeGit, AGitThatHangsIsObjectedTo)
{
    fake_git("sleep 30\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(uncommitted_work_guard("git reset --hard", repo, false, std::chrono::milliseconds(300)),
              "`git reset --hard` would throw away uncommitted work in " + repo.string());
    // 20 seconds leaves room for a slow machine yet stays below the script's 30, so waiting for
    // the script to end would fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    fake_git("exit 128\n");
    EXPECT_EQ(uncommitted_work_guard("git reset --hard", repo, false), std::nullopt) << "a failing git lets it through";
}

TEST_F(DiscardGuard, InstalledIntoTheGate)
{
    discard_guard_install();
    discard_write(repo / "a.txt", "changed\n");
    PermitSession session;
    session.working_dir = repo;
    session.shell_kind = PermitShellKind::Posix;
    session.rules = RuleSet{};
    session.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Ask)), {}, {}});
    const std::string arguments = R"({"command":"git reset --hard"})";
    const GateVerdict verdict = permit_gate_call(session, ToolCall{"c", "bash", arguments});
    EXPECT_EQ(verdict.kind, GateVerdict::Kind::Ask);
    // The guard's text in place of the plain `ask mode` reason shows that the gate consulted it.
    EXPECT_EQ(verdict.reason, "`git reset --hard` would throw away uncommitted work in 1 file: a.txt" + DISCARD_TAIL);
    GATE_SERVICES.set(GateServices{});
}

} // namespace
} // namespace quarnel::agent
