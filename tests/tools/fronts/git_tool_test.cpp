// The git tool against real git: commands, texts, and a repository whose configuration would start
// programs (hooks, fsmonitor, external diff, textconv, filters, signature checks) starting none.
#include "tools/dispatch/exec_tool_call.h"
#include "tools/dispatch/tool_context.h"
#include "tools/fronts/git_tool.h"

#include "agent/side_inbox.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

// Creates missing parent directories and replaces what the file held, so a test can call it again
// on the same path to change a file. The 0755 mode is for scripts that git or the tool is to start
// as programs.
void git_tool_write(const fs::path& path, std::string_view text, bool executable = false)
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement. A
    // script still open for writing could not be executed.
    std::ofstream(path, std::ios::binary) << text;
    if (executable)
        ::chmod(path.c_str(), 0755);
}

// Runs plain git, without the tool, for set-up and for the counter-checks. The absolute path keeps
// it on real git whatever PATH holds, and the two variables keep the machine's system and user
// configuration from changing a test's result.
quarnel::test::ProgramOutput git_tool_git(const fs::path& repo, std::vector<std::string> args)
{
    quarnel::test::ProgramRun run;
    run.args = std::move(args);
    run.cwd = repo.string();
    run.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", repo.parent_path().string()}};
    return quarnel::test::run_program("/usr/bin/git", run);
}

// Each test gets its own repository with one commit, "first", holding a.txt with the single line
// "one". The expected texts below, such as "## main" and "1 insertion(+)", are counted from that
// state.
class GitTool : public testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        repo = dir / "repo";
        fs::create_directories(repo);
        // The branch name is fixed because status prints it. The identity is needed because git
        // refuses to commit without one, and signing is off so the commit needs no key.
        for (std::vector<std::string> args :
             {std::vector<std::string>{"init", "-q", "-b", "main"}, {"config", "user.email", "t@example.invalid"},
              {"config", "user.name", "T"}, {"config", "commit.gpgsign", "false"}})
            ASSERT_EQ(git_tool_git(repo, args).exit_code, 0);
        git_tool_write(repo / "a.txt", "one\n");
        ASSERT_EQ(git_tool_git(repo, {"add", "a.txt"}).exit_code, 0);
        ASSERT_EQ(git_tool_git(repo, {"commit", "-q", "-m", "first"}).exit_code, 0);
        context.working_dir = repo;
    }

    // Goes through the general tool dispatch with raw JSON, so argument parsing is tested together
    // with the git front.
    ToolOutcome git(std::string_view arguments) { return exec_tool_call(context, "git", arguments); }
    // A program that leaves a mark of its name when something starts it, then runs `tail`.
    std::string marking_script(std::string_view name, std::string_view tail)
    {
        // The directory has to exist before a script runs: `touch` does not create parent
        // directories, and a lost mark would look like a program that was not started.
        fs::create_directories(marks);
        const fs::path path = dir / "bin" / name;
        // The mark is made before the tail runs, so a script that ends with a failure still counts
        // as started.
        git_tool_write(path, "#!/bin/sh\ntouch '" + (marks / name).string() + "'\n" + std::string(tail), true);
        return path.string();
    }
    // The names of the marking programs that were started.
    std::vector<std::string> started() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code given, a missing marks directory yields an empty range instead of an
        // exception, so "nothing started" comes out as an empty list.
        for (const fs::directory_entry& entry : fs::directory_iterator(marks, ec))
            names.push_back(entry.path().filename().string());
        return names;
    }

    quarnel::test::TempDir dir;
    // Built from `dir`, so it has to stay declared after it: members are initialised in order of
    // declaration.
    fs::path marks = dir / "marks";
    quarnel::test::TempDir runtime;
    fs::path repo;
    ToolContext context;
};

TEST_F(GitTool, StatusLogDiffAndClean)
{
    EXPECT_EQ(git(R"({"op":"status"})").text, "## main\n");
    git_tool_write(repo / "a.txt", "one\ntwo\n");
    git_tool_write(repo / "new.txt", "x\n");
    // The spaces around the operation are trimmed before it is matched. The untracked new.txt
    // shows here, but not in the diff below.
    EXPECT_EQ(git(R"({"op":" status "})").text, "## main\n M a.txt\n?? new.txt\n");
    // The limit may come as a string, and zero does not reach git as a count of zero: `-n0` would
    // print no commit, yet "first" is expected.
    const ToolOutcome log = git(R"({"op":"log","limit":"0"})");
    // The abbreviated hash differs from run to run, so just the end of the line is compared.
    EXPECT_TRUE(log.text.ends_with(" first\n")) << log.text;
    const ToolOutcome diff = git(R"({"op":"diff","stat":true})");
    EXPECT_EQ(diff.text, " a.txt | 1 +\n 1 file changed, 1 insertion(+)\n");
    // The change to a.txt was not added to the index, so the staged diff is empty and the fixed
    // text stands in for the empty output.
    EXPECT_EQ(git(R"({"op":"diff","staged":true})").text, "(clean / no output)");
    const ToolOutcome summary = git(R"({"op":"summary"})");
    EXPECT_TRUE(summary.text.starts_with("== status ==\n## main\n M a.txt\n?? new.txt\n\n== log ==\n")) << summary.text;
    // Inside a summary the section's leading space is gone: " a.txt | 1 +" from the plain diff
    // stands here as "a.txt | 1 +".
    EXPECT_NE(summary.text.find("\n== diff --stat ==\na.txt | 1 +\n"), std::string::npos) << summary.text;
}

// Two kinds of failure are kept apart: arguments the tool refuses set `malformed_call`, while a
// failure reported by git is an error with the exit code at the end of the text.
TEST_F(GitTool, RefusalsAndFailures)
{
    const ToolOutcome no_op = git("{}");
    EXPECT_EQ(no_op.text, "git: op must be one of status, diff, log, show, branch, summary");
    EXPECT_TRUE(no_op.malformed_call);
    // The leading space matters: a check for `-` on the untrimmed text would let the flag pass,
    // and trimming would then hand git an option that writes a file.
    const ToolOutcome flag_rev = git(R"({"op":"show","rev":" --output=/tmp/x"})");
    EXPECT_EQ(flag_rev.text, "git: rev must be a commit/ref/range, not an option flag");
    EXPECT_TRUE(flag_rev.malformed_call);
    const ToolOutcome bad_rev = git(R"({"op":"show","rev":"no-such-rev"})");
    EXPECT_TRUE(bad_rev.is_error);
    EXPECT_FALSE(bad_rev.malformed_call);
    EXPECT_TRUE(bad_rev.text.ends_with("\nexit code 128")) << bad_rev.text;
    // The parent of the repository, which is not itself inside the test's repository, so git finds
    // none there.
    context.working_dir = dir.path();
    const ToolOutcome not_repo = git(R"({"op":"summary"})");
    EXPECT_TRUE(not_repo.is_error);
    EXPECT_NE(not_repo.text.find("not a git repository"), std::string::npos) << not_repo.text;
    EXPECT_TRUE(not_repo.text.ends_with("\n\nexit code 128")) << not_repo.text;
}

// Compares the whole argument list, because order carries meaning. The `-c` settings and the two
// `--no-` options before `log` belong to git itself and must precede the subcommand. The limit of
// 500 comes out as `-n200`, revision and path are trimmed, and `--` keeps the path from being read
// as a revision or option.
TEST_F(GitTool, ArgumentsCarryTheSafetyOptions)
{
    GitRequest request;
    request.op = GitOp::Log;
    request.limit = 500;
    request.stat = true;
    request.rev = " HEAD~1..HEAD ";
    request.path = " src ";
    const Result<std::vector<std::string>> args = git_command_args(request);
    // An assertion that returns, since the next lines dereference the result.
    ASSERT_TRUE(args);
    const std::vector<std::string> expected = {
        "-c", "core.quotepath=false", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c",
        "log.showSignature=false", "-c", "protocol.allow=never", "--no-pager", "--no-optional-locks", "log",
        "--no-ext-diff", "--no-textconv", "-n200", "--oneline", "--stat", "HEAD~1..HEAD", "--", "src"};
    EXPECT_EQ(*args, expected);
}

// A cloned repository's own configuration names programs at every hook git has; the tool must
// start none of them.
TEST_F(GitTool, RepositoryConfigurationStartsNoProgram)
{
    const std::string fsmonitor = marking_script("fsmonitor", "exit 1\n");
    const std::string external = marking_script("external", "exit 0\n");
    // Git passes a textconv program a file name and reads the text from its output; a clean filter
    // reads standard input instead. The tails follow these two protocols so that git can go on
    // with its work.
    const std::string textconv = marking_script("textconv", "cat \"$1\"\n");
    const std::string clean = marking_script("clean", "cat\n");
    const std::string gpg = marking_script("gpg", "exit 1\n");
    // Git runs this hook after writing the index, which a mere status may do when it refreshes
    // file times. The copy below still marks the same name, since the path of the mark is written
    // into the script.
    const std::string hook = marking_script("post-index-change", "exit 0\n");
    fs::create_directories(repo / ".git" / "hooks");
    fs::copy_file(hook, repo / ".git" / "hooks" / "post-index-change");
    for (std::vector<std::string> args : {std::vector<std::string>{"config", "core.fsmonitor", fsmonitor},
                                          {"config", "diff.external", external},
                                          {"config", "diff.conv.textconv", textconv},
                                          {"config", "filter.clean1.clean", clean},
                                          {"config", "log.showSignature", "true"},
                                          {"config", "gpg.program", gpg}})
        ASSERT_EQ(git_tool_git(repo, args).exit_code, 0);
    // One line ties a.txt to both the diff driver and the filter; without it the configured
    // textconv and clean programs would have no file to act on.
    git_tool_write(repo / ".gitattributes", "*.txt diff=conv filter=clean1\n");
    git_tool_write(repo / "a.txt", "one\nchanged\n");

    for (std::string_view arguments : {R"({"op":"status"})", R"({"op":"diff"})", R"({"op":"diff","stat":true})",
                                       R"({"op":"log","stat":true})", R"({"op":"show"})", R"({"op":"summary"})",
                                       R"({"op":"branch"})"})
        (void)git(arguments);
    EXPECT_EQ(started(), std::vector<std::string>());

    // The same repository through plain git does start them: the set-up above is live.
    (void)git_tool_git(repo, {"status"});
    EXPECT_TRUE(fs::exists(marks / "fsmonitor"));
    (void)git_tool_git(repo, {"-c", "core.fsmonitor=false", "diff"});
    // The monitor is switched off for this run, so these marks come from the diff itself: the
    // filter reads the work tree file and the external program replaces git's own diff.
    EXPECT_TRUE(fs::exists(marks / "external"));
    EXPECT_TRUE(fs::exists(marks / "clean"));
    (void)git_tool_git(repo, {"-c", "core.fsmonitor=false", "diff", "--no-ext-diff"});
    // Needs its own run with `--no-ext-diff`, because an external diff takes the place of the
    // built-in one, and the built-in one is what calls textconv.
    EXPECT_TRUE(fs::exists(marks / "textconv"));
}

// Programs a repository's configuration names where overrides by name did not reach: a filter
// listed in the middle of more than 64 KiB of filter settings, a filter in a nested repository's
// own configuration (status and diff look into its work tree), and the ssh command a partial
// clone's fetch of a missing object starts. None starts; a filter whose name no override can
// carry refuses the call instead.
TEST_F(GitTool, ConfigurationBeyondTheOverridesStartsNoProgram)
{
    // The two 70,000-letter names each exceed 64 KiB (65,536 bytes). A listing cut to its first or
    // its last 64 KiB would therefore hold nothing but part of a long name, and miss "late" in
    // both cases.
    std::ofstream(repo / ".git" / "config", std::ios::app)
        << "[filter \"" << std::string(70'000, 'f') << "\"]\n\tclean = cat\n[filter \"late\"]\n\tclean = "
        << marking_script("late", "cat\n") << "\n[filter \"" << std::string(70'000, 'g') << "\"]\n\tclean = cat\n";
    git_tool_write(repo / ".gitattributes", "a.txt filter=late\n");
    git_tool_write(repo / "a.txt", "one\nchanged\n");

    const fs::path nested = repo / "nested";
    fs::create_directories(nested);
    for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q"}, {"config", "user.email", "t@example.invalid"},
                                          {"config", "user.name", "T"}})
        ASSERT_EQ(git_tool_git(nested, args).exit_code, 0);
    git_tool_write(nested / "n.txt", "one\n");
    git_tool_write(nested / ".gitattributes", "n.txt filter=inner\n");
    // Added and committed before `filter.inner.clean` is set, so the attribute names a filter
    // without a command and the content is stored as it is. Set earlier, the script would run
    // during set-up and leave a mark.
    ASSERT_EQ(git_tool_git(nested, {"add", "-A"}).exit_code, 0);
    ASSERT_EQ(git_tool_git(nested, {"commit", "-q", "-m", "n"}).exit_code, 0);
    // Records the nested repository as a link to its commit, not as files. From then on the outer
    // status and diff have a reason to look into its work tree.
    ASSERT_EQ(git_tool_git(repo, {"add", "nested"}).exit_code, 0);
    ASSERT_EQ(git_tool_git(repo, {"commit", "-q", "-m", "nested"}).exit_code, 0);
    ASSERT_EQ(git_tool_git(nested, {"config", "filter.inner.clean", marking_script("inner", "cat\n")}).exit_code, 0);
    // The same size at a later time: git has to read the file again, through the filter.
    git_tool_write(nested / "n.txt", "two\n");
    fs::last_write_time(nested / "n.txt", fs::last_write_time(nested / "n.txt") + std::chrono::seconds(5));

    // Format version 1 makes git honour the partial clone extension, so a missing object is
    // fetched from "origin" over ssh. `protocol.ssh.allow` is set because a setting for one
    // protocol outranks the general `protocol.allow=never` that the tool passes.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"config", "core.repositoryformatversion", "1"}, {"config", "extensions.partialClone", "origin"},
          {"config", "remote.origin.url", "ssh://example.invalid/x"}, {"config", "remote.origin.promisor", "true"},
          {"config", "protocol.ssh.allow", "always"}, {"config", "core.sshCommand", marking_script("ssh", "exit 1\n")}})
        ASSERT_EQ(git_tool_git(repo, args).exit_code, 0);

    const ToolOutcome status = git(R"({"op":"status"})");
    // The modified n.txt inside the nested repository does not show: the tool's status reports the
    // outer repository's own files.
    EXPECT_EQ(status.text, "## main\n M a.txt\n?? .gitattributes\n");
    const ToolOutcome diff = git(R"({"op":"diff","stat":true})");
    EXPECT_EQ(diff.text, " a.txt | 1 +\n 1 file changed, 1 insertion(+)\n");
    (void)git(R"({"op":"summary"})");
    (void)git(R"({"op":"show","rev":"1111111111111111111111111111111111111111"})");
    EXPECT_EQ(started(), std::vector<std::string>());

    // Plain git does start them: the set-up above is live.
    (void)git_tool_git(repo, {"diff"});
    (void)git_tool_git(repo, {"show", "1111111111111111111111111111111111111111"});
    // The plain diff reads a.txt through "late" and n.txt through "inner"; showing an object the
    // repository lacks starts the fetch and with it "ssh".
    for (const char* name : {"late", "inner", "ssh"})
        EXPECT_TRUE(fs::exists(marks / name)) << name;

    // The counter-check has just filled the directory, so the marks are cleared before the next
    // check for an empty list.
    fs::remove_all(marks);
    fs::create_directories(marks);
    // `-c` splits its argument at the first `=`: `filter.a=b.clean=` sets the key `filter.a` to
    // `b.clean=` and leaves the real filter in force. Hence the tool refuses the call instead of
    // overriding.
    ASSERT_EQ(git_tool_git(repo, {"config", "filter.a=b.clean", marking_script("equals", "cat\n")}).exit_code, 0);
    git_tool_write(repo / ".gitattributes", "a.txt filter=a=b\n");
    const ToolOutcome refused = git(R"({"op":"diff"})");
    EXPECT_EQ(refused.text, "git: the configuration names a filter or transport with `=` in its name, which cannot be "
                            "switched off");
    EXPECT_EQ(started(), std::vector<std::string>());
    (void)git_tool_git(repo, {"-c", "filter.a=b.clean=", "diff"});
    EXPECT_TRUE(fs::exists(marks / "equals")) << "an override by -c does not reach it";
}

// Whether the process has ended: gone from /proc, or a zombie waiting for its parent.
bool git_tool_process_ended(const std::string& pid)
{
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The program name stands in parentheses and may itself hold spaces or `)`, so the last `)` is
    // taken. In "4711 (sleep) Z 1" it is at index 11 and the state letter at 13. A line too short
    // for that counts as not ended.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A cancelled git run ends the whole process tree git started, not only git: a stand-in git
// on PATH starts a grandchild and waits for it.
TEST_F(GitTool, ACancelledRunLeavesNoChild)
{
    const fs::path bin = dir / "bin";
    const fs::path pid_file = dir / "grandchild.pid";
    // A call with "config" in its arguments succeeds at once with no output, and another call
    // becomes the long run. The pid is written to a temporary name and then moved, so once the
    // file exists it holds the whole number.
    git_tool_write(bin / "git",
                   "#!/bin/sh\ncase \"$*\" in *config*) exit 0;; esac\nsleep 300 &\necho $! > '" + pid_file.string() +
                       ".tmp'\nmv '" + pid_file.string() + ".tmp' '" + pid_file.string() + "'\nwait\n",
                   true);
    // Copied into a string because the `setenv` below may invalidate the pointer. PATH belongs to
    // the whole process, so it is restored before the first assertion that could leave the test.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    const CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    std::optional<Result<ProgramOutput>> ran;
    // The call blocks until the run ends, so it needs its own thread while this one waits for the
    // grandchild and raises the flag.
    std::thread runner([&] { ran = git_run(repo, {"status"}, 0, 60'000, cancel); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Raised even when the wait above gave up, so that the join does not have to sit out the run.
    cancel->store(true);
    runner.join();
    ::setenv("PATH", old_path.c_str(), 1);

    ASSERT_TRUE(fs::exists(pid_file));
    std::string grandchild;
    std::ifstream(pid_file) >> grandchild;
    ASSERT_FALSE(grandchild.empty());
    // A cancelled run is a successful result with `cancelled` set, not an error. Both the optional
    // and the result inside it are checked before use.
    ASSERT_TRUE(ran && *ran) << (ran && !*ran ? ran->error().message() : "no result");
    EXPECT_TRUE((*ran)->cancelled);
    const auto ended_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polled, because a killed process can stay visible for a moment after the run has returned.
    while (!git_tool_process_ended(grandchild) && std::chrono::steady_clock::now() < ended_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(git_tool_process_ended(grandchild)) << "pid " << grandchild;
    // Keeps a failed test from leaving a process asleep for up to 300 seconds.
    if (!git_tool_process_ended(grandchild))
        ::kill(std::stoi(grandchild), SIGKILL);
}

// The person's words sent now end a git call waiting on its child program within about a second;
// the result says the words ended it, and the turn's stop stays down.
TEST_F(GitTool, WordsSentNowEndARunningGitCall)
{
    const fs::path bin = dir / "bin";
    const fs::path started = dir / "started";
    // The marker file is made right before `exec`, which puts sleep in the place of the shell.
    // Once the file exists the call is past its configuration queries and waits on a long child.
    git_tool_write(bin / "git",
                   "#!/bin/sh\ncase \"$*\" in *config*) exit 0;; esac\n: > '" + started.string() + "'\nexec sleep 60\n",
                   true);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    const CancelFlag stop = std::make_shared<std::atomic<bool>>(false);
    const auto queue = std::make_shared<agent::PersonMessageQueue>();
    agent::steer_cut_offer(*queue);
    std::optional<ToolOutcome> outcome;
    std::chrono::steady_clock::duration cut_to_end{};
    {
        // The block joins the thread before the scope ends, so the stop flag and the queue stay
        // attached to the context for as long as the call runs.
        const ToolCallStopScope scope(context, stop, queue);
        std::thread runner([&] { outcome = git(R"({"op":"status"})"); });
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(started) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        (void)agent::steer_push(*queue, "look at the tests first", {});
        // An expectation, not an assertion: returning here would destroy a thread not yet joined,
        // which terminates the whole program.
        EXPECT_TRUE(agent::steer_cut_request(*queue));
        const auto cut = std::chrono::steady_clock::now();
        runner.join();
        cut_to_end = std::chrono::steady_clock::now() - cut;
    }
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(fs::exists(started));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->is_error);
    EXPECT_EQ(outcome->text, TEXT_CALL_CUT_FOR_WORDS);
    // Leaves slack over the second or so that a cut may take, yet stays far below the 60 seconds
    // the child would sleep.
    EXPECT_LT(cut_to_end, std::chrono::milliseconds(2500));
    EXPECT_FALSE(stop->load());
}

} // namespace
} // namespace quarnel::tools
